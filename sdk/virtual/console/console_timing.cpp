// Time on the virtual device: how long captures take when the acquisition
// model is on.
#include "console/console.h"
#include "pipeline/capture.h"
#include "pipeline/timing.h"

namespace tvx::console {
namespace {

// The open or closed camera behind a PyTavix X1 or X2, which need not be open.
std::shared_ptr<CameraObject> any_camera(const py::handle& object) {
    std::shared_ptr<CameraObject> camera;
    if (py::isinstance(object, py::module_::import("PyTavix").attr("X1"))) {
        const auto& handle = object.cast<const Tavix::X1&>();
        camera = find_camera(handle, false);
    } else if (py::isinstance(object, py::module_::import("PyTavix").attr("X2"))) {
        const auto& handle = object.cast<const Tavix::X2&>();
        camera = find_camera(handle, false);
    } else {
        throw py::type_error("camera must be a PyTavix.X1 or PyTavix.X2");
    }
    if (!camera) throw py::value_error(Tavix::GetLastErrorMessage());
    return camera;
}

double capture_duration(const py::handle& object, const py::handle& options, bool capture_2d) {
    auto camera = any_camera(object);
    if (!camera->stereo) {
        const auto& o = options.cast<const Tavix::X1::CaptureOptions&>();
        return acquisition_time(*camera, o, !capture_2d, capture_2d || o.enable_2d_in_capture, 1).total();
    }
    const auto& o2 = options.cast<const Tavix::X2::CaptureOptions&>();
    const Tavix::X1::CaptureOptions o = single_camera_options(o2);
    if (capture_2d) return acquisition_time(*camera, o, false, true, 1).total();
    return acquisition_time(*camera, o, true, o.enable_2d_in_capture, 2).total();
}

}  // namespace

void bind_timing(py::module_& m) {
    m.def("set_timing", &set_timing_model, py::arg("on"),
          "Turn the acquisition-time model on or off (off after reset()): with it on, a capture\n"
          "returns when the camera would have finished exposing, reading out and sending it.");
    m.def("timing", &timing_model_on, "Whether the acquisition-time model is on.");
    m.def("capture_duration", &capture_duration, py::arg("camera"), py::arg("options"),
          py::arg("capture_2d") = false,
          "Seconds that Capture(options) of the X1 or X2 `camera` lasts with the timing model on;\n"
          "capture_2d: Capture2D(options) (an X2: of one camera).");
}

}  // namespace tvx::console

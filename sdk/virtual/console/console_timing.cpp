// Time and warmth on the virtual device: how long captures take when the
// acquisition model is on, and the drift of the geometry as devices warm.
#include <cmath>

#include "console/console.h"
#include "pipeline/capture.h"
#include "pipeline/drift.h"
#include "pipeline/frames.h"
#include "pipeline/render_cache.h"
#include "pipeline/timing.h"

namespace tvx::console {

// Picks the handle type by the Python class, X1 first, and looks up the camera object behind it.
// Any other type raises TypeError and a failed lookup raises ValueError with the SDK's last
// message, so callers never receive a null pointer.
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

namespace {

// The camera is resolved first, because its stereo flag decides which options type is cast to. The
// cast throws when the Python object does not hold that type.
double capture_duration(const py::handle& object, const py::handle& options, bool capture_2d) {
    auto camera = any_camera(object);
    if (!camera->stereo) {
        const auto& o = options.cast<const Tavix::X1::CaptureOptions&>();
        // The two flags are the 3D part and the 2D part. A 2D capture passes (false, true); a 3D
        // one passes (true, enable_2d_in_capture), so that option changes nothing for Capture2D.
        return acquisition_time(*camera, o, !capture_2d, capture_2d || o.enable_2d_in_capture, 1).total();
    }
    const auto& o2 = options.cast<const Tavix::X2::CaptureOptions&>();
    // acquisition_time is given single-camera options for both models, so the X2's are reduced
    // first. The last argument is then 2 for a 3D capture, and 1 for a 2D capture, which uses one
    // camera.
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

    m.def("keep_renders", [](int count) {
        // Checked before the cast below, which would turn -1 into a huge unsigned limit.
        if (count < 0) throw py::value_error("count must be 0 or more");
        // Read before the new limit is set, so a script can restore the returned value afterwards.
        const std::size_t before = kept_render_limit();
        keep_renders(std::size_t(count));
        return before;
    }, py::arg("count"),
    "Keep the `count` renders made last past their cameras (0, the default: none, and the kept ones\n"
    "go), so that a new camera of the same model in the same scene reuses one instead of rendering\n"
    "again. A switch for test suites: reset() keeps it and the renders. Returns the previous count.");
    m.def("kept_renders", [] {
        py::list out;
        for (const KeptRender& k : kept_renders()) {
            py::dict d;
            // The camera bit goes out as a plain int, so Python can mask it without knowing the
            // enum.
            d["serial"] = k.serial, d["camera"] = int(k.camid), d["bytes"] = k.bytes;
            out.append(d);
        }
        return out;
    }, "The renders keep_renders() keeps, the most recent first: serial, camera (CameraID bit), bytes.");

    m.def("set_drift", [](bool on, double scale_ppm_per_kelvin, double baseline_ppm_per_kelvin,
                          double scale_error_ppm) {
        // All three values are checked before set_drift, so a bad one leaves the current settings
        // untouched. isfinite is needed because a NaN compares false with 1e5 and would pass the
        // range test alone.
        for (double v : {scale_ppm_per_kelvin, baseline_ppm_per_kelvin, scale_error_ppm})
            if (!std::isfinite(v) || std::abs(v) > 1e5) throw py::value_error("drift coefficients must be finite ppm within +-1e5");
        // The braces fill DriftSettings by position, so this order must follow its fields. The
        // Python defaults below come from a default DriftSettings and follow it by themselves.
        set_drift({on, scale_ppm_per_kelvin, baseline_ppm_per_kelvin, scale_error_ppm});
    }, py::arg("on"), py::arg("scale_ppm_per_kelvin") = DriftSettings{}.scale_ppm_per_kelvin,
    py::arg("baseline_ppm_per_kelvin") = DriftSettings{}.baseline_ppm_per_kelvin,
    py::arg("scale_error_ppm") = DriftSettings{}.scale_error_ppm,
    "Turn the thermal drift on or off (off after reset()): with it on, each 3D capture scales its\n"
    "points about the camera by scale_ppm_per_kelvin per kelvin the cameras warmed since Open,\n"
    "baseline_ppm_per_kelvin per kelvin the projector warmed, plus scale_error_ppm.");
    m.def("last_drift", [](const py::handle& object) {
        // The shared pointer from any_camera lives until the end of this statement, long enough
        // for last_drift to read the camera.
        const DriftApplied d = last_drift(*any_camera(object));
        py::dict out;
        out["scale_ppm"] = d.scale_ppm, out["camera_kelvin"] = d.camera_kelvin;
        out["projector_kelvin"] = d.projector_kelvin;
        return out;
    }, py::arg("camera"),
    "The drift the X1 or X2 camera's last 3D capture took: scale_ppm and the warming behind it\n"
    "(camera_kelvin, projector_kelvin); zeros with drift off or before any capture.");
}

}  // namespace tvx::console

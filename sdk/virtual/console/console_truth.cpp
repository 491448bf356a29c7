// The ground truth of a capture, for scripts that score what they compute
// from a point map against what the camera really looked at.
#include <pybind11/numpy.h>

#include "console/console.h"
#include "pipeline/truth.h"

namespace tvx::console {
namespace {

// A NumPy array that owns the vector's storage: the truth is handed over,
// not copied.
template <class T>
py::array_t<T> adopt(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
    // Moving the vector to the heap keeps its elements where they are and lets them outlive this
    // call.
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    // With a base object given, pybind11 refers to the data instead of copying it. The capsule
    // deletes the vector once no array uses it. The shape must multiply out to the vector's size;
    // nothing here checks it.
    return py::array_t<T>(shape, owned->data(), owner);
}

}  // namespace

void bind_truth(py::module_& m) {
    py::dict reasons;
    for (const auto& [name, code] : invalid_reason_names()) reasons[py::str(name)] = int(code);
    m.attr("INVALID_REASONS") = reasons;

    m.def("ground_truth", [](const py::handle& object, const py::object& camid) {
        auto camera = any_camera(object);
        // py::int_ converts as Python's int() does, so plain numbers and enum values that support
        // it both work.
        const auto which = camid.is_none() ? Tavix::CameraID_NONE : static_cast<Tavix::CameraID>(py::int_(camid).cast<int>());
        GroundTruth truth;
        bool ok;
        {
            // Lets other Python threads run during the computation. Nothing in this block may
            // touch a Python object; the shared pointer keeps the camera alive meanwhile.
            py::gil_scoped_release release;
            ok = ground_truth(*camera, which, &truth);
        }
        // The error text is kept per thread, so it must be read on the thread that ran
        // ground_truth.
        if (!ok) throw py::value_error(Tavix::GetLastErrorMessage());
        const py::ssize_t h = truth.height, w = truth.width;
        py::dict out;
        // Each vector is moved out of truth, so it can be handed over only once.
        out["points"] = adopt(std::move(truth.points), {h, w, 3});
        out["normals"] = adopt(std::move(truth.normals), {h, w, 3});
        out["object_id"] = adopt(std::move(truth.object_id), {h, w});
        out["invalid_reason"] = adopt(std::move(truth.reason), {h, w});
        out["sigma"] = adopt(std::move(truth.sigma), {h, w});
        return out;
    }, py::arg("camera"), py::arg("camid") = py::none(),
    "The ground truth of the X1 or X2 camera's last capture, on the grid of its point map (an X2:\n"
    "the left camera's; after a 2D capture, the image's), or with `camid` on the grid of the image of\n"
    "that camera (CameraID_Left or CameraID_Right of an X2), in that camera's frame. A dict of arrays:\n"
    "points (h, w, 3) the noise-free surface point in the point map's frame, metres, NaN where the\n"
    "ray meets nothing; normals (h, w, 3); object_id (h, w) int32, -1 for none; invalid_reason (h, w)\n"
    "uint8, codes of INVALID_REASONS, 0 exactly where the capture kept a point; sigma (h, w) float64,\n"
    "the standard deviation of the point's z in metres, NaN where no depth is measured. No SDK call;\n"
    "ValueError when the camera holds no capture to describe or the capture replayed a recording.");
}

}  // namespace tvx::console

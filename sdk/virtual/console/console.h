// The tavix_sim console: scripts the virtual device from Python.
#pragma once

#include <pybind11/pybind11.h>

#include "camera/camera.h"
#include "core/core.h"
#include "module/made.h"

namespace tvx::console {

namespace py = pybind11;

py::object to_python(const Value& value);
Value from_python(const py::handle& object);

// The two handle words of any PyTavix handle object.
std::pair<std::uint32_t, std::uint32_t> handle_words(const py::handle& object);

// The camera behind a PyTavix X1 or X2, which need not be open; TypeError
// for other objects, ValueError with the last error for a dead handle.
std::shared_ptr<CameraObject> any_camera(const py::handle& object);

// One registration function per area of the virtual device.
void bind_core(py::module_& m);
void bind_options(py::module_& m);
void bind_data(py::module_& m);
void bind_maps(py::module_& m);
void bind_files(py::module_& m);
void bind_devices(py::module_& m);
void bind_scene(py::module_& m);
void bind_live_objects(py::module_& m);
void bind_bare(py::module_& m);
void bind_tools(py::module_& m);
void bind_timing(py::module_& m);
void bind_truth(py::module_& m);
void bind_replay(py::module_& m);

}  // namespace tvx::console

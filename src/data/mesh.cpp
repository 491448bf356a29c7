// Mesh: built by the SDK from point data, copied, saved; it exports no view,
// so a buffer request fails with BufferError.
#include <cstdint>

#include "module/conventions.h"
#include "module/steps.h"

namespace pytavix {

using Tavix::Mesh;
using Tavix::PointMap;
using Tavix::PointMapUnit;
using Tavix::Size;

using PointData = sdk_array<double>;

// pybind11's own refusal for a class without a view says only "Internal error".
int refuse_mesh_buffer(PyObject*, Py_buffer* view, int) {
    if (view) view->obj = nullptr;
    PyErr_SetString(PyExc_BufferError,
                    "a Mesh exports no buffer: its storage is not a grid of points; "
                    "read the points from the PointMap it was made from");
    return -1;
}

void bind_Mesh(py::module_& m) {
    py::class_<Mesh> cls(m, "Mesh", py::buffer_protocol());
    reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_as_buffer->bf_getbuffer = &refuse_mesh_buffer;
    PyType_Modified(reinterpret_cast<PyTypeObject*>(cls.ptr()));
    cls.def(py::init<>(), release_gil())
        .def_static("CreateFromPointMapData",
                    [](const Size& size, const PointData& data, double value) {
                        // The SDK reads a whole map through the pointer: never
                        // hand it fewer values. The array is checked while the
                        // GIL is held, so another thread cannot reshape it under us.
                        if (size.width < 0 || size.height < 0)
                            throw py::value_error("size must not be negative");
                        std::uint64_t needed = static_cast<std::uint64_t>(size.width) *
                                               static_cast<std::uint64_t>(size.height) * 3;
                        if (static_cast<std::uint64_t>(data.size()) < needed)
                            throw py::value_error("point data hold fewer than height * width * 3 values");
                        const double* points = data.data();
                        py::gil_scoped_release release;
                        return Mesh::CreateFromPointMapData(size, points, value);
                    })
        .def_static("CreateFromPointMap",
                    [](const PointMap& pm, double value) { return Mesh::CreateFromPointMap(pm, value); },
                    release_gil())
        .def_static("Destroy", [](Mesh mesh) { Mesh::Destroy(mesh, true); }, release_gil())
        .def("IsValid", method(&Mesh::IsValid), release_gil())
        .def("GetSize", method(&Mesh::GetSize), release_gil())
        .def("Clone", method(&Mesh::Clone), release_gil())
        .def("Save",
             [](const Mesh& mesh, const FileNameArg& filename, PointMapUnit::Enum unit) {
                 return mesh.Save(filename.c_str(), unit);
             },
             release_gil());
}

}  // namespace pytavix

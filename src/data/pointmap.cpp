// PointMap, its module functions, and NormalData, the module's record through
// which a point map's normals are seen. Points and normals are seen in place
// through the buffer protocol.
#include "data/views.h"
#include "module/steps.h"

namespace pytavix {

using Tavix::Image;
using Tavix::PointMap;
using Tavix::PointMapType;
using Tavix::PointMapUnit;
using Tavix::Size;

// A snapshot of a point map's normals: the pointer aliases SDK storage.
struct NormalData {
    // Answers IsValid() only; the buffer view does not read it and tests the data pointer itself.
    bool valid = false;
    double* data = nullptr;
    Size size;
};
// The class list in conventions.h names Tavix types only, so this record opts in by itself. It
// must stand before the first binding that uses NormalData, since that use picks the type_caster.
template <>
struct refuses_unmade<NormalData> : std::true_type {};

void bind_PointMapTypeToString(py::module_& m) {
    m.def("PointMapTypeToString",
          [](PointMapType::Enum type) { return PointMapType::ToString(type); }, release_gil());
}

void bind_PointMapCreate(py::module_& m) {
    m.def("PointMapCreate",
          [](PointMapType::Enum type, Size size) { return PointMap::Create(type, size, nullptr, true); },
          release_gil());
}

void bind_PointMapDestroy(py::module_& m) {
    m.def("PointMapDestroy", [](PointMap pm) { PointMap::Destroy(pm, true); }, release_gil());
}

// PointMapUnit must be registered first: the default units of Save and SaveWithImage become Python
// objects while .def runs, and an unregistered enumeration makes that fail at import.
void bind_PointMap(py::module_& m) {
    py::class_<PointMap>(m, "PointMap", py::buffer_protocol())
        .def(py::init<>(), release_gil())
        .def_static("CreateFromFile",
                    [](const FileNameArg& filename, Size size, PointMapUnit::Enum unit) {
                        return PointMap::CreateFromFile(filename.c_str(), size, unit);
                    },
                    release_gil())
        .def_static("Destroy", [](PointMap pm) { PointMap::Destroy(pm, true); }, release_gil())
        .def("IsValid", method(&PointMap::IsValid), release_gil())
        .def("GetSize", method(&PointMap::GetSize), release_gil())
        .def("Clone", method(&PointMap::Clone), release_gil())
        .def("GetNormalDataPtr",
             [](PointMap& pm) {
                 // The record holds a raw pointer and no reference to pm, so the map's storage
                 // must outlive the record and the views taken from it.
                 NormalData normals;
                 normals.data = pm.GetNormalDataPtr();
                 normals.valid = normals.data != nullptr;
                 // Filled in even without normals: a 640 by 480 map then gives IsValid() False and
                 // GetSize() 640 by 480, yet a view of shape (0, 0, 3).
                 normals.size = pm.GetSize();
                 return normals;
             },
             release_gil())
        .def("Save",
             [](PointMap& pm, const FileNameArg& filename, PointMapUnit::Enum unit, bool isBinary) {
                 // SaveWithImage makes the same SDK call with the caller's image in place of this
                 // default-constructed one.
                 return pm.Save(filename.c_str(), unit, isBinary, Image{});
             },
             py::arg("filename"), py::arg("unit") = PointMapUnit::Millimeter,
             py::arg("isBinary") = true, release_gil())
        .def("SaveWithImage",
             [](PointMap& pm, const FileNameArg& filename, const Image& image, PointMapUnit::Enum unit,
                bool isBinary) { return pm.Save(filename.c_str(), unit, isBinary, image); },
             py::arg("filename"), py::arg("image"), py::arg("unit") = PointMapUnit::Millimeter,
             py::arg("isBinary") = true, release_gil())
        .def("GetTimestamp", method(&PointMap::GetTimestamp), release_gil())
        .def("SetTimestamp", method(&PointMap::SetTimestamp), release_gil())
        .def_buffer([](PointMap& pm) {
            Size size = pm.GetSize();
            return grid_view(pm.GetPointDataPtr(), size, {3});
        });
}

// The class is looked up when a record is converted, so this may run after bind_PointMap but must
// run before GetNormalDataPtr is first called. With 8-byte doubles, width 640 and height 480 give
// shape (480, 640, 3) and strides (15360, 24, 8).
void bind_NormalData(py::module_& m) {
    py::class_<NormalData>(m, "NormalData", py::buffer_protocol())
        .def(py::init<>(), release_gil())
        .def("IsValid", [](const NormalData& normals) { return normals.valid; }, release_gil())
        .def("GetSize", [](const NormalData& normals) { return normals.size; }, release_gil())
        .def_buffer([](const NormalData& normals) { return grid_view(normals.data, normals.size, {3}); });
}

}  // namespace pytavix

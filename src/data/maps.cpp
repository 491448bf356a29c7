// DepthMap, ConfidenceMap and CorrespondMap: handles with a float64 view.
// DepthMap releases the GIL like every other handle; the two others keep it
// for their constructor and queries.
#include <vector>

#include "data/views.h"
#include "module/conventions.h"
#include "module/steps.h"

namespace pytavix {

namespace {

// The class with the members the three maps share: the constructor, IsValid
// and GetSize. `guard` is release_gil() for DepthMap and nothing otherwise.
template <class Map, class... Guard>
py::class_<Map> map_class(py::module_& m, const char* name, Guard... guard) {
    py::class_<Map> cls(m, name, py::buffer_protocol());
    cls.def(py::init<>(), guard...)
        .def("IsValid", method(&Map::IsValid), guard...)
        .def("GetSize", method(&Map::GetSize), guard...);
    return cls;
}

// Registered last: (height, width[, Channels]) float64 over the SDK's storage.
template <class Map, py::ssize_t Channels>
void add_view(py::class_<Map>& cls) {
    cls.def_buffer([](Map& map) {
        const Tavix::Size size = map.GetSize();
        return grid_view(map.GetDataPtr(), size,
                         Channels > 1 ? std::vector<py::ssize_t>{Channels} : std::vector<py::ssize_t>{});
    });
}

}  // namespace

void bind_DepthMap(py::module_& m) {
    auto cls = map_class<Tavix::DepthMap>(m, "DepthMap", release_gil());
    cls.def("SaveDepthMap",
            [](Tavix::DepthMap& map, const FileNameArg& filename, bool flag) {
                return map.SaveDepthMap(filename.c_str(), flag);
            },
            release_gil());
    add_view<Tavix::DepthMap, 1>(cls);
}

void bind_ConfidenceMap(py::module_& m) {
    auto cls = map_class<Tavix::ConfidenceMap>(m, "ConfidenceMap");
    add_view<Tavix::ConfidenceMap, 1>(cls);
}

void bind_CorrespondMap(py::module_& m) {
    auto cls = map_class<Tavix::CorrespondMap>(m, "CorrespondMap");
    add_view<Tavix::CorrespondMap, 2>(cls);
}

}  // namespace pytavix

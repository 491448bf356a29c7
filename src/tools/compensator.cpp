// Compensator_FixedMarkers: the one class whose SDK object lives exactly as
// long as its Python object. pybind11's holder constructs it (GIL released)
// and destroys it when the Python object is deallocated (GIL held); it can be
// neither copied nor destroyed early.
#include <tuple>

#include "module/conventions.h"
#include "module/steps.h"

namespace pytavix {

using Tavix::Compensator_FixedMarkers;
using Tavix::Image;
using Tavix::PointMap;

void bind_Compensator_FixedMarkers(py::module_& m) {
    py::class_<Compensator_FixedMarkers>(m, "Compensator_FixedMarkers")
        .def(py::init<>(), release_gil())
        .def("Initialize",
             [](Compensator_FixedMarkers& self, const PointMap& pointmap, const Image& image, int min_markers) {
                 return self.Initialize(pointmap, image, min_markers);
             },
             release_gil())
        .def("Update",
             [](Compensator_FixedMarkers& self, const PointMap& pointmap, const Image& image) {
                 auto [result, drift] = with_zero_outs<double>(
                     [&](double& rms) { return self.Update(pointmap, image, rms); });
                 return std::make_tuple(result != 0, drift);
             },
             release_gil())
        .def("Apply",
             [](Compensator_FixedMarkers& self, PointMap& pointmap) {
                 const bool applied = self.Apply(pointmap) != 0;
                 // The SDK may have changed the argument's record: return it as it is now.
                 return std::make_tuple(applied, pointmap);
             },
             release_gil());
}

}  // namespace pytavix

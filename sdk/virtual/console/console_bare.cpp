// A bare pybind11 method that releases the GIL and calls nothing: the
// yardstick the benchmarks hold a trivial PyTavix call against.
#include "console/console.h"

namespace tvx::console {
namespace {

struct Bare {
    bool IsValid() const { return false; }
};

}  // namespace
}  // namespace tvx::console

template <>
struct pytavix::refuses_unmade<tvx::console::Bare> : std::true_type {};

namespace tvx::console {

void bind_bare(py::module_& m) {
    py::class_<Bare>(m, "Bare", "A class whose IsValid releases the GIL and returns False, for benchmarks.")
        .def(py::init<>())
        .def("IsValid", [](const Bare& bare) { return bare.IsValid(); },
             py::call_guard<py::gil_scoped_release>());
}

}  // namespace tvx::console

// The SDK's version and error state, forwarded unchanged.
#include <string>

#include "conventions.h"
#include "steps.h"

namespace pytavix {

void bind_GetVersion(py::module_& m) {
    m.def("GetVersion", &Tavix::GetVersion, release_gil());
}

void bind_GetLastError(py::module_& m) {
    m.def("GetLastError", &Tavix::GetLastError, release_gil());
}

void bind_GetLastErrorMessage(py::module_& m) {
    // Copied while the GIL is still released; decoded once it is back.
    m.def("GetLastErrorMessage", [] { return std::string(Tavix::GetLastErrorMessage()); },
          release_gil());
}

}  // namespace pytavix

// Option records as the SDK sees them: what PyTavix does not show.
#include <pybind11/stl.h>

#include <vector>

#include "console/console.h"

namespace tvx::console {

namespace {

// Asks whether the object is a Record by trying the cast, and reports a mismatch as false. `out`
// is assigned only after the cast has worked, so a failed attempt leaves it as it was for the next
// type.
template <class Record>
bool try_transform(const py::handle& object, py::object& out) {
    try {
        const Record& record = object.cast<const Record&>();
        // The array is copied, so later changes to the record do not show in the result.
        std::vector<double> values(std::begin(record.transform), std::end(record.transform));
        out = py::make_tuple(values, static_cast<std::int64_t>(record.coordinate_select));
        return true;
    } catch (const py::cast_error&) {
        return false;
    }
}

}  // namespace

void bind_options(py::module_& m) {
    m.def("transform_values", [](py::handle record) {
        py::object out;
        // The X2 type is tried only when the X1 cast fails, and TypeError follows when both do.
        if (try_transform<Tavix::X1::CustomTransformOptions>(record, out) ||
            try_transform<Tavix::X2::CustomTransformOptions>(record, out))
            return out;
        throw py::type_error("not an X1_ or X2_CustomTransformOptions object");
    }, "The 16 matrix values and the coordinate_select value (as int) that an\n"
       "X1_ or X2_CustomTransformOptions record holds: ([16 floats], int).");
}

}  // namespace tvx::console

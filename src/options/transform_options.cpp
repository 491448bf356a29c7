// X1_CustomTransformOptions and X2_CustomTransformOptions: an output frame and
// a 4x4 matrix that Python can set but not read back.
#include <algorithm>
#include <string>

#include "module/conventions.h"
#include "module/steps.h"

namespace pytavix {
namespace {

using Matrix = py::array_t<double, py::array::forcecast>;

// Copies the first 16 values as they lie in memory, whatever the shape, so a
// transposed view stores the untransposed matrix. Only data laid out
// contiguously from the array's start can be read that way without leaving it.
template <class Record>
void set_transform(Record& record, const Matrix& matrix) {
    constexpr py::ssize_t count = sizeof(record.transform) / sizeof(record.transform[0]);
    if (matrix.size() < count)
        throw py::value_error("SetTransform needs 16 values, the array holds " +
                              std::to_string(matrix.size()));
    if (!(matrix.flags() & (py::array::c_style | py::array::f_style)))
        throw py::value_error("SetTransform needs an array whose values lie contiguously in memory");
    std::copy_n(matrix.data(), count, record.transform);
}

template <class Record>
void bind_transform_options(py::module_& m, const char* name) {
    py::class_<Record>(m, name)
        .def(py::init<>(), release_gil())
        .def_readwrite("coordinate_select", &Record::coordinate_select, by_copy)
        .def("SetTransform", &set_transform<Record>);
}

}  // namespace

void bind_X1_CustomTransformOptions(py::module_& m) {
    bind_transform_options<Tavix::X1::CustomTransformOptions>(m, "X1_CustomTransformOptions");
}

void bind_X2_CustomTransformOptions(py::module_& m) {
    bind_transform_options<Tavix::X2::CustomTransformOptions>(m, "X2_CustomTransformOptions");
}

}  // namespace pytavix

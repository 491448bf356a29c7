// Size, ROI and ROIRange: value records whose fields are read and written in
// place; no binding checks their values.
#include "conventions.h"
#include "steps.h"

namespace pytavix {

using Tavix::ROI;
using Tavix::ROIRange;
using Tavix::Size;

// Exposes three plain C++ structs as Python classes whose attributes read and write the struct's
// own members. Size and ROI can be built empty or from all their fields, ROIRange only empty, to
// be filled in afterwards. In Size, cols and rows are second names for width and height, not extra
// storage: after size.cols = 640, size.width reads 640 too.
void bind_Size(py::module_& m) {
    py::class_<Size>(m, "Size")
        .def(py::init<>(), release_gil())
        .def(py::init([](std::int32_t width, std::int32_t height) {
                 Size size;
                 size.width = width;
                 size.height = height;
                 return size;
             }),
             release_gil())
        .def_readwrite("width", &Size::width)
        .def_readwrite("height", &Size::height)
        .def_readwrite("cols", &Size::width)
        .def_readwrite("rows", &Size::height);
}

void bind_ROI(py::module_& m) {
    py::class_<ROI>(m, "ROI")
        .def(py::init<>(), release_gil())
        .def(py::init([](std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
                 // The arguments carry no py::arg names, so Python must pass all four by position,
                 // in the order x, y, width, height; keywords raise TypeError.
                 ROI roi;
                 roi.x = x;
                 roi.y = y;
                 roi.width = width;
                 roi.height = height;
                 return roi;
             }),
             release_gil())
        .def_readwrite("x", &ROI::x)
        .def_readwrite("y", &ROI::y)
        .def_readwrite("width", &ROI::width)
        .def_readwrite("height", &ROI::height);
}

void bind_ROIRange(py::module_& m) {
    py::class_<ROIRange>(m, "ROIRange")
        .def(py::init<>(), release_gil())
        .def_readwrite("x_step", &ROIRange::x_step)
        .def_readwrite("y_step", &ROIRange::y_step)
        .def_readwrite("width_step", &ROIRange::width_step)
        .def_readwrite("height_step", &ROIRange::height_step)
        .def_readwrite("width_min", &ROIRange::width_min)
        .def_readwrite("height_min", &ROIRange::height_min)
        .def_readwrite("width_max", &ROIRange::width_max)
        .def_readwrite("height_max", &ROIRange::height_max);
}

}  // namespace pytavix

// Buffer views over the SDK's per-pixel storage of images, point maps and
// normals: height rows of width cells, rows following each other directly.
#pragma once

#include "module/conventions.h"

namespace pytavix {

inline bool has_cells(Tavix::Size size) { return size.width > 0 && size.height > 0; }

// `cell` holds the extents of one cell's values ({3} for a point). A grid with
// cells but a null pointer, or a negative size, gives the empty grid: 0 rows
// of 0 columns. A grid of 0 rows or columns keeps its shape with no elements.
template <class T>
py::buffer_info grid_view(T* data, Tavix::Size size, std::vector<py::ssize_t> cell = {}) {
    if (size.width < 0 || size.height < 0 || (data == nullptr && has_cells(size))) {
        data = nullptr;
        size = Tavix::Size{0, 0};
    }
    std::vector<py::ssize_t> shape{size.height, size.width};
    shape.insert(shape.end(), cell.begin(), cell.end());
    return storage_view(data, std::move(shape));
}

}  // namespace pytavix

// Image and its module functions; pixels are seen in place through the
// buffer protocol.
#include "data/views.h"
#include "module/steps.h"

namespace pytavix {

using Tavix::Image;
using Tavix::ImageType;
using Tavix::Size;

// The guard takes effect after the argument has become a C++ enum and ends before the result
// becomes a Python object, so the SDK call runs without the GIL and the conversions with it.
void bind_ImageTypeToString(py::module_& m) {
    m.def("ImageTypeToString", [](ImageType::Enum type) { return ImageType::ToString(type); },
          release_gil());
}

void bind_ImageTypeGetPixelSize(py::module_& m) {
    m.def("ImageTypeGetPixelSize", [](ImageType::Enum type) { return ImageType::GetPixelSize(type); },
          release_gil());
}

// Only a type and a size come from Python; the data pointer is null, so no caller memory has to
// outlive the call.
void bind_ImageCreate(py::module_& m) {
    m.def("ImageCreate",
          [](ImageType::Enum type, Size size) { return Image::Create(type, size, nullptr, true); },
          release_gil());
}

void bind_ImageDestroy(py::module_& m) {
    m.def("ImageDestroy", [](Image img, bool no_reuse) { Image::Destroy(img, no_reuse); },
          "Destroy the image", py::arg("img"), py::arg("no_reuse") = true, release_gil());
}

void bind_Image(py::module_& m) {
    py::class_<Image>(m, "Image", py::buffer_protocol())
        .def(py::init<>(), release_gil())
        .def_static("CreateFromFile",
                    [](const FileNameArg& filename) { return Image::CreateFromFile(filename.c_str()); },
                    release_gil())
        .def_static("Destroy", [](Image img) { Image::Destroy(img, true); }, release_gil())
        .def("IsValid", method(&Image::IsValid), release_gil())
        .def("GetSize", method(&Image::GetSize), release_gil())
        .def("SaveImage",
             [](const Image& img, const FileNameArg& filename) { return img.SaveImage(filename.c_str()); },
             release_gil())
        .def("GetType", method(&Image::GetType), release_gil())
        .def("Clone", method(&Image::Clone), release_gil())
        .def_buffer([](const Image& img) {
            Size size = img.GetSize();
            ImageType::Enum type = img.GetType();
            // Settled before the pixel size is asked for: such an image gives a uint8 view of
            // shape (0, 0).
            if (type == ImageType::None || !has_cells(size))
                return grid_view<std::uint8_t>(nullptr, Size{0, 0});
            // A single sample needs no third axis: width 640 and height 480 give shape (480, 640),
            // not (480, 640, 1).
            if (type == ImageType::Mono8) return grid_view(img.GetDataPtr(), size);
            // The pixel size serves as the length of the last axis, which fits samples of one
            // byte. With a pixel size of 3, width 4 and height 2 give shape (2, 4, 3) and strides
            // (12, 3, 1).
            auto samples = static_cast<py::ssize_t>(ImageType::GetPixelSize(type));
            return grid_view(img.GetDataPtr(), size, {samples});
        });
}

}  // namespace pytavix

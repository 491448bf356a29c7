// Circle markers: the two marker records, coded and concentric marker
// detection, and the transform between two cameras. The SDK fills buffers of
// fixed size made here; lists and arrays are made from them whatever the SDK
// reports.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "module/conventions.h"
#include "module/steps.h"

namespace pytavix {

using Tavix::CodedCircleMarker;
using Tavix::CodedCircleMarkerType;
using Tavix::Image;
using Tavix::ImageType;
using Tavix::PointMap;
using Tavix::Size;

namespace {

constexpr int kCodedMarkers = Tavix::kMaxCodedCircleMarkers;
constexpr std::size_t kCoordinates2d = 2 * std::size_t{Tavix::kMaxConcentricCircleMarkers};
constexpr std::size_t kCoordinates3d = 3 * std::size_t{Tavix::kMaxConcentricCircleMarkers};

using Markers = std::vector<CodedCircleMarker>;
using Pixels = sdk_array<std::uint8_t>;

// The SDK is given no capacity and is trusted to write at most kMaxCodedCircleMarkers;
// a larger count it reports must still not make us read past the buffer.
Markers detected(Markers markers, int count) {
    markers.erase(markers.begin() + std::clamp(count, 0, kCodedMarkers), markers.end());
    return markers;
}

Markers detect_in_image(const Image& image, const CodedCircleMarkerType& type) {
    Markers markers(kCodedMarkers);
    int count = 0;
    Tavix::DetectCodedCircleMarker(image, type, &count, markers.data());
    return detected(std::move(markers), count);
}

std::string shape_text(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i)
        text += (i ? ", " : "") + std::to_string(array.shape(i));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// The pixels reach the SDK in place, through a temporary image that wraps
// them. The caster already made them packed (a strided array is copied), so
// the image's rows follow each other exactly as the SDK reads them.
Markers detect_in_array(const Pixels& pixels, const CodedCircleMarkerType& type) {
    const bool mono = pixels.ndim() == 2 || (pixels.ndim() == 3 && pixels.shape(2) == 1);
    if (!mono && !(pixels.ndim() == 3 && pixels.shape(2) == 3))
        throw py::value_error("pixels must have shape (height, width), (height, width, 1) or "
                              "(height, width, 3), got " + shape_text(pixels));
    constexpr auto kMaxSide = std::numeric_limits<std::int32_t>::max();
    if (pixels.shape(0) > kMaxSide || pixels.shape(1) > kMaxSide)
        throw py::value_error("pixels " + shape_text(pixels) + " exceed the SDK's image size");
    Size size;
    size.width = static_cast<std::int32_t>(pixels.shape(1));
    size.height = static_cast<std::int32_t>(pixels.shape(0));
    // The SDK only reads the pixels; Create takes them as non-const.
    auto* data = const_cast<std::uint8_t*>(pixels.data());

    // The image is made and the buffer filled with the GIL held; only the
    // detection runs without it.
    Markers markers(kCodedMarkers);  // before the image: nothing may throw while it lives
    int count = 0;
    Image image = Image::Create(mono ? ImageType::Mono8 : ImageType::BGR8, size, data, false);
    {
        py::gil_scoped_release release;
        Tavix::DetectCodedCircleMarker(image, type, &count, markers.data());
    }
    Image::Destroy(image, true);
    return detected(std::move(markers), count);
}

py::array_t<double> new_array(const double* values, std::vector<py::ssize_t> shape) {
    py::array_t<double> array(shape);
    std::copy_n(values, array.size(), array.mutable_data());
    return array;
}

}  // namespace

void bind_CodedCircleMarkerType(py::module_& m) {
    py::class_<CodedCircleMarkerType>(m, "CodedCircleMarkerType")
        .def(py::init<>(), release_gil())
        .def_readwrite("N", &CodedCircleMarkerType::N)
        .def_readwrite("r1_to_r0_ratio", &CodedCircleMarkerType::r1_to_r0_ratio)
        .def_readwrite("r2_to_r0_ratio", &CodedCircleMarkerType::r2_to_r0_ratio);
}

void bind_CodedCircleMarker(py::module_& m) {
    py::class_<CodedCircleMarker>(m, "CodedCircleMarker")
        .def(py::init<>(), release_gil())
        .def_readwrite("x", &CodedCircleMarker::x)
        .def_readwrite("y", &CodedCircleMarker::y)
        .def_readwrite("code", &CodedCircleMarker::code);
}

void bind_DetectCodedCircleMarker_image(py::module_& m) {
    m.def("DetectCodedCircleMarker", &detect_in_image, release_gil());
}

void bind_DetectCodedCircleMarker_array(py::module_& m) {
    m.def("DetectCodedCircleMarker", &detect_in_array);
}

void bind_DetectConcentricCircleMarker2d(py::module_& m) {
    m.def("DetectConcentricCircleMarker2d",
          [](const Image& image) {
              return with_outs<int, std::vector<double>>(
                  [&](int& count, std::vector<double>& coordinates) {
                      return Tavix::DetectConcentricCircleMarker2d(image, &count, coordinates.data());
                  },
                  0, std::vector<double>(kCoordinates2d, 0.0));
          },
          release_gil());
}

void bind_DetectConcentricCircleMarker3d(py::module_& m) {
    m.def("DetectConcentricCircleMarker3d",
          [](const Image& image, const PointMap& pointmap) {
              return with_outs<int, std::vector<double>, std::vector<double>>(
                  [&](int& count, std::vector<double>& coordinates2d, std::vector<double>& coordinates3d) {
                      return Tavix::DetectConcentricCircleMarker3d(image, pointmap, &count, coordinates2d.data(),
                                                                   coordinates3d.data());
                  },
                  0, std::vector<double>(kCoordinates2d, 0.0), std::vector<double>(kCoordinates3d, 0.0));
          },
          release_gil());
}

void bind_GetTwoCameraTransformByCodedCircleMarker(py::module_& m) {
    m.def("GetTwoCameraTransformByCodedCircleMarker",
          [](const PointMap& pointmap1, const Image& image1, const PointMap& pointmap2, const Image& image2,
             const CodedCircleMarkerType& type) {
              auto [result, rotation, translation] = [&] {
                  py::gil_scoped_release release;
                  return with_zero_outs<std::array<double, 9>, std::array<double, 3>>(
                      [&](std::array<double, 9>& rotation9, std::array<double, 3>& translation3) {
                          return Tavix::GetTwoCameraTransformByCodedCircleMarker(
                              pointmap1, image1, pointmap2, image2, type, rotation9.data(), translation3.data());
                      });
              }();
              return std::make_tuple(result, new_array(rotation.data(), {3, 3}),
                                     new_array(translation.data(), {3}));
          });
}

}  // namespace pytavix

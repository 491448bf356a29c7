// External camera calibration, point map transformation and the accuracy
// test. Arrays and lists are checked against what the SDK reads from them
// while the GIL is held; output buffers are made at the sizes the SDK writes.
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "tools/inputs.h"
#include "module/steps.h"

namespace pytavix {

using Tavix::Image;
using Tavix::PointMap;

namespace {

using Pixels = sdk_array<std::uint8_t>;
using Doubles = sdk_array<double>;
using Floats = std::vector<float>;

// These count values, not bytes; they are compared with the lengths of the lists and arrays from
// Python. kExtrinsic also sizes the matrix buffer that the SDK fills.
constexpr std::size_t kIntrinsic = 9;
constexpr std::size_t kDistortion = 5;
constexpr std::size_t kExtrinsic = 16;
constexpr std::size_t kRotation = 9;
constexpr std::size_t kTranslation = 3;

// The external camera's images are width * height bytes, row by row.
std::size_t external_image_bytes(int width, int height) {
    // Must precede the casts below: a negative int turned into std::size_t would become an
    // enormous byte count.
    if (width <= 0 || height <= 0)
        throw py::value_error("width and height of the external images must be positive, got " +
                              std::to_string(width) + " x " + std::to_string(height));
    // Both factors are widened before multiplying. 50000 x 50000 is 2500000000, which a 32-bit int
    // cannot hold.
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

using AccuracyResult = std::tuple<int, std::vector<float>, std::vector<float>, float, float>;

// Both overloads of TestAccuracy. The SDK writes 2 and 3 values per circle of
// the rows x cols board; the sizes are computed in 64 bits and must fit the
// SDK's int.
AccuracyResult test_accuracy(const Image& image, const PointMap& pointmap, const float* intrinsic9,
                             const float* distortion5, int rows, int cols, float spacing) {
    const std::int64_t circles = std::int64_t{rows} * cols;
    if (circles < 0)
        throw py::value_error("rows * cols must not be negative, got " + std::to_string(rows) + " * " +
                              std::to_string(cols));
    // The limit is 2147483647 / 3 = 715827882 circles, giving 2147483646 values for the 3D buffer.
    // Testing the larger buffer covers the 2D one as well.
    if (circles > std::numeric_limits<std::int32_t>::max() / 3)
        throw py::value_error("rows * cols is too large: " + std::to_string(rows) + " * " +
                              std::to_string(cols) + " circles do not fit the SDK's sizes");
    // An 11 x 7 board has 77 circles, so this buffer holds 154 floats and the next 231.
    std::vector<float> centres2d(static_cast<std::size_t>(2 * circles), 0.0f);
    std::vector<float> centres3d(static_cast<std::size_t>(3 * circles), 0.0f);
    auto [result, spacing_error, flatness] = with_zero_outs<float, float>([&](float& error, float& rms) {
        // With zero circles the vectors are empty and data() may return any pointer, so null is
        // passed explicitly.
        return Tavix::TestAccuracy(image, pointmap, intrinsic9, distortion5, rows, cols, spacing,
                                   circles ? centres2d.data() : nullptr,
                                   circles ? centres3d.data() : nullptr, error, rms);
    });
    // Inside a braced return the named vectors would be copied, hence the moves.
    return {result, std::move(centres2d), std::move(centres3d), spacing_error, flatness};
}

}  // namespace

void bind_GetExternalCameraExtrinsicMatrix(py::module_& m) {
    m.def("GetExternalCameraExtrinsicMatrix",
          [](const Image& image1, const PointMap& pointmap1, const Pixels& pixels1, const Image& image2,
             const PointMap& pointmap2, const Pixels& pixels2, const Image& image3, const PointMap& pointmap3,
             const Pixels& pixels3, int width, int height, const Floats& intrinsic, const Floats& distortion) {
              // Computed first because it rejects bad dimensions, and the three image checks that
              // follow depend on its result.
              const std::size_t bytes = external_image_bytes(width, height);
              const std::uint8_t* external1 = array_values(pixels1, bytes, "external image 1 (width * height bytes)");
              const std::uint8_t* external2 = array_values(pixels2, bytes, "external image 2 (width * height bytes)");
              const std::uint8_t* external3 = array_values(pixels3, bytes, "external image 3 (width * height bytes)");
              const float* intrinsic9 = optional_list_values(intrinsic, kIntrinsic, "intrinsic9");
              const float* distortion5 = optional_list_values(distortion, kDistortion, "distortion5");
              // Released only now, since the checks above work on Python arrays. The raw pointers
              // remain usable because the call's arguments keep those arrays alive. From here on
              // only C++ values may be touched, including the returned tuple, which pybind11
              // converts after this guard has ended.
              py::gil_scoped_release release;
              auto [result, matrix, error] = with_zero_outs<std::array<float, kExtrinsic>, double>(
                  [&](std::array<float, kExtrinsic>& matrix16, double& rms) {
                      return Tavix::GetExternalCameraExtrinsicMatrix(
                          image1, pointmap1, external1, image2, pointmap2, external2, image3, pointmap3,
                          external3, width, height, intrinsic9, distortion5, matrix16.data(), rms);
                  });
              return std::make_tuple(result != 0, std::vector<float>(matrix.begin(), matrix.end()), error);
          });
}

void bind_GetExternalCameraPointMap(py::module_& m) {
    m.def("GetExternalCameraPointMap",
          [](const PointMap& pointmap, int width, int height, const Floats& intrinsic, const Floats& distortion,
             const Floats& extrinsic) {
              // The lists were already copied into C++ vectors, so these checks can run with the
              // GIL released for the whole body. C++ leaves the evaluation order of arguments
              // open: if several lists are refused, which one is reported first is not fixed.
              return Tavix::GetExternalCameraPointMap(pointmap, width, height,
                                                      list_values(intrinsic, kIntrinsic, "intrinsic9"),
                                                      list_values(distortion, kDistortion, "distortion5"),
                                                      list_values(extrinsic, kExtrinsic, "extrinsic16"));
          },
          release_gil());
}

void bind_TransformPointCloud(py::module_& m) {
    // The point map is taken by non-const reference and nothing is returned, so the caller finds
    // the result in the object it passed.
    m.def("TransformPointCloud", [](const Doubles& rotation, const Doubles& translation, PointMap& pointmap) {
        const double* rotation9 = array_values(rotation, kRotation, "rotation9");
        const double* translation3 = array_values(translation, kTranslation, "translation3");
        py::gil_scoped_release release;
        Tavix::TransformPointCloud(rotation9, translation3, pointmap);
    });
}

void bind_TestAccuracy(py::module_& m) {
    m.def("TestAccuracy",
          [](const Image& image, const PointMap& pointmap, int rows, int cols, float spacing) {
              // The null pointers stand for the intrinsic and distortion values this overload does
              // not take; the rest of the work is shared with the longer overload.
              return test_accuracy(image, pointmap, nullptr, nullptr, rows, cols, spacing);
          },
          release_gil());
}

void bind_TestAccuracy_with_inputs(py::module_& m) {
    m.def("TestAccuracy",
          [](const Image& image, const PointMap& pointmap, const Floats& intrinsic, const Floats& distortion,
             int rows, int cols, float spacing) {
              return test_accuracy(image, pointmap, optional_list_values(intrinsic, kIntrinsic, "intrinsic9"),
                                   optional_list_values(distortion, kDistortion, "distortion5"), rows, cols,
                                   spacing);
          },
          release_gil());
}

}  // namespace pytavix

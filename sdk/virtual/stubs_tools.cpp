// Entry points that answer "not available" until they are implemented. They
// log their arguments under Tavix.h's parameter names and answer injections:
// scalar out-values by name, arrays as flat lists of numbers (coded markers
// as x, y, code triples), at most what the caller's buffer holds.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core.h"

namespace tvx {
namespace {

// Turns a pointer into a loggable value: null becomes the empty alternative, anything else its
// numeric address. The pointee is not read, so unfilled output buffers can be logged too.
Value address(const void* pointer) {
    if (!pointer) return std::monostate{};
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Widens int arguments such as width and rows to 64 bits, so they are logged as one integer type.
Value number(std::int64_t value) { return value; }

// The injected list `name` as doubles; empty when there is none.
std::vector<double> injected_values(const Call& call, const char* name) {
    // The list stays empty in each case that yields no numbers: no injection, output writing
    // switched off, an unknown name, or a value that is neither of the two list types. Callers
    // then write nothing.
    std::vector<double> values;
    if (!call.injected() || !call.injection().write_outputs) return values;
    auto it = call.injection().out.find(name);
    if (it == call.injection().out.end()) return values;
    // get_if gives null unless the stored type matches, so at most one of these two branches fills
    // the list.
    if (auto* doubles = std::get_if<std::vector<double>>(&it->second)) values = *doubles;
    // Integer lists are accepted as well and converted to double, which is exact up to 2^53 in
    // magnitude.
    if (auto* ints = std::get_if<std::vector<std::int64_t>>(&it->second))
        values.assign(ints->begin(), ints->end());
    return values;
}

// Copies an injected list into a caller's array, stopping at the shorter of list and capacity.
// With capacity 9, a list of 12 writes 9 values, while a list of 4 writes target[0] to target[3]
// and leaves the rest as they were. A null target is skipped.
template <class T>
void out_values(const Call& call, const char* name, T* target, std::size_t capacity) {
    if (!target) return;
    std::vector<double> values = injected_values(call, name);
    for (std::size_t i = 0; i < values.size() && i < capacity; ++i) target[i] = static_cast<T>(values[i]);
}

}  // namespace
}  // namespace tvx

namespace Tavix {

using tvx::address;
using tvx::handle_value;
using tvx::number;

// impl_ stays null, as no state is kept between the calls of this class; the object is identified
// in the log by its address.
Compensator_FixedMarkers::Compensator_FixedMarkers() : impl_(nullptr) {
    tvx::Call call("Compensator_FixedMarkers::Compensator_FixedMarkers", {{"this", address(this)}});
}

// There is nothing to free, since the constructor leaves impl_ null; only the call is recorded.
Compensator_FixedMarkers::~Compensator_FixedMarkers() {
    tvx::Call call("Compensator_FixedMarkers::~Compensator_FixedMarkers", {{"this", address(this)}});
}

int Compensator_FixedMarkers::Initialize(const PointMap& pointmap, const Image& image, int min_markers) {
    tvx::Call call("Compensator_FixedMarkers::Initialize",
                   {{"this", address(this)}, {"pointmap", handle_value(pointmap)},
                    {"image", handle_value(image)}, {"min_markers", number(min_markers)}});
    // The fallback here is -4, whereas Update and Apply fall back to 0, so callers cannot test all
    // three results the same way.
    return tvx::unavailable(call, -4);
}

int Compensator_FixedMarkers::Update(const PointMap& pointmap, const Image& image, double& drift) {
    tvx::Call call("Compensator_FixedMarkers::Update",
                   {{"this", address(this)}, {"pointmap", handle_value(pointmap)},
                    {"image", handle_value(image)}, {"drift", address(&drift)}});
    // The injected drift is written before unavailable settles the return value. Drift is a
    // reference, so its address needs no null check.
    call.out("drift", &drift);
    return tvx::unavailable(call, 0);
}

int Compensator_FixedMarkers::Apply(PointMap& pointmap) {
    tvx::Call call("Compensator_FixedMarkers::Apply",
                   {{"this", address(this)}, {"pointmap", handle_value(pointmap)}});
    // The map is both input and output, so an injection may replace the caller's handle; the 1
    // says that a single handle is offered.
    call.out_handles("pointmap", &pointmap, 1);
    return tvx::unavailable(call, 0);
}

void DetectCodedCircleMarker(const Image& image, const CodedCircleMarkerType& type, int* count,
                             CodedCircleMarker* markers) {
    tvx::Call call("DetectCodedCircleMarker", {{"image", handle_value(image)}, {"type", address(&type)},
                                               {"count", address(count)}, {"markers", address(markers)}});
    call.out("count", count);
    // The markers are filled by hand rather than through out_values because each is a struct with
    // two coordinates and an integer code.
    if (markers) {
        std::vector<double> triples = tvx::injected_values(call, "markers");
        // Whole triples only, capped at the marker limit the caller's array is sized for: 7 values
        // give 7 / 3 = 2 markers and the seventh value is ignored.
        const std::size_t n = std::min<std::size_t>(triples.size() / 3, kMaxCodedCircleMarkers);
        for (std::size_t i = 0; i < n; ++i) {
            markers[i].x = triples[3 * i];
            markers[i].y = triples[3 * i + 1];
            // The code travels in the same list of doubles as the coordinates, so it is cast back
            // to an integer here.
            markers[i].code = static_cast<std::int32_t>(triples[3 * i + 2]);
        }
    }
    // The function returns nothing, so the 0 only satisfies the helper's signature and its result
    // is dropped.
    tvx::unavailable(call, 0);
}

int DetectConcentricCircleMarker2d(const Image& image, int* count, double* coordinates) {
    tvx::Call call("DetectConcentricCircleMarker2d", {{"image", handle_value(image)}, {"count", address(count)},
                                                      {"coordinates", address(coordinates)}});
    // The count is injected separately from the coordinates and is not derived from the list's
    // length, so an injection has to keep the two consistent.
    call.out("count", count);
    // Two values per marker, x and y, bound the write to the largest array that the marker limit
    // calls for.
    tvx::out_values(call, "coordinates", coordinates, 2 * kMaxConcentricCircleMarkers);
    return tvx::unavailable(call, -4);
}

int DetectConcentricCircleMarker3d(const Image& image, const PointMap& pointmap, int* count,
                                   double* coordinates2d, double* coordinates3d) {
    tvx::Call call("DetectConcentricCircleMarker3d",
                   {{"image", handle_value(image)}, {"pointmap", handle_value(pointmap)},
                    {"count", address(count)}, {"coordinates2d", address(coordinates2d)},
                    {"coordinates3d", address(coordinates3d)}});
    call.out("count", count);
    tvx::out_values(call, "coordinates2d", coordinates2d, 2 * kMaxConcentricCircleMarkers);
    // The 3D list has its own name and its own bound of three values per marker, so either list
    // can be injected without the other.
    tvx::out_values(call, "coordinates3d", coordinates3d, 3 * kMaxConcentricCircleMarkers);
    return tvx::unavailable(call, -4);
}

int GetTwoCameraTransformByCodedCircleMarker(const PointMap& pointmap1, const Image& image1,
                                             const PointMap& pointmap2, const Image& image2,
                                             const CodedCircleMarkerType& type, double* rotation9,
                                             double* translation3) {
    tvx::Call call("GetTwoCameraTransformByCodedCircleMarker",
                   {{"pointmap1", handle_value(pointmap1)}, {"image1", handle_value(image1)},
                    {"pointmap2", handle_value(pointmap2)}, {"image2", handle_value(image2)},
                    {"type", address(&type)}, {"rotation9", address(rotation9)},
                    {"translation3", address(translation3)}});
    // The bounds 9 and 3 match a 3 x 3 rotation and a translation vector; a shorter injected list
    // changes only the leading elements.
    tvx::out_values(call, "rotation9", rotation9, 9);
    tvx::out_values(call, "translation3", translation3, 3);
    return tvx::unavailable(call, -4);
}

int GetExternalCameraExtrinsicMatrix(const Image& image1, const PointMap& pointmap1,
                                     const std::uint8_t* external1, const Image& image2,
                                     const PointMap& pointmap2, const std::uint8_t* external2,
                                     const Image& image3, const PointMap& pointmap3,
                                     const std::uint8_t* external3, int width, int height,
                                     const float* intrinsic9, const float* distortion5, float* matrix16,
                                     double& error) {
    tvx::Call call("GetExternalCameraExtrinsicMatrix",
                   {{"image1", handle_value(image1)}, {"pointmap1", handle_value(pointmap1)},
                    {"external1", address(external1)}, {"image2", handle_value(image2)},
                    {"pointmap2", handle_value(pointmap2)}, {"external2", address(external2)},
                    {"image3", handle_value(image3)}, {"pointmap3", handle_value(pointmap3)},
                    {"external3", address(external3)}, {"width", number(width)}, {"height", number(height)},
                    {"intrinsic9", address(intrinsic9)}, {"distortion5", address(distortion5)},
                    {"matrix16", address(matrix16)}, {"error", address(&error)}});
    // The matrix is float while injected lists are double, so out_values narrows each element as
    // it copies.
    tvx::out_values(call, "matrix16", matrix16, kExtrinsicMatrixSize);
    call.out("error", &error);
    // The fallback is 0, not the -4 used by the marker detectors above.
    return tvx::unavailable(call, 0);
}

PointMap GetExternalCameraPointMap(const PointMap& pointmap, int width, int height, const float* intrinsic9,
                                   const float* distortion5, const float* extrinsic16) {
    tvx::Call call("GetExternalCameraPointMap",
                   {{"pointmap", handle_value(pointmap)}, {"width", number(width)}, {"height", number(height)},
                    {"intrinsic9", address(intrinsic9)}, {"distortion5", address(distortion5)},
                    {"extrinsic16", address(extrinsic16)}});
    // Without an injection the caller receives a default PointMap, so the result needs checking
    // before use.
    return tvx::unavailable(call, PointMap{});
}

void TransformPointCloud(const double* rotation9, const double* translation3, PointMap& pointmap) {
    // The map's handle is logged but not offered as an output, so an injection cannot swap it
    // here, unlike in Compensator_FixedMarkers::Apply.
    tvx::Call call("TransformPointCloud", {{"rotation9", address(rotation9)},
                                           {"translation3", address(translation3)},
                                           {"pointmap", handle_value(pointmap)}});
    tvx::unavailable(call, 0);
}

int TestAccuracy(const Image& image, const PointMap& pointmap, const float* intrinsic9, const float* distortion5,
                 int rows, int cols, float spacing_mm, float* centres2d, float* centres3d,
                 float& spacing_error_mm, float& flatness_mm) {
    tvx::Call call("TestAccuracy",
                   {{"image", handle_value(image)}, {"pointmap", handle_value(pointmap)},
                    {"intrinsic9", address(intrinsic9)}, {"distortion5", address(distortion5)},
                    {"rows", number(rows)}, {"cols", number(cols)},
                    {"spacing_mm", static_cast<double>(spacing_mm)}, {"centres2d", address(centres2d)},
                    {"centres3d", address(centres3d)}, {"spacing_error_mm", address(&spacing_error_mm)},
                    {"flatness_mm", address(&flatness_mm)}});
    // Widening rows first makes the product 64-bit: 65536 x 65536 gives 4294967296 instead of
    // overflowing an int.
    const std::int64_t circles = std::int64_t{rows} * cols;
    // A product of zero or less must not reach the cast to size_t, where -5 would turn into a huge
    // capacity.
    if (circles > 0) {
        // The bounds follow the caller's grid: 3 rows of 4 circles allow 24 values here and 36 in
        // centres3d.
        tvx::out_values(call, "centres2d", centres2d, 2 * static_cast<std::size_t>(circles));
        tvx::out_values(call, "centres3d", centres3d, 3 * static_cast<std::size_t>(circles));
    }
    call.out("spacing_error_mm", &spacing_error_mm);
    call.out("flatness_mm", &flatness_mm);
    return tvx::unavailable(call, -4);
}

}  // namespace Tavix

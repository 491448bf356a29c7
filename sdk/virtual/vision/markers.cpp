// Circle marker detection and the two-camera transform from coded markers.
#include <algorithm>
#include <cmath>
#include <map>

#include "vision/tools.h"

namespace tvx::tools {

// Finds circle markers in images, reads their 3D positions from a matching point map and derives
// the transform between two cameras from the codes both see. Helpers in tvx::tools turn handles
// into checked objects and detections into located points; the public functions build on them and
// copy results into caller arrays. Each public function answers an injected call first, then
// checks its output pointers, and only then does real work. Capacity limits are applied before
// writing, so caller arrays must be sized for the maximum marker count.
std::vector<double> injected_list(const Call& call, const char* name) {
    // An empty list stands for several cases alike: no injection, outputs switched off, no value
    // of that name, or a value of another type. Callers then simply write nothing.
    if (!call.injected() || !call.injection().write_outputs) return {};
    auto it = call.injection().out.find(name);
    if (it == call.injection().out.end()) return {};
    if (auto* values = std::get_if<std::vector<double>>(&it->second)) return *values;
    // Integer lists are accepted too and widened to double, so an injection may give whole numbers
    // without a decimal point.
    if (auto* ints = std::get_if<std::vector<std::int64_t>>(&it->second))
        return std::vector<double>(ints->begin(), ints->end());
    return {};
}

// Writes the gray image only on success; on an error the caller's object is left as it was. Both
// sides need at least 8 pixels, so 8x8 passes and 7x100 fails.
int gray_of(const Tavix::Image& image, vision::Gray* gray) {
    auto object = images().lookup(image);
    if (!object) return kErrInvalidHandle;
    if (object->size.width < 8 || object->size.height < 8)
        return fail<int>(kErrInvalidArgument, kErrInvalidArgument, "image too small for markers");
    *gray = vision::to_gray(*object);
    return 0;
}

// Resolves the handle and, when size is given, demands equal width and height, since image pixels
// are used to address the map. The shared pointer handed out keeps the map alive while the caller
// works on it. Pass null for size when no image is involved.
int pointmap_of(const Tavix::PointMap& pointmap, const Tavix::Size* size,
                std::shared_ptr<PointMapObject>* out) {
    auto object = pointmaps().lookup(pointmap);
    if (!object) return kErrInvalidHandle;
    if (size && (object->size.width != size->width || object->size.height != size->height))
        return fail<int>(kErrInvalidArgument, kErrInvalidArgument, "point map and image differ in size");
    *out = std::move(object);
    return 0;
}

bool coded_type(const Tavix::CodedCircleMarkerType& type, vision::CodedType* out) {
    // With at most 30 bits the largest code is 2^30 - 1, which fits a signed 32-bit integer.
    if (type.N < 3 || type.N > 30)
        return fail(false, kErrInvalidArgument, "N must be between 3 and 30 code bits");
    // The condition is written as a negated "all hold" so that a NaN ratio, which fails every
    // comparison, is rejected as well. Ratios 2 and 3 pass, 3 and 2 fail. The output is filled
    // only after both checks.
    if (!(type.r1_to_r0_ratio > 1 && type.r2_to_r0_ratio > type.r1_to_r0_ratio &&
          type.r2_to_r0_ratio <= 10))
        return fail(false, kErrInvalidArgument, "ratios must satisfy 1 < r1/r0 < r2/r0 <= 10");
    out->bits = type.N;
    out->r1 = type.r1_to_r0_ratio;
    out->r2 = type.r2_to_r0_ratio;
    return true;
}

// Returns markers whose code occurs exactly once in the image and which have a 3D point. Callers
// pair markers by code and rely on that uniqueness.
std::vector<Located> locate_coded(const vision::Gray& gray, const PointMapObject& pm,
                                  const vision::CodedType& type) {
    std::map<int, int> seen;
    const std::vector<vision::Marker> markers = vision::detect_coded(gray, type);
    // Counting needs a full pass of its own, because a repeat may come later in the list. With
    // codes 5, 7, 5 both fives are dropped, as nothing tells which one is real, and only 7
    // remains. Repeats count even if they have no 3D point.
    for (const auto& m : markers) ++seen[m.code];
    std::vector<Located> located;
    for (const auto& m : markers) {
        Located l;
        if (seen[m.code] != 1 || !vision::point_at(pm, m.dot.centre, 2 * m.dot.b, &l.point)) continue;
        l.code = m.code;
        l.pixel = m.dot.centre;
        located.push_back(l);
    }
    return located;
}

// Compares each marker of a with each of b and appends both points in one step, so equal indices
// mean the same marker. Codes 3, 8, 9 against 9, 3 give the pairs 3 and 9, in the order of a. A
// code repeated within a list would yield several pairs, which locate_coded rules out.
void match_codes(const std::vector<Located>& a, const std::vector<Located>& b,
                 std::vector<Eigen::Vector3d>* points_a, std::vector<Eigen::Vector3d>* points_b) {
    for (const auto& ma : a)
        for (const auto& mb : b)
            if (ma.code == mb.code) {
                points_a->push_back(ma.point);
                points_b->push_back(mb.point);
            }
}

}  // namespace tvx::tools

namespace {

// Concentric markers of `image` into coordinates2d, with their 3D points
// (NaN where the point map has none) into coordinates3d when pm is given.
int detect_concentric(const Tavix::Image& image, const tvx::PointMapObject* pm, int* count,
                      double* coordinates2d, double* coordinates3d) {
    tvx::vision::Gray gray;
    if (int status = tvx::tools::gray_of(image, &gray)) return status;
    const auto found = tvx::vision::detect_concentric(gray);
    // The limit is applied before any write because the caller's arrays hold no more than this
    // many markers. The count reports the limited number, so extra detections are dropped without
    // an error.
    const int n = static_cast<int>(std::min<std::size_t>(found.size(), Tavix::kMaxConcentricCircleMarkers));
    for (int i = 0; i < n; ++i) {
        const auto& dot = found[static_cast<std::size_t>(i)].dot;
        // Coordinates are packed without gaps: marker 2 goes to coordinates2d[4] and [5], and to
        // coordinates3d[6] through [8].
        coordinates2d[2 * i] = dot.centre.x();
        coordinates2d[2 * i + 1] = dot.centre.y();
        if (!pm) continue;
        // A marker without a 3D point keeps its slot instead of being skipped, so that index i
        // means the same marker in both arrays. The result of point_at is not checked; the NaN set
        // beforehand marks the gap.
        Eigen::Vector3d p = Eigen::Vector3d::Constant(std::nan(""));
        tvx::vision::point_at(*pm, dot.centre, 2 * dot.b, &p);
        for (int k = 0; k < 3; ++k) coordinates3d[3 * i + k] = p(k);
    }
    *count = n;
    // Finding nothing is reported as an error, yet count has already been set to 0 and can be
    // read.
    if (n == 0) return tvx::fail<int>(tvx::kErrNotFound, tvx::kErrNotFound, "no concentric circle marker found");
    return 0;
}

}  // namespace

namespace Tavix {

using tvx::tools::address;

// Has no return value, so failures show only through the recorded error and a count of 0. Unlike
// locate_coded, it reports repeated codes as they were detected.
void DetectCodedCircleMarker(const Image& image, const CodedCircleMarkerType& type, int* count,
                             CodedCircleMarker* markers) {
    tvx::Call call("DetectCodedCircleMarker", {{"image", tvx::handle_value(image)},
                                               {"type", address(&type)},
                                               {"count", address(count)},
                                               {"markers", address(markers)}});
    if (call.injected()) {
        call.out("count", count);
        // Injected "markers": x, y, code per marker.
        const std::vector<double> values = tvx::tools::injected_list(call, "markers");
        // Only whole triples are used, so 7 values fill 2 markers and the last value is ignored.
        // The loop also stops at the array limit and does not run when markers is null, as this
        // branch comes before the null check.
        for (std::size_t k = 0; markers && k < values.size() / 3 && k < kMaxCodedCircleMarkers; ++k) {
            markers[k].x = values[3 * k];
            markers[k].y = values[3 * k + 1];
            markers[k].code = static_cast<std::int32_t>(values[3 * k + 2]);
        }
        return;
    }
    if (!count || !markers)
        return tvx::set_error(tvx::kErrInvalidArgument, "count and markers must not be null");
    *count = 0;
    tvx::vision::CodedType coded;
    tvx::vision::Gray gray;
    // The type is checked first, so a bad one costs no image conversion. Either failure leaves
    // count at the 0 set above.
    if (!tvx::tools::coded_type(type, &coded) || tvx::tools::gray_of(image, &gray) != 0) return;
    const auto found = tvx::vision::detect_coded(gray, coded);
    const int n = static_cast<int>(std::min<std::size_t>(found.size(), kMaxCodedCircleMarkers));
    for (int i = 0; i < n; ++i) {
        markers[i].x = found[static_cast<std::size_t>(i)].dot.centre.x();
        markers[i].y = found[static_cast<std::size_t>(i)].dot.centre.y();
        markers[i].code = found[static_cast<std::size_t>(i)].code;
    }
    *count = n;
    if (n == 0) tvx::set_error(tvx::kErrNotFound, "no coded circle marker found");
}

int DetectConcentricCircleMarker2d(const Image& image, int* count, double* coordinates) {
    tvx::Call call("DetectConcentricCircleMarker2d", {{"image", tvx::handle_value(image)},
                                                      {"count", address(count)},
                                                      {"coordinates", address(coordinates)}});
    if (call.injected()) {
        call.out("count", count);
        // The limit passed here is the size the caller's array must have: two doubles for each
        // possible marker.
        tvx::tools::out_array(call, "coordinates", coordinates, 2 * kMaxConcentricCircleMarkers);
        return call.result(tvx::kErrInjected);
    }
    if (!count || !coordinates)
        return tvx::fail<int>(tvx::kErrInvalidArgument, tvx::kErrInvalidArgument,
                         "count and coordinates must not be null");
    *count = 0;
    // With a null map the shared routine never touches its 3D array, so null is allowed there too.
    return detect_concentric(image, nullptr, count, coordinates, nullptr);
}

int DetectConcentricCircleMarker3d(const Image& image, const PointMap& pointmap, int* count,
                                   double* coordinates2d, double* coordinates3d) {
    tvx::Call call("DetectConcentricCircleMarker3d", {{"image", tvx::handle_value(image)},
                                                      {"pointmap", tvx::handle_value(pointmap)},
                                                      {"count", address(count)},
                                                      {"coordinates2d", address(coordinates2d)},
                                                      {"coordinates3d", address(coordinates3d)}});
    if (call.injected()) {
        call.out("count", count);
        tvx::tools::out_array(call, "coordinates2d", coordinates2d, 2 * kMaxConcentricCircleMarkers);
        tvx::tools::out_array(call, "coordinates3d", coordinates3d, 3 * kMaxConcentricCircleMarkers);
        return call.result(tvx::kErrInjected);
    }
    if (!count || !coordinates2d || !coordinates3d)
        return tvx::fail<int>(tvx::kErrInvalidArgument, tvx::kErrInvalidArgument,
                         "count and coordinates must not be null");
    *count = 0;
    // The image is looked up here just for its size, so that a map of another size is refused
    // before any detection. The shared routine looks the handle up again for the pixels.
    auto image_object = tvx::images().lookup(image);
    if (!image_object) return tvx::kErrInvalidHandle;
    std::shared_ptr<tvx::PointMapObject> pm;
    if (int status = tvx::tools::pointmap_of(pointmap, &image_object->size, &pm)) return status;
    // The routine receives a plain pointer, so pm must stay in scope until it returns.
    return detect_concentric(image, pm.get(), count, coordinates2d, coordinates3d);
}

// The result takes points of camera 1 into the frame of camera 2: p2 = R * p1 + t. Swapping the
// argument pairs gives the inverse direction. Outside injected calls, both output arrays are
// written only on success.
int GetTwoCameraTransformByCodedCircleMarker(const PointMap& pointmap1, const Image& image1,
                                             const PointMap& pointmap2, const Image& image2,
                                             const CodedCircleMarkerType& type, double* rotation9,
                                             double* translation3) {
    tvx::Call call("GetTwoCameraTransformByCodedCircleMarker",
                   {{"pointmap1", tvx::handle_value(pointmap1)},
                    {"image1", tvx::handle_value(image1)},
                    {"pointmap2", tvx::handle_value(pointmap2)},
                    {"image2", tvx::handle_value(image2)},
                    {"type", address(&type)},
                    {"rotation9", address(rotation9)},
                    {"translation3", address(translation3)}});
    if (call.injected()) {
        tvx::tools::out_array(call, "rotation9", rotation9, 9);
        tvx::tools::out_array(call, "translation3", translation3, 3);
        return call.result(tvx::kErrInjected);
    }
    if (!rotation9 || !translation3)
        return tvx::fail<int>(tvx::kErrInvalidArgument, tvx::kErrInvalidArgument,
                         "rotation9 and translation3 must not be null");
    tvx::vision::CodedType coded;
    if (!tvx::tools::coded_type(type, &coded)) return tvx::kErrInvalidArgument;
    std::vector<tvx::tools::Located> located[2];
    const PointMap* maps[2] = {&pointmap1, &pointmap2};
    const Image* images[2] = {&image1, &image2};
    // Each camera's image is checked against its own map only, so the two cameras may differ in
    // resolution. The first failure ends the call with its status.
    for (int c = 0; c < 2; ++c) {
        tvx::vision::Gray gray;
        if (int status = tvx::tools::gray_of(*images[c], &gray)) return status;
        const Size size{gray.width, gray.height};
        std::shared_ptr<tvx::PointMapObject> pm;
        if (int status = tvx::tools::pointmap_of(*maps[c], &size, &pm)) return status;
        located[c] = tvx::tools::locate_coded(gray, *pm, coded);
    }
    std::vector<Eigen::Vector3d> from, to;
    tvx::tools::match_codes(located[0], located[1], &from, &to);
    // Three common markers are needed to fix a rotation; the count is taken after matching, so
    // markers seen by one camera alone do not help.
    if (from.size() < 3)
        return tvx::fail<int>(tvx::kErrNotFound, tvx::kErrNotFound,
                         "fewer than three coded markers seen by both cameras");
    Eigen::Isometry3d transform;
    // The mask of kept pairs is not needed here, hence the null last argument.
    if (!tvx::vision::rigid_fit(from, to, &transform, nullptr))
        return tvx::fail<int>(tvx::kErrNotFound, tvx::kErrNotFound,
                         "the common coded markers give no consistent transform");
    // Writes the rotation row by row: i = 5 is row 1, column 2. Eigen stores matrices by column as
    // a default, so copying its memory directly would give the transpose.
    for (int i = 0; i < 9; ++i) rotation9[i] = transform.linear()(i / 3, i % 3);
    for (int i = 0; i < 3; ++i) translation3[i] = transform.translation()(i);
    return 0;
}

}  // namespace Tavix

/*
 * Decides which image regions fit a camera's sensor and corrects those that do not. The sensor
 * size comes from the camera's model; roi_range turns it into steps and bounds, and both the check
 * and the correction work from that result, so adjust_roi lands on the same steps that
 * roi_is_valid tests. An all-zero region passes through both untouched. A few small argument
 * checks for other entry points follow.
 */
#include "camera/limits.h"

#include <algorithm>
#include <cstdint>

#include "camera/optics.h"

namespace tvx {
namespace {

using Tavix::ROI;
using Tavix::ROIRange;

// The sensor and its region rules.

Tavix::Size sensor_size(const CameraObject& camera) {
    const CameraModel model = model_of(camera);
    return {model.width, model.height};
}

constexpr int kRoiXStep = 8, kRoiYStep = 4, kRoiWidthStep = 16, kRoiHeightStep = 8, kRoiMinSide = 64;

bool is_whole_image(const ROI& roi) { return roi.x == 0 && roi.y == 0 && roi.width == 0 && roi.height == 0; }

// The multiple of step nearest to v (ties upwards), in 64 bits.
std::int64_t nearest_multiple(std::int64_t v, std::int64_t step) {
    // Rounds towards minus infinity, where plain division would round towards zero: -5 with step 8
    // gives -8, and since 3 is less than 5 the next line keeps -8.
    std::int64_t down = v >= 0 ? v / step * step : -((-v + step - 1) / step * step);
    return v - down >= step - (v - down) ? down + step : down;
}

}  // namespace

ROIRange roi_range(const CameraObject& camera) {
    const Tavix::Size size = sensor_size(camera);
    ROIRange range;
    range.x_step = kRoiXStep;
    range.y_step = kRoiYStep;
    range.width_step = kRoiWidthStep;
    range.height_step = kRoiHeightStep;
    range.width_min = kRoiMinSide;
    range.height_min = kRoiMinSide;
    // Rounded down to whole steps: a sensor 1000 wide allows at most 62 * 16 = 992.
    range.width_max = size.width / kRoiWidthStep * kRoiWidthStep;
    range.height_max = size.height / kRoiHeightStep * kRoiHeightStep;
    return range;
}

bool roi_is_valid(const CameraObject& camera, const ROI& roi) {
    if (is_whole_image(roi)) return true;
    const Tavix::Size size = sensor_size(camera);
    const ROIRange r = roi_range(camera);
    // Added in 64 bits, so that a huge x plus a width cannot overflow and slip under the sensor's
    // edge.
    const std::int64_t right = std::int64_t{roi.x} + roi.width, bottom = std::int64_t{roi.y} + roi.height;
    return roi.x >= 0 && roi.y >= 0 && roi.x % r.x_step == 0 && roi.y % r.y_step == 0 &&
           roi.width >= r.width_min && roi.width <= r.width_max && roi.width % r.width_step == 0 &&
           roi.height >= r.height_min && roi.height <= r.height_max && roi.height % r.height_step == 0 &&
           right <= size.width && bottom <= size.height;
}

ROI adjust_roi(const CameraObject& camera, ROI roi) {
    if (is_whole_image(roi)) return roi;
    const Tavix::Size size = sensor_size(camera);
    const ROIRange r = roi_range(camera);
    // Sizes first, to the nearest allowed step, then the corner, kept inside.
    auto side = [](std::int32_t v, std::int32_t step, std::int32_t lo, std::int32_t hi) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(nearest_multiple(v, step), lo, hi));
    };
    auto corner = [](std::int32_t v, std::int32_t step, std::int32_t limit) {
        const std::int64_t last = std::int64_t{limit} / step * step;
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(nearest_multiple(v, step), 0, last));
    };
    ROI out;
    out.width = side(roi.width, r.width_step, r.width_min, r.width_max);
    out.height = side(roi.height, r.height_step, r.height_min, r.height_max);
    // Needs the final width: on a sensor 1280 wide with a width of 640, x = 700 rounds to 704 and
    // is then clamped to 640.
    out.x = corner(roi.x, r.x_step, size.width - out.width);
    out.y = corner(roi.y, r.y_step, size.height - out.height);
    return out;
}

bool balance_ratio_ok(float ratio) { return ratio >= kBalanceRatioMin && ratio <= kBalanceRatioMax; }

std::string balance_range_text() { return range_text(kBalanceRatioMin, kBalanceRatioMax); }

bool refuse_null(const void* p, const char* what) {
    if (p) return true;
    return fail(false, kErrInvalidArgument, std::string(what) + " is null");
}

}  // namespace tvx

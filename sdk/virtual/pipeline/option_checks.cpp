/*
 * Compares preview settings with the camera's limits and reports a value outside them as an
 * invalid argument. The scalar checks share one range test and one message format, while the
 * region check words its own from the image size.
 */
#include "pipeline/option_checks.h"

#include <cstdint>
#include <string>

namespace tvx {
namespace {

bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }  // NaN fails

// std::to_string prints a double with six decimals, so a gain of 30 reads "30.000000 is out of
// range (0 to 24 dB)".
template <class T>
bool refuse(const char* what, T value, const std::string& range) {
    return fail(false, kErrInvalidArgument,
                std::string(what) + " " + std::to_string(value) + " is out of range (" + range + ")");
}

}  // namespace

bool check_exposure(const char* what, double ms) {
    if (in_range(ms, kExposureMinMs, kExposureMaxMs)) return true;
    return refuse(what, ms, std::to_string(kExposureMinMs) + " to " + std::to_string(kExposureMaxMs) + " ms");
}

bool check_gain(const char* what, double db) {
    // The range text is written out by hand, so it must change together with the constants.
    return in_range(db, kGainMinDb, kGainMaxDb) || refuse(what, db, "0 to 24 dB");
}

bool check_gamma(const char* what, double g) {
    return in_range(g, kGammaMin, kGammaMax) || refuse(what, g, "0.5 to 2");
}

bool check_brightness(const char* what, int b) {
    return in_range(b, kProjectorBrightnessMin, kProjectorBrightnessMax) || refuse(what, b, "1 to 255");
}

bool check_roi(const Tavix::ROI& roi, const CameraModel& model) {
    // Only the size is tested, so x and y are ignored here.
    if (roi.width == 0 && roi.height == 0) return true;
    // The sums are 64-bit because x + width could overflow an int. A region may end exactly at the
    // image's edge.
    if (roi.x < 0 || roi.y < 0 || roi.width <= 0 || roi.height <= 0 ||
        std::int64_t(roi.x) + roi.width > model.width || std::int64_t(roi.y) + roi.height > model.height)
        return fail(false, kErrInvalidArgument,
                    "roi (" + std::to_string(roi.x) + ", " + std::to_string(roi.y) + ", " +
                        std::to_string(roi.width) + ", " + std::to_string(roi.height) +
                        ") is not inside the " + std::to_string(model.width) + "x" +
                        std::to_string(model.height) + " image");
    return true;
}

}  // namespace tvx

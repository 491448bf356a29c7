// What a virtual camera would see: statistics of the 2D image for given
// settings, for the automatic exposure and white balance.
#pragma once

#include <array>
#include <cstdint>

#include "camera.h"

namespace tvx {

struct ImageSettings {
    int exposure_ms;
    float gain_db;
    float gamma;
    int projector_brightness;
    bool projector_on;
};

struct RegionStats {
    double mean[3];             // per channel, 0..255, before white balance (equal for mono)
    double saturated_fraction;  // pixels with a channel at 255 after white balance
    double dark_fraction;       // pixels whose every channel is at most kDarkLevel
    std::array<std::uint32_t, 256> histogram;  // captured grey (mono) or channel mean (colour)
};

constexpr int kDarkLevel = 10;

// Statistics of the image `camera` would capture with `settings` in `roi`
// (pixels; the whole image when width or height is 0), from a sparse
// noise-free render. False, with the last error set, for a region outside the
// image or settings outside the camera's limits.
TVX_EXPORT bool preview_stats(const CameraObject& camera, const ImageSettings& settings, Tavix::ROI roi,
                              RegionStats* out);

}  // namespace tvx

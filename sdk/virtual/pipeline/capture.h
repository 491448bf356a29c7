// The capture pipeline as the entry points and the automatic settings see it:
// captures, the frames they leave, output frames, and the preview the
// automatic exposure and white balance measure with.
#pragma once

#include <array>
#include <cstdint>

#include "camera/camera.h"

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
// (pixels; the whole image when width and height are 0), from a sparse
// noise-free render (an X2: its left camera). False, with the last error set,
// for a region outside the image or settings outside the camera's limits.
// Takes camera.mutex briefly to read the balance ratios and keep the render:
// do not hold it.
TVX_EXPORT bool preview_stats(CameraObject& camera, const ImageSettings& settings, Tavix::ROI roi,
                              RegionStats* out);

// What the pattern exposures of `o` (its 3D exposure or HDR set) would give
// in `roi`, by the same law the capture measures with, over the pixels that
// see something there: the shares that measure, whose white stripes
// saturate in every exposure, and whose fringes are too faint; and the
// median depth sigma (mm) of those that measure.
struct FringeStats {
    double valid, saturated, dark;
    double median_sigma_mm;
    double median_depth_mm;
    std::size_t seen;  // pixels sampled that see something
};
TVX_EXPORT bool fringe_stats(CameraObject& camera, const Tavix::X1::CaptureOptions& o, Tavix::ROI roi,
                             FringeStats* out);

// The capture pipeline behind the X1 entry points. Each expects a camera
// found open by find_camera and sets the last error when it fails.

// Takes a capture with `options` (null: the last capture's, or the defaults);
// take_3d false takes only the image. Values out of range change nothing.
bool capture(CameraObject& camera, const Tavix::X1::CaptureOptions* options, bool take_3d);
bool save_encoded_images(CameraObject& camera, const char* filename);
// The X2 captures.
bool capture_x2(CameraObject& camera, const Tavix::X2::CaptureOptions* options);
// The settings an X2 capture shares with an X1 one.
TVX_EXPORT Tavix::X1::CaptureOptions single_camera_options(const Tavix::X2::CaptureOptions& o2);
// An X2's 2D capture of its left, right or both cameras.
bool capture_x2_2d(CameraObject& camera, Tavix::CameraID which, const Tavix::X2::CaptureOptions* options);

}  // namespace tvx

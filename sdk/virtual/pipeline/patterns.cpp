/*
 * Recomputes the projector's pattern pages from the render the last 3D capture used and writes
 * them as one tall image. A pixel that sees a surface is lifted to a 3D point, carried through the
 * camera's pose into the projector's frame and turned into a projector column, from which its
 * fringe and stripe levels follow. It needs the render and options that capture left in the
 * camera's state, and holds the state's lock until it returns.
 */
#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "core/storage.h"
#include "data/files.h"
#include "pipeline/capture.h"
#include "pipeline/depth_law.h"
#include "pipeline/frames.h"
#include "pipeline/light.h"
#include "scene/scene.h"

namespace tvx {

// The pattern images of the last 3D capture, as the camera saw them: four
// phase-shifted fringes then seven Gray-code stripes in projector columns,
// stacked top to bottom in one 8-bit grey PNG of 11 times the image height.
bool save_encoded_images(CameraObject& camera, const char* filename) {
    if (!filename) return fail(false, kErrInvalidArgument, "file name is null");
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->have_3d || !state->cache)
        return fail(false, kErrState, "no 3D capture to save the pattern images of: call Capture first");
    const RenderCache& cache = *state->cache;
    const CameraModel& m = cache.model;
    const Tavix::X1::CaptureOptions& o = state->used;
    constexpr int kPhases = 4, kGrayBits = 7, kPages = kPhases + kGrayBits;
    constexpr double kProjectorWidth = 1280, kProjectorFocal = 1500, kPeriod = 20;
    Tavix::X1::CaptureOptions single = o;
    single.hdr_exposure_times = 0;  // the pages of the main exposure
    const Exposure3d e = pattern_exposures(single, world()->ambient).front();
    const Pose camera_to_world = m.camera_to_world();
    const Pose world_to_projector = inverse(m.projector_pose);
    const std::size_t page = std::size_t(m.width) * m.height;
    std::vector<std::uint8_t> pixels;
    if (!allocate<std::uint8_t>(page * kPages, 0, &pixels)) return false;
    const GammaTable gamma(o.gamma_3d);
    for (std::size_t i = 0; i < page; ++i) {
        const Texel t = cache.texel(i);
        if (t.z == 0) continue;
        float ray[2];
        cache.ray(i, ray);
        // t.z is depth along the optical axis and the ray holds x/z and y/z, so the product is the
        // point in camera coordinates.
        const Vec3 p = world_to_projector.apply(camera_to_world.apply({ray[0] * t.z, ray[1] * t.z, double(t.z)}));
        const double column = kProjectorFocal * p.x / p.z + kProjectorWidth / 2;
        const double a = e.ambient * t.shade(), white = e.projector * t.lit(), contrast = t.contrast();
        for (int k = 0; k < kPhases; ++k) {
            // Column 5 is a quarter of a period, so its phase is pi/2 on page 0 and pi on page 1.
            const double phase = 2 * 3.14159265358979 * column / kPeriod + k * 3.14159265358979 / 2;
            pixels[k * page + i] = gamma(a + white * 0.5 * (1 + contrast * std::cos(phase)));
        }
        // A code covers 10 columns: column 645 gives code 64, Gray 96 or 1100000 in binary, top
        // bit on the first stripe page. The clamp gives points beyond the projector's width an end
        // code.
        const int code = std::clamp(static_cast<int>(column * 128 / kProjectorWidth), 0, 127);
        const int gray = code ^ (code >> 1);
        for (int b = 0; b < kGrayBits; ++b)
            pixels[(kPhases + b) * page + i] = gamma(a + white * ((gray >> (kGrayBits - 1 - b)) & 1));
    }
    std::string error;
    if (!files::write_png(filename, m.width, m.height * kPages, 1, 8, pixels.data(), &error))
        return fail(false, kErrIo, error);
    return true;
}

}  // namespace tvx

// The renderer: what each pixel of a camera sees of the world, noise-free,
// through the lens's blur, computed once per camera and kept while a camera
// that captured with it lives, until the world's geometry changes. Captures
// and previews only scale and perturb it.
#pragma once

#include <Tavix.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/mapped_array.h"
#include "scene/scene.h"

namespace tvx {

// What one pixel sees, noise-free. z == 0: nothing. The same geometry always
// renders the same.
struct Texel {
    float z;        // metres along the optical axis
    float z_other;  // depth across a depth edge next to this pixel, else 0
    // In 16-bit steps, so that a capture streams 16 bytes a pixel:
    std::uint16_t shade_q;   // room light reflected: shading times grey albedo, [0, 1]
    std::uint16_t lit_q;       // projector light: power times cosine over squared distance times grey albedo, [0, 8]
    std::uint16_t trust_q;     // confidence the geometry allows, [0, 1]: low on oblique surfaces and edges
    std::uint16_t contrast_q;  // fringe contrast the projector's and the lens's focus leave, [0, 1]

    static std::uint16_t quantise(double v, double top) {
        return static_cast<std::uint16_t>(std::lround(std::clamp(v / top, 0.0, 1.0) * 65535.0));
    }
    float shade() const { return shade_q * (1.0f / 65535.0f); }
    float lit() const { return lit_q * (8.0f / 65535.0f); }
    float trust() const { return trust_q * (1.0f / 65535.0f); }
    float contrast() const { return contrast_q * (1.0f / 65535.0f); }
};
static_assert(sizeof(Texel) == 16, "a texel streams 16 bytes");

// The weights of red, green and blue in the grey albedo the texels carry.
constexpr float kLuminance[3] = {0.299f, 0.587f, 0.114f};

// The colour of what one pixel sees, for colour cameras: its chroma, as the
// shares red and green take of the grey albedo (blue takes the rest). A
// channel's light is the texel's grey light times albedo / grey, so 16 bits a
// share keep the 8-bit image exact to a level.
struct Colour {
    std::uint16_t red_q, green_q;

    static Colour of(const float* albedo, double grey) {
        if (!(grey > 0)) return {0, 0};
        return {Texel::quantise(kLuminance[0] * albedo[0] / grey, 1.0),
                Texel::quantise(kLuminance[1] * albedo[1] / grey, 1.0)};
    }
    // albedo / grey per channel.
    void ratios(float* out) const {
        const float red = red_q * (1.0f / 65535.0f), green = green_q * (1.0f / 65535.0f);
        out[0] = red * (1.0f / kLuminance[0]);
        out[1] = green * (1.0f / kLuminance[1]);
        out[2] = std::max(0.0f, 1.0f - red - green) * (1.0f / kLuminance[2]);
    }
};

struct RenderCache {
    CameraModel model;
    // x/z, y/z per pixel (float: 1e-4 px at most), for the points of 3D
    // captures only: a render that only images (an X2's right camera, a
    // preview) goes without them. Filled once, under rays_mutex, before
    // render_cache hands the render to a caller that asked for rays.
    mutable MappedArray<float> rays;
    MappedArray<Texel> texels;
    MappedArray<Colour> colours;  // colour cameras only
    // The depth error interreflection causes (metres along the axis) per
    // fringe scale (interreflection.h), in worlds holding the user's objects
    // only.
    MappedArray<float> interreflection;
    mutable std::mutex rays_mutex;
    mutable std::atomic<bool> has_rays{false};

    std::size_t bytes() const { return rays.bytes() + texels.bytes() + colours.bytes() + interreflection.bytes(); }
};

// The cache of the camera `camid` of the device: the one a live holder still
// has, else rendered now; with its rays when `with_rays`. Whoever captures
// with it keeps the pointer; the render goes once the last holder lets go.
std::shared_ptr<const RenderCache> render_cache(const World& w, const Tavix::DeviceInfo& info, Tavix::CameraID camid,
                                                bool with_rays = true);

// A session switch for test suites, off by default and kept by reset(): the
// `count` renders made last stay past their cameras (0: none, and the kept
// ones go), so that a new camera of the same model in the same scene reuses
// one instead of rendering again.
TVX_EXPORT void keep_renders(std::size_t count);
TVX_EXPORT std::size_t kept_render_limit();
struct KeptRender {
    std::string serial;
    Tavix::CameraID camid;
    std::size_t bytes;
};
TVX_EXPORT std::vector<KeptRender> kept_renders();

}  // namespace tvx

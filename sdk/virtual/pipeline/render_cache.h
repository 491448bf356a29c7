// The renderer: what each pixel of a camera sees of the world, noise-free,
// computed once per camera and kept until the world's geometry changes.
// Captures and previews only scale and perturb it.
#pragma once

#include <Tavix.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "scene/scene.h"

namespace tvx {

// What one pixel sees, noise-free. z == 0: nothing. Kept across resets: the
// same geometry always renders the same.
struct Texel {
    float z;        // metres along the optical axis
    float z_other;  // depth across a depth edge next to this pixel, else 0
    // In 16-bit steps, so that a capture streams 16 bytes a pixel:
    std::uint16_t shade_q;   // room light reflected: shading times grey albedo, [0, 1]
    std::uint16_t lit_q;     // projector light: cosine over squared distance times grey albedo, [0, 8]
    std::uint16_t trust_q;   // confidence the geometry allows, [0, 1]: low on oblique surfaces and edges
    std::uint16_t spread_q;  // depth noise the geometry causes relative to the reference, [0, 32]

    static std::uint16_t quantise(double v, double top) {
        return static_cast<std::uint16_t>(std::lround(std::clamp(v / top, 0.0, 1.0) * 65535.0));
    }
    float shade() const { return shade_q * (1.0f / 65535.0f); }
    float lit() const { return lit_q * (8.0f / 65535.0f); }
    float trust() const { return trust_q * (1.0f / 65535.0f); }
    float spread() const { return spread_q * (32.0f / 65535.0f); }
};
static_assert(sizeof(Texel) == 16, "a texel streams 16 bytes");

// The colour of what one pixel sees, for colour cameras.
struct Colour {
    float shade[3];  // room light reflected per channel, the light's tint included
    float lit[3];    // projector light reflected per channel
};

struct RenderCache {
    CameraModel model;
    std::vector<float> rays;  // x/z, y/z per pixel (float: 1e-4 px at most)
    std::vector<Texel> texels;
    std::vector<Colour> colours;  // colour cameras only
};

// The cache of the camera `camid` of the device, rendered now if the world's
// geometry changed since it was last made.
std::shared_ptr<const RenderCache> render_cache(const World& w, const Tavix::DeviceInfo& info, Tavix::CameraID camid);

}  // namespace tvx

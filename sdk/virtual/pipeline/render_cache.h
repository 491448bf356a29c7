// The renderer: what each pixel of a camera sees of the world, noise-free,
// through the lens's blur, computed once per camera and kept while a camera
// that captured with it lives, until the world's geometry changes. Captures
// and previews only scale and perturb it.
#pragma once

#include <Tavix.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/mapped_array.h"
#include "pipeline/light.h"
#include "scene/scene.h"

namespace tvx {

// What one pixel sees, noise-free, gathered from a render's arrays (which
// keep it in parts, each pass reading only what it needs). z == 0: nothing.
// The same geometry always renders the same.
struct Texel {
    float z = 0;  // metres along the optical axis
    // In 16-bit steps:
    std::uint16_t shade_q = 0;     // room light reflected: shading times grey albedo, [0, 1]
    std::uint16_t lit_q = 0;       // projector light: power times cosine over squared distance times grey albedo, [0, 8]
    std::uint16_t trust_q = 0;     // confidence the geometry allows, [0, 1]: low on oblique surfaces and edges
    std::uint16_t contrast_q = 0;  // fringe contrast the projector's and the lens's focus leave, [0, 1]

    static std::uint16_t quantise(double v, double top) {
        return static_cast<std::uint16_t>(std::lround(std::clamp(v / top, 0.0, 1.0) * 65535.0));
    }
    float shade() const { return shade_q * (1.0f / 65535.0f); }
    float lit() const { return lit_q * (8.0f / 65535.0f); }
    float trust() const { return trust_q * (1.0f / 65535.0f); }
    float contrast() const { return contrast_q * (1.0f / 65535.0f); }
};

// A pixel's light as a render keeps it; the other parts have an array each,
// but the contrast, which follows from the depth.
struct Light {
    std::uint16_t shade_q, lit_q;
};
static_assert(sizeof(Light) == 4, "four pixels read as one vector");

// A pixel beside a depth edge: its column and the depth across the edge.
struct Edge {
    std::uint32_t col;
    float z_other;
};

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

// The ray the renderer traces for pixel (c, r), as the ground truth does:
// the lens's exact undistorted x/z, y/z, rounded to float.
inline void lens_ray(const CameraModel& model, int c, int r, float* xy) {
    double x, y;
    model.unproject(c, r, &x, &y);
    xy[0] = static_cast<float>(x), xy[1] = static_cast<float>(y);
}

// The rays a capture puts its points on (undistorted x/z, y/z), bilinear
// between lens_ray's on a grid of every kStep pixels: the distortion is
// smooth, so they stay within 3e-4 px of the exact rays for the built-in
// lenses, where keeping every pixel's would take 8 bytes a pixel.
class RayGrid {
public:
    static constexpr int kStep = 4;
    RayGrid() = default;
    explicit RayGrid(const CameraModel& model);
    // The rays of row r, x y interleaved, for columns [0, width).
    void row(int r, float* xy) const;
    void at(int c, int r, float* xy) const;
    std::size_t bytes() const { return samples_.size() * sizeof(float); }

private:
    // Row r's line through the grid: x y at each grid column.
    void samples(int r, float* out) const;
    int width_ = 0, columns_ = 0;
    std::vector<float> samples_;  // x y per grid point, row-major
};

struct RenderCache {
    CameraModel model;
    Defocus defocus;                   // the fringe contrast at each depth
    RayGrid rays;                      // renders for 3D captures only (with_3d)
    MappedArray<float> z;              // metres along the optical axis; 0: nothing
    MappedArray<Light> light;          // noise-free light, through the lens's blur
    MappedArray<std::uint16_t> trust;  // Texel::trust_q; renders for 3D captures only (with_3d)
    MappedArray<Colour> colours;       // colour cameras only
    // Depth edges of 3D renders, row by row: row r's are edges[edge_rows[r],
    // edge_rows[r + 1]), by column.
    std::vector<std::uint32_t> edge_rows;
    std::vector<Edge> edges;
    // The depth error interreflection causes (metres along the axis) per
    // fringe scale (interreflection.h), in worlds holding the user's objects
    // only.
    MappedArray<float> interreflection;

    bool has_3d() const { return !trust.empty(); }
    void ray(std::size_t i, float* xy) const { rays.at(int(i % model.width), int(i / model.width), xy); }
    // Pixel i's parts, gathered (the trust 0 without 3D).
    Texel texel(std::size_t i) const;
    std::size_t bytes() const {
        return rays.bytes() + z.bytes() + light.bytes() + trust.bytes() + colours.bytes() + interreflection.bytes() +
               edges.size() * sizeof(Edge) + edge_rows.size() * sizeof(std::uint32_t);
    }
};

// The cache of the camera `camid` of the device: the one a live holder still
// has, else rendered now; with what 3D captures read (the trust, the depth
// edges and the rays) when `with_3d`. Whoever captures with it keeps the
// pointer; the render goes once the last holder lets go.
std::shared_ptr<const RenderCache> render_cache(const World& w, const Tavix::DeviceInfo& info, Tavix::CameraID camid,
                                                bool with_3d = true);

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

// The per-row passes of a capture over the render cache: the 2D image, and
// depth with its noise and confidence. Each renders rows [r0, r1) and may run
// on any band of rows in parallel.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "data/data.h"
#include "pipeline/light.h"
#include "pipeline/render_cache.h"

namespace tvx {


struct Job {
    const World* world;
    const RenderCache* cache;
    const Tavix::X1::CaptureOptions* o;
    bool take_image, take_3d;
    float balance[3];
    std::uint64_t frame;
    ImageObject* image;
    int image_stream;  // of the noise: one per camera
    double* depth;
    double* confidence;
    double* points;  // written in the same pass when nothing moves the depths afterwards, else null
    const Pose* out;
    bool identity;
    float tint[3] = {1, 1, 1};  // projector light per channel in the image
};

// The point at depth_mm along the pixel's ray (x/z, y/z), in the output frame.
inline void put_point(const float* ray, const Pose& out, bool identity, double depth_mm, double* p) {
    const double z = depth_mm * 1e-3;
    Vec3 v{ray[0] * z, ray[1] * z, z};
    if (!identity) v = out.apply(v);
    p[0] = v.x, p[1] = v.y, p[2] = v.z;
}
// The same for pixel i of a render.
inline void put_point(const RenderCache& cache, const Pose& out, bool identity, std::size_t i, double depth_mm,
                      double* p) {
    float ray[2];
    cache.ray(i, ray);
    put_point(ray, out, identity, depth_mm, p);
}

// Pixels are worked in chunks: first what needs no branches for a whole
// chunk (four pixels at a time where the processor allows), then the rest.
constexpr int kChunk = 256;

void render_image_rows(const Job& job, const GammaTable& gamma, int r0, int r1);

// What texels allow under a capture's exposures, by the law the depth pass
// measures with: confidence (0: no phase), the depth's standard deviation in
// metres, and whether a missing phase is saturation (else too little fringe
// light).
struct TexelMeasure {
    float confidence = 0, sigma_m = 0;
    bool saturated = false;
};
void measure_texels(const Tavix::X1::CaptureOptions& o, const std::vector<Exposure3d>& exposures,
                    const RenderCache& cache, std::size_t first, int n, TexelMeasure* out);

// kSingle: one exposure (no HDR), the common case, four pixels at a time.
// Instantiated for both values in render_depth.cpp.
template <bool kSingle>
void render_depth_rows(const Job& job, const std::vector<Exposure3d>& exposures, int r0, int r1);

}  // namespace tvx

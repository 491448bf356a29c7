#include "pipeline/render_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "pipeline/light.h"
#include "pipeline/rows.h"

namespace tvx {
namespace {

std::string cache_key(const Tavix::DeviceInfo& info, Tavix::CameraID camid) {
    return std::string(info.sn, strnlen(info.sn, sizeof info.sn)) + "#" + std::to_string(camid) + "#" +
           std::to_string(info.workingdist_near_mm) + "#" + std::to_string(info.workingdist_far_mm) + "#" +
           std::to_string(info.support_x2);
}

// Weak: the cameras that capture with a render own it, so that it leaves
// with them.
struct CacheEntry {
    std::string geometry;
    std::weak_ptr<const RenderCache> cache;
};

struct Caches {
    std::mutex mutex;
    std::map<std::string, CacheEntry> entries;
};

Caches& caches() {
    static Caches* c = new Caches;
    return *c;
}

float luminance(const float* rgb) {
    return kLuminance[0] * rgb[0] + kLuminance[1] * rgb[1] + kLuminance[2] * rgb[2];
}

// The lens blurs the light each pixel gathers (not its depth): a Gaussian of
// kLensBlurPx, rows then columns, edges repeated. Colour shares blur as the
// light of each channel does.
constexpr int kBlurReach = 2;

struct BlurTaps {
    float w[kBlurReach + 1];
    BlurTaps() {
        float sum = 0;
        for (int k = 0; k <= kBlurReach; ++k) {
            w[k] = float(std::exp(-0.5 * k * k / (kLensBlurPx * kLensBlurPx)));
            sum += k == 0 ? w[k] : 2 * w[k];
        }
        for (float& v : w) v /= sum;
    }
};

// The light of pixel i as blurred quantities: shade, lit, and for colour the
// red and green light (share times shade).
struct PixelLight {
    float v[4];
};

PixelLight light_of(const RenderCache& cache, std::size_t i) {
    const Texel& t = cache.texels[i];
    PixelLight p{{float(t.shade_q), float(t.lit_q), 0, 0}};
    if (cache.model.colour) {
        p.v[2] = float(cache.colours[i].red_q) * (1.0f / 65535.0f) * p.v[0];
        p.v[3] = float(cache.colours[i].green_q) * (1.0f / 65535.0f) * p.v[0];
    }
    return p;
}

std::uint16_t to_step(float v) { return static_cast<std::uint16_t>(std::clamp(v, 0.0f, 65535.0f) + 0.5f); }

void set_light(RenderCache& cache, std::size_t i, const PixelLight& p) {
    Texel& t = cache.texels[i];
    t.shade_q = to_step(p.v[0]);
    t.lit_q = to_step(p.v[1]);
    if (cache.model.colour && p.v[0] > 0) {
        const float unit = 65535.0f / p.v[0];
        cache.colours[i].red_q = to_step(p.v[2] * unit);
        cache.colours[i].green_q = to_step(p.v[3] * unit);
    }
}

void blur_light(RenderCache& cache) {
    const BlurTaps taps;
    const int width = cache.model.width, height = cache.model.height;
    auto tap = [&](int d) { return taps.w[d < 0 ? -d : d]; };
    // Along rows, in parallel.
    parallel_rows(height, [&](int r0, int r1) {
        std::vector<PixelLight> line(width);
        for (int r = r0; r < r1; ++r) {
            const std::size_t first = std::size_t(r) * width;
            for (int c = 0; c < width; ++c) line[c] = light_of(cache, first + c);
            for (int c = 0; c < width; ++c) {
                PixelLight sum{};
                for (int d = -kBlurReach; d <= kBlurReach; ++d) {
                    const PixelLight& p = line[std::clamp(c + d, 0, width - 1)];
                    for (int q = 0; q < 4; ++q) sum.v[q] += tap(d) * p.v[q];
                }
                set_light(cache, first + c, sum);
            }
        }
    });
    // Down columns, row by row through a ring of the rows it still needs:
    // memory in order, fast enough on one core.
    constexpr int kRing = 2 * kBlurReach + 1;
    std::vector<std::vector<PixelLight>> ring(kRing, std::vector<PixelLight>(width));
    auto load = [&](int r) {
        std::vector<PixelLight>& row = ring[r % kRing];
        for (int c = 0; c < width; ++c) row[c] = light_of(cache, std::size_t(r) * width + c);
    };
    for (int r = 0; r < std::min(height, kBlurReach); ++r) load(r);
    for (int r = 0; r < height; ++r) {
        if (r + kBlurReach < height) load(r + kBlurReach);
        const std::size_t first = std::size_t(r) * width;
        for (int c = 0; c < width; ++c) {
            PixelLight sum{};
            for (int d = -kBlurReach; d <= kBlurReach; ++d) {
                const int rr = std::clamp(r + d, 0, height - 1);
                const PixelLight& p = ring[rr % kRing][c];
                for (int q = 0; q < 4; ++q) sum.v[q] += tap(d) * p.v[q];
            }
            set_light(cache, first + c, sum);
        }
    }
}

std::shared_ptr<const RenderCache> build_cache(const World& w, const CameraModel& model) {
    auto cache = std::make_shared<RenderCache>();
    cache->model = model;
    const int width = model.width, height = model.height;
    const std::size_t n = std::size_t(width) * height;
    cache->rays.resize(2 * n);
    cache->texels.resize(n);  // zero pages: a texel that sees nothing is already Texel{}
    if (model.colour) cache->colours.resize(n);
    const Tracer tracer(w);
    const Pose pose = model.camera_to_world();
    const Vec3 origin = pose.t;
    const double footprint_per_s = 0.5 / model.fx;
    const Vec3 light = normalized({-0.3, -1.0, -0.6});
    parallel_rows(height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            for (int c = 0; c < width; ++c) {
                const std::size_t i = std::size_t(r) * width + c;
                double x, y;
                model.unproject(c, r, &x, &y);
                cache->rays[2 * i] = static_cast<float>(x);
                cache->rays[2 * i + 1] = static_cast<float>(y);
                x = cache->rays[2 * i], y = cache->rays[2 * i + 1];  // render what the points will say
                Texel& t = cache->texels[i];
                const Vec3 dir = pose.rotate({x, y, 1.0});
                Hit hit = tracer.trace(origin, dir, 1e-3, footprint_per_s);
                if (!hit.found) continue;
                const Vec3 point = origin + hit.s * dir;
                t.z = static_cast<float>(hit.s);
                const double cos_cam = std::fabs(dot(hit.normal, normalized(dir)));
                t.trust_q = Texel::quantise(std::min(1.0, 2.0 * cos_cam), 1.0);
                t.contrast_q = Texel::quantise(defocus_contrast(hit.s, model.focus_near, model.focus_far), 1.0);
                const double ambient = 0.35 + 0.65 * std::max(0.0, dot(hit.normal, light));
                double lit = 0;
                const Vec3 to_projector = model.projector - point;
                const double dp = std::sqrt(dot(to_projector, to_projector));
                const double cos_p = dot(hit.normal, (1.0 / dp) * to_projector);
                if (cos_p > 0 && !tracer.occluded(point + 1e-6 * hit.normal, model.projector))
                    lit = model.projector_power * cos_p / (dp * dp);
                const double grey = luminance(hit.albedo);
                t.shade_q = Texel::quantise(ambient * grey, 1.0);
                t.lit_q = Texel::quantise(lit * grey, 8.0);
                if (model.colour) cache->colours[i] = Colour::of(hit.albedo, grey);
            }
        }
    });
    blur_light(*cache);
    // Depth edges: a pixel there mixes both depths and may fly between them.
    parallel_rows(height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            for (int c = 0; c < width; ++c) {
                Texel& t = cache->texels[std::size_t(r) * width + c];
                if (t.z == 0) continue;
                float other = 0, jump = 0;
                const int dr[4] = {-1, 1, 0, 0}, dc[4] = {0, 0, -1, 1};
                for (int k = 0; k < 4; ++k) {
                    const int rr = r + dr[k], cc = c + dc[k];
                    if (rr < 0 || rr >= height || cc < 0 || cc >= width) continue;
                    const float z = cache->texels[std::size_t(rr) * width + cc].z;
                    if (z == 0) continue;
                    const float d = std::fabs(z - t.z);
                    if (d > 0.02f * t.z && d > jump) jump = d, other = z;
                }
                t.z_other = other;
                if (other != 0) t.trust_q = Texel::quantise(0.6 * t.trust(), 1.0);
            }
        }
    });
    return cache;
}

}  // namespace

std::shared_ptr<const RenderCache> render_cache(const World& w, const Tavix::DeviceInfo& info,
                                                Tavix::CameraID camid) {
    const std::string key = cache_key(info, camid);
    const std::string geometry = w.geometry_signature();
    Caches& c = caches();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        auto it = c.entries.find(key);
        if (it != c.entries.end() && it->second.geometry == geometry)
            if (auto held = it->second.cache.lock()) return held;
    }
    std::shared_ptr<const RenderCache> cache = build_cache(w, camera_model(w, info, camid));
    std::lock_guard<std::mutex> lock(c.mutex);
    // Entries whose renders are gone go too, so the table stays as small as
    // the set of live renders.
    for (auto it = c.entries.begin(); it != c.entries.end();)
        it = it->second.cache.expired() ? c.entries.erase(it) : std::next(it);
    c.entries[key] = CacheEntry{geometry, cache};
    return cache;
}

}  // namespace tvx

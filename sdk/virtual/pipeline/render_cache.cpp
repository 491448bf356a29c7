/*
 * Traces one ray per pixel to get depth, reflected room light and projector light, blurs the light
 * and, for 3D, marks the depth edges. render_cache() is the way in: it looks for a render a camera
 * still holds, then for one kept past its cameras, and only then calls build_cache(). Both tables
 * live in one shared record behind one mutex, which is released while rendering. A finished render
 * is handed out as const, so its holders can read it without that lock. RayGrid supplies a 3D
 * capture's pixel rays from a coarse grid, and texel() gathers one pixel's values from the
 * separate arrays.
 */
#include "pipeline/render_cache.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "pipeline/interreflection.h"
#include "pipeline/light.h"
#include "pipeline/rows.h"

namespace tvx {
namespace {

// strnlen stops at the array's end, so a serial number that fills the field without a terminator
// is still read within bounds.
std::string cache_key(const Tavix::DeviceInfo& info, Tavix::CameraID camid) {
    return std::string(info.sn, strnlen(info.sn, sizeof info.sn)) + "#" + std::to_string(camid) + "#" +
           std::to_string(info.workingdist_near_mm) + "#" + std::to_string(info.workingdist_far_mm) + "#" +
           std::to_string(info.support_x2);
}

// Weak: the cameras that capture with a render own it, so that it leaves
// with them.
struct CacheEntry {
    // The world's signature when the render was made; a different one now makes the entry stale
    // even if the render is still alive.
    std::string geometry;
    std::weak_ptr<const RenderCache> cache;
};

// A render kept past its cameras: what it was made from, in full, since a
// later device may share the serial number but not the lens.
struct Kept {
    std::string made_from;
    // Its byte count stays 0 in the list; kept_renders() fills it in the copies it returns.
    KeptRender about;
    std::shared_ptr<const RenderCache> cache;
};

// The mutex guards all the other members. A keep of 0 means no render outlives its holders.
struct Caches {
    std::mutex mutex;
    std::map<std::string, CacheEntry> entries;
    std::size_t keep = 0;
    std::list<Kept> kept;  // the most recent first
};

Caches& caches() {
    // Never deleted, so it remains valid for code that still runs while the program's static
    // objects are destroyed.
    static Caches* c = new Caches;
    return *c;
}

// A glossy surface's highlight, per unit of the projector light it
// receives: a normalised Phong lobe about the projector's mirror direction,
// which saturates the fringes where that direction meets the camera.
double specular(float gloss, Vec3 normal, Vec3 to_projector, Vec3 to_camera) {
    // The normal and to_projector must be unit vectors; to_camera may have any length. The peak is
    // 31 times the gloss, and at a cosine of 0.95 the power has already cut it to about 5% of
    // that.
    constexpr double kShininess = 60;
    const Vec3 mirror = 2 * dot(normal, to_projector) * normal - to_projector;
    const double c = dot(mirror, normalized(to_camera));
    return c > 0 ? gloss * (kShininess + 2) / 2 * std::pow(c, kShininess) : 0;
}

// The camera model and the scene, as bytes: everything a render depends on.
std::string made_from(const CameraModel& m, const std::string& geometry) {
    // Fields are added one by one because a raw copy of the whole struct could include padding,
    // and equal models would then compare unequal. A new model field that affects the render must
    // be added here, or a kept render would be reused wrongly.
    std::string bytes = geometry;
    auto add = [&bytes](const void* p, std::size_t n) { bytes.append(static_cast<const char*>(p), n); };
    const double projector[] = {m.projector.x,         m.projector.y,         m.projector.z,
                                m.projector_pose.t.x,  m.projector_pose.t.y,  m.projector_pose.t.z,
                                m.reference_distance,  m.projector_power,     m.baseline,
                                m.focus_near,          m.focus_far};
    add(&m.width, sizeof m.width), add(&m.height, sizeof m.height);
    bytes += m.colour ? '1' : '0';
    add(&m.fx, sizeof m.fx), add(&m.fy, sizeof m.fy), add(&m.cx, sizeof m.cx), add(&m.cy, sizeof m.cy);
    add(m.distortion, sizeof m.distortion), add(m.pose, sizeof m.pose);
    add(projector, sizeof projector), add(m.projector_pose.r, sizeof m.projector_pose.r);
    return bytes;
}

// The weights add up to 1, so equal channels return their own value.
float luminance(const float* rgb) {
    return kLuminance[0] * rgb[0] + kLuminance[1] * rgb[1] + kLuminance[2] * rgb[2];
}

// The lens blurs the light each pixel gathers (not its depth): a Gaussian of
// kLensBlurPx, rows then columns, edges repeated. Colour shares blur as the
// light of each channel does.
constexpr int kBlurReach = 2;

// Half of a symmetric kernel: w[k] is the weight at distance k on either side. The sum counts the
// outer taps twice, so w[0] + 2 w[1] + 2 w[2] = 1 and an evenly lit area keeps its level.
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

// Shares become light before they are averaged, so brighter pixels count for more. Mixed equally,
// a red share of 0.6 at shade 100 and one of 0.2 at shade 300 give 120 / 400 = 0.3, not 0.4.
PixelLight light_of(const RenderCache& cache, std::size_t i) {
    const Light& l = cache.light[i];
    PixelLight p{{float(l.shade_q), float(l.lit_q), 0, 0}};
    if (cache.model.colour) {
        p.v[2] = float(cache.colours[i].red_q) * (1.0f / 65535.0f) * p.v[0];
        p.v[3] = float(cache.colours[i].green_q) * (1.0f / 65535.0f) * p.v[0];
    }
    return p;
}

// The clamp comes before the rounding: the largest input becomes 65535.5 and truncates to 65535,
// so it can't wrap to 0.
std::uint16_t to_step(float v) { return static_cast<std::uint16_t>(std::clamp(v, 0.0f, 65535.0f) + 0.5f); }

// The inverse of light_of(). With zero shade there is nothing to divide by, so the old colour
// shares stay; they multiply no room light.
void set_light(RenderCache& cache, std::size_t i, const PixelLight& p) {
    cache.light[i] = {to_step(p.v[0]), to_step(p.v[1])};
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
        // A copy of the row as it was: set_light() overwrites the pixels in place, and those to
        // the right still need their unblurred left neighbours. Each call has its own buffer, so
        // threads don't share one.
        std::vector<PixelLight> line(width);
        for (int r = r0; r < r1; ++r) {
            const std::size_t first = std::size_t(r) * width;
            for (int c = 0; c < width; ++c) line[c] = light_of(cache, first + c);
            for (int c = 0; c < width; ++c) {
                PixelLight sum{};
                for (int d = -kBlurReach; d <= kBlurReach; ++d) {
                    // Beyond an edge the border pixel stands in: at column 0, the taps at -2, -1
                    // and 0 all read column 0.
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
    // Holds rows r - 2 to r + 2 as they were before this pass. Row r + 5 shares the slot of row r,
    // which is free by the time it is loaded.
    std::vector<std::vector<PixelLight>> ring(kRing, std::vector<PixelLight>(width));
    auto load = [&](int r) {
        std::vector<PixelLight>& row = ring[r % kRing];
        for (int c = 0; c < width; ++c) row[c] = light_of(cache, std::size_t(r) * width + c);
    };
    // Rows 0 and 1 go in first, since the loop only loads two rows ahead; the minimum covers
    // images shorter than that.
    for (int r = 0; r < std::min(height, kBlurReach); ++r) load(r);
    for (int r = 0; r < height; ++r) {
        // Row r + 2 is still untouched here, as results have been written only up to row r - 1. At
        // row 7 this loads row 9 into slot 4 over row 4, which is no longer needed.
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

// Depth edges: a pixel there mixes both depths and may fly between them.
void find_edges(RenderCache& cache) {
    const int width = cache.model.width, height = cache.model.height;
    // One list per image row lets the threads append without a lock and keeps the edges in row and
    // column order when joined below.
    std::vector<std::vector<Edge>> rows(height);
    parallel_rows(height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            for (int c = 0; c < width; ++c) {
                const std::size_t i = std::size_t(r) * width + c;
                const float z = cache.z[i];
                if (z == 0) continue;
                float other = 0, jump = 0;
                const int dr[4] = {-1, 1, 0, 0}, dc[4] = {0, 0, -1, 1};
                for (int k = 0; k < 4; ++k) {
                    const int rr = r + dr[k], cc = c + dc[k];
                    if (rr < 0 || rr >= height || cc < 0 || cc >= width) continue;
                    const float near = cache.z[std::size_t(rr) * width + cc];
                    if (near == 0) continue;
                    const float d = std::fabs(near - z);
                    // The threshold is 2% of this pixel's own depth: at 1 m, a neighbour at 1.03 m
                    // makes an edge and one at 1.01 m doesn't. The largest jump of the four wins.
                    if (d > 0.02f * z && d > jump) jump = d, other = near;
                }
                // 0 can mean no edge, because neighbours without a depth were skipped.
                if (other == 0) continue;
                rows[r].push_back({std::uint32_t(c), other});
                // Lowers the confidence to 60% of what the surface angle allowed, so 65535 becomes
                // 39321.
                cache.trust[i] = Texel::quantise(0.6 * (cache.trust[i] * (1.0f / 65535.0f)), 1.0);
            }
        }
    });
    // Starts with 0 and adds a running total per row, height + 1 entries in all. Rows with 2, 0
    // and 3 edges give 0, 2, 2, 5, so an empty row is an empty range.
    cache.edge_rows.assign(1, 0);
    for (const auto& row : rows) {
        cache.edges.insert(cache.edges.end(), row.begin(), row.end());
        cache.edge_rows.push_back(static_cast<std::uint32_t>(cache.edges.size()));
    }
}

// The passes run in order: tracing fills the arrays, then the blur and the edge search read
// neighbouring pixels and so need the whole image. Without with_3d the rays, trust and edges stay
// empty, which is how has_3d() tells the two kinds apart.
std::shared_ptr<const RenderCache> build_cache(const World& w, const CameraModel& model, bool with_3d) {
    auto cache = std::make_shared<RenderCache>();
    cache->model = model;
    cache->defocus = Defocus(model.focus_near, model.focus_far);
    if (with_3d) cache->rays = RayGrid(model);
    const int width = model.width, height = model.height;
    const std::size_t n = std::size_t(width) * height;
    // Zero pages: a pixel that sees nothing is already all zero.
    cache->z.resize(n);
    cache->light.resize(n);
    if (with_3d) cache->trust.resize(n);
    if (model.colour) cache->colours.resize(n);
    const Tracer tracer(w);
    std::unique_ptr<IndirectLight> indirect;
    if (tracer.has_meshes()) {
        // Allocated only when the scene has meshes, with kFringeScales values side by side for
        // each pixel.
        indirect = std::make_unique<IndirectLight>(tracer, model);
        cache->interreflection.resize(kFringeScales * n);
    }
    const Pose pose = model.camera_to_world();
    const Vec3 origin = pose.t;
    // Half a pixel's width on a surface, per metre of depth.
    const double footprint_per_s = 0.5 / model.fx;
    const Vec3 light = normalized({-0.3, -1.0, -0.6});
    parallel_rows(height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            for (int c = 0; c < width; ++c) {
                const std::size_t i = std::size_t(r) * width + c;
                float ray[2];
                lens_ray(model, c, r, ray);
                const double x = ray[0], y = ray[1];
                // Deliberately not of unit length: its z is 1 in the camera's frame, so hit.s is
                // the depth along the optical axis and can be stored as z. Normalising it would
                // turn the depths into distances along the ray.
                const Vec3 dir = pose.rotate({x, y, 1.0});
                Hit hit = tracer.trace(origin, dir, 1e-3, footprint_per_s);
                if (!hit.found) continue;
                const Vec3 point = origin + hit.s * dir;
                cache->z[i] = static_cast<float>(hit.s);
                if (with_3d) {
                    // The angle needs a unit vector, unlike the trace. Trust is full up to 60
                    // degrees from the normal, where the cosine is 0.5, and falls to 0.5 at a
                    // cosine of 0.25.
                    const double cos_cam = std::fabs(dot(hit.normal, normalized(dir)));
                    cache->trust[i] = Texel::quantise(std::min(1.0, 2.0 * cos_cam), 1.0);
                }
                const double ambient = 0.35 + 0.65 * std::max(0.0, dot(hit.normal, light));
                double lit = 0, highlight = 0;
                const Vec3 to_projector = model.projector - point;
                const double dp = std::sqrt(dot(to_projector, to_projector));
                const double cos_p = dot(hit.normal, (1.0 / dp) * to_projector);
                // Surfaces turned away from the projector skip the shadow test. The start is
                // lifted slightly off the surface so that the ray doesn't hit the point it leaves.
                if (cos_p > 0 && !tracer.occluded(point + 1e-6 * hit.normal, model.projector)) {
                    lit = model.projector_light(cos_p, dp);
                    const float gloss = tracer.gloss(hit.object_id);
                    if (gloss > 0) highlight = lit * specular(gloss, hit.normal, (1.0 / dp) * to_projector, origin - point);
                }
                const double grey = luminance(hit.albedo);
                // The highlight is added after the albedo has scaled the rest, so a dark glossy
                // surface can still shine. Projector light is stored on a scale up to 8 and
                // clipped there.
                cache->light[i] = {Texel::quantise(ambient * grey, 1.0), Texel::quantise(lit * grey + highlight, 8.0)};
                if (indirect)
                    indirect->depth_offsets(c, r, origin, dir, hit.s, hit.object_id, lit,
                                            &cache->interreflection[kFringeScales * i]);
                if (model.colour) cache->colours[i] = Colour::of(hit.albedo, grey);
            }
        }
    });
    blur_light(*cache);
    if (with_3d) find_edges(*cache);
    return cache;
}

}  // namespace

// A render with 3D data also serves a request without it, but not the reverse. As the lock is
// dropped while rendering, two threads can render the same view at once; the later one takes over
// the table entry and both pointers stay valid.
std::shared_ptr<const RenderCache> render_cache(const World& w, const Tavix::DeviceInfo& info,
                                                Tavix::CameraID camid, bool with_3d) {
    const std::string key = cache_key(info, camid);
    const std::string geometry = w.geometry_signature();
    Caches& c = caches();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        auto it = c.entries.find(key);
        if (it != c.entries.end() && it->second.geometry == geometry)
            if (auto held = it->second.cache.lock())
                if (!with_3d || held->has_3d()) return held;  // else rendered again, in full
    }
    const CameraModel model = camera_model(w, info, camid);
    // Compared in full against the kept renders, because the short key leaves out most of the
    // camera model.
    const std::string source = made_from(model, geometry);
    std::shared_ptr<const RenderCache> cache;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        for (auto it = c.kept.begin(); it != c.kept.end(); ++it)
            if (it->made_from == source && (!with_3d || it->cache->has_3d())) {
                cache = it->cache;
                // Moves the reused render to the front, so the one dropped from the back is the
                // one unused here for longest. The list node only changes place, and the loop ends
                // at once.
                c.kept.splice(c.kept.begin(), c.kept, it);
                break;
            }
    }
    if (!cache) cache = build_cache(w, model, with_3d);
    std::lock_guard<std::mutex> lock(c.mutex);
    // A render just found in the kept list is already at its front and must not be added twice.
    if (c.keep > 0 && (c.kept.empty() || c.kept.front().cache != cache)) {
        const std::string serial(info.sn, strnlen(info.sn, sizeof info.sn));
        c.kept.push_front(Kept{source, KeptRender{serial, camid, 0}, cache});
        // One removal is enough: only one render was added, and keep_renders() trims the list
        // whenever the limit changes.
        if (c.kept.size() > c.keep) c.kept.pop_back();
    }
    // Entries whose renders are gone go too, so the table stays as small as
    // the set of live renders.
    for (auto it = c.entries.begin(); it != c.entries.end();)
        it = it->second.cache.expired() ? c.entries.erase(it) : std::next(it);
    c.entries[key] = CacheEntry{geometry, cache};
    return cache;
}

// The extra sample puts a grid column to the right of the last pixel, so blending never runs off
// the end. A width of 5 gives 3 columns, at 0, 4 and 8; rows work the same way.
RayGrid::RayGrid(const CameraModel& model) : width_(model.width), columns_((model.width - 1) / kStep + 2) {
    const int rows = (model.height - 1) / kStep + 2;
    samples_.resize(2 * std::size_t(columns_) * rows);
    parallel_rows(rows, [&](int j0, int j1) {
        for (int j = j0; j < j1; ++j)
            for (int i = 0; i < columns_; ++i)
                lens_ray(model, i * kStep, j * kStep, &samples_[2 * (std::size_t(j) * columns_ + i)]);
    });
}

// Grid row r's samples are exact; the rows between blend the two around.
void RayGrid::samples(int r, float* out) const {
    const float* above = &samples_[2 * std::size_t(r / kStep) * columns_];
    const float* below = above + 2 * columns_;
    // Row 6 lies between grid rows 1 and 2 with f = 0.5.
    const float f = float(r % kStep) / kStep;
    for (int k = 0; k < 2 * columns_; ++k) out[k] = above[k] * (1 - f) + below[k] * f;
}

namespace {
constexpr float kBetween[RayGrid::kStep] = {0, 0.25f, 0.5f, 0.75f};
static_assert(RayGrid::kStep == 4, "the weights between grid columns, and four pixels to a vector");

// The ray k pixels right of a grid column, from the samples there: (x, y),
// then (x, y) at the next column. row() does the same four at a time.
inline void ray_between(const float* around, int k, float* xy) {
    const float g = kBetween[k];
    xy[0] = around[0] * (1 - g) + around[2] * g;
    xy[1] = around[1] * (1 - g) + around[3] * g;
}
}  // namespace

// Whole groups of four pixels go through the vector loop where SSE2 exists; the loop at the end
// does the rest, or the full row without it. Both use the same blend, so a pixel's ray doesn't
// depend on which loop made it.
void RayGrid::row(int r, float* xy) const {
    int i = 0;
#if defined(__SSE2__)
    // samples() and ray_between() for four pixels at a time.
    const float* above = &samples_[2 * std::size_t(r / kStep) * columns_];
    const float* below = above + 2 * columns_;
    const float f = float(r % kStep) / kStep;
    const __m128 down = _mm_set1_ps(f), up = _mm_set1_ps(1 - f);
    const __m128 g = _mm_loadu_ps(kBetween), rest = _mm_sub_ps(_mm_set1_ps(1), g);
    for (; (i + 1) * kStep <= width_; ++i) {
        // x y here, x y at the next grid column
        const __m128 around = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(above + 2 * i), up),
                                         _mm_mul_ps(_mm_loadu_ps(below + 2 * i), down));
        // 0x00 and 0xAA repeat the x of this grid column and of the next; 0x55 and 0xFF below do
        // so for y.
        const __m128 x = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(around, around, 0x00), rest),
                                    _mm_mul_ps(_mm_shuffle_ps(around, around, 0xAA), g));
        const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(around, around, 0x55), rest),
                                    _mm_mul_ps(_mm_shuffle_ps(around, around, 0xFF), g));
        // Interleaves back to x y pairs: the low half holds pixels 0 and 1, the high half 2 and 3.
        _mm_storeu_ps(xy + 2 * i * kStep, _mm_unpacklo_ps(x, y));
        _mm_storeu_ps(xy + 2 * i * kStep + 4, _mm_unpackhi_ps(x, y));
    }
#endif
    // Widths divisible by four finish here on the vector path, before the buffer is allocated. A
    // width of 1922 leaves i at 480 and two pixels to do.
    if (i * kStep >= width_) return;
    std::vector<float> line(2 * std::size_t(columns_));
    samples(r, line.data());
    for (; i * kStep < width_; ++i) {
        const int n = std::min(kStep, width_ - i * kStep);
        for (int k = 0; k < n; ++k) ray_between(&line[2 * i], k, xy + 2 * (i * kStep + k));
    }
}

// Blends only the four grid samples around one pixel, rows first and then columns as row() does.
void RayGrid::at(int c, int r, float* xy) const {
    const float* above = &samples_[2 * (std::size_t(r / kStep) * columns_ + c / kStep)];
    const float* below = above + 2 * columns_;
    const float f = float(r % kStep) / kStep;
    float around[4];
    for (int k = 0; k < 4; ++k) around[k] = above[k] * (1 - f) + below[k] * f;
    ray_between(around, c % kStep, xy);
}

Texel RenderCache::texel(std::size_t i) const {
    Texel t;
    t.z = z[i];
    t.shade_q = light[i].shade_q, t.lit_q = light[i].lit_q;
    // Worked out from the depth on each call, as the render stores no contrast array.
    t.contrast_q = static_cast<std::uint16_t>(float(defocus.contrast(t.z)) * 65535.0f + 0.5f);
    if (has_3d()) t.trust_q = trust[i];
    return t;
}

void keep_renders(std::size_t count) {
    // Declared before the lock guard because locals are destroyed in reverse order: the mutex is
    // released first, then the renders go.
    std::list<Kept> gone;  // freed outside the lock
    Caches& c = caches();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.keep = count;
    while (c.kept.size() > count) gone.splice(gone.begin(), c.kept, std::prev(c.kept.end()));
}

std::size_t kept_render_limit() {
    Caches& c = caches();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.keep;
}

std::vector<KeptRender> kept_renders() {
    Caches& c = caches();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::vector<KeptRender> out;
    for (const Kept& k : c.kept) {
        out.push_back(k.about);
        // The size is measured from the render itself, since the stored record holds 0.
        out.back().bytes = k.cache->bytes();
    }
    return out;
}

}  // namespace tvx

// The capture pipeline of the virtual cameras: a noise-free render of the
// world per camera, cached until the world's geometry changes, from which each
// capture makes its image and its 3D frames in one pass over row bands.
//
// Every 3D point lies on the ray of its own pixel: noise, smoothing and the
// other filters only move points along that ray (change their depth) or drop
// them, so reprojecting a point gives back its pixel.
#include "capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "camera_settings.h"
#include "data.h"
#include "files.h"
#include "scene.h"
#include "storage.h"

namespace tvx {
namespace {

// Simulates the captures of fringe-projection cameras and serves their results. capture and
// capture_x2 lock the camera's CaptureState; capture_locked then checks the options, fetches a
// noise-free RenderCache, releases the old frames and fills new ones in row bands. capture_x2 goes
// on to test each left point against the right camera and moves the points to the output frame.
// Results are registered in handle tables and handed out later by `current` and frame_mesh. The
// state's mutex is taken before the camera's, and noise depends on seed, frame count and row, not
// on threads.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Light levels, in sensor full-scale units per millisecond at gain 0 dB.
constexpr double kAmbient2d = 0.072;     // room light in the 2D image
// With the projector on, at 1 ms, 0 dB and brightness 255, a texel whose shading and projector
// light are both 1 reaches 0.072 + 0.018 = 0.09 of full scale. It therefore saturates at about 11
// ms.
constexpr double kProjector2d = 0.018;   // projector light in the 2D image at brightness 255
constexpr double kAmbient3d = 0.02;      // room light during the pattern exposures
// At 10 ms, 0 dB and brightness 255, a texel with shading 1 and light 1 reaches 0.2 + 0.7 = 0.9 of
// full scale and can be measured. At 12 ms it reaches 1.08 and counts as saturated.
constexpr double kModulation = 0.07;     // fringe amplitude at brightness 255
// The fringe energy, amplitude times scans, at which the figures of mode_noise hold as they stand.
// Noise falls with the square root of the energy: an energy of 2 is four times this one and halves
// the noise.
constexpr double kReferenceModulation = 0.5;
constexpr float kTint[3] = {1.1f, 1.0f, 0.85f};  // the room light is warm

// Depth noise (metres, 1 sigma) at the device's reference distance, on a
// bright surface facing the camera, per capture mode.
double mode_noise(Tavix::CaptureMode mode) {
    switch (mode) {
        case Tavix::CaptureMode_Fast: return 0.25e-3;
        case Tavix::CaptureMode_Ultra: return 0.04e-3;
        case Tavix::CaptureMode_Robust: return 0.12e-3;
        case Tavix::CaptureMode_AntiInterReflection: return 0.15e-3;
        default: return 0.1e-3;
    }
}

// --- Deterministic per-row random numbers ----------------------------------

std::uint64_t splitmix(std::uint64_t x) {
    // One additive step and two xor-shift multiplications spread every input bit over the result,
    // so that neighbouring seeds, frames and rows start unrelated sequences. The sums and products
    // are meant to wrap at 64 bits, which unsigned types define.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The starting state is made from seed, frame, row and stream alone, so a row gets the same noise
// whichever band or thread works on it. Streams must stay below 256 because the row sits above
// them from bit 8. The streams in use are 1 for the first image, 2 for depth and 3 for an X2's
// right image.
struct RowRandom {
    std::uint64_t state;
    RowRandom(std::uint64_t seed, std::uint64_t frame, std::uint64_t row, std::uint64_t stream)
        : state(splitmix(splitmix(splitmix(seed) ^ frame) ^ (row << 8 | stream))) {}
    // The shifts advance the state, while the multiplication scrambles only the returned value and
    // is not fed back.
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    double uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
    // Two small triangular dithers of unit variance from one draw.
    static float dither(std::uint64_t bits) {
        // Reads the low 32 bits, so a caller gets its second dither from the same draw by shifting
        // it right by 32. Two 16-bit uniforms sum to 0..131070; taking off 65535 centres them, and
        // the factor, the square root of 6 over 65535, brings the variance to 1. Results stay
        // within about 2.45 either way.
        return float(std::int32_t(bits & 0xFFFF) + std::int32_t((bits >> 16) & 0xFFFF) - 65535) *
               float(2.449489742783178 / 65535.0);
    }
    // From one draw, for the depth noise: a uniform in [0, 1) from the top
    // 16 bits and a sum of three uniforms of unit variance (close to normal)
    // from the other 48.
    static float unit(std::uint64_t bits) { return float(bits >> 48) * (1.0f / 65536.0f); }
    // Uses bits 0 to 47 while unit() uses 48 to 63, so both can be taken from one draw without
    // sharing a bit. The result is bounded: a sum of 0 gives -3 and the largest sum, 196605, gives
    // +3.
    static float normal(std::uint64_t bits) {
        const std::int32_t sum = std::int32_t(bits & 0xFFFF) + std::int32_t((bits >> 16) & 0xFFFF) +
                                 std::int32_t((bits >> 32) & 0xFFFF);
        return (float(sum) - 98302.5f) * (2.0f / 65535.0f);
    }
    // Sum of four uniforms, scaled to unit variance: close enough to normal.
    double normal() {
        const std::uint64_t r = next();
        const double sum = double(r & 0xFFFF) + double((r >> 16) & 0xFFFF) + double((r >> 32) & 0xFFFF) +
                           double(r >> 48);
        return (sum - 2 * 65535.0) * (1.7320508075688772 / 65535.0);
    }
};

// --- Row bands on all cores --------------------------------------------------

// Nothing escapes a band's thread (that would end the process): the first
// failure of any band is thrown here once all have ended. A band whose thread
// cannot be started (no memory for its stack) runs in the caller's.
template <class F>
void parallel_rows(int rows, F&& body) {
    // hardware_concurrency may return 0, hence the lower bound of 1. At most 8 bands are made, and
    // each gets at least about 16 rows: 100 rows on 8 cores give 100 / 16 = 6 bands of up to 17
    // rows, the last one covering rows 85 to 99.
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const int bands = static_cast<int>(std::min<unsigned>(cores, static_cast<unsigned>(std::max(1, rows / 16))));
    if (bands <= 1) {
        body(0, rows);
        return;
    }
    std::exception_ptr failure;
    std::mutex failure_mutex;
    // Keeps the first exception under the mutex and drops later ones. Other bands are not told to
    // stop, so they run to their end before the caller hears of the failure.
    auto band = [&](int r0, int r1) {
        try {
            body(r0, r1);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    // With the room reserved, adding a thread cannot reallocate the vector. A reallocation that
    // failed would throw past threads that are still running, and destroying a joinable
    // std::thread ends the process.
    threads.reserve(bands - 1);
    const int step = (rows + bands - 1) / bands;
    for (int b = 1; b < bands; ++b) {
        const int r0 = b * step, r1 = std::min(rows, r0 + step);
        if (r0 >= r1) continue;
        try {
            threads.emplace_back(band, r0, r1);
        } catch (const std::system_error&) {
            band(r0, r1);
        }
    }
    // The caller's thread works on the first band itself, which is why one thread fewer than the
    // number of bands is started.
    band(0, std::min(rows, step));
    // All threads are joined before anything is rethrown, because they refer to `body`, `failure`
    // and the mutex in this call's frame.
    for (auto& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

// --- The render cache ---------------------------------------------------------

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

    // Clamps before rounding, so a value above `top` is stored as the largest step instead of
    // wrapping. With a top of 8, a light of 1.0 becomes 8192, which lit() reads back as 1.00001.
    static std::uint16_t quantise(double v, double top) {
        return static_cast<std::uint16_t>(std::lround(std::clamp(v / top, 0.0, 1.0) * 65535.0));
    }
    float shade() const { return shade_q * (1.0f / 65535.0f); }
    float lit() const { return lit_q * (8.0f / 65535.0f); }
    float trust() const { return trust_q * (1.0f / 65535.0f); }
    float spread() const { return spread_q * (32.0f / 65535.0f); }
};
// The SSE2 loops load a texel as four 32-bit lanes, so a change of size or member order would
// break them.
static_assert(sizeof(Texel) == 16, "a texel streams 16 bytes");

// The colour of what one pixel sees, for colour cameras.
struct Colour {
    float shade[3];  // room light reflected per channel, the light's tint included
    float lit[3];    // projector light reflected per channel
};

// Handed out as a pointer to const once it is built, so several captures can read one cache at the
// same time. Pixel i is row * width + column in every array, and its ray takes the two entries at
// 2 * i.
struct RenderCache {
    CameraModel model;
    std::vector<float> rays;  // x/z, y/z per pixel (float: 1e-4 px at most)
    std::vector<Texel> texels;
    std::vector<Colour> colours;  // colour cameras only
};

// Names the camera, not the scene; the geometry is compared separately. The length comes from
// strnlen because the serial number may fill its array without a terminator. The working distances
// and support_x2 take part so that devices which differ in them do not share a render.
std::string cache_key(const Tavix::DeviceInfo& info, Tavix::CameraID camid) {
    return std::string(info.sn, strnlen(info.sn, sizeof info.sn)) + "#" + std::to_string(camid) + "#" +
           std::to_string(info.workingdist_near_mm) + "#" + std::to_string(info.workingdist_far_mm) + "#" +
           std::to_string(info.support_x2);
}

// One entry per camera. When the geometry changes the entry is overwritten, so old renders do not
// pile up; one that a capture still uses lives on through its shared pointer.
struct CacheEntry {
    std::string geometry;
    std::shared_ptr<const RenderCache> cache;
};

struct Caches {
    std::mutex mutex;
    std::map<std::string, CacheEntry> entries;
};

// Allocated once and never deleted, so the caches remain usable by code that runs while static
// objects are being destroyed. The local static makes the first call thread-safe by the language's
// rules.
Caches& caches() {
    static Caches* c = new Caches;
    return *c;
}

// The weights add up to 1, so a grey albedo keeps its value.
float luminance(const float* rgb) { return 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]; }

// Renders in two passes. The first traces one ray per pixel and fills in depth, light and quality.
// The second looks for depth edges, which needs the depths of all neighbours and so cannot start
// until the first has finished every row.
std::shared_ptr<const RenderCache> build_cache(const World& w, const CameraModel& model) {
    auto cache = std::make_shared<RenderCache>();
    cache->model = model;
    const int width = model.width, height = model.height;
    const std::size_t n = std::size_t(width) * height;
    cache->rays.resize(2 * n);
    cache->texels.resize(n);
    if (model.colour) cache->colours.resize(n);
    const Tracer tracer(w);
    const Pose pose = model.camera_to_world();
    const Vec3 origin = pose.t;
    // Half a pixel's width at a distance of one unit along the optical axis, which lets the tracer
    // widen the footprint as the ray goes on.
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
                t = Texel{};
                // The direction has a z of 1 in camera coordinates and is not normalised. The hit
                // parameter s is therefore the depth along the optical axis itself, and can be
                // stored as t.z without a conversion.
                const Vec3 dir = pose.rotate({x, y, 1.0});
                Hit hit = tracer.trace(origin, dir, 1e-3, footprint_per_s);
                if (!hit.found) continue;
                const Vec3 point = origin + hit.s * dir;
                t.z = static_cast<float>(hit.s);
                const double cos_cam = std::fabs(dot(hit.normal, normalized(dir)));
                const double range = hit.s / model.reference_distance;
                // Trust stays at 1 until the surface is tilted by 60 degrees (cosine 0.5) and then
                // falls off linearly: a cosine of 0.3 gives 0.6.
                t.trust_q = Texel::quantise(std::min(1.0, 2.0 * cos_cam), 1.0);
                // Noise grows with the square of the distance: at twice the reference distance a
                // facing surface gets 4. The floor of 0.2 limits what obliqueness adds to a factor
                // of about 2.24, so grazing rays do not blow the value up.
                t.spread_q = Texel::quantise(range * range / std::sqrt(std::max(0.2, cos_cam)), 32.0);
                // A surface turned away from the light still gets 0.35, and one facing it gets the
                // full 1.
                const double ambient = 0.35 + 0.65 * std::max(0.0, dot(hit.normal, light));
                double lit = 0;
                const Vec3 to_projector = model.projector - point;
                const double dp = std::sqrt(dot(to_projector, to_projector));
                const double cos_p = dot(hit.normal, (1.0 / dp) * to_projector);
                // The start of the shadow test is lifted off the surface along its normal, so that
                // the ray does not meet the very surface it leaves. Surfaces facing away from the
                // projector skip the test and stay unlit.
                if (cos_p > 0 && !tracer.occluded(point + 1e-6 * hit.normal, model.projector)) {
                    // Inverse-square falloff relative to the reference distance: a surface facing
                    // the projector gets 1 there and 4 at half of it. Above 8 the texel's stored
                    // light is clamped.
                    const double ratio = model.reference_distance / dp;
                    lit = cos_p * ratio * ratio;
                }
                const double grey = luminance(hit.albedo);
                t.shade_q = Texel::quantise(ambient * grey, 1.0);
                t.lit_q = Texel::quantise(lit * grey, 8.0);
                if (model.colour) {
                    Colour& colour = cache->colours[i];
                    for (int k = 0; k < 3; ++k) {
                        colour.shade[k] = static_cast<float>(ambient * kTint[k] * hit.albedo[k]);
                        colour.lit[k] = static_cast<float>(lit * hit.albedo[k]);
                    }
                }
            }
        }
    });
    // Depth edges: a pixel there mixes both depths and may fly between them.
    parallel_rows(height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            for (int c = 0; c < width; ++c) {
                Texel& t = cache->texels[std::size_t(r) * width + c];
                // This pass reads only the z of neighbours and writes only z_other and trust_q of
                // its own texel. Bands can therefore look at rows of other bands while those are
                // being worked on.
                if (t.z == 0) continue;
                float other = 0, jump = 0;
                const int dr[4] = {-1, 1, 0, 0}, dc[4] = {0, 0, -1, 1};
                for (int k = 0; k < 4; ++k) {
                    const int rr = r + dr[k], cc = c + dc[k];
                    if (rr < 0 || rr >= height || cc < 0 || cc >= width) continue;
                    const float z = cache->texels[std::size_t(rr) * width + cc].z;
                    // A neighbour that sees nothing has no second depth to mix in, so an outline
                    // against empty space is not marked as an edge.
                    if (z == 0) continue;
                    const float d = std::fabs(z - t.z);
                    // A step counts as an edge beyond 2 % of the depth, and the largest one wins.
                    // For a texel at 1.0 m with neighbours at 1.01, 1.1 and 1.5 m, the first is
                    // ignored and z_other becomes 1.5.
                    if (d > 0.02f * t.z && d > jump) jump = d, other = z;
                }
                t.z_other = other;
                if (other != 0) t.trust_q = Texel::quantise(0.6 * t.trust(), 1.0);
            }
        }
    });
    return cache;
}

std::shared_ptr<const RenderCache> render_cache(const World& w, const Tavix::DeviceInfo& info,
                                                Tavix::CameraID camid) {
    const std::string key = cache_key(info, camid);
    const std::string geometry = w.geometry_signature();
    Caches& c = caches();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        auto it = c.entries.find(key);
        if (it != c.entries.end() && it->second.geometry == geometry) return it->second.cache;
    }
    // Built without the lock, so other cameras can use the caches during a slow render. Two
    // threads may then render the same view; the later one replaces the entry, and each returns
    // the render it made.
    auto cache = build_cache(w, camera_model(w, info, camid));
    std::lock_guard<std::mutex> lock(c.mutex);
    c.entries[key] = CacheEntry{geometry, cache};
    return cache;
}

// The camera an X1 captures with; an X2 previews with its left camera.
Tavix::CameraID single_camera(const CameraObject& camera) {
    // Walks the bits from the lowest upwards and takes the first one set: a mask of 0110 gives
    // 0010. With none set up to CameraID_3, the answer is CameraID_0.
    const auto bits = static_cast<std::uint32_t>(camera.camid);
    for (std::uint32_t bit = 1; bit <= Tavix::CameraID_3; bit <<= 1)
        if (bits & bit) return static_cast<Tavix::CameraID>(bit);
    return Tavix::CameraID_0;
}


// --- Option checks -----------------------------------------------------------

bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }  // NaN fails

template <class T>
bool refuse(const char* what, T value, const std::string& range) {
    return fail(false, kErrInvalidArgument,
                std::string(what) + " " + std::to_string(value) + " is out of range (" + range + ")");
}

bool check_exposure(const char* what, double ms) {
    if (in_range(ms, kExposureMinMs, kExposureMaxMs)) return true;
    return refuse(what, ms, std::to_string(kExposureMinMs) + " to " + std::to_string(kExposureMaxMs) + " ms");
}

bool check_gain(const char* what, double db) {
    return in_range(db, kGainMinDb, kGainMaxDb) || refuse(what, db, "0 to 24 dB");
}

bool check_gamma(const char* what, double g) {
    return in_range(g, kGammaMin, kGammaMax) || refuse(what, g, "0.5 to 2");
}

bool check_brightness(const char* what, int b) {
    return in_range(b, 0, kProjectorBrightnessMax) || refuse(what, b, "0 to 255");
}

bool check_non_negative(const char* what, double v) {
    // NaN fails the comparison and infinity fails isfinite, so both are refused along with
    // negative values.
    return (v >= 0 && std::isfinite(v)) || refuse(what, v, "0 or more");
}

bool check_roi(const Tavix::ROI& roi, const CameraModel& model) {
    // Width and height both 0 stand for the whole image, whatever x and y say. Just one of them
    // being 0 is an error, caught by the next test.
    if (roi.width == 0 && roi.height == 0) return true;
    // The sums are made in 64 bits, because x + width could overflow an int when x is near the
    // largest value and would then appear to fit.
    if (roi.x < 0 || roi.y < 0 || roi.width <= 0 || roi.height <= 0 ||
        std::int64_t(roi.x) + roi.width > model.width || std::int64_t(roi.y) + roi.height > model.height)
        return fail(false, kErrInvalidArgument,
                    "roi (" + std::to_string(roi.x) + ", " + std::to_string(roi.y) + ", " +
                        std::to_string(roi.width) + ", " + std::to_string(roi.height) +
                        ") is not inside the " + std::to_string(model.width) + "x" +
                        std::to_string(model.height) + " image");
    return true;
}

bool area_mode(Tavix::CaptureMode mode) {
    return mode == Tavix::CaptureMode_Fast || mode == Tavix::CaptureMode_Normal || mode == Tavix::CaptureMode_Ultra ||
           mode == Tavix::CaptureMode_Robust || mode == Tavix::CaptureMode_AntiInterReflection;
}

bool check_options(const Tavix::X1::CaptureOptions& o, const CameraObject& camera, const CameraModel& model) {
    if (!check_exposure("exposure_time_2d", o.exposure_time_2d) ||
        !check_exposure("exposure_time_3d", o.exposure_time_3d) || !check_gain("gain_2d", o.gain_2d) ||
        !check_gain("gain_3d", o.gain_3d) || !check_gamma("gamma_2d", o.gamma_2d) ||
        !check_gamma("gamma_3d", o.gamma_3d) || !check_brightness("projector_brightness", o.projector_brightness))
        return false;
    if (o.hdr_exposure_times < 0 || o.hdr_exposure_times > 3)
        return refuse("hdr_exposure_times", o.hdr_exposure_times, "0 to 3");
    // Counts of 0 and 1 mean no HDR, so the lists are not looked at then. From 2 on, only the
    // entries in use are checked, and leftovers behind them cannot make a capture fail.
    for (int i = 0; i < (o.hdr_exposure_times >= 2 ? o.hdr_exposure_times : 0); ++i) {
        if (!check_exposure("hdr_exposure_time_content entry", o.hdr_exposure_time_content[i]) ||
            !check_gain("hdr_gain_content entry", o.hdr_gain_content[i]) ||
            !check_brightness("hdr_projector_brightness_content entry", o.hdr_projector_brightness_content[i]))
            return false;
        if (!in_range(o.hdr_scan_times_content[i], 1, 16))
            return refuse("hdr_scan_times_content entry", o.hdr_scan_times_content[i], "1 to 16");
    }
    if (!in_range(o.scan_times, 1, 16)) return refuse("scan_times", o.scan_times, "1 to 16");
    if (!in_range(o.smoothness, Tavix::SmoothnessLevel_Off, Tavix::SmoothnessLevel_Strong))
        return refuse("smoothness", int(o.smoothness), "SmoothnessLevel_Off to SmoothnessLevel_Strong");
    if (!area_mode(o.capture_mode))
        return fail(false, kErrInvalidArgument,
                    "capture_mode " + std::to_string(o.capture_mode) + " is not a capture mode of an X1 camera");
    // Supported modes form a bit mask and each mode is a bit of it. The check comes after
    // area_mode, so a value that is no area mode at all gets the invalid-argument message instead
    // of this one.
    if (!(static_cast<std::uint32_t>(camera.device->info.support_capture_mode) &
          static_cast<std::uint32_t>(o.capture_mode)))
        return fail(false, kErrNotAvailable,
                    "the device does not support capture_mode " + std::to_string(o.capture_mode));
    if (!in_range(o.confidence_threshold, 0, 1))
        return refuse("confidence_threshold", o.confidence_threshold, "0 to 1");
    // NaN is tested by name, since a comparison with it is false and would let it through.
    // Infinite limits pass and simply never cut anything off.
    if (std::isnan(o.truncate_z_min) || std::isnan(o.truncate_z_max) || o.truncate_z_min > o.truncate_z_max)
        return fail(false, kErrInvalidArgument, "truncate_z_min must be a number not above truncate_z_max");
    if (!check_non_negative("downsample_distance", o.downsample_distance) ||
        !check_non_negative("noise_removal_distance", o.noise_removal_distance) ||
        !check_non_negative("noise_removal_point_number", o.noise_removal_point_number) ||
        !check_non_negative("bilateral_filter_depth_sigma", o.bilateral_filter_depth_sigma) ||
        !check_non_negative("bilateral_filter_space_sigma", o.bilateral_filter_space_sigma) ||
        !check_non_negative("smooth_sigma", o.smooth_sigma))
        return false;
    if (!in_range(o.bilateral_filter_kernal_size, 0, 31))
        return refuse("bilateral_filter_kernal_size", o.bilateral_filter_kernal_size, "0 to 31");
    if (!in_range(o.light_contrast_threshold, 0, 255))
        return refuse("light_contrast_threshold", o.light_contrast_threshold, "0 to 255");
    if (o.calc_normal_radius > 32) return refuse("calc_normal_radius", o.calc_normal_radius, "0 to 32");
    return check_roi(o.roi, model);
}

// --- Frames ----------------------------------------------------------------

struct Frames {
    Tavix::Image image;        // an X2: its left camera's
    Tavix::Image image_right;  // an X2: its right camera's
    Tavix::CorrespondMap correspond;
    Tavix::PointMap pointmap;
    Tavix::DepthMap depth;
    Tavix::ConfidenceMap confidence;
    Tavix::Mesh mesh;
    std::shared_ptr<PointMapObject> points;  // for the mesh
};

// Destroys the object of `handle`; its storage becomes the spare buffers when
// nobody else holds the object.
template <class T, class H, class E, class... More>
void recycle(HandleTable<T>& table, H& handle, PageBuffer<E> T::*storage, PageBuffer<E>* spare, More... more) {
    // The handle is taken out of the table and cleared in any case. The storage is kept for reuse
    // only if nobody else holds the object; otherwise the other holder goes on reading unchanged
    // data and the buffer goes with it.
    std::shared_ptr<T> object = table.remove(handle);
    handle = H{};
    if (!object || !sole_holder(object)) return;
    *spare = std::move((*object).*storage);
    // An optional second pair of storage and spare lets one object give up two buffers. They must
    // go in the same call, since the object is gone from the table after the first.
    if constexpr (sizeof...(More) == 2) {
        auto [storage2, spare2] = std::make_tuple(more...);
        *spare2 = std::move((*object).*storage2);
    }
}

// Takes `spare` as the new buffer when it has the size, else allocates.
template <class E>
bool take(PageBuffer<E>* spare, std::size_t n, PageBuffer<E>* out) {
    // A reused buffer still holds the previous frame's values, so callers have to write every
    // element. The size must match exactly: a buffer that is too large is given back as well.
    if (spare->size() == n) {
        *out = std::move(*spare);
        spare->clear();
        return true;
    }
    spare->clear();
    return allocate(n, E{}, out);
}

}  // namespace

// Per-camera capture state: the current frames, storage kept for the next
// ones, the last options and the output frame.
struct CaptureState {
    // Lock this before the camera's mutex, never the other way round: a capture takes the camera's
    // mutex while it holds this one.
    std::mutex mutex;  // serialises captures; guards everything below
    bool have_options = false;
    // What a capture without options repeats. It is replaced only by options that passed the
    // checks.
    Tavix::X1::CaptureOptions last_options{};
    Tavix::X1::CustomTransformOptions custom;
    Tavix::X2::CustomTransformOptions custom_x2;
    std::uint64_t world_version = 0;
    std::uint64_t frame = 0;  // captures since the world last changed
    Frames frames;
    bool have_3d = false;
    bool image_off = false;  // the last capture was told not to take the image
    // Shared ownership keeps this render alive for save_encoded_images and complete_rows, even
    // when a changed world has put another one into the caches.
    std::shared_ptr<const RenderCache> cache;  // of the last 3D capture
    Tavix::X1::CaptureOptions used{};          // its options
    bool have_x2_options = false;
    Tavix::X2::CaptureOptions last_x2{};
    float projector_tint[3] = {1, 1, 1};  // an X2's projector colour for its next capture
    // Buffers of the last released frames. A camera that captures at a constant size moves the
    // same memory back and forth instead of allocating it for every frame.
    PageBuffer<std::uint8_t> spare_pixels, spare_pixels_right;
    PageBuffer<double> spare_correspond;
    PageBuffer<double> spare_points, spare_normals, spare_depth, spare_confidence;
    std::vector<double> scratch;

    // Gives up all current frames and clears every handle, so handles a caller kept from the last
    // capture stop being valid here. Calling it again is harmless, since the handles are empty by
    // then. The caller holds the mutex, except in the destructor, where no other owner is left.
    void release() {
        recycle(images(), frames.image, &ImageObject::storage, &spare_pixels);
        recycle(images(), frames.image_right, &ImageObject::storage, &spare_pixels_right);
        recycle(correspond_maps(), frames.correspond, &MapObject::values, &spare_correspond);
        frames.points.reset();  // so that the point map's storage can be kept
        recycle(pointmaps(), frames.pointmap, &PointMapObject::normals, &spare_normals, &PointMapObject::storage,
                &spare_points);
        recycle(depth_maps(), frames.depth, &MapObject::values, &spare_depth);
        recycle(confidence_maps(), frames.confidence, &MapObject::values, &spare_confidence);
        if (frames.mesh.index) meshes().remove(frames.mesh);
        frames.mesh = Tavix::Mesh{};
        have_3d = false;
        image_off = false;
    }
    ~CaptureState() { release(); }
};

namespace {

// Creates the state on first use, under the camera's mutex so that two threads cannot make two.
// The camera's mutex is released on return, before the caller locks the state, which keeps the
// lock order. The shared pointer keeps the state alive while it is in use.
std::shared_ptr<CaptureState> state_of(CameraObject& camera) {
    std::lock_guard<std::mutex> lock(camera.mutex);
    if (!camera.capture) camera.capture = std::make_shared<CaptureState>();
    return camera.capture;
}

// Maps the sensor's linear level in [0, 1] to 8 bits as level^gamma: below 1
// brightens the shadows.
struct GammaTable {
    // One more than 4096 entries, so that a level of exactly 1.0 has an index of its own.
    std::uint8_t level[4097];
    explicit GammaTable(double gamma) {
        // With gamma 2 a level of 0.5 is entry 2048 and gives 255 * 0.25 = 64 after rounding. With
        // gamma 0.5 a level of 0.25 gives 128.
        for (int i = 0; i <= 4096; ++i)
            level[i] = static_cast<std::uint8_t>(std::lround(255.0 * std::pow(i / 4096.0, gamma)));
    }
    // The same without branches, for the image loops.
    std::uint8_t at(float linear) const {
        return level[std::clamp(static_cast<int>(linear * 4096.0f + 0.5f), 0, 4096)];
    }
    // The negated test sends NaN to 0 along with zero and negative levels. Values from 1 up return
    // before the conversion to int, so no out-of-range number is converted.
    std::uint8_t operator()(double linear) const {
        if (!(linear > 0)) return 0;
        if (linear >= 1) return 255;
        return level[static_cast<int>(linear * 4096.0 + 0.5)];
    }
};

// Amplitude decibels: 20 dB multiply the signal by 10, and 6 dB roughly double it.
double db_to_linear(double db) { return std::pow(10.0, db / 20.0); }

struct Exposure3d {
    double ambient, modulation;  // per unit of albedo and shading
    double scans;
};

// The output frame: camera coordinates to the coordinates the points are given in.
Pose output_frame(const CaptureState& state, const Tavix::X1::CaptureOptions& o, const CameraModel& model,
                  const World& w) {
    using CT = Tavix::X1::CustomTransformOptions;
    Pose custom;
    pose_from_matrix(state.custom.transform, &custom);  // checked when it was set
    switch (state.custom.coordinate_select) {
        // A chosen coordinate frame takes precedence over transform_to_camera, which is looked at
        // only in the default case.
        case CT::CoordinateSelect_Camera: return custom;
        case CT::CoordinateSelect_CaliBoard:
            // Read from the inside out: camera to world, world to calibration board, then the
            // caller's own transform on top.
            return compose(custom, compose(inverse(w.board_pose), model.camera_to_world()));
        default: return o.transform_to_camera ? Pose{} : model.camera_to_world();
    }
}

// What the row functions need for one capture. It is built from a brace list in two places, so the
// order of the members matters; those not listed there become null, false or their default.
// Pointers are borrowed and must outlive the row pass.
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

// The point of pixel i at depth_mm, in the output frame.
inline void put_point(const RenderCache& cache, const Pose& out, bool identity, std::size_t i, double depth_mm,
                      double* p) {
    // Depth maps hold millimetres and points hold metres. Scaling the stored ray by z puts the
    // point exactly on its pixel's line of sight.
    const double z = depth_mm * 1e-3;
    Vec3 v{cache.rays[2 * i] * z, cache.rays[2 * i + 1] * z, z};
    if (!identity) v = out.apply(v);
    p[0] = v.x, p[1] = v.y, p[2] = v.z;
}

// Pixels are worked in chunks: first what needs no branches for a whole
// chunk (four pixels at a time where the processor allows), then the rest.
constexpr int kChunk = 256;

void render_image_rows(const Job& job, const GammaTable& gamma, int r0, int r1) {
    const RenderCache& cache = *job.cache;
    const CameraModel& m = cache.model;
    const Tavix::X1::CaptureOptions& o = *job.o;
    // Light is per millisecond at 0 dB, so exposure time and linear gain multiply into one factor.
    const double scale = o.exposure_time_2d * db_to_linear(o.gain_2d);
    const double projector = o.use_projector_capturing_2d_image ? kProjector2d * o.projector_brightness / 255.0 : 0;
    const int channels = m.colour ? 3 : 1;
    // Float per pixel; the mono texels' quantisation steps folded in.
    const float shade = float(kAmbient2d * scale), lit = float(projector * scale);
    // A mono image sees the projector's colour as its mean.
    const float tint[3] = {job.tint[0], job.tint[1], job.tint[2]};
    // White stays 1, while a single-colour projector, say {1, 0, 0}, lights a mono image at a
    // third of its strength.
    const float grey_tint = (tint[0] + tint[1] + tint[2]) / 3.0f;
    // Folding the texels' steps of 1/65535 and 8/65535 into the factors lets the loops multiply
    // the raw 16-bit numbers, without a conversion for every pixel.
    const float shade_q = shade / 65535.0f, lit_q = lit * grey_tint * 8.0f / 65535.0f;
    const float balance[3] = {job.balance[0], job.balance[1], job.balance[2]};
    for (int r = r0; r < r1; ++r) {
        // A new generator for every row keeps the result independent of how the rows are split
        // into bands.
        RowRandom rng(job.world->seed, job.frame, r, job.image_stream);
        const std::size_t first = std::size_t(r) * m.width;
        std::uint8_t* out = job.image->data + first * channels;
        std::uint64_t bits = 0;
#if defined(__SSE2__)
        if (channels == 1) {
            // Mono: the dithers drawn for a chunk, then the light four pixels
            // at a time, then the table lookups.
            const __m128 shade4 = _mm_set1_ps(shade_q), lit4 = _mm_set1_ps(lit_q), one = _mm_set1_ps(1.0f);
            const __m128 steps = _mm_set1_ps(4096.0f), half = _mm_set1_ps(0.5f), top = _mm_set1_ps(4096.0f);
            const __m128 zero = _mm_setzero_ps();
            const __m128i low = _mm_set1_epi32(0xFFFF);
            for (int start = 0; start < m.width; start += kChunk) {
                const int n = std::min(m.width - start, kChunk);
                alignas(16) float noise[kChunk];
                alignas(16) std::int32_t index[kChunk];
                for (int c = 0; c < n; ++c) {
                    // One 64-bit draw serves two pixels: the even one takes the low half, the odd
                    // one the high half. kChunk is even, so a chunk starts with a fresh draw, and
                    // the scalar loop below pairs its draws the same way.
                    if (!((start + c) & 1)) bits = rng.next();
                    noise[c] = 0.002f * RowRandom::dither((start + c) & 1 ? bits >> 32 : bits);
                }
                const Texel* texels = &cache.texels[first + start];
                int c = 0;
                for (; c + 4 <= n; c += 4) {
                    const float* at = reinterpret_cast<const float*>(texels + c);
                    __m128 a = _mm_loadu_ps(at), b = _mm_loadu_ps(at + 4), light = _mm_loadu_ps(at + 8),
                           d = _mm_loadu_ps(at + 12);
                    // After transposing, each register holds one 32-bit lane of four texels. The
                    // third lane has shade_q in its low 16 bits and lit_q in its high ones, which
                    // the mask and the logical shift take apart.
                    _MM_TRANSPOSE4_PS(a, b, light, d);
                    const __m128i light_q = _mm_castps_si128(light);
                    const __m128 linear = _mm_add_ps(
                        _mm_mul_ps(shade4, _mm_cvtepi32_ps(_mm_and_si128(light_q, low))),
                        _mm_mul_ps(lit4, _mm_cvtepi32_ps(_mm_srli_epi32(light_q, 16))));
                    // Light is clipped at full scale before the noise is added, as in the scalar
                    // code. Saturated pixels therefore still flicker a little below 255.
                    const __m128 level = _mm_add_ps(_mm_min_ps(linear, one), _mm_load_ps(noise + c));
                    // Adding a half before truncation rounds to the nearest table entry. The clamp
                    // to 0..4096 is done in float, ahead of the conversion, so noise below zero
                    // cannot produce a negative index.
                    const __m128 scaled = _mm_add_ps(_mm_mul_ps(level, steps), half);
                    _mm_store_si128(reinterpret_cast<__m128i*>(index + c),
                                    _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(scaled, zero), top)));
                }
                const int vectored = c;
                for (; c < n; ++c)
                    out[start + c] = gamma.at(std::min(shade_q * texels[c].shade_q + lit_q * texels[c].lit_q, 1.0f) +
                                              noise[c]);
                // SSE2 has no table lookup, so the indices computed above are stored and looked up
                // one at a time.
                for (c = 0; c < vectored; ++c) out[start + c] = gamma.level[index[c]];
            }
            continue;
        }
#endif
        for (int c = 0; c < m.width; ++c) {
            if (!(c & 1)) bits = rng.next();
            const float noise = 0.002f * RowRandom::dither(c & 1 ? bits >> 32 : bits);
            if (channels == 1) {
                const Texel& t = cache.texels[first + c];
                out[c] = gamma.at(std::min(shade_q * t.shade_q + lit_q * t.lit_q, 1.0f) + noise);
            } else {
                const Colour& colour = cache.colours[first + c];
                for (int k = 0; k < 3; ++k) {
                    const float linear = shade * colour.shade[k] + lit * tint[k] * colour.lit[k];
                    // The balance is applied after clipping, as a factor on what the sensor
                    // recorded. A saturated channel with a balance of 0.8 thus ends at 0.8, and
                    // one above 1 is clipped again by the table's index clamp.
                    out[3 * c + k] = gamma.at(std::min(linear, 1.0f) * balance[k] + noise);
                }
            }
        }
    }
}

// The pattern exposures, per unit of the texels' quantised shading and
// light, and what makes a phase measurable.
struct Lights {
    struct {
        float ambient, modulation, scans;
    } exposure[3];
    int count;
    // Compared with the best single exposure, not with the sum, so several exposures that are each
    // too dark do not add up to a valid phase.
    float dark;         // the weakest fringe amplitude that gives a phase
    float noise_scale;  // depth noise per unit of quantised spread, at unit fringe energy
};

// What pixel t allows: confidence 0 where it gives no phase (nothing there,
// saturated or too dark fringes).
inline void measurable(const Lights& lights, const Texel& t, float* conf, float* sigma) {
    const float shade = t.shade_q, lit = t.lit_q;
    float best = 0, total = 0;
    for (int k = 0; k < lights.count; ++k) {
        const float mod = lights.exposure[k].modulation * lit;
        // An exposure whose ambient light plus fringe reaches full scale is left out altogether.
        // With HDR the shorter exposures can still measure such a pixel, since the others are
        // judged on their own.
        if (lights.exposure[k].ambient * shade + mod >= 1) continue;  // saturated fringes: no phase
        best = std::max(best, mod);
        total += mod * lights.exposure[k].scans;
    }
    // `dark` is at least 1/255, and scan counts start at 1, so a pixel that passes has a total
    // above 0 and the division by its root is defined. The confidence saturates slowly: a total of
    // 0.05 gives half of the trust, and 0.95 gives 95 % of it.
    const bool ok = t.z != 0 && best >= lights.dark;
    *conf = ok ? total / (total + 0.05f) * (t.trust_q * (1.0f / 65535.0f)) : 0.0f;
    *sigma = ok ? lights.noise_scale * t.spread_q / std::sqrt(total) : 0.0f;
}

#if defined(__SSE2__)
// The same for one exposure, four texels at a time; returns how many of the
// n it did (all but the last n % 4).
inline int measurable_sse(const Lights& lights, const Texel* texels, int n, float* conf, float* sigma) {
    // Pins the layout the lane arithmetic relies on. Reordering the members of Texel would
    // otherwise still compile and swap the meaning of the lanes.
    static_assert(offsetof(Texel, shade_q) == 8 && offsetof(Texel, lit_q) == 10 && offsetof(Texel, trust_q) == 12 &&
                      offsetof(Texel, spread_q) == 14,
                  "a texel reads as four 32-bit lanes: z, z_other, shade|lit, trust|spread");
    const __m128 ambient = _mm_set1_ps(lights.exposure[0].ambient);
    const __m128 modulation = _mm_set1_ps(lights.exposure[0].modulation);
    const __m128 scans = _mm_set1_ps(lights.exposure[0].scans), one = _mm_set1_ps(1.0f);
    const __m128 dark = _mm_set1_ps(lights.dark), offset = _mm_set1_ps(0.05f), zero = _mm_setzero_ps();
    const __m128 trust_unit = _mm_set1_ps(1.0f / 65535.0f), noise_scale = _mm_set1_ps(lights.noise_scale);
    const __m128i low = _mm_set1_epi32(0xFFFF);
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        const float* at = reinterpret_cast<const float*>(texels + c);
        __m128 z = _mm_loadu_ps(at), other = _mm_loadu_ps(at + 4), light = _mm_loadu_ps(at + 8),
               quality = _mm_loadu_ps(at + 12);
        _MM_TRANSPOSE4_PS(z, other, light, quality);
        const __m128i light_q = _mm_castps_si128(light), quality_q = _mm_castps_si128(quality);
        const __m128 shade = _mm_cvtepi32_ps(_mm_and_si128(light_q, low));
        const __m128 lit = _mm_cvtepi32_ps(_mm_srli_epi32(light_q, 16));
        const __m128 trust = _mm_cvtepi32_ps(_mm_and_si128(quality_q, low));
        const __m128 spread = _mm_cvtepi32_ps(_mm_srli_epi32(quality_q, 16));
        const __m128 mod = _mm_mul_ps(modulation, lit);
        const __m128 unsaturated = _mm_cmplt_ps(_mm_add_ps(_mm_mul_ps(ambient, shade), mod), one);
        // Saturated pixels get 0 through the mask instead of a branch. Since `dark` is above 0,
        // they then fail the test for `ok` as well.
        const __m128 best = _mm_and_ps(unsaturated, mod);
        const __m128 total = _mm_and_ps(unsaturated, _mm_mul_ps(mod, scans));
        const __m128 ok = _mm_and_ps(_mm_cmpneq_ps(z, zero), _mm_cmpge_ps(best, dark));
        const __m128 confidence =
            _mm_mul_ps(_mm_div_ps(total, _mm_add_ps(total, offset)), _mm_mul_ps(trust, trust_unit));
        _mm_storeu_ps(conf + c, _mm_and_ps(ok, confidence));
        // For a pixel without a phase the total can be 0, which makes this quotient infinite or
        // NaN. The mask turns those lanes into 0 before they are stored.
        _mm_storeu_ps(sigma + c, _mm_and_ps(ok, _mm_div_ps(_mm_mul_ps(noise_scale, spread), _mm_sqrt_ps(total))));
    }
    return c;
}
#endif

// kSingle: one exposure (no HDR), the common case, four pixels at a time.
template <bool kSingle>
void render_depth_rows(const Job& job, const std::vector<Exposure3d>& exposures, int r0, int r1) {
    const RenderCache& cache = *job.cache;
    const CameraModel& m = cache.model;
    const Tavix::X1::CaptureOptions& o = *job.o;
    // Per-pixel maths in float, with the texels' quantisation steps folded
    // into the exposure constants; locals, so that the stores below need not
    // reload them.
    Lights lights{};
    // HDR holds at most three exposures, the size of the array in Lights.
    lights.count = kSingle ? 1 : static_cast<int>(std::min<std::size_t>(3, exposures.size()));
    for (int k = 0; k < lights.count; ++k)
        lights.exposure[k] = {float(exposures[k].ambient / 65535.0), float(exposures[k].modulation * 8.0 / 65535.0),
                              float(exposures[k].scans)};
    // Arranged so that a spread of 1 at the reference energy gives exactly the figure of
    // mode_noise: in the default mode 0.1 mm at a total of 0.5, and 0.05 mm at a total of 2.
    lights.noise_scale = float(mode_noise(o.capture_mode) * 32.0 / 65535.0 * std::sqrt(kReferenceModulation));
    // The threshold is given in 8-bit levels: 10 means an amplitude of 0.039. A threshold of 0
    // works like 1, so that a pixel without any fringe never passes.
    lights.dark = std::max(1, o.light_contrast_threshold) / 255.0f;
    const double threshold = o.confidence_threshold, z_min = o.truncate_z_min, z_max = o.truncate_z_max;
    // Pixels outside the region are still visited, because they have to be written as empty: the
    // buffers may hold an older frame.
    const bool whole = o.roi.width == 0 && o.roi.height == 0;
    const int x0 = whole ? 0 : o.roi.x, x1 = whole ? m.width : o.roi.x + o.roi.width;
    const int y0 = whole ? 0 : o.roi.y, y1 = whole ? m.height : o.roi.y + o.roi.height;
    const Pose out = job.out ? *job.out : Pose{};
    const bool identity = job.identity;
    const int width = m.width;
    for (int r = r0; r < r1; ++r) {
        RowRandom rng(job.world->seed, job.frame, r, 2);
        const std::size_t first = std::size_t(r) * width;
        const Texel* texels = &cache.texels[first];
        const float* rays = &cache.rays[2 * first];
        double* depth = job.depth + first;
        double* confidence = job.confidence + first;
        double* points = job.points ? job.points + 3 * first : nullptr;
        const bool row_inside = r >= y0 && r < y1;
        for (int start = 0; start < width; start += kChunk) {
            const int end = std::min(width, start + kChunk);
            float conf[kChunk], sigma[kChunk];
            int c = start;
#if defined(__SSE2__)
            if (kSingle) c = start + measurable_sse(lights, texels + start, end - start, conf, sigma);
#endif
            for (; c < end; ++c) measurable(lights, texels[c], &conf[c - start], &sigma[c - start]);
            for (c = start; c < end; ++c) {
                const Texel& t = texels[c];
                const std::uint64_t bits = rng.next();  // drawn for every pixel: the noise does not depend on the roi
                const float cf = conf[c - start];
                double mm = 0;
                // The extra test for a confidence above 0 matters when the threshold is 0:
                // unmeasurable pixels have a confidence of exactly 0 and would pass the first
                // comparison.
                if (row_inside && c >= x0 && c < x1 && cf >= threshold && cf > 0) {
                    const float u = RowRandom::unit(bits);
                    float z = t.z + sigma[c - start] * RowRandom::normal(bits);
                    // Half of the edge pixels land between the two surfaces, from 20 % to 80 % of
                    // the way across. With depths of 1.0 and 1.5 m and a u of 0.25, the factor is
                    // 0.5 and the pixel reads 1.25 m. The noise of the line above is discarded for
                    // them.
                    if (t.z_other != 0 && u < 0.5f) z = t.z + (t.z_other - t.z) * (0.2f + 1.2f * u);  // flying pixel
                    else if (u >= 0.9999f) z *= 1 + 0.1f * (u - 0.99995f) * 1e4f;  // rare outlier
                    mm = double(z) * 1000.0;
                    // From here on a depth of 0 is the mark for "no point", and the confidence is
                    // set to 0 with it. The limits are in millimetres, like the depth.
                    if (mm < z_min || mm > z_max || !(mm > 0)) mm = 0;
                }
                depth[c] = mm;
                confidence[c] = mm == 0 ? 0.0 : double(cf);
                // Without a points buffer this pass stops at the depths; write_points makes the
                // points once smoothing and downsampling have been applied.
                if (!points) continue;
                double* p = points + 3 * c;
                if (mm == 0) {
                    p[0] = p[1] = p[2] = kNaN;
                } else if (identity) {
                    const double z = mm * 1e-3;
                    p[0] = rays[2 * c] * z, p[1] = rays[2 * c + 1] * z, p[2] = z;
                } else {
                    put_point(cache, out, false, first + c, mm, p);
                }
            }
        }
    }
}

// Smooths depth along rows then columns with a Gaussian in pixels that skips
// neighbours across depth steps; depth only changes along each ray.
void smooth_depth(CaptureState& state, const CameraModel& m, const Tavix::X1::CaptureOptions& o, double* depth) {
    int radius = o.smoothness;  // Off 0, Weak 1, Normal 2, Strong 3
    // A kernel of 5 pixels reaches 2 to either side. Whichever of the two settings reaches further
    // decides the radius.
    if (o.bilateral_filter_kernal_size >= 3) radius = std::max(radius, o.bilateral_filter_kernal_size / 2);
    if (radius <= 0) return;
    const double space = o.bilateral_filter_space_sigma > 0 ? o.bilateral_filter_space_sigma
                                                            : std::max(0.5, o.smooth_sigma);
    const double step_mm = o.bilateral_filter_depth_sigma > 0 ? 3 * o.bilateral_filter_depth_sigma : 0;
    std::vector<double> weight(radius + 1);
    for (int k = 0; k <= radius; ++k) weight[k] = std::exp(-0.5 * k * k / (space * space));
    const std::size_t n = std::size_t(m.width) * m.height;
    if (!allocate(n, 0.0, &state.scratch)) return;
    double* tmp = state.scratch.data();
    // Works on lines instead of rows or columns: stride_c steps along a line and stride_r from one
    // line to the next. Reading from one buffer and writing to another keeps smoothed values out
    // of their neighbours' sums, so the split into bands makes no difference.
    auto pass = [&](const double* in, double* out, int stride_c, int stride_r, int count_c, int count_r) {
        parallel_rows(count_r, [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r) {
                for (int c = 0; c < count_c; ++c) {
                    const std::size_t i = std::size_t(r) * stride_r + std::size_t(c) * stride_c;
                    const double z = in[i];
                    // Empty pixels stay empty: smoothing never fills holes.
                    if (z == 0) {
                        out[i] = 0;
                        continue;
                    }
                    const double limit = step_mm > 0 ? step_mm : 0.004 * z;  // auto: 0.4 % of depth
                    double sum = z * weight[0], wsum = weight[0];
                    for (int k = 1; k <= radius; ++k) {
                        for (int side : {-k, k}) {
                            const int cc = c + side;
                            if (cc < 0 || cc >= count_c) continue;
                            const double zn = in[std::size_t(r) * stride_r + std::size_t(cc) * stride_c];
                            // Neighbours across a depth step are left out, so edges stay sharp.
                            // For a depth of 1000 mm the automatic limit is 4 mm: with a radius of
                            // 1 and a space sigma of 1, a neighbour at 1002 counts with weight
                            // 0.607 and one at 1100 not at all, which gives 1000.76.
                            if (zn == 0 || std::fabs(zn - z) > limit) continue;
                            sum += zn * weight[k];
                            wsum += weight[k];
                        }
                    }
                    // Dividing by the weights actually used keeps the depth level where neighbours
                    // are missing, at the image border or next to a hole.
                    out[i] = sum / wsum;
                }
            }
        });
    };
    pass(depth, tmp, 1, m.width, m.width, m.height);
    // The second pass swaps the strides, so its lines are the image's columns. It writes back into
    // the depth buffer, where the caller expects the result.
    pass(tmp, depth, m.width, 1, m.height, m.width);
}

// Noise removal: a point is isolated when fewer than `needed` (a tenth of
// noise_removal_point_number, from 1 to 8) of its eight neighbours lie within
// the distance of its depth (auto: 0.5 % of the depth, at least 1 mm).
struct NoiseRemoval {
    bool on = false, manual = false;
    int needed = 0;
    double distance = 0;
    // capture_locked uses this to know how far it must stay behind the rows being rendered. A test
    // that read further away would have to raise it.
    static constexpr int kReach = 1;  // rows the decision reads on either side

    explicit NoiseRemoval(const Tavix::X1::CaptureOptions& o) {
        manual = o.noise_removal_distance > 0;
        // A distance above 0 turns the filter on by itself and overrides the automatic limit. A
        // point number of 0 turns it off in either case.
        on = (o.use_auto_noise_removal || manual) && o.noise_removal_point_number > 0;
        // A point number of 45 asks for 4 close neighbours, anything below 20 for 1, and 80 or
        // more for all 8.
        needed = std::clamp(o.noise_removal_point_number / 10, 1, 8);
        distance = o.noise_removal_distance;
    }

    bool isolated(const double* depth, int width, int height, int r, int c) const {
        const double z = depth[std::size_t(r) * width + c];
        // The 0.5 % rule gives 5 mm at a depth of 1000 mm, and below 200 mm the floor of 1 mm
        // takes over.
        const double limit = manual ? distance : std::max(1.0, 0.005 * z);
        int close = 0;
        // Inner pixels read their eight neighbours directly. The loops below do the same with
        // bounds checks for pixels on the border, which have fewer neighbours but need the same
        // number: a corner has three, so it is dropped whenever four or more are asked for.
        if (r > 0 && r + 1 < height && c > 0 && c + 1 < width) {
            const double* p = depth + std::size_t(r) * width + c;
            const double near[8] = {p[-width - 1], p[-width], p[-width + 1], p[-1],
                                    p[1],          p[width - 1], p[width], p[width + 1]};
            for (double zn : near) close += zn != 0 && std::fabs(zn - z) <= limit;
            return close < needed;
        }
        for (int rr = std::max(0, r - 1); rr <= std::min(height - 1, r + 1); ++rr) {
            const double* row = depth + std::size_t(rr) * width;
            for (int cc = std::max(0, c - 1); cc <= std::min(width - 1, c + 1); ++cc)
                close += (rr != r || cc != c) && row[cc] != 0 && std::fabs(row[cc] - z) <= limit;
        }
        return close < needed;
    }
};

// Downsampling keeps one point per cell of about downsample_distance across.
bool on_grid(const CameraModel& m, double distance_mm, double depth_mm, int r, int c) {
    // Converts the distance to pixels at this depth. For 2 mm, a focal length of 1200 pixels and a
    // depth of 600 mm the step is 4, which keeps one pixel in 16. The depth must not be 0, which
    // the caller tests first.
    const int step = std::max(1, static_cast<int>(distance_mm * m.fx / depth_mm));
    return r % step == 0 && c % step == 0;
}

// Points from depths along each pixel's ray, dropping isolated points. The
// depths stay untouched until every decision is made, so none depends on the
// order of the rows.
void write_points(const RenderCache& cache, const Pose& out, bool identity, const NoiseRemoval& noise,
                  double downsample_mm, double* depth, double* confidence, double* points) {
    const CameraModel& m = cache.model;
    const int width = m.width, height = m.height;
    std::mutex mutex;
    std::vector<std::size_t> dropped;
    parallel_rows(height, [&](int r0, int r1) {
        std::vector<std::size_t> mine;
        for (int r = r0; r < r1; ++r) {
            for (int c = 0; c < width; ++c) {
                const std::size_t i = std::size_t(r) * width + c;
                double* p = points + 3 * i;
                // The order of the tests counts: the grid test divides by the depth, so empty
                // pixels must be sorted out before it, and the costlier neighbour test runs last.
                if (depth[i] == 0 || (downsample_mm > 0 && !on_grid(m, downsample_mm, depth[i], r, c)) ||
                    (noise.on && noise.isolated(depth, width, height, r, c))) {
                    // Only pixels that had a depth are recorded. Their points are already NaN,
                    // while their depths must wait because neighbours may still read them.
                    if (depth[i] != 0) mine.push_back(i);
                    p[0] = p[1] = p[2] = kNaN;
                    continue;
                }
                put_point(cache, out, identity, i, depth[i], p);
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        dropped.insert(dropped.end(), mine.begin(), mine.end());
    });
    // Runs after all bands have ended, so the depth and confidence maps agree with the points
    // without having influenced any decision.
    for (std::size_t i : dropped) depth[i] = 0, confidence[i] = 0;
}

// The isolated points of row r, appended to *dropped. Most points settle
// it with their four nearest neighbours; the diagonals count only when needed.
void find_isolated(const CameraModel& m, const NoiseRemoval& noise, const double* depth, int r,
                   std::vector<std::size_t>* dropped) {
    const int width = m.width;
    const std::size_t first = std::size_t(r) * width;
    auto check = [&](int c) {
        if (depth[first + c] != 0 && noise.isolated(depth, width, m.height, r, c)) dropped->push_back(first + c);
    };
    // The fast path needs a row above, a row below and at least one inner pixel. The first and
    // last row of the image take the full test instead.
    if (r == 0 || r + 1 >= m.height || width < 3) {
        for (int c = 0; c < width; ++c) check(c);
        return;
    }
    const double* row = depth + first;
    // One formula, max(floor, scale * z), covers both limits: a manual distance sets the scale to
    // 0, and the automatic one uses 0.5 % with a floor of 1 mm. It must agree with the limit in
    // NoiseRemoval::isolated.
    const double scale = noise.manual ? 0.0 : 0.005, floor = noise.manual ? noise.distance : 1.0;
    const int needed = noise.needed;
    check(0);
    // The four nearest neighbours counted without branches, two pixels at a
    // time; the diagonals only for the few points that leaves short.
    auto settle = [&](int c) {
        // The four nearest neighbours are a subset of the eight, so a point that finds enough
        // among them cannot be isolated. Only when they fall short does the full test decide.
        if (noise.isolated(depth, width, m.height, r, c)) dropped->push_back(first + c);
    };
    const double* above = row - width;
    const double* below = row + width;
    int c = 1;
#if defined(__SSE2__)
    const __m128d floor2 = _mm_set1_pd(floor), scale2 = _mm_set1_pd(scale), zero = _mm_setzero_pd();
    const __m128d one = _mm_set1_pd(1.0), enough = _mm_set1_pd(needed), sign = _mm_set1_pd(-0.0);
    // Handles columns c and c + 1. The loads at row + c + 1 reach column c + 2, so the condition
    // keeps them inside the row.
    for (; c + 2 < width; c += 2) {
        const __m128d z = _mm_loadu_pd(row + c);
        const __m128d limit = _mm_max_pd(floor2, _mm_mul_pd(scale2, z));
        auto near = [&](const double* at) {
            const __m128d zn = _mm_loadu_pd(at);
            // Clearing the sign bit gives the absolute difference. A neighbour of 0 is empty and
            // must not count, however small the difference is.
            const __m128d close = _mm_and_pd(_mm_cmpneq_pd(zn, zero),
                                             _mm_cmple_pd(_mm_andnot_pd(sign, _mm_sub_pd(zn, z)), limit));
            return _mm_and_pd(close, one);
        };
        const __m128d count = _mm_add_pd(_mm_add_pd(near(row + c - 1), near(row + c + 1)),
                                         _mm_add_pd(near(above + c), near(below + c)));
        // Bit 0 stands for pixel c and bit 1 for c + 1. Empty pixels are masked out, so they are
        // not reported as isolated.
        const int short_of = _mm_movemask_pd(_mm_and_pd(_mm_cmpneq_pd(z, zero), _mm_cmplt_pd(count, enough)));
        if (short_of & 1) settle(c);
        if (short_of & 2) settle(c + 1);
    }
#endif
    // Finishes the inner pixels the pairs left over, or all of them without SSE2, by the same
    // rule.
    for (; c + 1 < width; ++c) {
        const double z = row[c];
        if (z == 0) continue;
        const double limit = std::max(floor, scale * z);
        auto near = [&](double zn) { return int(zn != 0 && std::fabs(zn - z) <= limit); };
        if (near(row[c - 1]) + near(row[c + 1]) + near(above[c]) + near(below[c]) < needed) settle(c);
    }
    check(width - 1);
}

// Invalidates the points found isolated: depths change only once every
// decision is made, so none depends on the order of the rows.
void drop(const std::vector<std::size_t>& dropped, double* depth, double* confidence, double* points) {
    for (std::size_t i : dropped) {
        depth[i] = 0, confidence[i] = 0;
        points[3 * i] = points[3 * i + 1] = points[3 * i + 2] = kNaN;
    }
}

// Normals from the neighbours `step` pixels away, facing the camera.
void write_normals(int width, int height, const Pose& out, int step, const double* points, double* normals) {
    struct {
        int width, height;
    } m{width, height};
    // The camera's centre in the frame the points are given in; the direction of each normal is
    // settled against it.
    const Vec3 eye = out.apply({0, 0, 0});
    auto at = [&](int r, int c, Vec3* v) {
        if (r < 0 || r >= m.height || c < 0 || c >= m.width) return false;
        const double* p = points + 3 * (std::size_t(r) * m.width + c);
        // Invalid points have all three coordinates set to NaN, so testing the first is enough.
        if (std::isnan(p[0])) return false;
        *v = {p[0], p[1], p[2]};
        return true;
    };
    parallel_rows(m.height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            for (int c = 0; c < m.width; ++c) {
                double* n = normals + 3 * (std::size_t(r) * m.width + c);
                Vec3 p, a, b, d, e;
                if (!at(r, c, &p)) {
                    n[0] = n[1] = n[2] = kNaN;
                    continue;
                }
                // Takes the neighbour ahead or, where that is missing, the one behind. Both
                // differences point the same way along the axis, so the sign of the cross product
                // does not flip. With neither present the vector is zero.
                const Vec3 du = at(r, c + step, &a) ? a - p : (at(r, c - step, &b) ? p - b : Vec3{});
                const Vec3 dv = at(r + step, c, &d) ? d - p : (at(r - step, c, &e) ? p - e : Vec3{});
                Vec3 normal = normalized(cross(du, dv));
                // Without a usable neighbour along an axis, or with both differences in line,
                // there is no plane. The normal then points straight at the camera, so a valid
                // point never lacks one.
                if (dot(normal, normal) == 0) normal = normalized(eye - p);
                if (dot(normal, eye - p) < 0) normal = -1.0 * normal;
                n[0] = normal.x, n[1] = normal.y, n[2] = normal.z;
            }
        }
    });
}

}  // namespace

void release_frames(CameraObject& camera) {
    std::shared_ptr<CaptureState> state;
    {
        // The camera's mutex is held just long enough to copy the pointer. Keeping it while
        // waiting for the state's mutex could deadlock with a capture, which takes the two in the
        // opposite order.
        std::lock_guard<std::mutex> lock(camera.mutex);
        state = camera.capture;
    }
    // No state means that nothing was captured yet, so there is nothing to release.
    if (!state) return;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->release();
}

namespace {

// One capture with the camera `camid`, its state locked. `fixed_out`: the
// output frame to use instead of the camera's own settings.
bool capture_locked(CameraObject& camera, CaptureState* state, const Tavix::X1::CaptureOptions* options,
                    bool take_3d, Tavix::CameraID camid, const Pose* fixed_out, const World& world_now) {
    // Without options the last accepted ones are repeated, or the defaults if there are none. It
    // is a copy, so the caller's record is not read again later.
    const Tavix::X1::CaptureOptions o = options ? *options : (state->have_options ? state->last_options
                                                                                  : Tavix::X1::CaptureOptions{});
    const World* w = &world_now;
    const Tavix::DeviceInfo& info = camera.device->info;
    const CameraModel model = camera_model(*w, info, camid);
    // Everything that can be refused is checked before the old frames go, so a capture with bad
    // options leaves the last result readable.
    if (!check_options(o, camera, model)) return false;
    auto cache = render_cache(*w, info, camid);
    const std::string serial(info.sn, strnlen(info.sn, sizeof info.sn));
    auto replay_it = w->replays.find(serial);
    // A replay stored under the device's serial number takes the place of the simulated image and
    // points. Its size then rules the frame, not that of the camera model.
    const World::Replay* replay = replay_it == w->replays.end() ? nullptr : replay_it->second.get();

    // Has to come before the buffers are taken below, since it is what fills the spares.
    state->release();
    // Restarting the count on a new world version makes a sequence of captures repeatable: the
    // same world and options give the same noise, frame by frame.
    if (w->version != state->world_version) state->world_version = w->version, state->frame = 0;
    if (options) state->have_options = true, state->last_options = o;

    // A 2D capture takes its image even when enable_2d_in_capture is off. The counter is advanced
    // here, so later steps that belong to the same frame must use state->frame - 1.
    Job job{w, cache.get(), &o, o.enable_2d_in_capture || !take_3d, take_3d, {1, 1, 1}, state->frame++,
            nullptr, 1, nullptr, nullptr};
    {
        std::lock_guard<std::mutex> camera_lock(camera.mutex);
        std::copy(camera.balance, camera.balance + 3, job.balance);
    }
    std::copy(state->projector_tint, state->projector_tint + 3, job.tint);
    const int width = replay ? replay->width : model.width, height = replay ? replay->height : model.height;
    const Tavix::Size size{width, height};
    const std::size_t n = std::size_t(width) * height;

    // Image.
    std::shared_ptr<ImageObject> image;
    // A replay without image channels yields no image, although one was asked for.
    if (job.take_image && (!replay || replay->image_channels)) {
        image = std::make_shared<ImageObject>();
        const int channels = replay ? replay->image_channels : (model.colour ? 3 : 1);
        image->type = channels == 3 ? Tavix::ImageType::RGB8 : Tavix::ImageType::Mono8;
        image->size = size;
        if (!take(&state->spare_pixels, n * channels, &image->storage)) return false;
        image->data = image->storage.data();
    }
    // Remembered so that a later request for the image can say why there is none.
    state->image_off = !job.take_image;
    job.image = image.get();

    std::shared_ptr<PointMapObject> points;
    std::shared_ptr<MapObject> depth, confidence;
    if (take_3d) {
        points = std::make_shared<PointMapObject>();
        points->type = o.calc_normal ? Tavix::PointMapType::PointsNormals : Tavix::PointMapType::PointsOnly;
        points->size = size;
        depth = std::make_shared<MapObject>();
        confidence = std::make_shared<MapObject>();
        depth->size = confidence->size = size;
        if (!take(&state->spare_points, 3 * n, &points->storage) || !take(&state->spare_depth, n, &depth->values) ||
            !take(&state->spare_confidence, n, &confidence->values))
            return false;
        if (o.calc_normal && !take(&state->spare_normals, 3 * n, &points->normals)) return false;
        points->points = points->storage.data();
        points->timestamp = camera_timestamp_us(camera);
        job.depth = depth->values.data();
        job.confidence = confidence->values.data();
    }

    const Pose out = fixed_out ? *fixed_out : output_frame(*state, o, model, *w);
    // With a fixed frame the flag stays false, so points go through `out` even if that is the
    // identity. Otherwise it is set when the points are wanted in camera coordinates and no custom
    // frame is selected.
    const bool identity = fixed_out ? false : !state->custom.coordinate_select && o.transform_to_camera;
    job.out = &out;
    job.identity = identity;
    // Must cover every case in which smooth_depth or the downsampling in write_points has work to
    // do. If it is false the points are written in the first pass, and neither of the two
    // functions is called.
    const bool moves_depths = o.smoothness != Tavix::SmoothnessLevel_Off || o.bilateral_filter_kernal_size >= 3 ||
                              o.downsample_distance > 0;
    if (take_3d && !replay && !moves_depths) job.points = points->points;
    if (replay) {
        if (image) std::memcpy(image->data, replay->image.data(), replay->image.size());
        if (take_3d) {
            for (std::size_t i = 0; i < n; ++i) {
                const double* p = &replay->points[3 * i];
                const double mm = p[2] * 1000.0;
                // A replay carries points in metres in camera coordinates. Only the truncation
                // limits are applied to it: region, confidence threshold and filters do not take
                // part, and every valid point gets confidence 1.
                const bool valid = !std::isnan(p[0]) && mm >= o.truncate_z_min && mm <= o.truncate_z_max;
                Vec3 v = identity ? Vec3{p[0], p[1], p[2]} : out.apply({p[0], p[1], p[2]});
                double* q = points->points + 3 * i;
                q[0] = valid ? v.x : kNaN, q[1] = valid ? v.y : kNaN, q[2] = valid ? v.z : kNaN;
                job.depth[i] = valid ? mm : 0;
                job.confidence[i] = valid ? 1 : 0;
            }
        }
    } else {
        std::vector<Exposure3d> exposures;
        // The entries of the HDR lists replace the main 3D exposure, gain, brightness and scan
        // count; they do not come on top of them.
        if (o.hdr_exposure_times >= 2) {
            for (int i = 0; i < o.hdr_exposure_times; ++i) {
                const double g = o.hdr_exposure_time_content[i] * db_to_linear(o.hdr_gain_content[i]);
                exposures.push_back({kAmbient3d * g, kModulation * g * o.hdr_projector_brightness_content[i] / 255.0,
                                     double(o.hdr_scan_times_content[i])});
            }
        } else {
            const double g = o.exposure_time_3d * db_to_linear(o.gain_3d);
            exposures.push_back({kAmbient3d * g, kModulation * g * o.projector_brightness / 255.0, double(o.scan_times)});
        }
        const GammaTable gamma(o.gamma_2d);
        // With the points written in this pass, noise removal follows a row
        // behind, while the rows it reads are still in the cache; the rows at
        // a band's ends wait for the neighbouring band.
        const NoiseRemoval noise(o);
        const bool follow = job.points && noise.on;
        std::mutex mutex;
        std::vector<std::size_t> dropped;
        std::vector<std::pair<int, int>> bands;
        parallel_rows(model.height, [&](int r0, int r1) {
            std::vector<std::size_t> mine;
            for (int r = r0; r < r1; ++r) {
                if (job.image) render_image_rows(job, gamma, r, r + 1);
                // The exposure count is turned into a template argument here, so the usual case
                // runs the loop that measures four pixels at a time.
                if (take_3d && exposures.size() == 1) render_depth_rows<true>(job, exposures, r, r + 1);
                else if (take_3d) render_depth_rows<false>(job, exposures, r, r + 1);
                // Row r - 1 can be judged once row r is there. For a band of rows 0 to 134, row 1
                // is tested after row 2 and row 133 after row 134; rows 0 and 134 stay open. The
                // depths are left unchanged meanwhile, as the next row's test still reads them.
                const int behind = r - NoiseRemoval::kReach;
                if (follow && behind >= r0 + NoiseRemoval::kReach)
                    find_isolated(model, noise, job.depth, behind, &mine);
            }
            std::lock_guard<std::mutex> lock(mutex);
            dropped.insert(dropped.end(), mine.begin(), mine.end());
            bands.push_back({r0, r1});
        });
        if (follow) {
            // Now all bands are complete, so their first and last rows can look across to the
            // neighbouring band.
            for (auto [r0, r1] : bands) {
                const int reach = NoiseRemoval::kReach;
                for (int r = r0; r < std::min(r0 + reach, r1); ++r)
                    find_isolated(model, noise, job.depth, r, &dropped);
                // Starting no earlier than r0 + reach keeps a band of a single row from being
                // tested twice.
                for (int r = std::max(r0 + reach, r1 - reach); r < r1; ++r)
                    find_isolated(model, noise, job.depth, r, &dropped);
            }
            drop(dropped, job.depth, job.confidence, points->points);
        }
        if (take_3d && !job.points) {
            // Smoothing comes first, so that noise removal, downsampling and the points themselves
            // all work on the final depths.
            smooth_depth(*state, model, o, job.depth);
            write_points(*cache, out, identity, noise, o.downsample_distance, job.depth, job.confidence,
                         points->points);
        }
    }
    // Normals are made last, from the finished points: dropped ones are NaN by now and do not tilt
    // their neighbours' planes.
    if (take_3d && o.calc_normal)
        write_normals(width, height, out, std::max(1, int(o.calc_normal_radius)), points->points,
                      points->normals.data());

    // Frames are registered only when everything has succeeded, so a capture that fails earlier
    // publishes no half-filled maps.
    if (image) state->frames.image = images().add<Tavix::Image>(image);
    if (take_3d) {
        state->frames.points = points;
        state->frames.pointmap = pointmaps().add<Tavix::PointMap>(points);
        state->frames.depth = depth_maps().add<Tavix::DepthMap>(depth);
        state->frames.confidence = confidence_maps().add<Tavix::ConfidenceMap>(confidence);
        state->have_3d = true;
        // Kept together with the options used, so that the pattern images can be made on request
        // from the scene this capture saw.
        state->cache = cache;
        state->used = o;
    }
    note_capture(camera);  // the device warms with use
    return true;
}

}  // namespace

bool capture(CameraObject& camera, const Tavix::X1::CaptureOptions* options, bool take_3d) {
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    // An X2 capture may have left a projector colour in the state; this path always works with
    // white light.
    std::fill(state->projector_tint, state->projector_tint + 3, 1.0f);
    // One world is fetched here and used for the whole capture, so geometry, seed and poses belong
    // together.
    auto w = world();
    return capture_locked(camera, state.get(), options, take_3d, single_camera(camera), nullptr, *w);
}

}  // namespace tvx

namespace tvx {
namespace {

// Looks up one kind of frame and, if it is missing, works out the reason from what the last
// capture left behind. A handle index of 0 means that there is no such frame.
template <class H>
H current(CameraObject& camera, H Frames::*member, bool needs_3d) {
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    const H handle = state->frames.*member;
    if (handle.index) return handle;
    if (!needs_3d && state->image_off)
        return fail(H{}, kErrState, "the last capture had enable_2d_in_capture false: it took no image");
    // An image without 3D data can only come from a 2D capture, so that is what the message says.
    if (needs_3d && (state->frames.image.index || state->frames.image_right.index))
        return fail(H{}, kErrState, "the last capture was a 2D capture: it made no 3D data");
    return fail(H{}, kErrState, "no capture yet: call Capture first");
}

}  // namespace

Tavix::Image frame_image(CameraObject& camera) { return current(camera, &Frames::image, false); }
Tavix::PointMap frame_pointmap(CameraObject& camera) { return current(camera, &Frames::pointmap, true); }
Tavix::DepthMap frame_depth(CameraObject& camera) { return current(camera, &Frames::depth, true); }
Tavix::ConfidenceMap frame_confidence(CameraObject& camera) { return current(camera, &Frames::confidence, true); }

// The mesh is built on first request and then kept with the frames, so repeated calls return the
// same handle until the next capture releases it. The state stays locked during triangulation,
// which keeps the points from being replaced underneath.
Tavix::Mesh frame_mesh(CameraObject& camera) {
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    Frames& f = state->frames;
    if (f.mesh.index) return f.mesh;
    if (!state->have_3d) {
        if (f.image.index) return fail(Tavix::Mesh{}, kErrState, "the last capture was a 2D capture: it made no 3D data");
        return fail(Tavix::Mesh{}, kErrState, "no capture yet: call Capture first");
    }
    // Neighbours further apart than a few pixels' footprint are not joined.
    f.mesh = triangulate(f.points->size, f.points->points, 0.01);
    return f.mesh;
}

// Keeps a camera's output frame: a selector among `frames` and a rigid 4x4.
template <class Options>
bool store_custom_transform(CameraObject& camera, const Options& options, Options CaptureState::*slot,
                            std::initializer_list<int> frames, const char* refusal) {
    // Each camera type passes the selectors it knows, so a value that is valid for the other type
    // is refused here.
    if (std::find(frames.begin(), frames.end(), int(options.coordinate_select)) == frames.end())
        return fail(false, kErrInvalidArgument,
                    "coordinate_select " + std::to_string(options.coordinate_select) + refusal);
    Pose pose;
    // The parsed pose is thrown away and the options are stored as given. The check lets the
    // capture code convert the matrix again later without handling a failure.
    if (!pose_from_matrix(options.transform, &pose))
        return fail(false, kErrInvalidArgument,
                    "transform must be a finite invertible 4x4 matrix whose last row is 0 0 0 1");
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    (*state).*slot = options;
    return true;
}

// Returns a copy made under the lock, so a transform set at the same time is seen either
// completely or not at all.
template <class Options>
Options stored_custom_transform(CameraObject& camera, Options CaptureState::*slot) {
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    return (*state).*slot;
}

bool set_custom_transform(CameraObject& camera, const Tavix::X1::CustomTransformOptions& options) {
    using CT = Tavix::X1::CustomTransformOptions;
    return store_custom_transform(camera, options, &CaptureState::custom,
                                  {CT::CoordinateSelect_Disabled, CT::CoordinateSelect_Camera,
                                   CT::CoordinateSelect_CaliBoard},
                                  " is not a frame of an X1");
}

Tavix::X1::CustomTransformOptions custom_transform(CameraObject& camera) {
    return stored_custom_transform(camera, &CaptureState::custom);
}

CameraModel model_of(const CameraObject& camera) {
    return camera_model(*world(), camera.device->info, single_camera(camera));
}

namespace {

// For a single camera, CameraID_NONE means the camera itself and any named one is refused. An X2
// needs exactly one camera that it really has.
bool model_of_camera(const CameraObject& camera, Tavix::CameraID which, CameraModel* out) {
    if (which == Tavix::CameraID_NONE && !camera.stereo) {
        *out = model_of(camera);
        return true;
    }
    // bit & (bit - 1) clears the lowest set bit, so what remains is non-zero when several cameras
    // are named at once: 0110 & 0101 leaves 0100.
    const auto bit = static_cast<std::uint32_t>(which);
    if (!camera.stereo || bit == 0 || (bit & (bit - 1)) != 0 || !(bit & static_cast<std::uint32_t>(camera.camid)))
        return fail(false, kErrInvalidArgument, "the device has no camera " + std::to_string(which));
    *out = camera_model(*world(), camera.device->info, which);
    return true;
}

}  // namespace

bool write_resolution(const CameraObject& camera, Tavix::Size& size) {
    const CameraModel m = model_of(camera);  // the grid of the maps
    size.width = m.width;
    size.height = m.height;
    return true;
}

bool write_intrinsics(const CameraObject& camera, Tavix::CameraID which, float* intrinsic9, float* distortion5) {
    CameraModel m;
    if (!model_of_camera(camera, which, &m)) return false;
    // Row by row: focal lengths on the diagonal, the principal point in the last column. The
    // caller provides room for nine floats here and for the whole distortion array below.
    const float k[9] = {m.fx, 0, m.cx, 0, m.fy, m.cy, 0, 0, 1};
    std::memcpy(intrinsic9, k, sizeof k);
    std::memcpy(distortion5, m.distortion, sizeof m.distortion);
    return true;
}

bool write_extrinsics(const CameraObject& camera, Tavix::CameraID which, float* matrix16) {
    CameraModel m;
    if (!model_of_camera(camera, which, &m)) return false;
    std::memcpy(matrix16, m.pose, sizeof m.pose);
    return true;
}

// Measures a region as a 2D image would show it, but straight from the render cache: no noise is
// added, no frame is stored and the last capture stays as it is.
bool preview_stats(const CameraObject& camera, const ImageSettings& settings, Tavix::ROI roi, RegionStats* out) {
    if (!out) return fail(false, kErrInvalidArgument, "no statistics record");
    if (!check_exposure("exposure time", settings.exposure_ms) || !check_gain("gain", settings.gain_db) ||
        !check_gamma("gamma", settings.gamma) || !check_brightness("projector brightness", settings.projector_brightness))
        return false;
    auto w = world();
    const Tavix::CameraID camid = single_camera(camera);
    auto cache = render_cache(*w, camera.device->info, camid);
    const CameraModel& m = cache->model;
    if (!check_roi(roi, m)) return false;
    const bool whole = roi.width == 0 && roi.height == 0;
    const int x0 = whole ? 0 : roi.x, x1 = whole ? m.width : roi.x + roi.width;
    const int y0 = whole ? 0 : roi.y, y1 = whole ? m.height : roi.y + roi.height;
    const double area = double(x1 - x0) * (y1 - y0);
    // Thins large regions to some ten thousand samples. A full 1280 x 1024 image gives the square
    // root of 32.8, cut to 5, so every fifth pixel in both directions is read, 52,480 in all;
    // regions up to 40,000 pixels are read completely.
    const int stride = std::max(1, static_cast<int>(std::sqrt(area / 40000.0)));
    const double scale = settings.exposure_ms * db_to_linear(settings.gain_db);
    const double projector = settings.projector_on ? kProjector2d * settings.projector_brightness / 255.0 : 0;
    const GammaTable gamma(settings.gamma);
    float balance[3];
    {
        // The record is the caller's to keep const; its lock is still ours to take.
        std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(camera.mutex));
        std::copy(camera.balance, camera.balance + 3, balance);
    }
    RegionStats stats{};
    double sums[3] = {0, 0, 0};
    std::uint64_t count = 0, saturated = 0, dark = 0;
    for (int r = y0; r < y1; r += stride) {
        for (int c = x0; c < x1; c += stride) {
            const std::size_t i = std::size_t(r) * m.width + c;
            const double shade = kAmbient2d * scale, lit = projector * scale;
            int captured[3], raw[3];
            if (!m.colour) {
                const Texel& t = cache->texels[i];
                raw[0] = raw[1] = raw[2] = captured[0] = captured[1] = captured[2] =
                    gamma(std::min(shade * t.shade() + lit * t.lit(), 1.0));
            } else {
                const Colour& colour = cache->colours[i];
                for (int k = 0; k < 3; ++k) {
                    const double linear = std::min(shade * colour.shade[k] + lit * colour.lit[k], 1.0);
                    raw[k] = gamma(linear);
                    // Clipped first and balanced second, in the order render_image_rows uses, so
                    // that the statistics agree with a captured image.
                    captured[k] = gamma(linear * balance[k]);
                }
            }
            // The means come from the levels before balancing and so do not move when the balance
            // is changed. The histogram and both fractions below use the balanced levels.
            for (int k = 0; k < 3; ++k) sums[k] += raw[k];
            const int top = std::max({captured[0], captured[1], captured[2]});
            // One channel at 255 is enough to call a pixel saturated, while it counts as dark only
            // if its brightest channel is dark.
            if (top == 255) ++saturated;
            if (top <= kDarkLevel) ++dark;
            ++stats.histogram[m.colour ? (captured[0] + captured[1] + captured[2]) / 3 : captured[0]];
            ++count;
        }
    }
    // There is at least one sample, since check_roi refuses empty regions, so the divisions are
    // defined.
    for (int k = 0; k < 3; ++k) stats.mean[k] = sums[k] / count;
    stats.saturated_fraction = double(saturated) / count;
    stats.dark_fraction = double(dark) / count;
    *out = stats;
    return true;
}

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
    // The patterns are drawn with the main 3D exposure, also when the capture itself used HDR
    // entries.
    const double g = o.exposure_time_3d * db_to_linear(o.gain_3d);
    const double ambient = kAmbient3d * g, modulation = kModulation * g * o.projector_brightness / 255.0;
    const Pose camera_to_world = m.camera_to_world();
    const Pose world_to_projector = inverse(m.projector_pose);
    const std::size_t page = std::size_t(m.width) * m.height;
    std::vector<std::uint8_t> pixels;
    if (!allocate<std::uint8_t>(page * kPages, 0, &pixels)) return false;
    const GammaTable gamma(o.gamma_3d);
    for (std::size_t i = 0; i < page; ++i) {
        const Texel& t = cache.texels[i];
        // Pixels that see nothing stay black on all eleven pages.
        if (t.z == 0) continue;
        const Vec3 p = world_to_projector.apply(
            camera_to_world.apply({cache.rays[2 * i] * t.z, cache.rays[2 * i + 1] * t.z, double(t.z)}));
        // A pinhole projection into the projector, whose image centre lies at column 640.
        const double column = kProjectorFocal * p.x / p.z + kProjectorWidth / 2;
        const double a = ambient * t.shade(), mod = modulation * t.lit();
        for (int k = 0; k < kPhases; ++k) {
            // One period covers 20 projector columns, and each page shifts the fringe by a quarter
            // turn. The cosine is mapped to 0..1, so the level swings between ambient light and
            // ambient plus full modulation.
            const double phase = 2 * 3.14159265358979 * column / kPeriod + k * 3.14159265358979 / 2;
            pixels[k * page + i] = gamma(a + mod * 0.5 * (1 + std::cos(phase)));
        }
        // 128 stripes over 1280 columns are 10 columns each. Column 645 lies in stripe 64; its
        // Gray code is 64 ^ 32 = 96, binary 1100000, so the first two stripe pages are lit there.
        // Neighbouring stripes differ in a single bit.
        const int code = std::clamp(static_cast<int>(column * 128 / kProjectorWidth), 0, 127);
        const int gray = code ^ (code >> 1);
        // The highest bit comes first, so the pages run from the coarsest stripes to the finest.
        for (int b = 0; b < kGrayBits; ++b)
            pixels[(kPhases + b) * page + i] = gamma(a + mod * ((gray >> (kGrayBits - 1 - b)) & 1));
    }
    std::string error;
    if (!files::write_png(filename, m.width, m.height * kPages, 1, 8, pixels.data(), &error))
        return fail(false, kErrIo, error);
    return true;
}

}  // namespace tvx

namespace tvx {

namespace {

// The settings an X2 capture shares with an X1 one.
Tavix::X1::CaptureOptions single_camera_options(const Tavix::X2::CaptureOptions& o2) {
    // Fields without a counterpart here keep their X1 defaults. transform_to_camera is among them
    // on purpose of the types: an X2 names a camera there, and capture_x2 works out its output
    // frame itself.
    Tavix::X1::CaptureOptions o{};
    o.calc_normal = o2.calc_normal;
    o.calc_normal_radius = o2.calc_normal_radius;
    o.light_contrast_threshold = o2.light_contrast_threshold;
    o.exposure_time_2d = o2.exposure_time_2d;
    o.exposure_time_3d = o2.exposure_time_3d;
    o.projector_brightness = o2.projector_brightness;
    o.gain_2d = o2.gain_2d;
    o.gain_3d = o2.gain_3d;
    o.gamma_2d = o2.gamma_2d;
    o.gamma_3d = o2.gamma_3d;
    o.hdr_exposure_times = o2.hdr_exposure_times;
    for (int i = 0; i < 3; ++i) {
        o.hdr_exposure_time_content[i] = o2.hdr_exposure_time_content[i];
        o.hdr_gain_content[i] = o2.hdr_gain_content[i];
        o.hdr_projector_brightness_content[i] = o2.hdr_projector_brightness_content[i];
        o.hdr_scan_times_content[i] = o2.hdr_scan_times_content[i];
    }
    o.use_projector_capturing_2d_image = o2.use_projector_capturing_2d_image;
    o.smoothness = o2.smoothness;
    o.use_auto_noise_removal = o2.use_auto_noise_removal;
    o.noise_removal_distance = o2.noise_removal_distance;
    o.noise_removal_point_number = o2.noise_removal_point_number;
    o.downsample_distance = o2.downsample_distance;
    o.capture_mode = o2.capture_mode;
    o.confidence_threshold = o2.confidence_threshold;
    o.scan_times = o2.scan_times;
    o.bilateral_filter_kernal_size = o2.bilateral_filter_kernal_size;
    o.bilateral_filter_depth_sigma = o2.bilateral_filter_depth_sigma;
    o.bilateral_filter_space_sigma = o2.bilateral_filter_space_sigma;
    o.use_auto_bilateral_filter = o2.use_auto_bilateral_filter;
    o.smooth_sigma = o2.smooth_sigma;
    o.roi = o2.roi;
    o.enable_2d_in_capture = o2.enable_2d_in_capture;
    o.truncate_z_min = o2.truncate_z_min;
    o.truncate_z_max = o2.truncate_z_max;
    return o;
}

// The projector light the 2D images see per channel: the projector's colour.
void set_projector_tint(CaptureState* state, Tavix::ProjectorColor colour) {
    // White lights all three channels and a single colour just its own. Colour cameras use the
    // tint per channel, mono ones its mean.
    const bool white = colour == Tavix::ProjectorColor_White;
    state->projector_tint[0] = white || colour == Tavix::ProjectorColor_Red ? 1.0f : 0.0f;
    state->projector_tint[1] = white || colour == Tavix::ProjectorColor_Green ? 1.0f : 0.0f;
    state->projector_tint[2] = white || colour == Tavix::ProjectorColor_Blue ? 1.0f : 0.0f;
}

// The right camera's image, with noise of its own, for the current frame.
bool take_right_image(CameraObject& camera, CaptureState* state, const Tavix::X1::CaptureOptions& o,
                      const World& w) {
    auto right_cache = render_cache(w, camera.device->info, Tavix::CameraID_Right);
    const CameraModel& right = right_cache->model;
    auto image = std::make_shared<ImageObject>();
    image->type = right.colour ? Tavix::ImageType::RGB8 : Tavix::ImageType::Mono8;
    image->size = {right.width, right.height};
    const std::size_t bytes = std::size_t(right.width) * right.height * (right.colour ? 3 : 1);
    if (!take(&state->spare_pixels_right, bytes, &image->storage)) return false;
    image->data = image->storage.data();
    // capture_locked has already advanced the counter, so frame - 1 is the frame the left image
    // belongs to. Noise stream 3 differs from the left image's 1, so the two images do not share
    // their noise. This must therefore run after capture_locked.
    Job job{&w, right_cache.get(), &o, true, false, {1, 1, 1}, state->frame - 1, image.get(), 3, nullptr, nullptr};
    std::copy(state->projector_tint, state->projector_tint + 3, job.tint);
    {
        std::lock_guard<std::mutex> camera_lock(camera.mutex);
        std::copy(camera.balance, camera.balance + 3, job.balance);
    }
    const GammaTable gamma(o.gamma_2d);
    parallel_rows(right.height, [&](int r0, int r1) { render_image_rows(job, gamma, r0, r1); });
    state->frames.image_right = images().add<Tavix::Image>(image);
    return true;
}

// Completion: each run of pixels hidden from the right camera, with measured
// pixels at both ends of the run in its row, gets the depth interpolated
// between them along the row, half their lower confidence, and the normal of
// the nearer end. Its correspondence stays NaN: no stereo measurement.
// The frame's own size counts: a replayed frame need not match the camera's,
// and then its points are interpolated between the ends rather than put on
// the camera's rays.
void complete_rows(const RenderCache& left, Tavix::Size frame, const std::vector<std::uint8_t>& hidden,
                   double* depth, double* confidence, double* points, double* normals) {
    constexpr int kLongestRun = 256;  // pixels: wider holes are left open
    const int width = frame.width;
    // The stored rays fit only a frame with the camera model's own size. For any other size pixel
    // i would pick the wrong ray.
    const bool on_rays = frame.width == left.model.width && frame.height == left.model.height;
    parallel_rows(frame.height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            const std::size_t first = std::size_t(r) * width;
            int c = 0;
            while (c < width) {
                if (!hidden[first + c]) {
                    ++c;
                    continue;
                }
                int end = c;
                // The run also passes over pixels that have no depth for other reasons, in order
                // to reach a measured end, but only hidden ones are filled. Going one pixel past
                // the limit is what lets the next test recognise a run that is too long.
                while (end < width && (hidden[first + end] || depth[first + end] == 0) &&
                       end - c <= kLongestRun)
                    ++end;
                const int a = c - 1, b = end;
                // Both ends need a measured depth. When a run was cut at the limit, the remainder
                // starts beside an empty pixel and fails here, so it stays open as well.
                if (a >= 0 && b < width && depth[first + a] != 0 && depth[first + b] != 0 && b - a - 1 <= kLongestRun) {
                    const double za = depth[first + a], zb = depth[first + b];
                    const double trust = 0.5 * std::min(confidence[first + a], confidence[first + b]);
                    for (int k = a + 1; k < b; ++k) {
                        const std::size_t i = first + k;
                        if (!hidden[i]) continue;
                        // Linear in the column: between 1000 mm at column 10 and 1004 mm at column
                        // 14, column 12 gets 1002. The ends themselves are not touched.
                        depth[i] = za + (zb - za) * (k - a) / double(b - a);
                        confidence[i] = trust;
                        if (on_rays) {
                            // The identity pose is right because the points are still in
                            // left-camera coordinates at this stage; capture_x2 moves them to the
                            // output frame afterwards.
                            put_point(left, Pose{}, true, i, depth[i], points + 3 * i);
                        } else {
                            const double t = (k - a) / double(b - a);
                            const double* pa = points + 3 * (first + a);
                            const double* pb = points + 3 * (first + b);
                            for (int j = 0; j < 3; ++j) points[3 * i + j] = pa[j] + (pb[j] - pa[j]) * t;
                        }
                        if (normals) {
                            // A pixel in the exact middle takes the normal of the left end.
                            const std::size_t from = 3 * (first + (k - a <= b - k ? a : b));
                            std::copy(normals + from, normals + from + 3, normals + 3 * i);
                        }
                    }
                }
                c = std::max(end, c + 1);
            }
        }
    });
}

// correspond2d: the right image resampled onto the left camera's grid through
// the correspondence map (nearest pixel), black where there is none, so that
// both images match the maps pixel for pixel. `frame` is the size of the
// maps, which a replayed frame sets.
void register_right_image(Frames& f, Tavix::Size frame, int channels, const double* matches) {
    auto image = images().get(f.image_right);
    if (!image) return;
    const int width = image->size.width, height = image->size.height;
    if (frame.width != width || frame.height != height) return;  // the grids differ: keep the camera's own
    // The resampled image is written over the original, so the pixels are read from a copy: a
    // match may point to a pixel that has already been replaced.
    std::vector<std::uint8_t> source(image->data, image->data + std::size_t(width) * height * channels);
    parallel_rows(height, [&](int r0, int r1) {
        for (std::size_t i = std::size_t(r0) * width; i < std::size_t(r1) * width; ++i) {
            const double u = matches[2 * i], v = matches[2 * i + 1];
            std::uint8_t* to = image->data + i * channels;
            // A pixel without a match has NaN coordinates, which must not reach lround; -1 sends
            // it to the black branch instead.
            const long col = std::isnan(u) ? -1 : std::lround(u), row = std::isnan(v) ? -1 : std::lround(v);
            if (col < 0 || col >= width || row < 0 || row >= height) {
                std::fill(to, to + channels, std::uint8_t{0});
                continue;
            }
            const std::uint8_t* from = source.data() + (std::size_t(row) * width + col) * channels;
            std::copy(from, from + channels, to);
        }
    });
}

}  // namespace

// An X2 capture: the left camera measures (its pipeline as an X1's), the
// right camera must see each point too; the correspondence map gives, for
// each valid left pixel, the right pixel (x, y) its point projects onto.
bool capture_x2(CameraObject& camera, const Tavix::X2::CaptureOptions* options) {
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    // An X2 remembers options in its own form, since the converted ones have lost the output
    // camera, the projector colour and the completion switch.
    const Tavix::X2::CaptureOptions o2 =
        options ? *options : (state->have_x2_options ? state->last_x2 : Tavix::X2::CaptureOptions{});
    if (o2.transform_to_camera != Tavix::CameraID_NONE && o2.transform_to_camera != Tavix::CameraID_Left &&
        o2.transform_to_camera != Tavix::CameraID_Right)
        return fail(false, kErrInvalidArgument,
                    "transform_to_camera " + std::to_string(o2.transform_to_camera) +
                        " is not CameraID_Left, CameraID_Right or CameraID_NONE (the world)");
    const Tavix::X1::CaptureOptions o = single_camera_options(o2);
    set_projector_tint(state.get(), o2.projector_color);

    auto w = world();
    const Tavix::DeviceInfo& info = camera.device->info;
    const Pose camera_frame;
    // Points are asked for in left-camera coordinates, whatever the output frame is, because the
    // visibility test, the matches and the completion all work there.
    if (!capture_locked(camera, state.get(), &o, true, Tavix::CameraID_Left, &camera_frame, *w)) return false;
    // Reached only when the left capture succeeded, so refused options are not repeated by a later
    // call without any.
    if (options) state->have_x2_options = true, state->last_x2 = o2;

    const CameraModel left = camera_model(*w, info, Tavix::CameraID_Left);
    auto right_cache = render_cache(*w, info, Tavix::CameraID_Right);
    const CameraModel& right = right_cache->model;
    Frames& f = state->frames;
    auto point_object = f.points;
    auto depth = depth_maps().get(f.depth);
    auto confidence = confidence_maps().get(f.confidence);

    if (o.enable_2d_in_capture && !take_right_image(camera, state.get(), o, *w)) return false;

    // Correspondence, visibility from the right camera, and the output frame.
    auto correspond = std::make_shared<MapObject>();
    correspond->size = point_object->size;
    correspond->channels = 2;
    // The frame's own size: a replayed frame need not match the camera's.
    const int width = point_object->size.width, height = point_object->size.height;
    const std::size_t n = std::size_t(width) * height;
    if (!take(&state->spare_correspond, 2 * n, &correspond->values)) return false;
    const Pose left_to_world = left.camera_to_world();
    // Left camera to world, then world to right camera.
    const Pose left_to_right = compose(inverse(right.camera_to_world()), left_to_world);
    using CT = Tavix::X2::CustomTransformOptions;
    Pose custom;
    pose_from_matrix(state->custom_x2.transform, &custom);  // checked when it was set
    // The frame chosen by transform_to_camera holds unless a custom frame is selected; the switch
    // below then replaces it entirely.
    Pose out = o2.transform_to_camera == Tavix::CameraID_Left    ? Pose{}
               : o2.transform_to_camera == Tavix::CameraID_Right ? left_to_right
                                                                 : left_to_world;
    switch (state->custom_x2.coordinate_select) {
        case CT::CoordinateSelect_CameraLeft: out = custom; break;
        case CT::CoordinateSelect_CameraRight: out = compose(custom, left_to_right); break;
        case CT::CoordinateSelect_CaliBoard: out = compose(custom, compose(inverse(w->board_pose), left_to_world)); break;
        default: break;
    }
    double* points = point_object->points;
    double* normals = point_object->normals.empty() ? nullptr : point_object->normals.data();
    double* matches = correspond->values.data();
    std::vector<std::uint8_t> hidden;
    if (!allocate<std::uint8_t>(n, 0, &hidden)) return false;
    // Clears point, normal, depth and confidence together, so that all maps agree on which pixels
    // are valid.
    auto drop_point = [&](std::size_t i) {
        double* p = points + 3 * i;
        p[0] = p[1] = p[2] = kNaN;
        if (normals) normals[3 * i] = normals[3 * i + 1] = normals[3 * i + 2] = kNaN;
        depth->values[i] = 0;
        confidence->values[i] = 0;
    };
    parallel_rows(height, [&](int r0, int r1) {
        for (std::size_t i = std::size_t(r0) * width; i < std::size_t(r1) * width; ++i) {
            const double* p = points + 3 * i;
            // Written for every pixel first, because the buffer may still hold the last frame's
            // matches.
            matches[2 * i] = matches[2 * i + 1] = kNaN;
            if (std::isnan(p[2])) continue;
            const Vec3 in_right = left_to_right.apply({p[0], p[1], p[2]});
            // Starting from -1 makes a point behind the right camera fail the bounds test without
            // a case of its own.
            double u = -1, v = -1;
            if (in_right.z > 0) right.project(in_right.x, in_right.y, in_right.z, &u, &v);
            const long col = std::lround(u), row = std::lround(v);
            bool seen = col >= 0 && col < right.width && row >= 0 && row < right.height;
            if (seen) {
                const float z = right_cache->texels[std::size_t(row) * right.width + col].z;
                // The point is visible if the right camera's render shows the same depth at that
                // pixel within 1 %, 10 mm at 1 m. A smaller depth means that something stands in
                // front. The margin also absorbs the noise of the left measurement.
                seen = z != 0 && std::fabs(z - in_right.z) <= 0.01 * in_right.z;
            }
            if (!seen) {  // hidden from the right camera: no stereo measurement
                hidden[i] = 1;
                drop_point(i);
                continue;
            }
            matches[2 * i] = u;
            matches[2 * i + 1] = v;
        }
    });
    // Placed between the visibility test, which marks the hidden pixels, and the move to the
    // output frame, after which the points would no longer lie on the left camera's rays.
    if (o2.pointcloud_completion)
        complete_rows(*state->cache, point_object->size, hidden, depth->values.data(), confidence->values.data(),
                      points, normals);
    parallel_rows(height, [&](int r0, int r1) {
        for (std::size_t i = std::size_t(r0) * width; i < std::size_t(r1) * width; ++i) {
            double* p = points + 3 * i;
            if (std::isnan(p[2])) continue;
            const Vec3 q = out.apply({p[0], p[1], p[2]});
            p[0] = q.x, p[1] = q.y, p[2] = q.z;
            if (normals) {
                // Normals are directions, so they are rotated without the translation.
                const Vec3 nq = out.rotate({normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]});
                normals[3 * i] = nq.x, normals[3 * i + 1] = nq.y, normals[3 * i + 2] = nq.z;
            }
        }
    });
    if (o2.correspond2d && f.image_right.index)
        register_right_image(f, point_object->size, right.colour ? 3 : 1, matches);
    f.correspond = correspond_maps().add<Tavix::CorrespondMap>(correspond);
    return true;
}

bool capture_x2_2d(CameraObject& camera, Tavix::CameraID which, const Tavix::X2::CaptureOptions* options) {
    if (which != Tavix::CameraID_Left && which != Tavix::CameraID_Right && which != Tavix::CameraID_Both)
        return fail(false, kErrInvalidArgument,
                    "camera " + std::to_string(which) + " is not CameraID_Left, CameraID_Right or CameraID_Both");
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    const Tavix::X2::CaptureOptions o2 =
        options ? *options : (state->have_x2_options ? state->last_x2 : Tavix::X2::CaptureOptions{});
    const Tavix::X1::CaptureOptions o = single_camera_options(o2);
    set_projector_tint(state.get(), o2.projector_color);
    auto w = world();
    // Both cameras start with the left one; the right image is then added at the end.
    const Tavix::CameraID first = which == Tavix::CameraID_Right ? Tavix::CameraID_Right : Tavix::CameraID_Left;
    if (!capture_locked(camera, state.get(), &o, false, first, nullptr, *w)) return false;
    if (options) state->have_x2_options = true, state->last_x2 = o2;
    Frames& f = state->frames;
    if (which == Tavix::CameraID_Right) {
        // Taken through the left slot: move it where the right image lives.
        f.image_right = f.image;
        // The left slot is emptied after the move, so one image never has two handles that release
        // would both try to recycle.
        f.image = Tavix::Image{};
        return true;
    }
    // For the left camera alone the image is already in place, and the result is true without
    // taking another.
    return which != Tavix::CameraID_Both || take_right_image(camera, state.get(), o, *w);
}

bool set_custom_transform_x2(CameraObject& camera, const Tavix::X2::CustomTransformOptions& options) {
    using CT = Tavix::X2::CustomTransformOptions;
    return store_custom_transform(camera, options, &CaptureState::custom_x2,
                                  {CT::CoordinateSelect_Disabled, CT::CoordinateSelect_CameraLeft,
                                   CT::CoordinateSelect_CameraRight, CT::CoordinateSelect_CaliBoard},
                                  " is not a frame of this device (the extra camera has no 3D data)");
}

Tavix::X2::CustomTransformOptions custom_transform_x2(CameraObject& camera) {
    return stored_custom_transform(camera, &CaptureState::custom_x2);
}

Tavix::Image frame_image_right(CameraObject& camera) { return current(camera, &Frames::image_right, false); }
Tavix::CorrespondMap frame_correspond(CameraObject& camera) { return current(camera, &Frames::correspond, true); }

}  // namespace tvx

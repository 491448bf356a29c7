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
#include <cstring>
#include <limits>
#include <thread>

#include "data.h"
#include "files.h"
#include "scene.h"
#include "storage.h"

namespace tvx {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Light levels, in sensor full-scale units per millisecond at gain 0 dB.
constexpr double kAmbient2d = 0.072;     // room light in the 2D image
constexpr double kProjector2d = 0.018;   // projector light in the 2D image at brightness 255
constexpr double kAmbient3d = 0.02;      // room light during the pattern exposures
constexpr double kModulation = 0.07;     // fringe amplitude at brightness 255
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
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct RowRandom {
    std::uint64_t state;
    RowRandom(std::uint64_t seed, std::uint64_t frame, std::uint64_t row, std::uint64_t stream)
        : state(splitmix(splitmix(splitmix(seed) ^ frame) ^ (row << 8 | stream))) {}
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    double uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
    // Two small triangular dithers of unit variance from one draw.
    static double dither(std::uint64_t bits) {
        return (double(bits & 0xFFFF) + double((bits >> 16) & 0xFFFF) - 65535.0) * (2.449489742783178 / 65535.0);
    }
    // Sum of three uniforms (unit variance, close to normal) and a uniform in
    // [0, 1) from one draw.
    double normal_and_uniform(double* u) {
        const std::uint64_t r = next();
        *u = double(r >> 48) * (1.0 / 65536.0);
        return (double(r & 0xFFFF) + double((r >> 16) & 0xFFFF) + double((r >> 32) & 0xFFFF) - 1.5 * 65535.0) *
               (2.0 / 65535.0);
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

template <class F>
void parallel_rows(int rows, F&& body) {
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const int bands = static_cast<int>(std::min<unsigned>(cores, static_cast<unsigned>(std::max(1, rows / 16))));
    if (bands <= 1) {
        body(0, rows);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(bands - 1);
    const int step = (rows + bands - 1) / bands;
    for (int b = 1; b < bands; ++b) {
        const int r0 = b * step, r1 = std::min(rows, r0 + step);
        if (r0 < r1) threads.emplace_back([&body, r0, r1] { body(r0, r1); });
    }
    body(0, std::min(rows, step));
    for (auto& t : threads) t.join();
}

// --- The render cache ---------------------------------------------------------

// What one pixel sees, noise-free. z == 0: nothing. Kept across resets: the
// same geometry always renders the same.
struct Texel {
    float z;          // metres along the optical axis
    float z_other;    // depth across a depth edge next to this pixel, else 0
    float ambient;    // room light shading
    float lit;        // projector light: cosine over squared distance, 0 in shadow
    float albedo[3];
    float luminance;  // of the albedo
    float trust;      // confidence the geometry allows: low on oblique surfaces and edges
    float spread;     // depth noise the geometry causes, relative to the reference
};

struct RenderCache {
    CameraModel model;
    std::vector<double> rays;  // x/z, y/z per pixel
    std::vector<Texel> texels;
};

std::string cache_key(const Tavix::DeviceInfo& info, Tavix::CameraID camid) {
    return std::string(info.sn, strnlen(info.sn, sizeof info.sn)) + "#" + std::to_string(camid) + "#" +
           std::to_string(info.workingdist_near_mm) + "#" + std::to_string(info.workingdist_far_mm) + "#" +
           std::to_string(info.support_x2);
}

struct CacheEntry {
    std::string geometry;
    std::shared_ptr<const RenderCache> cache;
};

struct Caches {
    std::mutex mutex;
    std::map<std::string, CacheEntry> entries;
};

Caches& caches() {
    static Caches* c = new Caches;
    return *c;
}

float luminance(const float* rgb) { return 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]; }

std::shared_ptr<const RenderCache> build_cache(const World& w, const CameraModel& model) {
    auto cache = std::make_shared<RenderCache>();
    cache->model = model;
    const int width = model.width, height = model.height;
    const std::size_t n = std::size_t(width) * height;
    cache->rays.resize(2 * n);
    cache->texels.resize(n);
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
                cache->rays[2 * i] = x;
                cache->rays[2 * i + 1] = y;
                Texel& t = cache->texels[i];
                t = Texel{};
                const Vec3 dir = pose.rotate({x, y, 1.0});
                Hit hit = tracer.trace(origin, dir, 1e-3, footprint_per_s);
                if (!hit.found) continue;
                const Vec3 point = origin + hit.s * dir;
                t.z = static_cast<float>(hit.s);
                const double cos_cam = std::fabs(dot(hit.normal, normalized(dir)));
                const double range = hit.s / model.reference_distance;
                t.trust = static_cast<float>(std::min(1.0, 2.0 * cos_cam));
                t.spread = static_cast<float>(range * range / std::sqrt(std::max(0.2, cos_cam)));
                t.ambient = static_cast<float>(0.35 + 0.65 * std::max(0.0, dot(hit.normal, light)));
                const Vec3 to_projector = model.projector - point;
                const double dp = std::sqrt(dot(to_projector, to_projector));
                const double cos_p = dot(hit.normal, (1.0 / dp) * to_projector);
                if (cos_p > 0 && !tracer.occluded(point + 1e-6 * hit.normal, model.projector)) {
                    const double ratio = model.reference_distance / dp;
                    t.lit = static_cast<float>(cos_p * ratio * ratio);
                }
                std::memcpy(t.albedo, hit.albedo, sizeof t.albedo);
                t.luminance = luminance(t.albedo);
            }
        }
    });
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
                if (other != 0) t.trust *= 0.6f;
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
    auto cache = build_cache(w, camera_model(w, info, camid));
    std::lock_guard<std::mutex> lock(c.mutex);
    c.entries[key] = CacheEntry{geometry, cache};
    return cache;
}

// The camera an X1 captures with; an X2 previews with its left camera.
Tavix::CameraID single_camera(const CameraObject& camera) {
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
    return (v >= 0 && std::isfinite(v)) || refuse(what, v, "0 or more");
}

bool check_roi(const Tavix::ROI& roi, const CameraModel& model) {
    if (roi.width == 0 && roi.height == 0) return true;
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
    if (!(static_cast<std::uint32_t>(camera.device->info.support_capture_mode) &
          static_cast<std::uint32_t>(o.capture_mode)))
        return fail(false, kErrNotAvailable,
                    "the device does not support capture_mode " + std::to_string(o.capture_mode));
    if (!in_range(o.confidence_threshold, 0, 1))
        return refuse("confidence_threshold", o.confidence_threshold, "0 to 1");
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
    Tavix::Image image;
    Tavix::PointMap pointmap;
    Tavix::DepthMap depth;
    Tavix::ConfidenceMap confidence;
    Tavix::Mesh mesh;
    std::shared_ptr<PointMapObject> points;  // for the mesh
};

template <class T, class H, class E>
void recycle(HandleTable<T>& table, H& handle, std::vector<E> T::*storage, std::vector<E>* spare) {
    std::shared_ptr<T> object = table.remove(handle);
    handle = H{};
    if (!object || object.use_count() != 1) return;
    std::atomic_thread_fence(std::memory_order_acquire);
    *spare = std::move((*object).*storage);
}

// Takes `spare` as the new buffer when it has the size, else allocates.
template <class E>
bool take(std::vector<E>* spare, std::size_t n, std::vector<E>* out) {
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
    std::mutex mutex;  // serialises captures; guards everything below
    bool have_options = false;
    Tavix::X1::CaptureOptions last_options{};
    Tavix::X1::CustomTransformOptions custom;
    std::uint64_t world_version = 0;
    std::uint64_t frame = 0;  // captures since the world last changed
    Frames frames;
    bool have_3d = false;
    bool image_off = false;  // the last capture was told not to take the image
    std::shared_ptr<const RenderCache> cache;  // of the last 3D capture
    Tavix::X1::CaptureOptions used{};          // its options
    std::vector<std::uint8_t> spare_pixels;
    std::vector<double> spare_points, spare_normals, spare_depth, spare_confidence, scratch;
    std::vector<std::uint8_t> mask;

    void release() {
        recycle(images(), frames.image, &ImageObject::storage, &spare_pixels);
        recycle(pointmaps(), frames.pointmap, &PointMapObject::storage, &spare_points);
        recycle(depth_maps(), frames.depth, &MapObject::values, &spare_depth);
        recycle(confidence_maps(), frames.confidence, &MapObject::values, &spare_confidence);
        if (frames.mesh.index) meshes().remove(frames.mesh);
        frames.mesh = Tavix::Mesh{};
        if (frames.points && frames.points.use_count() == 1) spare_normals = std::move(frames.points->normals);
        frames.points.reset();
        have_3d = false;
        image_off = false;
    }
    ~CaptureState() { release(); }
};

namespace {

std::shared_ptr<CaptureState> state_of(CameraObject& camera) {
    std::lock_guard<std::mutex> lock(camera.mutex);
    if (!camera.capture) camera.capture = std::make_shared<CaptureState>();
    return camera.capture;
}

// Maps the sensor's linear level in [0, 1] to 8 bits as level^gamma: below 1
// brightens the shadows.
struct GammaTable {
    std::uint8_t level[4097];
    explicit GammaTable(double gamma) {
        for (int i = 0; i <= 4096; ++i)
            level[i] = static_cast<std::uint8_t>(std::lround(255.0 * std::pow(i / 4096.0, gamma)));
    }
    std::uint8_t operator()(double linear) const {
        if (!(linear > 0)) return 0;
        if (linear >= 1) return 255;
        return level[static_cast<int>(linear * 4096.0 + 0.5)];
    }
};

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
        case CT::CoordinateSelect_Camera: return custom;
        case CT::CoordinateSelect_CaliBoard:
            return compose(custom, compose(inverse(w.board_pose), model.camera_to_world()));
        default: return o.transform_to_camera ? Pose{} : model.camera_to_world();
    }
}

struct Job {
    const World* world;
    const RenderCache* cache;
    const Tavix::X1::CaptureOptions* o;
    bool take_image, take_3d;
    float balance[3];
    std::uint64_t frame;
    ImageObject* image;
    double* depth;
    double* confidence;
};

void render_image_rows(const Job& job, const GammaTable& gamma, int r0, int r1) {
    const RenderCache& cache = *job.cache;
    const CameraModel& m = cache.model;
    const Tavix::X1::CaptureOptions& o = *job.o;
    const double scale = o.exposure_time_2d * db_to_linear(o.gain_2d);
    const double projector = o.use_projector_capturing_2d_image ? kProjector2d * o.projector_brightness / 255.0 : 0;
    const int channels = m.colour ? 3 : 1;
    for (int r = r0; r < r1; ++r) {
        RowRandom rng(job.world->seed, job.frame, r, 1);
        const Texel* t = &cache.texels[std::size_t(r) * m.width];
        std::uint8_t* out = job.image->data + std::size_t(r) * m.width * channels;
        std::uint64_t bits = 0;
        for (int c = 0; c < m.width; ++c, ++t) {
            const double shade = kAmbient2d * t->ambient, lit = projector * t->lit;
            if (!(c & 1)) bits = rng.next();
            const double noise = 0.002 * RowRandom::dither(c & 1 ? bits >> 32 : bits);
            if (channels == 1) {
                const double linear = (shade + lit) * t->luminance * scale;
                out[c] = gamma(std::min(linear, 1.0) + noise);
            } else {
                for (int k = 0; k < 3; ++k) {
                    const double linear = (shade * kTint[k] + lit) * t->albedo[k] * scale;
                    out[3 * c + k] = gamma(std::min(linear, 1.0) * job.balance[k] + noise);
                }
            }
        }
    }
}

void render_depth_rows(const Job& job, const std::vector<Exposure3d>& exposures, int r0, int r1) {
    const RenderCache& cache = *job.cache;
    const CameraModel& m = cache.model;
    const Tavix::X1::CaptureOptions& o = *job.o;
    const double base_noise = mode_noise(o.capture_mode);
    const bool whole = o.roi.width == 0 && o.roi.height == 0;
    const int x0 = whole ? 0 : o.roi.x, x1 = whole ? m.width : o.roi.x + o.roi.width;
    const int y0 = whole ? 0 : o.roi.y, y1 = whole ? m.height : o.roi.y + o.roi.height;
    const double dark = std::max(1, o.light_contrast_threshold) / 255.0;
    for (int r = r0; r < r1; ++r) {
        RowRandom rng(job.world->seed, job.frame, r, 2);
        const Texel* t = &cache.texels[std::size_t(r) * m.width];
        double* depth = job.depth + std::size_t(r) * m.width;
        double* confidence = job.confidence + std::size_t(r) * m.width;
        for (int c = 0; c < m.width; ++c, ++t) {
            double u;
            const double n1 = rng.normal_and_uniform(&u);
            depth[c] = 0;
            confidence[c] = 0;
            if (t->z == 0 || r < y0 || r >= y1 || c < x0 || c >= x1) continue;
            const double albedo = t->luminance;
            double best = 0, total = 0;
            for (const Exposure3d& e : exposures) {
                const double a = e.ambient * t->ambient * albedo, mod = e.modulation * t->lit * albedo;
                if (a + mod >= 1) continue;  // saturated fringes: no phase
                best = std::max(best, mod);
                total += mod * e.scans;
            }
            if (best < dark) continue;
            const double conf = total / (total + 0.05) * t->trust;
            if (conf < o.confidence_threshold || conf <= 0) continue;
            const double sigma = base_noise * t->spread * std::sqrt(kReferenceModulation / total);
            double z = t->z + sigma * n1;
            if (t->z_other != 0 && u < 0.5) z = t->z + (t->z_other - t->z) * (0.2 + 1.2 * u);  // flying pixel
            else if (u >= 0.9999) z *= 1 + 0.1 * (u - 0.99995) * 1e4;  // rare outlier
            const double mm = z * 1000.0;
            if (mm < o.truncate_z_min || mm > o.truncate_z_max || !(mm > 0)) continue;
            depth[c] = mm;
            confidence[c] = conf;
        }
    }
}

// Smooths depth along rows then columns with a Gaussian in pixels that skips
// neighbours across depth steps; depth only changes along each ray.
void smooth_depth(CaptureState& state, const CameraModel& m, const Tavix::X1::CaptureOptions& o, double* depth) {
    int radius = o.smoothness;  // Off 0, Weak 1, Normal 2, Strong 3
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
    auto pass = [&](const double* in, double* out, int stride_c, int stride_r, int count_c, int count_r) {
        parallel_rows(count_r, [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r) {
                for (int c = 0; c < count_c; ++c) {
                    const std::size_t i = std::size_t(r) * stride_r + std::size_t(c) * stride_c;
                    const double z = in[i];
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
                            if (zn == 0 || std::fabs(zn - z) > limit) continue;
                            sum += zn * weight[k];
                            wsum += weight[k];
                        }
                    }
                    out[i] = sum / wsum;
                }
            }
        });
    };
    pass(depth, tmp, 1, m.width, m.width, m.height);
    pass(tmp, depth, m.width, 1, m.height, m.width);
}

// Drops points with too few close neighbours in their 7x7 window.
void remove_noise(CaptureState& state, const CameraModel& m, const Tavix::X1::CaptureOptions& o, double* depth,
                  double* confidence) {
    const bool manual = o.noise_removal_distance > 0;
    if ((!o.use_auto_noise_removal && !manual) || o.noise_removal_point_number <= 0) return;
    const int needed = std::max(1, std::min(o.noise_removal_point_number, 48) / 8);
    const std::size_t n = std::size_t(m.width) * m.height;
    if (!allocate<std::uint8_t>(n, 0, &state.mask)) return;
    std::uint8_t* drop = state.mask.data();
    // Nearest ring first, so typical points stop after a few neighbours.
    static const std::vector<std::pair<int, int>> window = [] {
        std::vector<std::pair<int, int>> w;
        for (int ring = 1; ring <= 3; ++ring)
            for (int dr = -ring; dr <= ring; ++dr)
                for (int dc = -ring; dc <= ring; ++dc)
                    if (std::max(std::abs(dr), std::abs(dc)) == ring) w.push_back({dr, dc});
        return w;
    }();
    parallel_rows(m.height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            for (int c = 0; c < m.width; ++c) {
                const double z = depth[std::size_t(r) * m.width + c];
                if (z == 0) continue;
                const double limit = manual ? o.noise_removal_distance : std::max(1.0, 0.005 * z);
                int close = 0;
                for (auto [dr, dc] : window) {
                    const int rr = r + dr, cc = c + dc;
                    if (rr < 0 || rr >= m.height || cc < 0 || cc >= m.width) continue;
                    const double zn = depth[std::size_t(rr) * m.width + cc];
                    if (zn != 0 && std::fabs(zn - z) <= limit && ++close >= needed) break;
                }
                if (close < needed) drop[std::size_t(r) * m.width + c] = 1;
            }
        }
    });
    for (std::size_t i = 0; i < n; ++i)
        if (drop[i]) depth[i] = 0, confidence[i] = 0;
}

// Keeps one point per cell of about downsample_distance across.
void downsample(const CameraModel& m, double distance_mm, double* depth, double* confidence) {
    if (distance_mm <= 0) return;
    parallel_rows(m.height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            for (int c = 0; c < m.width; ++c) {
                const std::size_t i = std::size_t(r) * m.width + c;
                if (depth[i] == 0) continue;
                const int step = std::max(1, static_cast<int>(distance_mm * m.fx / depth[i]));
                if (r % step || c % step) depth[i] = 0, confidence[i] = 0;
            }
        }
    });
}

void write_points(const RenderCache& cache, const Pose& out, bool identity, const double* depth, double* points) {
    const CameraModel& m = cache.model;
    parallel_rows(m.height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            for (int c = 0; c < m.width; ++c) {
                const std::size_t i = std::size_t(r) * m.width + c;
                double* p = points + 3 * i;
                if (depth[i] == 0) {
                    p[0] = p[1] = p[2] = kNaN;
                    continue;
                }
                const double z = depth[i] * 1e-3;
                Vec3 v{cache.rays[2 * i] * z, cache.rays[2 * i + 1] * z, z};
                if (!identity) v = out.apply(v);
                p[0] = v.x, p[1] = v.y, p[2] = v.z;
            }
        }
    });
}

// Normals from the neighbours `step` pixels away, facing the camera.
void write_normals(int width, int height, const Pose& out, int step, const double* points, double* normals) {
    struct {
        int width, height;
    } m{width, height};
    const Vec3 eye = out.apply({0, 0, 0});
    auto at = [&](int r, int c, Vec3* v) {
        if (r < 0 || r >= m.height || c < 0 || c >= m.width) return false;
        const double* p = points + 3 * (std::size_t(r) * m.width + c);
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
                const Vec3 du = at(r, c + step, &a) ? a - p : (at(r, c - step, &b) ? p - b : Vec3{});
                const Vec3 dv = at(r + step, c, &d) ? d - p : (at(r - step, c, &e) ? p - e : Vec3{});
                Vec3 normal = normalized(cross(du, dv));
                if (dot(normal, normal) == 0) normal = normalized(eye - p);
                if (dot(normal, eye - p) < 0) normal = -1.0 * normal;
                n[0] = normal.x, n[1] = normal.y, n[2] = normal.z;
            }
        }
    });
}

std::uint64_t now_us() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

void release_frames(CameraObject& camera) {
    std::shared_ptr<CaptureState> state;
    {
        std::lock_guard<std::mutex> lock(camera.mutex);
        state = camera.capture;
    }
    if (!state) return;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->release();
}

bool capture(CameraObject& camera, const Tavix::X1::CaptureOptions* options, bool take_3d) {
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    const Tavix::X1::CaptureOptions o = options ? *options : (state->have_options ? state->last_options
                                                                                  : Tavix::X1::CaptureOptions{});
    auto w = world();
    const Tavix::CameraID camid = single_camera(camera);
    const Tavix::DeviceInfo& info = camera.device->info;
    const CameraModel model = camera_model(*w, info, camid);
    if (!check_options(o, camera, model)) return false;
    auto cache = render_cache(*w, info, camid);
    const std::string serial(info.sn, strnlen(info.sn, sizeof info.sn));
    auto replay_it = w->replays.find(serial);
    const World::Replay* replay = replay_it == w->replays.end() ? nullptr : replay_it->second.get();

    state->release();
    if (w->version != state->world_version) state->world_version = w->version, state->frame = 0;
    if (options) state->have_options = true, state->last_options = o;

    Job job{w.get(), cache.get(), &o, o.enable_2d_in_capture || !take_3d, take_3d, {1, 1, 1}, state->frame++,
            nullptr, nullptr, nullptr};
    {
        std::lock_guard<std::mutex> camera_lock(camera.mutex);
        std::copy(camera.balance, camera.balance + 3, job.balance);
    }
    const int width = replay ? replay->width : model.width, height = replay ? replay->height : model.height;
    const Tavix::Size size{width, height};
    const std::size_t n = std::size_t(width) * height;

    // Image.
    std::shared_ptr<ImageObject> image;
    if (job.take_image && (!replay || replay->image_channels)) {
        image = std::make_shared<ImageObject>();
        const int channels = replay ? replay->image_channels : (model.colour ? 3 : 1);
        image->type = channels == 3 ? Tavix::ImageType::RGB8 : Tavix::ImageType::Mono8;
        image->size = size;
        if (!take(&state->spare_pixels, n * channels, &image->storage)) return false;
        image->data = image->storage.data();
    }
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
        points->timestamp = now_us();
        job.depth = depth->values.data();
        job.confidence = confidence->values.data();
    }

    const Pose out = output_frame(*state, o, model, *w);
    const bool identity = !state->custom.coordinate_select && o.transform_to_camera;
    if (replay) {
        if (image) std::memcpy(image->data, replay->image.data(), replay->image.size());
        if (take_3d) {
            for (std::size_t i = 0; i < n; ++i) {
                const double* p = &replay->points[3 * i];
                const double mm = p[2] * 1000.0;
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
        parallel_rows(model.height, [&](int r0, int r1) {
            if (job.image) render_image_rows(job, gamma, r0, r1);
            if (take_3d) render_depth_rows(job, exposures, r0, r1);
        });
        if (take_3d) {
            smooth_depth(*state, model, o, job.depth);
            remove_noise(*state, model, o, job.depth, job.confidence);
            downsample(model, o.downsample_distance, job.depth, job.confidence);
            write_points(*cache, out, identity, job.depth, points->points);
        }
    }
    if (take_3d && o.calc_normal)
        write_normals(width, height, out, std::max(1, int(o.calc_normal_radius)), points->points,
                      points->normals.data());

    if (image) state->frames.image = images().add<Tavix::Image>(image);
    if (take_3d) {
        state->frames.points = points;
        state->frames.pointmap = pointmaps().add<Tavix::PointMap>(points);
        state->frames.depth = depth_maps().add<Tavix::DepthMap>(depth);
        state->frames.confidence = confidence_maps().add<Tavix::ConfidenceMap>(confidence);
        state->have_3d = true;
        state->cache = cache;
        state->used = o;
    }
    return true;
}

}  // namespace tvx

namespace tvx {
namespace {

template <class H>
H current(CameraObject& camera, H Frames::*member, bool needs_3d) {
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    const H handle = state->frames.*member;
    if (handle.index) return handle;
    if (!needs_3d && state->image_off)
        return fail(H{}, kErrState, "the last capture had enable_2d_in_capture false: it took no image");
    if (needs_3d && state->frames.image.index)
        return fail(H{}, kErrState, "the last capture was a 2D capture: it made no 3D data");
    return fail(H{}, kErrState, "no capture yet: call Capture first");
}

}  // namespace

Tavix::Image frame_image(CameraObject& camera) { return current(camera, &Frames::image, false); }
Tavix::PointMap frame_pointmap(CameraObject& camera) { return current(camera, &Frames::pointmap, true); }
Tavix::DepthMap frame_depth(CameraObject& camera) { return current(camera, &Frames::depth, true); }
Tavix::ConfidenceMap frame_confidence(CameraObject& camera) { return current(camera, &Frames::confidence, true); }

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

bool set_custom_transform(CameraObject& camera, const Tavix::X1::CustomTransformOptions& options) {
    using CT = Tavix::X1::CustomTransformOptions;
    if (options.coordinate_select != CT::CoordinateSelect_Disabled &&
        options.coordinate_select != CT::CoordinateSelect_Camera &&
        options.coordinate_select != CT::CoordinateSelect_CaliBoard)
        return fail(false, kErrInvalidArgument,
                    "coordinate_select " + std::to_string(options.coordinate_select) + " is not a frame of an X1");
    Pose pose;
    if (!pose_from_matrix(options.transform, &pose))
        return fail(false, kErrInvalidArgument,
                    "transform must be a finite invertible 4x4 matrix whose last row is 0 0 0 1");
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->custom = options;
    return true;
}

Tavix::X1::CustomTransformOptions custom_transform(CameraObject& camera) {
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->custom;
}

CameraModel model_of(const CameraObject& camera) {
    return camera_model(*world(), camera.device->info, single_camera(camera));
}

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
    const int stride = std::max(1, static_cast<int>(std::sqrt(area / 40000.0)));
    const double scale = settings.exposure_ms * db_to_linear(settings.gain_db);
    const double projector = settings.projector_on ? kProjector2d * settings.projector_brightness / 255.0 : 0;
    const GammaTable gamma(settings.gamma);
    RegionStats stats{};
    double sums[3] = {0, 0, 0};
    std::uint64_t count = 0, saturated = 0, dark = 0;
    for (int r = y0; r < y1; r += stride) {
        for (int c = x0; c < x1; c += stride) {
            const Texel& t = cache->texels[std::size_t(r) * m.width + c];
            const double shade = kAmbient2d * t.ambient, lit = projector * t.lit;
            int captured[3], raw[3];
            if (!m.colour) {
                raw[0] = raw[1] = raw[2] = captured[0] = captured[1] = captured[2] =
                    gamma(std::min((shade + lit) * t.luminance * scale, 1.0));
            } else {
                for (int k = 0; k < 3; ++k) {
                    const double linear = std::min((shade * kTint[k] + lit) * t.albedo[k] * scale, 1.0);
                    raw[k] = gamma(linear);
                    captured[k] = gamma(linear * camera.balance[k]);
                }
            }
            for (int k = 0; k < 3; ++k) sums[k] += raw[k];
            const int top = std::max({captured[0], captured[1], captured[2]});
            if (top == 255) ++saturated;
            if (top <= kDarkLevel) ++dark;
            ++stats.histogram[m.colour ? (captured[0] + captured[1] + captured[2]) / 3 : captured[0]];
            ++count;
        }
    }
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
        if (t.z == 0) continue;
        const Vec3 p = world_to_projector.apply(
            camera_to_world.apply({cache.rays[2 * i] * t.z, cache.rays[2 * i + 1] * t.z, double(t.z)}));
        const double column = kProjectorFocal * p.x / p.z + kProjectorWidth / 2;
        const double albedo = t.luminance, a = ambient * t.ambient * albedo, mod = modulation * t.lit * albedo;
        for (int k = 0; k < kPhases; ++k) {
            const double phase = 2 * 3.14159265358979 * column / kPeriod + k * 3.14159265358979 / 2;
            pixels[k * page + i] = gamma(a + mod * 0.5 * (1 + std::cos(phase)));
        }
        const int code = std::clamp(static_cast<int>(column * 128 / kProjectorWidth), 0, 127);
        const int gray = code ^ (code >> 1);
        for (int b = 0; b < kGrayBits; ++b)
            pixels[(kPhases + b) * page + i] = gamma(a + mod * ((gray >> (kGrayBits - 1 - b)) & 1));
    }
    std::string error;
    if (!files::write_png(filename, m.width, m.height * kPages, 1, 8, pixels.data(), &error))
        return fail(false, kErrIo, error);
    return true;
}

}  // namespace tvx

// The stereo pass of an X2: the left camera measures (its pipeline as an
// X1's), the right camera must see each point too. The correspondence map
// gives, for each valid left pixel, the right pixel (x, y) its point
// projects onto.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

#include "camera/option_rules.h"
#include "core/storage.h"
#include "pipeline/capture.h"
#include "pipeline/capture_pass.h"
#include "pipeline/lanes.h"
#include "pipeline/render_rows.h"
#include "pipeline/rows.h"
#include "pipeline/timing.h"

namespace tvx {

Tavix::X1::CaptureOptions single_camera_options(const Tavix::X2::CaptureOptions& o2) {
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

namespace {

// The projector light the 2D images see per channel. The colour chosen is the
// fringes' only: the texture is taken under the projector's white light (and
// the room's), so that colours read true; ProjectorColor_None keeps the
// projector dark.
void set_projector_tint(CaptureState* state, Tavix::ProjectorColor colour) {
    const float on = colour == Tavix::ProjectorColor_None ? 0.0f : 1.0f;
    std::fill(state->projector_tint, state->projector_tint + 3, on);
}

// The right camera's image, with noise of its own: its storage, and the job
// that renders its rows for frame `frame`.
struct RightImage {
    std::shared_ptr<ImageObject> image;
    Job job;
    GammaTable gamma;
};

bool new_right_image(CameraObject& camera, CaptureState* state, const Tavix::X1::CaptureOptions& o, const World& w,
                     const RenderCache& right_cache, std::uint64_t frame, std::optional<RightImage>* out) {
    const CameraModel& right = right_cache.model;
    auto image = std::make_shared<ImageObject>();
    image->type = right.colour ? Tavix::ImageType::RGB8 : Tavix::ImageType::Mono8;
    image->size = {right.width, right.height};
    const std::size_t bytes = std::size_t(right.width) * right.height * (right.colour ? 3 : 1);
    if (!take(&state->spare_pixels_right, bytes, &image->storage)) return false;
    image->data = image->storage.data();
    Job job{&w, &right_cache, &o, true, false, {1, 1, 1}, frame, image.get(), 3, nullptr, nullptr};
    std::copy(state->projector_tint, state->projector_tint + 3, job.tint);
    {
        std::lock_guard<std::mutex> camera_lock(camera.mutex);
        std::copy(camera.balance, camera.balance + 3, job.balance);
    }
    out->emplace(RightImage{std::move(image), job, GammaTable(o.gamma_2d)});
    return true;
}

// The right camera's image for the current frame, in a pass of its own.
bool take_right_image(CameraObject& camera, CaptureState* state, const Tavix::X1::CaptureOptions& o,
                      const World& w) {
    auto right_cache = camera_render(camera, w, Tavix::CameraID_Right, false);
    std::optional<RightImage> right;
    if (!new_right_image(camera, state, o, w, *right_cache, state->frame - 1, &right)) return false;
    parallel_rows(right_cache->model.height,
                  [&](int r0, int r1) { render_image_rows(right->job, right->gamma, r0, r1); });
    state->frames.image_right = images().add<Tavix::Image>(right->image);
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
                while (end < width && (hidden[first + end] || depth[first + end] == 0) &&
                       end - c <= kLongestRun)
                    ++end;
                const int a = c - 1, b = end;
                if (a >= 0 && b < width && depth[first + a] != 0 && depth[first + b] != 0 && b - a - 1 <= kLongestRun) {
                    const double za = depth[first + a], zb = depth[first + b];
                    const double trust = 0.5 * std::min(confidence[first + a], confidence[first + b]);
                    for (int k = a + 1; k < b; ++k) {
                        const std::size_t i = first + k;
                        if (!hidden[i]) continue;
                        depth[i] = za + (zb - za) * (k - a) / double(b - a);
                        confidence[i] = trust;
                        if (on_rays) {
                            put_point(left, Pose{}, true, i, depth[i], points + 3 * i);
                        } else {
                            const double t = (k - a) / double(b - a);
                            const double* pa = points + 3 * (first + a);
                            const double* pb = points + 3 * (first + b);
                            for (int j = 0; j < 3; ++j) points[3 * i + j] = pa[j] + (pb[j] - pa[j]) * t;
                        }
                        if (normals) {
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
    std::vector<std::uint8_t> source(image->data, image->data + std::size_t(width) * height * channels);
    parallel_rows(height, [&](int r0, int r1) {
        for (std::size_t i = std::size_t(r0) * width; i < std::size_t(r1) * width; ++i) {
            const double u = matches[2 * i], v = matches[2 * i + 1];
            std::uint8_t* to = image->data + i * channels;
            const long col = round_pixel(u, -1), row = round_pixel(v, -1);
            if (col < 0 || col >= width || row < 0 || row >= height) {
                std::fill(to, to + channels, std::uint8_t{0});
                continue;
            }
            const std::uint8_t* from = source.data() + (std::size_t(row) * width + col) * channels;
            std::copy(from, from + channels, to);
        }
    });
}

// The X2 capture options in force, or false (last error set) for options the
// camera cannot use.
bool x2_options(const CameraObject& camera, const CaptureState& state, const Tavix::X2::CaptureOptions* options,
                Tavix::X2::CaptureOptions* o2) {
    *o2 = options ? *options : (state.have_x2_options ? state.last_x2 : Tavix::X2::CaptureOptions{});
    return refuse_options(camera, *o2);
}

// Left camera coordinates to those the X2's points are given in.
Pose x2_output_frame(const CaptureState& state, const Tavix::X2::CaptureOptions& o2, const Pose& left_to_world,
                     const Pose& left_to_right, const World& w) {
    using CT = Tavix::X2::CustomTransformOptions;
    Pose custom;
    pose_from_matrix(state.custom_x2.transform, &custom);  // checked when it was set
    Pose out = o2.transform_to_camera == Tavix::CameraID_Left    ? Pose{}
               : o2.transform_to_camera == Tavix::CameraID_Right ? left_to_right
                                                                 : left_to_world;
    switch (state.custom_x2.coordinate_select) {
        case CT::CoordinateSelect_CameraLeft: out = custom; break;
        case CT::CoordinateSelect_CameraRight: out = compose(custom, left_to_right); break;
        case CT::CoordinateSelect_CaliBoard: out = compose(custom, compose(inverse(w.board_pose), left_to_world)); break;
        default: break;
    }
    return out;
}

// The left frame's 3D data, in left camera coordinates until moved.
struct StereoFrame {
    int width, height;
    double* points;
    double* normals;  // null without normals
    double* depth;
    double* confidence;
};

// Where left points land in the right camera, in float (a hundredth of the
// noise of any match): the pose and the lens model as Pose::apply and
// CameraModel::project apply them, with one division.
struct RightLens {
    float r[9], t[3];
    float k1, k2, k3, p1, p2, two_p1, two_p2, fx, fy, cx, cy;
    float width_limit, height_limit;  // positions that round into the image lie below these
    RightLens(const Pose& pose, const CameraModel& right) {
        for (int i = 0; i < 9; ++i) r[i] = float(pose.r[i]);
        t[0] = float(pose.t.x), t[1] = float(pose.t.y), t[2] = float(pose.t.z);
        k1 = float(right.distortion[0]), k2 = float(right.distortion[1]), p1 = float(right.distortion[2]);
        p2 = float(right.distortion[3]), k3 = float(right.distortion[4]);
        two_p1 = 2.0f * p1, two_p2 = 2.0f * p2;
        fx = float(right.fx), fy = float(right.fy), cx = float(right.cx), cy = float(right.cy);
        width_limit = float(right.width) - 0.5f, height_limit = float(right.height) - 0.5f;
    }
};

// One pixel's match: its right pixel (u, v) when the right camera sees its
// point (x, y, z), else false.
bool match_pixel(const RightLens& l, const float* right_z, int right_width, float x, float y, float z, float* u,
                 float* v) {
    const float xr = l.r[0] * x + l.r[1] * y + l.r[2] * z + l.t[0];
    const float yr = l.r[3] * x + l.r[4] * y + l.r[5] * z + l.t[1];
    const float zr = l.r[6] * x + l.r[7] * y + l.r[8] * z + l.t[2];
    const float inverse = 1.0f / zr, a = xr * inverse, b = yr * inverse;
    const float rr = a * a + b * b;
    const float radial = 1.0f + rr * (l.k1 + rr * (l.k2 + rr * l.k3));
    const float xd = a * radial + l.two_p1 * a * b + l.p2 * (rr + 2.0f * a * a);
    const float yd = b * radial + l.p1 * (rr + 2.0f * b * b) + l.two_p2 * a * b;
    *u = l.fx * xd + l.cx, *v = l.fy * yd + l.cy;
    if (!(zr > 0 && *u > -0.5f && *u < l.width_limit && *v > -0.5f && *v < l.height_limit)) return false;
    // Rounded half away from zero (both are above -0.5); adding 0.5 is exact
    // at these sizes, so the sums stay below the image's width and height.
    const int col = int(*u + 0.5f), row = int(*v + 0.5f);
    const float there = right_z[std::size_t(row) * right_width + col];
    return there != 0 && std::fabs(there - zr) <= 0.01f * zr;
}

// A left point the right camera cannot see: no stereo measurement.
void drop_point(const StereoFrame& f, std::uint8_t* hidden, std::size_t i) {
    double* p = f.points + 3 * i;
    p[0] = p[1] = p[2] = kNaN;
    if (f.normals) f.normals[3 * i] = f.normals[3 * i + 1] = f.normals[3 * i + 2] = kNaN;
    f.depth[i] = 0;
    f.confidence[i] = 0;
    if (hidden) hidden[i] = 1;
}

constexpr int kRun = 128;  // pixels projected before any is checked

// A run of pixels between projection and check: their right positions and
// depths, whether they fall in the right image and are measured (lane
// masks), and the right pixel each rounds to (0 outside).
struct MatchRun {
    alignas(32) float u[kRun], v[kRun], z[kRun], inside[kRun], measured[kRun];
    std::int32_t texel[kRun];
};

#if defined(__SSE2__)
// A run's pixels projected into the right camera as match_pixel does, a
// lane's width at a time, their right depths asked for; returns how many it
// did.
template <class L>
int project_run(const RightLens& l, const float* right_z, int right_width, const double* points, int n,
                MatchRun* run) {
    using F = typename L::F;
    const F one = L::set(1.0f), two = L::set(2.0f), low = L::set(-0.5f), half = L::set(0.5f);
    int k = 0;
    for (; k + L::kWidth <= n; k += L::kWidth) {
        F x, y, z;
        L::points(points + 3 * k, &x, &y, &z);
        const auto row = [&](int i, float t) {
            return L::add(L::add(L::add(L::mul(L::set(l.r[i]), x), L::mul(L::set(l.r[i + 1]), y)),
                                 L::mul(L::set(l.r[i + 2]), z)),
                          L::set(t));
        };
        const F xr = row(0, l.t[0]), yr = row(3, l.t[1]), zr = row(6, l.t[2]);
        const F inverse = L::div(one, zr), ax = L::mul(xr, inverse), by = L::mul(yr, inverse);
        const F rr = L::add(L::mul(ax, ax), L::mul(by, by));
        const F radial =
            L::add(one, L::mul(rr, L::add(L::set(l.k1), L::mul(rr, L::add(L::set(l.k2), L::mul(rr, L::set(l.k3)))))));
        const F xd = L::add(L::add(L::mul(ax, radial), L::mul(L::mul(L::set(l.two_p1), ax), by)),
                            L::mul(L::set(l.p2), L::add(rr, L::mul(L::mul(two, ax), ax))));
        const F yd = L::add(L::add(L::mul(by, radial), L::mul(L::set(l.p1), L::add(rr, L::mul(L::mul(two, by), by)))),
                            L::mul(L::mul(L::set(l.two_p2), ax), by));
        const F u = L::add(L::mul(L::set(l.fx), xd), L::set(l.cx));
        const F v = L::add(L::mul(L::set(l.fy), yd), L::set(l.cy));
        const F inside = L::both(L::both(L::gt(zr, L::zero()), L::both(L::gt(u, low), L::lt(u, L::set(l.width_limit)))),
                                 L::both(L::gt(v, low), L::lt(v, L::set(l.height_limit))));
        L::store(run->u + k, u);
        L::store(run->v + k, v);
        L::store(run->z + k, zr);
        L::store(run->inside + k, inside);
        L::store(run->measured + k, L::ordered(z));
        // Outside lanes point at pixel 0, and are masked off.
        alignas(32) std::int32_t cols[L::kWidth], rows[L::kWidth];
        L::store_i(cols, L::both_i(L::as_i(inside), L::truncate(L::add(u, half))));
        L::store_i(rows, L::both_i(L::as_i(inside), L::truncate(L::add(v, half))));
        for (int j = 0; j < L::kWidth; ++j) {
            run->texel[k + j] = rows[j] * right_width + cols[j];
            prefetch_read(right_z + run->texel[k + j]);
        }
    }
    return k;
}

// Then, with the right depths fetched: the matches stored as the map keeps
// them (NaN for none); the pixels measured but unseen are passed to `unseen`.
template <class L, class Unseen>
void check_run(const MatchRun& run, int n, const float* right_z, double* matches, Unseen&& unseen) {
    using F = typename L::F;
    const F zero = L::zero(), sign = L::set(-0.0f), tolerance = L::set(0.01f);
    const F none = L::set(std::numeric_limits<float>::quiet_NaN());
    for (int k = 0; k < n; k += L::kWidth) {
        const F zr = L::load(run.z + k), measured = L::load(run.measured + k);
        alignas(32) float there_z[L::kWidth];
        for (int j = 0; j < L::kWidth; ++j) there_z[j] = right_z[run.texel[k + j]];
        const F there = L::load(there_z);
        const F distance = L::but_not(sign, L::sub(there, zr));
        const F seen = L::both(L::both(L::load(run.inside + k), L::neq(there, zero)), L::le(distance, L::mul(tolerance, zr)));
        const F keep = L::both(seen, measured);
        L::pairs(matches + 2 * k, L::either(L::both(keep, L::load(run.u + k)), L::but_not(keep, none)),
                 L::either(L::both(keep, L::load(run.v + k)), L::but_not(keep, none)));
        if (const int dropped = L::bits(L::but_not(seen, measured)))
            for (int j = 0; j < L::kWidth; ++j)
                if (dropped >> j & 1) unseen(k + j);
    }
}

// Both steps for a run of n pixels; returns how many it did.
template <class L>
int match_run(const RightLens& l, const float* right_z, int right_width, const StereoFrame& f, std::size_t first,
              int n, double* matches, std::uint8_t* hidden) {
    MatchRun run;
    const int done = project_run<L>(l, right_z, right_width, f.points + 3 * first, n, &run);
    check_run<L>(run, done, right_z, matches + 2 * first, [&](int k) { drop_point(f, hidden, first + k); });
    return done;
}
int match_narrow(const RightLens& l, const float* right_z, int right_width, const StereoFrame& f, std::size_t first,
                 int n, double* matches, std::uint8_t* hidden) {
    return match_run<Lanes4>(l, right_z, right_width, f, first, n, matches, hidden);
}
[[gnu::target("avx2"), gnu::flatten]] int match_wide(const RightLens& l, const float* right_z, int right_width,
                                                      const StereoFrame& f, std::size_t first, int n, double* matches,
                                                      std::uint8_t* hidden) {
    return match_run<Lanes8>(l, right_z, right_width, f, first, n, matches, hidden);
}
#endif

// Matches each measured left pixel of rows [r0, r1) to the right pixel that
// sees its point; points the right camera cannot see are dropped and marked
// in `hidden` (when not null: only completion reads it).
void match_rows(const StereoFrame& f, const RenderCache& right_cache, const Pose& left_to_right, double* matches,
                std::uint8_t* hidden, int r0, int r1) {
    const RightLens lens(left_to_right, right_cache.model);
    const float* right_z = right_cache.z.data();
    const int right_width = right_cache.model.width;
    const std::size_t end = std::size_t(r1) * f.width;
#if defined(__SSE2__)
    const auto run = wide_lanes() ? match_wide : match_narrow;
#endif
    for (std::size_t first = std::size_t(r0) * f.width; first < end; first += kRun) {
        const int n = int(std::min<std::size_t>(kRun, end - first));
        int k = 0;
#if defined(__SSE2__)
        k = run(lens, right_z, right_width, f, first, n, matches, hidden);
#endif
        for (; k < n; ++k) {
            const std::size_t i = first + k;
            const double* p = f.points + 3 * i;
            float u, v;
            const bool seen = match_pixel(lens, right_z, right_width, float(p[0]), float(p[1]), float(p[2]), &u, &v);
            const bool measured = !std::isnan(p[2]);
            matches[2 * i] = seen && measured ? double(u) : kNaN;
            matches[2 * i + 1] = seen && measured ? double(v) : kNaN;
            if (measured && !seen) drop_point(f, hidden, i);  // hidden from the right camera: no stereo measurement
        }
    }
}

// What the stereo pass makes besides the left frame: the correspondence map,
// the pixels hidden from the right camera (for completion only) and the
// right image (when the capture takes images).
struct StereoOutputs {
    std::shared_ptr<MapObject> correspond;
    std::vector<std::uint8_t> hidden;
    std::optional<RightImage> right_image;
};

bool new_stereo_outputs(CaptureState* state, Tavix::Size size, bool completion, StereoOutputs* out) {
    out->correspond = std::make_shared<MapObject>();
    out->correspond->size = size;
    out->correspond->channels = 2;
    const std::size_t n = std::size_t(size.width) * size.height;
    return take(&state->spare_correspond, 2 * n, &out->correspond->values) &&
           (!completion || allocate<std::uint8_t>(n, 0, &out->hidden));
}

// The stereo pass done on the left capture's rows as they become final,
// while they and the right camera's matching rows are in the cache.
class StereoRows final : public RowWork {
public:
    StereoRows(CameraObject& camera, CaptureState* state, const Tavix::X1::CaptureOptions& o,
               const Tavix::X2::CaptureOptions& o2, const World& w, const CameraModel& left,
               const RenderCache& right, const Pose& left_to_right)
        : camera_(camera), state_(state), o_(o), o2_(o2), w_(w), left_(left), right_(right),
          left_to_right_(left_to_right) {}

    bool start(double* points, double* depth, double* confidence, std::uint64_t frame) override {
        const CameraModel& m = left_;
        frame_ = StereoFrame{m.width, m.height, points, nullptr, depth, confidence};
        if (!new_stereo_outputs(state_, {m.width, m.height}, o2_.pointcloud_completion, &outputs_)) return false;
        // The right image's rows go with the left's when the grids are alike.
        if (o_.enable_2d_in_capture && right_.model.width == m.width && right_.model.height == m.height &&
            !new_right_image(camera_, state_, o_, w_, right_, frame, &outputs_.right_image))
            return false;
        started_ = true;
        return true;
    }
    void rows(int r0, int r1) override {
        if (r0 >= r1) return;
        if (outputs_.right_image) render_image_rows(outputs_.right_image->job, outputs_.right_image->gamma, r0, r1);
        match_rows(frame_, right_, left_to_right_, outputs_.correspond->values.data(), hidden(), r0, r1);
    }
    // Points the noise removal dropped after their rows were matched: as if
    // they had never been measured.
    void dropped(const std::vector<std::size_t>& indices) override {
        double* matches = outputs_.correspond->values.data();
        for (std::size_t i : indices) {
            matches[2 * i] = matches[2 * i + 1] = kNaN;
            if (hidden()) hidden()[i] = 0;
        }
    }
    bool started() const { return started_; }
    StereoOutputs& outputs() { return outputs_; }

private:
    std::uint8_t* hidden() { return outputs_.hidden.empty() ? nullptr : outputs_.hidden.data(); }

    CameraObject& camera_;
    CaptureState* state_;
    const Tavix::X1::CaptureOptions& o_;
    const Tavix::X2::CaptureOptions& o2_;
    const World& w_;
    const CameraModel& left_;
    const RenderCache& right_;
    const Pose left_to_right_;
    StereoFrame frame_{};
    StereoOutputs outputs_;
    bool started_ = false;
};

// Moves the points and normals from left camera coordinates to `out`.
void move_to_output(const StereoFrame& f, const Pose& out) {
    if (out.is_identity()) return;
    parallel_rows(f.height, [&](int r0, int r1) {
        for (std::size_t i = std::size_t(r0) * f.width; i < std::size_t(r1) * f.width; ++i) {
            double* p = f.points + 3 * i;
            if (std::isnan(p[2])) continue;
            const Vec3 q = out.apply({p[0], p[1], p[2]});
            p[0] = q.x, p[1] = q.y, p[2] = q.z;
            if (f.normals) {
                double* n = f.normals + 3 * i;
                const Vec3 nq = out.rotate({n[0], n[1], n[2]});
                n[0] = nq.x, n[1] = nq.y, n[2] = nq.z;
            }
        }
    });
}

}  // namespace

bool capture_x2(CameraObject& camera, const Tavix::X2::CaptureOptions* options) {
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto start = std::chrono::steady_clock::now();  // the camera is ours from here
    Tavix::X2::CaptureOptions o2;
    if (!x2_options(camera, *state, options, &o2)) return false;
    const Tavix::X1::CaptureOptions o = single_camera_options(o2);
    set_projector_tint(state.get(), o2.projector_color);

    auto w = world();
    const Tavix::DeviceInfo& info = camera.device->info;
    const CameraModel left = camera_model(*w, info, Tavix::CameraID_Left);
    auto right_cache = camera_render(camera, *w, Tavix::CameraID_Right, false);  // it images and sees: no 3D
    const CameraModel& right = right_cache->model;
    const Pose left_to_world = left.camera_to_world();
    const Pose left_to_right = compose(inverse(right.camera_to_world()), left_to_world);
    const Pose camera_frame;
    StereoRows stereo(camera, state.get(), o, o2, *w, left, *right_cache, left_to_right);
    if (!capture_locked(camera, state.get(), &o, true, Tavix::CameraID_Left, &camera_frame, w, &stereo)) return false;
    if (options) state->have_x2_options = true, state->last_x2 = o2;

    Frames& frames = state->frames;
    PointMapObject& point_object = *frames.points;
    auto depth = depth_maps().get(frames.depth);
    auto confidence = confidence_maps().get(frames.confidence);
    // The frame's own size: a replayed frame need not match the camera's.
    const StereoFrame f{point_object.size.width, point_object.size.height, point_object.points,
                        point_object.normals.empty() ? nullptr : point_object.normals.data(), depth->values.data(),
                        confidence->values.data()};
    StereoOutputs& outputs = stereo.outputs();
    if (!stereo.started()) {
        if (!new_stereo_outputs(state.get(), point_object.size, o2.pointcloud_completion, &outputs)) return false;
        parallel_rows(f.height, [&](int r0, int r1) {
            match_rows(f, *right_cache, left_to_right, outputs.correspond->values.data(),
                       outputs.hidden.empty() ? nullptr : outputs.hidden.data(), r0, r1);
        });
    }
    if (outputs.right_image) state->frames.image_right = images().add<Tavix::Image>(outputs.right_image->image);
    else if (o.enable_2d_in_capture && !take_right_image(camera, state.get(), o, *w)) return false;

    if (o2.pointcloud_completion)
        complete_rows(*state->cache, point_object.size, outputs.hidden, f.depth, f.confidence, f.points, f.normals);
    const Pose out = x2_output_frame(*state, o2, left_to_world, left_to_right, *w);
    move_to_output(f, out);
    CaptureContext& context = *state->context;
    context.other = right_cache;
    context.out = out;
    context.stereo = true;
    if (o2.correspond2d && frames.image_right.index)
        register_right_image(frames, point_object.size, right.colour ? 3 : 1, outputs.correspond->values.data());
    frames.correspond = correspond_maps().add<Tavix::CorrespondMap>(outputs.correspond);
    wait_for_acquisition(start, camera, o, true, o.enable_2d_in_capture, 2);
    return true;
}

bool capture_x2_2d(CameraObject& camera, Tavix::CameraID which, const Tavix::X2::CaptureOptions* options) {
    if (which != Tavix::CameraID_Left && which != Tavix::CameraID_Right && which != Tavix::CameraID_Both)
        return fail(false, kErrInvalidArgument,
                    "camera " + std::to_string(which) + " is not CameraID_Left, CameraID_Right or CameraID_Both");
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto start = std::chrono::steady_clock::now();
    Tavix::X2::CaptureOptions o2;
    if (!x2_options(camera, *state, options, &o2)) return false;
    const Tavix::X1::CaptureOptions o = single_camera_options(o2);
    set_projector_tint(state.get(), o2.projector_color);
    auto w = world();
    const Tavix::CameraID first = which == Tavix::CameraID_Right ? Tavix::CameraID_Right : Tavix::CameraID_Left;
    if (!capture_locked(camera, state.get(), &o, false, first, nullptr, w)) return false;
    if (options) state->have_x2_options = true, state->last_x2 = o2;
    Frames& f = state->frames;
    if (which == Tavix::CameraID_Right) {
        // Taken through the left slot: move it where the right image lives.
        f.image_right = f.image;
        f.image = Tavix::Image{};
    } else if (which == Tavix::CameraID_Both) {
        if (!take_right_image(camera, state.get(), o, *w)) return false;
        state->context->other = camera_render(camera, *w, Tavix::CameraID_Right, false);
    }
    wait_for_acquisition(start, camera, o, false, true, which == Tavix::CameraID_Both ? 2 : 1);
    return true;
}

}  // namespace tvx

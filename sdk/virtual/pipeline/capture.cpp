// The capture pipeline of the virtual cameras: a noise-free render of the
// world per camera (render_cache.h), from which each capture makes its image
// and its 3D frames in one pass over row bands, then filters them.
//
// Every 3D point lies on the ray of its own pixel: noise, smoothing and the
// other filters only move points along that ray (change their depth) or drop
// them, so reprojecting a point gives back its pixel.
#include "pipeline/capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "camera/camera_settings.h"
#include "camera/option_rules.h"
#include "camera/optics.h"
#include "pipeline/capture_pass.h"
#include "pipeline/depth_law.h"
#include "pipeline/drift.h"
#include "pipeline/filters.h"
#include "pipeline/replay.h"
#include "pipeline/render_rows.h"
#include "pipeline/rows.h"
#include "pipeline/timing.h"

namespace tvx {
namespace {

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

// What a capture works from: its options, the camera's model and render and,
// for a device that replays recorded frames, the recording.
struct Shot {
    Tavix::X1::CaptureOptions o;
    CameraModel model;
    std::shared_ptr<const RenderCache> cache;
    const World::Replay* replay = nullptr;
};

// The options in force (given, else the last capture's, else the defaults);
// the entry points checked them.
bool prepare(CameraObject& camera, const CaptureState& state, const Tavix::X1::CaptureOptions* options,
             Tavix::CameraID camid, bool take_3d, const World& w, Shot* shot) {
    shot->o = options ? *options : (state.have_options ? state.last_options : Tavix::X1::CaptureOptions{});
    const Tavix::DeviceInfo& info = camera.device->info;
    shot->model = camera_model(w, info, camid);
    // An X2's right camera only images: its render goes without what 3D
    // captures read until one needs it.
    shot->cache = camera_render(camera, w, camid, take_3d || camid != Tavix::CameraID_Right);
    const std::string serial(info.sn, strnlen(info.sn, sizeof info.sn));
    auto replay = w.replays.find(serial);
    if (replay == w.replays.end()) return true;
    // Each capture takes the next frame of a sequence, so none is dropped or
    // played twice, whichever camera of the device asks.
    const World::Recording& recording = *replay->second;
    const std::size_t index = recording.sequence ? recording.next.fetch_add(1) : 0;
    if (index >= recording.frames.size())
        return fail(false, kErrState,
                    "the recording replayed by " + shown(serial) + " has ended: it held " +
                        std::to_string(recording.frames.size()) + " frames");
    shot->replay = recording.frames[index].get();
    return true;
}

// A capture's new objects, published as the camera's frames once complete.
struct NewFrames {
    std::shared_ptr<ImageObject> image;
    std::shared_ptr<PointMapObject> points;
    std::shared_ptr<MapObject> depth, confidence;
};

// The image's storage, from the spare buffer when it fits. A replay without
// an image makes none.
bool allocate_image(CaptureState* state, const Shot& shot, Tavix::Size size, NewFrames* f) {
    if (shot.replay && !shot.replay->image_channels) return true;
    const int channels = shot.replay ? shot.replay->image_channels : (shot.model.colour ? 3 : 1);
    f->image = std::make_shared<ImageObject>();
    f->image->type = channels == 3 ? Tavix::ImageType::RGB8 : Tavix::ImageType::Mono8;
    f->image->size = size;
    if (!take(&state->spare_pixels, grid_elements(size, channels), &f->image->storage)) return false;
    f->image->data = f->image->storage.data();
    return true;
}

// The point map's and the two maps' storage, likewise.
bool allocate_3d(const CameraObject& camera, CaptureState* state, const Tavix::X1::CaptureOptions& o,
                 Tavix::Size size, NewFrames* f) {
    const std::size_t n = grid_elements(size, 1);
    f->points = std::make_shared<PointMapObject>();
    f->points->type = o.calc_normal ? Tavix::PointMapType::PointsNormals : Tavix::PointMapType::PointsOnly;
    f->points->size = size;
    f->depth = std::make_shared<MapObject>();
    f->confidence = std::make_shared<MapObject>();
    f->depth->size = f->confidence->size = size;
    if (!take(&state->spare_points, 3 * n, &f->points->storage) || !take(&state->spare_depth, n, &f->depth->values) ||
        !take(&state->spare_confidence, n, &f->confidence->values))
        return false;
    if (o.calc_normal && !take(&state->spare_normals, 3 * n, &f->points->normals)) return false;
    f->points->points = f->points->storage.data();
    f->points->timestamp = camera_timestamp_us(camera);
    return true;
}

// The image and the depths in one pass over row bands; then the filters that
// need whole frames. `work` (when not null) gets each row once it is final.
void render_frame(CaptureState* state, const Shot& shot, const Job& job, bool take_3d, const NewFrames& f,
                  RowWork* work) {
    const Tavix::X1::CaptureOptions& o = shot.o;
    const CameraModel& model = shot.model;
    const std::vector<Exposure3d> exposures = pattern_exposures(o, job.world->ambient);
    const GammaTable gamma(o.gamma_2d);
    // With the points written in this pass, noise removal follows a row
    // behind, while the rows it reads are still in the cache; the rows at
    // a band's ends wait for the neighbouring band.
    const NoiseRemoval noise(o, *shot.cache, make_lights(o, exposures, model));
    const bool follow = job.points && noise.on;
    // A row is final once no noise-removal step reads it any more; those
    // within `lag` of a band's ends wait for the steps after the bands.
    const int lag = follow ? 2 * NoiseRemoval::kReach : 0;
    std::mutex mutex;
    std::vector<std::size_t> dropped;
    std::vector<std::pair<int, int>> bands;
    parallel_rows(model.height, [&](int r0, int r1) {
        std::vector<std::size_t> mine;
        // Rows go in small groups, their noise drawn together. A group's
        // rows behind by the noise removal's reach are then decided, and
        // those behind by `lag` are final: no decision reads them again.
        for (int g = r0; g < r1; g += kRowsDrawn) {
            const int g1 = std::min(r1, g + kRowsDrawn);
            if (job.image) render_image_rows(job, gamma, g, g1);
            if (take_3d && exposures.size() == 1) render_depth_rows<true>(job, exposures, g, g1);
            else if (take_3d) render_depth_rows<false>(job, exposures, g, g1);
            if (follow)
                for (int behind = std::max(g, r0 + 2 * NoiseRemoval::kReach) - NoiseRemoval::kReach;
                     behind < g1 - NoiseRemoval::kReach; ++behind)
                    find_isolated(model, noise, job.depth, behind, &mine);
            if (work && g1 - lag > std::max(g, r0 + 2 * lag) - lag) work->rows(std::max(g, r0 + 2 * lag) - lag, g1 - lag);
        }
        std::lock_guard<std::mutex> lock(mutex);
        dropped.insert(dropped.end(), mine.begin(), mine.end());
        bands.push_back({r0, r1});
    });
    if (follow) {
        for (auto [r0, r1] : bands) {
            const int reach = NoiseRemoval::kReach;
            for (int r = r0; r < std::min(r0 + reach, r1); ++r) find_isolated(model, noise, job.depth, r, &dropped);
            for (int r = std::max(r0 + reach, r1 - reach); r < r1; ++r)
                find_isolated(model, noise, job.depth, r, &dropped);
        }
    }
    if (work)
        for (auto [r0, r1] : bands) {
            work->rows(r0, std::min(r0 + lag, r1));
            work->rows(std::max(r0 + lag, r1 - lag), r1);
        }
    if (follow) {
        drop_isolated(dropped, job.depth, job.confidence, f.points->points);
        if (work) work->dropped(dropped);
    }
    if (take_3d && !job.points) {
        smooth_depth(state->scratch, model, o, job.depth);
        write_points(*shot.cache, *job.out, job.identity, noise, o.downsample_distance, job.depth, job.confidence,
                     f.points->points);
    }
}

// The new frames become the camera's current ones.
void publish(CaptureState* state, const Shot& shot, const NewFrames& f) {
    if (f.image) state->frames.image = images().add<Tavix::Image>(f.image);
    if (!f.points) return;
    state->frames.points = f.points;
    state->frames.pointmap = pointmaps().add<Tavix::PointMap>(f.points);
    state->frames.depth = depth_maps().add<Tavix::DepthMap>(f.depth);
    state->frames.confidence = confidence_maps().add<Tavix::ConfidenceMap>(f.confidence);
    state->have_3d = true;
    state->cache = shot.cache;
    state->used = shot.o;
}

}  // namespace

bool capture_locked(CameraObject& camera, CaptureState* state, const Tavix::X1::CaptureOptions* options,
                    bool take_3d, Tavix::CameraID camid, const Pose* fixed_out,
                    const std::shared_ptr<const World>& world_ptr, RowWork* work) {
    const World& world_now = *world_ptr;
    Shot shot;
    if (!prepare(camera, *state, options, camid, take_3d, world_now, &shot)) return false;
    const Tavix::X1::CaptureOptions& o = shot.o;

    state->release();
    if (world_now.version != state->world_version) state->world_version = world_now.version, state->frame = 0;
    if (options) state->have_options = true, state->last_options = o;
    state->in_force = o;

    Job job{&world_now, shot.cache.get(), &o, o.enable_2d_in_capture || !take_3d, take_3d, {1, 1, 1}, state->frame++,
            nullptr, 1, nullptr, nullptr};
    {
        std::lock_guard<std::mutex> camera_lock(camera.mutex);
        std::copy(camera.balance, camera.balance + 3, job.balance);
    }
    std::copy(state->projector_tint, state->projector_tint + 3, job.tint);
    const Tavix::Size size = shot.replay ? Tavix::Size{shot.replay->width, shot.replay->height}
                                         : Tavix::Size{shot.model.width, shot.model.height};

    NewFrames f;
    if (job.take_image && !allocate_image(state, shot, size, &f)) return false;
    state->image_off = !job.take_image;
    job.image = f.image.get();
    if (take_3d) {
        if (!allocate_3d(camera, state, o, size, &f)) return false;
        job.depth = f.depth->values.data();
        job.confidence = f.confidence->values.data();
    }

    const Pose out = fixed_out ? *fixed_out : output_frame(*state, o, shot.model, world_now);
    job.out = &out;
    job.identity = out.is_identity();
    const bool moves_depths = o.smoothness != Tavix::SmoothnessLevel_Off || o.bilateral_filter_kernal_size >= 3 ||
                              o.downsample_distance > 0;
    if (take_3d && !shot.replay && !moves_depths) job.points = f.points->points;
    const DriftApplied drift = take_3d && !shot.replay ? drift_now(camera) : DriftApplied{};
    // Normals and drift read or move whole frames after the pass.
    if (!job.points || o.calc_normal || drift.scale_ppm != 0) work = nullptr;
    if (work && !work->start(job.points, job.depth, job.confidence, job.frame)) return false;
    if (shot.replay)
        replay_frame(*shot.replay, o, shot.model, out, state->scratch, f.image.get(), f.points.get(), job.depth,
                     job.confidence);
    else
        render_frame(state, shot, job, take_3d, f, work);
    if (drift.scale_ppm != 0) {
        const Vec3 c = out.apply({0, 0, 0});  // the camera, in the output frame
        const double centre[3] = {c.x, c.y, c.z};
        apply_drift(drift.scale_ppm, centre, f.points->points, job.depth, size.width, size.height);
    }
    if (take_3d && o.calc_normal)
        write_normals(size.width, size.height, out, std::max(1, int(o.calc_normal_radius)), f.points->points,
                      f.points->normals.data());

    publish(state, shot, f);
    if (take_3d) state->drift = drift;
    // Enough to work out the truth later, should anyone ask.
    state->context = std::make_shared<CaptureContext>(CaptureContext{
        world_ptr, shot.cache, nullptr, o, camid, take_3d, shot.replay != nullptr, job.frame, out});
    note_capture(camera);  // the device warms with use
    return true;
}

bool capture(CameraObject& camera, const Tavix::X1::CaptureOptions* options, bool take_3d) {
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    const Tavix::X1::CaptureOptions in_force =
        options ? *options : (state->have_options ? state->last_options : Tavix::X1::CaptureOptions{});
    if (!refuse_options(camera, in_force)) return false;
    const auto start = std::chrono::steady_clock::now();  // the camera is ours from here
    std::fill(state->projector_tint, state->projector_tint + 3, 1.0f);
    auto w = world();
    if (!capture_locked(camera, state.get(), options, take_3d, single_camera(camera), nullptr, w)) return false;
    wait_for_acquisition(start, camera, state->in_force, take_3d, !state->image_off, 1);
    return true;
}

}  // namespace tvx

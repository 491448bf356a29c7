/*
 * Works out what a camera's last capture really looked at, by tracing one ray per pixel through
 * the captured scene and comparing the hits with the points the capture kept. describe takes
 * shared ownership of the context and points under the camera's lock, so the slow work runs
 * without that lock. For a point map, raw_measurement then repeats the depth pass with the cuts
 * removed, and Classifier uses the result to name the first cause that explains a missing point.
 * An image's grid gets geometry only: its hit pixels keep reason 0 and a NaN sigma. Rows run in
 * parallel, each writing only its own pixels.
 */
#include "pipeline/truth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "camera/optics.h"
#include "pipeline/frames.h"
#include "pipeline/render_rows.h"
#include "pipeline/rows.h"
#include "pipeline/stereo_view.h"

namespace tvx {

const std::vector<std::pair<std::string, InvalidReason>>& invalid_reason_names() {
    // Allocated once and never deleted, so the reference stays valid even while other statics are
    // destroyed at exit. An entry's index equals its code, for example index 8 is
    // HiddenFromOtherCamera = 8.
    static const auto* names = new std::vector<std::pair<std::string, InvalidReason>>{
        {"none", InvalidReason::None},
        {"nothing hit", InvalidReason::NothingHit},
        {"projector shadow", InvalidReason::ProjectorShadow},
        {"faces away", InvalidReason::FacesAway},
        {"saturated", InvalidReason::Saturated},
        {"too dark", InvalidReason::TooDark},
        {"low confidence", InvalidReason::LowConfidence},
        {"truncated", InvalidReason::Truncated},
        {"hidden from the other camera", InvalidReason::HiddenFromOtherCamera},
        {"outside the region", InvalidReason::OutsideRegion},
        {"removed by a filter", InvalidReason::RemovedByFilter},
    };
    return *names;
}

namespace {

// The frame to describe, copied under the capture lock: the context, and the
// points that tell which pixels the capture kept.
struct Described {
    std::shared_ptr<const CaptureContext> context;
    std::shared_ptr<PointMapObject> points;  // null for a 2D grid
    Tavix::CameraID grid = Tavix::CameraID_NONE;
};

// d->points stays null for a named camera, even after a 3D capture, and ground_truth reads that
// null as an image's grid.
bool describe(CameraObject& camera, Tavix::CameraID camid, Described* d) {
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->context) return fail(false, kErrState, "the camera holds no capture to describe: capture first");
    const CaptureContext& c = *state->context;
    if (c.replayed)
        return fail(false, kErrNotAvailable, "the last capture replayed a recorded frame, whose truth is unknown");
    d->context = state->context;
    if (camid == Tavix::CameraID_NONE) {
        d->grid = c.camid;
        if (c.take_3d) d->points = state->frames.points;
        return true;
    }
    // An image's grid: a camera whose image the last capture took.
    const bool left = camid == Tavix::CameraID_Left, right = camid == Tavix::CameraID_Right;
    bool taken;
    // A single camera answers only to the id it captured with; a stereo one accepts Left or Right,
    // and another id leaves taken false. An image index of 0 counts as no image.
    if (!camera.stereo) taken = camid == c.camid && state->frames.image.index != 0;
    else if (right) taken = state->frames.image_right.index != 0;
    else taken = left && state->frames.image.index != 0;
    if (!taken)
        return fail(false, kErrInvalidArgument,
                    "the last capture took no image with camera " + std::to_string(camid));
    d->grid = camid;
    return true;
}

constexpr double kNothing = std::numeric_limits<double>::quiet_NaN();

// The capture's depths and confidences as its depth pass measured them,
// before the region, the threshold and the truncation cut them: the same
// pass with the same noise, which does not depend on those cuts.
void raw_measurement(const CaptureContext& c, std::vector<double>* depth, std::vector<double>* confidence) {
    const CameraModel& m = c.cache->model;
    const std::size_t n = std::size_t(m.width) * m.height;
    depth->assign(n, 0.0);
    confidence->assign(n, 0.0);
    Tavix::X1::CaptureOptions o = c.options;
    // Each cut gets the value that lets everything through: a region of zero size counts as none,
    // and no depth lies beyond infinity. Changing a copy keeps the capture's own limits intact for
    // the classifier.
    o.roi.x = o.roi.y = o.roi.width = o.roi.height = 0;
    o.confidence_threshold = 0;
    o.truncate_z_min = -std::numeric_limits<double>::infinity();
    o.truncate_z_max = std::numeric_limits<double>::infinity();
    const std::vector<Exposure3d> exposures = pattern_exposures(o, c.world->ambient);
    const Pose identity;
    Job job{c.world.get(), c.cache.get(), &o, false, true, {1, 1, 1}, c.frame, nullptr, 1,
            depth->data(), confidence->data(), nullptr, &identity, true};
    parallel_rows(m.height, [&](int r0, int r1) {
        if (exposures.size() == 1) render_depth_rows<true>(job, exposures, r0, r1);
        else render_depth_rows<false>(job, exposures, r0, r1);
    });
}

// Why the measured pixel i (hit, in view of the pipeline) holds no point.
struct Classifier {
    const CaptureContext& c;
    const CameraModel& model;
    const Tracer& tracer;
    const std::vector<double>& raw_depth;
    const std::vector<double>& raw_confidence;
    Pose left_to_right;

    // Zero width and height together mean the whole image. Bounds are half open: x = 100 with
    // width = 50 keeps columns 100 to 149, and column 150 is outside.
    bool outside_region(int r, int col) const {
        const Tavix::ROI& roi = c.options.roi;
        if (roi.width == 0 && roi.height == 0) return false;
        return col < roi.x || col >= roi.x + roi.width || r < roi.y || r >= roi.y + roi.height;
    }

    // The first matching test wins, so a shadowed pixel outside the region reports OutsideRegion.
    // Call it only for a hit pixel that kept no point, since the last return blames the filters
    // for whatever no test explained.
    InvalidReason operator()(std::size_t i, int r, int col, Vec3 world_point, Vec3 normal, Vec3 ray,
                             const TexelMeasure& m) const {
        if (outside_region(r, col)) return InvalidReason::OutsideRegion;
        if (m.confidence == 0) {
            const Vec3 to_projector = model.projector - world_point;
            if (dot(normal, to_projector) <= 0) return InvalidReason::FacesAway;
            // The start is lifted 1e-6 along the normal so that the surface does not block its own
            // ray to the projector.
            if (tracer.occluded(world_point + 1e-6 * normal, model.projector)) return InvalidReason::ProjectorShadow;
            if (c.cache->trust[i] == 0) return InvalidReason::FacesAway;  // grazing the camera's view
            return m.saturated ? InvalidReason::Saturated : InvalidReason::TooDark;
        }
        const double mm = raw_depth[i];
        // Depths and limits are in millimetres here. With limits 400 and 1200, a raw depth of 1200
        // passes and 1200.5 is Truncated, unless its confidence is below the threshold, which is
        // tested first.
        if (mm != 0 && raw_confidence[i] < c.options.confidence_threshold) return InvalidReason::LowConfidence;
        if (mm == 0 || mm < c.options.truncate_z_min || mm > c.options.truncate_z_max) return InvalidReason::Truncated;
        double u, v;
        // The ray has z = 1, so 1500 mm times 1e-3 gives a point at z = 1.5 m. It uses the
        // measured depth, not the true hit, so noise takes part in the test.
        if (c.stereo && !seen_by_right(*c.other, left_to_right, (mm * 1e-3) * ray, &u, &v))
            return InvalidReason::HiddenFromOtherCamera;
        return InvalidReason::RemovedByFilter;
    }
};

void fill_nothing(GroundTruth* g, std::size_t i) {
    for (int k = 0; k < 3; ++k) g->points[3 * i + k] = g->normals[3 * i + k] = kNothing;
    g->object_id[i] = -1;
    g->sigma[i] = kNothing;
}

}  // namespace

bool ground_truth(CameraObject& camera, Tavix::CameraID camid, GroundTruth* g) {
    Described d;
    // A failure returns before g is touched, so its earlier contents survive.
    if (!describe(camera, camid, &d)) return false;
    const CaptureContext& c = *d.context;
    const bool measured = d.points != nullptr;
    const CameraModel model = measured ? c.cache->model : camera_model(*c.world, camera.device->info, d.grid);
    // A point map's points are in its output frame; an image's grid in its camera's.
    const Pose out = measured ? c.out : Pose{};
    const int width = model.width, height = model.height;
    const std::size_t n = std::size_t(width) * height;
    g->width = width, g->height = height;
    g->points.assign(3 * n, 0.0);
    g->normals.assign(3 * n, 0.0);
    g->object_id.assign(n, -1);
    g->reason.assign(n, 0);
    g->sigma.assign(n, kNothing);

    std::vector<double> raw_depth, raw_confidence;
    if (measured) raw_measurement(c, &raw_depth, &raw_confidence);
    const std::vector<Exposure3d> exposures = pattern_exposures(c.options, c.world->ambient);
    const Tracer tracer(*c.world);
    const Pose camera_to_world = model.camera_to_world();
    const Pose world_to_camera = inverse(camera_to_world);
    Classifier classify{c, model, tracer, raw_depth, raw_confidence, {}};
    if (c.stereo)
        classify.left_to_right = compose(inverse(c.other->model.camera_to_world()), camera_to_world);
    const double* kept = measured ? d.points->points : nullptr;

    parallel_rows(height, [&](int r0, int r1) {
        // One row's buffer per worker call, reused from row to row, so threads do not share it.
        std::vector<TexelMeasure> measures(measured ? width : 0);
        for (int r = r0; r < r1; ++r) {
            if (measured) measure_texels(c.options, exposures, *c.cache, std::size_t(r) * width, width,
                                         measures.data());
            for (int col = 0; col < width; ++col) {
                const std::size_t i = std::size_t(r) * width + col;
                // The renderer's own ray.
                float xy[2];
                lens_ray(model, col, r, xy);
                const Vec3 ray{xy[0], xy[1], 1};
                const Vec3 dir = camera_to_world.rotate(ray);
                // dir is the ray rotated but not rescaled, so hit.s is the depth along the
                // camera's z axis: s = 1.5 puts the point at z = 1.5 before the output transform.
                const Hit hit = tracer.trace(camera_to_world.t, dir, 1e-3, 0.5 / model.fx);
                const bool valid = kept && !std::isnan(kept[3 * i + 2]);
                if (!hit.found) {
                    fill_nothing(g, i);
                    // A kept point can exist where this trace misses; its reason is None, since a
                    // reason explains only a missing point.
                    g->reason[i] = std::uint8_t(valid ? InvalidReason::None : InvalidReason::NothingHit);
                    continue;
                }
                const Vec3 p = out.apply(hit.s * ray);
                const Vec3 normal = out.rotate(world_to_camera.rotate(hit.normal));
                g->points[3 * i] = p.x, g->points[3 * i + 1] = p.y, g->points[3 * i + 2] = p.z;
                g->normals[3 * i] = normal.x, g->normals[3 * i + 1] = normal.y, g->normals[3 * i + 2] = normal.z;
                g->object_id[i] = hit.object_id;
                if (!measured) continue;
                const Texel texel = c.cache->texel(i);
                const TexelMeasure& m = measures[col];
                // Noise moves a point along its ray: z in the output frame
                // moves by the ray's own z there.
                if (m.confidence > 0) g->sigma[i] = m.sigma_m * std::fabs(out.rotate(ray).z);
                InvalidReason why = InvalidReason::None;
                // Where the capture's own render has depth 0 there was nothing to measure, so
                // NothingHit is reported although the trace found a surface.
                if (!valid)
                    why = texel.z == 0 ? InvalidReason::NothingHit
                                       : classify(i, r, col, camera_to_world.t + hit.s * dir, hit.normal, ray, m);
                g->reason[i] = std::uint8_t(why);
            }
        }
    });
    return true;
}

}  // namespace tvx

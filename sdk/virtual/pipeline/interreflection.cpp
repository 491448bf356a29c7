#include "pipeline/interreflection.h"

#include <algorithm>
#include <cmath>

#include "pipeline/rows.h"

namespace tvx {
namespace {

constexpr int kGridStep = 12;      // pixels between grid points
constexpr int kGatherRays = 16;    // directions each grid point gathers from
constexpr double kMaxShare = 0.05;  // of the depth: beyond it the decoding fails rather than shifts

// kGatherRays directions over the hemisphere about +z, cosine-weighted and
// spread evenly (a Fibonacci spiral on the disc, lifted): a fixed pattern, so
// the light varies smoothly from one grid point to the next.
struct GatherDirections {
    Vec3 d[kGatherRays];
    GatherDirections() {
        const double golden = 3.14159265358979323846 * (3.0 - std::sqrt(5.0));
        for (int k = 0; k < kGatherRays; ++k) {
            const double r = std::sqrt((k + 0.5) / kGatherRays), a = k * golden;
            const double x = r * std::cos(a), y = r * std::sin(a);
            d[k] = {x, y, std::sqrt(std::max(0.0, 1.0 - x * x - y * y))};
        }
    }
};

// sqrt rather than the library's hypot: this runs for every pixel.
Vec3 unit_of(Vec3 v) { return (1.0 / std::sqrt(dot(v, v))) * v; }

// Two unit vectors completing n to a frame.
void tangent_frame(Vec3 n, Vec3* u, Vec3* v) {
    const Vec3 helper = std::fabs(n.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    *u = normalized(cross(helper, n));
    *v = cross(n, *u);
}

// Projector irradiance at a point of normal n (facing the side it is seen
// from), in the units the renderer uses.
double projector_irradiance(const Tracer& tracer, const CameraModel& model, Vec3 point, Vec3 n) {
    const Vec3 to_projector = model.projector - point;
    const double dp = std::sqrt(dot(to_projector, to_projector));
    const double cos_p = dot(n, (1.0 / dp) * to_projector);
    if (!(cos_p > 0) || tracer.occluded(point + 1e-6 * n, model.projector)) return 0;
    return model.projector_light(cos_p, dp);
}

}  // namespace

IndirectLight::IndirectLight(const Tracer& tracer, const CameraModel& model)
    : step_(kGridStep),
      columns_((model.width - 1) / kGridStep + 2),
      rows_((model.height - 1) / kGridStep + 2),
      projector_(model.projector),
      samples_(std::size_t(columns_) * rows_) {
    static const GatherDirections directions;
    const Pose pose = model.camera_to_world();
    const Pose world_to_projector = inverse(model.projector_pose);
    // The fringes run across the projector's x axis.
    const auto angle = [&](Vec3 p) {
        const Vec3 local = world_to_projector.apply(p);
        return std::atan2(local.x, local.z);
    };
    const Vec3 origin = pose.t;
    parallel_rows(rows_, [&](int r0, int r1) {
        for (int gr = r0; gr < r1; ++gr) {
            for (int gc = 0; gc < columns_; ++gc) {
                Sample& sample = samples_[std::size_t(gr) * columns_ + gc];
                double x, y;
                model.unproject(std::min(gc * step_, model.width - 1), std::min(gr * step_, model.height - 1), &x, &y);
                const Vec3 dir = pose.rotate({double(float(x)), double(float(y)), 1.0});
                const Hit hit = tracer.trace(origin, dir, 1e-3, 0);
                if (!hit.found) continue;
                sample.z = static_cast<float>(hit.s);
                sample.object_id = hit.object_id;
                const Vec3 point = origin + hit.s * dir, start = point + 1e-6 * hit.normal;
                const double own = angle(point);
                Vec3 u, v;
                tangent_frame(hit.normal, &u, &v);
                double light[kFringeScales] = {};
                Vec3 weighted[kFringeScales];
                for (const Vec3& local : directions.d) {
                    const Vec3 d = local.x * u + local.y * v + local.z * hit.normal;
                    const Hit other = tracer.trace(start, d, 1e-6, 0);
                    if (!other.found) continue;
                    const Vec3 q = start + other.s * d;
                    const double grey = 0.299 * other.albedo[0] + 0.587 * other.albedo[1] + 0.114 * other.albedo[2];
                    const double w = grey * projector_irradiance(tracer, model, q, other.normal) / kGatherRays;
                    if (!(w > 0)) continue;
                    const double apart = angle(q) - own;
                    for (int k = 0; k < kFringeScales; ++k) {
                        const double ratio = apart / kFringeScale[k];
                        const double in_phase = w * std::exp(-0.5 * ratio * ratio);
                        light[k] += in_phase;
                        weighted[k] = weighted[k] + in_phase * q;
                    }
                }
                for (int k = 0; k < kFringeScales; ++k) {
                    if (!(light[k] > 1e-9)) continue;
                    const Vec3 source = (1.0 / light[k]) * weighted[k];
                    sample.light[k] = static_cast<float>(light[k]);
                    sample.source[k][0] = float(source.x), sample.source[k][1] = float(source.y);
                    sample.source[k][2] = float(source.z);
                }
            }
        }
    });
}

void IndirectLight::depth_offsets(int c, int r, Vec3 origin, Vec3 dir, double z, int object_id, double direct,
                                  float* offsets) const {
    std::fill(offsets, offsets + kFringeScales, 0.0f);
    if (!(direct > 0)) return;
    // The grid points around the pixel on the same surface, bilinearly.
    const int gc = c / step_, gr = r / step_;
    const double fc = double(c - gc * step_) / step_, fr = double(r - gr * step_) / step_;
    const Vec3 point = origin + z * dir;
    for (int k = 0; k < kFringeScales; ++k) {
        double weight = 0, light = 0;
        Vec3 source;
        for (int corner = 0; corner < 4; ++corner) {
            const int dc = corner & 1, dr = corner >> 1;
            const Sample& s = samples_[std::size_t(gr + dr) * columns_ + gc + dc];
            const double w = (dc ? fc : 1 - fc) * (dr ? fr : 1 - fr);
            if (!(w > 0) || s.object_id != object_id || std::fabs(s.z - z) > 0.02 * z) continue;
            weight += w;
            light += w * s.light[k];
            source = source + (w * s.light[k]) * Vec3{s.source[k][0], s.source[k][1], s.source[k][2]};
        }
        if (!(weight > 0) || !(light > 0)) continue;
        source = (1.0 / light) * source;
        light /= weight;
        // The projector ray the fringes decode to: the directions to the true
        // point and to the indirect light's source, weighted by their light.
        const Vec3 decoded = direct * unit_of(point - projector_) + light * unit_of(source - projector_);
        // Triangulated: the point of the camera ray nearest that projector ray.
        const Vec3 w0 = origin - projector_;
        const double a = dot(dir, dir), b = dot(dir, decoded), cc = dot(decoded, decoded);
        const double d = dot(dir, w0), e = dot(decoded, w0);
        const double denominator = a * cc - b * b;
        if (!(std::fabs(denominator) > 1e-12 * a * cc)) continue;
        const double s = (b * e - cc * d) / denominator;
        offsets[k] = static_cast<float>(std::clamp(s - z, -kMaxShare * z, kMaxShare * z));
    }
}

}  // namespace tvx

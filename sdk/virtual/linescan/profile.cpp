/*
 * Simulates one laser profile column by column and turns it into points. The constructor fixes
 * each column's line on the laser plane and caches what the bare belt draws there. For each
 * profile, take moves the scene, gathers a column's line images through line_of or from that
 * cache, and passes them to the peak finder, whose row is triangulated. Since take moves the
 * shared scene_ without a lock, calls on one object must not overlap.
 */
#include "linescan/profile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tvx {
namespace {

constexpr double kNoPoint = std::numeric_limits<double>::quiet_NaN();

double length(Vec3 v) { return std::sqrt(dot(v, v)); }

}  // namespace

ProfileMaker::ProfileMaker(const LaserRig& rig, const LineScanObject& object,
                           const Tavix::X2::CaptureOptions& options, std::uint64_t seed, std::uint64_t scan)
    : rig_(rig), scene_(object, rig.belt_mm), options_(options), seed_(seed), scan_(scan) {
    rig_.window(options.line_scanner_laser_position, &first_row_, &last_row_);
    x0_.resize(rig.width);
    x_per_z_.resize(rig.width);
    belt_lines_.resize(rig.width);
    belt_lit_.resize(rig.width);
    const BeltScene bare(LineScanObject{"none"}, rig.belt_mm);
    for (int c = 0; c < rig.width; ++c) {
        rig_.column_line(c, &x0_[c], &x_per_z_[c]);
        SurfacePoint belt[BeltScene::kMostPoints];
        // A column without exactly one belt point stays unlit, and its cached line is then never
        // read.
        belt_lit_[c] = bare.points_on_line(x0_[c], x_per_z_[c], belt) == 1 && line_of(bare, belt[0], &belt_lines_[c]);
    }
}

bool ProfileMaker::line_of(const BeltScene& scene, const SurfacePoint& s, LineImage* line) const {
    const Vec3 to_laser = rig_.laser - s.p;
    const double laser_distance = length(to_laser);
    const double incidence = dot(s.normal, to_laser) / laser_distance;
    // The negated comparisons also reject NaN, besides surfaces facing away from the laser or the
    // camera.
    if (!(incidence > 0) || !(dot(s.normal, rig_.camera - s.p) > 0)) return false;
    if (scene.blocked(rig_.laser, s.p) || scene.blocked(rig_.camera, s.p)) return false;
    double u, v;
    if (!rig_.project(s.p, &u, &v)) return false;
    // The line's width: the sheet thickens in proportion to the distance from
    // the laser (it spreads in thickness as in length, hence the inverse
    // square below); across the line on the surface that sigma stretches by
    // 1 / |y| of the direction, which the camera sees foreshortened.
    const Vec3 along = cross(s.normal, Vec3{0, 1, 0});
    if (length(along) < 1e-9) return false;  // the surface lies in the laser plane
    const Vec3 across = normalized(cross(s.normal, along));
    // Falloff is 1 at the belt's distance; at half of it, falloff is 2, so sigma is 0.4 mm and the
    // light four times as strong.
    const double falloff = rig_.belt_mm / laser_distance;
    // The 0.05 floor limits the stretch to 20 times on surfaces almost edge-on to the sheet.
    const double stretch = kLaserSigmaMm / falloff / std::max(0.05, std::fabs(across.y));
    double u2, v2;
    if (!rig_.project(s.p + stretch * across, &u2, &v2)) return false;
    const double drawn = std::fabs(v2 - v);
    // Off the sensor, or smeared wider than the peak finder takes for a line.
    if (!(v > -kMostRowsWide && v < rig_.height + kMostRowsWide) || !(drawn < kMostRowsWide)) return false;
    line->row = v;
    line->sigma = std::sqrt(kBlurRows * kBlurRows + drawn * drawn);
    // A white, square surface at belt distance and 300 us, with drawn 0.5, has sigma 0.707 and
    // amplitude about 198.
    line->amplitude = kWhiteLevel * options_.line_scanner_exposure_time_us / 300.0 * s.albedo * incidence *
                      falloff * falloff * (drawn / line->sigma);  // the blur spreads the same light
    return true;
}

void ProfileMaker::take(int index, double travel_mm, double* xyz) {
    scene_.move_to(travel_mm);
    RowRandom rng(seed_, scan_, static_cast<std::uint64_t>(index), 11);
    const auto& o = options_;
    double reach_low = 0, reach_high = 0;
    const bool object_near = scene_.reach(rig_.camera, rig_.laser, &reach_low, &reach_high);
    const double top = rig_.belt_mm - scene_.height_mm();
    for (int c = 0; c < rig_.width; ++c) {
        LineImage lines[BeltScene::kMostPoints];
        int n = 0;
        const double at_belt = x0_[c] + x_per_z_[c] * rig_.belt_mm, at_top = x0_[c] + x_per_z_[c] * top;
        // A column's x is linear in z, so its values at belt and object top bound it; x from 10 to
        // 14 overlaps a reach of 12 to 30.
        if (object_near && std::max(at_belt, at_top) >= reach_low && std::min(at_belt, at_top) <= reach_high) {
            SurfacePoint points[BeltScene::kMostPoints];
            const int found = scene_.points_on_line(x0_[c], x_per_z_[c], points);
            // A rejected point leaves n alone, so the next one reuses its slot.
            for (int i = 0; i < found; ++i) n += line_of(scene_, points[i], &lines[n]);
        } else if (belt_lit_[c]) {
            lines[n++] = belt_lines_[c];
        }
        const LinePeak peak = find_line_peak(lines, n, first_row_, last_row_, o.line_scanner_brightness_threshold, rng);
        Vec3 p;
        bool ok = peak.found && peak.confidence >= o.line_scanner_confidence && rig_.triangulate(c, peak.row, &p);
        // Limits apply in millimetres, before scaling; a maximum of zero or less means no upper
        // limit.
        ok = ok && p.z >= o.line_scanner_min_distance &&
             (o.line_scanner_max_distance <= 0 || p.z <= o.line_scanner_max_distance);
        // The caller's buffer must hold three doubles per column.
        double* out = xyz + 3 * c;
        out[0] = ok ? p.x * 1e-3 : kNoPoint;
        out[1] = ok ? travel_mm * 1e-3 : kNoPoint;
        out[2] = ok ? p.z * 1e-3 : kNoPoint;
    }
}

}  // namespace tvx

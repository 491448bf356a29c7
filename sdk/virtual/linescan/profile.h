// One profile of the fixed line scan: for every sensor column, the laser
// line as the camera sees it on whatever the belt carries, its peak, and the
// point triangulated from it.
#pragma once

#include <cstdint>
#include <vector>

#include <Tavix.h>

#include "linescan/belt_scene.h"
#include "linescan/laser_rig.h"
#include "linescan/line_peak.h"

namespace tvx {

class ProfileMaker {
public:
    // The line's 1-sigma half-width across the laser plane at the belt's
    // distance from the laser, the lens blur in rows, and the peak level on a
    // white surface square to the laser at that distance, at 300 us.
    static constexpr double kLaserSigmaMm = 0.8;
    static constexpr double kBlurRows = 0.5;
    static constexpr double kWhiteLevel = 280;
    // A line whose sigma spans more rows is no line to the peak finder.
    static constexpr double kMostRowsWide = 40;

    ProfileMaker(const LaserRig& rig, const LineScanObject& object, const Tavix::X2::CaptureOptions& options,
                 std::uint64_t seed, std::uint64_t scan);

    // Profile `index` taken at `travel_mm`: x y z per column, metres, NaN
    // where no line was found; y is the travel.
    void take(int index, double travel_mm, double* xyz);

private:
    // The line a lit and seen surface point draws in its column; false for
    // a point the laser does not reach or the camera does not see.
    bool line_of(const BeltScene& scene, const SurfacePoint& point, LineImage* line) const;

    LaserRig rig_;
    BeltScene scene_;
    Tavix::X2::CaptureOptions options_;
    std::uint64_t seed_, scan_;
    int first_row_ = 0, last_row_ = 0;
    std::vector<double> x0_, x_per_z_;  // each column's line on the laser plane
    // Each column's line on the bare belt, for the columns the object
    // cannot change: the same as computing it, without the geometry.
    std::vector<LineImage> belt_lines_;
    std::vector<char> belt_lit_;
};

}  // namespace tvx

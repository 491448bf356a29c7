// Where the line scanner's camera and laser sit over the belt, and the
// triangulation between them. Belt frame, millimetres: x across the belt
// (the left camera's x), y along the motion, z down along the belt's normal,
// origin level with the camera's centre. The laser plane is y = 0, square to
// the belt; the camera sits downstream by the baseline and looks back at the
// line where it meets the belt.
#pragma once

#include "scene/geometry.h"
#include "scene/rigs.h"

namespace tvx {

struct LaserRig {
    // The rig's layout. The baseline makes the triangulation angle
    // atan(baseline / belt distance): 16.7 degrees at 1000 mm. The laser sits
    // at the device's middle, to the right of the left camera, so its shadows
    // fall on the left of what the belt carries.
    static constexpr double kBaselineMm = 300;
    static constexpr double kLaserAcrossMm = 100;
    // Rows the sensor reads per profile: a band placed by
    // line_scanner_laser_position; a line outside it is not seen.
    static constexpr int kWindowRows = 256;

    double belt_mm = 0;  // camera centre to belt, along the normal
    double fx = 0, fy = 0, cx = 0, cy = 0;
    int width = 0, height = 0;
    Vec3 camera;  // centre
    Vec3 axis_x, axis_y, axis_z;  // camera axes in the belt frame
    Vec3 laser;   // the line generator's exit point

    // The left camera's lens, seen as the scanner's rectified sensor (no
    // distortion), at `belt_mm`.
    LaserRig(const CameraModel& model, double belt_mm);

    // Sensor position of a belt-frame point; false behind the camera.
    bool project(Vec3 p, double* u, double* v) const;
    // The point of the laser plane seen at (u, v); false for a ray along it.
    bool triangulate(double u, double v, Vec3* point) const;
    // The laser plane's line seen by column u, as x = x0 + x_per_z * z.
    void column_line(double u, double* x0, double* x_per_z) const;
    // First and last row read, from line_scanner_laser_position (0 to 65535
    // across the sensor; 32768 centres the band on the line at the belt).
    void window(int laser_position, int* first_row, int* last_row) const;
};

}  // namespace tvx

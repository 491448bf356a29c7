/*
 * Converts between belt-frame points and sensor positions through a pinhole camera aimed at the
 * point where x = 0 on the belt's laser line. The constructor fixes the axes that the conversions
 * share, and that line images at row cy.
 */
#include "linescan/laser_rig.h"

#include <algorithm>
#include <cmath>

namespace tvx {

LaserRig::LaserRig(const CameraModel& model, double belt)
    : belt_mm(belt), fx(model.fx), fy(model.fy), cx(model.cx), cy(model.cy), width(model.width),
      height(model.height) {
    camera = {0, kBaselineMm, 0};
    axis_z = normalized(Vec3{0, 0, belt_mm} - camera);
    axis_x = {1, 0, 0};
    // Points downstream and down, so higher surfaces image at smaller rows: at a 1000 mm belt, z =
    // 960 lands about 0.0114 fy above cy.
    axis_y = cross(axis_z, axis_x);
    laser = {kLaserAcrossMm, 0, 0};
}

bool LaserRig::project(Vec3 p, double* u, double* v) const {
    const Vec3 d = p - camera;
    const double zc = dot(d, axis_z);
    if (!(zc > 1e-9)) return false;
    *u = fx * dot(d, axis_x) / zc + cx;
    *v = fy * dot(d, axis_y) / zc + cy;
    return true;
}

bool LaserRig::triangulate(double u, double v, Vec3* point) const {
    const Vec3 ray = ((u - cx) / fx) * axis_x + ((v - cy) / fy) * axis_y + axis_z;
    if (std::fabs(ray.y) < 1e-12) return false;
    const double s = -camera.y / ray.y;
    // The ray meets the plane only behind the camera.
    if (!(s > 0)) return false;
    *point = camera + s * ray;
    point->y = 0;  // on the plane exactly
    return true;
}

// Dividing by w.x is sound because axis_z has no x component, which keeps w.x at 1.
void LaserRig::column_line(double u, double* x0, double* x_per_z) const {
    // The column's rays span the plane (axis_x - a axis_z) . (p - camera) = 0.
    const Vec3 w = axis_x - ((u - cx) / fx) * axis_z;
    *x0 = camera.x + (w.y * camera.y + w.z * camera.z) / w.x;
    *x_per_z = -w.z / w.x;
}

// Clipping shortens the band instead of shifting it: position 0 gives first = -128, so rows 0 to
// 127.
void LaserRig::window(int laser_position, int* first_row, int* last_row) const {
    const double centre = laser_position / 65535.0 * (height - 1);
    const int first = static_cast<int>(std::floor(centre - kWindowRows / 2.0 + 0.5));
    *first_row = std::max(0, first);
    *last_row = std::min(height - 1, first + kWindowRows - 1);
}

}  // namespace tvx

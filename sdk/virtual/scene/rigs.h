// Device rigs: where each camera and projector of a device sits in the world
// and the lens it looks through.
#pragma once

#include <Tavix.h>

#include "scene/world.h"

namespace tvx {

// One camera as calibration reports it. The renderer works from exactly these
// 32-bit values, so reprojecting with them is exact.
struct TVX_EXPORT CameraModel {
    int width = 0, height = 0;
    bool colour = false;
    float fx = 0, fy = 0, cx = 0, cy = 0;
    float distortion[5] = {0, 0, 0, 0, 0};  // k1 k2 p1 p2 k3 (Brown-Conrady)
    float pose[16] = {};                    // camera to world, row-major 4x4
    Vec3 projector;                         // the device's projector centre, world
    Pose projector_pose;                    // projector to world
    double reference_distance = 0.5;        // metres: where the cameras converge (mid working distance)
    // The optics the light and noise laws use; none depends on the declared
    // working range except the focus.
    double projector_power = 0.25;  // projector light on a facing white surface at 1 m, texel units
    double baseline = 0.07;         // metres: camera to projector
    double focus_near = 0.25, focus_far = 0.6;  // metres: the declared working range, where the optics focus

    Pose camera_to_world() const;
    // The projector's light on a surface `distance` metres from it, whose
    // normal makes cos_incidence with the way to the projector.
    double projector_light(double cos_incidence, double distance) const {
        return projector_power * cos_incidence / (distance * distance);
    }
    // Pixel position of a camera-frame point (through the distortion).
    // Inline: the stereo pass projects every point.
    void project(double x, double y, double z, double* u, double* v) const {
        const double a = x / z, b = y / z;
        const double k1 = distortion[0], k2 = distortion[1], p1 = distortion[2], p2 = distortion[3],
                     k3 = distortion[4];
        const double r2 = a * a + b * b;
        const double radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
        const double xd = a * radial + 2 * p1 * a * b + p2 * (r2 + 2 * a * a);
        const double yd = b * radial + p1 * (r2 + 2 * b * b) + 2 * p2 * a * b;
        *u = double(fx) * xd + double(cx);
        *v = double(fy) * yd + double(cy);
    }
    // Undistorted normalised coordinates (x/z, y/z) of the ray through (u, v).
    void unproject(double u, double v, double* x, double* y) const;
};

// The device's pose in the world: the console's, else its default one.
TVX_EXPORT Pose device_pose(const World& world, const Tavix::DeviceInfo& info);
// The model of camera `camid` (one CameraID bit) of a device.
TVX_EXPORT CameraModel camera_model(const World& world, const Tavix::DeviceInfo& info, Tavix::CameraID camid);

}  // namespace tvx

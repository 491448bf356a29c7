/*
 * Derives a device's cameras and projector from its DeviceInfo and the world. device_pose finds
 * where the device stands, and camera_model places one camera and the projector relative to it,
 * both aimed at a point straight ahead at mid working distance, and adds the lens constants. The
 * resulting CameraModel holds the camera pose and lens as 32-bit floats; camera_to_world and
 * unproject work from those rounded values, not from the doubles they came from.
 */
#include "scene/rigs.h"

#include <cmath>
#include <cstring>
#include <string>

namespace tvx {
namespace {

// The coefficients in k stand in the order of CameraModel::distortion, as camera_model copies them
// over in one block.
struct Lens {
    int width, height;
    float fx, fy, cx, cy, k[5];
};

// One lens per camera position (CameraID bit index); mono and colour sets.
const Lens kMonoLenses[3] = {
    {1280, 1024, 1402.5f, 1401.75f, 641.25f, 509.75f, {-0.082f, 0.11f, 0.0004f, -0.0003f, -0.02f}},
    {1280, 1024, 1398.25f, 1399.5f, 638.5f, 514.25f, {-0.079f, 0.105f, -0.0002f, 0.0003f, -0.018f}},
    {1280, 1024, 1405.0f, 1404.25f, 642.75f, 511.5f, {-0.085f, 0.115f, 0.0001f, 0.0002f, -0.022f}},
};
const Lens kColourLenses[3] = {
    {1600, 1200, 1880.25f, 1879.5f, 802.5f, 598.25f, {-0.061f, 0.087f, 0.0002f, 0.0005f, -0.015f}},
    {1600, 1200, 1876.75f, 1877.25f, 797.75f, 603.5f, {-0.058f, 0.081f, -0.0003f, 0.0001f, -0.012f}},
    {1600, 1200, 1884.5f, 1883.75f, 800.25f, 600.75f, {-0.064f, 0.09f, 0.0001f, -0.0002f, -0.016f}},
};

std::string serial_of(const Tavix::DeviceInfo& info) {
    // The scan stops at the array's end, so a serial that fills sn without a terminator is still
    // read within bounds.
    std::size_t n = 0;
    while (n < sizeof info.sn && info.sn[n] != '\0') ++n;
    return std::string(info.sn, n);
}

bool colour_device(const Tavix::DeviceInfo& info) { return info.support_x2; }

// The factor both halves the sum and turns millimetres into metres: 300 and 600 mm give 0.45 m.
double mid_distance(const Tavix::DeviceInfo& info) {
    return 0.5e-3 * (info.workingdist_near_mm + info.workingdist_far_mm);
}

double length(Vec3 v) { return std::sqrt(dot(v, v)); }

// Any value other than the two listed falls to position 0, so the result is always a valid index
// into the lens tables.
int bit_index(Tavix::CameraID camid) {
    switch (camid) {
        case Tavix::CameraID_1: return 1;
        case Tavix::CameraID_2: return 2;
        default: return 0;
    }
}

// Camera and projector centres in the device frame, which looks along +z at
// the board at `distance`. Stereo cameras converge on that point.
Vec3 camera_offset(const Tavix::DeviceInfo& info, int index) {
    // On a mono device the camera is the device's origin whatever the index; the index then
    // changes only the lens.
    if (!colour_device(info)) return {0, 0, 0};
    switch (index) {
        case 0: return {-0.1, 0, 0};
        case 1: return {0.1, 0, 0};
        default: return {0, 0.05, 0};
    }
}

// With y pointing down, the stereo head's projector sits 4 cm above the device's origin, while the
// mono device's sits 7 cm to the right of it.
Vec3 projector_offset(const Tavix::DeviceInfo& info) {
    return colour_device(info) ? Vec3{0, -0.04, 0} : Vec3{0.07, 0, 0};
}

}  // namespace

Pose CameraModel::camera_to_world() const {
    Pose p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p.r[3 * i + j] = pose[4 * i + j];
    p.t = {pose[3], pose[7], pose[11]};
    return p;
}

// Inverts the distortion in project, which has no closed-form inverse. Each step evaluates the
// same polynomial at the current guess, takes the difference from the wanted distorted point and
// corrects the guess. Changing the formula in one of the two methods means changing it in the
// other, derivatives included.
void CameraModel::unproject(double u, double v, double* x_out, double* y_out) const {
    const double k1 = distortion[0], k2 = distortion[1], p1 = distortion[2], p2 = distortion[3],
                 k3 = distortion[4];
    // The distorted point itself is the first guess, which is already the answer when all
    // coefficients are zero.
    const double xd = (u - double(cx)) / double(fx), yd = (v - double(cy)) / double(fy);
    double x = xd, y = yd;
    // Newton on the distortion: converges to rounding in a few steps.
    for (int it = 0; it < 30; ++it) {
        const double r2 = x * x + y * y;
        const double radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
        const double dradial = k1 + r2 * (2 * k2 + 3 * k3 * r2);  // d radial / d r2
        const double fxv = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x) - xd;
        const double fyv = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y - yd;
        // Partial derivatives of the two residuals by x and y; the 6 comes from p2 * (r2 + 2 * x *
        // x), whose derivative by x is p2 * (2x + 4x).
        const double j00 = radial + 2 * x * x * dradial + 2 * p1 * y + 6 * p2 * x;
        const double j01 = 2 * x * y * dradial + 2 * p1 * x + 2 * p2 * y;
        const double j10 = 2 * x * y * dradial + 2 * p1 * x + 2 * p2 * y;
        const double j11 = radial + 2 * y * y * dradial + 6 * p1 * y + 2 * p2 * x;
        const double det = j00 * j11 - j01 * j10;
        // Solves the 2x2 system by Cramer's rule for the step to subtract.
        const double dx = (j11 * fxv - j01 * fyv) / det, dy = (j00 * fyv - j10 * fxv) / det;
        x -= dx;
        y -= dy;
        // If the steps never get this small, the loop ends after 30 rounds and the last guess is
        // returned.
        if (std::fabs(dx) + std::fabs(dy) < 1e-16) break;
    }
    *x_out = x;
    *y_out = y;
}

// A pose set for this serial wins over the built-in ones. The defaults all aim at the board's
// centre, so they follow the board when its pose changes.
Pose device_pose(const World& w, const Tavix::DeviceInfo& info) {
    const std::string serial = serial_of(info);
    auto it = w.device_poses.find(serial);
    if (it != w.device_poses.end()) return it->second;
    const Vec3 board_centre = w.board_pose.t;
    if (serial == "TD2G25020412") return look_at({0, 0, 0}, board_centre);
    if (serial == "TS1U24110137") return look_at({0.18, -0.08, 0.55}, board_centre);
    // Any other device faces the board's printed side from mid working distance.
    const Vec3 facing = -1.0 * w.board_pose.axis(2);
    return look_at(board_centre + mid_distance(info) * facing, board_centre);
}

CameraModel camera_model(const World& w, const Tavix::DeviceInfo& info, Tavix::CameraID camid) {
    const int index = bit_index(camid);
    const Lens& lens = colour_device(info) ? kColourLenses[index] : kMonoLenses[index];
    CameraModel m;
    m.width = lens.width;
    m.height = lens.height;
    m.colour = colour_device(info);
    m.fx = lens.fx, m.fy = lens.fy, m.cx = lens.cx, m.cy = lens.cy;
    std::memcpy(m.distortion, lens.k, sizeof m.distortion);
    const Pose device = device_pose(w, info);
    const double distance = mid_distance(info);
    const Vec3 aim{0, 0, distance};
    // look_at places the camera within the device frame, and compose then carries it into the
    // world. All cameras of a device share the same aim, so their optical axes cross there.
    const Pose camera = compose(device, look_at(camera_offset(info, index), aim));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.pose[4 * i + j] = static_cast<float>(camera.r[3 * i + j]);
    m.pose[3] = static_cast<float>(camera.t.x);
    m.pose[7] = static_cast<float>(camera.t.y);
    m.pose[11] = static_cast<float>(camera.t.z);
    m.pose[15] = 1.0f;
    m.projector_pose = compose(device, look_at(projector_offset(info), aim));
    m.projector = m.projector_pose.t;
    m.reference_distance = distance;
    // The stereo head's projector is the brighter one: it lights four times the
    // area at twice the distance.
    m.projector_power = colour_device(info) ? 1.0 : 0.25;
    // This is the straight distance between the centres: 0.07 m on a mono device, and about 0.108
    // m for the stereo head's two side cameras.
    m.baseline = length(projector_offset(info) - camera_offset(info, index));
    m.focus_near = 1e-3 * info.workingdist_near_mm;
    m.focus_far = 1e-3 * info.workingdist_far_mm;
    return m;
}

}  // namespace tvx

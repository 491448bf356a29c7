// The default world, device rigs and ray tracing against the scene.
#include "scene/scene.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "scene/board.h"

namespace tvx {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInf = std::numeric_limits<double>::infinity();

Pose rotation_xyz(double ax_deg, double ay_deg, double az_deg, Vec3 t) {
    const double a = ax_deg * kPi / 180, b = ay_deg * kPi / 180, c = az_deg * kPi / 180;
    Pose rx, ry, rz;
    const double rxm[9] = {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
    const double rym[9] = {std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b)};
    const double rzm[9] = {std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1};
    std::memcpy(rx.r, rxm, sizeof rxm);
    std::memcpy(ry.r, rym, sizeof rym);
    std::memcpy(rz.r, rzm, sizeof rzm);
    Pose p = compose(rz, compose(ry, rx));
    p.t = t;
    return p;
}

// --- The solids of the default scene --------------------------------------

struct Material {
    float albedo[3];
};

struct Rect {  // the plane z = 0 of `pose`, |x| <= hx, |y| <= hy
    Pose pose, inv;
    double hx, hy;
    Material material;
    bool board = false;
    bool patch = false;  // a neutral grey patch on it
    double patch_x0, patch_y0, patch_x1, patch_y1;
};

struct Sphere {
    Vec3 centre;
    double radius;
    Material material;
};

struct Box {  // |x|, |y|, |z| <= half in the frame of `pose`
    Pose pose, inv;
    Vec3 half;
    Material material;
};

struct Cylinder {  // x^2 + z^2 <= r^2, |y| <= half_length in the frame of `pose`
    Pose pose, inv;
    double radius, half_length;
    Material material;
};

}  // namespace

struct Solids {
    std::vector<Rect> rects;
    std::vector<Sphere> spheres;
    std::vector<Box> boxes;
    std::vector<Cylinder> cylinders;
};

namespace {

Pose default_board_pose() { return rotation_xyz(6, -12, 2, {0.0, -0.01, 0.92}); }

Solids build_solids(const World& w) {
    Solids s;
    if (w.kind == SceneKind::Plane) {
        Rect plane{w.plane_pose, inverse(w.plane_pose), 5.0, 5.0, {}, false, false, 0, 0, 0, 0};
        const float a = static_cast<float>(w.plane_albedo);
        plane.material = {{a, a, a}};
        s.rects.push_back(plane);
        return s;
    }
    // A warm background wall, its top leaning away, with a neutral grey patch.
    Pose wall = rotation_xyz(-25, 0, 0, {0.0, 0.05, 1.18});
    Rect background{wall, inverse(wall), 0.9, 0.7, {{0.72f, 0.66f, 0.55f}}, false, true,
                    -0.34, 0.12, -0.22, 0.22};
    s.rects.push_back(background);
    Rect board{w.board_pose, inverse(w.board_pose), calibration_board().width / 2,
               calibration_board().height / 2, {{1, 1, 1}}, true, false, 0, 0, 0, 0};
    s.rects.push_back(board);
    s.spheres.push_back({{-0.25, -0.03, 1.0}, 0.06, {{0.75f, 0.25f, 0.2f}}});
    Pose box = rotation_xyz(15, 30, 0, {0.25, 0.07, 1.04});
    s.boxes.push_back({box, inverse(box), {0.05, 0.05, 0.05}, {{0.25f, 0.6f, 0.3f}}});
    Pose cylinder = rotation_xyz(0, 0, 8, {0.02, 0.2, 1.0});
    s.cylinders.push_back({cylinder, inverse(cylinder), 0.04, 0.06, {{0.25f, 0.35f, 0.75f}}});
    return s;
}

// The solids of the current world, rebuilt when it changes.
struct State {
    std::mutex mutex;
    std::shared_ptr<const World> world;
    std::shared_ptr<const Solids> solids;
    std::uint64_t next_version = 1;
};

State& state() {
    static State* s = [] {
        auto* st = new State;
        auto w = std::make_shared<World>();
        w->board_pose = default_board_pose();
        w->version = st->next_version++;
        st->solids = std::make_shared<Solids>(build_solids(*w));
        st->world = std::move(w);
        return st;
    }();
    return *s;
}

template <class F>
void publish(F&& change) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto w = std::make_shared<World>(*s.world);
    change(*w);
    w->version = s.next_version++;
    s.solids = std::make_shared<Solids>(build_solids(*w));
    s.world = std::move(w);
}

const bool g_registered = (add_reset_hook([] { set_default_scene(); }), true);

std::shared_ptr<const Solids> solids_of(const World& w) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.world->version == w.version) return s.solids;
    return std::make_shared<Solids>(build_solids(w));
}

// --- Intersections ----------------------------------------------------------

void hit_rect(const Rect& rect, Vec3 o, Vec3 d, double min_s, double footprint_per_s, Hit* best) {
    Vec3 lo = rect.inv.apply(o), ld = rect.inv.rotate(d);
    if (std::fabs(ld.z) < 1e-15) return;
    const double s = -lo.z / ld.z;
    if (!(s > min_s) || s >= best->s) return;
    const double x = lo.x + s * ld.x, y = lo.y + s * ld.y;
    if (std::fabs(x) > rect.hx || std::fabs(y) > rect.hy) return;
    best->s = s;
    best->found = true;
    Vec3 n = rect.pose.axis(2);
    best->normal = dot(n, d) > 0 ? -1.0 * n : n;
    if (rect.board) {
        // Only the printed side (facing -z) shows the markers.
        const float r = ld.z > 0 ? static_cast<float>(board_reflectance(x, y, footprint_per_s * s)) : 0.3f;
        best->albedo[0] = best->albedo[1] = best->albedo[2] = r;
    } else if (rect.patch && x >= rect.patch_x0 && x <= rect.patch_x1 && y >= rect.patch_y0 &&
               y <= rect.patch_y1) {
        best->albedo[0] = best->albedo[1] = best->albedo[2] = 0.45f;
    } else {
        std::memcpy(best->albedo, rect.material.albedo, sizeof best->albedo);
    }
}

void hit_sphere(const Sphere& sp, Vec3 o, Vec3 d, double min_s, Hit* best) {
    Vec3 oc = o - sp.centre;
    const double a = dot(d, d), b = dot(oc, d), c = dot(oc, oc) - sp.radius * sp.radius;
    const double disc = b * b - a * c;
    if (disc < 0) return;
    const double root = std::sqrt(disc);
    double s = (-b - root) / a;
    if (!(s > min_s)) s = (-b + root) / a;
    if (!(s > min_s) || s >= best->s) return;
    best->s = s;
    best->found = true;
    Vec3 n = (1.0 / sp.radius) * (o + s * d - sp.centre);
    best->normal = dot(n, d) > 0 ? -1.0 * n : n;
    std::memcpy(best->albedo, sp.material.albedo, sizeof best->albedo);
}

void hit_box(const Box& box, Vec3 o, Vec3 d, double min_s, Hit* best) {
    Vec3 lo = box.inv.apply(o), ld = box.inv.rotate(d);
    const double lo_a[3] = {lo.x, lo.y, lo.z}, ld_a[3] = {ld.x, ld.y, ld.z};
    const double half[3] = {box.half.x, box.half.y, box.half.z};
    double t0 = -kInf, t1 = kInf;
    int axis0 = 0, axis1 = 0;
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(ld_a[i]) < 1e-15) {
            if (std::fabs(lo_a[i]) > half[i]) return;
            continue;
        }
        double a = (-half[i] - lo_a[i]) / ld_a[i], b = (half[i] - lo_a[i]) / ld_a[i];
        if (a > b) std::swap(a, b);
        if (a > t0) t0 = a, axis0 = i;
        if (b < t1) t1 = b, axis1 = i;
    }
    if (t0 > t1) return;
    double s = t0;
    int axis = axis0;
    if (!(s > min_s)) s = t1, axis = axis1;
    if (!(s > min_s) || s >= best->s) return;
    best->s = s;
    best->found = true;
    Vec3 n = box.pose.axis(axis);
    best->normal = dot(n, d) > 0 ? -1.0 * n : n;
    std::memcpy(best->albedo, box.material.albedo, sizeof best->albedo);
}

void hit_cylinder(const Cylinder& cyl, Vec3 o, Vec3 d, double min_s, Hit* best) {
    Vec3 lo = cyl.inv.apply(o), ld = cyl.inv.rotate(d);
    auto take = [&](double s, Vec3 local_normal) {
        if (!(s > min_s) || s >= best->s) return;
        best->s = s;
        best->found = true;
        Vec3 n = cyl.pose.rotate(local_normal);
        best->normal = dot(n, d) > 0 ? -1.0 * n : n;
        std::memcpy(best->albedo, cyl.material.albedo, sizeof best->albedo);
    };
    const double a = ld.x * ld.x + ld.z * ld.z, b = lo.x * ld.x + lo.z * ld.z,
                 c = lo.x * lo.x + lo.z * lo.z - cyl.radius * cyl.radius;
    if (a > 1e-18) {
        const double disc = b * b - a * c;
        if (disc >= 0) {
            const double root = std::sqrt(disc);
            for (double s : {(-b - root) / a, (-b + root) / a}) {
                const double y = lo.y + s * ld.y;
                if (std::fabs(y) <= cyl.half_length)
                    take(s, normalized({lo.x + s * ld.x, 0, lo.z + s * ld.z}));
            }
        }
    }
    if (std::fabs(ld.y) > 1e-15) {
        for (double cap : {-cyl.half_length, cyl.half_length}) {
            const double s = (cap - lo.y) / ld.y;
            const double x = lo.x + s * ld.x, z = lo.z + s * ld.z;
            if (x * x + z * z <= cyl.radius * cyl.radius) take(s, {0, cap > 0 ? 1.0 : -1.0, 0});
        }
    }
}

Hit trace_solids(const Solids& solids, Vec3 o, Vec3 d, double min_s, double footprint_per_s) {
    Hit best;
    best.s = kInf;
    for (const Rect& r : solids.rects) hit_rect(r, o, d, min_s, footprint_per_s, &best);
    for (const Sphere& s : solids.spheres) hit_sphere(s, o, d, min_s, &best);
    for (const Box& b : solids.boxes) hit_box(b, o, d, min_s, &best);
    for (const Cylinder& c : solids.cylinders) hit_cylinder(c, o, d, min_s, &best);
    return best;
}

// --- Device rigs ------------------------------------------------------------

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
    std::size_t n = 0;
    while (n < sizeof info.sn && info.sn[n] != '\0') ++n;
    return std::string(info.sn, n);
}

bool colour_device(const Tavix::DeviceInfo& info) { return info.support_x2; }

double mid_distance(const Tavix::DeviceInfo& info) {
    return 0.5e-3 * (info.workingdist_near_mm + info.workingdist_far_mm);
}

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
    if (!colour_device(info)) return {0, 0, 0};
    switch (index) {
        case 0: return {-0.1, 0, 0};
        case 1: return {0.1, 0, 0};
        default: return {0, 0.05, 0};
    }
}

Vec3 projector_offset(const Tavix::DeviceInfo& info) {
    return colour_device(info) ? Vec3{0, -0.04, 0} : Vec3{0.07, 0, 0};
}

}  // namespace

Vec3 normalized(Vec3 a) {
    const double n = std::sqrt(dot(a, a));
    return n > 0 ? (1.0 / n) * a : a;
}

Pose compose(const Pose& a, const Pose& b) {
    Pose p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p.r[3 * i + j] = a.r[3 * i] * b.r[j] + a.r[3 * i + 1] * b.r[3 + j] + a.r[3 * i + 2] * b.r[6 + j];
    p.t = a.apply(b.t);
    return p;
}

Pose inverse(const Pose& a) {
    // General 3x3 inverse: float-rounded rotations are not exactly orthonormal.
    const double* m = a.r;
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    Pose p;
    p.r[0] = (m[4] * m[8] - m[5] * m[7]) / det;
    p.r[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    p.r[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    p.r[3] = (m[5] * m[6] - m[3] * m[8]) / det;
    p.r[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    p.r[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    p.r[6] = (m[3] * m[7] - m[4] * m[6]) / det;
    p.r[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    p.r[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    p.t = -1.0 * p.rotate(a.t);
    return p;
}

Pose look_at(Vec3 eye, Vec3 target) {
    Vec3 z = normalized(target - eye);
    Vec3 x = normalized(cross({0, 1, 0}, z));
    Vec3 y = cross(z, x);
    Pose p;
    const double r[9] = {x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z};
    std::memcpy(p.r, r, sizeof r);
    p.t = eye;
    return p;
}

bool pose_from_matrix(const double* m, Pose* out) {
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m[i])) return false;
    if (m[12] != 0 || m[13] != 0 || m[14] != 0 || m[15] != 1) return false;
    Pose p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p.r[3 * i + j] = m[4 * i + j];
    p.t = {m[3], m[7], m[11]};
    const double* r = p.r;
    const double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                       r[2] * (r[3] * r[7] - r[4] * r[6]);
    if (std::fabs(det) < 1e-12) return false;
    *out = p;
    return true;
}

void pose_to_matrix(const Pose& pose, double* m) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[4 * i + j] = pose.r[3 * i + j];
    }
    m[3] = pose.t.x, m[7] = pose.t.y, m[11] = pose.t.z;
    m[12] = m[13] = m[14] = 0, m[15] = 1;
}

Pose CameraModel::camera_to_world() const {
    Pose p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p.r[3 * i + j] = pose[4 * i + j];
    p.t = {pose[3], pose[7], pose[11]};
    return p;
}

void CameraModel::project(double x, double y, double z, double* u, double* v) const {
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

void CameraModel::unproject(double u, double v, double* x_out, double* y_out) const {
    const double k1 = distortion[0], k2 = distortion[1], p1 = distortion[2], p2 = distortion[3],
                 k3 = distortion[4];
    const double xd = (u - double(cx)) / double(fx), yd = (v - double(cy)) / double(fy);
    double x = xd, y = yd;
    // Newton on the distortion: converges to rounding in a few steps.
    for (int it = 0; it < 30; ++it) {
        const double r2 = x * x + y * y;
        const double radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
        const double dradial = k1 + r2 * (2 * k2 + 3 * k3 * r2);  // d radial / d r2
        const double fxv = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x) - xd;
        const double fyv = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y - yd;
        const double j00 = radial + 2 * x * x * dradial + 2 * p1 * y + 6 * p2 * x;
        const double j01 = 2 * x * y * dradial + 2 * p1 * x + 2 * p2 * y;
        const double j10 = 2 * x * y * dradial + 2 * p1 * x + 2 * p2 * y;
        const double j11 = radial + 2 * y * y * dradial + 6 * p1 * y + 2 * p2 * x;
        const double det = j00 * j11 - j01 * j10;
        const double dx = (j11 * fxv - j01 * fyv) / det, dy = (j00 * fyv - j10 * fxv) / det;
        x -= dx;
        y -= dy;
        if (std::fabs(dx) + std::fabs(dy) < 1e-16) break;
    }
    *x_out = x;
    *y_out = y;
}

std::string World::geometry_signature() const {
    std::string bytes;
    auto add = [&bytes](const void* p, std::size_t n) { bytes.append(static_cast<const char*>(p), n); };
    add(&kind, sizeof kind);
    add(&plane_pose, sizeof plane_pose);
    add(&plane_albedo, sizeof plane_albedo);
    add(&board_pose, sizeof board_pose);
    for (const auto& [serial, pose] : device_poses) {
        bytes += serial;
        bytes += '\0';
        add(&pose, sizeof pose);
    }
    return bytes;
}

std::shared_ptr<const World> world() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.world;
}

void set_default_scene() {
    publish([](World& w) {
        w = World{};
        w.board_pose = default_board_pose();
    });
}

void set_plane_scene(const Pose& plane_pose, double albedo) {
    publish([&](World& w) {
        w.kind = SceneKind::Plane;
        w.plane_pose = plane_pose;
        w.plane_albedo = albedo;
    });
}

void set_seed(std::uint64_t seed) {
    publish([&](World& w) { w.seed = seed; });
}

void set_device_pose(const std::string& serial, const Pose& pose) {
    publish([&](World& w) { w.device_poses[serial] = pose; });
}

void set_replay(const std::string& serial, std::shared_ptr<const World::Replay> replay) {
    publish([&](World& w) {
        if (replay) w.replays[serial] = std::move(replay);
        else w.replays.erase(serial);
    });
}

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
    return m;
}

Tracer::Tracer(const World& w) : solids_(solids_of(w)) {}

Hit Tracer::trace(Vec3 origin, Vec3 dir, double min_s, double footprint_per_s) const {
    return trace_solids(*solids_, origin, dir, min_s, footprint_per_s);
}

bool Tracer::occluded(Vec3 from, Vec3 to) const {
    Hit h = trace_solids(*solids_, from, to - from, 1e-6, 0);
    return h.found && h.s < 1 - 1e-6;
}

}  // namespace tvx

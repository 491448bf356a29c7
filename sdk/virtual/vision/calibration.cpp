// External camera calibration, its point map, rigid transforms of point maps
// and the accuracy test.
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <map>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "core/storage.h"
#include "vision/solvers.h"
#include "vision/tools.h"

namespace tvx::tools {

// Rewrites the map in place under its mutex: each finite point p becomes scale * R * p + t, so the
// scale does not touch the translation. With scale 2, no rotation and t = (0, 0, 1), the point (1,
// 0, 3) becomes (2, 0, 7).
void transform_points(PointMapObject& pm, const Eigen::Isometry3d& transform, double scale) {
    std::lock_guard<std::mutex> lock(pm.mutex);
    // Negative dimensions are clamped before the cast, since a negative int would otherwise become
    // an enormous unsigned count.
    const std::size_t n = static_cast<std::size_t>(std::max(0, pm.size.width)) *
                          static_cast<std::size_t>(std::max(0, pm.size.height));
    const Eigen::Matrix3d R = transform.linear();
    const Eigen::Matrix3d sR = scale * R;
    const Eigen::Vector3d t = transform.translation();
    for (std::size_t i = 0; i < n; ++i) {
        double* p = pm.points + 3 * i;
        // Invalid points keep their contents, and their normals are skipped with them.
        if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) continue;
        Eigen::Map<Eigen::Vector3d> point(p);
        point = sR * point + t;
        if (!pm.normals.empty()) {
            Eigen::Map<Eigen::Vector3d> normal(&pm.normals[3 * i]);
            // Normals are directions, so they take the rotation alone; scale or translation would
            // spoil their length or direction.
            if (normal.allFinite()) normal = R * normal;
        }
    }
}

}  // namespace tvx::tools

namespace {

using tvx::tools::address;
using tvx::vision::Camera;


// The external camera's model, when its numbers can describe a camera: a
// NaN or infinity would only surface as a pose that fits nothing, and a
// focal length of 0 or less projects nothing. False with the last error set.
bool external_camera(const float* intrinsic9, const float* distortion5, Camera* camera) {
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(intrinsic9[i]))
            return tvx::fail(false, tvx::kErrInvalidArgument, "intrinsic9 must hold finite numbers");
    // Elements 0 and 4 are fx and fy, the first two diagonal entries of the matrix stored row by
    // row.
    if (!(intrinsic9[0] > 0 && intrinsic9[4] > 0))
        return tvx::fail(false, tvx::kErrInvalidArgument, "intrinsic9 must have positive focal lengths (fx, fy)");
    // Distortion is optional: a null pointer ends the loop at once and is passed on to
    // Camera::from.
    for (int i = 0; distortion5 && i < 5; ++i)
        if (!std::isfinite(distortion5[i]))
            return tvx::fail(false, tvx::kErrInvalidArgument, "distortion5 must hold finite numbers");
    *camera = Camera::from(intrinsic9, distortion5);
    return true;
}

// Pixels of the coded markers in an external Mono8 image, by unique code.
std::map<int, Eigen::Vector2d> external_markers(const std::uint8_t* pixels, int width, int height) {
    const auto found = tvx::vision::detect_coded(tvx::vision::to_gray(pixels, width, height), {});
    // Codes are counted before any is kept, because a code seen twice cannot be tied to one
    // physical marker. Detections 5, 7, 7 leave only 5; keeping the last 7 could pair a pixel with
    // the wrong 3D point.
    std::map<int, int> seen;
    for (const auto& m : found) ++seen[m.code];
    std::map<int, Eigen::Vector2d> by_code;
    for (const auto& m : found)
        if (seen[m.code] == 1) by_code[m.code] = m.dot.centre;
    return by_code;
}

// Plane through the valid points within `radius` pixels of `centre`.
bool local_plane(const tvx::PointMapObject& pm, const Eigen::Vector2d& centre, double radius,
                 Eigen::Vector3d* origin, Eigen::Vector3d* normal) {
    const int w = pm.size.width, h = pm.size.height;
    std::vector<Eigen::Vector3d> points;
    // The loops cover a square clipped to the map, with one extra pixel because the int cast
    // truncates; the distance test below trims it to a disc. A centre at 10.6 with radius 3 scans
    // 7 to 14 and keeps 8 to 13 along its row.
    for (int y = std::max(0, int(centre.y() - radius)); y <= std::min(h - 1, int(centre.y() + radius) + 1); ++y)
        for (int x = std::max(0, int(centre.x() - radius)); x <= std::min(w - 1, int(centre.x() + radius) + 1); ++x) {
            if (std::hypot(x - centre.x(), y - centre.y()) > radius) continue;
            Eigen::Map<const Eigen::Vector3d> p(pm.points + 3 * (std::size_t(y) * w + x));
            if (p.allFinite()) points.push_back(p);
        }
    // Three points already define a plane; asking for six leaves some redundancy against noise and
    // holes.
    if (points.size() < 6) return false;
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const auto& p : points) mean += p;
    mean /= double(points.size());
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
    for (const auto& p : points) scatter += (p - mean) * (p - mean).transpose();
    // The scatter matrix's eigenvalues measure spread along its eigenvectors. They are used here
    // in ascending order, so column 0, the direction of least spread, is the plane's normal.
    const tvx::vision::SymmetricEigen eig = tvx::vision::symmetric_eigen(scatter);
    // A middle eigenvalue of zero means that the points lie on one line or coincide, which leaves
    // the normal undetermined.
    if (eig.values(1) <= 0) return false;
    *origin = mean;
    *normal = eig.vectors.col(0);
    return true;
}

// One circle centre as seen in the image and in space; both travel together, so ordering the grid
// keeps them matched.
struct GridPoint {
    Eigen::Vector2d pixel;
    Eigen::Vector3d point;  // metres
};

// Orders the points into a rows x cols grid, row by row, rows going down and
// columns right in the image. False when they do not form such a grid.
bool order_grid(const std::vector<GridPoint>& points, int rows, int cols, std::vector<GridPoint>* grid) {
    const std::size_t n = points.size();
    // The count must match exactly: one missed circle or one stray detection rejects the whole
    // grid rather than leaving a gap to guess.
    if (n != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) || n < 4) return false;
    // Plane coordinates of the points.
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const auto& p : points) mean += p.point;
    mean /= double(n);
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
    for (const auto& p : points) scatter += (p.point - mean) * (p.point - mean).transpose();
    const tvx::vision::SymmetricEigen eig = tvx::vision::symmetric_eigen(scatter);
    // The two directions of greatest spread span the board; dropping the third flattens the points
    // to 2D. Their signs and order are arbitrary, which is why the image is consulted further
    // down.
    const Eigen::Vector3d e1 = eig.vectors.col(2), e2 = eig.vectors.col(1);
    std::vector<Eigen::Vector2d> uv(n);
    for (std::size_t i = 0; i < n; ++i) uv[i] = {(points[i].point - mean).dot(e1), (points[i].point - mean).dot(e2)};
    // Grid direction from the nearest neighbours (angles modulo 90 degrees).
    std::complex<double> sum = 0;
    std::vector<double> nearest(n);
    for (std::size_t i = 0; i < n; ++i) {
        double best = std::numeric_limits<double>::infinity();
        Eigen::Vector2d d_best(1, 0);
        // Each point's nearest neighbour is sought by comparing all pairs, so the cost grows with
        // the square of the number of circles.
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const Eigen::Vector2d d = uv[j] - uv[i];
            if (d.norm() < best) {
                best = d.norm();
                d_best = d;
            }
        }
        nearest[i] = best;
        // Multiplying the angle by four makes the four grid directions agree: neighbours at 10 and
        // 100 degrees give 40 and 400, which are the same phase. Summing unit vectors then
        // averages them without trouble at the wrap-around.
        sum += std::polar(1.0, 4 * std::atan2(d_best.y(), d_best.x()));
    }
    // Dividing by four brings the angle back to between -45 and 45 degrees, enough to align the
    // grid up to a quarter turn.
    const double angle = std::arg(sum) / 4;
    // The median distance serves as the grid step, so a few badly located points do not shift it
    // as they would a mean.
    std::nth_element(nearest.begin(), nearest.begin() + n / 2, nearest.end());
    const double step = nearest[n / 2];
    // Coincident points can make the step zero, and it is a divisor below.
    if (!(step > 0)) return false;
    const Eigen::Rotation2Dd unrotate(-angle);
    std::vector<Eigen::Vector2i> index(n);
    Eigen::Vector2d low(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity());
    std::vector<Eigen::Vector2d> aligned(n);
    for (std::size_t i = 0; i < n; ++i) {
        aligned[i] = unrotate * uv[i];
        // The smallest coordinates on both axes become the origin, so the rounded indices start at
        // zero and are not negative.
        low = low.cwiseMin(aligned[i]);
    }
    int extent[2] = {0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        const Eigen::Vector2d q = (aligned[i] - low) / step;
        index[i] = {static_cast<int>(std::lround(q.x())), static_cast<int>(std::lround(q.y()))};
        // A point may sit at most 0.3 steps from its cell. An offset of (1.1, 2.05) rounds to (1,
        // 2) with an error of about 0.11 and passes; one that is 0.4 off rejects the grid.
        if ((q - index[i].cast<double>()).norm() > 0.3) return false;
        extent[0] = std::max(extent[0], index[i].x() + 1);
        extent[1] = std::max(extent[1], index[i].y() + 1);
    }
    // Which plane axis runs along the image's x, and in which sense.
    Eigen::Vector2d along_u = Eigen::Vector2d::Zero(), along_v = Eigen::Vector2d::Zero();
    // Pixel steps are summed over all pairs of direct neighbours along each index axis, so the
    // orientation rests on the whole grid rather than on one pair.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const Eigen::Vector2i d = index[j] - index[i];
            if (d == Eigen::Vector2i(1, 0)) along_u += points[j].pixel - points[i].pixel;
            if (d == Eigen::Vector2i(0, 1)) along_v += points[j].pixel - points[i].pixel;
        }
    // Compares both ways of pairing grid axes with image axes. For along_u = (5, 90) and along_v =
    // (80, -4) the products are 20 and 7200, so v runs along x and u along y.
    const bool u_is_x = std::abs(along_u.x()) * std::abs(along_v.y()) >= std::abs(along_u.y()) * std::abs(along_v.x());
    const int width = u_is_x ? extent[0] : extent[1], height = u_is_x ? extent[1] : extent[0];
    // The extents are compared after that assignment, so a board seen with 3 rows and 4 columns
    // does not pass as 4 by 3.
    if (width != cols || height != rows) return false;
    // A negative pixel step means that the index grows leftwards, or upwards for flip_y, and has
    // to be mirrored.
    const bool flip_x = (u_is_x ? along_u.x() : along_v.x()) < 0;
    const bool flip_y = (u_is_x ? along_v.y() : along_u.y()) < 0;
    std::vector<bool> filled(n, false);
    grid->assign(n, GridPoint{});
    for (std::size_t i = 0; i < n; ++i) {
        int c = u_is_x ? index[i].x() : index[i].y();
        int r = u_is_x ? index[i].y() : index[i].x();
        // Mirroring keeps the index in range: with 4 columns, column 0 becomes 3 and column 1
        // becomes 2.
        if (flip_x) c = cols - 1 - c;
        if (flip_y) r = rows - 1 - r;
        const std::size_t cell = static_cast<std::size_t>(r) * cols + c;
        // There are as many points as cells, so refusing a doubly used cell also proves that no
        // cell stays empty.
        if (filled[cell]) return false;
        filled[cell] = true;
        (*grid)[cell] = points[i];
    }
    return true;
}

}  // namespace

namespace Tavix {

// Finds the pose that takes points from the device camera's frame to the external camera's, by
// matching coded markers across three views and solving for one pose. Returns 1 on success and 0
// on failure, unlike TestAccuracy, where 0 is success.
int GetExternalCameraExtrinsicMatrix(const Image& image1, const PointMap& pointmap1, const std::uint8_t* external1,
                                     const Image& image2, const PointMap& pointmap2, const std::uint8_t* external2,
                                     const Image& image3, const PointMap& pointmap3, const std::uint8_t* external3,
                                     int width, int height, const float* intrinsic9, const float* distortion5,
                                     float* matrix16, double& error) {
    tvx::Call call("GetExternalCameraExtrinsicMatrix",
                   {{"image1", tvx::handle_value(image1)}, {"pointmap1", tvx::handle_value(pointmap1)},
                    {"external1", address(external1)},
                    {"image2", tvx::handle_value(image2)}, {"pointmap2", tvx::handle_value(pointmap2)},
                    {"external2", address(external2)},
                    {"image3", tvx::handle_value(image3)}, {"pointmap3", tvx::handle_value(pointmap3)},
                    {"external3", address(external3)},
                    {"width", std::int64_t{width}}, {"height", std::int64_t{height}},
                    {"intrinsic9", address(intrinsic9)}, {"distortion5", address(distortion5)},
                    {"matrix16", address(matrix16)}, {"error", address(&error)}});
    // Injected answers are given before the argument checks, so they do not depend on valid images
    // or intrinsics.
    if (call.injected()) {
        tvx::tools::out_array(call, "matrix16", matrix16, 16);
        call.out("error", &error);
        return call.result(0);
    }
    if (!external1 || !external2 || !external3 || !intrinsic9 || !matrix16)
        return tvx::fail(0, tvx::kErrInvalidArgument, "external images, intrinsic9 and matrix16 must not be null");
    if (width < 8 || height < 8)
        return tvx::fail(0, tvx::kErrInvalidArgument, "external image size must be at least 8 x 8");
    Camera camera;
    if (!external_camera(intrinsic9, distortion5, &camera)) return 0;
    const Image* images[3] = {&image1, &image2, &image3};
    const PointMap* maps[3] = {&pointmap1, &pointmap2, &pointmap3};
    const std::uint8_t* externals[3] = {external1, external2, external3};
    std::vector<Eigen::Vector3d> world;
    std::vector<Eigen::Vector2d> pixels;
    // Matches from all three views go into one list. That works because the unknown is the pose
    // between the two cameras, which must stay fixed while the board moves.
    for (int v = 0; v < 3; ++v) {
        tvx::vision::Gray gray;
        // The helpers return a nonzero status on failure; it is turned into 0 here because 0 is
        // this function's failure value.
        if (tvx::tools::gray_of(*images[v], &gray)) return 0;
        const Size size{gray.width, gray.height};
        std::shared_ptr<tvx::PointMapObject> pm;
        if (tvx::tools::pointmap_of(*maps[v], &size, &pm)) return 0;
        const auto device = tvx::tools::locate_coded(gray, *pm, {});
        const auto seen = external_markers(externals[v], width, height);
        for (const auto& m : device) {
            auto it = seen.find(m.code);
            // Markers that the external image lacks, or shows more than once, have no partner and
            // are left out.
            if (it == seen.end()) continue;
            world.push_back(m.point);
            pixels.push_back(it->second);
        }
    }
    // The minimum applies to the three views together, so 3, 2 and 1 matches are enough to go on
    // to the solver.
    if (world.size() < 6)
        return tvx::fail(0, tvx::kErrNotFound, "fewer than six coded markers seen by both cameras");
    Eigen::Isometry3d pose;
    double rms = 0;
    if (!tvx::vision::solve_pnp(world, pixels, camera, &pose, &rms))
        return tvx::fail(0, tvx::kErrNotFound,
                         "no camera pose fits the markers: the three board poses must differ, and intrinsic9 and "
                         "distortion5 must be the external camera's");
    const Eigen::Matrix4d m = pose.matrix();
    // Written row by row: element 7 is row 1, column 3, so the translation lands in elements 3, 7
    // and 11. GetExternalCameraPointMap reads the same layout.
    for (int i = 0; i < 16; ++i) matrix16[i] = static_cast<float>(m(i / 4, i % 4));
    // The error is set only on success; on the failure paths above the caller's value stays as it
    // was.
    error = rms;
    return 1;
}

// Re-renders a point map as the external camera would see it: each valid point is moved into that
// camera's frame, projected to a pixel and stored there, with the nearest point winning. Pixels
// that no point reaches stay NaN.
PointMap GetExternalCameraPointMap(const PointMap& pointmap, int width, int height, const float* intrinsic9,
                                   const float* distortion5, const float* extrinsic16) {
    tvx::Call call("GetExternalCameraPointMap",
                   {{"pointmap", tvx::handle_value(pointmap)},
                    {"width", std::int64_t{width}}, {"height", std::int64_t{height}},
                    {"intrinsic9", address(intrinsic9)}, {"distortion5", address(distortion5)},
                    {"extrinsic16", address(extrinsic16)}});
    if (call.injected()) return call.result(PointMap{});
    if (!intrinsic9 || !extrinsic16)
        return tvx::fail(PointMap{}, tvx::kErrInvalidArgument, "intrinsic9 and extrinsic16 must not be null");
    if (width <= 0 || height <= 0)
        return tvx::fail(PointMap{}, tvx::kErrInvalidArgument, "size must be positive");
    Camera camera;
    if (!external_camera(intrinsic9, distortion5, &camera)) return PointMap{};
    std::shared_ptr<tvx::PointMapObject> source;
    if (tvx::tools::pointmap_of(pointmap, nullptr, &source)) return PointMap{};
    auto out = std::make_shared<tvx::PointMapObject>();
    out->type = PointMapType::PointsOnly;
    out->size = {width, height};
    // The NaN fill is what marks a cell as empty; the depth test in the loop relies on it.
    if (!tvx::allocate(tvx::grid_elements(out->size, 3), tvx::kNaN, &out->storage)) return PointMap{};
    out->points = out->storage.data();
    Eigen::Matrix4d m;
    for (int i = 0; i < 16; ++i) m(i / 4, i % 4) = extrinsic16[i];
    // Only the top three rows of the matrix are used, as a rotation part and a translation; the
    // bottom row has no effect.
    const Eigen::Matrix3d R = m.topLeftCorner<3, 3>();
    const Eigen::Vector3d t = m.block<3, 1>(0, 3);
    const std::size_t n = tvx::grid_elements(source->size, 1);
    for (std::size_t i = 0; i < n; ++i) {
        Eigen::Map<const Eigen::Vector3d> p(source->points + 3 * i);
        if (!p.allFinite()) continue;
        const Eigen::Vector3d q = R * p + t;
        // Behind the camera, or so far off axis that the distortion model folds back.
        if (!(q.z() > 0) || q.head<2>().norm() > 2 * q.z()) continue;
        // Points that get here lie in front of the camera with a tangent of at most 2 to its axis,
        // about 63 degrees.
        const Eigen::Vector2d pixel = camera.project(q);
        // Rounding treats integer coordinates as pixel centres: 10.4 falls in column 10 and 10.6
        // in column 11. The range check has to follow it, because 639.6 rounds to 640, outside a
        // width of 640.
        const long u = std::lround(pixel.x()), v = std::lround(pixel.y());
        if (u < 0 || v < 0 || u >= width || v >= height) continue;
        double* cell = out->points + 3 * (static_cast<std::size_t>(v) * width + u);
        // This is a depth buffer: a nearer point replaces a farther one, so the order of the
        // source points does not decide what is visible. The NaN test is needed because comparing
        // with NaN is false and an empty cell would never fill.
        if (std::isnan(cell[2]) || q.z() < cell[2]) {
            cell[0] = q.x();
            cell[1] = q.y();
            cell[2] = q.z();
        }
    }
    return tvx::pointmaps().add<PointMap>(std::move(out));
}

void TransformPointCloud(const double* rotation9, const double* translation3, PointMap& pointmap) {
    tvx::Call call("TransformPointCloud", {{"rotation9", address(rotation9)},
                                           {"translation3", address(translation3)},
                                           {"pointmap", tvx::handle_value(pointmap)}});
    if (call.injected()) return;
    if (!rotation9 || !translation3)
        return tvx::set_error(tvx::kErrInvalidArgument, "rotation9 and translation3 must not be null");
    std::shared_ptr<tvx::PointMapObject> pm;
    if (tvx::tools::pointmap_of(pointmap, nullptr, &pm)) return;
    Eigen::Isometry3d transform = Eigen::Isometry3d::Identity();
    // The rotation is read row by row, so rotation9[5] goes to row 1, column 2.
    for (int i = 0; i < 9; ++i) transform.linear()(i / 3, i % 3) = rotation9[i];
    transform.translation() = Eigen::Vector3d(translation3[0], translation3[1], translation3[2]);
    // The shared object behind the handle is changed in place, so the caller's handle stays the
    // same and its points move.
    tvx::tools::transform_points(*pm, transform);
}

// Measures how well a flat grid of concentric circles is reconstructed: it locates each centre in
// 3D, orders the centres into rows and columns, then reports the mean spacing error and the
// deviation from a plane. Returns 0 on success and an error code otherwise.
int TestAccuracy(const Image& image, const PointMap& pointmap, const float* intrinsic9, const float* distortion5,
                 int rows, int cols, float spacing_mm, float* centres2d, float* centres3d,
                 float& spacing_error_mm, float& flatness_mm) {
    tvx::Call call("TestAccuracy", {{"image", tvx::handle_value(image)},
                                    {"pointmap", tvx::handle_value(pointmap)},
                                    {"intrinsic9", address(intrinsic9)},
                                    {"distortion5", address(distortion5)},
                                    {"rows", std::int64_t{rows}}, {"cols", std::int64_t{cols}},
                                    {"spacing_mm", double{spacing_mm}},
                                    {"centres2d", address(centres2d)}, {"centres3d", address(centres3d)},
                                    {"spacing_error_mm", address(&spacing_error_mm)},
                                    {"flatness_mm", address(&flatness_mm)}});
    // The caller's buffers hold 2 and 3 values per circle of rows * cols.
    const std::int64_t circles = std::int64_t{rows} * cols;
    // A product of zero or less gives a capacity of zero, so an injected list has no room to be
    // written.
    const std::size_t k = circles > 0 ? static_cast<std::size_t>(circles) : 0;
    if (call.injected()) {
        tvx::tools::out_array(call, "centres2d", centres2d, 2 * k);
        tvx::tools::out_array(call, "centres3d", centres3d, 3 * k);
        call.out("spacing_error_mm", &spacing_error_mm);
        call.out("flatness_mm", &flatness_mm);
        return call.result(tvx::kErrInjected);
    }
    if (rows < 2 || cols < 2 || !(spacing_mm > 0))
        return tvx::fail<int>(tvx::kErrInvalidArgument, tvx::kErrInvalidArgument,
                              "the grid needs at least 2 x 2 circles and a positive spacing");
    if (!centres2d || !centres3d)
        return tvx::fail<int>(tvx::kErrInvalidArgument, tvx::kErrInvalidArgument,
                              "centres2d and centres3d must not be null");
    tvx::vision::Gray gray;
    // Here the helper's status is itself an error code, so it is passed on unchanged.
    if (int status = tvx::tools::gray_of(image, &gray)) return status;
    const Size size{gray.width, gray.height};
    std::shared_ptr<tvx::PointMapObject> pm;
    if (int status = tvx::tools::pointmap_of(pointmap, &size, &pm)) return status;
    std::vector<GridPoint> points;
    for (const auto& m : tvx::vision::detect_concentric(gray)) {
        GridPoint g;
        g.pixel = m.dot.centre;
        bool located = false;
        if (intrinsic9) {
            // The camera's ray through the centre meets the board's local plane.
            const Camera camera = Camera::from(intrinsic9, distortion5);
            Eigen::Vector3d origin, normal;
            // A plane fitted around the marker uses many points, so noise or a hole at the centre
            // pixel matters less than it would for a single reading.
            if (local_plane(*pm, m.dot.centre, 4 * m.dot.a, &origin, &normal)) {
                const Eigen::Vector2d q = camera.undistort(m.dot.centre);
                // Undistorted coordinates with z = 1 give the direction of the ray from the
                // camera's origin, at any length.
                const Eigen::Vector3d ray(q.x(), q.y(), 1.0);
                const double along = normal.dot(ray);
                // A ray almost parallel to the plane would divide by nearly zero, so such a centre
                // counts as not located.
                if (std::abs(along) > 1e-9) {
                    // Solves normal.dot(s * ray) = normal.dot(origin) for s. With normal (0, 0,
                    // 1), origin at z = 0.5 and ray (0.1, 0, 1), s is 0.5 and the point is (0.05,
                    // 0, 0.5). The normal's sign cancels out.
                    g.point = ray * (normal.dot(origin) / along);
                    located = true;
                }
            }
        } else {
            // Without intrinsics no ray can be formed, so the position is taken from the point map
            // around the centre.
            located = tvx::vision::point_at(*pm, m.dot.centre, 2 * m.dot.b, &g.point);
        }
        // A centre without a position is dropped, which makes the count check in order_grid fail
        // unless the remaining centres still number rows * cols.
        if (located) points.push_back(g);
    }
    std::vector<GridPoint> grid;
    if (!order_grid(points, rows, cols, &grid))
        return tvx::fail<int>(tvx::kErrNotFound, tvx::kErrNotFound,
                              "the concentric circle markers found do not form a " + std::to_string(rows) +
                                  " x " + std::to_string(cols) + " grid");
    double error_sum = 0;
    int pairs = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const Eigen::Vector3d& p = grid[static_cast<std::size_t>(r) * cols + c].point;
            // Looking only right and down counts each neighbouring pair once: a 3 x 4 grid has 9
            // horizontal and 8 vertical pairs, 17 in all.
            if (c + 1 < cols) {
                // Points are in metres and the spacing in millimetres, hence the factor 1000.
                // Absolute values keep errors from cancelling: gaps of 20.3 and 19.7 against 20
                // average to 0.3, not 0.
                error_sum += std::abs((grid[static_cast<std::size_t>(r) * cols + c + 1].point - p).norm() * 1000 - spacing_mm);
                ++pairs;
            }
            if (r + 1 < rows) {
                error_sum += std::abs((grid[static_cast<std::size_t>(r + 1) * cols + c].point - p).norm() * 1000 - spacing_mm);
                ++pairs;
            }
        }
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const auto& g : grid) mean += g.point;
    mean /= double(grid.size());
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
    for (const auto& g : grid) scatter += (g.point - mean) * (g.point - mean).transpose();
    const tvx::vision::SymmetricEigen eig = tvx::vision::symmetric_eigen(scatter);
    // The smallest eigenvalue is the sum of squared distances to the best plane, so this is their
    // root mean square in millimetres: 1.2e-7 over 12 points gives 1e-8, whose root is 1e-4 m, or
    // 0.1 mm. The clamp stops a slightly negative rounding result from becoming NaN.
    const double flatness = std::sqrt(std::max(0.0, eig.values(0)) / double(grid.size())) * 1000;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        // The buffers are filled only after all checks have passed, in grid order, row by row;
        // pixels stay pixels and the 3D centres become millimetres.
        centres2d[2 * i] = static_cast<float>(grid[i].pixel.x());
        centres2d[2 * i + 1] = static_cast<float>(grid[i].pixel.y());
        for (int j = 0; j < 3; ++j) centres3d[3 * i + j] = static_cast<float>(grid[i].point(j) * 1000);
    }
    // The check for at least 2 x 2 circles guarantees four or more pairs, so the divisor is not
    // zero.
    spacing_error_mm = static_cast<float>(error_sum / pairs);
    flatness_mm = static_cast<float>(flatness);
    return 0;
}

}  // namespace Tavix

// Image analysis and geometry behind the marker and calibration tools.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <vector>

#include "data/data.h"

namespace tvx::vision {

// A grey image as floats in [0, 255].
struct Gray {
    int width = 0, height = 0;
    std::vector<float> pixels;

    float at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    bool inside(double x, double y) const { return x >= 0 && y >= 0 && x <= width - 1 && y <= height - 1; }
    // Bilinear; the caller keeps (x, y) inside.
    double sample(double x, double y) const;
};

Gray to_gray(const ImageObject& image);
Gray to_gray(const std::uint8_t* mono8, int width, int height);

// An ellipse c + R(angle) * (a cos t, b sin t); a >= b.
struct Ellipse {
    Eigen::Vector2d centre{0, 0};
    double a = 0, b = 0, angle = 0;
    Eigen::Vector2d point(double t, double scale) const;
};

struct Marker {
    Ellipse dot;   // edge of the centre dot
    int code = 0;  // coded markers: the canonical code
};

struct CodedType {
    int bits = 12;
    double r1 = 2, r2 = 3;  // ring radii over the dot's
};

// Coded circle markers, decoded rotation-invariantly; sorted top to bottom.
std::vector<Marker> detect_coded(const Gray& gray, const CodedType& type);
// Concentric circle markers (dot, dark ring, bright ring, dark ring, equal widths).
std::vector<Marker> detect_concentric(const Gray& gray);

// The point map's 3D point at image position `centre`, fitted linearly over
// the valid points within `radius` pixels (more when there are too few).
// False when there are none.
bool point_at(const PointMapObject& pm, const Eigen::Vector2d& centre, double radius,
              Eigen::Vector3d* point);

// Rigid transform taking `from` to `to` (Umeyama, no scale), dropping pairs
// that disagree with the rest. `kept` (optional) flags the pairs used.
bool rigid_fit(const std::vector<Eigen::Vector3d>& from, const std::vector<Eigen::Vector3d>& to,
               Eigen::Isometry3d* transform, std::vector<bool>* kept);

// Pinhole camera with k1 k2 p1 p2 k3 distortion.
struct Camera {
    Eigen::Matrix3d K = Eigen::Matrix3d::Identity();
    double k1 = 0, k2 = 0, p1 = 0, p2 = 0, k3 = 0;

    static Camera from(const float* intrinsic9, const float* distortion5);
    Eigen::Vector2d distort(const Eigen::Vector2d& normalised) const;
    Eigen::Vector2d undistort(const Eigen::Vector2d& pixel) const;  // normalised coordinates
    Eigen::Vector2d project(const Eigen::Vector3d& p) const;
};

// Pose (world to camera) of a camera seeing `world` points at `pixels`:
// linear estimate, then Levenberg-Marquardt on the reprojection error.
// `rms` receives the RMS reprojection error in pixels.
bool solve_pnp(const std::vector<Eigen::Vector3d>& world, const std::vector<Eigen::Vector2d>& pixels,
               const Camera& camera, Eigen::Isometry3d* pose, double* rms);

}  // namespace tvx::vision

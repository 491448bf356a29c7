// The calibration board for tests: its layout and marker truth, and what a
// camera at a chosen pose sees of it (image and point map).
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "console/console.h"
#include "scene/board.h"

namespace tvx::console {
namespace {

using Floats = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A pinhole camera with skew s and five distortion coefficients. render_board fills it by
// position, so the order of the fields matters.
struct Lens {
    double fx, s, cx, fy, cy;
    double k1 = 0, k2 = 0, p1 = 0, p2 = 0, k3 = 0;

    // Normalised image coordinates of a pixel (the distortion inverted by
    // fixed-point iteration).
    void ray(double u, double v, double* x, double* y) const {
        // Inverts u = fx x + s y + cx and v = fy y + cy. yd comes first because the skew term of
        // xd needs it.
        const double yd = (v - cy) / fy, xd = (u - cx - s * yd) / fx;
        double qx = xd, qy = yd;
        if (k1 != 0 || k2 != 0 || p1 != 0 || p2 != 0 || k3 != 0) {
            // Each pass evaluates the distortion at the current guess and solves for the
            // undistorted point again. With k1 = 0.1 alone and xd = 0.5, yd = 0, qx goes 0.5,
            // 0.4878, 0.4884 and settles. If 100 passes do not reach the tolerance, the last guess
            // is used.
            for (int i = 0; i < 100; ++i) {
                const double r2 = qx * qx + qy * qy;
                const double radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
                const double dx = 2 * p1 * qx * qy + p2 * (r2 + 2 * qx * qx);
                const double dy = p1 * (r2 + 2 * qy * qy) + 2 * p2 * qx * qy;
                const double nx = (xd - dx) / radial, ny = (yd - dy) / radial;
                // Compared before qx and qy are overwritten, since afterwards the step would read
                // as zero.
                const bool done = std::abs(nx - qx) + std::abs(ny - qy) < 1e-15;
                qx = nx;
                qy = ny;
                if (done) break;
            }
        }
        *x = qx;
        *y = qy;
    }
};

// Takes anything NumPy can convert to doubles. Only the total size counts, so a 3x3 matrix and a
// flat list of 9 both pass for n = 9. The c_style flag makes the data contiguous and row-major,
// which the pointer range in the return relies on.
std::vector<double> values(const py::object& object, std::size_t n, const char* what) {
    Floats a = Floats::ensure(object);
    if (!a || static_cast<std::size_t>(a.size()) != n)
        throw py::value_error(std::string(what) + " must hold " + std::to_string(n) + " numbers");
    return std::vector<double>(a.data(), a.data() + n);
}

// Blurs in two one-dimensional passes, rows into tmp and then columns back into img, which equals
// the full two-dimensional kernel at far less work.
void gaussian_blur(std::vector<double>& img, int w, int h, double sigma) {
    // Written as a negation so that a NaN sigma also leaves the image as it is.
    if (!(sigma > 0)) return;
    // Three sigmas to each side: sigma 0.7 gives ceil(2.1) = 3, a kernel of 7 weights.
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += kernel[static_cast<std::size_t>(i + radius)] = std::exp(-0.5 * i * i / (sigma * sigma));
    // With weights that add up to 1, a flat image keeps its level.
    for (double& k : kernel) k /= sum;
    std::vector<double> tmp(img.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double acc = 0;
            // The clamp repeats the edge pixel beyond the border, so borders do not darken.
            for (int i = -radius; i <= radius; ++i)
                acc += kernel[static_cast<std::size_t>(i + radius)] * img[static_cast<std::size_t>(y) * w + std::clamp(x + i, 0, w - 1)];
            tmp[static_cast<std::size_t>(y) * w + x] = acc;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double acc = 0;
            for (int i = -radius; i <= radius; ++i)
                acc += kernel[static_cast<std::size_t>(i + radius)] * tmp[static_cast<std::size_t>(std::clamp(y + i, 0, h - 1)) * w + x];
            img[static_cast<std::size_t>(y) * w + x] = acc;
        }
}

// Casts rays at the board for grey values and points, paints the occluders, blurs, then adds noise
// and rounds to 8 bits. One generator seeded by seed serves both kinds of noise: first one draw
// per point on the board, then one per pixel. The point draws happen even when point_noise is 0,
// so changing point_noise does not alter the image.
py::tuple render_board(int width, int height, const py::object& intrinsic9, const py::object& pose16,
                       const py::object& distortion5, double blur, double noise, double point_noise,
                       const std::vector<double>& light, const std::vector<std::vector<double>>& occluders,
                       unsigned seed) {
    if (width < 8 || height < 8 || width > 8192 || height > 8192)
        throw py::value_error("width and height must be between 8 and 8192");
    const auto k = values(intrinsic9, 9, "intrinsic9");
    // No distortion means five zeros, for which Lens::ray skips its iteration.
    const auto d = distortion5.is_none() ? std::vector<double>(5, 0.0) : values(distortion5, 5, "distortion5");
    const auto m = values(pose16, 16, "pose");
    if (light.size() != 3) throw py::value_error("light must be (level, x gradient, y gradient)");
    // Only the first two rows of the matrix are read, without k[3], so the third row is taken to
    // be 0 0 1.
    Lens lens{k[0], k[1], k[2], k[4], k[5], d[0], d[1], d[2], d[3], d[4]};
    // Board frame to camera: p = R b + t; the board plane is b_z = 0.
    const double R[3][3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
    const double t[3] = {m[3], m[7], m[11]};
    // The third column of R is the board's normal in camera coordinates. Points p of the board
    // plane satisfy n . p = n . t, and nt is that constant.
    const double n[3] = {R[0][2], R[1][2], R[2][2]};
    const double nt = n[0] * t[0] + n[1] * t[1] + n[2] * t[2];
    const BoardLayout& board = calibration_board();
    // Where the ray (x, y, 1) * s meets the board: board coordinates and s.
    auto hit = [&](double x, double y, double* bx, double* by, double* s) {
        // Putting p = s (x, y, 1) into the plane equation gives s = nt / nd. With R the identity
        // and t = (0, 0, 1), the ray (0.1, 0) has nd = 1 and s = 1 and meets the board at bx =
        // 0.1. An nd near zero is a ray parallel to the board.
        const double nd = n[0] * x + n[1] * y + n[2];
        if (std::abs(nd) < 1e-12) return false;
        *s = nt / nd;
        // Rejects a board behind the camera, and a NaN as well. Because the last component of the
        // ray is 1, s is also the depth z.
        if (!(*s > 0)) return false;
        // p is the hit relative to the board's origin. Multiplying by the columns of R applies its
        // transpose, which undoes the rotation only if R is orthonormal; the pose is not checked
        // for that.
        const double p[3] = {*s * x - t[0], *s * y - t[1], *s - t[2]};
        *bx = R[0][0] * p[0] + R[1][0] * p[1] + R[2][0] * p[2];
        *by = R[0][1] * p[0] + R[1][1] * p[1] + R[2][1] * p[2];
        // The board frame has its origin at the centre of the board, so the limits are half its
        // size.
        return std::abs(*bx) <= board.width / 2 && std::abs(*by) <= board.height / 2;
    };
    const std::size_t cells = static_cast<std::size_t>(width) * height;
    std::vector<double> radiance(cells, 0.0);
    py::array_t<double> points({height, width, 3});
    double* pts = points.mutable_data();
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    // Rays through the pixel centres, one pixel beyond the image on each side;
    // the samples inside a pixel interpolate them (the distortion is smooth).
    const int gw = width + 2, gh = height + 2;
    // Two doubles per ray, with indices shifted by one so that pixel -1 lands in column or row 0.
    // The margin is needed because the samples of pixel 0 start at -0.375 and those of the last
    // pixel reach 0.375 past its centre.
    std::vector<double> rays(static_cast<std::size_t>(gw) * gh * 2);
    for (int v = -1; v <= height; ++v)
        for (int u = -1; u <= width; ++u) {
            double* r = &rays[2 * (static_cast<std::size_t>(v + 1) * gw + (u + 1))];
            lens.ray(u, v, &r[0], &r[1]);
        }
    // Bilinear interpolation between the four surrounding pixel centres. u must lie in [-1, width)
    // and v in [-1, height), or the lookups leave the table.
    auto sub_ray = [&](double u, double v, double* x, double* y) {
        const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
        const double fu = u - u0, fv = v - v0;
        const double* r00 = &rays[2 * (static_cast<std::size_t>(v0 + 1) * gw + (u0 + 1))];
        const double* r01 = r00 + 2;
        const double* r10 = r00 + 2 * gw;
        const double* r11 = r10 + 2;
        for (int k = 0; k < 2; ++k)
            (k == 0 ? *x : *y) = (1 - fv) * ((1 - fu) * r00[k] + fu * r01[k]) + fv * ((1 - fu) * r10[k] + fu * r11[k]);
    };
    constexpr int kSub = 4;  // kSub x kSub samples per pixel
    for (int v = 0; v < height; ++v) {
        for (int u = 0; u < width; ++u) {
            double sum = 0;
            for (int j = 0; j < kSub; ++j)
                for (int i = 0; i < kSub; ++i) {
                    double x, y, bx, by, s;
                    sub_ray(u - 0.5 + (i + 0.5) / kSub, v - 0.5 + (j + 0.5) / kSub, &x, &y);
                    // A miss adds nothing but still counts in the divisor, so a pixel on the
                    // board's edge is darkened by the share that lies outside.
                    if (hit(x, y, &bx, &by, &s)) sum += board_point_reflectance(bx, by);
                }
            // The gradients are measured from the image centre: light (0.9, 0.2, 0) gives 0.9 * (1
            // - 0.1) = 0.81 in the leftmost column.
            const double shade = light[0] * (1 + light[1] * (double(u) / width - 0.5) + light[2] * (double(v) / height - 0.5));
            // Pixels off the board get the floor of 10. Reflectance 1 under the default light
            // gives 10 + 255 * 0.9 = 239.5.
            radiance[static_cast<std::size_t>(v) * width + u] = 10 + 255 * shade * sum / (kSub * kSub);
            double x, y, bx, by, s;
            // The point comes from the centre ray alone, while the grey value averages 16 samples,
            // so an edge pixel can show some board and still have a NaN point.
            const double* ray = &rays[2 * (static_cast<std::size_t>(v + 1) * gw + (u + 1))];
            x = ray[0];
            y = ray[1];
            double* p = pts + 3 * (static_cast<std::size_t>(v) * width + u);
            if (hit(x, y, &bx, &by, &s)) {
                // s * scale is s plus the noise, so z shifts by the noise while x and y keep their
                // ratio to it. With s = 2, point_noise 0.001 and a draw of 1, z becomes 2.001.
                const double scale = 1 + point_noise * gauss(rng) / s;  // noise along the ray, in metres
                p[0] = s * scale * x;
                p[1] = s * scale * y;
                p[2] = s * scale;
            } else {
                p[0] = p[1] = p[2] = std::numeric_limits<double>::quiet_NaN();
            }
        }
    }
    // Painted before the blur so that their edges soften like the rest; where two overlap, the
    // later one wins. The grey value is used as given, without shading.
    for (const auto& o : occluders) {
        if (o.size() != 5) throw py::value_error("occluders are (x0, y0, x1, y1, grey) rectangles");
        // Corners are truncated to whole pixels and clipped to the image, and the far side is
        // exclusive: x0 = -5, x1 = 3 covers columns 0 to 2.
        for (int v = std::max(0, int(o[1])); v < std::min(height, int(o[3])); ++v)
            for (int u = std::max(0, int(o[0])); u < std::min(width, int(o[2])); ++u) {
                radiance[static_cast<std::size_t>(v) * width + u] = o[4];
                double* p = pts + 3 * (static_cast<std::size_t>(v) * width + u);
                p[0] = p[1] = p[2] = std::numeric_limits<double>::quiet_NaN();
            }
    }
    // Must precede the noise below, which would otherwise be smoothed and correlated between
    // neighbouring pixels.
    gaussian_blur(radiance, width, height, blur);
    py::array_t<std::uint8_t> image({height, width});
    std::uint8_t* px = image.mutable_data();
    // Clamped before the narrowing cast, which would wrap 257 round to 1 instead of saturating at
    // 255.
    for (std::size_t i = 0; i < cells; ++i)
        px[i] = static_cast<std::uint8_t>(std::clamp(std::lround(radiance[i] + noise * gauss(rng)), 0L, 255L));
    return py::make_tuple(image, points);
}

}  // namespace

void bind_tools(py::module_& m) {
    m.def("board", [] {
        // The dict is built anew on each call, so a script that edits it does not change the
        // layout that render_board uses.
        const BoardLayout& b = calibration_board();
        py::list markers;
        for (const auto& marker : b.markers)
            markers.append(py::dict(py::arg("x") = marker.x, py::arg("y") = marker.y,
                                    py::arg("coded") = marker.coded, py::arg("code") = marker.code));
        return py::dict(py::arg("width") = b.width, py::arg("height") = b.height, py::arg("r0") = b.r0,
                        py::arg("grid_rows") = b.grid_rows, py::arg("grid_cols") = b.grid_cols,
                        py::arg("grid_spacing") = b.grid_spacing, py::arg("markers") = markers);
    }, "The calibration board: size and coded dot radius r0 (metres), the concentric grid\n"
       "(rows, cols, spacing) and every marker: centre x, y in the board frame (metres), whether\n"
       "it is coded, and its code.");

    m.def("board_reflectance", &board_reflectance, py::arg("x"), py::arg("y"), py::arg("footprint") = 0.0,
          "The board's reflectance at (x, y) in its frame, averaged over a disc of radius footprint.");

    // pybind11 matches these names to the parameters by position, so both lists must change
    // together.
    m.def("render_board", &render_board, py::arg("width"), py::arg("height"), py::arg("intrinsic9"),
          py::arg("pose"), py::arg("distortion5") = py::none(), py::arg("blur") = 0.7,
          py::arg("noise") = 1.5, py::arg("point_noise") = 0.0,
          py::arg("light") = std::vector<double>{0.9, 0.0, 0.0},
          py::arg("occluders") = std::vector<std::vector<double>>{}, py::arg("seed") = 0u,
          "What a camera sees of the board: (Mono8 image (height, width) uint8, point map (height,\n"
          "width, 3) float64 in camera coordinates, metres, NaN off the board). intrinsic9 is the\n"
          "row-major camera matrix, distortion5 k1 k2 p1 p2 k3, pose the row-major 4x4 transform from\n"
          "the board frame to the camera. The image is the board's reflectance box-filtered over each\n"
          "pixel, lit by level * (1 + gx (u/w - 1/2) + gy (v/h - 1/2)) from light = (level, gx, gy),\n"
          "blurred (Gaussian sigma blur px) with Gaussian noise (sigma noise grey levels); points get\n"
          "noise of sigma point_noise metres along their ray. occluders: (x0, y0, x1, y1, grey) pixel\n"
          "rectangles in front of the board (no points there).");
}

}  // namespace tvx::console

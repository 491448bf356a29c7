#include "pipeline/filters.h"

#include <mutex>

#include "core/storage.h"
#include "pipeline/lanes.h"
#include "pipeline/render_rows.h"
#include "pipeline/rows.h"

namespace tvx {

// Smooths depth along rows then columns with a Gaussian in pixels that skips
// neighbours across depth steps; depth only changes along each ray.
void smooth_depth(std::vector<double>& scratch, const CameraModel& m, const Tavix::X1::CaptureOptions& o,
                  double* depth) {
    int radius = o.smoothness;  // Off 0, Weak 1, Normal 2, Strong 3
    if (o.bilateral_filter_kernal_size >= 3) radius = std::max(radius, o.bilateral_filter_kernal_size / 2);
    if (radius <= 0) return;
    const double space = o.bilateral_filter_space_sigma > 0 ? o.bilateral_filter_space_sigma
                                                            : std::max(0.5, o.smooth_sigma);
    const double step_mm = o.bilateral_filter_depth_sigma > 0 ? 3 * o.bilateral_filter_depth_sigma : 0;
    std::vector<double> weight(radius + 1);
    for (int k = 0; k <= radius; ++k) weight[k] = std::exp(-0.5 * k * k / (space * space));
    const std::size_t n = std::size_t(m.width) * m.height;
    if (!allocate(n, 0.0, &scratch)) return;
    double* tmp = scratch.data();
    auto pass = [&](const double* in, double* out, int stride_c, int stride_r, int count_c, int count_r) {
        parallel_rows(count_r, [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r) {
                for (int c = 0; c < count_c; ++c) {
                    const std::size_t i = std::size_t(r) * stride_r + std::size_t(c) * stride_c;
                    const double z = in[i];
                    if (z == 0) {
                        out[i] = 0;
                        continue;
                    }
                    const double limit = step_mm > 0 ? step_mm : 0.004 * z;  // auto: 0.4 % of depth
                    double sum = z * weight[0], wsum = weight[0];
                    for (int k = 1; k <= radius; ++k) {
                        for (int side : {-k, k}) {
                            const int cc = c + side;
                            if (cc < 0 || cc >= count_c) continue;
                            const double zn = in[std::size_t(r) * stride_r + std::size_t(cc) * stride_c];
                            if (zn == 0 || std::fabs(zn - z) > limit) continue;
                            sum += zn * weight[k];
                            wsum += weight[k];
                        }
                    }
                    out[i] = sum / wsum;
                }
            }
        });
    };
    pass(depth, tmp, 1, m.width, m.width, m.height);
    pass(tmp, depth, m.width, 1, m.height, m.width);
}

bool on_grid(const CameraModel& m, double distance_mm, double depth_mm, int r, int c) {
    const int step = std::max(1, static_cast<int>(distance_mm * m.fx / depth_mm));
    return r % step == 0 && c % step == 0;
}

void write_points(const RenderCache& cache, const Pose& out, bool identity, const NoiseRemoval& noise,
                  double downsample_mm, double* depth, double* confidence, double* points) {
    keep_points(cache.model, noise, downsample_mm, depth, confidence, points,
                [&](std::size_t i, double depth_mm, double* p) { put_point(cache, out, identity, i, depth_mm, p); });
}

namespace {

#if defined(__SSE2__)
// The columns in [1, width - 1) of the row's points short of `needed` close
// points among their four nearest neighbours (rows `stride` apart), a
// lane's width of doubles at a time, written to `columns`; returns their
// count, and in *done where it stopped.
template <class L>
int short_columns(const double* row, int width, int stride, double floor, double scale, int needed, int* columns,
                  int* done) {
    using D = typename L::D;
    constexpr int kDoubles = L::kWidth / 2;
    const D floors = L::set_d(floor), scales = L::set_d(scale), zero = L::zero_d();
    const D one = L::set_d(1.0), enough = L::set_d(needed), sign = L::set_d(-0.0);
    const double* above = row - stride;
    const double* below = row + stride;
    int c = 1, count = 0;
    for (; c + kDoubles < width; c += kDoubles) {
        const D z = L::load_d(row + c);
        const D limit = L::max_d(floors, L::mul_d(scales, z));
        const auto near = [&](const double* at) {
            const D zn = L::load_d(at);
            return L::both_d(L::both_d(L::neq_d(zn, zero), L::le_d(L::but_not_d(sign, L::sub_d(zn, z)), limit)), one);
        };
        const D close = L::add_d(L::add_d(near(row + c - 1), near(row + c + 1)), L::add_d(near(above + c), near(below + c)));
        if (const int short_of = L::bits_d(L::both_d(L::neq_d(z, zero), L::lt_d(close, enough))))
            for (int j = 0; j < kDoubles; ++j)
                if (short_of >> j & 1) columns[count++] = c + j;
    }
    *done = c;
    return count;
}
int short_narrow(const double* row, int width, int stride, double floor, double scale, int needed, int* columns,
                 int* done) {
    return short_columns<Lanes4>(row, width, stride, floor, scale, needed, columns, done);
}
[[gnu::target("avx2"), gnu::flatten]] int short_wide(const double* row, int width, int stride, double floor,
                                                      double scale, int needed, int* columns, int* done) {
    return short_columns<Lanes8>(row, width, stride, floor, scale, needed, columns, done);
}
#endif

}  // namespace

// The isolated points of row r, appended to *dropped. Most points settle
// it with their four nearest neighbours within the distance's lower bound
// (the law can only widen it); the law and the diagonals count only for the
// few points that leaves short.
void find_isolated(const CameraModel& m, const NoiseRemoval& noise, const double* depth, int r,
                   std::vector<std::size_t>* dropped) {
    const int width = m.width;
    const std::size_t first = std::size_t(r) * width;
    auto check = [&](int c) {
        if (depth[first + c] != 0 && noise.isolated(depth, width, m.height, r, c)) dropped->push_back(first + c);
    };
    if (r == 0 || r + 1 >= m.height || width < 3) {
        for (int c = 0; c < width; ++c) check(c);
        return;
    }
    const double* row = depth + first;
    const double scale = noise.manual ? 0.0 : 0.005, floor = noise.manual ? noise.distance : 1.0;
    const int needed = noise.needed;
    check(0);
    auto settle = [&](int c) {
        if (noise.isolated(depth, width, m.height, r, c)) dropped->push_back(first + c);
    };
    const double* above = row - width;
    const double* below = row + width;
    int c = 1;
#if defined(__SSE2__)
    thread_local std::vector<int> columns;
    columns.resize(std::size_t(width));
    const int count = (wide_lanes() ? short_wide : short_narrow)(row, width, width, floor, scale, needed,
                                                                 columns.data(), &c);
    for (int k = 0; k < count; ++k) settle(columns[std::size_t(k)]);
#endif
    for (; c + 1 < width; ++c) {
        const double z = row[c];
        if (z == 0) continue;
        const double limit = std::max(floor, scale * z);
        auto near = [&](double zn) { return int(zn != 0 && std::fabs(zn - z) <= limit); };
        if (near(row[c - 1]) + near(row[c + 1]) + near(above[c]) + near(below[c]) < needed) settle(c);
    }
    check(width - 1);
}

// Invalidates the points found isolated: depths change only once every
// decision is made, so none depends on the order of the rows.
void drop_isolated(const std::vector<std::size_t>& dropped, double* depth, double* confidence, double* points) {
    for (std::size_t i : dropped) {
        depth[i] = 0, confidence[i] = 0;
        points[3 * i] = points[3 * i + 1] = points[3 * i + 2] = kNaN;
    }
}

namespace {

// Sums over valid points of a window: count, first and second moments.
struct Moments {
    double n, x, y, z, xx, xy, xz, yy, yz, zz;

    void add(const double* p, double sign) {
        n += sign;
        x += sign * p[0], y += sign * p[1], z += sign * p[2];
        xx += sign * p[0] * p[0], xy += sign * p[0] * p[1], xz += sign * p[0] * p[2];
        yy += sign * p[1] * p[1], yz += sign * p[1] * p[2], zz += sign * p[2] * p[2];
    }
    void add(const Moments& m, double sign) {
        double* to = &n;
        const double* from = &m.n;
        for (int i = 0; i < 10; ++i) to[i] += sign * from[i];
    }
};

// The normal of the plane through the window's points: the covariance's
// direction of least spread, by two steps of inverse iteration (its adjugate)
// from `guess`. False for too few points or points on a line.
bool plane_normal(const Moments& m, Vec3 guess, Vec3* normal) {
    if (m.n < 5.5) return false;
    const double inv = 1.0 / m.n, mx = m.x * inv, my = m.y * inv, mz = m.z * inv;
    const double a = m.xx * inv - mx * mx, b = m.xy * inv - mx * my, c = m.xz * inv - mx * mz;
    const double d = m.yy * inv - my * my, e = m.yz * inv - my * mz, f = m.zz * inv - mz * mz;
    // Adjugate of [[a b c] [b d e] [c e f]].
    const double A = d * f - e * e, B = c * e - b * f, C = b * e - c * d;
    const double D = a * f - c * c, E = b * c - a * e, F = a * d - b * b;
    Vec3 v = guess;
    for (int it = 0; it < 2; ++it) {
        v = {A * v.x + B * v.y + C * v.z, B * v.x + D * v.y + E * v.z, C * v.x + E * v.y + F * v.z};
        const double length = std::sqrt(dot(v, v));
        if (!(length > 1e-300)) return false;
        v = (1.0 / length) * v;
    }
    *normal = v;
    return true;
}

}  // namespace

// Normals by a least-squares plane through the valid points of the
// (2 radius + 1)^2 window around each point, facing the camera. The window's
// sums slide along rows and down each band of rows.
void write_normals(int width, int height, const Pose& out, int radius, const double* points, double* normals) {
    const Vec3 eye = out.apply({0, 0, 0});
    auto point = [&](int r, int c) { return points + 3 * (std::size_t(r) * width + c); };
    // The window's sums along row r, for every column.
    auto row_sums = [&](int r, std::vector<Moments>& sums) {
        Moments run{};
        for (int c = 0; c < std::min(radius, width); ++c)
            if (!std::isnan(point(r, c)[0])) run.add(point(r, c), 1);
        for (int c = 0; c < width; ++c) {
            const int in = c + radius, gone = c - radius - 1;
            if (in < width && !std::isnan(point(r, in)[0])) run.add(point(r, in), 1);
            if (gone >= 0 && !std::isnan(point(r, gone)[0])) run.add(point(r, gone), -1);
            sums[c] = run;
        }
    };
    parallel_rows(height, [&](int r0, int r1) {
        const int span = 2 * radius + 1;
        std::vector<std::vector<Moments>> ring(span, std::vector<Moments>(width));
        std::vector<Moments> window(width, Moments{});
        auto enter = [&](int r, double sign) {
            std::vector<Moments>& sums = ring[r % span];
            if (sign > 0) row_sums(r, sums);
            for (int c = 0; c < width; ++c) window[c].add(sums[c], sign);
        };
        for (int r = std::max(0, r0 - radius); r < std::min(height, r0 + radius); ++r) enter(r, 1);
        for (int r = r0; r < r1; ++r) {
            // Leaving first: its slot in the ring is the entering row's.
            if (r - radius - 1 >= std::max(0, r0 - radius)) enter(r - radius - 1, -1);
            if (r + radius < height) enter(r + radius, 1);
            for (int c = 0; c < width; ++c) {
                const double* p = point(r, c);
                double* n = normals + 3 * (std::size_t(r) * width + c);
                if (std::isnan(p[0])) {
                    n[0] = n[1] = n[2] = kNaN;
                    continue;
                }
                const Vec3 to_eye = normalized(eye - Vec3{p[0], p[1], p[2]});
                Vec3 normal;
                if (!plane_normal(window[c], to_eye, &normal)) normal = to_eye;
                if (dot(normal, to_eye) < 0) normal = -1.0 * normal;
                n[0] = normal.x, n[1] = normal.y, n[2] = normal.z;
            }
        }
    });
}

}  // namespace tvx

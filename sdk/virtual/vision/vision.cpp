// Circle marker detection (adaptive threshold, blobs, sub-pixel edges,
// least-squares ellipses, ring decoding) and the geometry of the tools.
#include "vision/vision.h"

#include "vision/solvers.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>

namespace tvx::vision {
namespace {

constexpr double kTwoPi = 2 * M_PI;

// Declared ahead of its definition because keep_outermost calls it further up.
void sort_markers(std::vector<Marker>* markers);

// ---------------------------------------------------------------------------
// Candidate blobs: bright connected regions that look like filled ellipses.

std::vector<Ellipse> bright_blobs(const Gray& g) {
    // Works in three steps: threshold each pixel against the mean of a window around it,
    // flood-fill the bright pixels into components, and turn the moments of each component into an
    // ellipse. The result is a rough start that refine_dot then moves onto the measured edge.
    const int w = g.width, h = g.height;
    std::vector<Ellipse> blobs;
    if (w < 8 || h < 8) return blobs;
    // Integral image for the local mean.
    const std::size_t stride = static_cast<std::size_t>(w) + 1;
    // One extra row and column of zeros: entry (x, y) is the sum of the pixels left of x and above
    // y, so a window that touches the top or left border needs no special case.
    std::vector<double> integral(stride * (static_cast<std::size_t>(h) + 1), 0.0);
    for (int y = 0; y < h; ++y) {
        double row = 0;
        for (int x = 0; x < w; ++x) {
            row += g.at(x, y);
            integral[static_cast<std::size_t>(y + 1) * stride + x + 1] =
                integral[static_cast<std::size_t>(y) * stride + x + 1] + row;
        }
    }
    // The window reaches a sixteenth of the shorter side each way, and at least 8 pixels: a 640 x
    // 480 image gives 30, a window of 61 x 61. It is clipped at the borders, so the mean divides
    // by the pixels really covered.
    const int half = std::max(8, std::min(w, h) / 16);
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - half), y1 = std::min(h, y + half + 1);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - half), x1 = std::min(w, x + half + 1);
            const double sum = integral[static_cast<std::size_t>(y1) * stride + x1] -
                               integral[static_cast<std::size_t>(y0) * stride + x1] -
                               integral[static_cast<std::size_t>(y1) * stride + x0] +
                               integral[static_cast<std::size_t>(y0) * stride + x0];
            const double mean = sum / ((x1 - x0) * (y1 - y0));
            // The mask holds 0 for dark, 1 for bright and not yet visited, and 2 for visited. The
            // margin of 4 grey levels keeps flat areas with slight noise at 0.
            mask[static_cast<std::size_t>(y) * w + x] = g.at(x, y) > mean + 4.0;
        }
    }
    // 4-connected components by flood fill, with their moments. Pixel
    // indices in 64 bits: an image may hold more than INT_MAX pixels.
    std::vector<std::ptrdiff_t> stack;
    const std::ptrdiff_t pixels = static_cast<std::ptrdiff_t>(w) * h;
    // Upper limit for a blob, a fortieth of the image: 7680 pixels at 640 x 480.
    const std::size_t max_area = static_cast<std::size_t>(pixels) / 40;
    for (std::ptrdiff_t start = 0; start < pixels; ++start) {
        if (mask[static_cast<std::size_t>(start)] != 1) continue;
        // Pixels are marked when pushed, not when popped; otherwise one reached from two
        // neighbours would be stacked twice and counted twice in the moments.
        mask[static_cast<std::size_t>(start)] = 2;
        stack.assign(1, start);
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
        bool border = false;
        while (!stack.empty()) {
            const std::ptrdiff_t i = stack.back();
            stack.pop_back();
            const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
            n += 1;
            sx += x;
            sy += y;
            sxx += double(x) * x;
            sxy += double(x) * y;
            syy += double(y) * y;
            // A border pixel is not expanded: its neighbour index could fall outside the mask or
            // wrap round to the next row. The flag drops the whole component after the fill, since
            // a dot cut off by the image edge has wrong moments.
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
                border = true;
                continue;
            }
            for (std::ptrdiff_t j : {i - 1, i + 1, i - w, i + w}) {
                if (mask[static_cast<std::size_t>(j)] == 1) {
                    mask[static_cast<std::size_t>(j)] = 2;
                    stack.push_back(j);
                }
            }
        }
        if (border || n < 12 || n > static_cast<double>(max_area)) continue;
        Eigen::Matrix2d cov;
        const double mx = sx / n, my = sy / n;
        cov << sxx / n - mx * mx, sxy / n - mx * my, sxy / n - mx * my, syy / n - my * my;
        const SymmetricEigen eig = symmetric_eigen(cov);
        const double l0 = eig.values(0), l1 = eig.values(1);
        // The variance along the thin axis must exceed 0.25, a standard deviation of half a pixel.
        // This also keeps e.b above zero for the divisions below, and the negated test turns NaN
        // away.
        if (!(l0 > 0.25)) continue;
        Ellipse e;
        e.centre = {mx, my};
        // A filled ellipse has variance a * a / 4 along its semi-axis a, hence twice the square
        // root: a disc of radius 10 has variance 25 and gives 2 * 5 = 10.
        e.a = 2 * std::sqrt(l1);
        e.b = 2 * std::sqrt(l0);
        // Eigenvalues ascend, so column 1 is the direction of the longer axis a.
        e.angle = std::atan2(eig.vectors(1, 1), eig.vectors(0, 1));
        // Pixel count over the area of the ellipse with the same moments, near 1 for a solid one.
        // A ring from radius 5 to 10 has variance 31.25, so a = b = 11.2 and fill = 0.6, and is
        // refused; a filled square gives about 0.95 and passes on to the later tests.
        const double fill = n / (M_PI * e.a * e.b);
        if (e.a / e.b > 6 || fill < 0.8 || fill > 1.25) continue;
        blobs.push_back(e);
    }
    return blobs;
}

// ---------------------------------------------------------------------------
// Ellipse fitting.

// Algebraic least-squares conic through the points, as an ellipse.
bool fit_ellipse(const std::vector<Eigen::Vector2d>& points, Ellipse* out, double* rms) {
    const std::size_t n = points.size();
    // Five points already determine a conic, so with fewer than six there is no residual to judge
    // the fit by.
    if (n < 6) return false;
    Eigen::Vector2d mean = Eigen::Vector2d::Zero();
    for (const auto& p : points) mean += p;
    mean /= double(n);
    double spread = 0;
    for (const auto& p : points) spread += (p - mean).norm();
    // Moves the points to their mean and scales them to an average distance of sqrt(2) from it.
    // Without this the squared terms would dwarf the constant 1 in each row and the eigenvector
    // would lose precision.
    const double scale = std::sqrt(2.0) / (spread / double(n));
    Eigen::Matrix<double, 6, 6> scatter = Eigen::Matrix<double, 6, 6>::Zero();
    for (const auto& p : points) {
        const Eigen::Vector2d q = (p - mean) * scale;
        Eigen::Matrix<double, 6, 1> row;
        row << q.x() * q.x(), q.x() * q.y(), q.y() * q.y(), q.x(), q.y(), 1.0;
        scatter += row * row.transpose();
    }
    // The unit vector with the smallest sum of squared row products is the eigenvector of the
    // smallest eigenvalue, which comes first in the ascending order.
    const Eigen::Matrix<double, 6, 1> c = symmetric_eigen(scatter).vectors.col(0);
    // Sign fixed so that the quadratic form is positive for an ellipse.
    const double sign = c(0) + c(2) < 0 ? -1.0 : 1.0;
    const double A = sign * c(0), B = sign * c(1), C = sign * c(2), D = sign * c(3), E = sign * c(4),
                 F = sign * c(5);
    Eigen::Matrix2d M;
    M << A, B / 2, B / 2, C;
    if (M.determinant() <= 0) return false;  // not an ellipse
    // The centre is where the gradient of the conic, 2 M q + (D, E), vanishes.
    const Eigen::Vector2d centre = M.inverse() * Eigen::Vector2d(-D / 2, -E / 2);
    // Measured from the centre, the curve is d' M d = -value, so the squared semi-axes are -value
    // over the eigenvalues of M. For x * x + 4 * y * y - 4 = 0 the value is -4 and the eigenvalues
    // are 1 and 4, giving 4 and 1: semi-axes 2 and 1.
    const double value = centre.dot(M * centre) + D * centre.x() + E * centre.y() + F;
    const SymmetricEigen axes = symmetric_eigen(M);
    const double s0 = -value / axes.values(0), s1 = -value / axes.values(1);
    // Both squares must be positive for a real curve; the negated form also refuses NaN.
    if (!(s0 > 0 && s1 > 0)) return false;
    Ellipse e;
    // Undoes the normalisation. The scale is the same in x and y, so the angle needs no
    // correction.
    e.centre = centre / scale + mean;
    e.a = std::sqrt(s0) / scale;  // the smaller eigenvalue gives the longer axis
    e.b = std::sqrt(s1) / scale;
    e.angle = std::atan2(axes.vectors(1, 0), axes.vectors(0, 0));
    // Residual: algebraic distance over the gradient, in pixels.
    double sum = 0;
    for (const auto& p : points) {
        const Eigen::Vector2d q = (p - mean) * scale;
        const double f = A * q.x() * q.x() + B * q.x() * q.y() + C * q.y() * q.y() + D * q.x() +
                         E * q.y() + F;
        const Eigen::Vector2d grad(2 * A * q.x() + B * q.y() + D, B * q.x() + 2 * C * q.y() + E);
        // Dividing by the gradient turns the algebraic value into a first-order distance, and
        // dividing by scale brings that back to pixels. The floor avoids a division by zero at the
        // conic's centre.
        const double d = f / std::max(grad.norm(), 1e-12) / scale;
        sum += d * d;
    }
    *rms = std::sqrt(sum / double(n));
    *out = e;
    return true;
}

// Grey levels of a dot and of the dark ring around it. refine_dot measures them; decode and
// detect_concentric judge the outer rings by them.
struct Levels {
    double inner = 0, outer = 0;
    double mid() const { return (inner + outer) / 2; }
    double contrast() const { return inner - outer; }
};

// Mean of the image over an ellipse ring at `scale`, or NaN when it leaves the image.
double ring_mean(const Gray& g, const Ellipse& e, double scale, int samples) {
    double sum = 0;
    for (int k = 0; k < samples; ++k) {
        const Eigen::Vector2d p = e.point(kTwoPi * k / samples, scale);
        // The NaN travels through the caller's arithmetic and fails its contrast test, so a ring
        // that leaves the image needs no separate error path.
        if (!g.inside(p.x(), p.y())) return std::nan("");
        sum += g.sample(p.x(), p.y());
    }
    return sum / samples;
}

// Sub-pixel edge of a bright dot: the mid-level crossing along rays from its
// centre, fitted with an ellipse; repeated from each new fit.
bool refine_dot(const Gray& g, Ellipse* e, Levels* levels) {
    for (int pass = 0; pass < 3; ++pass) {
        const double centre = g.inside(e->centre.x(), e->centre.y())
                                  ? g.sample(e->centre.x(), e->centre.y()) : std::nan("");
        // The single centre sample weighs a quarter and the ring at 0.4 the rest, so one noisy
        // pixel moves the level little.
        const double inner = (centre + 3 * ring_mean(g, *e, 0.4, 12)) / 4;
        const double outer = ring_mean(g, *e, 1.5, 32);
        // The dot must be more than 15 grey levels brighter than its surroundings. A NaN from a
        // sample outside the image also ends here, because the comparison is negated.
        if (!(inner - outer > 15)) return false;
        levels->inner = inner;
        levels->outer = outer;
        const double mid = levels->mid();
        // About two rays per pixel of circumference: a semi-axis of 10 gives 125 rays. The lower
        // bound leaves small dots enough points, the upper one limits the work on large ones.
        const int rays = std::clamp(static_cast<int>(4 * M_PI * e->a), 32, 720);
        std::vector<Eigen::Vector2d> edges;
        edges.reserve(static_cast<std::size_t>(rays));
        for (int k = 0; k < rays; ++k) {
            // dir runs from the centre to the current ellipse, so s = 1 is the present edge
            // estimate, and step is 0.2 pixels expressed in units of s.
            const Eigen::Vector2d dir = e->point(kTwoPi * k / rays, 1.0) - e->centre;
            const double step = 0.2 / std::max(dir.norm(), 1e-9);
            double s = 0.4;
            Eigen::Vector2d p = e->centre + s * dir;
            if (!g.inside(p.x(), p.y())) return false;
            double prev = g.sample(p.x(), p.y());
            // A ray that is already dark at 0.4 has no falling edge to find. It adds no point and
            // counts against the nine tenths required below.
            if (prev < mid) continue;
            for (s += step; s <= 1.5; s += step) {
                p = e->centre + s * dir;
                if (!g.inside(p.x(), p.y())) return false;
                const double v = g.sample(p.x(), p.y());
                if (v < mid) {
                    // Interpolates between the last two samples. Here prev >= mid > v, so the
                    // divisor is positive: prev 130, v 110 and mid 120 place the crossing half a
                    // step past the previous sample.
                    const double crossing = s - step + step * (prev - mid) / (prev - v);
                    edges.push_back(e->centre + crossing * dir);
                    break;
                }
                prev = v;
            }
        }
        // Integer arithmetic: 32 rays need at least 28 edges. Too many rays without a crossing
        // mean that the blob has no closed dark surround.
        if (edges.size() < static_cast<std::size_t>(rays) * 9 / 10) return false;
        double rms = 0;
        Ellipse fitted;
        if (!fit_ellipse(edges, &fitted, &rms)) return false;
        // Dots fit within a few hundredths of a pixel; arcs of code sectors do not.
        if (rms > 0.1 + 0.01 * fitted.a) return false;
        // Refuses a fit that jumped by more than half the semi-axis or shrank below 1.5 pixels. On
        // a later pass *e may already hold an earlier fit, so after a false return the callers
        // drop it.
        if ((fitted.centre - e->centre).norm() > 0.5 * e->a || fitted.b < 1.5) return false;
        *e = fitted;
    }
    return true;
}

// Fraction of samples on the ellipse ring at `scale` on the given side of mid.
double ring_fraction(const Gray& g, const Ellipse& e, double scale, int samples, double mid,
                     bool bright) {
    // With bright false, samples at or below mid are the ones counted.
    int count = 0;
    for (int k = 0; k < samples; ++k) {
        const Eigen::Vector2d p = e.point(kTwoPi * k / samples, scale);
        // Zero fails the 0.97 limit that every caller applies, so a marker partly outside the
        // image is refused.
        if (!g.inside(p.x(), p.y())) return 0;
        count += (g.sample(p.x(), p.y()) > mid) == bright;
    }
    return double(count) / samples;
}

// Takes the smallest of all rotations of the word, so the code does not depend on which sector was
// read first. With 4 bits, 0110 rotates to 0011, 1001 and 1100, and the result is 3. word must
// have no bits set at or above `bits`, as the right shift would bring them in.
int canonical_code(std::uint32_t word, int bits) {
    // Shifting a 32-bit value by 32 is undefined, hence the separate case.
    const std::uint32_t mask = (bits >= 32) ? 0xffffffffu : ((1u << bits) - 1);
    std::uint32_t best = word & mask;
    for (int s = 1; s < bits; ++s) {
        const std::uint32_t r = ((word >> s) | (word << (bits - s))) & mask;
        best = std::min(best, r);
    }
    return static_cast<int>(best);
}

// Reads the code ring: the sector grid's phase from the bright/dark edges,
// then one bit per sector, refusing sectors that are neither.
bool decode(const Gray& g, const Ellipse& e, const Levels& levels, const CodedType& type, int* code) {
    const int n = type.bits;
    const double mid = levels.mid();
    // The gap between the dot's edge at 1 and the code ring's inner radius must be dark nearly all
    // the way round. This cheap test comes before the profile is sampled.
    if (ring_fraction(g, e, (1 + type.r1) / 2, 4 * n, mid, false) < 0.97) return false;
    const double ring = (type.r1 + type.r2) / 2, width = type.r2 - type.r1;
    // Three radii within the middle 40 percent of the ring, clear of its blurred edges: r1 = 2 and
    // r2 = 3 would give 2.3, 2.5 and 2.7.
    const double radii[3] = {ring - 0.2 * width, ring, ring + 0.2 * width};
    auto ring_value = [&](double t, double* value) {
        double sum = 0;
        for (double r : radii) {
            const Eigen::Vector2d p = e.point(t, r);
            if (!g.inside(p.x(), p.y())) return false;
            sum += g.sample(p.x(), p.y());
        }
        *value = sum / 3;
        return true;
    };
    // The ring's profile, 16 samples per sector.
    constexpr int kPerSector = 16;
    const int samples = kPerSector * n;
    std::vector<double> profile(static_cast<std::size_t>(samples));
    for (int m = 0; m < samples; ++m)
        if (!ring_value(kTwoPi * m / samples, &profile[static_cast<std::size_t>(m)])) return false;
    // The sector grid's phase: the one whose sectors (their middle halves)
    // split most clearly into bright and dark. Blur shrinks single bright
    // sectors but keeps them centred, so this holds where edges would not.
    const double contrast = levels.contrast();
    // With a single sector there is no gap to find: best_gap stays -1 and the gap test below
    // returns before the empty bits are indexed.
    double best_gap = -1, threshold = 0;
    int best_offset = 0;
    std::vector<double> bits;
    // Sixteen offsets cover every phase, because a shift by a whole sector merely renumbers the
    // sectors, and canonical_code removes that.
    for (int offset = 0; offset < kPerSector; ++offset) {
        std::vector<double> values(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j) {
            double sum = 0;
            for (int k = kPerSector / 4; k < 3 * kPerSector / 4; ++k)
                sum += profile[static_cast<std::size_t>((offset + j * kPerSector + k) % samples)];
            values[static_cast<std::size_t>(j)] = sum / (kPerSector / 2);
        }
        // The widest gap between neighbours in the sorted means separates dark from bright. Means
        // of 40, 45, 180 and 190 have a gap of 135 and a threshold of 112.5.
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
            if (sorted[i + 1] - sorted[i] > best_gap) {
                best_gap = sorted[i + 1] - sorted[i];
                threshold = (sorted[i + 1] + sorted[i]) / 2;
                best_offset = offset;
                // Despite the name these are the sector means in grey levels; the bits are taken
                // from them once the grid has passed its checks.
                bits = values;
            }
        }
    }
    // Each sector's middle is even: a ring read with the wrong number of
    // sectors straddles their edges.
    for (int j = 0; j < n; ++j) {
        double low = 1e300, high = -1e300;
        for (int k = kPerSector / 4; k < 3 * kPerSector / 4; ++k) {
            const double v = profile[static_cast<std::size_t>((best_offset + j * kPerSector + k) % samples)];
            low = std::min(low, v);
            high = std::max(high, v);
        }
        // With the dot at 200 and its surround at 40, a sector whose middle varies by more than 80
        // is refused.
        if (high - low > 0.5 * contrast) return false;
    }
    // Bright and dark sectors must form two clearly separate groups around
    // the marker's own levels.
    if (best_gap < 0.3 * contrast || threshold < levels.outer + 0.2 * contrast ||
        threshold > levels.outer + 0.8 * contrast)
        return false;
    // Dark sectors are as dark as the dark ring and bright ones near the dot's
    // level: something grey in front of the ring is not a code.
    std::uint32_t word = 0;
    for (int j = 0; j < n; ++j) {
        // Rescaled so that 0 is the dark ring and 1 the dot. With levels 40 and 200, a mean of 180
        // becomes 0.875 and is accepted as bright, while 100 becomes 0.375 and is refused on
        // either side of the threshold.
        const double level = (bits[static_cast<std::size_t>(j)] - levels.outer) / contrast;
        if (level > (threshold - levels.outer) / contrast) {
            if (level < 0.5 || level > 1.3) return false;
            word |= 1u << j;
        } else if (level > 0.3 || level < -0.3) {
            return false;
        }
    }
    const int canonical = canonical_code(word, n);
    // Compared as unsigned, because 32 set bits do not fit the int that canonical_code returns.
    // Any other word has a rotation with the top bit clear, so its smallest one does fit.
    const std::uint32_t all = (n >= 32) ? 0xffffffffu : ((1u << n) - 1);
    if (canonical == 0 || static_cast<std::uint32_t>(canonical) == all) return false;
    *code = canonical;
    return true;
}

// Whether p lies inside the ellipse e scaled by `scale`.
bool contains(const Ellipse& e, double scale, const Eigen::Vector2d& p) {
    // Turning by -angle puts the offset into the ellipse's own axes, where the test is that of a
    // unit circle. A point exactly on the curve counts as outside.
    const Eigen::Vector2d d = Eigen::Rotation2Dd(-e.angle) * (p - e.centre);
    const double x = d.x() / (scale * e.a), y = d.y() / (scale * e.b);
    return x * x + y * y < 1;
}

// Drops markers found inside another one's rings, unless that one also lies
// inside theirs and is the smaller (bright code sectors can pass for small
// dots), then sorts the rest top to bottom.
void keep_outermost(std::vector<Marker>* markers, double ring_scale) {
    std::vector<Marker> kept;
    for (const Marker& m : *markers) {
        bool inside = false;
        for (const Marker& other : *markers) {
            // Both loops refer to the same vector, so comparing addresses skips the marker itself.
            // The full input is searched, dropped markers included, which makes the outcome
            // independent of the order of detection.
            if (&other == &m || !contains(other.dot, ring_scale, m.dot.centre)) continue;
            // When both centres lie in each other's rings the product of the semi-axes decides;
            // two dots of exactly equal size then both stay.
            inside |= !contains(m.dot, ring_scale, other.dot.centre) ||
                      other.dot.a * other.dot.b > m.dot.a * m.dot.b;
        }
        if (!inside) kept.push_back(m);
    }
    *markers = std::move(kept);
    sort_markers(markers);
}

void sort_markers(std::vector<Marker>* markers) {
    std::sort(markers->begin(), markers->end(), [](const Marker& a, const Marker& b) {
        // x decides only between exactly equal y. Two markers that look level in the image are
        // therefore ordered by whatever small difference their fitted centres have in y.
        return a.dot.centre.y() != b.dot.centre.y() ? a.dot.centre.y() < b.dot.centre.y()
                                                    : a.dot.centre.x() < b.dot.centre.x();
    });
}

}  // namespace

// Bilinear interpolation, for coordinates the caller has checked with inside(). The base pixel is
// held to width - 2 and height - 2, so the last column can be sampled without reading past it:
// width 10 and x = 9 give x0 = 8 and fx = 1. This needs an image of at least 2 x 2.
double Gray::sample(double x, double y) const {
    const int x0 = std::min(static_cast<int>(x), width - 2), y0 = std::min(static_cast<int>(y), height - 2);
    const double fx = x - x0, fy = y - y0;
    const float* row = &pixels[static_cast<std::size_t>(y0) * width + x0];
    return (1 - fy) * ((1 - fx) * row[0] + fx * row[1]) + fy * ((1 - fx) * row[width] + fx * row[width + 1]);
}

Gray to_gray(const ImageObject& image) {
    Gray g;
    g.width = image.size.width;
    g.height = image.size.height;
    const std::size_t n = static_cast<std::size_t>(g.width) * g.height;
    g.pixels.resize(n);
    const std::uint8_t* d = image.data;
    // Pixels are read as one packed run without row padding. The colour weights add up to 1, so
    // grey stays on the 0 to 255 scale that the fixed thresholds of the detector are written for.
    switch (image.type) {
        case Tavix::ImageType::Mono8:
            for (std::size_t i = 0; i < n; ++i) g.pixels[i] = d[i];
            break;
        case Tavix::ImageType::RGB8:
            for (std::size_t i = 0; i < n; ++i)
                g.pixels[i] = 0.299f * d[3 * i] + 0.587f * d[3 * i + 1] + 0.114f * d[3 * i + 2];
            break;
        default:  // BGR8
            for (std::size_t i = 0; i < n; ++i)
                g.pixels[i] = 0.114f * d[3 * i] + 0.587f * d[3 * i + 1] + 0.299f * d[3 * i + 2];
            break;
    }
    return g;
}

Gray to_gray(const std::uint8_t* mono8, int width, int height) {
    Gray g;
    g.width = width;
    g.height = height;
    // Copies width * height bytes, so the caller's buffer may go away afterwards.
    g.pixels.assign(mono8, mono8 + static_cast<std::size_t>(width) * height);
    return g;
}

// t is the ellipse's parameter, not the polar angle of the point. A circle seen at a slant maps
// equal angles to equal steps of t, which is why decode can cut a tilted code ring into equal
// sectors. scale stretches both semi-axes: a = 10, b = 5, angle 0, scale 2 and t = pi / 2 give a
// point 10 pixels from the centre along y.
Eigen::Vector2d Ellipse::point(double t, double scale) const {
    const double c = std::cos(angle), s = std::sin(angle);
    const double x = scale * a * std::cos(t), y = scale * b * std::sin(t);
    return centre + Eigen::Vector2d(c * x - s * y, s * x + c * y);
}

std::vector<Marker> detect_coded(const Gray& gray, const CodedType& type) {
    std::vector<Marker> found;
    // Taken by value, because refine_dot overwrites the rough blob with the fitted ellipse.
    for (Ellipse e : bright_blobs(gray)) {
        Levels levels;
        Marker m;
        if (!refine_dot(gray, &e, &levels) || !decode(gray, e, levels, type, &m.code)) continue;
        m.dot = e;
        found.push_back(m);
    }
    // Radii are in units of the dot's own, so r2 is the outer edge of the code ring; bright
    // sectors found as blobs inside it are dropped here.
    keep_outermost(&found, type.r2);
    return found;
}

std::vector<Marker> detect_concentric(const Gray& gray) {
    std::vector<Marker> found;
    for (Ellipse e : bright_blobs(gray)) {
        Levels levels;
        if (!refine_dot(gray, &e, &levels)) continue;
        const double mid = levels.mid();
        // The pattern must read dark, bright, dark at 1.5, 2.5 and 3.5 dot radii, with more
        // samples on the longer rings. Code 0 in the result stands for no code, as decode refuses
        // that value.
        if (ring_fraction(gray, e, 1.5, 48, mid, false) < 0.97 ||
            ring_fraction(gray, e, 2.5, 72, mid, true) < 0.97 ||
            ring_fraction(gray, e, 3.5, 96, mid, false) < 0.97)
            continue;
        found.push_back(Marker{e, 0});
    }
    keep_outermost(&found, 4.0);
    return found;
}

// Fits x, y and z each as a linear function of the pixel offset from the centre and returns their
// values at offset zero. This averages noise and bridges holes at the centre itself. False means
// that no window held three finite points.
bool point_at(const PointMapObject& pm, const Eigen::Vector2d& centre, double radius,
              Eigen::Vector3d* point) {
    const int w = pm.size.width, h = pm.size.height;
    // The window grows when too few points are valid: a radius of 4 tries 4, 7 and 10. Its start
    // of at least 1.5 covers some neighbours even for a tiny marker.
    for (double r = std::max(radius, 1.5); r <= radius + 6; r += 3) {
        const int x0 = std::max(0, static_cast<int>(std::floor(centre.x() - r)));
        const int x1 = std::min(w - 1, static_cast<int>(std::ceil(centre.x() + r)));
        const int y0 = std::max(0, static_cast<int>(std::floor(centre.y() - r)));
        const int y1 = std::min(h - 1, static_cast<int>(std::ceil(centre.y() + r)));
        Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
        Eigen::Matrix3d rhs = Eigen::Matrix3d::Zero();  // columns x, y, z
        int count = 0;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const Eigen::Vector2d d(x - centre.x(), y - centre.y());
                if (d.squaredNorm() > r * r) continue;
                const double* p = pm.points + 3 * (static_cast<std::size_t>(y) * w + x);
                // Pixels without a finite 3D point are skipped; a single NaN would spoil the sums.
                if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) continue;
                const Eigen::Vector3d row(1, d.x(), d.y());
                normal += row * row.transpose();
                rhs += row * Eigen::RowVector3d(p[0], p[1], p[2]);
                ++count;
            }
        }
        if (count < 3) continue;
        Eigen::Matrix3d coefficients;
        // The first entry of each row is 1, so row 0 of rhs is the plain sum of the points, which
        // the fallback divides by count.
        if (solve_full_pivot(normal, rhs, &coefficients) < 3) {
            // Collinear neighbours: their mean.
            *point = rhs.row(0).transpose() / count;
            return true;
        }
        *point = coefficients.row(0).transpose();
        return true;
    }
    return false;
}

namespace {

Eigen::Isometry3d umeyama_of(const std::vector<Eigen::Vector3d>& from, const std::vector<Eigen::Vector3d>& to,
                             const std::vector<std::size_t>& use) {
    Eigen::Matrix3Xd a(3, use.size()), b(3, use.size());
    for (std::size_t k = 0; k < use.size(); ++k) {
        a.col(static_cast<Eigen::Index>(k)) = from[use[k]];
        b.col(static_cast<Eigen::Index>(k)) = to[use[k]];
    }
    Eigen::Isometry3d t;
    // Without scaling the result is a rotation of determinant 1 and a translation, as Isometry3d
    // assumes when it is inverted.
    t.matrix() = rigid_umeyama(a, b);
    return t;
}

// Takes a copy because nth_element reorders it. The list must not be empty; for an even count the
// upper of the two middle values is returned, 3 for 1, 2, 3, 4.
double median_of(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace

bool rigid_fit(const std::vector<Eigen::Vector3d>& from, const std::vector<Eigen::Vector3d>& to,
               Eigen::Isometry3d* transform, std::vector<bool>* kept_out) {
    const std::size_t n = from.size();
    if (n < 3 || to.size() != n) return false;
    // Three points on a line leave the rotation about it open.
    {
        // The spread's eigenvalues are the squared singular values of the
        // centred points; a fixed-size solver compiles far lighter than an
        // SVD of a 3 x n matrix.
        Eigen::Vector3d mean = Eigen::Vector3d::Zero();
        for (const auto& p : from) mean += p;
        mean /= double(n);
        Eigen::Matrix3d spread = Eigen::Matrix3d::Zero();
        for (const auto& p : from) spread += (p - mean) * (p - mean).transpose();
        const Eigen::Vector3d squared = symmetric_eigen(spread).values;
        // Rounding can leave a zero eigenvalue slightly negative; its root would be NaN, and the
        // comparison below would then let collinear points through.
        const double second = std::sqrt(std::max(squared(1), 0.0)), first = std::sqrt(std::max(squared(2), 0.0));
        if (second < 1e-6 * std::max(1.0, first)) return false;
    }
    auto residuals = [&](const Eigen::Isometry3d& t) {
        std::vector<double> r(n);
        for (std::size_t i = 0; i < n; ++i) r[i] = (t * from[i] - to[i]).norm();
        return r;
    };
    // Least median of squares over triples (a fixed pseudo-random sequence,
    // so results repeat), then least squares on the pairs that agree with it.
    std::vector<std::size_t> all(n);
    std::iota(all.begin(), all.end(), 0);
    // The fit to all pairs is the one to beat. With exactly three pairs the trials are skipped and
    // it goes straight to the refinement.
    Eigen::Isometry3d best = umeyama_of(from, to, all);
    double best_median = median_of(residuals(best));
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        // A linear congruential step that relies on unsigned wrap-around. The upper bits are used
        // because the low ones of such a generator repeat after short periods.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>((state >> 33) % n);
    };
    for (int trial = 0; trial < 300 && n > 3; ++trial) {
        const std::vector<std::size_t> triple{next(), next(), next()};
        if (triple[0] == triple[1] || triple[1] == triple[2] || triple[0] == triple[2]) continue;
        const Eigen::Vector3d e1 = from[triple[1]] - from[triple[0]], e2 = from[triple[2]] - from[triple[0]];
        // Compares the sine of the angle at the first point with 0.1, about 6 degrees: a narrower
        // triple fixes the rotation about its line too poorly.
        if (e1.cross(e2).norm() < 0.1 * e1.norm() * e2.norm()) continue;  // nearly collinear
        const Eigen::Isometry3d candidate = umeyama_of(from, to, triple);
        // The median over all pairs stays small as long as more than half of them agree, however
        // far off the others are.
        const double median = median_of(residuals(candidate));
        if (median < best_median) {
            best_median = median;
            best = candidate;
        }
    }
    std::vector<bool> kept(n, true);
    for (int round = 0; round < 10; ++round) {
        const std::vector<double> r = residuals(best);
        // 1.4826 turns a median deviation into a standard deviation for normal noise, so the limit
        // is three of those. The floor keeps good pairs when the fit is almost exact: a median of
        // 0.00005 gives 0.00022, and 0.0003 is used instead.
        const double limit = std::max(3 * 1.4826 * median_of(r), 0.3e-3);
        std::vector<std::size_t> use;
        for (std::size_t i = 0; i < n; ++i) {
            kept[i] = r[i] <= limit;
            if (kept[i]) use.push_back(i);
        }
        // The limit lies above the median, so with finite input at least n / 2 + 1 pairs stay:
        // three of four, but possibly two of three, which is too few for a rotation.
        if (use.size() < 3) return false;
        const Eigen::Isometry3d refined = umeyama_of(from, to, use);
        const bool same = (refined.matrix() - best.matrix()).cwiseAbs().maxCoeff() < 1e-12;
        best = refined;
        if (same) break;
    }
    *transform = best;
    if (kept_out) *kept_out = kept;
    return true;
}

Camera Camera::from(const float* intrinsic9, const float* distortion5) {
    Camera c;
    for (int i = 0; i < 9; ++i) c.K(i / 3, i % 3) = intrinsic9[i];
    // K is read row by row. The third radial coefficient comes last, after the two tangential
    // ones; a null pointer leaves the coefficients at their defaults.
    if (distortion5) {
        c.k1 = distortion5[0];
        c.k2 = distortion5[1];
        c.p1 = distortion5[2];
        c.p2 = distortion5[3];
        c.k3 = distortion5[4];
    }
    return c;
}

// Works on normalised coordinates, before K is applied: a radial factor in powers of r2, then the
// tangential terms.
Eigen::Vector2d Camera::distort(const Eigen::Vector2d& q) const {
    const double x = q.x(), y = q.y(), r2 = x * x + y * y;
    const double radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
    return {x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x),
            y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y};
}

Eigen::Vector2d Camera::undistort(const Eigen::Vector2d& pixel) const {
    const Eigen::Vector3d h = K.inverse() * Eigen::Vector3d(pixel.x(), pixel.y(), 1.0);
    const Eigen::Vector2d target = h.head<2>() / h.z();
    Eigen::Vector2d q = target;
    // The model has no closed inverse, so the distortion error at q is subtracted until it falls
    // below 1e-12. With just k1 = 0.1 and a target of (0.5, 0), the first error is 0.0125 and q
    // moves to 0.4875. If 50 steps do not suffice, the last estimate is returned.
    for (int i = 0; i < 50; ++i) {
        const Eigen::Vector2d error = distort(q) - target;
        q -= error;
        if (error.squaredNorm() < 1e-24) break;
    }
    return q;
}

Eigen::Vector2d Camera::project(const Eigen::Vector3d& p) const {
    // Divides by depth, so p.z() must not be zero; solve_pnp checks for a positive depth before it
    // calls this.
    const Eigen::Vector2d d = distort(p.head<2>() / p.z());
    const Eigen::Vector3d h = K * Eigen::Vector3d(d.x(), d.y(), 1.0);
    return h.head<2>() / h.z();
}

// Finds the pose that takes world points into the camera frame: a linear estimate first, then
// Levenberg-Marquardt on the pixel error. The refinement improves a pose only locally, so it
// depends on that start. *pose and *rms are written on success alone.
bool solve_pnp(const std::vector<Eigen::Vector3d>& world, const std::vector<Eigen::Vector2d>& pixels,
               const Camera& camera, Eigen::Isometry3d* pose, double* rms) {
    const std::size_t n = world.size();
    // The 3 x 4 matrix has eleven unknowns up to scale and each point gives two equations, so six
    // points are the fewest.
    if (n < 6 || pixels.size() != n) return false;
    // Linear estimate (DLT) on undistorted, normalised coordinates.
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const auto& p : world) mean += p;
    mean /= double(n);
    double spread = 0;
    for (const auto& p : world) spread += (p - mean).norm();
    const double scale = std::sqrt(3.0) / (spread / double(n));
    // Normal equations of the DLT and the points' spread, both fixed-size:
    // their symmetric eigensolvers compile far lighter than SVDs of the
    // 2n x 12 and 3 x n matrices, and the coordinates are normalised, so
    // squaring the condition number costs nothing that the refinement below
    // does not recover.
    Eigen::Matrix<double, 12, 12> normal = Eigen::Matrix<double, 12, 12>::Zero();
    Eigen::Matrix3d point_spread = Eigen::Matrix3d::Zero();
    for (std::size_t i = 0; i < n; ++i) {
        const Eigen::Vector3d X = (world[i] - mean) * scale;
        point_spread += X * X.transpose();
        const Eigen::Vector2d q = camera.undistort(pixels[i]);
        const Eigen::RowVector4d Xh(X.x(), X.y(), X.z(), 1.0);
        Eigen::Matrix<double, 1, 12> row;
        // From q.x = (P0 Xh) / (P2 Xh), multiplied out so that it is linear in the twelve entries;
        // the second row does the same for q.y.
        row << Xh, Eigen::RowVector4d::Zero(), -q.x() * Xh;
        normal += row.transpose() * row;
        row << Eigen::RowVector4d::Zero(), Xh, -q.y() * Xh;
        normal += row.transpose() * row;
    }
    const Eigen::Vector3d squared = symmetric_eigen(point_spread).values;
    // Points on one plane leave the linear system with several solutions. The limit is a thickness
    // of a thousandth of the largest extent.
    if (std::sqrt(std::max(squared(0), 0.0)) < 1e-3 * std::sqrt(std::max(squared(2), 0.0))) return false;  // planar
    const Eigen::Matrix<double, 12, 1> v = symmetric_eigen(normal).vectors.col(0);
    Eigen::Matrix<double, 3, 4> P;
    P << v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7), v(8), v(9), v(10), v(11);
    Eigen::Matrix4d denormalise = Eigen::Matrix4d::Identity();
    // P was solved for (world - mean) * scale. Multiplying that mapping in lets it take the world
    // points directly.
    denormalise.topLeftCorner<3, 3>() *= scale;
    denormalise.block<3, 1>(0, 3) = -scale * mean;
    P = P * denormalise;
    // An eigenvector's sign is arbitrary. The positive determinant is chosen so that polar returns
    // a rotation and not a reflection.
    if (P.leftCols<3>().determinant() < 0) P = -P;
    const Polar rot = polar(P.leftCols<3>());
    Eigen::Matrix3d R = rot.rotation;
    // The left block is a rotation times an unknown scale, up to noise; the mean singular value
    // estimates that scale and takes it out of the translation.
    Eigen::Vector3d t = P.col(3) / rot.singular_values.mean();

    // Levenberg-Marquardt on (rotation increment, translation).
    auto residuals = [&](const Eigen::Matrix3d& r, const Eigen::Vector3d& tr, Eigen::VectorXd* out) {
        out->resize(static_cast<Eigen::Index>(2 * n));
        for (std::size_t i = 0; i < n; ++i) {
            const Eigen::Vector3d pc = r * world[i] + tr;
            // A point at or behind the camera plane makes the pose invalid. In the step search
            // below this counts as a failed attempt and not as an error.
            if (!(pc.z() > 0)) return false;
            out->segment<2>(static_cast<Eigen::Index>(2 * i)) = camera.project(pc) - pixels[i];
        }
        return true;
    };
    auto apply = [](const Eigen::Matrix3d& r, const Eigen::Vector3d& tr, const Eigen::Matrix<double, 6, 1>& d,
                    Eigen::Matrix3d* r_out, Eigen::Vector3d* t_out) {
        const Eigen::Vector3d w = d.head<3>();
        // The first three entries are a rotation vector, whose length is the angle. A zero length
        // has no axis and would divide by zero, so it gives the identity.
        const double angle = w.norm();
        const Eigen::Matrix3d dr = angle > 0 ? Eigen::AngleAxisd(angle, w / angle).toRotationMatrix()
                                             : Eigen::Matrix3d::Identity();
        *r_out = dr * r;
        *t_out = tr + d.tail<3>();
    };
    Eigen::VectorXd res;
    if (!residuals(R, t, &res)) return false;  // points behind the camera: no consistent view
    double lambda = 1e-3;
    double cost = res.squaredNorm();
    bool converged = false;
    for (int iteration = 0; iteration < 100 && !converged; ++iteration) {
        Eigen::MatrixXd J(2 * n, 6);
        for (int k = 0; k < 6; ++k) {
            Eigen::Matrix<double, 6, 1> d = Eigen::Matrix<double, 6, 1>::Zero();
            // Forward differences. The translation step grows with the distance, because a fixed
            // 1e-7 would drown in rounding when t is large.
            d(k) = k < 3 ? 1e-7 : 1e-7 * std::max(1.0, t.norm());
            Eigen::Matrix3d r2;
            Eigen::Vector3d t2;
            apply(R, t, d, &r2, &t2);
            Eigen::VectorXd res2;
            if (!residuals(r2, t2, &res2)) return false;
            J.col(k) = (res2 - res) / d(k);
        }
        const Eigen::Matrix<double, 6, 6> JtJ = J.transpose() * J;
        const Eigen::Matrix<double, 6, 1> g = J.transpose() * res;
        bool improved = false;
        for (int attempt = 0; attempt < 10 && !improved; ++attempt) {
            Eigen::Matrix<double, 6, 6> H = JtJ;
            // Scaling the diagonal, instead of adding a constant, damps rotation and translation
            // each in its own units.
            H.diagonal() *= 1 + lambda;
            const Eigen::Matrix<double, 6, 1> step = -solve_symmetric(H, g);
            Eigen::Matrix3d r2;
            Eigen::Vector3d t2;
            apply(R, t, step, &r2, &t2);
            Eigen::VectorXd res2;
            // res2 is complete only when residuals returns true, so the order of the two tests
            // matters. On acceptance R, t, res and cost change together, since the next Jacobian
            // is taken against res.
            if (residuals(r2, t2, &res2) && res2.squaredNorm() < cost) {
                const double gain = cost - res2.squaredNorm();
                R = r2;
                t = t2;
                res = res2;
                cost = res.squaredNorm();
                // Less damping after a success moves towards the full Gauss-Newton step; ten times
                // more after a failure gives a shorter, more cautious one.
                lambda = std::max(lambda / 10, 1e-12);
                improved = true;
                converged = gain < 1e-14 * std::max(cost, 1e-30) || step.norm() < 1e-14;
            } else {
                lambda *= 10;
            }
        }
        // Ten attempts with rising damping brought no gain, so the current pose is taken as the
        // minimum and still returned as a result.
        if (!improved) break;
    }
    // Re-orthonormalise what the increments left.
    R = polar(R).rotation;
    pose->setIdentity();
    pose->linear() = R;
    pose->translation() = t;
    // R has changed slightly, so the error is measured again for the pose returned. The sum is
    // divided by points, not coordinates: an error of (3, 4) at every point gives 5.
    residuals(R, t, &res);
    *rms = std::sqrt(res.squaredNorm() / double(n));
    return true;
}

}  // namespace tvx::vision

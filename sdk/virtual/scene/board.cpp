// The calibration board: 0.24 x 0.18 m, white, carrying a 7 x 7 grid of
// concentric circle markers (20 mm apart, for the accuracy test) framed by 50
// coded circle markers with distinct codes.
//
// Coded marker (r0 = 2.5 mm, the default type's ratios 2 and 3): a bright
// centre dot r < r0, a dark ring r0..2 r0, a code ring 2 r0..3 r0 of 12 equal
// sectors (sector j spans board angles [j, j + 1) * 30 degrees, measured from
// +x towards +y, and is bright when bit j of the code is set), all on a dark
// quiet zone of radius 3.4 r0.
//
// Concentric marker (a = 2 mm): bright disc r < a, dark ring a..2a, bright
// ring 2a..3a, dark ring 3a..4a, on the white board.
#include "scene/board.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tvx {
namespace {

constexpr double kWhite = 0.85;
constexpr double kDark = 0.06;
constexpr int kCodeBits = 12;
constexpr double kCodedR0 = 0.0025;
constexpr double kQuietRatio = 3.4;
constexpr double kConcentricA = 0.002;
constexpr double kCellSize = 0.01;  // spatial index cell

int canonical(int word, int bits) {
    const int mask = (1 << bits) - 1;
    int best = word;
    for (int s = 1; s < bits; ++s) best = std::min(best, ((word >> s) | (word << (bits - s))) & mask);
    return best;
}

int transitions(int word, int bits) {
    int count = 0;
    for (int j = 0; j < bits; ++j) count += ((word >> j) & 1) != ((word >> ((j + 1) % bits)) & 1);
    return count;
}

// Canonical 12-bit codes with a balanced number of bright sectors and at
// least four edges, so that every code fixes the ring's phase well.
std::vector<int> board_codes(std::size_t count) {
    std::vector<int> codes;
    for (int w = 1; w < (1 << kCodeBits) - 1 && codes.size() < count; ++w) {
        const int ones = __builtin_popcount(static_cast<unsigned>(w));
        if (canonical(w, kCodeBits) == w && ones >= 4 && ones <= 8 && transitions(w, kCodeBits) >= 4)
            codes.push_back(w);
    }
    return codes;
}

BoardLayout make_layout() {
    BoardLayout b;
    b.width = 0.24;
    b.height = 0.18;
    b.r0 = kCodedR0;
    b.grid_rows = 7;
    b.grid_cols = 7;
    b.grid_spacing = 0.02;
    std::vector<BoardMarker> coded;
    for (int side : {-1, 1})
        for (int i = -5; i <= 5; ++i) coded.push_back({i * 0.02, side * 0.079, true, 0});
    for (double x : {-0.104, -0.084, 0.084, 0.104})
        for (int i = -3; i <= 3; ++i) coded.push_back({x, i * 0.02, true, 0});
    std::sort(coded.begin(), coded.end(), [](const BoardMarker& a, const BoardMarker& c) {
        return a.y != c.y ? a.y < c.y : a.x < c.x;
    });
    const std::vector<int> codes = board_codes(coded.size());
    for (std::size_t i = 0; i < coded.size(); ++i) coded[i].code = codes[i];
    b.markers = coded;
    for (int r = 0; r < b.grid_rows; ++r)
        for (int c = 0; c < b.grid_cols; ++c)
            b.markers.push_back({(c - 3) * b.grid_spacing, (r - 3) * b.grid_spacing, false, 0});
    return b;
}

double marker_radius(const BoardMarker& m) {
    return m.coded ? kQuietRatio * kCodedR0 : 4 * kConcentricA;
}

// Markers whose disc reaches each kCellSize cell of the board.
struct Index {
    int cols = 0, rows = 0;
    std::vector<std::vector<int>> cells;
};

const Index& board_index() {
    static const Index index = [] {
        const BoardLayout& b = calibration_board();
        Index ix;
        ix.cols = static_cast<int>(std::ceil(b.width / kCellSize));
        ix.rows = static_cast<int>(std::ceil(b.height / kCellSize));
        ix.cells.resize(static_cast<std::size_t>(ix.cols * ix.rows));
        for (std::size_t i = 0; i < b.markers.size(); ++i) {
            const BoardMarker& m = b.markers[i];
            const double r = marker_radius(m);
            const int c0 = std::max(0, static_cast<int>(std::floor((m.x - r + b.width / 2) / kCellSize)));
            const int c1 = std::min(ix.cols - 1, static_cast<int>(std::floor((m.x + r + b.width / 2) / kCellSize)));
            const int r0 = std::max(0, static_cast<int>(std::floor((m.y - r + b.height / 2) / kCellSize)));
            const int r1 = std::min(ix.rows - 1, static_cast<int>(std::floor((m.y + r + b.height / 2) / kCellSize)));
            for (int rr = r0; rr <= r1; ++rr)
                for (int cc = c0; cc <= c1; ++cc)
                    ix.cells[static_cast<std::size_t>(rr * ix.cols + cc)].push_back(static_cast<int>(i));
        }
        return ix;
    }();
    return index;
}

double marker_reflectance(const BoardMarker& m, double dx, double dy) {
    const double d = std::hypot(dx, dy);
    if (!m.coded) {
        const int ring = static_cast<int>(d / kConcentricA);  // 0 bright, 1 dark, 2 bright, 3 dark
        return ring >= 4 || ring % 2 == 0 ? kWhite : kDark;
    }
    if (d < kCodedR0) return kWhite;
    if (d < 2 * kCodedR0 || d >= 3 * kCodedR0) return kDark;
    double angle = std::atan2(dy, dx);
    if (angle < 0) angle += 2 * M_PI;
    const int sector = std::min(kCodeBits - 1, static_cast<int>(angle / (2 * M_PI / kCodeBits)));
    return (m.code >> sector) & 1 ? kWhite : kDark;
}

}  // namespace

const BoardLayout& calibration_board() {
    static const BoardLayout board = make_layout();
    return board;
}

double board_point_reflectance(double x, double y) {
    const BoardLayout& b = calibration_board();
    if (!(x >= -b.width / 2 && x <= b.width / 2 && y >= -b.height / 2 && y <= b.height / 2)) return 0.0;
    const Index& ix = board_index();
    const int c = std::min(ix.cols - 1, static_cast<int>((x + b.width / 2) / kCellSize));
    const int r = std::min(ix.rows - 1, static_cast<int>((y + b.height / 2) / kCellSize));
    for (int i : ix.cells[static_cast<std::size_t>(r * ix.cols + c)]) {
        const BoardMarker& m = b.markers[static_cast<std::size_t>(i)];
        const double dx = x - m.x, dy = y - m.y;
        const double radius = marker_radius(m);
        if (dx * dx + dy * dy < radius * radius) return marker_reflectance(m, dx, dy);
    }
    return kWhite;
}

double board_reflectance(double x, double y, double footprint) {
    if (!(footprint > 0)) return board_point_reflectance(x, y);
    // Sunflower pattern: evenly spread samples over the footprint disc.
    constexpr int kSamples = 32;
    static const std::array<std::array<double, 2>, kSamples> offsets = [] {
        std::array<std::array<double, 2>, kSamples> o{};
        const double golden = M_PI * (3 - std::sqrt(5.0));
        for (int i = 0; i < kSamples; ++i) {
            const double r = std::sqrt((i + 0.5) / kSamples);
            o[static_cast<std::size_t>(i)] = {r * std::cos(i * golden), r * std::sin(i * golden)};
        }
        return o;
    }();
    double sum = 0;
    for (const auto& o : offsets) sum += board_point_reflectance(x + footprint * o[0], y + footprint * o[1]);
    return sum / kSamples;
}

}  // namespace tvx

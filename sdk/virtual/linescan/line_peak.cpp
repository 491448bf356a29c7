#include "linescan/line_peak.h"

#include <algorithm>
#include <cmath>

namespace tvx {
namespace {

// The sensor: electrons per grey level (a full well of about 10000) and the
// read noise in grey levels.
constexpr double kElectronsPerLevel = 40;
constexpr double kReadNoise = 0.8;
// Rows rendered on either side of a line, in its sigmas: beyond, a line
// gives under 1.2% of its peak, which the peak finder never weighs.
constexpr double kReach = 3;
constexpr int kBandRows = 96;  // a line is never wider than this

struct Band {
    int first, last;
};

// Adds a line's Gaussian to the rows first..first+count-1 within its reach:
// one exp for the first row, then the ratio of neighbours, which itself
// changes by a constant.
void add_line(const LineImage& line, int first, int count, double* light) {
    const double reach = kReach * line.sigma;
    const int a = std::max(first, static_cast<int>(std::floor(line.row - reach)));
    const int b = std::min(first + count - 1, static_cast<int>(std::ceil(line.row + reach)));
    const double k = 0.5 / (line.sigma * line.sigma);
    const double d = a - line.row;
    double g = line.amplitude * std::exp(-k * d * d);
    double ratio = std::exp(-k * (2 * d + 1));
    const double step = std::exp(-2 * k);
    for (int r = a; r <= b; ++r) {
        light[r - first] += g;
        g *= ratio;
        ratio *= step;
    }
}

int read_pixel(double light, RowRandom& rng) {
    const double sigma = std::sqrt(light / kElectronsPerLevel + kReadNoise * kReadNoise);
    const double level = light + sigma * rng.normal();
    return level <= 0 ? 0 : level >= 254.5 ? 255 : static_cast<int>(level + 0.5);
}

// ln of every grey level, for the three-point fit.
struct LogTable {
    double at[256];
    LogTable() {
        at[0] = 0;
        for (int i = 1; i < 256; ++i) at[i] = std::log(double(i));
    }
};

LinePeak peak_in(const int* level, int first, int count, int threshold) {
    LinePeak peak;
    const int m = static_cast<int>(std::max_element(level, level + count) - level);
    const int top = level[m];
    if (top <= 0 || top < threshold) return peak;
    peak.found = true;
    peak.level = top;
    const bool inside = m > 0 && m + 1 < count;
    if (top < 255 && inside && level[m - 1] > 0 && level[m + 1] > 0) {
        static const LogTable ln;
        const double a = ln.at[level[m - 1]], b = ln.at[top], c = ln.at[level[m + 1]];
        const double curve = a - 2 * b + c;
        if (curve < 0) {
            peak.row = first + m + std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
            peak.confidence = top / (top + 25.0);
            return peak;
        }
    }
    // Clipped or flat: the centre of gravity of the run above half the top.
    int lo = m, hi = m;
    while (lo > 0 && 2 * level[lo - 1] >= top) --lo;
    while (hi + 1 < count && 2 * level[hi + 1] >= top) ++hi;
    double sum = 0, moment = 0;
    int saturated = 0;
    for (int i = lo; i <= hi; ++i) {
        sum += level[i];
        moment += double(i) * level[i];
        saturated += level[i] >= 255;
    }
    peak.row = first + moment / sum;
    peak.confidence = top / (top + 25.0) / std::max(1, saturated);
    return peak;
}

}  // namespace

LinePeak find_line_peak(const LineImage* lines, int n, int first_row, int last_row, int threshold, RowRandom& rng) {
    // The rows near each line, merged where they overlap, in row order.
    Band bands[8];
    int count = 0;
    for (int i = 0; i < n && count < 8; ++i) {
        const double reach = kReach * lines[i].sigma;
        const int a = std::max(first_row, static_cast<int>(std::floor(lines[i].row - reach)));
        const int b = std::min(last_row, static_cast<int>(std::ceil(lines[i].row + reach)));
        if (a <= b) bands[count++] = {a, std::min(b, a + kBandRows - 1)};
    }
    std::sort(bands, bands + count, [](const Band& x, const Band& y) { return x.first < y.first; });
    int merged = 0;
    for (int i = 0; i < count; ++i) {
        if (merged && bands[i].first <= bands[merged - 1].last + 1)
            bands[merged - 1].last = std::max(bands[merged - 1].last, bands[i].last);
        else
            bands[merged++] = bands[i];
    }
    LinePeak best;
    int level[4 * kBandRows];
    double light[4 * kBandRows];
    for (int i = 0; i < merged; ++i) {
        const int rows = std::min(bands[i].last - bands[i].first + 1, 4 * kBandRows);
        std::fill(light, light + rows, 0.0);
        for (int j = 0; j < n; ++j) add_line(lines[j], bands[i].first, rows, light);
        for (int r = 0; r < rows; ++r) level[r] = read_pixel(light[r], rng);
        LinePeak peak = peak_in(level, bands[i].first, rows, threshold);
        const int top_row = static_cast<int>(std::lround(peak.row));
        if (top_row <= first_row || top_row >= last_row) peak.found = false;  // cut by the rows read: no centre
        if (peak.found && (!best.found || peak.level > best.level)) best = peak;
    }
    return best;
}

}  // namespace tvx

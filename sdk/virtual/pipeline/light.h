// Light and exposure: how bright the room and the projector are on the
// sensor, how exposure time and gain scale them, the sensor's noise, the
// fringe patterns of each capture mode, and the gamma curve that turns linear
// light into 8-bit levels.
#pragma once

#include <Tavix.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tvx {

// Light levels, in sensor full-scale units per millisecond at gain 0 dB, per
// unit of the texels' room shading (ambient) or projector light (lit), at the
// console's ambient level 1.
constexpr double kAmbient2d = 0.072;     // room light in the 2D image
constexpr double kProjector2d = 0.015;   // projector light in the 2D image at brightness 255
constexpr double kAmbient3d = 0.005;     // room light through the pattern exposures' band-pass filter
constexpr double kProjector3d = 0.0342;  // white fringe at brightness 255
constexpr float kTint[3] = {1.1f, 1.0f, 0.85f};  // the room light is warm

// The sensor: electrons at full scale and gain 0 dB, and read noise. Gain
// amplifies electrons and read noise alike, so it brightens without
// lowering the noise relative to the signal.
constexpr double kFullWellElectrons = 10000.0;
constexpr double kReadNoiseElectrons = 8.0;

// Variance, in squared full-scale units, of a pixel at `level` (full-scale
// units) read with linear gain `gain`: shot noise plus read noise.
inline double sensor_variance(double level, double gain) {
    const double per_electron = gain / kFullWellElectrons;
    return level * per_electron + (kReadNoiseElectrons * per_electron) * (kReadNoiseElectrons * per_electron);
}

// The fringes of a capture mode: phase steps per scan and the period in
// camera pixels. Finer fringes and more steps give less phase noise.
struct FringeCode {
    int steps;
    double period_px;
};

inline FringeCode fringe_code(Tavix::CaptureMode mode) {
    switch (mode) {
        case Tavix::CaptureMode_Fast: return {4, 24.0};
        case Tavix::CaptureMode_Ultra: return {16, 8.0};
        case Tavix::CaptureMode_Robust: return {12, 16.0};
        case Tavix::CaptureMode_AntiInterReflection: return {12, 16.0};
        default: return {8, 16.0};
    }
}

// Fringe contrast left by the projector's and the lens's focus at depth z
// (metres): both focus at the harmonic middle of the declared working range
// and blur the fringes as |1/z - 1/z_focus| grows. Flat inside the range (at
// least kEdgeContrast), falling fast outside it.
constexpr double kEdgeContrast = 0.97;
struct Defocus {
    double focus = 0, inverse_edge = 0, weight = 0;  // weight 0: no blur (no working range to focus on)
    Defocus() = default;
    Defocus(double near, double far) {
        if (!(near > 0) || !(far > near)) return;
        focus = 0.5 * (1 / near + 1 / far);
        inverse_edge = 1 / (0.5 * (1 / near - 1 / far));
        weight = 1.0 / kEdgeContrast - 1.0;
    }
    double contrast(double z) const {
        if (!(z > 0) || weight == 0) return 1.0;
        const double blur = (1 / z - focus) * inverse_edge, blur2 = blur * blur;
        return 1.0 / (1.0 + weight * blur2 * blur2);
    }
};

// The lens's blur of the image, in pixels (a Gaussian's sigma).
constexpr double kLensBlurPx = 0.7;

// Maps the sensor's linear level in [0, 1] to 8 bits as level^gamma: below 1
// brightens the shadows.
struct GammaTable {
    std::uint8_t level[4097];
    explicit GammaTable(double gamma) {
        for (int i = 0; i <= 4096; ++i)
            level[i] = static_cast<std::uint8_t>(std::lround(255.0 * std::pow(i / 4096.0, gamma)));
    }
    // The same without branches, for the image loops.
    std::uint8_t at(float linear) const {
        return level[std::clamp(static_cast<int>(linear * 4096.0f + 0.5f), 0, 4096)];
    }
    std::uint8_t operator()(double linear) const {
        if (!(linear > 0)) return 0;
        if (linear >= 1) return 255;
        return level[static_cast<int>(linear * 4096.0 + 0.5)];
    }
};

inline double db_to_linear(double db) { return std::pow(10.0, db / 20.0); }

// One pattern exposure: levels per unit of texel shading and projector
// light, the linear gain it is read with, and how many times it is repeated.
struct Exposure3d {
    double ambient, projector;
    double gain;
    double scans;
};

}  // namespace tvx

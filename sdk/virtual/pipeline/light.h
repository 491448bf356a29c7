// Light and exposure: how bright the room and the projector are on the
// sensor, how exposure time and gain scale them, and the gamma curve that
// turns linear light into 8-bit levels.
#pragma once

#include <Tavix.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tvx {

// Light levels, in sensor full-scale units per millisecond at gain 0 dB.
constexpr double kAmbient2d = 0.072;     // room light in the 2D image
constexpr double kProjector2d = 0.018;   // projector light in the 2D image at brightness 255
constexpr double kAmbient3d = 0.02;      // room light during the pattern exposures
constexpr double kModulation = 0.07;     // fringe amplitude at brightness 255
constexpr double kReferenceModulation = 0.5;
constexpr float kTint[3] = {1.1f, 1.0f, 0.85f};  // the room light is warm

// Depth noise (metres, 1 sigma) at the device's reference distance, on a
// bright surface facing the camera, per capture mode.
inline double mode_noise(Tavix::CaptureMode mode) {
    switch (mode) {
        case Tavix::CaptureMode_Fast: return 0.25e-3;
        case Tavix::CaptureMode_Ultra: return 0.04e-3;
        case Tavix::CaptureMode_Robust: return 0.12e-3;
        case Tavix::CaptureMode_AntiInterReflection: return 0.15e-3;
        default: return 0.1e-3;
    }
}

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

struct Exposure3d {
    double ambient, modulation;  // per unit of albedo and shading
    double scans;
};

}  // namespace tvx

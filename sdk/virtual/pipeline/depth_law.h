// The law of depth noise: what a pixel's fringes allow (a phase, or none when
// they saturate or are too faint), how noisy that phase is, and the depth
// noise triangulation makes of it:
//
//   sigma_z = z^2 * sigma_u / (f * b),  sigma_u = sigma_phase * period / (2 pi)
//   1 / sigma_phase^2 = sum over exposures of  steps * scans * (m L / 2)^2 / (2 var)
//   var = (A + L / 2) * gain / full_well + (read * gain / full_well)^2
//
// with A the room light, L the white fringe's light, m the contrast the
// optics leave (all in sensor full-scale units). One function evaluates it
// for captures, previews and the automatic settings alike.
#pragma once

#include <Tavix.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>


#include "pipeline/lanes.h"
#include "pipeline/light.h"
#include "pipeline/render_cache.h"
#include "pipeline/rows.h"

namespace tvx {

// The pattern exposures of a capture: one, or each of the HDR set, under the
// room light `ambient` (the console's level; 1 the default room).
inline std::vector<Exposure3d> pattern_exposures(const Tavix::X1::CaptureOptions& o, double ambient) {
    std::vector<Exposure3d> exposures;
    auto add = [&](int ms, float db, int brightness, int scans) {
        const double gain = db_to_linear(db);
        exposures.push_back({kAmbient3d * ambient * ms * gain, kProjector3d * ms * gain * brightness / 255.0, gain,
                             double(scans)});
    };
    if (o.hdr_exposure_times >= 2) {
        for (int i = 0; i < std::min(3, o.hdr_exposure_times); ++i)
            add(o.hdr_exposure_time_content[i], o.hdr_gain_content[i], o.hdr_projector_brightness_content[i],
                o.hdr_scan_times_content[i]);
    } else {
        add(o.exposure_time_3d, o.gain_3d, o.projector_brightness, o.scan_times);
    }
    return exposures;
}

// Unwrapping (below): the order slips when the phase noise, by luck, exceeds
// pi / kOrderMargin.
constexpr double kOrderMargin = 10.0;

// Per-capture constants of the law, with the texels' quantisation steps
// folded in, in float for the pixel loops.
struct Lights {
    struct {
        float ambient, projector;  // levels per quantised unit of shading and light
        float shot, read;          // variance per level, and the read noise's variance
        float weight;              // steps * scans / 8: phase precision per (swing^2 / variance)
    } exposure[3];
    int count;
    float dark;            // the weakest fringe swing (m L, levels) that gives a phase
    float contrast_unit;   // m per quantised step
    float depth_per_phase; // metres of depth per radian, per squared metre of z
    float confident;       // phase precision (1 / rad^2) at which confidence is half the geometry's
    double period_px;      // of the fringes, for the order errors
    double f_times_b;      // focal length (px) times baseline (m): disparity times depth
    // Defocus's, for the contrast: 1 / (1 + blur_weight ((1/z - focus) inverse_edge)^4)
    float focus, inverse_edge, blur_weight;
};

// The camera measures against the projector (an X2 with its left camera).
inline Lights make_lights(const Tavix::X1::CaptureOptions& o, const std::vector<Exposure3d>& exposures,
                          const CameraModel& model) {
    Lights lights{};
    const FringeCode code = fringe_code(o.capture_mode);
    lights.count = static_cast<int>(std::min<std::size_t>(3, exposures.size()));
    for (int k = 0; k < lights.count; ++k) {
        const Exposure3d& e = exposures[k];
        const double per_electron = e.gain / kFullWellElectrons;
        lights.exposure[k] = {float(e.ambient / 65535.0), float(e.projector * 8.0 / 65535.0), float(per_electron),
                              float(kReadNoiseElectrons * per_electron * kReadNoiseElectrons * per_electron),
                              float(code.steps * e.scans / 8.0)};
    }
    lights.dark = std::max(1, o.light_contrast_threshold) / 255.0f;
    lights.contrast_unit = 1.0f / 65535.0f;
    const double baseline = model.baseline;
    lights.depth_per_phase = float(code.period_px / (2 * M_PI * double(model.fx) * baseline));
    lights.confident = 400.0f;  // 0.05 rad
    lights.period_px = code.period_px;
    lights.f_times_b = double(model.fx) * baseline;
    const Defocus defocus(model.focus_near, model.focus_far);
    lights.focus = float(defocus.focus);
    lights.inverse_edge = float(defocus.inverse_edge);
    lights.blur_weight = float(defocus.weight);
    return lights;
}

// What pixel t allows: confidence 0 where it gives no phase (nothing there,
// saturated or too faint fringes); else the confidence and the depth sigma
// in metres.
inline void measurable(const Lights& lights, const Texel& t, float* conf, float* sigma) {
    const float shade = t.shade_q, lit = t.lit_q, contrast = t.contrast_q * lights.contrast_unit;
    float best = 0, precision = 0;
    for (int k = 0; k < lights.count; ++k) {
        const auto& e = lights.exposure[k];
        const float ambient = e.ambient * shade, white = e.projector * lit;
        if (ambient + white >= 1) continue;  // the white stripes saturate: no code, no phase
        const float swing = contrast * white;
        const float variance = (ambient + 0.5f * white) * e.shot + e.read;
        best = std::max(best, swing);
        precision += e.weight * swing * swing / variance;
    }
    const bool ok = t.z != 0 && best >= lights.dark;
    *conf = ok ? precision / (precision + lights.confident) * (t.trust_q * (1.0f / 65535.0f)) : 0.0f;
    *sigma = ok ? lights.depth_per_phase * t.z * t.z / std::sqrt(precision) : 0.0f;
}

#if defined(__SSE2__)
// The same for one exposure, a lane's width of pixels at a time, from a
// render's arrays; returns how many of the n it did (all but the last
// n % width). With `jump_bound`, also the bound of order_jump_bounds.
template <class L>
int measurable_lanes(const Lights& lights, const float* zs, const Light* light, const std::uint16_t* trusts, int n,
                     float* conf, float* sigma, float* jump_bound = nullptr) {
    using F = typename L::F;
    const auto& e = lights.exposure[0];
    const F ambient = L::set(e.ambient), projector = L::set(e.projector);
    const F shot = L::set(e.shot), read = L::set(e.read), weight = L::set(e.weight);
    const F one = L::set(1.0f), half = L::set(0.5f), zero = L::zero();
    const F dark = L::set(lights.dark), confident = L::set(lights.confident);
    const F trust_unit = L::set(1.0f / 65535.0f);
    const F focus = L::set(lights.focus), inverse_edge = L::set(lights.inverse_edge);
    const F blur_weight = L::set(lights.blur_weight);
    const F depth_per_phase = L::set(lights.depth_per_phase);
    const F margin = L::set(float(M_PI / (kOrderMargin * 1.4142135623730951)) * lights.depth_per_phase);
    int c = 0;
    for (; c + L::kWidth <= n; c += L::kWidth) {
        if (!(c & 15)) prefetch_read(zs + c + kAhead), prefetch_read(trusts + c + kAhead);
        const F z = L::load(zs + c);
        const typename L::I light_q = L::load_i(light + c);
        const F shade = L::to_float(L::low16(light_q));
        const F lit = L::to_float(L::high16(light_q));
        const F trust = L::to_float(L::widen16(trusts + c));
        // The defocus contrast (nothing there: 1 / 0 gives no contrast, and no phase).
        const F blur = L::mul(L::sub(L::rcp(z), focus), inverse_edge);
        const F blur2 = L::mul(blur, blur);
        const F contrast = L::rcp(L::add(one, L::mul(blur_weight, L::mul(blur2, blur2))));
        const F room = L::mul(ambient, shade), white = L::mul(projector, lit);
        const F unsaturated = L::lt(L::add(room, white), one);
        const F swing = L::mul(contrast, white);
        const F variance = L::add(L::mul(L::add(room, L::mul(half, white)), shot), read);
        // Reciprocals to 12 bits: plenty for a confidence and a noise level.
        const F precision = L::both(unsaturated, L::mul(L::mul(weight, L::mul(swing, swing)), L::rcp(variance)));
        const F ok = L::both(L::both(unsaturated, L::neq(z, zero)), L::ge(swing, dark));
        const F confidence = L::mul(L::mul(precision, L::rcp(L::add(precision, confident))), L::mul(trust, trust_unit));
        L::store(conf + c, L::both(ok, confidence));
        const F depth = L::both(ok, L::mul(L::mul(depth_per_phase, L::mul(z, z)), L::rsqrt(precision)));
        L::store(sigma + c, depth);
        if (jump_bound) {
            const F x = L::mul(margin, L::mul(z, z)), x2 = L::mul(x, x);
            const F s2 = L::mul(depth, depth), s4 = L::mul(s2, s2);
            const F below = L::add(L::add(s4, L::mul(x2, s2)), L::mul(half, L::mul(x2, x2)));
            L::store(jump_bound + c, L::both(ok, L::mul(s4, L::rcp(below))));
        }
    }
    return c;
}
#endif

// The depth sigma, per squared metre of z, of the faintest fringes that still
// give a phase (swing at the contrast threshold, on a mid-grey room
// shading): the most a measured surface scatters at that depth.
inline double faintest_sigma_per_z2(const Lights& lights) {
    double least = 0;
    for (int k = 0; k < lights.count; ++k) {
        const auto& e = lights.exposure[k];
        const double ambient = e.ambient * 0.5 * 65535.0, swing = lights.dark;
        const double precision = e.weight * swing * swing / ((ambient + 0.5 * swing) * e.shot + e.read);
        least = k == 0 ? precision : std::min(least, precision);
    }
    return least > 0 ? lights.depth_per_phase / std::sqrt(least) : 0.0;
}

// Unwrapping: the Gray code names each fringe's order; noise near a stripe
// edge can name the neighbour, which moves the depth by a whole period. The
// chance rises steeply as the phase noise grows (the signal falls), and is
// nil at strong signal.

// The chance that a pixel of phase noise `sigma_phase` (radians) takes the
// wrong fringe order; at worst, in noise alone, even odds.
inline double order_jump_chance(double sigma_phase) {
    return std::min(0.5, std::erfc(M_PI / (kOrderMargin * sigma_phase * std::sqrt(2.0))));
}

// Upper bounds of the order jump chance of n pixels of depth sigma `sigma`
// (0: none), cheap enough for every pixel: erfc(x) <= exp(-x^2) <= 1 / (1 +
// x^2 + x^4 / 2), x the margin over the phase noise, so that a draw above
// the bound needs no error function. With x = k z^2 / s, the bound is
// s^4 / (s^4 + (k z^2)^2 s^2 + (k z^2)^4 / 2).
inline void order_jump_bounds(const Lights& lights, const float* z, const float* sigma, int n, float* bound) {
    const float k = float(M_PI / (kOrderMargin * 1.4142135623730951)) * lights.depth_per_phase;
    for (int c = 0; c < n; ++c) {
        const float x = k * z[c] * z[c], s = sigma[c];
        const float x2 = x * x, s2 = s * s;
        bound[c] = s > 0 ? s2 * s2 / (s2 * s2 + x2 * s2 + 0.5f * x2 * x2) : 0.0f;
    }
}

// Below this phase noise the chance is under 1e-12: not worth evaluating.
constexpr double kOrderNoiseFloor = M_PI / (kOrderMargin * 5.1 * 1.4142135623730951);

// The depth a whole-period order error gives: the disparity shifts by one
// period.
inline double order_jumped_depth(double z, double period_px, double f_times_b, bool nearer) {
    const double disparity = f_times_b / z + (nearer ? period_px : -period_px);
    return disparity > 0 ? f_times_b / disparity : 0.0;
}

}  // namespace tvx

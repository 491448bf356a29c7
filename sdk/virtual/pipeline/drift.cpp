// Thermal drift: a structured-light camera triangulates with the baseline and
// lens it was calibrated with; as the bracket and lens warm, the measured
// geometry scales about the camera. Modelled as one scale per capture:
//   scale_ppm = scale_ppm_per_kelvin x camera warming
//             + baseline_ppm_per_kelvin x projector warming + scale_error_ppm
#include "pipeline/drift.h"

#include <cmath>
#include <mutex>

#include "camera/camera_settings.h"
#include "core/call_log.h"
#include "pipeline/rows.h"

namespace tvx {
namespace {

struct Drift {
    std::mutex mutex;
    DriftSettings settings;
};

Drift& drift() {
    static Drift* d = new Drift;
    return *d;
}

const bool g_registered = (add_reset_hook([] { set_drift(DriftSettings{}); }), true);

}  // namespace

void set_drift(const DriftSettings& settings) {
    std::lock_guard<std::mutex> lock(drift().mutex);
    drift().settings = settings;
}

DriftSettings drift_settings() {
    std::lock_guard<std::mutex> lock(drift().mutex);
    return drift().settings;
}

DriftApplied drift_now(const CameraObject& camera) {
    const DriftSettings s = drift_settings();
    if (!s.on) return {};
    const Warming w = warming(camera);
    return {s.scale_ppm_per_kelvin * w.camera + s.baseline_ppm_per_kelvin * w.projector + s.scale_error_ppm,
            w.camera, w.projector};
}

void apply_drift(double scale_ppm, const double centre[3], double* points, double* depth, int width, int height) {
    const double factor = 1.0 + scale_ppm * 1e-6;
    parallel_rows(height, [&](int r0, int r1) {
        for (std::size_t i = std::size_t(r0) * width; i < std::size_t(r1) * width; ++i) {
            double* p = points + 3 * i;
            if (std::isnan(p[2])) continue;
            for (int k = 0; k < 3; ++k) p[k] = centre[k] + factor * (p[k] - centre[k]);
            depth[i] *= factor;
        }
    });
}

}  // namespace tvx

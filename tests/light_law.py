"""The virtual device's light and noise laws with the constants
docs/virtual-device.md states, for tests to hold captures against."""
import math

import numpy as np
import tavix_sim

import PyTavix as tx

USB_SN = "TS1U24110137"
GIGE_SN = "TD2G25020412"

# The law's constants, as docs/virtual-device.md states them.
FULL_WELL, READ_NOISE = 10000.0, 8.0
AMBIENT_3D, PROJECTOR_3D = 0.005, 0.0342
MODES = {  # phase steps, period in camera pixels
    tx.CaptureMode_Fast: (4, 24.0),
    tx.CaptureMode_Normal: (8, 16.0),
    tx.CaptureMode_Robust: (12, 16.0),
    tx.CaptureMode_Ultra: (16, 8.0),
}
ROOM_LIGHT = np.array([-0.3, -1.0, -0.6]) / np.linalg.norm([-0.3, -1.0, -0.6])
EDGE_CONTRAST = 0.97
POWER = {USB_SN: 0.25, GIGE_SN: 1.0}  # projector light on a facing white surface at 1 m


def contrast(z, near, far):
    focus, edge = 0.5 * (1 / near + 1 / far), 0.5 * (1 / near - 1 / far)
    blur = (1 / z - focus) / edge
    return 1 / (1 + (1 / EDGE_CONTRAST - 1) * blur ** 4)


def law(serial, plane, albedo, points, o, ambient=1.0, working=None):
    """Noise-free depth (m) and the law's depth sigma (m) of each measured point
    (camera frame, N x 3) on the plane; the exposures are those of `o`."""
    model = tavix_sim.camera_model(serial, 1)
    pose = np.array(model["pose"])
    rot, eye = pose[:3, :3], pose[:3, 3]
    rays = points / np.linalg.norm(points, axis=1, keepdims=True)
    normal_c = rot.T @ plane[:3, 2]
    origin_c = rot.T @ (plane[:3, 3] - eye)
    s = (origin_c @ normal_c) / (rays @ normal_c)
    truth = rays * s[:, None]
    world = truth @ rot.T + eye
    normal = plane[:3, 2] * np.where((eye - world) @ plane[:3, 2] < 0, -1, 1)[:, None]
    shade = (0.35 + 0.65 * np.maximum(0, normal @ ROOM_LIGHT)) * albedo
    baseline = np.linalg.norm(np.array(model["projector"]) - eye)  # the camera measures against the projector
    to_projector = np.array(model["projector"]) - world
    dp = np.linalg.norm(to_projector, axis=1)
    lit = POWER[serial] * np.maximum(0, np.sum(normal * to_projector, axis=1) / dp) / dp ** 2 * albedo
    z = truth[:, 2]
    near, far = working or ((0.25, 0.6) if serial == USB_SN else (0.5, 1.5))
    m = contrast(z, near, far)
    steps, period = MODES[o.capture_mode]
    if o.hdr_exposure_times >= 2:
        shots = [(o.GetHDRExposureTimeContent(i), o.GetHDRGainContent(i), o.GetHDRProjectorBrightnessContent(i),
                  o.GetHDRScanTimesContent(i)) for i in range(o.hdr_exposure_times)]
    else:
        shots = [(o.exposure_time_3d, o.gain_3d, o.projector_brightness, o.scan_times)]
    precision = np.zeros_like(z)
    for ms, db, brightness, scans in shots:
        gain = 10 ** (db / 20)
        a = AMBIENT_3D * ambient * ms * gain * shade
        white = PROJECTOR_3D * ms * gain * brightness / 255 * lit
        variance = (a + white / 2) * gain / FULL_WELL + (READ_NOISE * gain / FULL_WELL) ** 2
        precision += np.where(a + white < 1, steps * scans * (m * white / 2) ** 2 / (2 * variance), 0)
    sigma = z ** 2 * period / (2 * math.pi * model["fx"] * baseline) / np.sqrt(precision)
    return z, sigma


def faintest_sigma_mm(serial, depth_mm, o, ambient=1.0):
    """Depth sigma (mm) at `depth_mm` of the faintest fringes that still give a
    phase: a swing at the contrast threshold over a mid-grey room shading."""
    model = tavix_sim.camera_model(serial, 1)
    baseline = np.linalg.norm(np.array(model["projector"]) - np.array(model["pose"])[:3, 3])
    steps, period = MODES[o.capture_mode]
    dark = max(1, o.light_contrast_threshold) / 255
    if o.hdr_exposure_times >= 2:
        shots = [(o.GetHDRExposureTimeContent(i), o.GetHDRGainContent(i), o.GetHDRScanTimesContent(i))
                 for i in range(o.hdr_exposure_times)]
    else:
        shots = [(o.exposure_time_3d, o.gain_3d, o.scan_times)]
    least = math.inf
    for ms, db, scans in shots:
        gain = 10 ** (db / 20)
        a = AMBIENT_3D * ambient * ms * gain * 0.5
        variance = (a + dark / 2) * gain / FULL_WELL + (READ_NOISE * gain / FULL_WELL) ** 2
        least = min(least, steps * scans / 8 * dark ** 2 / variance)
    z = np.asarray(depth_mm) / 1000
    return 1000 * z ** 2 * period / (2 * math.pi * model["fx"] * baseline) / math.sqrt(least)

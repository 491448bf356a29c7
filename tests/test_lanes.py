"""The capture's row kernels run four lanes wide (SSE2) everywhere and eight
(AVX2) where the processor allows; TAVIX_SIMD=sse2 keeps them narrow. Both
must make the same frames to the bit, over the paths the kernels take: region,
threshold, truncation, dim fringes (order jumps), HDR, noise removal and its
manual form, normals, completion, and a user mesh (interreflection)."""
import os
import subprocess
import sys
import textwrap

import pytest

FRAMES = textwrap.dedent("""
    import hashlib
    import numpy as np
    import PyTavix as tx
    import tavix_sim

    def digest(arrays):
        h = hashlib.sha1()
        for a in arrays:
            h.update(np.ascontiguousarray(np.asarray(a)).tobytes())
        return h.hexdigest()

    def frames(camera):
        got = [camera.GetPointMap(), camera.GetDepthMap(), camera.GetConfidenceMap()]
        if isinstance(camera, tx.X2):
            got += [camera.GetCorrespondMap(), camera.GetImage(tx.CameraID_Left), camera.GetImage(tx.CameraID_Right)]
        else:
            got.append(camera.GetImage())
        return got

    CASES = [
        {},
        {"roi": (104, 36, 640, 480)},
        {"confidence_threshold": 0.37, "truncate_z_min": 900.0, "truncate_z_max": 1300.0},
        {"projector_brightness": 20},
        {"hdr_exposure_times": 3},
        {"use_auto_noise_removal": False, "noise_removal_distance": 3.0, "noise_removal_point_number": 40},
        {"calc_normal": True},
        {"pointcloud_completion": True, "correspond2d": True},
    ]

    def run(make, record):
        camera = make()
        assert camera.Open(), tx.GetLastErrorMessage()
        out = []
        for fields in CASES:
            o = record()
            if any(not hasattr(o, name) for name in fields):
                continue
            for name, value in fields.items():
                setattr(o, name, tx.ROI(*value) if name == "roi" else value)
            tavix_sim.set_seed(5)
            assert camera.Capture(o), tx.GetLastErrorMessage()
            out.append(digest(frames(camera)))
        camera.Close()
        type(camera).Destroy(camera)
        return out

    tavix_sim.reset()
    tx.SystemInit()
    mono = lambda: tx.X1.Create(tx.SystemFindDevice("TS1U24110137"), tx.CameraID_0)
    colour = lambda: tx.X1.Create(tx.SystemFindDevice("TD2G25020412"), tx.CameraID_Left)
    stereo = lambda: tx.X2.Create(tx.SystemFindDevice("TD2G25020412"))
    digests = run(mono, tx.X1_CaptureOptions) + run(colour, tx.X1_CaptureOptions) + run(stereo, tx.X2_CaptureOptions)
    corner = np.array([[0, -0.12, 0.95], [-0.15, -0.12, 0.8], [-0.15, 0.12, 0.8], [0, 0.12, 0.95],
                       [0.15, 0.12, 0.8], [0.15, -0.12, 0.8]])
    tavix_sim.add_object((corner, np.array([[0, 1, 2], [0, 2, 3], [0, 3, 4], [0, 4, 5]])))
    digests += run(colour, tx.X1_CaptureOptions)
    print("\\n".join(digests))
""")


def digests(**env):
    done = subprocess.run([sys.executable, "-c", FRAMES], env={**os.environ, **env}, capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


def wide_processor():
    try:
        with open("/proc/cpuinfo") as info:
            return " avx2" in info.read()
    except OSError:
        return False


@pytest.mark.skipif(not wide_processor(), reason="the processor has no AVX2 lanes to compare")
def test_wide_and_narrow_lanes_make_the_same_frames():
    wide, narrow = digests(), digests(TAVIX_SIMD="sse2")
    assert len(wide) == 7 + 7 + 8 + 7  # every case that applies ran (completion is an X2's)
    assert wide == narrow

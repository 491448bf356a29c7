"""The capture road with tavix: list the devices, capture, save quick.ply and
quick.png.   python examples/quick_tavix.py [output folder]"""
import pathlib
import sys

import numpy as np

import tavix

folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
for info in tavix.devices():
    print(f"{info.serial}: {info.model} on {info.interface}, stereo {info.stereo}")
with tavix.open_camera(stereo=False) as camera:  # errors raise tavix.TavixError
    frame = camera.capture(exposure_time_3d=20, calc_normal=True)
print(f"{int(frame.valid.sum())} points, median depth {np.median(frame.depth[frame.valid]):.1f} mm")
frame.save(folder / "quick.ply")
frame.save(folder / "quick.png")
tavix.shutdown()

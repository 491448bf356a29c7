"""Cost of a scene holding a 100,000-triangle mesh against the default scene,
for an X1 on the mono camera: loading the mesh (a binary PLY, and the same
mesh from arrays), the first capture after the scene changed (the render
included) and repeated captures. Goals: a repeated capture and a first
capture each at most 2x the default scene's, loading at most one (repeated)
capture of the default scene. Nothing is asserted.

    PYTHONPATH=build/dev/python python bench/bench_scene.py [rounds] [per_block]

The mesh is a bumpy ball 0.2 m across among the default scene's solids. The
cases run interleaved: each round adds the mesh (timed), captures with it
first and then repeatedly, removes it and captures the default scene first
and repeatedly; every change of the world makes the next capture render
again. Each block starts from an empty call log; each case's best block (the
one the other load on the machine disturbed least) gives the ratio, in
processor time (all threads: a render uses every core). The first capture's
views are checked to alias the SDK's storage.
"""
import os
import sys
import tempfile
import time

import numpy as np
import tavix_sim

import PyTavix as tx

MONO = "TS1U24110137"


def bumpy_ball(rings=224, segments=224, radius=0.1, centre=(0.0, 0.02, 0.8)):
    """A closed ball of 2 * rings * segments triangles, its surface rippled so
    that no two neighbouring triangles are coplanar."""
    theta = np.linspace(0, np.pi, rings + 1)[1:-1]
    phi = np.linspace(0, 2 * np.pi, segments, endpoint=False)
    t, p = np.meshgrid(theta, phi, indexing="ij")
    r = radius * (1 + 0.04 * np.sin(9 * t) * np.sin(11 * p))
    ring = np.stack([r * np.sin(t) * np.cos(p), r * np.cos(t), r * np.sin(t) * np.sin(p)], -1).reshape(-1, 3)
    vertices = np.concatenate([ring, [[0, radius, 0], [0, -radius, 0]]]) + centre
    top, bottom = len(ring), len(ring) + 1
    index = np.arange(len(ring)).reshape(rings - 1, segments)
    a, b = index[:-1], np.roll(index[:-1], -1, axis=1)
    c, d = np.roll(index[1:], -1, axis=1), index[1:]
    quads = np.concatenate([np.stack([a, b, c], -1).reshape(-1, 3), np.stack([a, c, d], -1).reshape(-1, 3)])
    first, last = index[0], index[-1]
    caps = np.concatenate([np.stack([np.full(segments, top), np.roll(first, -1), first], -1),
                           np.stack([np.full(segments, bottom), last, np.roll(last, -1)], -1)])
    return vertices, np.concatenate([quads, caps])


def write_binary_ply(path, vertices, triangles):
    header = (f"ply\nformat binary_little_endian 1.0\nelement vertex {len(vertices)}\n"
              "property double x\nproperty double y\nproperty double z\n"
              f"element face {len(triangles)}\nproperty list uchar int vertex_indices\nend_header\n")
    faces = np.zeros(len(triangles), dtype=[("n", "u1"), ("i", "<i4", (3,))])
    faces["n"], faces["i"] = 3, triangles
    with open(path, "wb") as f:
        f.write(header.encode() + np.asarray(vertices, "<f8").tobytes() + faces.tobytes())


def timed(run, count=1):
    tavix_sim.clear_calls()  # every block starts from the same log state
    cpu = time.process_time()
    for _ in range(count):
        run()
    return (time.process_time() - cpu) / count


def check_views(camera):
    for frame in (camera.GetPointMap(), camera.GetImage()):
        if np.asarray(frame).ctypes.data != tavix_sim.data_pointer(frame):
            raise SystemExit("a frame's view is a copy, not the SDK's storage")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    per_block = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    vertices, triangles = bumpy_ball()
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "ball.ply")
    write_binary_ply(path, vertices, triangles)
    tavix_sim.reset()
    tx.SystemInit()
    camera = tx.X1.Create(tx.SystemFindDevice(MONO), tx.CameraID_0)
    assert camera.Open(), tx.GetLastErrorMessage()
    options = tx.X1_CaptureOptions()
    capture = lambda: camera.Capture(options)  # noqa: E731
    capture()
    times = {k: [] for k in ("load ply", "load arrays", "first mesh", "repeat mesh", "first default", "repeat default")}
    for _ in range(rounds):
        arrays_id = []
        times["load arrays"].append(timed(lambda: arrays_id.append(tavix_sim.add_object((vertices, triangles)))))
        tavix_sim.remove_object(arrays_id[0])
        mesh_id = []
        times["load ply"].append(timed(lambda: mesh_id.append(tavix_sim.add_object(path))))
        times["first mesh"].append(timed(capture))
        check_views(camera)
        depth_mesh = np.array(camera.GetDepthMap())
        times["repeat mesh"].append(timed(capture, per_block))
        tavix_sim.remove_object(mesh_id[0])
        times["first default"].append(timed(capture))
        check_views(camera)
        depth_default = np.array(camera.GetDepthMap())
        times["repeat default"].append(timed(capture, per_block))
    camera.Close()
    tx.X1.Destroy(camera)
    tx.SystemShutdown()
    os.remove(path)
    os.rmdir(folder)

    best = {k: min(v) for k, v in times.items()}
    # Pixels that measure the ball: valid and nearer than what the default scene shows there.
    covered = np.mean((depth_mesh > 0) & ((depth_default == 0) | (depth_mesh < depth_default - 5)))
    print(f"{len(triangles)} triangles, seen by {covered:.0%} of the pixels; process time, best of {rounds} blocks")
    for name, value in best.items():
        print(f"  {name:15s} {value * 1e3:8.1f} ms")
    print(f"repeated capture, mesh / default:   {best['repeat mesh'] / best['repeat default']:.2f}  (goal <= 2)")
    print(f"first capture, mesh / default:      {best['first mesh'] / best['first default']:.2f}  (goal <= 2)")
    print(f"load PLY / one default capture:     {best['load ply'] / best['repeat default']:.2f}  (goal <= 1)")
    print(f"load arrays / one default capture:  {best['load arrays'] / best['repeat default']:.2f}")


if __name__ == "__main__":
    main()

"""What the marker and calibration tests share: poses, the pinhole model with
distortion, renders of the calibration board and where its markers truly are."""
import numpy as np
import tavix_sim

import PyTavix as tx

WIDTH, HEIGHT = 800, 600
K = np.array([[900.0, 0, 400], [0, 900, 300], [0, 0, 1]])
NO_DISTORTION = np.zeros(5)


def rotation(axis, degrees):
    a = np.radians(degrees)
    c, s = np.cos(a), np.sin(a)
    i, j = {"x": (1, 2), "y": (2, 0), "z": (0, 1)}[axis]
    r = np.eye(3)
    r[i, i], r[i, j], r[j, i], r[j, j] = c, -s, s, c
    return r


def pose(r, t):
    m = np.eye(4)
    m[:3, :3], m[:3, 3] = r, t
    return m


def tilted(x=-15, y=20, z=10, t=(0.01, -0.005, 0.45)):
    """The board seen at an angle, as on a bench."""
    return pose(rotation("y", y) @ rotation("x", x) @ rotation("z", z), t)


def project(k, d, points):
    """Pixel positions of camera-frame points through k1 k2 p1 p2 k3 distortion."""
    x, y = points[:, 0] / points[:, 2], points[:, 1] / points[:, 2]
    k1, k2, p1, p2, k3 = d
    r2 = x * x + y * y
    radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3))
    xd = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x)
    yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y
    return np.stack([k[0, 0] * xd + k[0, 1] * yd + k[0, 2], k[1, 1] * yd + k[1, 2]], axis=1)


def markers(coded=True):
    return [m for m in tavix_sim.board()["markers"] if m["coded"] == coded]


def true_points(board_pose, coded=True):
    """Camera-frame centres (metres) of the board's coded or concentric markers."""
    ms = markers(coded)
    local = np.array([[m["x"], m["y"], 0.0, 1.0] for m in ms])
    return (local @ board_pose.T)[:, :3]


def true_centres(board_pose, k=K, d=NO_DISTORTION):
    """{code: projected centre} of every coded marker."""
    uv = project(k, d, true_points(board_pose))
    return {m["code"]: uv[i] for i, m in enumerate(markers())}


def render(board_pose, k=K, d=NO_DISTORTION, width=WIDTH, height=HEIGHT, **kwargs):
    """(Mono8 pixels, points) of the board at board_pose, blurred and noisy."""
    return tavix_sim.render_board(width, height, k.ravel(), board_pose.ravel(), d, **kwargs)


def capture(board_pose, **kwargs):
    """The render as the SDK's Image and PointMap."""
    pixels, points = render(board_pose, **kwargs)
    return tavix_sim.make_image(pixels), tavix_sim.make_pointmap(points), pixels, points


def detected(markers_found):
    return {m.code: np.array([m.x, m.y]) for m in markers_found}


def rotation_error_degrees(r, truth):
    """Angle of r relative to truth, from the skew part (precise for small angles)."""
    d = np.asarray(r, dtype=float) @ np.asarray(truth).T
    axis = np.array([d[2, 1] - d[1, 2], d[0, 2] - d[2, 0], d[1, 0] - d[0, 1]]) / 2
    return np.degrees(np.arcsin(min(1.0, np.linalg.norm(axis))))


def coded_type():
    return tx.CodedCircleMarkerType()

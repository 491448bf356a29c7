// The virtual world: scene, seed, device poses, replayed frames and the
// ground truth (camera models, board pose) that tests compare captures with.
#include <pybind11/stl.h>

#include <cmath>
#include <cmath>
#include <cstring>
#include <limits>

using namespace pybind11::literals;

#include "bus/devices.h"
#include "camera/camera.h"
#include "console/console.h"
#include "data/files.h"
#include "linescan/line_scan.h"
#include "pipeline/capture.h"
#include "scene/scene.h"

namespace tvx::console {
namespace {

constexpr double kMaxAmbient = 1000.0;

// Any object numpy turns into 16 numbers, as a row-major 4x4.
Pose matrix_arg(const py::handle& object) {
    py::object flat = py::module_::import("numpy").attr("asarray")(object, "dtype"_a = "float64").attr("reshape")(-1);
    auto values = flat.cast<std::vector<double>>();
    if (values.size() != 16) throw py::value_error("expected a 4x4 matrix");
    Pose pose;
    if (!pose_from_matrix(values.data(), &pose))
        throw py::value_error("expected a finite invertible 4x4 matrix whose last row is 0 0 0 1");
    return pose;
}

std::vector<std::vector<double>> matrix_rows(const Pose& pose) {
    double m[16];
    pose_to_matrix(pose, m);
    std::vector<std::vector<double>> rows(4, std::vector<double>(4));
    for (int i = 0; i < 16; ++i) rows[i / 4][i % 4] = m[i];
    return rows;
}

Tavix::DeviceInfo info_of(const std::string& serial) {
    for (const BusEntry& entry : bus_devices())
        if (field_text(entry.device->info.sn) == serial) return entry.device->info;
    throw py::value_error("no device with serial " + serial + " on the bus");
}

std::shared_ptr<const World::Replay> load_replay(const std::string& points_file, const py::object& image_file) {
    auto replay = std::make_shared<World::Replay>();
    files::PlyData ply;
    std::string error;
    if (!files::read_ply(points_file.c_str(), &ply, &error)) throw py::value_error(error);
    if (ply.grid_width <= 0 || ply.grid_height <= 0 || ply.pixel.empty())
        throw py::value_error("the point file has no pixel grid: save it with PointMap.Save");
    replay->width = ply.grid_width;
    replay->height = ply.grid_height;
    const std::size_t n = std::size_t(replay->width) * replay->height;
    replay->points.assign(3 * n, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t v = 0; v < ply.pixel.size(); ++v)
        std::memcpy(&replay->points[3 * std::size_t(ply.pixel[v])], &ply.xyz[3 * v], 3 * sizeof(double));
    if (!image_file.is_none()) {
        files::PngImage png;
        if (!files::read_png(image_file.cast<std::string>().c_str(), &png, &error)) throw py::value_error(error);
        if (png.width != replay->width || png.height != replay->height || png.bit_depth != 8)
            throw py::value_error("the image must be 8-bit and of the point grid's size");
        replay->image_channels = png.channels;
        replay->image = std::move(png.pixels);
    }
    return replay;
}

}  // namespace

std::shared_ptr<CameraObject> x2_camera(const py::handle& x2) {
    Tavix::X2 handle;
    std::tie(handle.index, handle.generation) = handle_words(x2);
    auto camera = find_camera(handle, false);
    if (!camera) throw py::value_error(Tavix::GetLastErrorMessage());
    return camera;
}

void bind_line_scan(py::module_& m) {
    m.def("set_line_scan_object", [](const std::string& shape, double width_mm, double length_mm, double height_mm,
                                     double lead_mm, double speed_mm_s, double ticks_per_mm) {
        if (shape != "box" && shape != "sphere" && shape != "none")
            throw py::value_error("shape must be \"box\", \"sphere\" or \"none\"");
        for (double v : {width_mm, length_mm, height_mm, lead_mm, speed_mm_s})
            if (!(v >= 0) || !std::isfinite(v)) throw py::value_error("sizes, lead and speed must be 0 or more");
        if (!(ticks_per_mm > 0) || !std::isfinite(ticks_per_mm)) throw py::value_error("ticks_per_mm must be above 0");
        set_line_scan_object({shape, width_mm, length_mm, height_mm, lead_mm, speed_mm_s, ticks_per_mm});
    }, py::arg("shape") = "box", py::arg("width_mm") = 100.0, py::arg("length_mm") = 60.0,
    py::arg("height_mm") = 40.0, py::arg("lead_mm") = 20.0, py::arg("speed_mm_s") = 200.0,
    py::arg("ticks_per_mm") = 20.0,
    "Choose what the belt carries through a fixed line scan and how fast it moves.");
    m.def("line_scan_object", [] {
        const LineScanObject b = line_scan_object();
        py::dict d;
        d["shape"] = b.shape, d["width_mm"] = b.width_mm, d["length_mm"] = b.length_mm;
        d["height_mm"] = b.height_mm, d["lead_mm"] = b.lead_mm, d["speed_mm_s"] = b.speed_mm_s;
        d["ticks_per_mm"] = b.ticks_per_mm;
        return d;
    }, "The line-scan object and belt settings in use.");
    m.def("line_scan_encoder", [](py::handle x2) { return line_scan_encoder(*x2_camera(x2)); }, py::arg("camera"),
    "Belt encoder ticks counted during the X2 camera's current or last fixed line scan.");
    m.def("line_scan_row_timestamps", [](py::handle x2) { return line_scan_row_timestamps(*x2_camera(x2)); },
    py::arg("camera"), "Timestamp (microseconds) of each profile of the X2 camera's current or last scan.");
    m.def("line_scan_progress", [](py::handle x2) { return line_scan_progress(*x2_camera(x2)); }, py::arg("camera"),
    "(profiles taken, profiles expected) by the X2 camera's current or last fixed line scan; (0, 0)\n"
    "before any.");
}

void bind_scene(py::module_& m) {
    bind_line_scan(m);
    m.def("set_scene", [](const std::string& kind, py::object pose, double albedo) {
        if (kind == "default") return set_default_scene();
        if (kind != "plane") throw py::value_error("scene must be \"default\" or \"plane\"");
        if (!(albedo >= 0 && albedo <= 1)) throw py::value_error("albedo must lie in [0, 1]");
        set_plane_scene(pose.is_none() ? Pose{} : matrix_arg(pose), albedo);
    }, py::arg("kind") = "default", py::arg("pose") = py::none(), py::arg("albedo") = 0.6,
    "Choose what the cameras see: \"default\" (background wall, sphere, box, cylinder, grey\n"
    "patch and the calibration board) or \"plane\": one plane, the z = 0 plane of `pose` (4x4\n"
    "row-major, plane to world, metres), of grey `albedo`. Every change restarts the frame count.");

    m.def("set_seed", [](std::uint64_t seed) { set_seed(seed); }, py::arg("seed"),
          "Seed of the capture noise. The n-th capture of a camera after the seed or the scene was\n"
          "set is the same for the same seed.");
    m.def("seed", [] { return world()->seed; }, "The seed of the capture noise.");

    m.def("set_ambient", [](double level) {
        if (!(level >= 0 && level <= kMaxAmbient)) throw py::value_error("ambient level must lie in [0, 1000]");
        set_ambient(level);
    }, py::arg("level"),
    "Room light on the scene: 0 dark, 1 an office (the default), about 100 sunlight through a\n"
    "window, up to 1000. It brightens the 2D image and adds shot noise to the fringes (depth\n"
    "sigma grows as sqrt(A + B) / B), and strong light saturates them. Restarts the frame count.");
    m.def("ambient", [] { return world()->ambient; }, "The room light level (1: an office).");

    m.def("set_device_pose", [](const std::string& serial, py::object pose) {
        set_device_pose(serial, matrix_arg(pose));
    }, py::arg("serial"), py::arg("pose"),
    "Place the device of `serial` in the world: 4x4 row-major device to world, metres. The\n"
    "device frame looks along +z (x right, y down); its cameras and projector keep their\n"
    "places in it.");
    m.def("device_pose", [](const std::string& serial) {
        return matrix_rows(device_pose(*world(), info_of(serial)));
    }, py::arg("serial"), "The pose of the device of `serial` (device to world, 4x4 rows).");

    m.def("camera_model", [](const std::string& serial, int camid) {
        CameraModel model = camera_model(*world(), info_of(serial), static_cast<Tavix::CameraID>(camid));
        Pose pose = model.camera_to_world();
        py::dict d;
        d["width"] = model.width;
        d["height"] = model.height;
        d["colour"] = model.colour;
        d["fx"] = double(model.fx), d["fy"] = double(model.fy), d["cx"] = double(model.cx), d["cy"] = double(model.cy);
        d["distortion"] = std::vector<double>(model.distortion, model.distortion + 5);
        d["pose"] = matrix_rows(pose);
        d["projector"] = std::vector<double>{model.projector.x, model.projector.y, model.projector.z};
        return d;
    }, py::arg("serial"), py::arg("camid") = 1,
    "The camera `camid` (one CameraID bit) of the device of `serial` as the renderer uses it:\n"
    "width, height, colour, fx, fy, cx, cy, distortion (k1 k2 p1 p2 k3), pose (camera to\n"
    "world, 4x4 rows, the 32-bit values GetExtrinsicMatrix reports) and projector (centre).");

    m.def("board_pose", [] { return matrix_rows(world()->board_pose); },
          "The calibration board's pose: board frame to world, 4x4 rows, metres.");

    m.def("replay", [](const std::string& serial, py::object pointmap_file, py::object image_file) {
        if (pointmap_file.is_none()) return set_replay(serial, nullptr);
        set_replay(serial, load_replay(pointmap_file.cast<std::string>(), image_file));
    }, py::arg("serial"), py::arg("pointmap_file") = py::none(), py::arg("image_file") = py::none(),
    "Make every capture of the device `serial` return a recorded frame: a PLY saved by\n"
    "PointMap.Save in metres (camera frame) and optionally an 8-bit PNG of the same grid.\n"
    "No file: capture the scene again.");

    m.def("preview", [](py::handle x1, int exposure_ms, float gain_db, float gamma, int projector_brightness,
                        bool projector_on, std::vector<int> roi) {
        Tavix::X1 handle;
        std::tie(handle.index, handle.generation) = handle_words(x1);
        auto camera = find_camera(handle, false);
        if (!camera) throw py::value_error(Tavix::GetLastErrorMessage());
        if (roi.size() != 4) throw py::value_error("roi is (x, y, width, height)");
        Tavix::ROI region;
        region.x = roi[0], region.y = roi[1], region.width = roi[2], region.height = roi[3];
        RegionStats stats;
        const bool ok = preview_stats(*camera, {exposure_ms, gain_db, gamma, projector_brightness, projector_on},
                                      region, &stats);
        if (!ok) throw py::value_error(Tavix::GetLastErrorMessage());
        py::dict d;
        d["mean"] = std::vector<double>(stats.mean, stats.mean + 3);
        d["saturated_fraction"] = stats.saturated_fraction;
        d["dark_fraction"] = stats.dark_fraction;
        d["histogram"] = std::vector<std::uint32_t>(stats.histogram.begin(), stats.histogram.end());
        return d;
    }, py::arg("camera"), py::arg("exposure_ms") = 11, py::arg("gain_db") = 0.0f, py::arg("gamma") = 1.0f,
    py::arg("projector_brightness") = 240, py::arg("projector_on") = true,
    py::arg("roi") = std::vector<int>{0, 0, 0, 0},
    "Statistics of the 2D image the X1 `camera` would capture with these settings in roi\n"
    "(x, y, width, height; zeros: the whole image): mean (per channel, before white balance),\n"
    "saturated_fraction, dark_fraction, histogram. ValueError with the last error on failure.");
}

}  // namespace tvx::console

// The virtual world: scene, seed, device poses and the
// ground truth (camera models, board pose) that tests compare captures with.
#include <pybind11/stl.h>

#include <pybind11/numpy.h>

#include <cctype>
#include <cmath>
#include <cstdint>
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

// The error message of set_ambient spells this limit out as text, so the two must change together.
constexpr double kMaxAmbient = 1000.0;

// Any object numpy turns into 16 numbers, as a row-major 4x4.
Pose matrix_arg(const py::handle& object) {
    // Flattening first means that nested lists, a 4x4 array and a flat list of 16 numbers are all
    // accepted; only the count is tested afterwards.
    py::object flat = py::module_::import("numpy").attr("asarray")(object, "dtype"_a = "float64").attr("reshape")(-1);
    auto values = flat.cast<std::vector<double>>();
    if (values.size() != 16) throw py::value_error("expected a 4x4 matrix");
    Pose pose;
    // The 16 numbers need not describe a valid pose, so the conversion can refuse them, and that
    // becomes a ValueError before any caller changes the world.
    if (!pose_from_matrix(values.data(), &pose))
        throw py::value_error("expected a finite invertible 4x4 matrix whose last row is 0 0 0 1");
    return pose;
}

// Undoes the flattening of matrix_arg, as nested lists that numpy reads as a 4x4 array. Element i
// goes to row i / 4, column i % 4: number 7 is row 1, column 3, the y part of the translation.
std::vector<std::vector<double>> matrix_rows(const Pose& pose) {
    double m[16];
    pose_to_matrix(pose, m);
    std::vector<std::vector<double>> rows(4, std::vector<double>(4));
    for (int i = 0; i < 16; ++i) rows[i / 4][i % 4] = m[i];
    return rows;
}

// Finds the device's record by serial number, taking the first match in bus order. The record is
// returned by value, so it stays usable whatever happens to the bus afterwards.
Tavix::DeviceInfo info_of(const std::string& serial) {
    for (const BusEntry& entry : bus_devices())
        if (field_text(entry.device->info.sn) == serial) return entry.device->info;
    throw py::value_error("no device with serial " + serial + " on the bus");
}

// --- The user's objects ------------------------------------------------------

// The mesh a file holds: PLY (metres) or OBJ, by its ending.
void read_mesh_file(const std::string& path, std::vector<double>* vertices, std::vector<std::int64_t>* triangles) {
    // Takes the last four characters, or the whole path when it is shorter, and lowers them, so
    // "PART.PLY" is accepted as well.
    std::string lower = path.substr(path.size() >= 4 ? path.size() - 4 : 0);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != ".ply" && lower != ".obj") throw py::value_error("a mesh file ends in .ply or .obj: " + path);
    files::PlyData data;
    std::string error;
    bool ok;
    {
        // Reading a large mesh can take long, so other Python threads may run meanwhile. Only C++
        // data is touched inside this block, and the lock is held again before the errors below
        // are raised.
        py::gil_scoped_release release;
        ok = lower == ".ply" ? files::read_ply(path.c_str(), &data, &error) : files::read_obj(path.c_str(), &data, &error);
    }
    if (!ok) throw py::value_error(error);
    // A PLY that holds only points reads without error, so the lack of faces has to be tested
    // separately.
    if (data.faces.empty()) throw py::value_error(path + " holds no faces: a mesh needs triangles");
    *vertices = std::move(data.xyz);
    // Widens the file's indices to the signed 64-bit type that array input also uses, so make_mesh
    // sees one kind of data from both sources.
    triangles->assign(data.faces.begin(), data.faces.end());
}

// (vertices (n, 3) float, triangles (m, 3) int), checked for shape and kind;
// values and indices are checked with the mesh.
void read_mesh_arrays(const py::sequence& pair, std::vector<double>* vertices, std::vector<std::int64_t>* triangles) {
    if (pair.size() != 2) throw py::value_error("a mesh is a file name or (vertices, triangles)");
    py::module_ np = py::module_::import("numpy");
    // No dtype is requested yet: the arrays keep the type the caller gave them, so that it can be
    // judged before any conversion hides it.
    py::object v = np.attr("asarray")(pair[0]), t = np.attr("asarray")(pair[1]);
    const std::string v_kind = py::str(v.attr("dtype").attr("kind")), t_kind = py::str(t.attr("dtype").attr("kind"));
    // Numpy's kind letters: f, i and u are floating, signed and unsigned numbers. Booleans,
    // complex numbers, strings and objects are refused.
    if (v_kind != "f" && v_kind != "i" && v_kind != "u")
        throw py::value_error("vertices must be real numbers, not " + std::string(py::str(v.attr("dtype"))));
    // Float indices are refused, not rounded, since 1.7 names no vertex. An empty Python list is
    // refused here as well, because numpy makes it a float array.
    if (t_kind != "i" && t_kind != "u")
        throw py::value_error("triangles must be integers, not " + std::string(py::str(t.attr("dtype"))));
    auto shape_of = [](const py::object& a) { return a.attr("shape").cast<std::vector<py::ssize_t>>(); };
    const auto vs = shape_of(v), ts = shape_of(t);
    if (vs.size() != 2 || vs[1] != 3) throw py::value_error("vertices must have shape (n, 3)");
    if (ts.size() != 2 || ts[1] != 3) throw py::value_error("triangles must have shape (m, 3)");
    // Only unsigned 64-bit input can exceed the signed range, and the conversion below would wrap
    // such an index to a negative number. The row count is tested first because max() of an empty
    // array raises.
    if (t_kind == "u" && ts[0] > 0 && t.attr("max")().cast<std::uint64_t>() > std::uint64_t(INT64_MAX))
        throw py::value_error("a triangle refers to a vertex past every vertex");
    // The conversion also packs the data row by row, so a transposed or sliced input can be copied
    // as one range afterwards.
    auto vc = np.attr("ascontiguousarray")(v, "dtype"_a = "float64").cast<py::array_t<double>>();
    auto tc = np.attr("ascontiguousarray")(t, "dtype"_a = "int64").cast<py::array_t<std::int64_t>>();
    vertices->assign(vc.data(), vc.data() + vc.size());
    triangles->assign(tc.data(), tc.data() + tc.size());
}

// Checks and copies everything from Python first, then builds the mesh and adds it to the world as
// the last step. A failure at any earlier point therefore leaves the world unchanged.
int add_user_object(const py::object& mesh, const py::object& pose, double albedo, double gloss,
                    const py::object& name) {
    // The negated form refuses NaN too, which would slip through a test for "below 0 or above 1".
    if (!(albedo >= 0 && albedo <= 1)) throw py::value_error("albedo must lie in [0, 1]");
    if (!(gloss >= 0 && gloss <= 1)) throw py::value_error("gloss must lie in [0, 1]");
    const Pose placed = pose.is_none() ? Pose{} : matrix_arg(pose);
    std::vector<double> vertices;
    std::vector<std::int64_t> triangles;
    std::string label = name.is_none() ? "" : name.cast<std::string>();
    py::module_ os = py::module_::import("os");
    // A str also counts as a sequence, so file names must be recognised before the pair of arrays
    // is considered.
    if (py::isinstance<py::str>(mesh) || py::hasattr(mesh, "__fspath__")) {
        // fsdecode also handles path objects whose name is bytes, and returns str in each case.
        const std::string path = os.attr("fsdecode")(mesh).cast<std::string>();
        read_mesh_file(path, &vertices, &triangles);
        // Without a name the object is called after its file: "parts/gear.ply" becomes "gear.ply".
        // Meshes given as arrays keep an empty name.
        if (name.is_none()) label = os.attr("path").attr("basename")(path).cast<std::string>();
    } else if (py::isinstance<py::sequence>(mesh) && !py::isinstance<py::bytes>(mesh)) {
        read_mesh_arrays(mesh, &vertices, &triangles);
    } else {
        throw py::type_error("a mesh is a file name (str or PathLike) or (vertices, triangles)");
    }
    std::string error;
    int id;
    {
        // By now the inputs are C++ vectors, strings and numbers, so building the mesh needs no
        // Python object and can run without the lock.
        py::gil_scoped_release release;
        // The counts are in vertices and triangles, not in numbers: 12 coordinates make 4
        // vertices.
        auto made = make_mesh(vertices.data(), vertices.size() / 3, triangles.data(), triangles.size() / 3, placed,
                              &error);
        // Both steps report through the same error text, and -1 stands for a failure in either.
        // The mesh is handed over by move, so it must not be used after this.
        id = made ? add_object(std::move(made), placed, albedo, gloss, label, &error) : -1;
    }
    if (id < 0) throw py::value_error(error);
    return id;
}

void bind_objects(py::module_& m) {
    m.def("add_object", &add_user_object, py::arg("mesh"), py::arg("pose") = py::none(), py::arg("albedo") = 0.6,
          py::arg("gloss") = 0.0, py::arg("name") = py::none(),
          "Place a mesh in the world and return its id. `mesh`: a PLY (metres) or OBJ file name (str or\n"
          "PathLike), or (vertices (n, 3) metres, triangles (m, 3) vertex indices). `pose`: 4x4 row-major,\n"
          "mesh to world (None: identity). `albedo`: grey reflectance in [0, 1]; `gloss` in [0, 1]: the\n"
          "strength of a specular highlight. ValueError, with the world unchanged, for a malformed mesh.");
    m.def("remove_object", [](int id) {
        if (remove_object(id)) return;
        // remove_object gives false for a built-in object as well as for an unknown id. Looking
        // the id up among the objects tells the two apart: ValueError for the first, KeyError for
        // the second.
        for (const ObjectInfo& o : objects_of(*world()))
            if (o.id == id) throw py::value_error("object " + std::to_string(id) + " is built in: set_scene chooses those");
        throw py::key_error("no object " + std::to_string(id));
    }, py::arg("id"), "Take the user's object `id` out of the world (KeyError if there is none).");
    m.def("objects", [] {
        py::list out;
        for (const ObjectInfo& o : objects_of(*world())) {
            py::dict d;
            d["id"] = o.id, d["name"] = o.name, d["kind"] = o.kind, d["pose"] = matrix_rows(o.pose);
            d["triangles"] = o.triangles, d["albedo"] = o.albedo, d["gloss"] = o.gloss;
            out.append(d);
        }
        return out;
    }, "The objects of the world, the built-in ones first: dicts with id, name, kind, pose (object to\n"
       "world, 4x4 rows), triangles (0 for built-in solids), albedo (grey) and gloss.");
}

}  // namespace

// Resolves a Python X2 handle to the live camera by its index and generation. The returned shared
// pointer keeps the camera object alive while the caller works with it.
std::shared_ptr<CameraObject> x2_camera(const py::handle& x2) {
    Tavix::X2 handle;
    std::tie(handle.index, handle.generation) = handle_words(x2);
    auto camera = find_camera(handle, false);
    // The reason is taken from the SDK's last error straight after the failed lookup, before
    // another call can replace it.
    if (!camera) throw py::value_error(Tavix::GetLastErrorMessage());
    return camera;
}

void bind_line_scan(py::module_& m) {
    m.def("set_line_scan_object", [](const std::string& shape, double width_mm, double length_mm, double height_mm,
                                     double lead_mm, double speed_mm_s, double ticks_per_mm) {
        if (shape != "box" && shape != "sphere" && shape != "none")
            throw py::value_error("shape must be \"box\", \"sphere\" or \"none\"");
        // Zero is allowed for these five. NaN fails the comparison and infinity fails isfinite, so
        // both are refused.
        for (double v : {width_mm, length_mm, height_mm, lead_mm, speed_mm_s})
            if (!(v >= 0) || !std::isfinite(v)) throw py::value_error("sizes, lead and speed must be 0 or more");
        // Unlike the sizes, the tick density must be strictly positive.
        if (!(ticks_per_mm > 0) || !std::isfinite(ticks_per_mm)) throw py::value_error("ticks_per_mm must be above 0");
        // The values fill the fields by position. Six of them are doubles, so a change in the
        // order of the struct's fields would compile and mix them up silently.
        set_line_scan_object({shape, width_mm, length_mm, height_mm, lead_mm, speed_mm_s, ticks_per_mm});
    }, py::arg("shape") = "box", py::arg("width_mm") = 100.0, py::arg("length_mm") = 60.0,
    py::arg("height_mm") = 40.0, py::arg("lead_mm") = 20.0, py::arg("speed_mm_s") = 200.0,
    py::arg("ticks_per_mm") = 20.0,
    "Choose what the belt carries through a fixed line scan and how fast it moves.");
    m.def("line_scan_object", [] {
        // A copy is taken once, so the fields in the dict all come from the same settings.
        const LineScanObject b = line_scan_object();
        py::dict d;
        d["shape"] = b.shape, d["width_mm"] = b.width_mm, d["length_mm"] = b.length_mm;
        d["height_mm"] = b.height_mm, d["lead_mm"] = b.lead_mm, d["speed_mm_s"] = b.speed_mm_s;
        d["ticks_per_mm"] = b.ticks_per_mm;
        return d;
    }, "The line-scan object and belt settings in use.");
    // The temporary shared pointer lives until the end of the full expression, which covers the
    // call that uses the camera.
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
    bind_objects(m);
    m.def("set_scene", [](const std::string& kind, py::object pose, double albedo) {
        // This scene and the empty one return before pose and albedo are looked at, so bad values
        // for those two are not reported here.
        if (kind == "default") return set_built_in_scene(SceneKind::Default);
        if (kind == "empty") return set_built_in_scene(SceneKind::Empty);
        if (kind != "plane") throw py::value_error("scene must be \"default\", \"plane\" or \"empty\"");
        if (!(albedo >= 0 && albedo <= 1)) throw py::value_error("albedo must lie in [0, 1]");
        // The matrix is converted before the scene is replaced, so an invalid pose raises with the
        // old scene still in place. None leaves the plane at z = 0 of the world.
        set_plane_scene(pose.is_none() ? Pose{} : matrix_arg(pose), albedo);
    }, py::arg("kind") = "default", py::arg("pose") = py::none(), py::arg("albedo") = 0.6,
    "Choose the built-in objects: \"default\" (background wall, sphere, box, cylinder, grey\n"
    "patch and the calibration board), \"plane\": one plane, the z = 0 plane of `pose` (4x4\n"
    "row-major, plane to world, metres), of grey `albedo`, or \"empty\": none. The user's objects,\n"
    "device poses and seed stay. Every change restarts the frame count.");

    m.def("set_seed", [](std::uint64_t seed) { set_seed(seed); }, py::arg("seed"),
          "Seed of the capture noise. The n-th capture of a camera after the seed or the scene was\n"
          "set is the same for the same seed.");
    m.def("seed", [] { return world()->seed; }, "The seed of the capture noise.");

    m.def("set_ambient", [](double level) {
        // The test is negated so that NaN is refused along with values outside the range.
        if (!(level >= 0 && level <= kMaxAmbient)) throw py::value_error("ambient level must lie in [0, 1000]");
        set_ambient(level);
    }, py::arg("level"),
    "Room light on the scene: 0 dark, 1 an office (the default), about 100 sunlight through a\n"
    "window, up to 1000. It brightens the 2D image and adds shot noise to the fringes (depth\n"
    "sigma grows as sqrt(A + B) / B), and strong light saturates them. Restarts the frame count.");
    m.def("ambient", [] { return world()->ambient; }, "The room light level (1: an office).");

    m.def("set_device_pose", [](const std::string& serial, py::object pose) {
        // The serial is handed on without a look at the bus here, whereas device_pose and
        // camera_model go through info_of and raise ValueError for a device that is not on it.
        set_device_pose(serial, matrix_arg(pose));
    }, py::arg("serial"), py::arg("pose"),
    "Place the device of `serial` in the world: 4x4 row-major device to world, metres. The\n"
    "device frame looks along +z (x right, y down); its cameras and projector keep their\n"
    "places in it.");
    m.def("device_pose", [](const std::string& serial) {
        return matrix_rows(device_pose(*world(), info_of(serial)));
    }, py::arg("serial"), "The pose of the device of `serial` (device to world, 4x4 rows).");

    m.def("camera_model", [](const std::string& serial, int camid) {
        // `camid` is cast without a check of its own. Its default 1 is the left camera in the
        // numbering that add_device uses.
        CameraModel model = camera_model(*world(), info_of(serial), static_cast<Tavix::CameraID>(camid));
        Pose pose = model.camera_to_world();
        py::dict d;
        d["width"] = model.width;
        d["height"] = model.height;
        d["colour"] = model.colour;
        d["fx"] = double(model.fx), d["fy"] = double(model.fy), d["cx"] = double(model.cx), d["cy"] = double(model.cy);
        // The five coefficients are copied into a list, so the result stays valid after the local
        // model is gone.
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

    m.def("preview", [](py::handle x1, int exposure_ms, float gain_db, float gamma, int projector_brightness,
                        bool projector_on, std::vector<int> roi) {
        Tavix::X1 handle;
        std::tie(handle.index, handle.generation) = handle_words(x1);
        auto camera = find_camera(handle, false);
        // The handle is resolved before roi is examined, so a dead camera is reported first when
        // both are wrong.
        if (!camera) throw py::value_error(Tavix::GetLastErrorMessage());
        // The four numbers are read by index below, so the length has to be right before that.
        if (roi.size() != 4) throw py::value_error("roi is (x, y, width, height)");
        Tavix::ROI region;
        region.x = roi[0], region.y = roi[1], region.width = roi[2], region.height = roi[3];
        RegionStats stats;
        // The settings are matched by position, so this order must follow the fields of the
        // settings type. The function fills `stats` and returns false on failure.
        const bool ok = preview_stats(*camera, {exposure_ms, gain_db, gamma, projector_brightness, projector_on},
                                      region, &stats);
        // A failure here is reported by the SDK's last error, as for the handle lookup above, and
        // `stats` is not read.
        if (!ok) throw py::value_error(Tavix::GetLastErrorMessage());
        py::dict d;
        d["mean"] = std::vector<double>(stats.mean, stats.mean + 3);
        d["saturated_fraction"] = stats.saturated_fraction;
        d["dark_fraction"] = stats.dark_fraction;
        // Copied element by element into a vector, which pybind11 turns into a plain Python list.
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

// Recorded frames played back as what a device captures: one frame at every
// capture, or a recording of several, one per capture in order.
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "console/console.h"
#include "data/files.h"
#include "scene/scene.h"

namespace tvx::console {
namespace {

namespace fs = std::filesystem;

// os.fspath accepts str, bytes and path objects and raises TypeError for anything else, so a
// number in a list of frames is refused here.
std::string path_text(const py::handle& object) {
    return py::module_::import("os").attr("fspath")(object).cast<std::string>();
}

// Turns a point file, which lists only measured vertices, into a full grid with one entry per
// pixel. The frame is built in a fresh object and any problem throws, so a caller never holds half
// a frame.
std::shared_ptr<const World::Replay> load_frame(const std::string& points_file, const std::string& image_file) {
    auto replay = std::make_shared<World::Replay>();
    files::PlyData ply;
    std::string error;
    if (!files::read_ply(points_file.c_str(), &ply, &error)) throw py::value_error(error);
    // Without the pixel index of each vertex there is no way to tell where in the grid a point
    // belongs.
    if (ply.grid_width <= 0 || ply.grid_height <= 0 || ply.pixel.empty())
        throw py::value_error(shown(points_file) + " has no pixel grid: save it with PointMap.Save");
    replay->width = ply.grid_width;
    replay->height = ply.grid_height;
    // The width is widened before the product, so the multiplication is done in size_t and not in
    // int.
    const std::size_t n = std::size_t(replay->width) * replay->height;
    // Pixels that no vertex names keep NaN in all three coordinates, which marks them as
    // unmeasured.
    replay->points.assign(3 * n, std::numeric_limits<double>::quiet_NaN());
    // Scatters the vertices to their pixels: in a grid 4 wide, pixel 6 is row 1, column 2, and
    // fills the doubles 18 to 20. This needs indices below n and one vertex per index. If two
    // vertices name the same pixel, the later one stays.
    for (std::size_t v = 0; v < ply.pixel.size(); ++v)
        std::memcpy(&replay->points[3 * std::size_t(ply.pixel[v])], &ply.xyz[3 * v], 3 * sizeof(double));
    if (!ply.confidence.empty()) {
        // Pixels without a vertex measured nothing.
        replay->confidence.assign(n, 0.0);
        for (std::size_t v = 0; v < ply.pixel.size(); ++v) {
            const double c = ply.confidence[v];
            // Written as a negated range test so that NaN, which fails both comparisons, is
            // refused as well.
            if (!(c >= 0 && c <= 1))
                throw py::value_error(shown(points_file) + ": a confidence lies outside [0, 1]");
            replay->confidence[ply.pixel[v]] = c;
        }
    }
    if (!image_file.empty()) {
        files::PngImage png;
        if (!files::read_png(image_file.c_str(), &png, &error)) throw py::value_error(error);
        // The image is matched to the points pixel by pixel, so its width and height must equal
        // the grid's.
        if (png.width != replay->width || png.height != replay->height || png.bit_depth != 8)
            throw py::value_error(shown(image_file) + ": the image must be 8-bit and of the point grid's size");
        replay->image_channels = png.channels;
        replay->image = std::move(png.pixels);
    }
    return replay;
}

// Names in the order a person reads them: digit runs by value, so that
// frame_9 comes before frame_10.
bool natural_less(const std::string& a, const std::string& b) {
    // The cursors move separately because equal numbers may be written with different lengths, as
    // in "07" and "7".
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // The cast to unsigned char is needed because isdigit is undefined for negative values,
        // which a plain char of a non-ASCII name can have.
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t i1 = i, j1 = j;
            while (i1 < a.size() && std::isdigit(static_cast<unsigned char>(a[i1]))) ++i1;
            while (j1 < b.size() && std::isdigit(static_cast<unsigned char>(b[j1]))) ++j1;
            std::string x = a.substr(i, i1 - i), y = b.substr(j, j1 - j);
            // Leading zeros do not count: "007" becomes "7". For "000" the search finds nothing
            // and returns npos, which min limits to the length, so the run becomes empty and sorts
            // below any other number.
            x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
            y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
            // With the zeros gone, the longer run is the larger number, so "9" comes before "10".
            // Comparing text and not converted integers means that a very long run cannot
            // overflow.
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            // Equal values: both cursors jump past their whole runs, even if these differ in
            // length.
            i = i1, j = j1;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i, ++j;
    }
    // One name has ended, so the one with less left comes first. With equal remainders the plain
    // comparison decides, which puts "f07" before "f7" and gives false for identical names, as
    // std::sort requires of its ordering.
    return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

// The point files of a recording folder, in order.
std::vector<std::string> folder_frames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms keep a failed listing from throwing inside the loop; the error ends the
    // loop and is raised after it. Subfolders are not entered, and the ending must be exactly
    // ".ply" in lower case.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".ply" && it->is_regular_file()) names.push_back(it->path().filename().string());
    if (ec) throw py::value_error("cannot list " + shown(folder) + ": " + ec.message());
    std::sort(names.begin(), names.end(), natural_less);
    // The folder is put in front only after sorting, so the order depends on the file names alone.
    for (auto& name : names) name = (fs::path(folder) / name).string();
    return names;
}

// The image the recorder writes beside a point file: the same name as PNG.
std::string image_beside(const std::string& points_file) {
    fs::path image = fs::path(points_file).replace_extension(".png");
    std::error_code ec;
    // With an error_code, a missing image simply gives false. The empty string then tells
    // load_frame that the frame has no image.
    return fs::is_regular_file(image, ec) ? image.string() : std::string();
}

}  // namespace

void bind_replay(py::module_& m) {
    m.def("replay", [](const std::string& serial, const py::object& frames, const py::object& image_file) {
        // None clears the recording by setting a null one. An image given along with it is
        // refused, as it would have no points to belong to.
        if (frames.is_none()) {
            if (!image_file.is_none()) throw py::value_error("an image needs its point map");
            return set_replay(serial, nullptr);
        }
        auto recording = std::make_shared<World::Recording>();
        std::vector<std::string> files;
        // A str can be iterated too, so it must be recognised as one path first; otherwise the
        // loop below would take each of its characters for a file.
        const bool single_path = py::isinstance<py::str>(frames) || py::isinstance<py::bytes>(frames) ||
                                 py::hasattr(frames, "__fspath__");
        // A path that does not exist is not a directory either, so it goes to load_frame and fails
        // there with the reader's message.
        if (single_path && !fs::is_directory(path_text(frames))) {
            const std::string image = image_file.is_none() ? std::string() : path_text(image_file);
            // The sequence flag is left alone here, which is what separates one frame repeated at
            // each capture from a recording.
            recording->frames.push_back(load_frame(path_text(frames), image));
            return set_replay(serial, recording);
        }
        if (!image_file.is_none()) throw py::value_error("a recording of several frames takes each image beside its points");
        if (single_path) files = folder_frames(path_text(frames));
        else
            for (const py::handle item : frames) files.push_back(path_text(item));
        // Catches both a folder without point files and an empty list.
        if (files.empty()) throw py::value_error("the recording holds no point-map file (.ply)");
        // All the frames are read before set_replay is called. If the third of ten files is bad,
        // the exception leaves the device's earlier replay in place. The whole recording is held
        // in memory from then on.
        for (const std::string& file : files) recording->frames.push_back(load_frame(file, image_beside(file)));
        // Set even when the folder or list holds a single file: such a recording plays once,
        // unlike the same file passed as a path.
        recording->sequence = true;
        set_replay(serial, recording);
    }, py::arg("serial"), py::arg("frames") = py::none(), py::arg("image_file") = py::none(),
    "Make the device `serial` capture recorded frames instead of the scene. `frames`: one PLY\n"
    "saved by PointMap.Save in metres (camera frame), returned by every capture, with\n"
    "`image_file` an 8-bit PNG of its grid; or a folder of such PLY files (in natural name order)\n"
    "or a list of them, played one per capture in order, each with the PNG of the same name beside\n"
    "it when there is one; a capture after the last frame fails. A `confidence` vertex property\n"
    "is the frame's confidence. Captures put the frames through the region, the confidence\n"
    "threshold, the truncation and the filters as they do rendered ones. None: the scene again.\n"
    "ValueError, with nothing changed, for a file that cannot be read.");
}

}  // namespace tvx::console

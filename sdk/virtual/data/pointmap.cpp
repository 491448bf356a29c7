// Point maps: points (and normals) in metres in storage that stays put until
// Destroy, wrapped caller memory, timestamps and PLY files.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/storage.h"
#include "data/data.h"
#include "data/files.h"
#include "data/units.h"

namespace tvx {
namespace {


// One pool for the whole process, created on first use; C++ runs the initialiser once even when
// threads race to it. It is never deleted, so it stays usable while other statics are destroyed at
// exit. The reset hook empties the pool but keeps the pool object.
StoragePool<double>& point_pool() {
    static auto* pool = [] {
        auto* p = new StoragePool<double>;
        add_reset_hook([p] { p->clear(); });
        return p;
    }();
    return *pool;
}

std::int64_t type_value(Tavix::PointMapType::Enum type) { return static_cast<std::int64_t>(type); }


// None and integers cast to the enum from outside its range are both refused.
bool known_type(Tavix::PointMapType::Enum type) {
    return type == Tavix::PointMapType::PointsOnly || type == Tavix::PointMapType::PointsNormals;
}

// A point map in storage of its own, holding copies of `points` and `normals`
// when given; NaN (invalid) otherwise. Normals exist for PointsNormals only.
// Null, with the last error set, when memory runs out.
std::shared_ptr<PointMapObject> new_object(Tavix::PointMapType::Enum type, Tavix::Size size,
                                           const double* points, const double* normals) {
    // Counts doubles, not points: a 4 x 3 grid takes 36. Arrays passed as `points` or `normals`
    // must hold that many.
    std::size_t n = grid_elements(size, 3);
    auto object = std::make_shared<PointMapObject>();
    object->type = type;
    object->size = size;
    if (!point_pool().take(n, kNaN, &object->storage)) return nullptr;
    if (points) std::memcpy(object->storage.data(), points, n * sizeof(double));
    // `points` is what the other methods read. Here it refers to the object's own storage; in a
    // map that wraps caller memory it refers to that memory and `storage` stays unused.
    object->points = object->storage.data();
    if (type == Tavix::PointMapType::PointsNormals) {
        // Normals come from allocate and not from the point pool, so they belong to the object
        // alone. They are never wrapped, even when the points are.
        if (!allocate(n, kNaN, &object->normals)) return nullptr;
        if (normals) std::memcpy(object->normals.data(), normals, n * sizeof(double));
    }
    return object;
}

// Passes a failed construction through as the empty handle, so callers can nest a maker such as
// new_object or load_ply without testing its result; the error that the maker set stays in place.
Tavix::PointMap add(std::shared_ptr<PointMapObject> object) {
    if (!object) return Tavix::PointMap{};
    return pointmaps().add<Tavix::PointMap>(std::move(object));
}

// The PLY that Save writes: the finite points with their pixel index, so that
// the grid comes back on loading, and colour from `image` when given.
bool save_ply(const PointMapObject& pm, const ImageObject* image, double scale, const char* path,
              bool binary) {
    // All columns are filled in one pass and only for kept points, so their lengths agree as
    // write_ply demands: k kept points give 3k coordinates, k pixel indices and, when present, 3k
    // normal and 3k colour values.
    files::PlyData ply;
    ply.grid_width = pm.size.width;
    ply.grid_height = pm.size.height;
    // Counts grid cells, one per point, whereas new_object passes 3 to count doubles.
    const std::size_t n = grid_elements(pm.size, 1);
    const std::size_t channels = image && image->type == Tavix::ImageType::Mono8 ? 1 : 3;
    // BGR8 pixels are reordered to the file's red, green, blue.
    const bool bgr = image && image->type == Tavix::ImageType::BGR8;
    try {
        for (std::size_t i = 0; i < n; ++i) {
            const double* p = pm.points + 3 * i;
            // One NaN or infinite coordinate drops the whole point. On a grid of 8 cells with cell
            // 5 invalid, `pixel` becomes 0 1 2 3 4 6 7. Normals are not tested, so a valid point
            // with a NaN normal is still saved.
            if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) continue;
            // Points are held in metres and scaled to the file's unit: with a scale of 1000, 1.5
            // becomes 1500. Normals are directions and stay unscaled.
            for (int k = 0; k < 3; ++k) ply.xyz.push_back(p[k] * scale);
            ply.pixel.push_back(static_cast<std::uint32_t>(i));
            if (!pm.normals.empty())
                ply.normals.insert(ply.normals.end(), &pm.normals[3 * i], &pm.normals[3 * i + 3]);
            if (image) {
                const std::uint8_t* c = image->data + channels * i;
                // A grey value is repeated for red, green and blue, because the file has no
                // single-channel colour.
                if (channels == 1) ply.rgb.insert(ply.rgb.end(), {c[0], c[0], c[0]});
                else if (bgr) ply.rgb.insert(ply.rgb.end(), {c[2], c[1], c[0]});
                else ply.rgb.insert(ply.rgb.end(), {c[0], c[1], c[2]});
            }
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory while collecting becomes an ordinary failure here, before
        // write_ply has opened or truncated the file.
        return fail(false, kErrInvalidArgument, "not enough memory to save this point map");
    }
    std::string error;
    if (!files::write_ply(path, ply, binary, &error)) return fail(false, kErrIo, error);
    return true;
}

// Lays the points of a PLY on a grid: the file's own (with pixel indices when
// Save wrote them), else `size`, else one row.
std::shared_ptr<PointMapObject> load_ply(const files::PlyData& ply, Tavix::Size size, double scale) {
    const std::size_t count = ply.xyz.size() / 3;
    // A grid in the file wins over the caller's `size` without comparing the two. The vertex count
    // may be below the number of cells, since save_ply leaves invalid points out.
    if (ply.grid_width > 0 && ply.grid_height > 0) {
        size.width = ply.grid_width;
        size.height = ply.grid_height;
    } else if (size.width == 0 && size.height == 0) {
        // The size fields are 32-bit, so a larger count would not survive the cast below.
        if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            return fail<std::shared_ptr<PointMapObject>>(nullptr, kErrInvalidArgument,
                                                         "too many points for one row");
        size.width = static_cast<std::int32_t>(count);
        size.height = 1;
    } else if (grid_elements(size, 1) != count) {
        // Without a grid in the file the caller's size has to fit exactly: 4 x 3 is accepted for
        // 12 points only. A size with just one zero side has no cells and cannot match a file that
        // has points.
        return fail<std::shared_ptr<PointMapObject>>(
            nullptr, kErrInvalidArgument, "size does not match the number of points in the file");
    }
    // Catches what the branches above let through with zero cells, such as an empty file laid out
    // as 0 x 1.
    if (grid_elements(size, 1) == 0)
        return fail<std::shared_ptr<PointMapObject>>(nullptr, kErrInvalidArgument,
                                                     "the file holds no points");
    const bool with_normals = !ply.normals.empty();
    // Created without source arrays, so every cell starts as NaN. Cells that no vertex names
    // remain invalid, which restores the points dropped on saving.
    auto object = new_object(with_normals ? Tavix::PointMapType::PointsNormals
                                          : Tavix::PointMapType::PointsOnly,
                             size, nullptr, nullptr);
    if (!object) return nullptr;
    for (std::size_t v = 0; v < count; ++v) {
        // A vertex with pixel index 6 fills doubles 18 to 20, whatever its position in the file.
        // Without indices, vertices fill the cells in file order.
        const std::size_t cell = ply.pixel.empty() ? v : ply.pixel[v];
        for (int k = 0; k < 3; ++k) {
            // The inverse of the scaling in save_ply: 1500 at a scale of 1000 is 1.5 metres again.
            object->points[3 * cell + k] = ply.xyz[3 * v + k] / scale;
            if (with_normals) object->normals[3 * cell + k] = ply.normals[3 * v + k];
        }
    }
    return object;
}

}  // namespace
}  // namespace tvx

namespace Tavix {

// As in the other public methods of this class and enum, a Call is built first from the name and
// arguments, and when injected() is true the method returns at once without touching any object. A
// new method should keep that order. Values outside the enum leave the switch and are reported as
// an error.
const char* PointMapType::ToString(Enum type) {
    tvx::Call call("PointMapType::ToString", {{"type", tvx::type_value(type)}});
    if (call.injected()) return call.text_result(nullptr);
    switch (type) {
        case None: return "None";
        case PointsOnly: return "PointsOnly";
        case PointsNormals: return "PointsNormals";
    }
    return tvx::fail<const char*>(nullptr, tvx::kErrInvalidArgument, "unknown point map type");
}

// Gives the map either storage of its own or a view of the caller's memory. In both cases a
// non-null `data` must hold width * height * 3 doubles.
PointMap PointMap::Create(PointMapType::Enum type, Size size, double* data, bool own_data) {
    tvx::Call call("PointMap::Create", {{"type", tvx::type_value(type)},
                                        {"size", tvx::size_value(size)},
                                        {"data_null", data == nullptr},
                                        {"own_data", own_data}});
    if (call.injected()) return call.result(PointMap{});
    if (!tvx::known_type(type))
        return tvx::fail(PointMap{}, tvx::kErrInvalidArgument,
                         "point map type must be PointsOnly or PointsNormals");
    if (size.width <= 0 || size.height <= 0)
        return tvx::fail(PointMap{}, tvx::kErrInvalidArgument, "point map size must be positive");
    // `own_data` means the map copies the values: the caller's buffer is only read and remains the
    // caller's. With null `data` the points start as NaN, whatever `own_data` says.
    if (data == nullptr || own_data) return tvx::add(tvx::new_object(type, size, data, nullptr));
    auto object = std::make_shared<tvx::PointMapObject>();
    object->type = type;
    object->size = size;
    // Only the pointer is kept. The caller must keep the memory alive for as long as the map is
    // used, and changes made on either side are seen by the other.
    object->points = data;
    // Wrapped memory covers points only, so normals get an array of their own, filled with NaN
    // until written through GetNormalDataPtr.
    if (type == PointMapType::PointsNormals &&
        !tvx::allocate(tvx::grid_elements(size, 3), tvx::kNaN, &object->normals))
        return PointMap{};
    return tvx::pointmaps().add<PointMap>(std::move(object));
}

PointMap PointMap::CreateFromFile(const char* filename, Size size, PointMapUnit::Enum unit) {
    tvx::Call call("PointMap::CreateFromFile", {{"filename", tvx::text_value(filename)},
                                                {"size", tvx::size_value(size)},
                                                {"unit", static_cast<std::int64_t>(unit)}});
    if (call.injected()) return call.result(PointMap{});
    if (!filename) return tvx::fail(PointMap{}, tvx::kErrInvalidArgument, "file name is null");
    // Zero is allowed here, unlike in Create, because a size of 0 x 0 leaves the layout to
    // load_ply.
    if (size.width < 0 || size.height < 0)
        return tvx::fail(PointMap{}, tvx::kErrInvalidArgument, "size must not be negative");
    const double scale = tvx::units_per_metre(unit);
    // A scale of 0 marks a unit that was not accepted. Stopping here also keeps load_ply from
    // dividing by zero.
    if (scale == 0) return PointMap{};
    tvx::files::PlyData ply;
    std::string error;
    if (!tvx::files::read_ply(filename, &ply, &error)) return tvx::fail(PointMap{}, tvx::kErrIo, error);
    return tvx::add(tvx::load_ply(ply, size, scale));
}

void PointMap::Destroy(PointMap pointmap, bool no_reuse) {
    tvx::Call call("PointMap::Destroy",
                   {{"handle", tvx::handle_value(pointmap)}, {"no_reuse", no_reuse}});
    if (call.injected()) return;
    // The member pointer tells the shared helper which field came from point_pool. Wrapped maps
    // never took anything from the pool.
    tvx::destroy_object(tvx::pointmaps(), pointmap, no_reuse, tvx::point_pool(),
                        &tvx::PointMapObject::storage);
}

bool PointMap::IsValid() const {
    tvx::Call call("PointMap::IsValid", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    return tvx::pointmaps().contains(*this);
}

// The size is set before the object is added to the table and is not changed by these methods, so
// it is read without the mutex that guards the timestamp. A failed lookup gives an empty size.
Size PointMap::GetSize() const {
    tvx::Call call("PointMap::GetSize", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(Size{});
    auto object = tvx::pointmaps().lookup(*this);
    return object ? object->size : Size{};
}

PointMap PointMap::Clone() const {
    tvx::Call call("PointMap::Clone", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(PointMap{});
    auto object = tvx::pointmaps().lookup(*this);
    if (!object) return PointMap{};
    // The clone always gets storage of its own, even when the source wraps caller memory, so it
    // does not depend on that buffer's lifetime.
    auto copy = tvx::new_object(object->type, object->size, object->points,
                                object->normals.empty() ? nullptr : object->normals.data());
    if (copy) {
        // Only the source is locked: nobody else can reach the copy until add gives it a handle.
        std::lock_guard<std::mutex> lock(object->mutex);
        copy->timestamp = object->timestamp;
    }
    return tvx::add(std::move(copy));
}

// Returns the map's memory itself, not a copy, with x, y and z of cell i at 3 * i. For a wrapped
// map this is the very pointer passed to Create.
double* PointMap::GetPointDataPtr() {
    tvx::Call call("PointMap::GetPointDataPtr", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<double*>(nullptr);
    auto object = tvx::pointmaps().lookup(*this);
    return object ? object->points : nullptr;
}

double* PointMap::GetNormalDataPtr() {
    tvx::Call call("PointMap::GetNormalDataPtr", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<double*>(nullptr);
    auto object = tvx::pointmaps().lookup(*this);
    // A PointsOnly map has an empty normals array, so null can mean either no normals or a failed
    // lookup.
    if (!object || object->normals.empty()) return nullptr;
    return object->normals.data();
}

// Returns 0 when the lookup fails, which looks the same as a stored timestamp of 0.
std::uint64_t PointMap::GetTimestamp() const {
    tvx::Call call("PointMap::GetTimestamp", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<std::uint64_t>(0);
    auto object = tvx::pointmaps().lookup(*this);
    if (!object) return 0;
    std::lock_guard<std::mutex> lock(object->mutex);
    return object->timestamp;
}

bool PointMap::SetTimestamp(std::uint64_t timestamp) {
    tvx::Call call("PointMap::SetTimestamp",
                   {{"handle", tvx::handle_value(*this)}, {"timestamp", timestamp}});
    if (call.injected()) return call.result(false);
    auto object = tvx::pointmaps().lookup(*this);
    if (!object) return false;
    std::lock_guard<std::mutex> lock(object->mutex);
    object->timestamp = timestamp;
    return true;
}

// Handle, file name, unit and image are all checked before save_ply runs, so a refused call leaves
// an existing file alone.
bool PointMap::Save(const char* filename, PointMapUnit::Enum unit, bool binary, const Image& image) {
    tvx::Call call("PointMap::Save", {{"handle", tvx::handle_value(*this)},
                                      {"filename", tvx::text_value(filename)},
                                      {"unit", static_cast<std::int64_t>(unit)},
                                      {"binary", binary},
                                      {"image", tvx::handle_value(image)}});
    if (call.injected()) return call.result(false);
    auto object = tvx::pointmaps().lookup(*this);
    if (!object) return false;
    if (!filename) return tvx::fail(false, tvx::kErrInvalidArgument, "file name is null");
    const double scale = tvx::units_per_metre(unit);
    if (scale == 0) return false;
    // The empty image handle means no colour; any other must name an image
    // of the point map's size.
    std::shared_ptr<tvx::ImageObject> colour;
    // An image handle that is not empty but no longer resolves fails the save, so colour is not
    // dropped silently.
    if (image.index != 0 || image.generation != 0) {
        colour = tvx::images().lookup(image);
        if (!colour) return false;
        // save_ply reads the image at the same cell index as the point and has no bounds check of
        // its own, so both sides must be equal; an equal pixel count alone would mix up the rows.
        if (colour->size.width != object->size.width || colour->size.height != object->size.height)
            return tvx::fail(false, tvx::kErrInvalidArgument, "the image's size differs from the point map's");
    }
    return tvx::save_ply(*object, colour.get(), scale, filename, binary);
}

}  // namespace Tavix

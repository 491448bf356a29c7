// Point maps: points (and normals) in metres in storage that stays put until
// Destroy, wrapped caller memory, timestamps and PLY files.
#include <cstring>
#include <limits>

#include "data.h"
#include "storage.h"

namespace tvx {
namespace {

// Fill value for new points and normals. NaN compares unequal even to itself, so test for it with
// std::isnan, not ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The pool is made on first use, which C++ guards against concurrent callers, and is never
// deleted, so it stays usable while other statics are destroyed at exit.
StoragePool<double>& point_pool() {
    static auto* pool = [] {
        auto* p = new StoragePool<double>;
        // Registered inside the initialiser, so the hook is added once. The raw pointer it
        // captures stays valid because the pool is never freed.
        add_reset_hook([p] { p->clear(); });
        return p;
    }();
    return *pool;
}

std::int64_t type_value(Tavix::PointMapType::Enum type) { return static_cast<std::int64_t>(type); }

Value size_value(Tavix::Size size) { return std::vector<std::int64_t>{size.width, size.height}; }

// None has a name in ToString but is refused here, so Create cannot make a map of that type.
bool known_type(Tavix::PointMapType::Enum type) {
    return type == Tavix::PointMapType::PointsOnly || type == Tavix::PointMapType::PointsNormals;
}

// May return null, so callers test the result before using it. The shared_ptr keeps the object
// itself alive while they work on it.
std::shared_ptr<PointMapObject> lookup(const Tavix::PointMap& pointmap) {
    std::shared_ptr<PointMapObject> object = pointmaps().get(pointmap);
    check_handle(object, "point map");
    return object;
}

// A point map in storage of its own, holding copies of `points` and `normals`
// when given; NaN (invalid) otherwise. Normals exist for PointsNormals only.
Tavix::PointMap new_pointmap(Tavix::PointMapType::Enum type, Tavix::Size size,
                             const double* points, const double* normals) {
    // Counts doubles, not points, which is why the copies below multiply by sizeof(double) alone.
    std::size_t n = grid_elements(size, 3);
    auto object = std::make_shared<PointMapObject>();
    object->type = type;
    object->size = size;
    if (!point_pool().take(n, kNaN, &object->storage)) return Tavix::PointMap{};
    if (points) std::memcpy(object->storage.data(), points, n * sizeof(double));
    // Points into the object's own storage, so it must be set after take has filled that storage,
    // and the storage must not be resized later.
    object->points = object->storage.data();
    if (type == Tavix::PointMapType::PointsNormals) {
        if (!allocate(n, kNaN, &object->normals)) return Tavix::PointMap{};
        if (normals) std::memcpy(object->normals.data(), normals, n * sizeof(double));
    }
    // The object is registered last, when complete, so a failed allocation above leaves no
    // half-built map behind a handle.
    return pointmaps().add<Tavix::PointMap>(std::move(object));
}

}  // namespace
}  // namespace tvx

namespace Tavix {

const char* PointMapType::ToString(Enum type) {
    tvx::Call call("PointMapType::ToString", {{"type", tvx::type_value(type)}});
    if (call.injected()) return call.text_result(nullptr);
    switch (type) {
        case None: return "None";
        case PointsOnly: return "PointsOnly";
        case PointsNormals: return "PointsNormals";
    }
    // The switch has no default, so a value outside the enum ends up here. The names returned
    // above are literals, which the caller must not free.
    return tvx::fail<const char*>(nullptr, tvx::kErrInvalidArgument, "unknown point map type");
}

// Null data gives a new map filled with NaN. Data with own_data true is copied into new storage,
// and the caller keeps its buffer. Data with own_data false is wrapped without a copy.
PointMap PointMap::Create(PointMapType::Enum type, Size size, double* data, bool own_data) {
    tvx::Call call("PointMap::Create", {{"type", tvx::type_value(type)},
                                        {"size", tvx::size_value(size)},
                                        {"data_null", data == nullptr},
                                        {"own_data", own_data}});
    if (call.injected()) return call.result(PointMap{});
    if (!tvx::known_type(type))
        return tvx::fail(PointMap{}, tvx::kErrInvalidArgument,
                         "point map type must be PointsOnly or PointsNormals");
    // Must come before grid_elements is called, so that it only sees positive dimensions.
    if (size.width <= 0 || size.height <= 0)
        return tvx::fail(PointMap{}, tvx::kErrInvalidArgument, "point map size must be positive");
    // Create takes no normals, so a PointsNormals map starts with NaN normals even when its points
    // are copied.
    if (data == nullptr || own_data) return tvx::new_pointmap(type, size, data, nullptr);
    auto object = std::make_shared<tvx::PointMapObject>();
    object->type = type;
    object->size = size;
    // A borrowed pointer: storage stays empty, and the caller's buffer must hold the full grid and
    // outlive each use of the map, including Clone, which reads it.
    object->points = data;
    // The caller's buffer holds points only, so even a wrapped map owns its normals.
    if (type == PointMapType::PointsNormals &&
        !tvx::allocate(tvx::grid_elements(size, 3), tvx::kNaN, &object->normals))
        return PointMap{};
    return tvx::pointmaps().add<PointMap>(std::move(object));
}

void PointMap::Destroy(PointMap pointmap, bool no_reuse) {
    tvx::Call call("PointMap::Destroy",
                   {{"handle", tvx::handle_value(pointmap)}, {"no_reuse", no_reuse}});
    if (call.injected()) return;
    // Only the storage member is named along with the pool. For a wrapped map it is empty, so the
    // caller's buffer is not handed over.
    tvx::destroy_object(tvx::pointmaps(), pointmap, no_reuse, tvx::point_pool(),
                        &tvx::PointMapObject::storage, "point map");
}

bool PointMap::IsValid() const {
    tvx::Call call("PointMap::IsValid", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    // Asks the registry directly instead of going through lookup, so a dead handle is an ordinary
    // answer here and does not reach check_handle.
    return tvx::pointmaps().get(*this) != nullptr;
}

Size PointMap::GetSize() const {
    tvx::Call call("PointMap::GetSize", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(Size{});
    auto object = tvx::lookup(*this);
    // Read without the mutex: the size is set before the map is registered and no method here
    // changes it afterwards.
    return object ? object->size : Size{};
}

// The clone has storage of its own even when the source wraps caller memory, so it does not depend
// on that buffer.
PointMap PointMap::Clone() const {
    tvx::Call call("PointMap::Clone", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(PointMap{});
    auto object = tvx::lookup(*this);
    if (!object) return PointMap{};
    // The points and normals are copied without the mutex, which guards the timestamp here, so
    // nobody may write to them during a clone.
    PointMap clone = tvx::new_pointmap(object->type, object->size, object->points,
                                       object->normals.empty() ? nullptr : object->normals.data());
    // new_pointmap returns a handle, so the object has to be fetched to set its timestamp. Only
    // the source is locked, as the clone's handle has not been given out yet.
    if (auto copy = tvx::pointmaps().get(clone)) {
        std::lock_guard<std::mutex> lock(object->mutex);
        copy->timestamp = object->timestamp;
    }
    return clone;
}

double* PointMap::GetPointDataPtr() {
    tvx::Call call("PointMap::GetPointDataPtr", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<double*>(nullptr);
    auto object = tvx::lookup(*this);
    // For a wrapped map this is the very pointer the caller passed to Create.
    return object ? object->points : nullptr;
}

double* PointMap::GetNormalDataPtr() {
    tvx::Call call("PointMap::GetNormalDataPtr", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<double*>(nullptr);
    auto object = tvx::lookup(*this);
    // A PointsOnly map has no normals; null is then a normal answer, not a handle error.
    if (!object || object->normals.empty()) return nullptr;
    return object->normals.data();
}

std::uint64_t PointMap::GetTimestamp() const {
    tvx::Call call("PointMap::GetTimestamp", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<std::uint64_t>(0);
    auto object = tvx::lookup(*this);
    // A bad handle also gives 0, so the value alone does not tell it from a stored 0.
    if (!object) return 0;
    std::lock_guard<std::mutex> lock(object->mutex);
    return object->timestamp;
}

bool PointMap::SetTimestamp(std::uint64_t timestamp) {
    tvx::Call call("PointMap::SetTimestamp",
                   {{"handle", tvx::handle_value(*this)}, {"timestamp", timestamp}});
    if (call.injected()) return call.result(false);
    auto object = tvx::lookup(*this);
    if (!object) return false;
    // Pairs with the locks in GetTimestamp and Clone, so neither reads the value during the write.
    std::lock_guard<std::mutex> lock(object->mutex);
    object->timestamp = timestamp;
    return true;
}

}  // namespace Tavix

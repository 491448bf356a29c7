/*
 * Holds one process-wide handle table for each kind of data object. An accessor builds its table
 * on the first call, in a function-local static that C++ initialises once even with concurrent
 * callers, and the same step registers a hook that empties the table on reset. A load-time
 * initialiser calls the accessors, so the hooks exist before any object does.
 */
#include "data/data.h"

namespace tvx {
namespace {

template <class T>
HandleTable<T>& resettable_table(const char* what) {
    auto* table = new HandleTable<T>(what);  // never destroyed: handles may be used at exit
    // Capturing the bare pointer is sound because the table is never deleted.
    add_reset_hook([table] { table->clear(); });
    return *table;
}

// Register the reset hooks at load time, not at first use.
[[maybe_unused]] const bool g_data_tables_registered = [] {
    images();
    pointmaps();
    depth_maps();
    confidence_maps();
    correspond_maps();
    meshes();
    return true;
}();

}  // namespace

HandleTable<ImageObject>& images() {
    static auto& table = resettable_table<ImageObject>("image");
    return table;
}

HandleTable<PointMapObject>& pointmaps() {
    static auto& table = resettable_table<PointMapObject>("point map");
    return table;
}

HandleTable<MapObject>& depth_maps() {
    static auto& table = resettable_table<MapObject>("depth map");
    return table;
}

HandleTable<MapObject>& confidence_maps() {
    static auto& table = resettable_table<MapObject>("confidence map");
    return table;
}

HandleTable<MapObject>& correspond_maps() {
    static auto& table = resettable_table<MapObject>("correspondence map");
    return table;
}

HandleTable<MeshObject>& meshes() {
    static auto& table = resettable_table<MeshObject>("mesh");
    return table;
}

}  // namespace tvx

#include "data.h"

namespace tvx {
namespace {

template <class T>
HandleTable<T>& table_with_reset() {
    static HandleTable<T>* table = [] {
        auto* t = new HandleTable<T>;  // never destroyed: handles may be used at exit
        add_reset_hook([t] { t->clear(); });
        return t;
    }();
    return *table;
}

// Distinct tables of the same object type need distinct statics.
template <int Tag>
HandleTable<MapObject>& map_table() {
    static HandleTable<MapObject>* table = [] {
        auto* t = new HandleTable<MapObject>;
        add_reset_hook([t] { t->clear(); });
        return t;
    }();
    return *table;
}

// Register the reset hooks at load time, not at first use.
[[maybe_unused]] const bool g_registered = [] {
    images();
    pointmaps();
    depth_maps();
    confidence_maps();
    correspond_maps();
    meshes();
    return true;
}();

}  // namespace

HandleTable<ImageObject>& images() { return table_with_reset<ImageObject>(); }
HandleTable<PointMapObject>& pointmaps() { return table_with_reset<PointMapObject>(); }
HandleTable<MapObject>& depth_maps() { return map_table<0>(); }
HandleTable<MapObject>& confidence_maps() { return map_table<1>(); }
HandleTable<MapObject>& correspond_maps() { return map_table<2>(); }
HandleTable<MeshObject>& meshes() { return table_with_reset<MeshObject>(); }

}  // namespace tvx

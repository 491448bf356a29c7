// The published world: the console changes it by publishing a new one, and
// each capture keeps the one it started with.
#include "scene/scene.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <type_traits>

namespace tvx {
namespace {

// A bound on what a script can pile up.
constexpr std::size_t kMaxObjects = 10000;

// The solids of the current world, rebuilt when it changes.
struct State {
    // Guards the three members below, which change together.
    std::mutex mutex;
    std::shared_ptr<const World> world;
    std::shared_ptr<const Solids> solids;
    std::uint64_t next_version = 1;
};

// The state is built on first use, so a call during static initialisation finds it ready. It is
// never deleted, so code that runs at exit can still use it.
State& state() {
    static State* s = [] {
        auto* st = new State;
        auto w = std::make_shared<World>();
        w->board_pose = default_board_pose();
        w->version = st->next_version++;
        st->solids = build_solids(*w);
        st->world = std::move(w);
        return st;
    }();
    return *s;
}

// change(world) may return false to leave the world as it was: nothing
// changes, not even its version (which restarts the cameras' frame counts).
template <class F>
void publish(F&& change) {
    // Copies the current world, lets change edit the copy and swaps it in, so holders of the old
    // pointer see no change. The lock is held throughout, which keeps concurrent edits from losing
    // each other; change must therefore not call world() or another publishing function, as the
    // mutex is not recursive.
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto w = std::make_shared<World>(*s.world);
    if constexpr (std::is_same_v<decltype(change(*w)), bool>) {
        if (!change(*w)) return;
    } else {
        change(*w);
    }
    // The version is set after the change because set_default_scene replaces the whole World,
    // version included.
    w->version = s.next_version++;
    // The solids are built before the world is replaced, so an exception here leaves the old pair
    // in place.
    s.solids = build_solids(*w);
    s.world = std::move(w);
}

// Registers the hook during static initialisation; the bool exists only to give the call a place
// to run.
const bool g_scene_registered = (add_reset_hook([] { set_default_scene(); }), true);

std::shared_ptr<const Solids> solids_of(const World& w) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Versions are not reused, so equal versions mean that the stored solids belong to w. A caller
    // still holding an older world gets solids built afresh from it.
    if (s.world->version == w.version) return s.solids;
    return build_solids(w);
}

}  // namespace

std::shared_ptr<const World> world() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.world;
}

void set_default_scene() {
    publish([](World& w) {
        w = World{};
        w.board_pose = default_board_pose();
    });
}

void set_built_in_scene(SceneKind kind) {
    publish([&](World& w) {
        w.kind = kind;
        w.board_pose = default_board_pose();
    });
}

int add_object(std::shared_ptr<const TriangleMesh> mesh, const Pose& pose, double albedo, double gloss,
               const std::string& name, std::string* error) {
    // Unlike next_object_id, which a reset replaces along with the World, this counter runs on, so
    // two objects that get the same id before and after a reset still differ in serial.
    static std::atomic<std::uint64_t> serials{1};
    int id = -1;
    publish([&](World& w) {
        // Object 10,000 is still accepted and the next is refused. In that case error must not be
        // null, id stays -1 and no new version is published.
        if (w.objects.size() >= kMaxObjects || w.next_object_id == std::numeric_limits<int>::max()) {
            *error = "the world holds " + std::to_string(w.objects.size()) + " objects, the most it takes";
            return false;
        }
        id = w.next_object_id++;
        SceneObject o;
        o.id = id;
        o.name = name.empty() ? "object " + std::to_string(id) : name;
        // The pose is kept for the listing only; the mesh's triangles are already in world
        // coordinates. The mesh must not be null, as building the solids reads its box.
        o.pose = pose;
        o.albedo = albedo;
        o.gloss = gloss;
        o.mesh = std::move(mesh);
        o.serial = serials++;
        w.objects.push_back(std::move(o));
        return true;
    });
    return id;
}

bool remove_object(int id) {
    bool found = false;
    publish([&](World& w) {
        auto it = std::find_if(w.objects.begin(), w.objects.end(), [id](const SceneObject& o) { return o.id == id; });
        if (it == w.objects.end()) return false;
        // Erasing keeps the others in order of id, which the gloss lookup relies on.
        w.objects.erase(it);
        found = true;
        return true;
    });
    return found;
}

std::vector<ObjectInfo> objects_of(const World& w) { return solid_objects(*solids_of(w)); }

void set_plane_scene(const Pose& plane_pose, double albedo) {
    publish([&](World& w) {
        w.kind = SceneKind::Plane;
        w.plane_pose = plane_pose;
        w.plane_albedo = albedo;
    });
}

void set_seed(std::uint64_t seed) {
    publish([&](World& w) { w.seed = seed; });
}

void set_ambient(double level) {
    publish([&](World& w) { w.ambient = level; });
}

void set_device_pose(const std::string& serial, const Pose& pose) {
    publish([&](World& w) { w.device_poses[serial] = pose; });
}

void set_replay(const std::string& serial, std::shared_ptr<const World::Recording> recording) {
    publish([&](World& w) {
        // A null recording removes the serial's entry.
        if (recording) w.replays[serial] = std::move(recording);
        else w.replays.erase(serial);
    });
}

// The tracer shares ownership of the solids, so it keeps tracing the same world after a new one is
// published.
Tracer::Tracer(const World& w) : solids_(solids_of(w)) {}

Hit Tracer::trace(Vec3 origin, Vec3 dir, double min_s, double footprint_per_s) const {
    return trace_solids(*solids_, origin, dir, min_s, footprint_per_s);
}

// Since the direction is the whole segment, s runs from 0 to 1 along it. Leaving out a millionth
// at each end keeps the surfaces the two points lie on from blocking their own segment; over 1 m
// that is a micrometre.
bool Tracer::occluded(Vec3 from, Vec3 to) const { return segment_blocked(*solids_, from, to - from, 1e-6, 1 - 1e-6); }

float Tracer::gloss(int object_id) const { return gloss_of(*solids_, object_id); }

// The qualifier is needed because the member's name hides the free function inside the class.
bool Tracer::has_meshes() const { return tvx::has_meshes(*solids_); }

}  // namespace tvx

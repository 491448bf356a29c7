// The published world: the console changes it by publishing a new one, and
// each capture keeps the one it started with.
#include "scene/scene.h"

#include <mutex>

namespace tvx {
namespace {

// The solids of the current world, rebuilt when it changes.
struct State {
    std::mutex mutex;
    std::shared_ptr<const World> world;
    std::shared_ptr<const Solids> solids;
    std::uint64_t next_version = 1;
};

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

template <class F>
void publish(F&& change) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto w = std::make_shared<World>(*s.world);
    change(*w);
    w->version = s.next_version++;
    s.solids = build_solids(*w);
    s.world = std::move(w);
}

const bool g_scene_registered = (add_reset_hook([] { set_default_scene(); }), true);

std::shared_ptr<const Solids> solids_of(const World& w) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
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

void set_replay(const std::string& serial, std::shared_ptr<const World::Replay> replay) {
    publish([&](World& w) {
        if (replay) w.replays[serial] = std::move(replay);
        else w.replays.erase(serial);
    });
}

Tracer::Tracer(const World& w) : solids_(solids_of(w)) {}

Hit Tracer::trace(Vec3 origin, Vec3 dir, double min_s, double footprint_per_s) const {
    return trace_solids(*solids_, origin, dir, min_s, footprint_per_s);
}

bool Tracer::occluded(Vec3 from, Vec3 to) const {
    Hit h = trace_solids(*solids_, from, to - from, 1e-6, 0);
    return h.found && h.s < 1 - 1e-6;
}

}  // namespace tvx

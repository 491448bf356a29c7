/*
 * Keeps one process-wide list of stage and hook pairs, and walks it once per stage for a closing
 * camera, so registration order matters only between hooks of the same stage.
 */
#include "camera/lifecycle.h"

#include <utility>
#include <vector>

namespace tvx {
namespace {

std::vector<std::pair<CloseStage, CloseHook>>& close_hooks() {
    static auto* hooks = new std::vector<std::pair<CloseStage, CloseHook>>;  // never destroyed: cameras close at exit
    return *hooks;
}

}  // namespace

void on_camera_close(CloseStage stage, CloseHook hook) { close_hooks().emplace_back(stage, hook); }

void run_close_hooks(CameraObject& camera) {
    for (CloseStage stage : {CloseStage::kStopWork, CloseStage::kReleaseFrames})
        for (const auto& [when, hook] : close_hooks())
            if (when == stage) hook(camera);
}

}  // namespace tvx

#include "camera/device_settings.h"

#include <map>
#include <memory>

namespace tvx {
namespace {

struct SettingsTable {
    // A leaf lock: taken with a camera's mutex held, never the other way round.
    std::mutex mutex;
    std::map<std::weak_ptr<DeviceObject>, DeviceSettings, std::owner_less<std::weak_ptr<DeviceObject>>> devices;
};

SettingsTable& settings_table() {
    static auto* table = new SettingsTable;  // never destroyed: reset hooks may run at exit
    return *table;
}

void reset_settings() {
    SettingsTable& t = settings_table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.devices.clear();
}

const bool g_device_settings_registered = (add_reset_hook(reset_settings), true);

}  // namespace

std::mutex& device_settings_mutex() { return settings_table().mutex; }

DeviceSettings& device_settings_locked(const CameraObject& camera) {
    SettingsTable& t = settings_table();
    auto [entry, added] = t.devices.try_emplace(std::weak_ptr<DeviceObject>(camera.device));
    if (added) {
        entry->second.user_sets[0].name = "Default";
        for (int i = 1; i < Tavix::kUserSetCount; ++i) entry->second.user_sets[i].name = "UserSet" + std::to_string(i);
    }
    return entry->second;
}

}  // namespace tvx

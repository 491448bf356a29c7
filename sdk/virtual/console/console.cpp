/*
 * Assembles the tavix_sim Python module: once PyTavix is loaded, each bind function adds its own
 * area to the one module object, and an exception thrown by any of them makes the import fail.
 */
#include "console/console.h"

PYBIND11_MODULE(tavix_sim, m) {
    namespace py = pybind11;
    // The console hands out PyTavix objects, whose classes PyTavix registers.
    py::module_::import("PyTavix");
    m.doc() = "Console of the Tavix virtual device: call log, injected answers, devices and scenes.";
    tvx::console::bind_core(m);
    tvx::console::bind_options(m);
    tvx::console::bind_data(m);
    tvx::console::bind_maps(m);
    tvx::console::bind_files(m);
    tvx::console::bind_devices(m);
    tvx::console::bind_scene(m);
    tvx::console::bind_live_objects(m);
    tvx::console::bind_bare(m);
    tvx::console::bind_tools(m);
    tvx::console::bind_timing(m);
    tvx::console::bind_truth(m);
    tvx::console::bind_replay(m);
}

// The fixed line scan of the virtual X2: a belt at the device's middle
// working distance carries the console's object through a laser plane seen
// by the left camera at a triangulation angle (linescan/laser_rig.h); each
// profile is found in the camera's rows near the line (linescan/profile.h).
// Profile k is taken at the (k+1)-th trigger: every 1 / rate (SoftWare and
// FixedRate; fixed_rate in kHz, profiles per millisecond) or every
// encoder_trigger_interval encoder ticks (HardWare). Its points: x across the
// belt, y the belt travel since the start, z the distance from the camera
// along the belt's normal; metres, NaN where no line was found. The scan runs
// on its own thread in real time.
#include "linescan/line_scan.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <new>
#include <string>
#include <thread>

#include "camera/lifecycle.h"
#include "camera/option_rules.h"
#include "core/storage.h"
#include "data/data.h"
#include "linescan/profile.h"
#include "scene/scene.h"

namespace tvx {

using Clock = std::chrono::steady_clock;

struct LineScan {
    std::mutex thread_mutex;  // serialises starting and joining `thread`; taken before `mutex`
    std::mutex mutex;  // guards everything below but `thread`
    std::condition_variable wake;
    bool started = false;   // from Start to Stop
    bool running = false;   // the thread still takes profiles
    bool stop = false;
    int rows_total = 0, rows_done = 0;
    std::uint64_t scans = 0;       // started on this camera since the world below, numbering their noise
    std::uint64_t world_version = 0;
    double period_ms = 0;          // between triggers
    double travel_mm = 0;          // belt travel between triggers
    double ticks_per_ms = 0;       // of the encoder
    double scan_ms = 0;
    Clock::time_point start;
    std::int64_t final_ticks = 0;  // once the scan ended
    std::vector<std::uint64_t> stamps;  // reserved for every profile at the start
    std::string failure;  // why the scan ended early, for the next GetFixedLineScanPointMap
    std::shared_ptr<PointMapObject> points;
    Tavix::PointMap handle;  // registered at the first Get
    std::thread thread;

    ~LineScan() { join(); }
    void join() {
        std::lock_guard<std::mutex> joining(thread_mutex);
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }
    std::int64_t ticks() const {  // mutex held
        if (!running) return final_ticks;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return static_cast<std::int64_t>(std::floor(std::min(ms, scan_ms) * ticks_per_ms));
    }
};

namespace {

constexpr int kMaxProfiles = 10000;

struct Belt {
    std::mutex mutex;
    LineScanObject object;
};

Belt& belt() {
    static Belt* b = new Belt;
    return *b;
}

const bool g_line_scan_registered = (add_reset_hook([] { set_line_scan_object(LineScanObject{}); }), true);

std::shared_ptr<LineScan> scan_of(CameraObject& camera) {
    std::lock_guard<std::mutex> lock(camera.mutex);
    if (!camera.line_scan) camera.line_scan = std::make_shared<LineScan>();
    return camera.line_scan;
}

void run_profiles(LineScan* scan, std::unique_lock<std::mutex>& lock, ProfileMaker& maker, int width,
                  std::uint64_t first_stamp) {
    lock.lock();
    double* points = scan->points->points;
    for (int k = 0; k < scan->rows_total;) {
        const double due_ms = (k + 1) * scan->period_ms;
        const auto due = scan->start + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double, std::milli>(due_ms));
        if (scan->wake.wait_until(lock, due, [&] { return scan->stop; })) break;
        lock.unlock();
        maker.take(k, (k + 1) * scan->travel_mm, points + 3 * std::size_t(k) * width);
        lock.lock();
        scan->stamps.push_back(first_stamp + static_cast<std::uint64_t>(std::llround(due_ms * 1000)));
        scan->rows_done = ++k;
    }
}

// The scan thread. Nothing may escape it: an exception would end the process.
// A scan that fails says why at the next GetFixedLineScanPointMap.
void take_profiles(LineScan* scan, std::shared_ptr<ProfileMaker> maker, int width, std::uint64_t first_stamp) {
    std::unique_lock<std::mutex> lock(scan->mutex, std::defer_lock);
    try {
        run_profiles(scan, lock, *maker, width, first_stamp);
    } catch (const std::exception& e) {
        if (!lock.owns_lock()) lock.lock();
        const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
        try {
            scan->failure = "the fixed line scan failed after " + std::to_string(scan->rows_done) + " of " +
                            std::to_string(scan->rows_total) + " profiles: " + (memory ? "out of memory" : e.what());
        } catch (const std::bad_alloc&) {
            scan->failure = "out of memory";  // short enough to need no allocation
        }
    }
    // A finished scan's belt stopped at its last trigger; a stopped one where it was.
    scan->final_ticks = scan->rows_done == scan->rows_total
                            ? static_cast<std::int64_t>(
                                  std::floor(scan->rows_total * scan->period_ms * scan->ticks_per_ms + 1e-9))
                            : scan->ticks();
    scan->running = false;
}

bool start(CameraObject& camera, const Tavix::X2::CaptureOptions& o) {
    const Tavix::DeviceInfo& info = camera.device->info;
    if (!(static_cast<std::uint32_t>(info.support_capture_mode) & Tavix::CaptureMode_FixedLineScan))
        return fail(false, kErrNotAvailable, "the device does not support CaptureMode_FixedLineScan");
    if (!refuse_options(camera, o)) return false;
    const LineScanObject b = line_scan_object();
    const auto scene = world();
    const CameraModel model = camera_model(*scene, info, Tavix::CameraID_Left);
    const double belt_mm = 0.5 * (info.workingdist_near_mm + info.workingdist_far_mm);
    if (!(belt_mm > 0))
        return fail(false, kErrNotAvailable,
                    "the device's working distance puts the belt at " + std::to_string(belt_mm) +
                        " mm: no line to triangulate");
    const double speed = b.speed_mm_s / 1000.0;  // mm per ms
    const double fastest_khz = 1000.0 / o.line_scanner_exposure_time_us;  // a profile lasts its exposure
    double period_ms = 0, travel_mm = 0;
    if (o.trigger_mode == Tavix::TriggerMode_HardWare) {
        travel_mm = o.encoder_trigger_interval / b.ticks_per_mm;
        period_ms = speed > 0 ? travel_mm / speed : std::numeric_limits<double>::infinity();
        if (1.0 / period_ms > fastest_khz)
            return fail(false, kErrInvalidArgument,
                        "encoder triggers come faster than line_scanner_exposure_time_us allows");
    } else {
        double rate_khz = o.fixed_rate;  // the options' check holds it to what the exposure allows
        if (o.auto_set_fixed_rate) {  // square cells: the travel of a profile equals a column's width on the belt
            const double pitch_mm = belt_mm / model.fx;
            rate_khz = std::min(fastest_khz, std::max(1e-3, speed / pitch_mm));
        }
        period_ms = 1.0 / rate_khz;
        travel_mm = speed * period_ms;
    }
    const double rows = std::floor(o.line_scanner_scan_time_ms / period_ms + 1e-9);
    if (rows > kMaxProfiles)
        return fail(false, kErrInvalidArgument,
                    "the scan would take " + std::to_string(rows) + " profiles, more than " +
                        std::to_string(kMaxProfiles) + ": shorten line_scanner_scan_time_ms or lower the rate");

    auto scan = scan_of(camera);
    std::lock_guard<std::mutex> joining(scan->thread_mutex);
    std::unique_lock<std::mutex> lock(scan->mutex);
    if (scan->started) return fail(false, kErrState, "a fixed line scan is running: call StopFixedLineScan first");
    lock.unlock();
    if (scan->thread.joinable()) scan->thread.join();  // a finished scan's thread
    lock.lock();
    std::shared_ptr<ProfileMaker> maker;
    if (scan->world_version != scene->version) scan->scans = 0, scan->world_version = scene->version;
    try {  // the n-th scan after the seed or the scene was set repeats, as captures do
        maker = std::make_shared<ProfileMaker>(LaserRig(model, belt_mm), b, o, scene->seed, ++scan->scans);
    } catch (const std::bad_alloc&) {
        return fail(false, kErrInvalidArgument, "not enough memory for the scan's profile geometry");
    }
    auto points = std::make_shared<PointMapObject>();
    points->type = Tavix::PointMapType::PointsOnly;
    points->size = {model.width, static_cast<int>(rows)};
    if (!allocate(3 * std::size_t(model.width) * std::size_t(rows), kNaN, &points->storage)) return false;
    points->points = points->storage.data();
    if (scan->handle.index) pointmaps().remove(scan->handle);  // the previous scan's map
    scan->handle = Tavix::PointMap{};
    scan->points = points;
    scan->started = scan->running = true;
    scan->stop = false;
    scan->rows_total = static_cast<int>(rows);
    scan->rows_done = 0;
    scan->period_ms = period_ms;
    scan->travel_mm = travel_mm;
    scan->ticks_per_ms = speed * b.ticks_per_mm;
    scan->scan_ms = o.line_scanner_scan_time_ms;
    scan->failure.clear();
    scan->stamps.clear();
    try {
        scan->stamps.reserve(static_cast<std::size_t>(rows));
    } catch (const std::bad_alloc&) {
        scan->started = scan->running = false;
        return fail(false, kErrInvalidArgument, "not enough memory for the scan's timestamps");
    }
    const std::uint64_t first_stamp = camera_timestamp_us(camera);
    points->timestamp = first_stamp + static_cast<std::uint64_t>(std::llround(period_ms * 1000));
    scan->start = Clock::now();
    try {
        scan->thread = std::thread(take_profiles, scan.get(), std::move(maker), model.width, first_stamp);
    } catch (const std::exception& e) {  // no thread (or no memory for its arguments)
        scan->started = scan->running = false;
        return fail(false, kErrNotAvailable, std::string("cannot start the fixed line scan: ") + e.what());
    }
    return true;
}

bool finish(LineScan& scan) {
    std::lock_guard<std::mutex> joining(scan.thread_mutex);
    std::unique_lock<std::mutex> lock(scan.mutex);
    if (!scan.started) return fail(false, kErrState, "no fixed line scan is running: call StartFixedLineScan first");
    scan.stop = true;
    lock.unlock();
    scan.wake.notify_all();
    if (scan.thread.joinable()) scan.thread.join();
    lock.lock();
    scan.started = false;
    // A scan stopped early keeps the profiles it took. Only then does the size
    // change: a finished scan's map may already be in a caller's hands.
    if (scan.points->size.height != scan.rows_done) scan.points->size.height = scan.rows_done;
    return true;
}

Tavix::PointMap result(LineScan& scan) {
    std::lock_guard<std::mutex> lock(scan.mutex);
    if (!scan.points) return fail(Tavix::PointMap{}, kErrState, "no fixed line scan yet: call StartFixedLineScan first");
    if (scan.running)
        return fail(Tavix::PointMap{}, kErrState,
                    "the fixed line scan is still running: " + std::to_string(scan.rows_done) + " of " +
                        std::to_string(scan.rows_total) + " profiles");
    if (!scan.failure.empty()) return fail(Tavix::PointMap{}, kErrState, scan.failure);
    if (scan.rows_done == 0) return fail(Tavix::PointMap{}, kErrState, "the fixed line scan took no profiles");
    if (!scan.handle.index) scan.handle = pointmaps().add<Tavix::PointMap>(scan.points);
    if (!pointmaps().get(scan.handle))
        return fail(Tavix::PointMap{}, kErrState, "the fixed line scan's point map was destroyed");
    return scan.handle;
}

}  // namespace

void set_line_scan_object(const LineScanObject& object) {
    std::lock_guard<std::mutex> lock(belt().mutex);
    belt().object = object;
}

LineScanObject line_scan_object() {
    std::lock_guard<std::mutex> lock(belt().mutex);
    return belt().object;
}

std::int64_t line_scan_encoder(CameraObject& camera) {
    auto scan = scan_of(camera);
    std::lock_guard<std::mutex> lock(scan->mutex);
    return scan->ticks();
}

std::pair<int, int> line_scan_progress(CameraObject& camera) {
    auto scan = scan_of(camera);
    std::lock_guard<std::mutex> lock(scan->mutex);
    return {scan->rows_done, scan->rows_total};
}

std::vector<std::uint64_t> line_scan_row_timestamps(CameraObject& camera) {
    auto scan = scan_of(camera);
    std::lock_guard<std::mutex> lock(scan->mutex);
    return scan->stamps;
}

void end_line_scan(CameraObject& camera) {
    std::shared_ptr<LineScan> scan;
    {
        std::lock_guard<std::mutex> lock(camera.mutex);
        scan = camera.line_scan;
    }
    if (!scan) return;
    scan->join();
    std::lock_guard<std::mutex> lock(scan->mutex);
    scan->started = scan->running = false;
    if (scan->handle.index) pointmaps().remove(scan->handle);
    scan->handle = Tavix::PointMap{};
    scan->points.reset();
    scan->failure.clear();
    scan->rows_done = scan->rows_total = 0;
}

namespace {
const bool g_ends_with_camera = (on_camera_close(CloseStage::kStopWork, end_line_scan), true);
}  // namespace

}  // namespace tvx

namespace Tavix {

namespace {

bool start_scan(const tvx::Call& call, const X2& handle, const X2::CaptureOptions* options) {
    if (call.injected()) return call.result(false);
    auto camera = tvx::find_camera(handle, true);
    return camera && tvx::start(*camera, options ? *options : X2::CaptureOptions{});
}

}  // namespace

bool X2::StartFixedLineScan(const CaptureOptions& options) {
    tvx::Call call("X2::StartFixedLineScan", {{"handle", tvx::handle_value(*this)}, {"options", tvx::address_value(&options)}});
    return start_scan(call, *this, &options);
}

bool X2::StartFixedLineScan() {
    tvx::Call call("X2::StartFixedLineScan", {{"handle", tvx::handle_value(*this)}});
    return start_scan(call, *this, nullptr);
}

PointMap X2::GetFixedLineScanPointMap() {
    tvx::Call call("X2::GetFixedLineScanPointMap", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(PointMap{});
    auto camera = tvx::find_camera(*this, true);
    return camera ? tvx::result(*tvx::scan_of(*camera)) : PointMap{};
}

bool X2::GetFixedLineScanPointMap(PointMap& pointmap) {
    tvx::Call call("X2::GetFixedLineScanPointMap", {{"handle", tvx::handle_value(*this)}, {"pointmap", tvx::handle_value(pointmap)}});
    if (call.injected()) {
        call.out_handles("pointmap", &pointmap, 1);
        return call.result(false);
    }
    auto camera = tvx::find_camera(*this, true);
    if (!camera) return false;
    const PointMap scanned = tvx::result(*tvx::scan_of(*camera));
    if (!scanned.index) return false;
    pointmap = scanned;
    return true;
}

bool X2::StopFixedLineScan() {
    tvx::Call call("X2::StopFixedLineScan", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::find_camera(*this, true);
    return camera && tvx::finish(*tvx::scan_of(*camera));
}

}  // namespace Tavix

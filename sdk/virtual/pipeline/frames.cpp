/*
 * Hands out a camera's current frame handles, builds its mesh on request, and holds the render and
 * output transform its captures use. The frame, drift and transform calls reach the shared
 * CaptureState through state_of, which takes camera.mutex only briefly, and then work under the
 * state's own mutex. Renders sit behind a separate mutex. A hook registered at static
 * initialisation empties the store when a camera closes.
 */
#include "pipeline/frames.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "camera/lifecycle.h"

namespace tvx {

// Creates the state under camera.mutex, so concurrent first calls share one. The mutex is not
// recursive, so a caller must not already hold it. The returned shared_ptr keeps the state alive
// after the lock is gone.
std::shared_ptr<CaptureState> state_of(CameraObject& camera) {
    std::lock_guard<std::mutex> lock(camera.mutex);
    if (!camera.capture) camera.capture = std::make_shared<CaptureState>();
    return camera.capture;
}

std::shared_ptr<const RenderCache> camera_render(CameraObject& camera, const World& w, Tavix::CameraID camid,
                                                 bool with_3d) {
    // Rendered before any lock is taken here, so a slow render holds up neither captures nor other
    // users of the slots.
    auto render = render_cache(w, camera.device->info, camid, with_3d);
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->render_mutex);
    // Every camid other than the right one shares slot 0 and replaces the render held there.
    state->renders[camid == Tavix::CameraID_Right ? 1 : 0] = render;
    return render;
}

void release_frames(CameraObject& camera) {
    std::shared_ptr<CaptureState> state;
    {
        std::lock_guard<std::mutex> lock(camera.mutex);
        // Read directly rather than through state_of, so that closing a camera that never captured
        // does not create a state.
        state = camera.capture;
    }
    if (!state) return;
    // Taken after camera.mutex is released: waiting here for a running capture does not block
    // others who need the camera.
    std::lock_guard<std::mutex> lock(state->mutex);
    state->release_all();
}

namespace {

// Frames outlive neither Close nor Destroy.
const bool g_released_with_camera = (on_camera_close(CloseStage::kReleaseFrames, release_frames), true);

template <class H>
H current(CameraObject& camera, H Frames::*member, bool needs_3d) {
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    const H handle = state->frames.*member;
    // Index 0 means no frame; the checks below only choose which reason to report.
    if (handle.index) return handle;
    if (!needs_3d && state->image_off)
        return fail(H{}, kErrState, "the last capture had enable_2d_in_capture false: it took no image");
    if (needs_3d && (state->frames.image.index || state->frames.image_right.index))
        return fail(H{}, kErrState, "the last capture was a 2D capture: it made no 3D data");
    return fail(H{}, kErrState, "no capture yet: call Capture first");
}

}  // namespace

// The last argument does not change the lookup, only the error given for an empty handle.
Tavix::Image frame_image(CameraObject& camera) { return current(camera, &Frames::image, false); }
Tavix::PointMap frame_pointmap(CameraObject& camera) { return current(camera, &Frames::pointmap, true); }
Tavix::DepthMap frame_depth(CameraObject& camera) { return current(camera, &Frames::depth, true); }
Tavix::ConfidenceMap frame_confidence(CameraObject& camera) { return current(camera, &Frames::confidence, true); }

DriftApplied last_drift(CameraObject& camera) {
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    // Releasing frames does not reset the drift, so it outlasts them; before any 3D capture it is
    // all zeros.
    return state->drift;
}

Tavix::Mesh frame_mesh(CameraObject& camera) {
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    Frames& f = state->frames;
    // Built once per capture: later calls return the same handle until release() removes it. An
    // empty result is not remembered, so the next call triangulates again.
    if (f.mesh.index) return f.mesh;
    // f.points is dereferenced below without a check, so whatever sets have_3d must also set
    // frames.points; release() clears both.
    if (!state->have_3d) {
        if (f.image.index) return fail(Tavix::Mesh{}, kErrState, "the last capture was a 2D capture: it made no 3D data");
        return fail(Tavix::Mesh{}, kErrState, "no capture yet: call Capture first");
    }
    // Neighbours further apart than a few pixels' footprint are not joined.
    f.mesh = triangulate(f.points->size, f.points->points, 0.01);
    return f.mesh;
}

namespace {

// Keeps a camera's output frame: a selector among `frames` and a rigid 4x4.
template <class Options>
bool store_custom_transform(CameraObject& camera, const Options& options, Options CaptureState::*slot,
                            std::initializer_list<int> frames, const char* refusal) {
    // Both checks come before the store, so refused options leave the previous ones in force.
    if (std::find(frames.begin(), frames.end(), int(options.coordinate_select)) == frames.end())
        return fail(false, kErrInvalidArgument,
                    "coordinate_select " + std::to_string(options.coordinate_select) + refusal);
    Pose pose;
    // The pose serves only as a check and is discarded; the options are stored as given. The
    // matrix must be valid even when the selector is Disabled.
    if (!pose_from_matrix(options.transform, &pose))
        return fail(false, kErrInvalidArgument,
                    "transform must be a finite invertible 4x4 matrix whose last row is 0 0 0 1");
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    (*state).*slot = options;
    return true;
}

template <class Options>
Options stored_custom_transform(CameraObject& camera, Options CaptureState::*slot) {
    auto state = state_of(camera);
    std::lock_guard<std::mutex> lock(state->mutex);
    // Copied while the lock is held. Releasing frames leaves these slots alone, so a transform
    // outlasts the frames.
    return (*state).*slot;
}

}  // namespace

bool set_custom_transform(CameraObject& camera, const Tavix::X1::CustomTransformOptions& options) {
    using CT = Tavix::X1::CustomTransformOptions;
    return store_custom_transform(camera, options, &CaptureState::custom,
                                  {CT::CoordinateSelect_Disabled, CT::CoordinateSelect_Camera,
                                   CT::CoordinateSelect_CaliBoard},
                                  " is not a frame of an X1");
}

Tavix::X1::CustomTransformOptions custom_transform(CameraObject& camera) {
    return stored_custom_transform(camera, &CaptureState::custom);
}

bool set_custom_transform_x2(CameraObject& camera, const Tavix::X2::CustomTransformOptions& options) {
    using CT = Tavix::X2::CustomTransformOptions;
    // Kept in a slot of its own, so setting it leaves the X1 options unchanged.
    return store_custom_transform(camera, options, &CaptureState::custom_x2,
                                  {CT::CoordinateSelect_Disabled, CT::CoordinateSelect_CameraLeft,
                                   CT::CoordinateSelect_CameraRight, CT::CoordinateSelect_CaliBoard},
                                  " is not a frame of this device (the extra camera has no 3D data)");
}

Tavix::X2::CustomTransformOptions custom_transform_x2(CameraObject& camera) {
    return stored_custom_transform(camera, &CaptureState::custom_x2);
}

Tavix::Image frame_image_right(CameraObject& camera) { return current(camera, &Frames::image_right, false); }
Tavix::CorrespondMap frame_correspond(CameraObject& camera) { return current(camera, &Frames::correspond, true); }

}  // namespace tvx

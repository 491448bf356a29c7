// The frame store: each camera's current frames, the storage kept for its
// next ones, and the options and output frame its captures use.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "camera/camera.h"
#include "core/storage.h"
#include "data/data.h"
#include "pipeline/drift.h"
#include "pipeline/render_cache.h"

namespace tvx {

struct Frames {
    Tavix::Image image;        // an X2: its left camera's
    Tavix::Image image_right;  // an X2: its right camera's
    Tavix::CorrespondMap correspond;
    Tavix::PointMap pointmap;
    Tavix::DepthMap depth;
    Tavix::ConfidenceMap confidence;
    Tavix::Mesh mesh;
    std::shared_ptr<PointMapObject> points;  // for the mesh
};

// Destroys the object of `handle`; its storage becomes the spare buffers when
// nobody else holds the object.
template <class T, class H, class E, class... More>
void recycle(HandleTable<T>& table, H& handle, PageBuffer<E> T::*storage, PageBuffer<E>* spare, More... more) {
    std::shared_ptr<T> object = table.remove(handle);
    handle = H{};
    if (!object || !sole_holder(object)) return;
    *spare = std::move((*object).*storage);
    if constexpr (sizeof...(More) == 2) {
        auto [storage2, spare2] = std::make_tuple(more...);
        *spare2 = std::move((*object).*storage2);
    }
}

// Takes `spare` as the new buffer when it has the size, else allocates.
template <class E>
bool take(PageBuffer<E>* spare, std::size_t n, PageBuffer<E>* out) {
    if (spare->size() == n) {
        *out = std::move(*spare);
        spare->clear();
        return true;
    }
    spare->clear();
    return allocate(n, E{}, out);
}

// What the last capture was taken with, kept so that its ground truth can be
// worked out later, on request, as it was: the world, render, options and
// output frame of that moment. Made whole by each capture (no default
// construction: a default options record would be an SDK call).
struct CaptureContext {
    std::shared_ptr<const World> world;
    std::shared_ptr<const RenderCache> cache;  // of the camera whose grid the frames are on
    std::shared_ptr<const RenderCache> other;  // an X2's right camera, when the capture used it
    Tavix::X1::CaptureOptions options;
    Tavix::CameraID camid = Tavix::CameraID_NONE;
    bool take_3d = false;
    bool replayed = false;
    std::uint64_t frame = 0;  // the noise's frame number
    Pose out;                 // camera coordinates to the point map's
    bool stereo = false;      // an X2's 3D capture: the right camera had to see each point
};

// Per-camera capture state: the current frames, storage kept for the next
// ones, the last options and the output frame.
struct CaptureState {
    std::mutex mutex;  // serialises captures; guards everything below
    bool have_options = false;
    Tavix::X1::CaptureOptions last_options{};
    Tavix::X1::CaptureOptions in_force{};  // the last capture's, given or not
    Tavix::X1::CustomTransformOptions custom;
    Tavix::X2::CustomTransformOptions custom_x2;
    std::uint64_t world_version = 0;
    std::uint64_t frame = 0;  // captures since the world last changed
    Frames frames;
    bool have_3d = false;
    bool image_off = false;  // the last capture was told not to take the image
    std::shared_ptr<const RenderCache> cache;  // of the last 3D capture
    Tavix::X1::CaptureOptions used{};          // its options
    DriftApplied drift;                        // and the drift it took
    std::shared_ptr<CaptureContext> context;   // of the current frames; null: none
    bool have_x2_options = false;
    Tavix::X2::CaptureOptions last_x2{};
    float projector_tint[3] = {1, 1, 1};  // an X2's projector colour for its next capture
    PageBuffer<std::uint8_t> spare_pixels, spare_pixels_right;
    PageBuffer<double> spare_correspond;
    PageBuffer<double> spare_points, spare_normals, spare_depth, spare_confidence;
    std::vector<double> scratch;

    // The renders the camera captures and previews with (its own camera, and
    // an X2's right one), held while the camera lives: the renders' only
    // owners, so that they leave with Destroy and reset, and an Open after a
    // Close finds them.
    // Guarded by render_mutex alone, so that a preview need not wait for a
    // capture.
    std::mutex render_mutex;
    std::shared_ptr<const RenderCache> renders[2];

    void release() {
        recycle(images(), frames.image, &ImageObject::storage, &spare_pixels);
        recycle(images(), frames.image_right, &ImageObject::storage, &spare_pixels_right);
        recycle(correspond_maps(), frames.correspond, &MapObject::values, &spare_correspond);
        frames.points.reset();  // so that the point map's storage can be kept
        recycle(pointmaps(), frames.pointmap, &PointMapObject::normals, &spare_normals, &PointMapObject::storage,
                &spare_points);
        recycle(depth_maps(), frames.depth, &MapObject::values, &spare_depth);
        recycle(confidence_maps(), frames.confidence, &MapObject::values, &spare_confidence);
        if (frames.mesh.index) meshes().remove(frames.mesh);
        frames.mesh = Tavix::Mesh{};
        have_3d = false;
        image_off = false;
        context.reset();
    }
    // release(), and the spare buffers and scratch go back to the system
    // too: a closed camera keeps only its renders.
    void release_all() {
        release();
        for (auto* spare : {&spare_pixels, &spare_pixels_right}) spare->clear();
        for (auto* spare : {&spare_correspond, &spare_points, &spare_normals, &spare_depth, &spare_confidence})
            spare->clear();
        std::vector<double>().swap(scratch);
    }
    ~CaptureState() { release(); }
};

// The camera's capture state, made on first use.
std::shared_ptr<CaptureState> state_of(CameraObject& camera);

// The drift the camera's last 3D capture took.
TVX_EXPORT DriftApplied last_drift(CameraObject& camera);

// The render of the camera `camid` of the camera's device for the world `w`,
// kept by the camera while it lives; with what 3D captures read when
// `with_3d`. Takes camera.mutex and the state's render_mutex briefly:
// hold neither.
std::shared_ptr<const RenderCache> camera_render(CameraObject& camera, const World& w, Tavix::CameraID camid,
                                                 bool with_3d = true);

// What the entry points read of the store. Each expects a camera found open
// by find_camera and sets the last error when it fails.

// Destroys the camera's current frames and hands back the storage it kept
// for its next ones. Runs as a close hook at Close and Destroy.
void release_frames(CameraObject& camera);
// The current frames; the empty handle, with the last error set, when the
// last capture made none.
Tavix::Image frame_image(CameraObject& camera);
Tavix::PointMap frame_pointmap(CameraObject& camera);
Tavix::DepthMap frame_depth(CameraObject& camera);
Tavix::ConfidenceMap frame_confidence(CameraObject& camera);
Tavix::Mesh frame_mesh(CameraObject& camera);
bool set_custom_transform(CameraObject& camera, const Tavix::X1::CustomTransformOptions& options);
Tavix::X1::CustomTransformOptions custom_transform(CameraObject& camera);
// An X2's frames.
Tavix::Image frame_image_right(CameraObject& camera);
bool set_custom_transform_x2(CameraObject& camera, const Tavix::X2::CustomTransformOptions& options);
Tavix::X2::CustomTransformOptions custom_transform_x2(CameraObject& camera);
Tavix::CorrespondMap frame_correspond(CameraObject& camera);

// A getter of a camera's current frames: the injected answer, or the frame of
// an open camera (an empty handle, with the last error set, otherwise).
template <class H, class Camera>
H current_frame(const Call& call, const Camera& handle, H (*get)(CameraObject&)) {
    if (call.injected()) return call.result(H{});
    auto camera = find_camera(handle, true);
    return camera ? get(*camera) : H{};
}

}  // namespace tvx

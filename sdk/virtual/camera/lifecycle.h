// The camera's lifecycle as its features see it: what runs on top of a camera
// (captures, scans) registers here what to end and release at Close and
// Destroy, so that the camera needs no knowledge of them.
#pragma once

namespace tvx {

struct CameraObject;

// Hooks run stage by stage: work still reading the camera (a scan's thread)
// ends before the frames it may write go.
enum class CloseStage { kStopWork, kReleaseFrames };

using CloseHook = void (*)(CameraObject&);

// Called during static initialisation, before any camera can close.
void on_camera_close(CloseStage stage, CloseHook hook);

// Runs every hook for a camera that has just closed or been destroyed,
// without holding camera.mutex.
void run_close_hooks(CameraObject& camera);

}  // namespace tvx

// Entry points that answer "not available" until they are implemented.
#include "core.h"

namespace Tavix {

Compensator_FixedMarkers::Compensator_FixedMarkers() : impl_(nullptr) {
    tvx::Call call("Compensator_FixedMarkers::Compensator_FixedMarkers");
}

Compensator_FixedMarkers::~Compensator_FixedMarkers() {
    tvx::Call call("Compensator_FixedMarkers::~Compensator_FixedMarkers");
}

int Compensator_FixedMarkers::Initialize(const PointMap& pointmap, const Image& image, int min_markers) {
    (void)pointmap; (void)image; (void)min_markers;
    tvx::Call call("Compensator_FixedMarkers::Initialize");
    if (call.injected()) return call.result<int>(-4);
    tvx::not_available("Compensator_FixedMarkers::Initialize");
    return -4;
}

int Compensator_FixedMarkers::Update(const PointMap& pointmap, const Image& image, double& drift) {
    (void)pointmap; (void)image; (void)drift;
    tvx::Call call("Compensator_FixedMarkers::Update");
    if (call.injected()) return call.result<int>(-4);
    tvx::not_available("Compensator_FixedMarkers::Update");
    return -4;
}

int Compensator_FixedMarkers::Apply(PointMap& pointmap) {
    (void)pointmap;
    tvx::Call call("Compensator_FixedMarkers::Apply");
    if (call.injected()) return call.result<int>(-4);
    tvx::not_available("Compensator_FixedMarkers::Apply");
    return -4;
}

void DetectCodedCircleMarker(const Image& image, const CodedCircleMarkerType& type, int* count, CodedCircleMarker* markers) {
    (void)image; (void)type; (void)count; (void)markers;
    tvx::Call call("DetectCodedCircleMarker");
    if (call.injected()) return;
    tvx::not_available("DetectCodedCircleMarker");
}

int DetectConcentricCircleMarker2d(const Image& image, int* count, double* coordinates) {
    (void)image; (void)count; (void)coordinates;
    tvx::Call call("DetectConcentricCircleMarker2d");
    if (call.injected()) return call.result<int>(-4);
    tvx::not_available("DetectConcentricCircleMarker2d");
    return -4;
}

int DetectConcentricCircleMarker3d(const Image& image, const PointMap& pointmap, int* count, double* coordinates2d, double* coordinates3d) {
    (void)image; (void)pointmap; (void)count; (void)coordinates2d; (void)coordinates3d;
    tvx::Call call("DetectConcentricCircleMarker3d");
    if (call.injected()) return call.result<int>(-4);
    tvx::not_available("DetectConcentricCircleMarker3d");
    return -4;
}

int GetTwoCameraTransformByCodedCircleMarker(const PointMap& pointmap1, const Image& image1, const PointMap& pointmap2, const Image& image2, const CodedCircleMarkerType& type, double* rotation9, double* translation3) {
    (void)pointmap1; (void)image1; (void)pointmap2; (void)image2; (void)type; (void)rotation9; (void)translation3;
    tvx::Call call("GetTwoCameraTransformByCodedCircleMarker");
    if (call.injected()) return call.result<int>(-4);
    tvx::not_available("GetTwoCameraTransformByCodedCircleMarker");
    return -4;
}

int GetExternalCameraExtrinsicMatrix(const Image& image1, const PointMap& pointmap1, const std::uint8_t* external1, const Image& image2, const PointMap& pointmap2, const std::uint8_t* external2, const Image& image3, const PointMap& pointmap3, const std::uint8_t* external3, int width, int height, const float* intrinsic9, const float* distortion5, float* matrix16, double& error) {
    (void)image1; (void)pointmap1; (void)external1; (void)image2; (void)pointmap2; (void)external2; (void)image3; (void)pointmap3; (void)external3; (void)width; (void)height; (void)intrinsic9; (void)distortion5; (void)matrix16; (void)error;
    tvx::Call call("GetExternalCameraExtrinsicMatrix");
    if (call.injected()) return call.result<int>(-4);
    tvx::not_available("GetExternalCameraExtrinsicMatrix");
    return -4;
}

PointMap GetExternalCameraPointMap(const PointMap& pointmap, int width, int height, const float* intrinsic9, const float* distortion5, const float* extrinsic16) {
    (void)pointmap; (void)width; (void)height; (void)intrinsic9; (void)distortion5; (void)extrinsic16;
    tvx::Call call("GetExternalCameraPointMap");
    if (call.injected()) return call.result<PointMap>(PointMap{});
    tvx::not_available("GetExternalCameraPointMap");
    return PointMap{};
}

void TransformPointCloud(const double* rotation9, const double* translation3, PointMap& pointmap) {
    (void)rotation9; (void)translation3; (void)pointmap;
    tvx::Call call("TransformPointCloud");
    if (call.injected()) return;
    tvx::not_available("TransformPointCloud");
}

int TestAccuracy(const Image& image, const PointMap& pointmap, const float* intrinsic9, const float* distortion5, int rows, int cols, float spacing_mm, float* centres2d, float* centres3d, float& spacing_error_mm, float& flatness_mm) {
    (void)image; (void)pointmap; (void)intrinsic9; (void)distortion5; (void)rows; (void)cols; (void)spacing_mm; (void)centres2d; (void)centres3d; (void)spacing_error_mm; (void)flatness_mm;
    tvx::Call call("TestAccuracy");
    if (call.injected()) return call.result<int>(-4);
    tvx::not_available("TestAccuracy");
    return -4;
}

}  // namespace Tavix

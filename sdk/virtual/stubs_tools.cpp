// Entry points that answer "not available" until they are implemented.
#include "core.h"

namespace Tavix {

Compensator_FixedMarkers::Compensator_FixedMarkers() : impl_(nullptr) {
    tvx::Call call("Compensator_FixedMarkers::Compensator_FixedMarkers");
}

Compensator_FixedMarkers::~Compensator_FixedMarkers() {
    tvx::Call call("Compensator_FixedMarkers::~Compensator_FixedMarkers");
}

int Compensator_FixedMarkers::Initialize(const PointMap&, const Image&, int) {
    return tvx::unavailable(tvx::Call("Compensator_FixedMarkers::Initialize"), -4);
}

int Compensator_FixedMarkers::Update(const PointMap&, const Image&, double&) {
    return tvx::unavailable(tvx::Call("Compensator_FixedMarkers::Update"), -4);
}

int Compensator_FixedMarkers::Apply(PointMap&) {
    return tvx::unavailable(tvx::Call("Compensator_FixedMarkers::Apply"), -4);
}

void DetectCodedCircleMarker(const Image&, const CodedCircleMarkerType&, int*, CodedCircleMarker*) {
    tvx::unavailable(tvx::Call("DetectCodedCircleMarker"), 0);
}

int DetectConcentricCircleMarker2d(const Image&, int*, double*) {
    return tvx::unavailable(tvx::Call("DetectConcentricCircleMarker2d"), -4);
}

int DetectConcentricCircleMarker3d(const Image&, const PointMap&, int*, double*, double*) {
    return tvx::unavailable(tvx::Call("DetectConcentricCircleMarker3d"), -4);
}

int GetTwoCameraTransformByCodedCircleMarker(const PointMap&, const Image&, const PointMap&, const Image&, const CodedCircleMarkerType&, double*, double*) {
    return tvx::unavailable(tvx::Call("GetTwoCameraTransformByCodedCircleMarker"), -4);
}

int GetExternalCameraExtrinsicMatrix(const Image&, const PointMap&, const std::uint8_t*, const Image&, const PointMap&, const std::uint8_t*, const Image&, const PointMap&, const std::uint8_t*, int, int, const float*, const float*, float*, double&) {
    return tvx::unavailable(tvx::Call("GetExternalCameraExtrinsicMatrix"), -4);
}

PointMap GetExternalCameraPointMap(const PointMap&, int, int, const float*, const float*, const float*) {
    return tvx::unavailable(tvx::Call("GetExternalCameraPointMap"), PointMap{});
}

void TransformPointCloud(const double*, const double*, PointMap&) {
    tvx::unavailable(tvx::Call("TransformPointCloud"), 0);
}

int TestAccuracy(const Image&, const PointMap&, const float*, const float*, int, int, float, float*, float*, float&, float&) {
    return tvx::unavailable(tvx::Call("TestAccuracy"), -4);
}

}  // namespace Tavix

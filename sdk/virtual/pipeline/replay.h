// Recorded frames played back as captures.
#pragma once

#include <vector>

#include "data/data.h"
#include "scene/scene.h"

namespace tvx {

// A replayed device's recorded frame as a capture: the image as recorded, the
// points through the steps a rendered frame takes (region, confidence
// threshold, truncation, smoothing, downsampling, noise removal), moving
// only along each recorded point's own ray, then into the output frame.
// `points` null: a 2D capture.
void replay_frame(const World::Replay& replay, const Tavix::X1::CaptureOptions& o, const CameraModel& camera,
                  const Pose& out, std::vector<double>& scratch, ImageObject* image, PointMapObject* points,
                  double* depth, double* confidence);

}  // namespace tvx

// What the belt of a fixed line scan carries, where it is at a given travel,
// and which of its surface meets the laser plane y = 0 (belt frame of
// linescan/laser_rig.h, millimetres).
#pragma once

#include <string>

#include "scene/geometry.h"

namespace tvx {

// What the conveyor carries, centred across the laser line, and how fast.
struct LineScanObject {
    std::string shape = "box";  // "box", "sphere" (of diameter height_mm) or "none" (the bare belt)
    double width_mm = 100;      // across the motion (box)
    double length_mm = 60;      // along the motion (box)
    double height_mm = 40;      // above the belt
    double lead_mm = 20;        // belt travel before the object's front reaches the line
    double speed_mm_s = 200;    // belt speed
    double ticks_per_mm = 20;   // the belt encoder's resolution
};

struct SurfacePoint {
    Vec3 p;
    Vec3 normal;  // outward
    double albedo = 0;
};

class BeltScene {
public:
    static constexpr double kBeltAlbedo = 0.5;
    static constexpr double kObjectAlbedo = 0.8;
    static constexpr int kMostPoints = 4;

    BeltScene(const LineScanObject& object, double belt_mm)
        : object_(object), belt_mm_(belt_mm),
          shape_(object.shape == "box" ? Shape::kBox : object.shape == "sphere" ? Shape::kSphere : Shape::kNone) {}

    double height_mm() const { return object_.height_mm; }
    // The object's front `travel - lead` past the line.
    void move_to(double travel_mm) { into_ = travel_mm - object_.lead_mm; }
    // Where the laser plane's line x = x0 + x_per_z * z meets a surface:
    // at most kMostPoints, whether lit or seen or not.
    int points_on_line(double x0, double x_per_z, SurfacePoint* out) const;
    // Whether the object lies on the segment between two points (the ends'
    // own surfaces excluded).
    bool blocked(Vec3 from, Vec3 to) const;
    // The x range on the belt whose line the object can change now, seen
    // from a camera and lit by a laser level with each other above the belt:
    // its own width and the shadows it casts from either, with a margin.
    // False when it changes nothing.
    bool reach(Vec3 camera, Vec3 laser, double* x_low, double* x_high) const;

private:
    bool box_spans_plane() const { return into_ >= 0 && into_ < object_.length_mm; }

    enum class Shape { kNone, kBox, kSphere };

    LineScanObject object_;
    double belt_mm_;
    Shape shape_;
    double into_ = 0;
};

}  // namespace tvx

// The calibration board of the virtual world: its layout in its own frame and
// what its surface looks like to a camera.
//
// Board frame: the board is the plane z = 0, centred on the origin, x to the
// right and y downwards as a camera facing it sees it; its printed side faces
// -z (towards a camera that looks along +z at it). Units are metres.
#pragma once

#include <vector>

#include "core/core.h"

namespace tvx {

struct BoardMarker {
    double x = 0, y = 0;  // centre in the board frame
    bool coded = true;    // coded circle marker, else concentric circle marker
    int code = 0;         // the coded marker's code as detection reports it
};

struct BoardLayout {
    double width = 0, height = 0;  // the board spans [-w/2, w/2] x [-h/2, h/2]
    double r0 = 0;                 // coded markers' centre dot radius
    std::vector<BoardMarker> markers;
    // The concentric markers form a grid_rows x grid_cols grid, grid_spacing
    // apart, centred on the origin, listed row by row after the coded ones.
    int grid_rows = 0, grid_cols = 0;
    double grid_spacing = 0;
};

TVX_EXPORT const BoardLayout& calibration_board();

// Reflectance in [0, 1] of the printed side at (x, y), averaged over a disc of
// radius `footprint` (what one pixel sees there), so edges come out
// antialiased. Outside the board: 0.
TVX_EXPORT double board_reflectance(double x, double y, double footprint);
// The same at one point, without averaging.
TVX_EXPORT double board_point_reflectance(double x, double y);

}  // namespace tvx

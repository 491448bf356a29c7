// One sensor column of a line-scan profile: the laser line's light across
// the rows near it, as the sensor reads it (shot and read noise, 8 bits,
// clipped at 255), and the sub-pixel peak the scanner finds in it.
#pragma once

#include "pipeline/rows.h"

namespace tvx {

// A laser line crossing the column: a Gaussian across the rows.
struct LineImage {
    double row = 0;        // centre
    double amplitude = 0;  // grey levels at the centre, before clipping
    double sigma = 1;      // rows
};

struct LinePeak {
    bool found = false;
    double row = 0;         // sub-pixel centre
    int level = 0;          // the brightest pixel
    double confidence = 0;  // level / (level + 25), divided by the saturated pixels
};

// Renders the rows near `lines` (n of them) between first_row and last_row
// and finds the brightest peak of at least `threshold` grey levels: a
// Gaussian fit through its three top pixels, or the centre of gravity of the
// pixels above half its level where it is clipped. Rows away from every line
// read black. A peak on the first or last row read is cut off: not found.
LinePeak find_line_peak(const LineImage* lines, int n, int first_row, int last_row, int threshold, RowRandom& rng);

}  // namespace tvx

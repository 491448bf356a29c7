// A plain board until the marker layout lands.
#include "board.h"

namespace tvx {

const BoardLayout& calibration_board() {
    static const BoardLayout board{0.24, 0.18, 0.0025, {}};
    return board;
}

double board_reflectance(double x, double y, double) {
    const BoardLayout& b = calibration_board();
    return (x >= -b.width / 2 && x <= b.width / 2 && y >= -b.height / 2 && y <= b.height / 2) ? 0.85 : 0.0;
}

}  // namespace tvx

// The window's starting and minimum size from the screen and its scale.
#pragma once

namespace qv {

struct WindowSize {
    int width = 0;
    int height = 0;
    int minWidth = 0;
    int minHeight = 0;
};

// dpi: the system's dots per inch (0 when unknown, taken as 96); screen sizes
// in pixels, 0 when unknown.
WindowSize windowSize(double dpi, int screenWidth, int screenHeight);

}  // namespace qv

#include "host/window_size.h"

namespace qv {

WindowSize windowSize(double dpi, int screenWidth, int screenHeight) {
    const double scale = dpi > 0 ? dpi / 96.0 : 1.0;
    const int capW = int(1320 * scale);
    const int capH = int(820 * scale);
    // 94 % of the width and 90 % of the height, but never beyond the caps.
    auto fit = [](int screen, int percent, int cap) {
        int want = screen * percent / 100;
        return screen != 0 && want < cap ? want : cap;
    };
    WindowSize w;
    w.width = fit(screenWidth, 94, capW);
    w.height = fit(screenHeight, 90, capH);
    w.minWidth = int(1100 * scale);
    w.minHeight = int(680 * scale);
    return w;
}

}  // namespace qv

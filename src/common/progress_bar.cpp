/*
 * Builds the text of a 24-cell bar and returns it without printing; a fraction outside 0 to 1 is
 * clamped first.
 */
#include "common/progress_bar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tintora {

std::string progress_bar_text(double fraction, const std::string& label, double elapsed_seconds) {
    constexpr int kWidth = 24;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // The small addend offsets binary rounding: 0.29 * 100 gives 28.999999999999996, which would
    // floor to 28.
    const int percent = static_cast<int>(std::floor(fraction * 100.0 + 1e-9));
    const int filled = static_cast<int>(std::floor(fraction * kWidth + 1e-9));
    char tail[64];
    std::snprintf(tail, sizeof tail, "] %3d %%  ", percent);
    std::string line = "[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + tail;
    line += label;
    std::snprintf(tail, sizeof tail, "  %.1f s", elapsed_seconds);
    return line + tail;
}

}  // namespace tintora

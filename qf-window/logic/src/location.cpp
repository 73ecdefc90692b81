/*
 * Pure helpers for picking an install location: they look up the chosen medium, turn a combined
 * focus into a folder row, work out the list shift that keeps that row visible, and compare crumbs
 * and places.
 */
#include "qf/installer/gui/location.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qf::installer::gui {

MediumView chosen_view(const WindowState& state) {
    const std::int32_t at = state.chosen_medium();
    const auto& media = state.media();
    if (at < 0 || static_cast<std::size_t>(at) >= media.size()) return {};
    return media[static_cast<std::size_t>(at)];
}

std::int32_t folder_focus(double focus, double places) {
    const double f = focus - places;
    if (std::isnan(f)) return 0;
    // The bounds are tested before the cast because converting an out-of-range double to an
    // integer is undefined.
    if (f <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (f >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(f);
}

// With row 10, visible 400 and content 1120 the row's pitch ends at 616, so the result is -216;
// content - visible caps the shift at 720.
double folder_list_offset(std::int32_t row, double visible, double content) {
    if (row <= 0) return 0.0;
    constexpr double pitch = 56.0;
    float a = static_cast<float>(static_cast<double>(row) * pitch + pitch - visible);
    if (std::isnan(a) || a < 0.0f) a = 0.0f;
    double b = content - visible;
    if (std::isnan(b) || b < 0.0) b = 0.0;
    const double offset = -std::min(static_cast<double>(a), b);
    // Negating a zero shift gives -0.0, which becomes plain 0.0 here.
    return offset == 0.0 ? 0.0 : offset;
}

bool crumb_separated(std::int32_t index) { return index >= 2; }

bool crumb_last(std::int32_t index, std::int32_t count) {
    return static_cast<std::int64_t>(index) == static_cast<std::int64_t>(count) - 1;
}

bool place_current(std::string_view path, std::string_view shown) { return path == shown; }

}  // namespace qf::installer::gui

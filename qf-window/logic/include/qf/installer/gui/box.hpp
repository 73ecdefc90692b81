#pragma once

// Box layouts: a row or a column placing its children along its direction
// with padding, spacing and an alignment, each child with a minimum,
// preferred and maximum size and a stretch factor. Qt-free; the QML Box item
// lays out with it.

#include <limits>
#include <span>
#include <vector>

namespace qf::installer::gui::box {

enum class Direction { Row, Column };
enum class Align { Stretch, Start, End, Center };

inline constexpr float kNoMaximum = std::numeric_limits<float>::infinity();

struct Limits {
    float minimum = 0;
    float preferred = 0;
    float maximum = kNoMaximum;

    static Limits fixed(float size) { return {size, size, size}; }
    static Limits rest() { return {0, 0, kNoMaximum}; }  // takes what is left (with stretch 1)
};

struct Child {
    Limits width;
    Limits height;
    float stretch = 0;     // along the layout's direction
    bool present = true;   // an absent child takes no room and no spacing
};

struct Padding {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

struct Layout {
    Direction direction = Direction::Row;
    Padding padding;
    float spacing = 0;
    Align align = Align::Stretch;
};

struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// Each child's rectangle inside a box of the given size (absent children get
// an empty rectangle at 0, 0). Nothing shrinks below its minimum: what does
// not fit runs past the box's far edge.
std::vector<Rect> place(const Layout& layout, float width, float height, std::span<const Child> children);

// The box's own limits from its children: along its direction the sums plus
// paddings and spacings, across it the largest child plus the paddings.
Limits width_limits(const Layout& layout, std::span<const Child> children);
Limits height_limits(const Layout& layout, std::span<const Child> children);

// Sizes along one direction: rule 2 (start from the preferred sizes, share
// extra or missing room by stretch factors within the limits). Exposed for
// the tests.
std::vector<float> share(float room, std::span<const Limits> limits, std::span<const float> stretch);

}  // namespace qf::installer::gui::box

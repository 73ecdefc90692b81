/*
 * Computes sizes and positions for the children of a row or column box. The same code serves both
 * directions: small helpers choose the width or height limits and the paddings along or across the
 * layout. The limit functions add up what the children need, so a box can itself be measured as a
 * child; placing then divides the real size, calling the sharing step when the children must
 * stretch or do not fit. Children that are not present take neither room nor spacing. Nothing is
 * kept between calls.
 */
#include "qf/installer/gui/box.hpp"

#include <algorithm>
#include <cmath>

namespace qf::installer::gui::box {

namespace {

// The maximum is raised to the minimum first, because std::clamp is undefined when its low bound
// exceeds its high one. The minimum therefore wins: limits of 50 to 30 with a preferred 40 give
// 50.
float clamp_preferred(const Limits& l) {
    const float max = std::max(l.minimum, l.maximum);
    return std::clamp(l.preferred, l.minimum, max);
}

float maximum_of(const Limits& l) { return std::max(l.minimum, l.maximum); }

const Limits& along(const Layout& layout, const Child& c) {
    return layout.direction == Direction::Row ? c.width : c.height;
}

const Limits& across(const Layout& layout, const Child& c) {
    return layout.direction == Direction::Row ? c.height : c.width;
}

float pad_start(const Layout& l) { return l.direction == Direction::Row ? l.padding.left : l.padding.top; }
float pad_end(const Layout& l) { return l.direction == Direction::Row ? l.padding.right : l.padding.bottom; }
float pad_across_start(const Layout& l) { return l.direction == Direction::Row ? l.padding.top : l.padding.left; }
float pad_across_end(const Layout& l) { return l.direction == Direction::Row ? l.padding.bottom : l.padding.right; }

std::size_t present_count(std::span<const Child> children) {
    return static_cast<std::size_t>(std::count_if(children.begin(), children.end(), [](const Child& c) { return c.present; }));
}

// Along the layout the children's limits add up; across it they overlap, so the largest minimum
// and preferred size count, and the smallest maximum. A row with paddings 10 and 10, spacing 5 and
// three children of minimum 20 has a minimum width of 20 + 10 + 60 = 90.
Limits limits_of(const Layout& layout, std::span<const Child> children, bool along_direction) {
    const std::size_t n = present_count(children);
    Limits out{0, 0, 0};
    if (along_direction) {
        const float pads = pad_start(layout) + pad_end(layout) +
                           (n > 1 ? layout.spacing * static_cast<float>(n - 1) : 0.0f);
        out = {pads, pads, pads};
        for (const auto& c : children) {
            if (!c.present) continue;
            const auto& l = along(layout, c);
            out.minimum += l.minimum;
            out.preferred += clamp_preferred(l);
            out.maximum += maximum_of(l);
        }
    } else {
        const float pads = pad_across_start(layout) + pad_across_end(layout);
        float max_all = n == 0 ? 0.0f : kNoMaximum;
        float minimum = 0;
        float preferred = 0;
        for (const auto& c : children) {
            if (!c.present) continue;
            const auto& l = across(layout, c);
            minimum = std::max(minimum, l.minimum);
            preferred = std::max(preferred, clamp_preferred(l));
            max_all = std::min(max_all, maximum_of(l));
        }
        // One child's small maximum may lie below another's minimum; the minimum wins so that the
        // result stays a valid range.
        out = {minimum + pads, preferred + pads, std::max(minimum, max_all) + pads};
        // With no child present nothing bounds the box across its direction, so the paddings must
        // not become its maximum.
        if (n == 0) out.maximum = kNoMaximum;
    }
    return out;
}

}  // namespace

// Starts each child at its preferred size and hands out what is left, or takes back what is
// missing, by stretch weight. Room 300 with three children of preferred 50 and stretch 1, the
// first limited to 60: round one gives 10, 50 and 50, round two splits the remaining 40, ending at
// 60, 120 and 120. `stretch` needs an entry for each limit.
std::vector<float> share(float room, std::span<const Limits> limits, std::span<const float> stretch) {
    const std::size_t n = limits.size();
    std::vector<float> size(n);
    float used = 0;
    for (std::size_t i = 0; i < n; ++i) {
        size[i] = clamp_preferred(limits[i]);
        used += size[i];
    }
    float left = room - used;
    const bool grow = left > 0;
    // Hand the difference out in rounds: children that hit a limit drop out
    // and the rest of their share goes round again.
    std::vector<bool> active(n, true);
    // The tolerance stops the loop chasing float rounding remainders, and the round cap guarantees
    // that it ends.
    for (int round = 0; round < 64 && std::fabs(left) > 1e-4f; ++round) {
        for (std::size_t i = 0; i < n; ++i) {
            const float bound = grow ? maximum_of(limits[i]) : limits[i].minimum;
            active[i] = active[i] && (grow ? size[i] < bound : size[i] > bound);
        }
        float weight = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (active[i]) weight += std::max(0.0f, stretch[i]);
        }
        // Children without stretch take part only once no active child has a positive weight; then
        // all active ones share equally.
        const bool equal = weight <= 0;
        std::size_t takers = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (active[i] && (equal || stretch[i] > 0)) ++takers;
        }
        // Every child is at its bound: the sizes then fall short of the room or exceed it.
        if (takers == 0) break;
        if (equal) weight = static_cast<float>(takers);
        float handed = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!active[i] || (!equal && stretch[i] <= 0)) continue;
            const float w = equal ? 1.0f : stretch[i];
            float want = left * w / weight;
            const float bound = grow ? maximum_of(limits[i]) : limits[i].minimum;
            // When shrinking, `left` and `want` are negative, so the comparison turns round with
            // the direction.
            if (grow ? size[i] + want > bound : size[i] + want < bound) want = bound - size[i];
            size[i] += want;
            handed += want;
        }
        left -= handed;
    }
    return size;
}

std::vector<Rect> place(const Layout& layout, float width, float height, std::span<const Child> children) {
    const bool row = layout.direction == Direction::Row;
    const float length = row ? width : height;
    const float breadth = row ? height : width;

    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i].present) shown.push_back(i);
    }
    const float spacing_total = shown.size() > 1 ? layout.spacing * static_cast<float>(shown.size() - 1) : 0.0f;
    const float room = length - pad_start(layout) - pad_end(layout) - spacing_total;

    std::vector<Limits> limits;
    std::vector<float> stretch;
    float preferred_total = 0;
    for (std::size_t i : shown) {
        limits.push_back(along(layout, children[i]));
        stretch.push_back(children[i].stretch);
        preferred_total += clamp_preferred(limits.back());
    }

    std::vector<float> sizes;
    float start = pad_start(layout);
    // Start, centre and end alignment keep the preferred sizes only while these fit; otherwise the
    // children are shrunk as in a stretched layout. With 200 of room and 120 preferred, End moves
    // the first child by 80 and Center by 40.
    if (layout.align != Align::Stretch && preferred_total <= room) {
        for (const auto& l : limits) sizes.push_back(clamp_preferred(l));
        if (layout.align == Align::End) start += room - preferred_total;
        if (layout.align == Align::Center) start += (room - preferred_total) / 2;
    } else {
        sizes = share(room, limits, stretch);
    }

    // One rectangle per child, in the caller's order; a child that is not present keeps the
    // default one, so indices still match.
    std::vector<Rect> out(children.size());
    const float cross_start = pad_across_start(layout);
    const float cross_room = breadth - cross_start - pad_across_end(layout);
    float pos = start;
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const Child& c = children[shown[k]];
        const Limits& cl = across(layout, c);
        // Each child fills the breadth within its own limits. A minimum larger than the room wins,
        // and the child then reaches past the padding.
        const float cross = std::clamp(cross_room, cl.minimum, maximum_of(cl));
        Rect r;
        if (row) {
            r = {pos, cross_start, sizes[k], cross};
        } else {
            r = {cross_start, pos, cross, sizes[k]};
        }
        out[shown[k]] = r;
        pos += sizes[k] + layout.spacing;
    }
    return out;
}

Limits width_limits(const Layout& layout, std::span<const Child> children) {
    return limits_of(layout, children, layout.direction == Direction::Row);
}

Limits height_limits(const Layout& layout, std::span<const Child> children) {
    return limits_of(layout, children, layout.direction == Direction::Column);
}

}  // namespace qf::installer::gui::box

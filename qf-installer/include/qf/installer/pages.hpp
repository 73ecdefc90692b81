#pragma once

// The wizard's screens in order, and its content pages (the licence and
// about pages, the package's order, pages placed by the driver).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qf/blocks/page.hpp"
#include "qf/blocks/types.hpp"

namespace qf::installer::pages {

using qf::blocks::page::Page;
using qf::blocks::types::LocalizedString;

enum class ScreenKind : std::uint8_t { Language, Page, Destination, Ready, Install, Settings, Components, Finish };

struct Screen {
    ScreenKind kind = ScreenKind::Language;
    std::optional<Page> page;  // set for ScreenKind::Page only

    static Screen of(ScreenKind kind) { return {kind, std::nullopt}; }
    static Screen of_page(Page page) { return {ScreenKind::Page, std::move(page)}; }

    // The Russian or English title; a page screen gives its page's title.
    std::string title(bool russian) const;
    // The id the window shows it under; every page screen is "blocks".
    std::string_view window_id() const;

    friend bool operator==(const Screen&, const Screen&) = default;
};

// What the driver knows about pages when the wizard opens.
struct PageContext {
    std::string about_title;
    std::vector<Page> extra_pages;
    std::optional<LocalizedString> license;
    std::optional<std::vector<std::string>> order;
    bool has_components = false;
    bool has_settings = false;
    bool is_fix = false;
};

// The built-in pages every wizard starts with.
inline constexpr std::array<std::string_view, 1> kBuiltInOrder = {"license"};

LocalizedString loc(std::string_view ru, std::string_view en);

// "license" (only with a non-blank licence text) and "about"; nothing else.
std::optional<Page> built_in(std::string_view id, const PageContext& context);

// The content pages in display order.
std::vector<Page> build(const PageContext& context);

// Language, the pages, Components, Settings, Destination (not for a fix),
// Ready, Install, Finish.
std::vector<Screen> screens(const PageContext& context);

}  // namespace qf::installer::pages

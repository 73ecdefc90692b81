/*
 * Builds the list of wizard screens from a PageContext. build collects the built-in pages,
 * rearranges them by the requested order and only then inserts the extra pages, so that order
 * cannot move an extra page. screens puts the language screen before these pages and the fixed
 * steps after them, leaving out those the context rules out. Nothing is kept between calls: the
 * same context gives the same list.
 */
#include "qf/installer/pages.hpp"

#include <algorithm>

#include "qf/common/text.hpp"

namespace qf::installer::pages {

namespace block = qf::blocks::block;
using qf::blocks::page::find_page;
using qf::blocks::page::Placement;

// A Page screen takes its title from the page it carries and gives an empty one when it carries
// none; the other kinds have fixed titles.
std::string Screen::title(bool russian) const {
    switch (kind) {
        case ScreenKind::Language: return russian ? "Язык" : "Language";
        case ScreenKind::Page:
            if (!page) return {};
            return russian ? page->title.ru : page->title.en;
        case ScreenKind::Destination: return russian ? "Куда установить" : "Destination";
        case ScreenKind::Ready: return russian ? "Готово к установке" : "Ready to install";
        case ScreenKind::Install: return russian ? "Установка" : "Install";
        case ScreenKind::Settings: return russian ? "Настройка" : "Setup";
        case ScreenKind::Components: return russian ? "Компоненты" : "Components";
        case ScreenKind::Finish: return russian ? "Завершение" : "Finished";
    }
    return {};
}

// Page screens share the id "blocks" whichever page they show, so this id alone cannot tell two of
// them apart.
std::string_view Screen::window_id() const {
    switch (kind) {
        case ScreenKind::Language: return "language";
        case ScreenKind::Page: return "blocks";
        case ScreenKind::Destination: return "destination";
        case ScreenKind::Ready: return "ready";
        case ScreenKind::Install: return "install";
        case ScreenKind::Settings: return "settings";
        case ScreenKind::Components: return "components";
        case ScreenKind::Finish: return "finish";
    }
    return "language";
}

LocalizedString loc(std::string_view ru, std::string_view en) { return {std::string(ru), std::string(en)}; }

// Gives nothing for an id it does not know, and nothing for a licence without text, so callers
// must check the result before adding it.
std::optional<Page> built_in(std::string_view id, const PageContext& context) {
    if (id == "license") {
        const auto& license = context.license;
        // Text in one language is enough to keep the page; it is dropped only when both are blank
        // after trimming.
        if (!license || (qf::text::trim(license->ru).empty() && qf::text::trim(license->en).empty()))
            return std::nullopt;
        Page page;
        page.placement = Placement::last();
        page.id = "license";
        page.title = loc("Лицензия", "Licence");
        page.skippable = false;
        page.show_title = true;
        page.blocks = {block::Heading{loc("Лицензия", "Licence")}, block::Text{*license}};
        return page;
    }
    if (id == "about") {
        Page page;
        page.placement = Placement::last();
        page.id = "about";
        page.title = loc("О сборке", "About this build");
        page.skippable = false;
        page.show_title = true;
        // A custom title is one string used for both languages, and it changes the heading block
        // only: the page's own title stays as set above.
        const auto heading = context.about_title.empty() ? loc("О сборке", "About this build")
                                                         : loc(context.about_title, context.about_title);
        page.blocks = {
            block::Heading{heading},
            block::Text{loc("Этот экран собран из блоков, а не написан в мастере. Заголовок, текст и кнопка ниже — "
                            "три блока из словаря.",
                            "This screen is composed from blocks rather than written into the wizard. The heading, "
                            "this paragraph and the button below are three blocks from the vocabulary.")},
        };
        return page;
    }
    return std::nullopt;
}

std::vector<Page> build(const PageContext& context) {
    std::vector<Page> pages;
    for (auto id : kBuiltInOrder)
        if (auto page = built_in(id, context)) pages.push_back(std::move(*page));

    if (context.order) {
        // The "about" page can be asked for by naming it in the order. find_page gives the list's
        // size when the id is absent, so a page already there, or named twice, is not added again.
        for (const auto& id : *context.order)
            if (id == "about" && find_page(pages, id) == pages.size())
                if (auto page = built_in(id, context)) pages.push_back(std::move(*page));

        std::vector<Page> ordered;
        // Marks pages already placed, so an id repeated in the order cannot place the same page
        // twice. An id that matches no page is passed over.
        std::vector<bool> taken(pages.size(), false);
        for (const auto& id : *context.order) {
            for (std::size_t i = 0; i < pages.size(); ++i) {
                if (!taken[i] && pages[i].id == id) {
                    taken[i] = true;
                    ordered.push_back(pages[i]);
                    break;
                }
            }
        }
        // Pages the order does not name are kept, behind the named ones and in their former
        // sequence: a, b, c with the order c, a becomes c, a, b.
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (!taken[i]) ordered.push_back(pages[i]);
        pages = std::move(ordered);
    }

    // Extra pages go in one after another, and the anchor is looked up afresh each time, so a page
    // can be anchored to an extra inserted before it. Two pages placed after the same anchor end
    // up reversed: the second lands directly behind the anchor and pushes the first back.
    for (const auto& extra : context.extra_pages) {
        const auto& where = extra.placement;
        const std::size_t at = find_page(pages, where.anchor);
        switch (where.kind) {
            case Placement::Kind::First: pages.insert(pages.begin(), extra); break;
            case Placement::Kind::Last: pages.push_back(extra); break;
            case Placement::Kind::Before:
                // With an unknown anchor the position equals the size, so this inserts at the end
                // and needs no check of its own.
                pages.insert(pages.begin() + static_cast<std::ptrdiff_t>(at), extra);
                break;
            case Placement::Kind::After:
                // An unknown anchor has to be caught here, since one step past the end is no valid
                // place to insert.
                if (at == pages.size())
                    pages.push_back(extra);
                else
                    pages.insert(pages.begin() + static_cast<std::ptrdiff_t>(at + 1), extra);
                break;
            case Placement::Kind::Replace:
                if (at == pages.size())
                    pages.push_back(extra);
                else
                    pages[at] = extra;
                break;
        }
    }
    return pages;
}

std::vector<Screen> screens(const PageContext& context) {
    std::vector<Screen> list;
    list.push_back(Screen::of(ScreenKind::Language));
    // The list returned by build lives until the loop ends, so its pages can be moved out instead
    // of copied.
    for (auto& page : build(context)) list.push_back(Screen::of_page(std::move(page)));
    if (context.has_components) list.push_back(Screen::of(ScreenKind::Components));
    if (context.has_settings) list.push_back(Screen::of(ScreenKind::Settings));
    // A fix run gets no screen for choosing the folder.
    if (!context.is_fix) list.push_back(Screen::of(ScreenKind::Destination));
    list.push_back(Screen::of(ScreenKind::Ready));
    list.push_back(Screen::of(ScreenKind::Install));
    list.push_back(Screen::of(ScreenKind::Finish));
    return list;
}

}  // namespace qf::installer::pages

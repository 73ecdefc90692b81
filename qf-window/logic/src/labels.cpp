#include "qf/installer/gui/labels.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace qf::installer::gui {

namespace {

bool running(const WindowState& s) { return s.install_state() >= 1 && s.install_state() <= 4; }
bool ended(const WindowState& s) { return s.install_state() == 5; }
// A stop was asked and the run is winding down: nothing is left to stop.
bool stopping(const WindowState& s) { return running(s) && !s.stopping_text().empty(); }

}  // namespace

std::string mouse_primary_label(const WindowState& s) {
    const Words& w = s.words();
    if (s.at_components() || s.at_settings()) return w.next;
    if (s.at_destination()) return w.next;
    if (s.at_ready()) {
        if (s.install_blocked()) return {};
        return s.verify_install() ? w.verify_install : w.install;
    }
    if (s.at_install()) {
        if (ended(s)) return w.continue_;
        return s.log_shown() ? w.details_hide : w.details;
    }
    if (running(s)) return {};
    if (s.at_language()) return w.continue_;
    if (s.at_blocks()) return w.next;
    return {};
}

std::string mouse_secondary_label(const WindowState& s) {
    const Words& w = s.words();
    if (s.at_install()) {
        if (ended(s)) return s.log_shown() ? w.details_hide : w.details;
        return stopping(s) ? std::string() : w.abort;
    }
    if (stopping(s)) return {};
    if (running(s)) return w.abort;
    if (s.at_language()) return w.quit;
    return w.back;
}

std::string pad_primary_label(const WindowState& s) {
    const Words& w = s.words();
    // The settings page has no Next of its own either: the footer's primary
    // is the only way on by keys or by the pad, as on the components page.
    if (s.at_components() || s.at_settings()) return w.next;
    if (s.at_install()) {
        if (ended(s)) return w.continue_;
        return s.log_shown() ? w.details_hide : w.details;
    }
    if (s.at_blocks() || s.at_destination()) return w.next;
    if (s.at_ready()) {
        if (s.install_blocked()) return {};
        return s.verify_install() ? w.verify_install : w.install;
    }
    return {};
}

std::string pad_secondary_label(const WindowState& s) {
    const Words& w = s.words();
    if (s.at_install()) {
        if (ended(s)) return s.log_shown() ? w.details_hide : w.details;
        return stopping(s) ? std::string() : w.stop;
    }
    if (stopping(s)) return {};
    if (running(s)) return w.stop;
    if (s.at_language()) return {};
    return w.back;
}

std::string pad_footer_hint(const WindowState& s) {
    const Words& w = s.words();
    if (stopping(s)) return s.stopping_text();
    if (running(s)) return w.hint_installing;
    if (s.at_language()) return w.hint_language;
    return w.hint_focus;
}

std::string step_text(const Words& words, std::int32_t step_index, std::int32_t step_count) {
    const std::int64_t shown = std::min<std::int64_t>(static_cast<std::int64_t>(step_index) + 1,
                                                      std::numeric_limits<std::int32_t>::max());
    return fmt::format("{} {} {} {}", words.step_prefix, shown, words.step_of, step_count);
}

FooterItems footer_items(const WindowState& s) {
    const bool quit = s.mouse_mode() || s.step_index() > 0;
    // The finish frames draw their own footers, whose buttons are items of
    // the finish focus map: no footer position of the shell's (they lit
    // nothing and took two stops after the close button).
    if (s.at_finish()) return {false, false, false};
    if (s.mouse_mode()) return {!mouse_primary_label(s).empty(), !mouse_secondary_label(s).empty(), true};
    return {!pad_primary_label(s).empty(), !pad_secondary_label(s).empty(), quit};
}

}  // namespace qf::installer::gui

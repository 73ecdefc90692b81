#include "qf/installer/gui/logic.hpp"

#include "qf/installer/gui/location.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "qf/installer/gui/finish_focus.hpp"
#include "qf/installer/gui/labels.hpp"
#include "qf/installer/gui/ready.hpp"

namespace qf::installer::gui {

namespace {

std::int32_t clamp_int(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The destination step's change button, which opens the folder browser:
// after the media rows (mouse) or the card (gamepad). A browser closed
// without a choice gives the focus back to it.
std::int32_t change_position(const WindowState& s) {
    return s.mouse_mode() ? clamp_int(static_cast<std::int64_t>(s.media().size())) : 1;
}

std::int32_t count_of(std::size_t size) {
    return static_cast<std::int32_t>(std::min<std::size_t>(size, std::numeric_limits<std::int32_t>::max()));
}

// The gamepad folder browser's focus positions: the place chips, the folder
// rows, then its three buttons.
struct BrowserSlots {
    std::int64_t places;
    std::int64_t folders;
    std::int64_t cancel() const { return places + folders; }
    std::int64_t up() const { return cancel() + 1; }
    std::int64_t choose() const { return cancel() + 2; }
};

BrowserSlots browser_slots(const WindowState& s) {
    return {static_cast<std::int64_t>(s.places().size()), static_cast<std::int64_t>(s.folders().size())};
}

// An open folder browser covers the screen: the keys move over its items
// only, never over the hidden screen and its footer. The mouse browser has
// no focus positions at all.
bool browser_covers(const WindowState& s) {
    return s.browser_open() && !s.choice_open() && !s.error_shown() && !s.modal_open();
}

std::int32_t content_count(const WindowState& s) {
    if (s.choice_open()) return clamp_int(static_cast<std::int64_t>(count_of(s.choice_rows().size())) + 1);
    if (s.error_shown()) return s.error_retry_label().empty() ? 3 : 4;
    if (s.modal_open()) return count_of(s.ask_actions().size());
    if (s.browser_open()) return s.mouse_mode() ? 0 : clamp_int(browser_slots(s).choose() + 1);
    // The QR overlay covers the finish screen: its next button (while it
    // has one) and its close button.
    if (s.at_finish() && s.qr_open()) return s.qr_next_label().empty() ? 1 : 2;
    // The finish map itself, so a mode switch on the finish screen (the
    // gamepad's tiles and more pill against the mouse's link rows) counts
    // the positions of the mode it switched to.
    if (s.at_finish()) return std::max(1, finish_focus::content_count(finish_focus::Shape::of(s)));
    if (s.at_blocks()) return s.block_focus_count();
    if (s.at_language()) return 2;
    // The verify and close-Steam cards, then the runtime panel's buttons
    // while they are drawn: a missing runtime takes the install button
    // away, so the keys must reach the buttons that can bring it back.
    if (s.at_ready()) return ready_slots(s).count;
    if (s.at_settings()) return count_of(s.settings_rows().size());
    // The gamepad's open log panel draws its save-log button above the
    // footer.
    if (s.at_install()) return !s.mouse_mode() && s.log_shown() ? 1 : 0;
    if (s.at_components()) return count_of(s.components_rows().size());
    // The media rows (mouse) or the medium card (gamepad), then the change
    // button on a slot of its own, ahead of the footer.
    if (s.at_destination())
        return s.mouse_mode() ? clamp_int(static_cast<std::int64_t>(count_of(s.media().size())) + 1) : 2;
    return 0;
}

Effect fire(Callback callback, std::vector<Value> args = {}) { return Call{callback, std::move(args)}; }

Effect write(Prop prop, Value value) { return Write{prop, std::move(value)}; }

// The row at the focus, when the focus is on one.
template <class Rows>
const auto* row_at(const Rows& rows, std::int32_t f) {
    using Row = std::decay_t<decltype(rows[0])>;
    if (f < 0 || static_cast<std::size_t>(f) >= rows.size()) return static_cast<const Row*>(nullptr);
    return &rows[static_cast<std::size_t>(f)];
}

std::string describe_value(const Value& value) {
    struct {
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(std::int32_t i) const { return fmt::format("{}", i); }
        std::string operator()(double d) const { return fmt::format("{}", d); }
        std::string operator()(const std::string& t) const { return fmt::format("\"{}\"", t); }
        std::string operator()(const std::vector<std::string>& list) const {
            std::string out = "[";
            for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", \"" : "\"") + list[i] + "\"";
            return out + "]";
        }
    } visit_value;
    return std::visit(visit_value, value);
}

}  // namespace

void refresh_bound(WindowState& s) {
    const std::string& screen = s.screen();
    s.bind_at_blocks(screen == "blocks");
    s.bind_at_components(screen == "components");
    s.bind_at_destination(screen == "destination");
    s.bind_at_finish(screen == "finish");
    s.bind_at_install(screen == "install");
    s.bind_at_language(screen == "language");
    s.bind_at_ready(screen == "ready");
    s.bind_at_settings(screen == "settings");

    if (s.lang() == "ru") {
        s.bind_rail_titles({"Язык", "О сборке", "Установка"});
    } else {
        s.bind_rail_titles({"Language", "About", "Install"});
    }

    s.bind_chosen_view(chosen_view(s));

    s.bind_install_running(s.install_state() >= 1 && s.install_state() <= 4);
    s.bind_install_ended(s.install_state() == 5);
    // The ready step. A runtime button that holds the focus keeps it while
    // it is drawn; when a repaint takes it away the focus goes back to the
    // first card, once the write that changed the buttons is over.
    const ReadyGate gate = ready_gate(s);
    s.bind_install_blocked(install_blocked(gate));
    s.bind_close_steam_blocked(close_steam_blocked(gate));
    s.bind_ready_subtitle(ready_subtitle(ready_medium_name(s), s.ready_size_text()));
    const RuntimeSlots slots_before{s.runtime_install_slot(), s.runtime_check_slot()};
    const ReadySlots ready = s.at_ready() ? ready_slots(s) : ReadySlots{};
    const RuntimeSlots slots = ready.runtime;
    s.bind_ready_close_slot(ready.close);
    s.bind_runtime_install_slot(slots.install);
    s.bind_runtime_check_slot(slots.check);
    s.bind_ready_base_slot(ready.base);
    s.bind_ready_depot_slot(ready.depot);
    if (s.at_ready() && slots_before != slots) {
        const std::int32_t focus = focus_after_runtime(s.focus_index(), slots_before, slots);
        if (focus != s.focus_index()) s.defer([&s, focus] { s.set_focus_index(focus); });
    }

    const std::int32_t content = content_count(s);
    s.bind_content_count(content);

    // A footer item takes a focus slot exactly while its frame draws it, so
    // the keys reach every drawn button and no slot is left without one.
    const FooterItems items = footer_items(s);
    const bool overlay = s.modal_open() || s.error_shown() || s.choice_open() || s.browser_open();
    s.bind_primary_shown(items.primary);
    s.bind_secondary_shown(items.secondary);
    s.bind_quit_shown(items.quit);

    const std::int32_t footer =
        overlay ? 0 : (items.primary ? 1 : 0) + (items.secondary ? 1 : 0) + (items.quit ? 1 : 0);
    s.bind_footer_count(footer);
    s.bind_focus_count(clamp_int(static_cast<std::int64_t>(content) + footer));
    const std::int32_t footer_focus = clamp_int(static_cast<std::int64_t>(s.focus_index()) - content);
    s.bind_footer_focus(footer_focus);
    const std::int32_t primary_at = items.primary ? 0 : -1;
    const std::int32_t secondary_at = items.secondary ? (items.primary ? 1 : 0) : -1;
    const std::int32_t quit_at = items.quit ? (items.primary ? 1 : 0) + (items.secondary ? 1 : 0) : -1;
    s.bind_primary_index(primary_at);
    s.bind_secondary_index(secondary_at);
    s.bind_quit_index(quit_at);
    // A flag is true only on its own slot, never on a missing item's -1.
    const bool footer_live = footer > 0 && footer_focus >= 0;
    // The arrows over a wizard page follow the drawn order: the content
    // stops top to bottom, then the footer below them; nothing wraps.
    const bool page_keys = !overlay && !s.sheet_open() && !s.qr_open() && !s.at_finish();
    s.bind_page_keys(page_keys);
    const std::int64_t f = s.focus_index();
    std::int64_t up = -1;
    std::int64_t down = -1;
    // The ready page draws its stops in another order than their positions:
    // the runtime row's buttons, the base game's row and the depots above
    // the verify card, the close-Steam card under it (Down from the verify
    // card once lit the runtime button drawn above it).
    std::vector<std::int64_t> drawn;
    if (page_keys && s.at_ready()) {
        for (const std::int32_t stop : {slots.install, slots.check, ready.base})
            if (stop >= 0) drawn.push_back(stop);
        if (ready.depot >= 0)
            for (std::int64_t d = ready.depot; d < ready.count; ++d) drawn.push_back(d);
        if (ready.count > 0) drawn.push_back(0);
        if (ready.close >= 0) drawn.push_back(ready.close);
    }
    const auto at = std::find(drawn.begin(), drawn.end(), f);
    if (at != drawn.end()) {
        up = at == drawn.begin() ? -1 : *(at - 1);
        down = at + 1 != drawn.end() ? *(at + 1) : footer > 0 ? content : -1;
    } else if (page_keys && f >= content && !drawn.empty()) {
        up = drawn.back();
    } else if (page_keys && f < 0 && !drawn.empty()) {
        down = drawn.front();
    } else if (page_keys) {
        if (f < 0) {
            down = content + footer > 0 ? 0 : -1;
        } else if (f < content) {
            up = f > 0 ? f - 1 : -1;
            down = f + 1 < content ? f + 1 : footer > 0 ? content : -1;
        } else {
            up = content > 0 ? content - 1 : -1;
        }
    }
    s.bind_focus_up(clamp_int(up));
    s.bind_focus_down(clamp_int(down));
    s.bind_primary_focused(footer_live && footer_focus == primary_at);
    s.bind_secondary_focused(footer_live && footer_focus == secondary_at);
    s.bind_quit_focused(footer_live && footer_focus == quit_at);

    s.bind_mouse_primary_label(mouse_primary_label(s));
    s.bind_mouse_secondary_label(mouse_secondary_label(s));
    s.bind_pad_primary_label(pad_primary_label(s));
    s.bind_pad_secondary_label(pad_secondary_label(s));
    s.bind_pad_footer_hint(pad_footer_hint(s));
    s.bind_step_text(step_text(s.words(), s.step_index(), s.step_count()));

    // The finish screens light what the finish focus map puts at the focus.
    const auto finish = finish_focus::Shape::of(s);
    const auto lit = s.at_finish() && !s.qr_open() ? finish_focus::at(finish, s.focus_index()) : finish_focus::Target{};
    s.bind_finish_lit(std::string(finish_focus::word(lit.item)));
    s.bind_finish_lit_index(lit.index);
    const auto note_row = [&](std::int64_t at) {
        if (!s.at_finish() || s.qr_open()) return -1;
        const auto t = finish_focus::at(finish, at);
        return t.item == finish_focus::Item::NoteMain || t.item == finish_focus::Item::NoteAlt ? t.index : -1;
    };
    s.bind_finish_next_note(note_row(static_cast<std::int64_t>(s.focus_index()) + 1));
    s.bind_finish_prev_note(note_row(static_cast<std::int64_t>(s.focus_index()) - 1));
    s.bind_finish_save_log_focus(finish_focus::save_log_position(finish));
    s.bind_finish_more_focus(finish_focus::more_position(finish));
    s.bind_finish_close_focus(finish_focus::close_position(finish));
}

std::vector<Effect> primary_action(const WindowState& s) {
    // The install screen's primary shows and hides the log while the
    // install has not ended; only an ended install moves on.
    if (s.at_install() && !s.install_ended()) return {fire(Callback::toggle_log)};
    if (s.at_ready()) return {fire(Callback::install_requested)};
    if (s.at_language()) return {fire(Callback::confirmed), fire(Callback::next_screen)};
    return {fire(Callback::next_screen)};
}

std::vector<Effect> secondary_action(const WindowState& s) {
    if (s.at_install() && s.install_ended()) return {fire(Callback::toggle_log)};
    return back(s);
}

std::vector<Effect> switch_mode(const WindowState& s) {
    const bool mouse = !s.mouse_mode();
    return {write(Prop::mouse_mode, mouse), write(Prop::focus_index, 0), fire(Callback::mode_changed, {!mouse})};
}

std::vector<Effect> back(const WindowState& s) {
    if (s.choice_open()) return {fire(Callback::choice_cancelled)};
    if (s.error_shown()) return {fire(Callback::error_close)};
    if (s.modal_open()) return {fire(Callback::answer, {s.modal_cancel()})};
    if (s.browser_open()) return {write(Prop::browser_open, false), write(Prop::focus_index, change_position(s))};
    if (s.qr_open()) return {write(Prop::qr_open, false), write(Prop::focus_index, std::max(0, s.qr_opener()))};
    // On the gamepad's install screen the back key is the footer's B item:
    // the stop until the install has ended (the open log panel included),
    // then the log's toggle.
    if (s.at_install() && !s.mouse_mode()) return {fire(s.install_ended() ? Callback::toggle_log : Callback::quit)};
    if (s.log_shown()) return {fire(Callback::toggle_log)};
    if (s.at_finish()) return {};
    if (s.at_install()) return {fire(s.install_ended() ? Callback::toggle_log : Callback::quit)};
    if (s.install_running() || s.step_index() <= 0) return {fire(Callback::quit)};
    return {fire(Callback::prev_screen)};
}

std::vector<Effect> activate(const WindowState& s) {
    const std::int32_t f = s.focus_index();
    if (s.choice_open()) {
        if (f >= count_of(s.choice_rows().size())) return {fire(Callback::choice_cancelled)};
        return {fire(Callback::chosen, {f})};
    }
    if (s.error_shown()) {
        const std::int32_t r = s.error_retry_label().empty() ? 0 : 1;
        if (r == 1 && f == 0) return {fire(Callback::error_retry)};
        if (f == r) return {fire(Callback::error_copy)};
        if (f == r + 1) return {fire(Callback::error_save)};
        return {fire(Callback::error_close)};
    }
    if (s.modal_open()) {
        if (const auto* action = row_at(s.ask_actions(), f)) return {fire(Callback::answer, {action->id})};
        return {};
    }
    if (browser_covers(s)) {
        if (s.mouse_mode()) return {};
        const auto slots = browser_slots(s);
        const std::int64_t at = f;
        if (at < 0) return {};
        if (at < slots.places) return {fire(Callback::browse_place, {f})};
        if (at < slots.cancel()) return {fire(Callback::browse_enter, {clamp_int(at - slots.places)})};
        if (at == slots.cancel())
            return {write(Prop::browser_open, false), write(Prop::focus_index, change_position(s))};
        if (at == slots.up()) return {fire(Callback::browse_up)};
        // Choosing a folder that refuses the install does nothing, as its
        // button does.
        if (at == slots.choose() && s.browse_refusal().empty()) return {fire(Callback::browse_choose)};
        return {};
    }
    const std::int32_t footer = s.footer_focus();
    if (footer >= 0) {
        // The finish screens draw no footer: its positions light nothing
        // there, and so they do nothing.
        if (s.at_finish()) return {};
        if (footer == s.primary_index()) return primary_action(s);
        if (footer == s.secondary_index()) return secondary_action(s);
        if (footer == s.quit_index()) return {fire(Callback::quit)};
        return {};
    }
    if (s.at_language()) {
        const std::string lang = f == 0 ? "ru" : "en";
        std::vector<Effect> steps{write(Prop::lang, lang), fire(Callback::language_picked, {lang})};
        if (!s.mouse_mode()) {
            steps.push_back(fire(Callback::confirmed));
            steps.push_back(fire(Callback::next_screen));
        }
        return steps;
    }
    // The QR overlay's next button goes on to the following link, its close
    // button closes it.
    if (s.at_finish() && s.qr_open()) {
        const bool next = !s.qr_next_label().empty() && f == 0;
        return {fire(Callback::finish_action, {std::string(next ? "qr-next" : "qr-close"), 0})};
    }
    if (s.at_finish()) return {fire(Callback::finish_action, {std::string("activate"), f})};
    // The confirm key picks the focused row even when it is locked (a click
    // on a locked row does nothing): what a pick of it changes is the
    // model's to say, and it keeps a locked row ticked.
    if (s.at_settings()) {
        const auto* row = row_at(s.settings_rows(), f);
        if (row) return {fire(Callback::setting_pick, {row->id})};
        return {};
    }
    if (s.at_components()) {
        const auto* row = row_at(s.components_rows(), f);
        if (row) return {fire(Callback::component_pick, {row->id})};
        return {};
    }
    if (s.at_install()) {
        if (f == 0 && content_count(s) == 1) return {fire(Callback::save_log)};
        return {fire(Callback::toggle_log)};
    }
    // The confirm key does what a click on the focused control does: the
    // cards flip their flags, the buttons press.
    if (s.at_ready()) {
        if (f == 0) return {write(Prop::verify_install, !s.verify_install())};
        if (f >= 0 && f == s.ready_close_slot()) return {write(Prop::close_steam, !s.close_steam())};
        if (f >= 0 && f == s.runtime_install_slot()) return {fire(Callback::runtime_install)};
        if (f >= 0 && f == s.runtime_check_slot()) return {fire(Callback::runtime_check)};
        if (f >= 0 && f == s.ready_base_slot()) return {fire(Callback::toggle_skip)};
        const std::int32_t depot = s.ready_depot_slot();
        if (depot >= 0 && f >= depot && static_cast<std::size_t>(f - depot) < s.depots().size())
            return {fire(Callback::toggle_depot, {f - depot})};
        return {};
    }
    if (s.at_blocks()) return {fire(Callback::activate_focused, {f})};
    // The change button follows the media rows (mouse) or the card
    // (gamepad); the rows and the card answer clicks only.
    if (s.at_destination()) {
        if (f == change_position(s)) return {fire(Callback::browse_for_folder)};
        return {};
    }
    return {};
}

namespace {

// Left or right in the gamepad footer of a page, which draws its buttons as
// close, secondary, primary from the left while their focus order is
// primary, secondary, close: the position of the button drawn on that side
// (-1 at the row's end), or nothing when the focus is not in that footer.
std::optional<std::int32_t> footer_neighbour(const WindowState& s, bool right) {
    if (s.mouse_mode() || !s.page_keys()) return std::nullopt;
    const std::int32_t at = s.footer_focus();
    if (at < 0 || at >= s.footer_count()) return std::nullopt;
    std::vector<std::int32_t> drawn;
    for (const std::int32_t item : {s.quit_index(), s.secondary_index(), s.primary_index()})
        if (item >= 0) drawn.push_back(item);
    const auto here = std::find(drawn.begin(), drawn.end(), at);
    if (here == drawn.end()) return std::nullopt;
    if (right ? here + 1 == drawn.end() : here == drawn.begin()) return -1;
    return clamp_int(static_cast<std::int64_t>(s.content_count()) + *(right ? here + 1 : here - 1));
}

}  // namespace

std::vector<Effect> key(const WindowState& s, KeyAction action) {
    // The start sheet covers everything but the error screen: no key reaches
    // the screens beneath it, and confirm is the sheet's Continue.
    // A confirm on what has only just come in place of another screen does
    // nothing (see settling): some of what it does are writes no handler
    // sees. The moves of the focus count, and back reaches the handlers,
    // which settle themselves.
    if (s.settling() && action == KeyAction::Activate) return {};
    if (s.sheet_open() && !s.error_shown()) {
        if (action == KeyAction::Activate) return {fire(Callback::start_go)};
        return {};
    }
    const std::int64_t f = s.focus_index();
    const std::int64_t count = s.focus_count();
    const bool still = browser_covers(s) && s.mouse_mode();
    switch (action) {
    case KeyAction::Previous:
        if (still) return {};
        return {write(Prop::focus_index, clamp_int(f == 0 ? count - 1 : f - 1))};
    case KeyAction::Next:
        if (still) return {};
        return {write(Prop::focus_index, clamp_int(f + 1 < count ? f + 1 : 0))};
    case KeyAction::Up:
    case KeyAction::Down: {
        // Over an overlay or the finish screen the arrows step through its
        // items as Tab does; on a page they follow the drawn order.
        if (!s.page_keys()) return key(s, action == KeyAction::Up ? KeyAction::Previous : KeyAction::Next);
        const std::int32_t to = action == KeyAction::Up ? s.focus_up() : s.focus_down();
        if (to < 0) return {};
        return {write(Prop::focus_index, to)};
    }
    case KeyAction::Left:
    case KeyAction::Right: {
        const bool right = action == KeyAction::Right;
        if (const auto to = footer_neighbour(s, right)) {
            if (*to < 0) return {};
            return {write(Prop::focus_index, *to)};
        }
        return key(s, right ? KeyAction::Next : KeyAction::Previous);
    }
    case KeyAction::Activate:
        return activate(s);
    case KeyAction::Back:
        return back(s);
    }
    return {};
}

void perform(WindowState& state, const std::vector<Effect>& effects) {
    for (const auto& effect : effects) {
        if (const auto* w = std::get_if<Write>(&effect)) {
            state.set(w->prop, w->value);
        } else {
            state.callbacks.fire(std::get<Call>(effect));
        }
    }
}

std::string describe(const Effect& effect) {
    if (const auto* w = std::get_if<Write>(&effect)) {
        return fmt::format("{} = {}", prop_info(w->prop).name, describe_value(w->value));
    }
    const auto& call = std::get<Call>(effect);
    std::string args;
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        if (i) args += ", ";
        args += describe_value(call.args[i]);
    }
    return fmt::format("{}({})", callback_name(call.callback), args);
}

std::string describe(const std::vector<Effect>& effects) {
    std::string out;
    for (std::size_t i = 0; i < effects.size(); ++i) {
        if (i) out += "; ";
        out += describe(effects[i]);
    }
    return out;
}

}  // namespace qf::installer::gui

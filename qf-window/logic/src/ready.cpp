#include "qf/installer/gui/ready.hpp"

#include "qf/installer/gui/location.hpp"

namespace qf::installer::gui {

ReadyGate ready_gate(const WindowState& s) {
    return {s.steam_must_close(), s.steam_row_shown(), s.close_steam(), s.runtime_needed(), s.runtime_ready(),
            s.location_problem()};
}

bool close_steam_card_shown(const ReadyGate& g) { return g.steam_must_close && g.steam_row_shown; }

bool install_blocked(const ReadyGate& g) {
    return (close_steam_card_shown(g) && !g.close_steam) || (g.runtime_needed && !g.runtime_ready) ||
           !g.fix_problem.empty();
}

bool close_steam_blocked(const ReadyGate& g) {
    if (g.steam_must_close && !g.close_steam) return true;
    return !g.fix_problem.empty();
}

std::string ready_subtitle(std::string_view medium, std::string_view size) {
    std::string out(medium);
    if (!size.empty()) {
        out += " \u00b7 ";
        out += size;
    }
    return out;
}

std::string ready_medium_name(const WindowState& s) { return chosen_view(s).label; }

RuntimeSlots runtime_slots(bool runtime_needed, bool runtime_ready, bool install_label_set, std::int32_t first) {
    if (!runtime_needed || runtime_ready) return {};
    if (install_label_set) return {first, first + 1};
    return {-1, first};
}

ReadySlots ready_slots(const WindowState& s) {
    ReadySlots out;
    // A page that can install nothing (it says why) draws no control: the
    // keys go to the footer.
    if (!s.location_problem().empty()) {
        out.count = 0;
        return out;
    }
    std::int32_t next = 1;
    // The close-Steam card is drawn while Steam must close and its row is
    // shown (ReadyBody).
    if (close_steam_card_shown(ready_gate(s))) out.close = next++;
    out.runtime = runtime_slots(s.runtime_needed(), s.runtime_ready(), !s.runtime_install_label().empty(), next);
    next += out.runtime.count();
    // The base game row's button answers a touch on the gamepad page, and
    // takes no position there: Down from the verify card, drawn below it,
    // once lit it and the next confirm switched on a full unpack.
    if (s.already_installed_shown() && s.mouse_mode()) out.base = next++;
    const auto depots = static_cast<std::int64_t>(s.depots().size());
    if (depots > 0) {
        out.depot = next;
        next = static_cast<std::int32_t>(std::min<std::int64_t>(next + depots, 1 << 30));
    }
    out.count = next;
    return out;
}

std::int32_t focus_after_runtime(std::int32_t focus, RuntimeSlots before, RuntimeSlots after) {
    if (before.install >= 0 && focus == before.install) return after.install >= 0 ? after.install : 0;
    if (before.check >= 0 && focus == before.check) return after.check >= 0 ? after.check : 0;
    return focus;
}

}  // namespace qf::installer::gui

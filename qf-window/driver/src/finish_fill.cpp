#include "qf/installer/driver/finish_fill.hpp"

#include <algorithm>
#include <utility>

#include "qf/installer/links.hpp"
#include "qf/installer/notes.hpp"
#include "qf/installer/qr.hpp"

namespace qf::installer::driver::finish_fill {

void texts(gui::WindowState& w, const i18n::Catalog& c, const Outcome& o) {
    // A stopped install is no success: its mark, badge and button say it
    // did not finish, and nothing claims the game is in the library (a stop
    // once showed the green tick, "done" and "Finish the install"). The
    // headline still tells a stop from a failure.
    const bool done = !o.failed && !o.stopped;
    w.set_finish_status(done ? "ok" : "error");
    w.set_finish_headline(c.get(o.failed    ? "finish.failed"
                                : o.stopped ? "finish.stopped"
                                : o.fix     ? "finish.fix-installed"
                                            : "finish.installed"));
    w.set_finish_subject(o.failed ? o.error : w.game_title());
    w.set_finish_game_title(w.game_title());
    w.set_finish_badge(c.get(done ? "finish.badge-done" : "finish.badge-unfinished"));
    w.set_finish_primary_label(c.get(done ? "action.finish-install" : "action.close-installer"));
    w.set_finish_in_library(done && o.in_library ? c.get("finish.in-library") : std::string());
    w.set_finish_save_log_label(c.get("action.save-log"));
    w.set_finish_log_title(c.get("finish.log"));
    // Steam is named only when this run wrote to it, and after a stop that
    // deleted what it wrote there is nothing left to remove.
    w.set_finish_removable_note(o.removed      ? std::string()
                                : o.in_library ? c.get("finish.removable-note")
                                               : c.get("finish.removable-note-plain"));
    w.set_finish_support_title(c.get("finish.support"));
    w.set_finish_support_note(c.get("finish.support-note"));
    w.set_finish_number_a(4);
}

void links(gui::WindowState& w, const i18n::Catalog& c, std::string_view lang) {
    std::vector<gui::FinishLink> tiles;
    for (const auto& l : installer::links::load(lang)) {
        gui::FinishLink tile;
        tile.label = l.label;
        tile.title = l.title;
        tile.url = l.url;
        tile.image = gui::Picture(qr::plate(l.url, w.mouse_mode() ? qr::kLinkMouse : qr::kLinkGamepad));
        tiles.push_back(std::move(tile));
    }
    const auto wallet = installer::links::load_wallet();
    w.set_wallet_title(wallet ? c.get("finish.wallet") : std::string());
    w.set_wallet_note(c.get("finish.wallet-note"));
    w.set_wallet_address(wallet.value_or(""));
    w.set_wallet_qr(wallet ? gui::Picture(qr::plate("ton://transfer/" + *wallet, qr::kWallet)) : gui::Picture());
    w.set_copy_address_label(c.get("action.copy-address"));
    w.set_copied_label(c.get("action.copied"));
    w.set_finish_links(std::move(tiles));
}

void more(gui::WindowState& w, const i18n::Catalog& c) {
    const bool past_tiles = w.finish_links().size() > static_cast<std::size_t>(std::max(0, w.finish_number_a()));
    w.set_finish_extra_c(past_tiles ? c.get("action.more-links") : std::string());
}

std::vector<gui::FinishNote> package_notes(std::string_view lang) {
    std::vector<gui::FinishNote> out;
    for (const auto& n : notes::load(lang)) {
        gui::FinishNote row;
        row.tone = n.tone;
        row.title = n.title;
        row.detail = n.text;
        row.main_label = n.action;
        row.target = n.target;
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace qf::installer::driver::finish_fill

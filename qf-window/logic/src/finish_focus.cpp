/*
 * Numbers the focus stops of the finish page and translates both ways between a position and the
 * item there. A snapshot of the window state gives the counts and flags, and every position is
 * derived from it, so the order is defined by a few shared offsets. That order is the primary
 * button, the note pills, save log, the link tiles, the more pill, the two wallet stops and close.
 * Note slots have to be numbered before the snapshot copies them. The arithmetic is done in 64
 * bits and clamped to 32 on the way out.
 */
#include "qf/installer/gui/finish_focus.hpp"

#include <algorithm>
#include <limits>

namespace qf::installer::gui::finish_focus {

namespace {

std::int32_t clamp32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Negative counts are read as zero, here and for the links, so no later offset can move backwards.
std::int64_t note_actions(const Shape& s) { return std::max<std::int64_t>(0, s.note_actions); }
std::int64_t links(const Shape& s) { return std::max<std::int64_t>(0, s.links); }
// The rows with a focus position: every link row in mouse mode, the rows
// with a tile on the gamepad (the others are reached through the more
// pill and the QR overlay's next button).
std::int64_t tiles(const Shape& s) {
    return s.gamepad ? std::clamp<std::int64_t>(s.tile_limit, 0, links(s)) : links(s);
}
bool more_shown(const Shape& s) { return s.gamepad && s.more; }

// The 2 stands for the primary button and save log. With 3 note pills, 2 tiles, the more pill and
// a wallet, save log is at 4, the tiles at 5 and 6, more at 7, the wallet at 8 and 9 and close at
// 10, making 11 positions.
std::int64_t wallet_at(const Shape& s) { return note_actions(s) + 2 + tiles(s) + (more_shown(s) ? 1 : 0); }
std::int64_t close_at(const Shape& s) { return wallet_at(s) + (s.wallet ? 2 : 0); }

bool has_tile(const Shape& s, std::int64_t row) { return row >= 0 && row < tiles(s); }

}  // namespace

// Copies what the position arithmetic needs, so the result does not follow later changes of the
// state and must be taken again after one. Of a note's labels only their presence is kept.
Shape Shape::of(const WindowState& state) {
    Shape s;
    s.gamepad = !state.mouse_mode();
    s.links = clamp32(static_cast<std::int64_t>(state.finish_links().size()));
    s.note_actions = state.finish_number_b();
    s.tile_limit = state.finish_number_a();
    s.more = !state.finish_extra_c().empty();
    s.wallet = !state.wallet_address().empty();
    s.notes.reserve(state.finish_notes().size());
    for (const auto& n : state.finish_notes()) s.notes.push_back({n.focus_slot, !n.alt_label.empty(), !n.main_label.empty()});
    return s;
}

Target at(const Shape& s, std::int64_t p) {
    const std::int64_t k = note_actions(s);
    const std::int64_t n = tiles(s);
    if (p == 0) return {Item::Primary, 0};
    if (p >= 1 && p <= k) {
        // A note's pills stand at its slot, the second pill first.
        for (std::size_t i = 0; i < s.notes.size(); ++i) {
            const auto& note = s.notes[i];
            const std::int64_t slot = note.slot;
            if (note.alt && slot == p) return {Item::NoteAlt, clamp32(static_cast<std::int64_t>(i))};
            // The main pill moves one position on when the note also has an alt pill: slot 4 with
            // both gives alt at 4 and main at 5.
            if (note.main && slot + (note.alt ? 1 : 0) == p) return {Item::NoteMain, clamp32(static_cast<std::int64_t>(i))};
        }
        // The position lies in the notes' range but no pill claims it, so it yields the default
        // target.
        return {};
    }
    if (p == k + 1) return {Item::SaveLog, 0};
    if (p >= k + 2 && p < k + 2 + n) {
        return {Item::Tile, clamp32(p - k - 2)};
    }
    if (more_shown(s) && p == k + 2 + n) return {Item::More, 0};
    if (s.wallet && p == wallet_at(s)) return {Item::Wallet, 0};
    if (s.wallet && p == wallet_at(s) + 1) return {Item::WalletCopy, 0};
    if (p == close_at(s)) return {Item::Close, 0};
    return {};
}

// The inverse of `at`: -1 means that the item is not shown or the index is out of range.
std::int32_t position(const Shape& s, Item item, std::int32_t index) {
    const std::int64_t k = note_actions(s);
    switch (item) {
        case Item::None: return -1;
        case Item::Primary: return 0;
        case Item::NoteAlt:
        case Item::NoteMain: {
            if (index < 0 || static_cast<std::size_t>(index) >= s.notes.size()) return -1;
            const auto& note = s.notes[static_cast<std::size_t>(index)];
            const bool has = item == Item::NoteAlt ? note.alt : note.main;
            if (!has) return -1;
            const std::int64_t p = note.slot + (item == Item::NoteMain && note.alt ? 1 : 0);
            // Checked by looking the position up again: if the slot lies outside the notes' range,
            // or an earlier note claims the same position, the pill has no position of its own.
            return at(s, p) == Target{item, index} ? clamp32(p) : -1;
        }
        case Item::SaveLog: return save_log_position(s);
        case Item::Tile:
            if (!has_tile(s, index)) return -1;
            return clamp32(k + 2 + index);
        case Item::More: return more_shown(s) ? more_position(s) : -1;
        case Item::Wallet: return s.wallet ? clamp32(wallet_at(s)) : -1;
        case Item::WalletCopy: return s.wallet ? clamp32(wallet_at(s) + 1) : -1;
        case Item::Close: return close_position(s);
    }
    return -1;
}

std::int32_t save_log_position(const Shape& s) { return clamp32(note_actions(s) + 1); }
// Does not check that the pill is shown; without it this is the position of whatever follows the
// tiles. `position` makes that check.
std::int32_t more_position(const Shape& s) { return clamp32(note_actions(s) + 2 + tiles(s)); }
std::int32_t close_position(const Shape& s) { return clamp32(close_at(s)); }
std::int32_t content_count(const Shape& s) { return clamp32(close_at(s) + 1); }

std::string_view word(Item item) {
    switch (item) {
        case Item::None: return "";
        case Item::Primary: return "primary";
        case Item::NoteAlt: return "note-alt";
        case Item::NoteMain: return "note-main";
        case Item::SaveLog: return "save-log";
        case Item::Tile: return "tile";
        case Item::More: return "more";
        case Item::Wallet: return "wallet";
        case Item::WalletCopy: return "wallet-copy";
        case Item::Close: return "close";
    }
    return "";
}

// These names are not those of `word`: a tile clicks as "qr", the wallet as "qr-wallet" and its
// copy button as "copy-address". Keep the two tables apart.
std::optional<std::pair<std::string, std::int32_t>> click_of(const Target& t) {
    switch (t.item) {
        case Item::None: return std::nullopt;
        case Item::Primary: return std::pair<std::string, std::int32_t>{"primary", 0};
        case Item::NoteAlt: return std::pair<std::string, std::int32_t>{"note-alt", t.index};
        case Item::NoteMain: return std::pair<std::string, std::int32_t>{"note-main", t.index};
        case Item::SaveLog: return std::pair<std::string, std::int32_t>{"save-log", 0};
        case Item::Tile: return std::pair<std::string, std::int32_t>{"qr", t.index};
        case Item::More: return std::pair<std::string, std::int32_t>{"more", 0};
        case Item::Wallet: return std::pair<std::string, std::int32_t>{"qr-wallet", 0};
        case Item::WalletCopy: return std::pair<std::string, std::int32_t>{"copy-address", 0};
        case Item::Close: return std::pair<std::string, std::int32_t>{"close", 0};
    }
    return std::nullopt;
}

// Gives each note the position of its first pill, counting from 1 because 0 is the primary button,
// and returns the number of pills. Notes with 2, 0 and 1 pills get slots 1, 0 and 3, and the
// result is 3. `at` relies on this numbering.
std::int32_t number_note_pills(std::vector<FinishNote>& notes) {
    std::int64_t next = 1;
    for (auto& n : notes) {
        const int pills = (n.alt_label.empty() ? 0 : 1) + (n.main_label.empty() ? 0 : 1);
        n.focus_slot = pills > 0 ? clamp32(next) : 0;
        next += pills;
    }
    return clamp32(next - 1);
}

}  // namespace qf::installer::gui::finish_focus

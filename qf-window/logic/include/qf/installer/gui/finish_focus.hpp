#pragma once

// The finish screen's focus positions: one map from a position to the item
// it lights and the action that item's click fires. Every focusable item of
// both finish screens reads it for "am I lit" (through the window's bound
// finish-lit / finish-lit-index), and the driver reads it for Return, so a
// lit item always does what a click on it does and a position that lights
// nothing does nothing.
//
// Positions, in cycle order (k = the notes' focusable pills, n = the link
// rows with a position: every link in mouse mode, the rows below the tile
// limit on the gamepad, whose other links the more pill reaches):
//   0                     the primary button (mouse) / primary card (gamepad)
//   1 .. k                the notes' pills, in note order, a note's second
//                         pill before its main pill (each note carries the
//                         position of its first pill in focus-slot)
//   k + 1                 the save-log pill
//   k + 2 + i             link tile i
//   k + 2 + n             the more pill, while shown (gamepad only)
//   then                  the wallet's QR code, then its copy button, while
//                         the wallet is shown
//   last                  the close button (mouse) / close pill (gamepad)
// The content count is n + 3 + k, plus 1 with the more pill and 2 with the
// wallet.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/installer/gui/window_state.hpp"

namespace qf::installer::gui::finish_focus {

enum class Item { None, Primary, NoteAlt, NoteMain, SaveLog, Tile, More, Wallet, WalletCopy, Close };

struct Target {
    Item item = Item::None;
    std::int32_t index = 0;  // the note row (note pills) or the link row (tiles); else 0

    friend bool operator==(const Target&, const Target&) = default;
};

// A note's pills as the map sees them.
struct NotePills {
    std::int32_t slot = 0;  // position of its first pill
    bool alt = false;       // has a second pill (drawn first)
    bool main = false;      // has a main pill
};

// What the positions depend on.
struct Shape {
    bool gamepad = false;
    std::int32_t links = 0;
    std::int32_t note_actions = 0;  // k: positions between the primary and the save-log pill
    std::int32_t tile_limit = 2;    // gamepad: rows below it have a tile
    bool more = false;              // gamepad: the more pill is shown
    bool wallet = false;            // the wallet block is shown
    std::vector<NotePills> notes;

    // From the window: mouse-mode, finish-links, finish-number-b (the note
    // actions), finish-number-a (the tile limit), finish-extra-c (the more
    // pill's label), wallet-address (the wallet block) and the finish-notes
    // rows.
    static Shape of(const WindowState& state);
};

Target at(const Shape& shape, std::int64_t position);

// The position of an item (the note or link row for those items); -1 when
// the item has none (a missing pill, a row without a tile, no more pill).
std::int32_t position(const Shape& shape, Item item, std::int32_t index = 0);

std::int32_t save_log_position(const Shape& shape);
std::int32_t more_position(const Shape& shape);  // k + 2 + n, whether or not the pill is shown
std::int32_t close_position(const Shape& shape);
std::int32_t content_count(const Shape& shape);

// "primary", "note-alt", "note-main", "save-log", "tile", "more", "wallet",
// "wallet-copy", "close";
// "" for None. The QML items compare their own word with finish-lit.
std::string_view word(Item item);

// The finish_action a click on the target fires: ("primary", 0),
// ("note-alt", row), ("note-main", row), ("save-log", 0), ("qr", row),
// ("more", 0), ("qr-wallet", 0), ("copy-address", 0), ("close", 0); nothing
// for None.
std::optional<std::pair<std::string, std::int32_t>> click_of(const Target& target);

// Numbers the notes' pills from position 1 in note order (second pill
// first): each note with a pill gets the position of its first pill in
// focus-slot, a note without pills 0. Returns the number of pills.
std::int32_t number_note_pills(std::vector<FinishNote>& notes);

}  // namespace qf::installer::gui::finish_focus

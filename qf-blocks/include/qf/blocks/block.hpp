#pragma once

// Content blocks: what a wizard page is made of. Plain values, copied
// freely; every text a user reads is given in both languages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qf/blocks/types.hpp"

namespace qf::blocks::block {

using qf::blocks::types::LocalizedString;

// One row of a checklist; status 0 ok, 1 warn, 2 error, 3 pending.
struct ChecklistItem {
    LocalizedString label;
    std::uint8_t status = 0;

    friend bool operator==(const ChecklistItem&, const ChecklistItem&) = default;
};

// A button of a button row; the page view shows the label only.
struct Button {
    LocalizedString label;
    std::optional<std::string> action;

    friend bool operator==(const Button&, const Button&) = default;
};

// A statistic card: a label and the key of the metric whose value it shows.
struct StatCard {
    LocalizedString label;
    std::string metric;

    friend bool operator==(const StatCard&, const StatCard&) = default;
};

// A row of a form: shows the stored answer of `key`.
struct FormField {
    std::string hint;  // placeholder text for an editable field; not shown yet
    LocalizedString label;
    std::string key;

    friend bool operator==(const FormField&, const FormField&) = default;
};

// One step of a stage list.
struct Stage {
    LocalizedString label;
    std::string key;

    friend bool operator==(const Stage&, const Stage&) = default;
};

// The block kinds, in their numbered order.
struct Hero {  // 0: banner; image relative to the asset folder
    std::string image;
    friend bool operator==(const Hero&, const Hero&) = default;
};
struct Heading {  // 1
    LocalizedString text;
    friend bool operator==(const Heading&, const Heading&) = default;
};
struct Text {  // 2: paragraph
    LocalizedString text;
    friend bool operator==(const Text&, const Text&) = default;
};
struct Spacer {  // 3: logical pixels; a negative height draws as 0
    std::int32_t height = 0;
    friend bool operator==(const Spacer&, const Spacer&) = default;
};
struct Checklist {  // 4
    std::vector<ChecklistItem> items;
    friend bool operator==(const Checklist&, const Checklist&) = default;
};
struct Divider {  // 5: not drawn by the page view
    friend bool operator==(const Divider&, const Divider&) = default;
};
struct Anchor {  // 6: a named place on the page; not drawn
    std::string name;
    friend bool operator==(const Anchor&, const Anchor&) = default;
};
struct PageBreak {  // 7: not drawn
    friend bool operator==(const PageBreak&, const PageBreak&) = default;
};
struct Card {  // 8
    LocalizedString title;
    std::optional<std::string> icon;
    std::optional<LocalizedString> body;
    friend bool operator==(const Card&, const Card&) = default;
};
struct ButtonRow {  // 9
    std::vector<Button> buttons;
    friend bool operator==(const ButtonRow&, const ButtonRow&) = default;
};
struct Checkbox {  // 10: state kept under `key` among the answers
    LocalizedString label;
    std::string key;
    friend bool operator==(const Checkbox&, const Checkbox&) = default;
};
struct Embed {  // 11: a reference to outside content; not drawn
    std::string source;
    friend bool operator==(const Embed&, const Embed&) = default;
};
struct StageList {  // 12: not drawn
    std::vector<Stage> stages;
    friend bool operator==(const StageList&, const StageList&) = default;
};
struct StatCards {  // 13
    std::vector<StatCard> cards;
    friend bool operator==(const StatCards&, const StatCards&) = default;
};
struct RichLog {  // 14: the live log
    friend bool operator==(const RichLog&, const RichLog&) = default;
};
struct Image {  // 15: image relative to the asset folder
    std::string path;
    friend bool operator==(const Image&, const Image&) = default;
};
struct Form {  // 16
    std::vector<FormField> fields;
    friend bool operator==(const Form&, const Form&) = default;
};

// One content block. The alternative's index is the kind's number.
using Block = std::variant<Hero, Heading, Text, Spacer, Checklist, Divider, Anchor, PageBreak, Card, ButtonRow,
                           Checkbox, Embed, StageList, StatCards, RichLog, Image, Form>;

inline constexpr std::size_t kKindCount = std::variant_size_v<Block>;

// The kind's number (0..16).
std::size_t kind_number(const Block& block);

// The kind's name as written in log lines ("Hero", "ButtonRow", ...).
std::string_view kind_name(const Block& block);

}  // namespace qf::blocks::block

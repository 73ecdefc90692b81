/*
 * Turns a page's typed blocks into a flat list of BlockView rows, one for each block and in page
 * order. project_with makes a single pass, choosing the language of each text, looking up answers,
 * metrics and log lines in the RenderInput, and resolving image paths through load_asset. A
 * running total of focusable slots is carried from block to block, so a row's focus_base depends
 * on the rows before it. Missing input does not stop the pass: it gives empty text, a dash or no
 * image.
 */
#include "qf/installer/render.hpp"

#include <array>
#include <limits>
#include <type_traits>

namespace qf::installer::render {

namespace b = qf::blocks::block;
using qf::blocks::types::LocalizedString;

namespace {

// Held as 64-bit unsigned so that sizes and slot totals compare with it without a sign or width
// change.
constexpr auto kIntMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would give a
// negative count.
std::int32_t clamp_count(std::uint64_t n) { return static_cast<std::int32_t>(n > kIntMax ? kIntMax : n); }

// Shares words with tone_word but not numbering: 0 is "ok" here, while there index 0 is the empty
// word and "ok" is 1.
std::string_view status_word(std::uint8_t status) {
    switch (status) {
        case 0: return "ok";
        case 1: return "warn";
        case 2: return "error";
        case 3: return "pending";
        default: return "";
    }
}

// Exact, case-sensitive match: "yes" counts as checked, while "Yes", an empty answer and no answer
// at all do not.
bool checked_word(const std::optional<std::string>& answer) {
    if (!answer) return false;
    return *answer == "true" || *answer == "да" || *answer == "yes" || *answer == "1";
}

}  // namespace

std::string_view tone_word(Tone tone) {
    // Indexed by the numeric value of Tone, so the order here must follow the enumerators; a value
    // past the end gives the empty word.
    static constexpr std::array<std::string_view, 8> kWords = {"",        "ok",     "warn",  "error",
                                                               "info",    "pending", "active", "muted"};
    const auto i = static_cast<std::size_t>(tone);
    return i < kWords.size() ? kWords[i] : "";
}

// A null map, an empty map and an unknown key all give nullopt, while a stored empty string comes
// back as a present, empty answer.
std::optional<std::string> RenderInput::answer(std::string_view key) const {
    if (answers == nullptr || answers->empty()) return std::nullopt;
    auto it = answers->find(std::string(key));
    if (it == answers->end()) return std::nullopt;
    return it->second;
}

std::optional<std::filesystem::path> load_asset(const std::optional<std::filesystem::path>& assets,
                                                std::string_view relative) {
    if (!assets || relative.empty()) return std::nullopt;
    const std::filesystem::path rel(relative);
    // Joining with an absolute right-hand path would discard the assets folder and use that path
    // alone.
    if (rel.is_absolute() || relative.front() == '/') return std::nullopt;
    // Compared part by part, so "a/../b" is refused although it stays below the folder, while a
    // file named "a..b" passes.
    for (const auto& part : rel)
        if (part == "..") return std::nullopt;
    auto path = *assets / rel;
    std::error_code ec;
    // The error_code overload does not throw; a missing file, a directory or a failed lookup all
    // end as nullopt.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return path;
}

std::vector<BlockView> project_with(const qf::blocks::page::Page& page, const RenderInput& input) {
    const bool russian = input.lang == "ru";
    // Separate from the test for Russian because the defaults differ: for a language such as "de",
    // package texts come out in English and the log hints in Russian.
    const bool english_hints = input.lang == "en";
    auto pick = [&](const LocalizedString& s) { return russian ? s.ru : s.en; };
    // Static empties give both arms of the conditionals below the same lvalue type, so metrics and
    // log bind by reference without copying.
    static const std::vector<Metric> kNoMetrics;
    static const std::vector<LogRow> kNoLog;
    const auto& metrics = input.metrics ? *input.metrics : kNoMetrics;
    const auto& log = input.log ? *input.log : kNoLog;

    std::vector<BlockView> rows;
    rows.reserve(page.blocks.size());
    std::uint64_t slots = 0;
    for (std::size_t position = 0; position < page.blocks.size(); ++position) {
        BlockView row;
        row.text_b = std::to_string(position);
        // The sum of the focus counts of earlier rows. If a row of three buttons comes first and a
        // checkbox follows, their bases are 0 and 3, and the next row starts at 4.
        row.focus_base = slots > kIntMax ? 0 : static_cast<std::int32_t>(slots);

        std::visit(
            [&](const auto& block) {
                using T = std::decay_t<decltype(block)>;
                if constexpr (std::is_same_v<T, b::Hero>) {
                    row.kind = "hero";
                    row.image = load_asset(input.assets, block.image);
                } else if constexpr (std::is_same_v<T, b::Heading>) {
                    row.kind = "heading";
                    row.text_d = pick(block.text);
                } else if constexpr (std::is_same_v<T, b::Text>) {
                    row.kind = "text";
                    row.text_d = pick(block.text);
                } else if constexpr (std::is_same_v<T, b::Spacer>) {
                    row.kind = "spacer";
                    row.height = block.height < 0 ? 0 : block.height;
                } else if constexpr (std::is_same_v<T, b::Checklist>) {
                    row.kind = "checklist";
                    for (const auto& item : block.items) {
                        OptionView o;
                        o.text = pick(item.label);
                        o.tone = std::string(status_word(item.status));
                        o.flag = true;
                        row.options.push_back(std::move(o));
                    }
                } else if constexpr (std::is_same_v<T, b::Card>) {
                    row.kind = "card";
                    row.text_d = pick(block.title);
                    if (block.body) row.text_c = pick(*block.body);
                    if (block.icon) row.text_a = *block.icon;
                } else if constexpr (std::is_same_v<T, b::ButtonRow>) {
                    row.kind = "button-row";
                    for (const auto& button : block.buttons) {
                        OptionView o;
                        o.text = pick(button.label);
                        o.flag = true;
                        row.options.push_back(std::move(o));
                    }
                    row.focus_count = clamp_count(block.buttons.size());
                } else if constexpr (std::is_same_v<T, b::Checkbox>) {
                    row.kind = "checkbox";
                    row.text_d = pick(block.label);
                    row.checked = checked_word(input.answer(block.key)) ? 1 : 0;
                    row.focus_count = 1;
                } else if constexpr (std::is_same_v<T, b::StatCards>) {
                    row.kind = "stat-cards";
                    for (const auto& card : block.cards) {
                        OptionView o;
                        o.id = card.metric;
                        o.text = pick(card.label);
                        const Metric* metric = nullptr;
                        // The first metric with a matching key wins; later duplicates are ignored.
                        for (const auto& m : metrics) {
                            if (m.key == card.metric) {
                                metric = &m;
                                break;
                            }
                        }
                        o.tone = metric ? std::string(tone_word(metric->tone)) : std::string();
                        o.value = metric ? metric->value : std::string("—");
                        o.flag = true;
                        row.options.push_back(std::move(o));
                    }
                } else if constexpr (std::is_same_v<T, b::RichLog>) {
                    row.kind = "rich-log";
                    row.text_d = english_hints ? "Back to the newest line" : "К последней строке";
                    row.text_c = english_hints ? "New lines below" : "Внизу новые строки";
                    // Counts the whole log, not just the rows kept below, so it can exceed the
                    // number of options.
                    row.log_count = clamp_count(log.size());
                    const std::size_t first = log.size() > kLogRows ? log.size() - kLogRows : 0;
                    for (std::size_t i = first; i < log.size(); ++i) {
                        OptionView o;
                        o.text = log[i].message;
                        o.tone = std::string(tone_word(log[i].tone));
                        o.stamp = log[i].time;
                        o.flag = true;
                        row.options.push_back(std::move(o));
                    }
                    row.focus_count = 1;
                } else if constexpr (std::is_same_v<T, b::Image>) {
                    row.kind = "image";
                    row.image = load_asset(input.assets, block.path);
                    // Set even when load_asset finds nothing, so the row still carries the path
                    // the page asked for.
                    row.text_c = block.path;
                } else if constexpr (std::is_same_v<T, b::Form>) {
                    row.kind = "form";
                    for (const auto& field : block.fields) {
                        OptionView o;
                        o.id = field.key;
                        o.text = pick(field.label);
                        // An unanswered field and one answered with an empty string look the same
                        // here.
                        o.value = input.answer(field.key).value_or("");
                        o.flag = false;
                        row.options.push_back(std::move(o));
                    }
                    row.focus_count = clamp_count(block.fields.size());
                } else {
                    // A block type without a branch above still compiles and lands here. It keeps
                    // its row, so row indexes continue to match block positions.
                    row.kind = "unrendered";
                }
            },
            page.blocks[position]);

        // Must come after the visit, which sets focus_count, and after focus_base is taken, or a
        // row would count its own slots in its base.
        slots += static_cast<std::uint64_t>(row.focus_count);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace qf::installer::render

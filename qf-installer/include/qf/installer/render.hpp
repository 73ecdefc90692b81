#pragma once

// A content page projected into the rows the window's page view draws.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qf/blocks/page.hpp"

namespace qf::installer::render {

// 0 "", 1 "ok", 2 "warn", 3 "error", 4 "info", 5 "pending", 6 "active",
// 7 "muted".
enum class Tone : std::uint8_t { None, Ok, Warn, Error, Info, Pending, Active, Muted };
std::string_view tone_word(Tone tone);

struct Metric {
    std::string key;
    std::string value;
    Tone tone = Tone::None;
};

struct LogRow {
    std::string time;
    std::string message;
    Tone tone = Tone::None;
};

struct RenderInput {
    std::string_view lang;
    const std::vector<Metric>* metrics = nullptr;
    const std::vector<LogRow>* log = nullptr;
    std::optional<std::filesystem::path> assets;
    const std::map<std::string, std::string>* answers = nullptr;

    // The stored answer of the key; exact match.
    std::optional<std::string> answer(std::string_view key) const;
};

// A sub-row of a block: button, checklist row, statistic card, log line,
// form row.
struct OptionView {
    std::string id;
    std::string text;
    std::string detail;
    std::string tone;
    std::string stamp;
    std::string value;
    bool flag = false;

    friend bool operator==(const OptionView&, const OptionView&) = default;
};

// One block as the page view draws it. `image` is the checked path of the
// picture; the window loads it.
struct BlockView {
    std::string text_a;
    std::string text_b;  // the block's position on the page: its row id
    std::optional<std::filesystem::path> image;
    std::string kind;
    std::vector<OptionView> options;
    std::string text_c;
    std::string text_d;
    std::int32_t focus_base = 0;
    std::int32_t focus_count = 0;
    std::int32_t height = 0;
    std::int32_t log_count = 0;
    std::int32_t checked = 0;
    std::int32_t jump = 0;
    std::int32_t extra_int = 0;
    bool extra_flag = false;

    friend bool operator==(const BlockView&, const BlockView&) = default;
};

// At most this many of the newest log rows go into a log block.
inline constexpr std::size_t kLogRows = 400;

std::vector<BlockView> project_with(const qf::blocks::page::Page& page, const RenderInput& input);

// The asset's path inside the folder: nothing without a folder, for an empty
// or absolute path, a path with "..", or when no regular file is there.
std::optional<std::filesystem::path> load_asset(const std::optional<std::filesystem::path>& assets,
                                                std::string_view relative);

}  // namespace qf::installer::render

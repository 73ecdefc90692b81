#include "qf/core/steam/vdf_text.hpp"

#include <fmt/format.h>

#include "qf/common/files.hpp"
#include "qf/common/text.hpp"
#include "qf/library/atomic.hpp"
#include "steam/fs_util.hpp"

namespace qf::core::steam::vdf_text {
namespace fs = std::filesystem;

namespace {

// Characters the file's quoted form cannot carry unescaped.
bool writable_name(std::string_view name) {
    for (unsigned char c : name) {
        if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool blank(std::string_view s) { return qf::text::trim(s).empty(); }

// A line feed to start an inserted text on a line of its own, when the text
// before `pos` on its line is not white space.
std::string_view line_break_before(std::string_view text, std::size_t pos) {
    const auto nl = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    const std::size_t line = (nl == std::string_view::npos || pos == 0) ? 0 : nl + 1;
    return blank(text.substr(line, pos - line)) ? "" : "\n";
}

// Every "}" closes an earlier "{" and every "{" is closed.
bool balanced(std::string_view text) {
    long depth = 0;
    for (char c : text) {
        if (c == '{') ++depth;
        else if (c == '}' && --depth < 0) return false;
    }
    return depth == 0;
}

std::unexpected<CoreError> other(std::string text) {
    return std::unexpected(CoreError::other(std::move(text)));
}

// The text of one app's entry inside the mapping block whose braces stand at
// `open` and `close`: [begin, end), its final line feed included.
struct Span {
    std::size_t begin = 0, end = 0;
    bool mid_line = false;  // something other than white space stands before the entry on its line
};

std::optional<Span> entry_span(std::string_view text, std::size_t open, std::size_t close, std::uint32_t app_id) {
    const std::string quoted_id = fmt::format("\"{}\"", app_id);
    const std::string_view block = text.substr(open + 1, close - open - 1);
    const auto at = block.find(quoted_id);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t occ = open + 1 + at;
    const auto nl = text.rfind('\n', occ);
    const std::size_t line = nl == std::string_view::npos ? 0 : nl + 1;
    // The entry's own text starts at its line when only indentation stands
    // before it there, else at the key's opening quote.
    Span span;
    span.mid_line = !blank(text.substr(line, occ - line));
    span.begin = span.mid_line ? occ : line;
    const auto entry_open = text.find('{', occ + quoted_id.size());
    if (entry_open == std::string_view::npos || entry_open >= close) return std::nullopt;
    const auto entry_close = find_matching_brace(text, entry_open);
    if (!entry_close) return std::nullopt;
    span.end = *entry_close + 1;
    if (span.end < text.size() && text[span.end] == '\n') ++span.end;
    return span;
}

// Writes the edited file, after a one-time backup of it as it was.
std::expected<void, CoreError> write_edit(const fs::path& config_vdf, const std::string& updated) {
    // The splice follows braces by counting them; a file it would leave
    // with braces that do not pair up is not written.
    if (!balanced(updated)) return other("the edit would leave config.vdf with unbalanced braces; it is not written");
    fs::path backup = config_vdf;
    backup.replace_extension("vdf.bak");
    if (!detail::exists(backup)) {
        if (auto c = detail::copy_over(config_vdf, backup); !c) {
            return std::unexpected(CoreError::io(c.error()));
        }
    }
    if (auto w = qf::library::atomic::write_atomic(config_vdf, updated); !w) {
        return std::unexpected(CoreError::io(w.error()));
    }
    return {};
}

}  // namespace

std::optional<std::size_t> find_section(std::string_view text, std::string_view name) {
    const auto pos = text.find(fmt::format("\"{}\"", name));
    if (pos == std::string_view::npos) return std::nullopt;
    return pos;
}

std::optional<std::size_t> find_matching_brace(std::string_view text, std::size_t start) {
    const auto open = text.find('{', start);
    if (open == std::string_view::npos) return std::nullopt;
    long depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        else if (text[i] == '}' && --depth == 0) return i;
    }
    return std::nullopt;
}

std::string format_entry(std::uint32_t app_id, std::string_view tool_name, std::uint32_t priority) {
    return fmt::format(
        "\t\t\t\t\t\"{}\"\n"
        "\t\t\t\t\t{{\n"
        "\t\t\t\t\t\t\"name\"\t\t\"{}\"\n"
        "\t\t\t\t\t\t\"config\"\t\t\"\"\n"
        "\t\t\t\t\t\t\"priority\"\t\t\"{}\"\n"
        "\t\t\t\t\t}}",
        app_id, tool_name, priority);
}

std::expected<void, CoreError> apply_compat_tool_mapping(const fs::path& config_vdf,
                                                         std::uint32_t app_id,
                                                         std::string_view tool_name,
                                                         std::uint32_t priority) {
    if (!writable_name(tool_name)) {
        return other(fmt::format("compatibility tool name {} cannot be written into config.vdf",
                                 qf::text::debug_quote(tool_name)));
    }
    auto read = qf::read_text_file(config_vdf);
    if (!read) return std::unexpected(CoreError::io(read.error()));
    const std::string_view text = *read;
    const std::string entry = format_entry(app_id, tool_name, priority);

    std::string updated;
    if (auto section = find_section(text, "CompatToolMapping")) {
        const auto open = text.find('{', *section);
        if (open == std::string_view::npos) return other("malformed CompatToolMapping section");
        const auto close = find_matching_brace(text, open);
        if (!close) return other("unmatched brace in CompatToolMapping");

        if (const auto old = entry_span(text, open, *close, app_id)) {
            const std::string_view old_text = text.substr(old->begin, old->end - old->begin);
            if (qf::text::trim(old_text) == qf::text::trim(entry)) return {};
            updated = fmt::format("{}{}{}\n{}", text.substr(0, old->begin), old->mid_line ? "\n" : "", entry,
                                  text.substr(old->end));
        } else {
            updated = fmt::format("{}{}{}\n{}", text.substr(0, *close), line_break_before(text, *close), entry,
                                  text.substr(*close));
        }
    } else {
        const auto steam = find_section(text, "Steam");
        if (!steam) return other("cannot find \"Steam\" section in config.vdf");
        const auto open = text.find('{', *steam);
        if (open == std::string_view::npos) return other("malformed Steam section");
        const auto close = find_matching_brace(text, open);
        if (!close) return other("unmatched brace in Steam section");
        updated = fmt::format("{}{}\t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{{\n{}\n\t\t\t\t}}\n{}",
                              text.substr(0, *close), line_break_before(text, *close), entry, text.substr(*close));
    }
    return write_edit(config_vdf, updated);
}

std::expected<bool, CoreError> remove_compat_tool_mapping(const fs::path& config_vdf, std::uint32_t app_id) {
    auto read = qf::read_text_file(config_vdf);
    if (!read) return std::unexpected(CoreError::io(read.error()));
    const std::string_view text = *read;
    const auto section = find_section(text, "CompatToolMapping");
    if (!section) return false;
    const auto open = text.find('{', *section);
    if (open == std::string_view::npos) return other("malformed CompatToolMapping section");
    const auto close = find_matching_brace(text, open);
    if (!close) return other("unmatched brace in CompatToolMapping");
    const auto old = entry_span(text, open, *close, app_id);
    if (!old) return false;
    // An entry that shares its line with text before it leaves that text
    // with the line feed it ended.
    const bool feed = old->mid_line && old->end > 0 && text[old->end - 1] == '\n';
    const std::string updated =
        fmt::format("{}{}{}", text.substr(0, old->begin), feed ? "\n" : "", text.substr(old->end));
    if (auto w = write_edit(config_vdf, updated); !w) return std::unexpected(w.error());
    return true;
}

}  // namespace qf::core::steam::vdf_text

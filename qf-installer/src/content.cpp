/*
 * Keeps the metadata of a package in a per-thread slot and hands out its texts, tips and title.
 * publish() or publish_meta() has to run on a thread before carried_text() and carried_tips() find
 * anything there; until then they return nothing. The remaining helpers build language file names,
 * read loose files from disk and cut texts into usable lines, for callers that also look outside
 * the package.
 */
#include "qf/installer/content.hpp"

#include <cerrno>
#include <cstdlib>

#include "qf/common/files.hpp"
#include "qf/common/log.hpp"
#include "qf/common/text.hpp"

namespace qf::installer::content {

namespace {

constexpr std::string_view kTarget = "qf_installer::content";

// One pointer per thread, not per process: what one thread publishes is not seen by another until
// the result of carried_meta() is passed to publish_meta() over there.
std::shared_ptr<const Meta>& slot() {
    thread_local std::shared_ptr<const Meta> carried;
    return carried;
}

}  // namespace

// Ends with either the new metadata or an empty slot. A missing or unreadable head clears the
// slot, so values of an earlier package do not linger.
void publish(const std::optional<std::filesystem::path>& head) {
    if (!head) {
        slot().reset();
        return;
    }
    auto opened = qf::selfextract::modular::ModularRunFile::open(*head);
    if (!opened) {
        qf::log::debug(kTarget, "content: cannot read {}: {}", head->string(), opened.error().to_string());
        slot().reset();
        return;
    }
    auto meta = std::make_shared<const Meta>(std::move(opened->meta));
    qf::log::info(kTarget, "content: {} file(s), {} language(s) of tips from {}", meta->content.size(),
                  meta->tips.size(), head->string());
    slot() = std::move(meta);
}

void publish_meta(std::shared_ptr<const Meta> meta) { slot() = std::move(meta); }

std::shared_ptr<const Meta> carried_meta() { return slot(); }

// A blank game name falls through to the file stem, so game.run gives game; a stem that is not
// UTF-8 gives no title.
std::optional<std::string> package_title(const Meta* meta, const std::optional<std::filesystem::path>& pack) {
    if (meta && !qf::text::trim(meta->run.game_name).empty()) return meta->run.game_name;
    if (pack) {
        const std::string stem = pack->stem().native();
        if (qf::text::is_utf8(stem)) return stem;
    }
    return std::nullopt;
}

std::optional<std::string> carried_text(std::string_view name) {
    const auto& meta = slot();
    if (!meta) return std::nullopt;
    auto text = meta->text(name);
    if (!text) return std::nullopt;
    if (qf::text::trim(*text).empty()) return std::nullopt;
    return std::string(*text);
}

std::vector<std::string> carried_tips(std::string_view code) {
    const auto& meta = slot();
    if (!meta) return {};
    auto tips = meta->tips_for(code);
    return {tips.begin(), tips.end()};
}

// The code becomes part of a file name, so separators, NUL and .. are refused because they could
// lead out of the folder it is joined to. An empty code passes.
bool safe_code(std::string_view code) {
    return code.find('/') == std::string_view::npos && code.find('\\') == std::string_view::npos &&
           code.find('\0') == std::string_view::npos && code.find("..") == std::string_view::npos;
}

std::optional<std::string> language_file(std::string_view prefix, std::string_view code, std::string_view suffix) {
    if (!safe_code(code)) return std::nullopt;
    std::string name;
    name.reserve(prefix.size() + code.size() + suffix.size());
    name.append(prefix).append(code).append(suffix);
    return name;
}

std::optional<std::filesystem::path> env_folder(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return std::nullopt;
    return std::filesystem::path(value);
}

qf::IoResult<std::string> read_text(const std::filesystem::path& path) {
    // A regular file of bounded size only: a FIFO or a device at the name
    // holds nothing up.
    return qf::read_text_file(path, qf::kMaxDescriptionSize);
}

std::optional<std::string> read_utf8(const std::filesystem::path& path) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The views point into text, which has to outlive the result. Blank lines and lines whose first
// character after trimming is # are dropped.
std::vector<std::string_view> content_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::string_view line : qf::text::split(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = qf::text::trim(line);
        if (line.empty() || line.front() == '#') continue;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace qf::installer::content

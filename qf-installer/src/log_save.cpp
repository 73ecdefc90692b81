/*
 * Saves the installer's log as a text file in the first folder that accepts it. LogSave::now()
 * gathers the title, modules, folders and time up front, and the later steps work from that
 * snapshot alone, so the same snapshot gives the same file name and header. save_log() drives the
 * rest: write_log() builds the name through slug() and the text through content(), then walks
 * folders() in order until one write succeeds.
 */
#include "qf/installer/log_save.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/core/preflight.hpp"
#include "qf/library/atomic.hpp"

namespace qf::installer::log_save {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "qf_installer::gui";

// Goes by Unicode properties and not ASCII ranges, so Cyrillic and other letters stay in the file
// name.
bool alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

LogSave LogSave::now(std::string game_title, std::string browse_destination, std::optional<fs::path> package_dir) {
    LogSave s;
    s.game_title = std::move(game_title);
    s.browse_destination = std::move(browse_destination);
    // Without a package the list stays empty and the header simply has no module lines.
    if (auto pkg = summary::package()) s.modules = pkg->modules;
    s.package_dir = std::move(package_dir);
    if (const char* home = std::getenv("HOME")) s.home = fs::path(home);
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count, which would put a minus sign into the file
    // name.
    s.unix_seconds = secs < 0 ? 0 : static_cast<std::int64_t>(secs);
    return s;
}

// Each code point that is not a letter or number becomes one dash, and runs are not merged:
// "Half-Life: 2!" turns into "Half-Life--2" once the trailing dash is cut. A title with no letters
// or numbers gives an empty slug.
std::string slug(std::string_view title) {
    const std::string text = qf::text::from_utf8_lossy(title);
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past the whole code point, so the bytes from start to i are copied
        // unchanged. It sets c below zero for malformed input.
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && alphanumeric(c)) out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        else out += '-';
    }
    const auto first = out.find_first_not_of('-');
    if (first == std::string::npos) return {};
    const auto last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

std::string file_name(std::string_view title, std::int64_t unix_seconds) {
    return fmt::format("quenfax-{}-{}.log", slug(title), unix_seconds);
}

std::string content(const LogSave& save, const std::vector<std::string>& lines) {
    std::string out = fmt::format("# QuenFax Installer — {}\n", save.game_title);
    for (const auto& m : save.modules)
        out += fmt::format("# module {} ({}) — {}\n", m.id, m.kind, qf::core::preflight::format_bytes(m.bytes));
    out += fmt::format("# {}\n\n", save.browse_destination);
    for (const auto& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

// Order is preference: the package's own folder, then the desktop under its English and Russian
// names, then the home folder itself.
std::vector<fs::path> folders(const LogSave& save) {
    std::vector<fs::path> out;
    if (save.package_dir) out.push_back(*save.package_dir);
    if (save.home) {
        out.push_back(*save.home / "Desktop");
        out.push_back(*save.home / "Рабочий стол");
        out.push_back(*save.home);
    }
    return out;
}

qf::IoResult<fs::path> write_log(const LogSave& save, const std::vector<std::string>& lines) {
    const std::string name = file_name(save.game_title, save.unix_seconds);
    const std::string text = content(save, lines);
    std::optional<qf::IoError> last;
    for (const fs::path& folder : folders(save)) {
        std::error_code ec;
        // A folder that doesn't exist is passed over without counting as an error; usually at most
        // one of the two desktop names is there.
        if (!fs::is_directory(folder, ec)) continue;
        const fs::path path = folder / name;
        auto written = qf::library::atomic::write_atomic(path, text);
        if (written) return path;
        // Only the latest failure is kept, so the error returned is that of the last existing
        // folder tried.
        last = std::move(written.error());
    }
    if (last) return std::unexpected(std::move(*last));
    // Reached when no candidate was a directory, so no write was ever attempted.
    return std::unexpected(qf::IoError{qf::IoErrorKind::NotFound, 0, "nowhere to write the log"});
}

// Returns the path written or, on failure, the error's text. The string alone doesn't say which,
// but the log does: info for a path, warn for an error.
std::string save_log(const LogSave& save, const std::vector<std::string>& lines) {
    auto written = write_log(save, lines);
    if (!written) {
        const std::string why = written.error().to_string();
        qf::log::warn(kTarget, "save-log: {}", why);
        return why;
    }
    const std::string path = written->string();
    qf::log::info(kTarget, "save-log: {}", path);
    return path;
}

}  // namespace qf::installer::log_save

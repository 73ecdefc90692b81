/*
 * Finds Steam's library folders and works out from an app's manifest whether it is installed or
 * still downloading. `state` goes through the folders `libraries` returns and reads values with
 * `value_of`, which looks at single lines and does not track the nesting of the format.
 */
#include "qf/core/steam/app.hpp"

#include <fmt/format.h>

#include "qf/common/files.hpp"
#include "qf/common/text.hpp"
#include "steam/fs_util.hpp"

namespace qf::core::steam::app {
namespace fs = std::filesystem;

namespace {

// Path equality by components: repeated and trailing separators and "."
// parts make no difference; links are not resolved.
std::vector<std::string> components(const fs::path& p) {
    // "/x//y/./" and "/x/y" both give "/", "x", "y". A leading "." is kept, so "./x" and "x" stay
    // different.
    std::vector<std::string> out;
    bool first = true;
    for (const auto& part : p) {
        const std::string& s = part.native();
        if (s.empty() || (s == "." && !first)) {
            first = false;
            continue;
        }
        first = false;
        out.push_back(s);
    }
    return out;
}

// Undoes the doubling of backslashes in quoted values and leaves other escapes alone. Each pair
// gives one, so three in a row become two.
std::string replace_double_backslashes(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') ++i;
    }
    return out;
}

}  // namespace

// Does not know escapes: the next quote ends the value even after a backslash. An empty pair of
// quotes gives an empty string, not nullopt.
std::optional<std::string> first_quoted(std::string_view text) {
    const auto open = text.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = text.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(open + 1, close - open - 1));
}

std::optional<std::string> value_of(std::string_view text, std::string_view key) {
    // The quotes are part of the pattern, so a longer key with the same beginning does not match.
    // The first matching line decides, even if it holds no value.
    const std::string pattern = fmt::format("\"{}\"", key);
    for (std::string_view raw : detail::lines(text)) {
        const std::string_view line = qf::text::trim(raw);
        if (line.starts_with(pattern)) return first_quoted(line.substr(pattern.size()));
    }
    return std::nullopt;
}

std::vector<fs::path> libraries(const fs::path& steam_root) {
    // The root comes first and is returned even when the library list cannot be read.
    std::vector<fs::path> out{steam_root};
    auto text = qf::read_text_file(steam_root / "steamapps" / "libraryfolders.vdf");
    if (!text) return out;
    // Starts with the root, so an entry that names it again is not added twice.
    std::vector<std::vector<std::string>> seen{components(steam_root)};
    for (std::string_view raw : detail::lines(*text)) {
        const std::string_view line = qf::text::trim(raw);
        if (!line.starts_with("\"path\"")) continue;
        // Skips the six characters of "path" with its quotes, or the key itself would be returned
        // as the value.
        auto value = first_quoted(line.substr(6));
        if (!value) continue;
        fs::path candidate = replace_double_backslashes(*value);
        // Leaves out entries without a `steamapps` folder, such as a drive that is not mounted.
        if (!detail::is_dir(candidate / "steamapps")) continue;
        auto parts = components(candidate);
        bool dup = false;
        for (const auto& s : seen) dup = dup || s == parts;
        if (dup) continue;
        seen.push_back(std::move(parts));
        out.push_back(std::move(candidate));
    }
    return out;
}

// The first library holding a manifest decides. If that manifest cannot be read, the answer is
// nullopt and later libraries are not tried.
std::optional<AppState> state(const fs::path& steam_root, std::uint32_t app_id) {
    const std::string manifest_name = fmt::format("appmanifest_{}.acf", app_id);
    for (const fs::path& library : libraries(steam_root)) {
        const fs::path manifest = library / "steamapps" / manifest_name;
        if (!detail::is_regular(manifest)) continue;
        auto text = qf::read_text_file(manifest);
        if (!text) return std::nullopt;
        auto number = [&](std::string_view key) -> std::optional<std::uint64_t> {
            auto v = value_of(*text, key);
            return v ? detail::parse_u64(*v) : std::nullopt;
        };
        const auto flags = number("StateFlags");
        // Tests one bit, not the whole number: 6 passes because 6 & 4 is 4, while 2 does not.
        const bool fully = flags && (*flags & 4U) != 0;
        const Downloading downloading{number("BytesDownloaded").value_or(0),
                                      number("BytesToDownload").value_or(0)};
        const auto installdir = value_of(*text, "installdir");
        if (!installdir) return downloading;
        fs::path folder = library / "steamapps" / "common" / *installdir;
        // The flag alone is not enough: if the folder is missing, the app is reported as
        // downloading, with counts that default to 0.
        if (fully && detail::is_dir(folder)) return Installed{std::move(folder)};
        return downloading;
    }
    return std::nullopt;
}

}  // namespace qf::core::steam::app

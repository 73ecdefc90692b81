/*
 * Finds the text to show for a key in a given language. Catalog::load() fills a catalog with
 * overrides from the package or from the first folder that has some, and Catalog::get() looks
 * there first, then in the built-in table, then falls back to the key itself. pipeline_text()
 * works backwards for messages that arrive as finished Russian sentences: it recognises the
 * built-in pattern behind them and fills the same parts into the translation. The set of codes
 * already logged is shared by all threads under a mutex.
 */
#include "qf/installer/i18n.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <set>

#include "builtin_texts.hpp"
#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/installer/content.hpp"

namespace qf::installer::i18n {

namespace {

constexpr std::string_view kTarget = "qf_installer::i18n";

std::mutex g_said_mutex;
std::set<std::string, std::less<>> g_said;

}  // namespace

// Binary search, so kBuiltInTexts has to stay sorted by key; an entry out of order could be missed
// though it is there.
std::optional<std::string> built_in(std::string_view key, bool russian) {
    const auto& table = detail::kBuiltInTexts;
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const detail::BuiltInText& e, std::string_view k) { return e.key < k; });
    if (it == table.end() || it->key != key) return std::nullopt;
    return std::string(russian ? it->ru : it->en);
}

std::vector<std::string_view> built_in_keys() {
    std::vector<std::string_view> keys;
    keys.reserve(detail::kBuiltInTexts.size());
    for (const auto& e : detail::kBuiltInTexts) keys.push_back(e.key);
    return keys;
}

// True only on the first call for a code in this process, since emplace reports whether the set
// grew.
bool said_once(std::string_view code) {
    std::lock_guard lock(g_said_mutex);
    return g_said.emplace(code).second;
}

// Splits at the first =, so the line a = b=c gives the key a with the value b=c. A later line for
// the same key wins. An empty value is dropped, which leaves the built-in text in force instead of
// blanking it.
std::unordered_map<std::string, std::string> parse_overrides(std::string_view text) {
    std::unordered_map<std::string, std::string> map;
    for (std::string_view line : qf::text::split(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = qf::text::trim(line);
        if (line.empty() || line.front() == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = qf::text::trim(line.substr(0, eq));
        auto value = qf::text::trim(line.substr(eq + 1));
        if (key.empty() || value.empty()) continue;
        map.insert_or_assign(std::string(key), std::string(value));
    }
    return map;
}

// Searches on behind each hit in the original text, so a value that itself contains the
// placeholder is not expanded again.
std::string fill(std::string text, std::string_view placeholder, std::string_view value) {
    // An empty placeholder would be found again and again without moving on, and the loop would
    // not end.
    if (placeholder.empty()) return text;
    std::string out;
    std::size_t from = 0;
    while (true) {
        auto at = text.find(placeholder, from);
        if (at == std::string::npos) break;
        out.append(text, from, at - from);
        out.append(value);
        from = at + placeholder.size();
    }
    // A hit moves from to at least 1, so 0 means the placeholder did not occur.
    if (from == 0) return text;
    out.append(text, from);
    return out;
}

namespace {

// The parts of `text` the "{name}" marks of `pattern` stand for, in order;
// none when the literal pieces do not match. A mark takes the shortest run
// up to the next literal piece, the last one up to the end's.
std::optional<std::vector<std::pair<std::string, std::string>>> match(std::string_view pattern,
                                                                      std::string_view text) {
    // Take the pattern "free {a} of {b} GB" and the text "free 3 of 10 GB". {a} runs up to the
    // next " of " and gets 3; {b} is the last mark, so it ends where the closing " GB" starts, at
    // 12, and gets 10. The names are stored with their braces.
    std::vector<std::pair<std::string, std::string>> parts;
    std::size_t at = 0;
    while (!pattern.empty()) {
        const auto open = pattern.find('{');
        const std::string_view literal = pattern.substr(0, open);
        if (text.substr(at, literal.size()) != literal) return std::nullopt;
        at += literal.size();
        if (open == std::string_view::npos) return at == text.size() ? std::optional(parts) : std::nullopt;
        const auto close = pattern.find('}', open);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string name(pattern.substr(open, close - open + 1));
        pattern.remove_prefix(close + 1);
        const std::string_view next = pattern.substr(0, pattern.find('{'));
        std::size_t end = text.size();
        if (next.size() == pattern.size()) {
            // The last mark: the rest of the pattern is the text's end.
            if (text.size() < at + next.size() || !text.ends_with(next)) return std::nullopt;
            // The length check above keeps end from falling before at when the closing piece would
            // overlap text already used.
            end = text.size() - next.size();
        } else if (!next.empty()) {
            end = text.find(next, at);
            if (end == std::string_view::npos) return std::nullopt;
        }
        parts.emplace_back(name, std::string(text.substr(at, end - at)));
        at = end;
    }
    return at == text.size() ? std::optional(parts) : std::nullopt;
}

}  // namespace

// Tries the Russian patterns of the warning keys in table order and takes the first that fits.
// Text that fits none is returned as it came.
std::string pipeline_text(const Catalog& c, std::string_view text) {
    if (c.russian()) return std::string(text);
    for (const auto key : built_in_keys()) {
        if (!key.starts_with("warning.")) continue;
        const auto pattern = built_in(key, true);
        const auto parts = pattern ? match(*pattern, text) : std::nullopt;
        if (!parts) continue;
        // One pass over the translation: a filled-in part that holds a mark
        // of its own stays as it is.
        const std::string translated = c.get(key);
        std::string out;
        std::size_t from = 0;
        for (std::size_t open; (open = translated.find('{', from)) != std::string::npos;) {
            const auto close = translated.find('}', open);
            if (close == std::string::npos) break;
            const std::string_view name = std::string_view(translated).substr(open, close - open + 1);
            const auto part = std::find_if(parts->begin(), parts->end(), [&](const auto& p) { return p.first == name; });
            out.append(translated, from, open - from);
            // A mark that the Russian pattern did not have stays visible as written.
            out.append(part != parts->end() ? part->second : std::string(name));
            from = close + 1;
        }
        out.append(translated, from);
        return out;
    }
    return std::string(text);
}

Catalog Catalog::load(std::string_view code) {
    Catalog catalog{std::string(code), {}};
    // When this variable is set, the texts carried in the package are skipped and its folder is
    // searched before the relative ones.
    const auto explicit_dir = content::env_folder("QF_I18N_DIR");

    if (!explicit_dir) {
        if (auto text = content::carried_text(fmt::format("i18n.{}.txt", code))) {
            auto map = parse_overrides(*text);
            if (!map.empty()) {
                if (said_once(code))
                    qf::log::info(kTarget, "i18n: {} overrides carried in the package", map.size());
                catalog.overrides = std::move(map);
                return catalog;
            }
        }
    }

    // If the code is refused as part of a file name, no folder is searched and the catalog stays
    // without overrides.
    const auto name = content::language_file("", code, ".txt");
    if (!name) return catalog;

    std::vector<std::filesystem::path> folders;
    if (explicit_dir) folders.push_back(*explicit_dir);
    folders.emplace_back("i18n");
    folders.emplace_back("assets/i18n");
    folders.emplace_back("../assets/i18n");

    for (const auto& folder : folders) {
        const auto path = folder / *name;
        auto text = content::read_utf8(path);
        if (!text) continue;
        auto map = parse_overrides(*text);
        // A file without a usable line does not end the search.
        if (map.empty()) continue;
        qf::log::info(kTarget, "i18n: {} overrides from {}", map.size(), path.string());
        catalog.overrides = std::move(map);
        return catalog;
    }
    return catalog;
}

std::string Catalog::get(std::string_view key) const {
    if (auto it = overrides.find(std::string(key)); it != overrides.end()) return it->second;
    if (auto text = built_in(key, russian())) return std::move(*text);
    return std::string(key);
}

}  // namespace qf::installer::i18n

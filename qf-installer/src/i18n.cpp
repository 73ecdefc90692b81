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

bool said_once(std::string_view code) {
    std::lock_guard lock(g_said_mutex);
    return g_said.emplace(code).second;
}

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

std::string fill(std::string text, std::string_view placeholder, std::string_view value) {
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
    if (from == 0) return text;
    out.append(text, from);
    return out;
}

Catalog Catalog::load(std::string_view code) {
    Catalog catalog{std::string(code), {}};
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

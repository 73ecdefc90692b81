#pragma once

// The message catalogue: every wizard text by a dotted key, in Russian or
// English, with override files per language. A key nobody knows shows as
// itself.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qf::installer::i18n {

struct Catalog {
    std::string language;  // as the caller passed it
    std::unordered_map<std::string, std::string> overrides;

    // Never fails: the carried "i18n.<code>.txt" (only while QF_I18N_DIR is
    // unset), then "<code>.txt" in $QF_I18N_DIR, i18n, assets/i18n,
    // ../assets/i18n; the first source with an entry wins.
    static Catalog load(std::string_view code);

    // The override, else the built-in text of this language, else the key.
    std::string get(std::string_view key) const;

    // Russian texts only for the code "ru" exactly.
    bool russian() const { return language == "ru"; }
};

// The compiled-in text of a key; exact match only.
std::optional<std::string> built_in(std::string_view key, bool russian);

// Every key of the compiled-in table, in byte order.
std::vector<std::string_view> built_in_keys();

// True only the first time a code is seen in this process.
bool said_once(std::string_view code);

// key=value lines: trimmed, '#' comments and bad lines skipped, the first
// '=' separates, the later line wins.
std::unordered_map<std::string, std::string> parse_overrides(std::string_view text);

// Every occurrence of `placeholder` (braces included) replaced by `value`.
std::string fill(std::string text, std::string_view placeholder, std::string_view value);

// A warning the install pipeline writes in Russian in every language (its
// fixed texts, the "warning.*" keys) in the catalogue's language, the
// parts it filled in kept. Any other text comes back as it is.
std::string pipeline_text(const Catalog& c, std::string_view text);

}  // namespace qf::installer::i18n

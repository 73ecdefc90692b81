#pragma once

// Steam's binary key-value files (a profile's config/shortcuts.vdf): read into
// a tree, written back whole through an atomic replace.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qf/common/io_error.hpp"

namespace qf::core::steam::vdf_binary {

struct VdfValue;

// Sorted by name bytes; a name occurs once.
using Dict = std::map<std::string, VdfValue, std::less<>>;

// One node: a dictionary (tag 0x00), a text (0x01) or a 32-bit integer (0x02;
// an unsigned value is kept by its bit pattern).
struct VdfValue {
    std::variant<Dict, std::string, std::int32_t> value;

    VdfValue() = default;
    VdfValue(Dict d) : value(std::move(d)) {}                  // NOLINT
    VdfValue(std::string s) : value(std::move(s)) {}           // NOLINT
    VdfValue(const char* s) : value(std::string(s)) {}         // NOLINT
    VdfValue(std::int32_t i) : value(i) {}                     // NOLINT
    static VdfValue from_u32(std::uint32_t u) { return VdfValue(static_cast<std::int32_t>(u)); }

    const Dict* dict() const { return std::get_if<Dict>(&value); }
    Dict* dict() { return std::get_if<Dict>(&value); }
    const std::string* string() const { return std::get_if<std::string>(&value); }
    const std::int32_t* int32() const { return std::get_if<std::int32_t>(&value); }

    bool operator==(const VdfValue&) const = default;
};

// The whole file: its top-level entries (dictionaries when read from a file).
using Root = Dict;

// Nesting deeper than this is refused as invalid data.
inline constexpr int kMaxDepth = 64;

struct Cursor {
    std::string_view data;
    std::size_t pos = 0;
};

// Reads the file; a missing file reads as {"shortcuts": {}}. Bytes after the
// final 0x08 are ignored, a missing final 0x08 is accepted.
qf::IoResult<Root> read_file(const std::filesystem::path& path);

// Parses the bytes of a whole file.
qf::IoResult<Root> read_bytes(std::string_view bytes);

// Entries up to the 0x08 that ends the dictionary; `depth` is the nesting
// level of the dictionary being read (1 at the top).
qf::IoResult<Dict> read_dict(Cursor& cursor, int depth = 1);

// Bytes up to a NUL (skipped), which must be valid UTF-8.
qf::IoResult<std::string> read_cstring(Cursor& cursor);

// Appends one entry; refuses (InvalidInput) a name or text holding a NUL,
// leaving the buffer as it was.
qf::IoResult<void> write_value(std::string& buffer, std::string_view name, const VdfValue& value);

// The file's bytes: each top-level entry, then 0x08.
qf::IoResult<std::string> to_bytes(const Root& root);

// Serialises the root and replaces the file atomically.
qf::IoResult<void> write_file(const std::filesystem::path& path, const Root& root);

// ---- shortcuts.vdf -------------------------------------------------------

// One shortcut entry as this system writes it.
struct ShortcutFields {
    std::string app_name;        // display name
    std::string exe;             // full program path, without quotes (quoted when written)
    std::string launch_options;
    std::string start_dir;       // full start folder, without quotes
    std::uint32_t appid = 0;
    std::string icon;            // the icon copy in the grid folder, or empty
    std::string collection;      // written under "tags" only when not empty
};

// <profile>/config/shortcuts.vdf
std::filesystem::path shortcuts_path(const std::filesystem::path& profile);

// The entry's dictionary: AppName, Exe (quoted), IsHidden 0, LaunchOptions,
// StartDir, appid, icon, and tags {"0": collection} when there is one.
VdfValue shortcut_entry(const ShortcutFields& fields);

// Which earlier entries are the new entry's own. An entry is, in this order
// of preference: one with the new entry's app id; one with `earlier` (the id
// the same shortcut had before, say under another name); one for the same
// program ("Exe") whose app id is none of `others` (the ids that stay other
// shortcuts' of the game). A name alone makes no entry one's own: another
// game's shortcut of the same name stays.
struct Reuse {
    std::optional<std::uint32_t> earlier;
    std::set<std::uint32_t> others;
    // The launch options the installer wrote into the entry last time. Other
    // options found there are the user's and are kept; without this, the
    // entry's options are kept when the new entry has none.
    std::optional<std::string> written_options;
};

// Whether the launch options `held` that an entry holds are the user's, to be
// kept over the installer's `now`: set (not empty) and other than what the
// installer wrote last (`written`); without that figure, set where the
// installer brings none.
bool user_launch_options(std::string_view held, std::string_view now, const std::optional<std::string>& written);

// The prefix folder the first STEAM_COMPAT_DATA_PATH assignment of launch
// options names (its quotation marks taken off), if there is one.
std::optional<std::string> compat_data_path(std::string_view options);

// The user's launch options `held` following the prefix: where the
// installer's text `now` names another prefix than its last one `written`,
// each assignment of `held` naming that last one names the new one; the rest
// of the user's text stays as it is. A prefix the user chose stays theirs.
std::string follow_prefix(std::string_view held, std::string_view now, const std::optional<std::string>& written);

// The installer's own keys of an entry; a replaced entry keeps every other
// key it had (a last-play time, the user's settings), and LaunchOptions as
// Reuse says.
bool installer_key(std::string_view key);

// Adds the entry to root["shortcuts"] (made when missing): it replaces the
// first entry, in key order, that `reuse` makes its own (the best kind of
// match first), merged as installer_key says; otherwise it goes under the
// entry count in decimal, or when that key is taken, under the smallest free
// decimal key. Returns the key, or nothing when "shortcuts" is not a
// dictionary (the root is left as it was).
std::optional<std::string> upsert_shortcut(Root& root, VdfValue entry, const Reuse& reuse = {});

// Removes from root["shortcuts"] every entry whose app id is one of `app_ids`;
// the number removed.
std::size_t remove_shortcuts(Root& root, const std::set<std::uint32_t>& app_ids);

// The entry's app id, when it has one.
std::optional<std::uint32_t> entry_appid(const Dict& entry);

// Creates the profile's config folder, reads its shortcuts.vdf, adds each
// entry and writes the file back. Returns the keys used (empty for an entry
// that could not be placed).
qf::IoResult<std::vector<std::string>> add_shortcuts(const std::filesystem::path& profile,
                                                     const std::vector<ShortcutFields>& entries);

}  // namespace qf::core::steam::vdf_binary

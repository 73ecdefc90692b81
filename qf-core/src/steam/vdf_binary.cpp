/*
 * Reads, edits and writes Steam's binary shortcuts.vdf. The reader turns bytes into nested
 * dictionaries by way of a cursor, and append() is its mirror image for writing. Between the two,
 * upsert_shortcut() looks for an earlier entry that belongs to the new one and merges them, so
 * that the user's own keys, launch options and hidden mark survive a reinstall. add_shortcuts()
 * runs the whole path: read, change in memory, write once.
 */
#include "qf/core/steam/vdf_binary.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "qf/common/files.hpp"
#include "qf/common/text.hpp"
#include "qf/library/atomic.hpp"
#include "steam/fs_util.hpp"

namespace qf::core::steam::vdf_binary {
namespace fs = std::filesystem;

namespace {

// Inside a dictionary each value is its tag, its name with a closing NUL, then the payload. The
// dictionary tag is the same byte as that NUL, so the format can be read only in order from the
// start, not searched for tags.
constexpr char kDict = 0x00;
constexpr char kString = 0x01;
constexpr char kInt = 0x02;
constexpr char kEnd = 0x08;

std::string hex2(unsigned char b) { return fmt::format("{:02x}", b); }

// A NUL ends a string in the file, so one inside a name or text would cut it short and make the
// reader take the rest for tags.
bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Writes one named value, calling itself for nested dictionaries. An int32 "appid" of 513 becomes
// 02, the name, 00, then 01 02 00 00. On an error part of the value may already be in buf;
// write_value() cuts that off.
qf::IoResult<void> append(std::string& buf, std::string_view name, const VdfValue& value) {
    if (holds_nul(name)) {
        return std::unexpected(qf::IoError{qf::IoErrorKind::InvalidInput, 0,
                                           fmt::format("VDF name {} holds a NUL byte",
                                                       qf::text::debug_quote(name))});
    }
    if (const auto* d = value.dict()) {
        buf += kDict;
        buf += name;
        buf += '\0';
        for (const auto& [k, v] : *d) {
            if (auto r = append(buf, k, v); !r) return r;
        }
        buf += kEnd;
    } else if (const auto* s = value.string()) {
        if (holds_nul(*s)) {
            return std::unexpected(qf::IoError{qf::IoErrorKind::InvalidInput, 0,
                                               fmt::format("VDF text of {} holds a NUL byte",
                                                           qf::text::debug_quote(name))});
        }
        buf += kString;
        buf += name;
        buf += '\0';
        buf += *s;
        buf += '\0';
    } else {
        // What is neither a dictionary nor a text is taken to be an int32, so a further kind of
        // value would need its own branch before this one.
        const auto u = static_cast<std::uint32_t>(*value.int32());
        buf += kInt;
        buf += name;
        buf += '\0';
        for (int i = 0; i < 4; ++i) buf += static_cast<char>((u >> (8 * i)) & 0xFF);
    }
    return {};
}

}  // namespace

// Leaves the cursor just past the NUL, even when the text is not valid UTF-8; without a NUL it
// goes to the end of the data.
qf::IoResult<std::string> read_cstring(Cursor& c) {
    const auto nul = c.data.find('\0', c.pos);
    if (nul == std::string_view::npos) {
        c.pos = c.data.size();
        return std::unexpected(qf::IoError::unexpected_eof());
    }
    const std::string_view bytes = c.data.substr(c.pos, nul - c.pos);
    c.pos = nul + 1;
    if (auto ok = qf::text::validate_utf8(bytes); !ok) {
        return std::unexpected(qf::IoError::invalid_data(ok.error().to_string()));
    }
    return std::string(bytes);
}

// Expects the cursor just behind the dictionary's name and returns once its end tag is consumed.
// Data that stops before that tag is an error. The depth limit keeps a deeply nested file from
// exhausting the call stack; the root's dictionaries start at depth 1.
qf::IoResult<Dict> read_dict(Cursor& c, int depth) {
    if (depth > kMaxDepth) {
        return std::unexpected(qf::IoError::invalid_data(
            fmt::format("VDF dictionaries nested deeper than {} levels", kMaxDepth)));
    }
    Dict out;
    for (;;) {
        if (c.pos >= c.data.size()) return std::unexpected(qf::IoError::unexpected_eof());
        const auto tag = static_cast<unsigned char>(c.data[c.pos++]);
        if (tag == kEnd) return out;
        // The name is read before the tag is judged, so an unknown tag without a terminated name
        // is reported as an unexpected end.
        auto name = read_cstring(c);
        if (!name) return std::unexpected(name.error());
        VdfValue value;
        switch (tag) {
            case kDict: {
                auto d = read_dict(c, depth + 1);
                if (!d) return std::unexpected(d.error());
                value = VdfValue(std::move(*d));
                break;
            }
            case kString: {
                auto s = read_cstring(c);
                if (!s) return std::unexpected(s.error());
                value = VdfValue(std::move(*s));
                break;
            }
            case kInt: {
                // pos cannot be beyond the size here, so the subtraction does not wrap around.
                if (c.data.size() - c.pos < 4) {
                    c.pos = c.data.size();
                    return std::unexpected(qf::IoError::unexpected_eof());
                }
                std::uint32_t u = 0;
                for (int i = 0; i < 4; ++i) {
                    u |= static_cast<std::uint32_t>(static_cast<unsigned char>(c.data[c.pos + i]))
                         << (8 * i);
                }
                c.pos += 4;
                value = VdfValue::from_u32(u);
                break;
            }
            default:
                return std::unexpected(
                    qf::IoError::invalid_data(fmt::format("unknown VDF tag 0x{}", hex2(tag))));
        }
        // When a name occurs twice, the later value replaces the earlier one.
        out.insert_or_assign(std::move(*name), std::move(value));
    }
}

// The root takes dictionaries only. Its end tag stops the reading and what follows is ignored, but
// data that ends without the tag is accepted too; empty input gives an empty root.
qf::IoResult<Root> read_bytes(std::string_view bytes) {
    Cursor c{bytes, 0};
    Root root;
    while (c.pos < c.data.size()) {
        const auto tag = static_cast<unsigned char>(c.data[c.pos++]);
        if (tag == kEnd) break;
        if (tag != kDict) {
            return std::unexpected(qf::IoError::invalid_data(
                fmt::format("expected dict tag at root, got 0x{}", hex2(tag))));
        }
        auto name = read_cstring(c);
        if (!name) return std::unexpected(name.error());
        auto d = read_dict(c, 1);
        if (!d) return std::unexpected(d.error());
        root.insert_or_assign(std::move(*name), VdfValue(std::move(*d)));
    }
    return root;
}

qf::IoResult<Root> read_file(const fs::path& path) {
    // No file yet means no shortcuts yet, so callers can add to the result at once. A file that
    // exists but cannot be read or parsed is returned as an error, which keeps add_shortcuts()
    // from writing a new list over it.
    if (!detail::exists(path)) {
        Root root;
        root.emplace("shortcuts", VdfValue(Dict{}));
        return root;
    }
    auto bytes = qf::read_file_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    return read_bytes(*bytes);
}

// Appends the value whole or not at all: on an error the buffer is cut back to its former length.
qf::IoResult<void> write_value(std::string& buffer, std::string_view name, const VdfValue& value) {
    const std::size_t before = buffer.size();
    auto r = append(buffer, name, value);
    if (!r) buffer.resize(before);
    return r;
}

qf::IoResult<std::string> to_bytes(const Root& root) {
    std::string buf;
    for (const auto& [name, value] : root) {
        if (auto r = write_value(buf, name, value); !r) return std::unexpected(r.error());
    }
    buf += kEnd;
    return buf;
}

qf::IoResult<void> write_file(const fs::path& path, const Root& root) {
    auto bytes = to_bytes(root);
    if (!bytes) return std::unexpected(bytes.error());
    return qf::library::atomic::write_atomic(path, *bytes);
}

fs::path shortcuts_path(const fs::path& profile) { return profile / "config" / "shortcuts.vdf"; }

// The program path is stored in quotation marks, which unquoted() takes off again for comparing.
// Without a collection there is no "tags" key, and merged() then also drops the tags of the
// earlier entry.
VdfValue shortcut_entry(const ShortcutFields& f) {
    Dict d;
    d.emplace("AppName", VdfValue(f.app_name));
    d.emplace("Exe", VdfValue(fmt::format("\"{}\"", f.exe)));
    d.emplace("IsHidden", VdfValue(std::int32_t{0}));
    d.emplace("LaunchOptions", VdfValue(f.launch_options));
    d.emplace("StartDir", VdfValue(f.start_dir));
    d.emplace("appid", VdfValue::from_u32(f.appid));
    d.emplace("icon", VdfValue(f.icon));
    if (!f.collection.empty()) {
        Dict tags;
        tags.emplace("0", VdfValue(f.collection));
        d.emplace("tags", VdfValue(std::move(tags)));
    }
    return VdfValue(std::move(d));
}

// Undoes the signed storage of the id: 3000000000 is held as -1294967296 and comes back unchanged.
// A missing id or one of another type gives nullopt.
std::optional<std::uint32_t> entry_appid(const Dict& entry) {
    auto id = entry.find("appid");
    if (id == entry.end() || !id->second.int32()) return std::nullopt;
    return static_cast<std::uint32_t>(*id->second.int32());
}

// Tells whether the held options are the user's. With the installer's last text known, any
// difference from it counts; without it, held text counts only when the new text is empty, since
// otherwise nothing tells the two apart.
bool user_launch_options(std::string_view held, std::string_view now, const std::optional<std::string>& written) {
    if (held.empty()) return false;
    return written ? held != *written : now.empty();
}

namespace {

constexpr std::string_view kCompatAssign = "STEAM_COMPAT_DATA_PATH=";

// Where the value of the assignment found at `at` lies: [begin, end) of the
// whole value as written and its text without quotation marks. A quoted value
// runs to the next quotation mark (the end when there is none), another one
// to the next space.
struct AssignedValue {
    std::size_t begin = 0, end = 0;
    std::string_view text;
};
// For STEAM_COMPAT_DATA_PATH="/a b" %command% the value begins at 23 and ends at 29, quotation
// marks included, while text is /a b without them.
AssignedValue assigned_value(std::string_view options, std::size_t at) {
    AssignedValue v;
    v.begin = at + kCompatAssign.size();
    if (v.begin < options.size() && options[v.begin] == '"') {
        const std::size_t close = options.find('"', v.begin + 1);
        v.end = close == std::string_view::npos ? options.size() : close + 1;
        v.text = options.substr(v.begin + 1, (close == std::string_view::npos ? options.size() : close) - v.begin - 1);
    } else {
        const std::size_t space = options.find(' ', v.begin);
        v.end = space == std::string_view::npos ? options.size() : space;
        v.text = options.substr(v.begin, v.end - v.begin);
    }
    return v;
}

}  // namespace

std::optional<std::string> compat_data_path(std::string_view options) {
    const std::size_t at = options.find(kCompatAssign);
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(assigned_value(options, at).text);
}

// Keeps the user's options but points them at the new prefix. If the installer wrote /c/100 before
// and writes /c/200 now, an assignment of /c/100 in held becomes "/c/200", in quotation marks;
// assignments of other paths and the text between stay as they are. If either path is unknown or
// both are equal, held comes back unchanged.
std::string follow_prefix(std::string_view held, std::string_view now, const std::optional<std::string>& written) {
    const auto to = compat_data_path(now);
    const auto from = written ? compat_data_path(*written) : std::nullopt;
    if (!to || !from || *to == *from) return std::string(held);
    std::string out;
    std::size_t pos = 0;
    for (std::size_t at; (at = held.find(kCompatAssign, pos)) != std::string_view::npos;) {
        const AssignedValue v = assigned_value(held, at);
        out.append(held.substr(pos, v.begin - pos));
        if (v.text == *from) out.append(fmt::format("\"{}\"", *to));
        else out.append(held.substr(v.begin, v.end - v.begin));
        pos = v.end;
    }
    out.append(held.substr(pos));
    return out;
}

// LaunchOptions is left out on purpose of this list: merged() decides about it separately, and its
// clean-up loop must not erase the old text before that.
bool installer_key(std::string_view key) {
    static constexpr std::string_view kOwn[] = {"AppName", "Exe", "IsHidden", "StartDir", "appid", "icon", "tags"};
    return std::find(std::begin(kOwn), std::end(kOwn), key) != std::end(kOwn);
}

namespace {

const std::string* text_of(const Dict& d, std::string_view key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.string();
}

// The program path without the quotation marks Steam puts around it.
std::string_view unquoted(std::string_view s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

// How well the earlier entry is the new one's own: 3 its app id, 2 the id the
// shortcut had before, 1 the same program, 0 not at all.
int ownership(const Dict& old, const Dict& entry, const Reuse& reuse) {
    // 0 is no shortcut's id: an entry without one matches by program only.
    auto id_of = [](const Dict& d) {
        auto id = entry_appid(d);
        return id && *id != 0 ? id : std::nullopt;
    };
    const auto old_id = id_of(old);
    const auto new_id = id_of(entry);
    if (old_id && new_id && *old_id == *new_id) return 3;
    if (old_id && reuse.earlier && *old_id == *reuse.earlier) return 2;
    // An id listed in others belongs to a different shortcut, so the same program is not enough to
    // take that entry over.
    if (old_id && reuse.others.contains(*old_id)) return 0;
    const std::string* old_exe = text_of(old, "Exe");
    const std::string* new_exe = text_of(entry, "Exe");
    if (old_exe && new_exe && !unquoted(*new_exe).empty() && unquoted(*old_exe) == unquoted(*new_exe)) return 1;
    return 0;
}

// The earlier entry with the new one's installer keys: the other keys stay,
// and so do launch options the installer did not write and the user's
// "hidden" mark (the installer always writes the entry shown).
Dict merged(Dict old, Dict entry, const Reuse& reuse) {
    std::optional<std::int32_t> hidden;
    if (auto h = old.find("IsHidden"); h != old.end() && h->second.int32()) hidden = *h->second.int32();
    // Installer keys that the new entry lacks are stale and go, such as "tags" when there is no
    // collection any more; keys unknown to the installer stay.
    for (auto it = old.begin(); it != old.end();) {
        if (installer_key(it->first) && !entry.contains(it->first)) it = old.erase(it);
        else ++it;
    }
    std::optional<std::string> kept;
    if (const std::string* had = text_of(old, "LaunchOptions")) {
        const std::string* now = text_of(entry, "LaunchOptions");
        const std::string_view now_text = now ? std::string_view(*now) : std::string_view();
        if (user_launch_options(*had, now_text, reuse.written_options))
            kept = follow_prefix(*had, now_text, reuse.written_options);
    }
    for (auto& [k, v] : entry) old.insert_or_assign(k, std::move(v));
    // These two come after the loop above, which has just overwritten both keys with the
    // installer's values.
    if (kept) old.insert_or_assign("LaunchOptions", VdfValue(std::move(*kept)));
    if (hidden) old.insert_or_assign("IsHidden", VdfValue(*hidden));
    return old;
}

}  // namespace

// Returns the key under which the entry now lies, or nullopt when "shortcuts" exists but is not a
// dictionary; root is then left as it was.
std::optional<std::string> upsert_shortcut(Root& root, VdfValue entry, const Reuse& reuse) {
    auto it = root.find("shortcuts");
    if (it == root.end()) it = root.emplace("shortcuts", VdfValue(Dict{})).first;
    Dict* list = it->second.dict();
    if (list == nullptr) return std::nullopt;

    if (const Dict* e = entry.dict()) {
        VdfValue* best = nullptr;
        const std::string* best_key = nullptr;
        int best_rank = 0;
        for (auto& [key, old] : *list) {
            const Dict* od = old.dict();
            if (od == nullptr) continue;
            const int rank = ownership(*od, *e, reuse);
            // Strictly greater: among equal matches the first one wins, and rank 0 is not taken at
            // all.
            if (rank > best_rank) {
                best = &old;
                best_key = &key;
                best_rank = rank;
            }
        }
        if (best != nullptr) {
            *best = VdfValue(merged(std::move(*best->dict()), std::move(*entry.dict()), reuse));
            return *best_key;
        }
    }
    // Keys need not run unbroken from "0": never overwrite an existing entry.
    std::string key = std::to_string(list->size());
    // With the keys "0" and "2" the size gives "2", which is taken, so the search from 0 settles
    // on "1".
    if (list->contains(key)) {
        for (std::size_t i = 0;; ++i) {
            key = std::to_string(i);
            if (!list->contains(key)) break;
        }
    }
    list->emplace(key, std::move(entry));
    return key;
}

// The remaining entries keep their keys, so gaps can arise that upsert_shortcut() has to cope
// with. Entries without a readable id are left alone.
std::size_t remove_shortcuts(Root& root, const std::set<std::uint32_t>& app_ids) {
    auto it = root.find("shortcuts");
    if (it == root.end() || it->second.dict() == nullptr) return 0;
    Dict& list = *it->second.dict();
    std::size_t removed = 0;
    for (auto e = list.begin(); e != list.end();) {
        const Dict* d = e->second.dict();
        const auto id = d ? entry_appid(*d) : std::nullopt;
        if (id && app_ids.contains(*id)) {
            e = list.erase(e);
            ++removed;
        } else {
            ++e;
        }
    }
    return removed;
}

// All entries go into one root that is written once, so an error in reading or encoding leaves the
// file untouched. The result has one key per entry in the same order, an empty one where the entry
// could not be placed.
qf::IoResult<std::vector<std::string>> add_shortcuts(const fs::path& profile,
                                                     const std::vector<ShortcutFields>& entries) {
    if (auto r = detail::create_dirs(profile / "config"); !r) return std::unexpected(r.error());
    const fs::path path = shortcuts_path(profile);
    auto root = read_file(path);
    if (!root) return std::unexpected(root.error());
    std::vector<std::string> keys;
    for (const auto& e : entries) keys.push_back(upsert_shortcut(*root, shortcut_entry(e)).value_or(""));
    if (auto w = write_file(path, *root); !w) return std::unexpected(w.error());
    return keys;
}

}  // namespace qf::core::steam::vdf_binary

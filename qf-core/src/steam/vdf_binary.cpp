#include "qf/core/steam/vdf_binary.hpp"

#include <cstring>

#include <fmt/format.h>

#include "qf/common/files.hpp"
#include "qf/common/text.hpp"
#include "qf/library/atomic.hpp"
#include "steam/fs_util.hpp"

namespace qf::core::steam::vdf_binary {
namespace fs = std::filesystem;

namespace {

constexpr char kDict = 0x00;
constexpr char kString = 0x01;
constexpr char kInt = 0x02;
constexpr char kEnd = 0x08;

std::string hex2(unsigned char b) { return fmt::format("{:02x}", b); }

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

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
        const auto u = static_cast<std::uint32_t>(*value.int32());
        buf += kInt;
        buf += name;
        buf += '\0';
        for (int i = 0; i < 4; ++i) buf += static_cast<char>((u >> (8 * i)) & 0xFF);
    }
    return {};
}

}  // namespace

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
        out.insert_or_assign(std::move(*name), std::move(value));
    }
}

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
    if (!detail::exists(path)) {
        Root root;
        root.emplace("shortcuts", VdfValue(Dict{}));
        return root;
    }
    auto bytes = qf::read_file_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    return read_bytes(*bytes);
}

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

std::optional<std::string> upsert_shortcut(Root& root, VdfValue entry) {
    auto it = root.find("shortcuts");
    if (it == root.end()) it = root.emplace("shortcuts", VdfValue(Dict{})).first;
    Dict* list = it->second.dict();
    if (list == nullptr) return std::nullopt;

    const std::string* name = nullptr;
    if (const Dict* e = entry.dict()) {
        if (auto n = e->find("AppName"); n != e->end()) name = n->second.string();
    }
    if (name != nullptr) {
        for (auto& [key, old] : *list) {
            const Dict* od = old.dict();
            if (od == nullptr) continue;
            auto n = od->find("AppName");
            if (n != od->end() && n->second.string() && *n->second.string() == *name) {
                old = std::move(entry);
                return key;
            }
        }
    }
    // Keys need not run unbroken from "0": never overwrite an existing entry.
    std::string key = std::to_string(list->size());
    if (list->contains(key)) {
        for (std::size_t i = 0;; ++i) {
            key = std::to_string(i);
            if (!list->contains(key)) break;
        }
    }
    list->emplace(key, std::move(entry));
    return key;
}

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

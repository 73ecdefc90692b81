/*
 * Edits the collections JSON under a Steam profile: it adds an app id to a named collection, takes
 * an id out of the collections, or puts another in its place. The document is an array of
 * two-element entries, and a record's "value" is itself JSON kept as a string, so an edit parses
 * and serialises at two levels. Each edit loads the document with read_doc, changes records that
 * qualifies accepts, stamps them with the time of one clock reading and passes the whole document
 * to write_doc. Entries that cannot be understood stay in the document.
 */
#include "qf/core/steam/collections.hpp"

#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "qf/common/files.hpp"
#include "qf/library/atomic.hpp"
#include "steam/fs_util.hpp"
#include "steam/siphash.hpp"

namespace qf::core::steam::collections {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kPrefix = "user-collections.";

// 128 bits wide because the id hash takes the time as 16 bytes. A time before 1970 becomes 0
// instead of wrapping round to a huge number.
unsigned __int128 nanos_since_epoch(std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    return ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
}

std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// The key is read from the record, and element[0] is not compared with it. The prefix alone is 17
// characters long, so the size test holds for anything that starts with it.
bool qualifies(const json& element) {
    if (!element.is_array() || element.size() != 2) return false;
    const json& record = element[1];
    if (!record.is_object() || record.empty()) return false;
    auto key = record.find("key");
    if (key == record.end() || !key->is_string()) return false;
    const auto& k = key->get_ref<const std::string&>();
    return k.size() > 16 && k.starts_with(kPrefix);
}

// The file's array; a missing file is an empty one.
std::expected<json, CoreError> read_doc(const fs::path& profile, const fs::path& file) {
    json doc = json::array();
    if (!detail::exists(file)) return doc;
    auto text = qf::read_text_file(file);
    if (!text) return std::unexpected(CoreError::io(text.error()));
    std::string reader_error;
    try {
        doc = json::parse(*text);
        // Valid JSON of another kind is refused as well: a file holding {} gives "invalid type:
        // object, expected a JSON array". Parse errors and this case share one message below.
        if (!doc.is_array()) reader_error = fmt::format("invalid type: {}, expected a JSON array", doc.type_name());
    } catch (const json::exception& e) {
        reader_error = e.what();
    }
    if (!reader_error.empty())
        return std::unexpected(CoreError::other(
            fmt::format("corrupt cloud-storage-namespace-1.json in {}: {}", profile.string(), reader_error)));
    return doc;
}

std::expected<void, CoreError> write_doc(const fs::path& file, const json& doc) {
    if (auto r = detail::create_dirs(file.parent_path()); !r) return std::unexpected(CoreError::io(r.error()));
    std::string out;
    try {
        // dump throws on a string that is not valid UTF-8. The text is built in full before
        // write_atomic is called, so such a failure leaves the file as it was. Object keys come
        // out sorted, since that is how nlohmann::json stores them.
        out = doc.dump(2);
    } catch (const json::exception& e) {
        return std::unexpected(CoreError::other(fmt::format("json serialize: {}", e.what())));
    }
    if (auto w = qf::library::atomic::write_atomic(file, out); !w) return std::unexpected(CoreError::io(w.error()));
    return {};
}

}  // namespace

fs::path collections_file(const fs::path& profile) {
    return profile / "config" / "cloudstorage" / "cloud-storage-namespace-1.json";
}

// The last four decimal digits without leading zeros: 1700001234 gives "1234" and 1700000005 gives
// "5". The number starts again every 10000 seconds, so a later edit can carry a smaller version.
std::string version_text(std::uint64_t unix_seconds) { return std::to_string(unix_seconds % 10000); }

// The id depends on nothing but the time and the pid, so the same pair gives the same id. The
// result is "uc-" and 14 characters of kAlphabet, which may include '+' and '/'.
std::string new_collection_id(std::chrono::system_clock::time_point now, std::uint32_t pid) {
    detail::SipHash13 hasher;
    const unsigned __int128 n = nanos_since_epoch(now);
    unsigned char bytes[16];
    // Shifting puts the lowest byte first whatever the byte order of the machine, so the hash
    // input is the same everywhere.
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(n >> (8 * i));
    hasher.write(bytes, sizeof bytes);
    unsigned char pid_bytes[4];
    for (int i = 0; i < 4; ++i) pid_bytes[i] = static_cast<unsigned char>(pid >> (8 * i));
    hasher.write(pid_bytes, sizeof pid_bytes);
    std::uint64_t h = hasher.finish();
    std::string id = "uc-";
    for (int i = 0; i < 14; ++i) {
        id += kAlphabet[h % 64];
        // Each character uses up six bits. A hash with its top bit set lasts for eleven
        // characters, ten of six bits and one of the last four. Once the remainder is below 64 it
        // is spent, and eight zero bytes are hashed on top of the earlier input to get the next 64
        // bits.
        if (h < 64) {
            const unsigned char zeros[8] = {};
            hasher.write(zeros, sizeof zeros);
            h = hasher.finish();
        } else {
            h >>= 6;
        }
    }
    return id;
}

std::expected<void, CoreError> add_to_collection(const fs::path& profile, std::string_view name,
                                                 std::uint32_t app_id) {
    return add_to_collection(profile, name, app_id, *qf::system_clock());
}

std::expected<void, CoreError> add_to_collection(const fs::path& profile, std::string_view name,
                                                 std::uint32_t app_id, qf::Clock& clock) {
    const fs::path file = collections_file(profile);
    auto read = read_doc(profile, file);
    if (!read) return std::unexpected(read.error());
    json doc = std::move(*read);

    // One reading supplies the timestamp, the version and the time part of a new id, so they agree
    // with each other.
    const auto wall = clock.wall_now();
    const std::uint64_t now = seconds_since_epoch(wall);
    const std::string version = version_text(now);

    try {
        bool found = false;
        for (json& element : doc) {
            if (!qualifies(element)) continue;
            json& record = element[1];
            json value;
            auto v = record.find("value");
            try {
                // A record whose "value" is absent or not a string is read as an empty object. It
                // has no name, so the name test below passes over it.
                value = json::parse(v != record.end() && v->is_string() ? v->get<std::string>()
                                                                         : std::string("{}"));
            } catch (const json::exception&) {
                continue;
            }
            if (!value.is_object()) continue;
            auto n = value.find("name");
            // The comparison is exact, byte for byte, so "RPG" and "rpg" are different
            // collections.
            if (n == value.end() || !n->is_string() || n->get_ref<const std::string&>() != name) continue;

            if (!value.contains("added")) value["added"] = json::array();
            json& added = value["added"];
            if (added.is_array()) {
                bool present = false;
                // JSON numbers compare by value, but a string "440" does not equal the number 440.
                for (const json& a : added) present = present || a == json(app_id);
                if (!present) added.push_back(app_id);
            }
            std::string compact;
            try {
                compact = value.dump();
            } catch (const json::exception& e) {
                return std::unexpected(CoreError::other(fmt::format("json serialize: {}", e.what())));
            }
            // The record is stamped again even when the id was already listed.
            record["value"] = compact;
            record["timestamp"] = now;
            record["version"] = version;
            found = true;
            // Only the first collection with this name is changed, should there be several.
            break;
        }
        if (!found) {
            const std::string id = new_collection_id(wall, static_cast<std::uint32_t>(::getpid()));
            const std::string key = std::string(kPrefix) + id;
            // Each inner list has two elements and starts with a string, which makes the outer
            // list a JSON object. It goes into the record as text, like the values read above.
            json value = {{"added", json::array({app_id})},
                          {"id", id},
                          {"name", std::string(name)},
                          {"removed", json::array()}};
            std::string compact;
            try {
                compact = value.dump();
            } catch (const json::exception& e) {
                return std::unexpected(CoreError::other(fmt::format("json serialize: {}", e.what())));
            }
            json record = {{"key", key}, {"timestamp", now}, {"value", compact}, {"version", version}};
            doc.push_back(json::array({key, record}));
        }
    } catch (const json::exception& e) {
        return std::unexpected(CoreError::other(fmt::format("json serialize: {}", e.what())));
    }

    return write_doc(file, doc);
}

std::expected<void, CoreError> remove_from_collections(const fs::path& profile, std::uint32_t app_id) {
    return remove_from_collections(profile, app_id, *qf::system_clock());
}

std::expected<void, CoreError> remove_from_collections(const fs::path& profile, std::uint32_t app_id,
                                                       qf::Clock& clock) {
    return replace_in_collections(profile, app_id, std::nullopt, clock);
}

std::expected<void, CoreError> replace_in_collections(const fs::path& profile, std::uint32_t app_id,
                                                      std::optional<std::uint32_t> by) {
    return replace_in_collections(profile, app_id, by, *qf::system_clock());
}

// Works on the "added" list of every collection that holds app_id and leaves "removed" alone. An
// empty `by` means plain removal. A missing file is a success and none is created.
std::expected<void, CoreError> replace_in_collections(const fs::path& profile, std::uint32_t app_id,
                                                      std::optional<std::uint32_t> by, qf::Clock& clock) {
    const fs::path file = collections_file(profile);
    if (!detail::exists(file)) return {};
    auto read = read_doc(profile, file);
    if (!read) return std::unexpected(read.error());
    json doc = std::move(*read);
    const std::uint64_t now = seconds_since_epoch(clock.wall_now());
    bool changed = false;
    try {
        for (json& element : doc) {
            if (!qualifies(element)) continue;
            json& record = element[1];
            auto v = record.find("value");
            if (v == record.end() || !v->is_string()) continue;
            json value;
            try {
                value = json::parse(v->get<std::string>());
            } catch (const json::exception&) {
                continue;
            }
            if (!value.is_object()) continue;
            auto added = value.find("added");
            if (added == value.end() || !added->is_array()) continue;
            auto at = std::find(added->begin(), added->end(), json(app_id));
            if (at == added->end()) continue;
            // The new id takes the old one's place, once.
            const bool has_new = by && std::find(added->begin(), added->end(), json(*by)) != added->end();
            // With [5, 10, 7, 10], replacing 10 by 20 writes 20 over the first 10 and steps past
            // it, then the erase drops the other 10, leaving [5, 20, 7]. If 20 is already listed,
            // as in [5, 20, 10], nothing is written and the erase leaves [5, 20].
            if (by && !has_new) *at++ = json(*by);
            added->erase(std::remove(at, added->end(), json(app_id)), added->end());
            record["value"] = value.dump();
            record["timestamp"] = now;
            record["version"] = version_text(now);
            changed = true;
        }
    } catch (const json::exception& e) {
        return std::unexpected(CoreError::other(fmt::format("json serialize: {}", e.what())));
    }
    // Without a change the file is not rewritten, so its formatting and modification time stay.
    if (!changed) return {};
    return write_doc(file, doc);
}

}  // namespace qf::core::steam::collections

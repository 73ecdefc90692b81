#pragma once

// Scripting the running Steam client through its remote debugger (Chrome
// DevTools Protocol on 127.0.0.1:8080): the marker that enables it, a cached
// "does it answer", the evaluation of one expression in the shared JavaScript
// context, and the client scripts built on it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qf/common/io_error.hpp"
#include "qf/core/steam/grid.hpp"

namespace qf::core::steam::cef {

inline constexpr std::string_view kEndpoint = "127.0.0.1:8080";
inline constexpr std::string_view kMarkerName = ".cef-enable-remote-debugging";
inline constexpr std::size_t kHeaderLimit = 8192;
inline constexpr std::uint64_t kMaxBody = 16ULL << 20;   // a listing body
inline constexpr std::uint64_t kMaxFrame = 64ULL << 20;  // one WebSocket frame

class CefError {
public:
    enum class Kind { Unreachable, NoSharedContext, Debugger, Refused };

    static CefError unreachable() { return CefError(Kind::Unreachable, {}); }
    static CefError no_shared_context() { return CefError(Kind::NoSharedContext, {}); }
    static CefError debugger(std::string text) { return CefError(Kind::Debugger, std::move(text)); }
    static CefError refused(std::string text) { return CefError(Kind::Refused, std::move(text)); }

    Kind kind() const { return kind_; }
    // What Debugger and Refused carry; empty for the others.
    const std::string& detail() const { return text_; }
    std::string to_string() const;

    bool operator==(const CefError&) const = default;

private:
    CefError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::string text_;
};

template <class T>
using CefResult = std::expected<T, CefError>;

// An open TCP connection to the debugger; closed on destruction.
class Stream {
public:
    explicit Stream(int fd) : fd_(fd) {}
    ~Stream();
    Stream(Stream&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Stream& operator=(Stream&& o) noexcept;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    int fd() const { return fd_; }
    // Up to n bytes; 0 at the end of the stream.
    qf::IoResult<std::size_t> read_some(void* buf, std::size_t n);
    // All bytes (send with MSG_NOSIGNAL).
    qf::IoResult<void> write_all(std::string_view bytes);

private:
    int fd_ = -1;
};

// The marker <root>/.cef-enable-remote-debugging is a regular file.
bool key_present(const std::filesystem::path& steam_root);

// Creates the empty marker unless it already is a regular file; its path.
qf::IoResult<std::filesystem::path> enable_debugging(const std::filesystem::path& steam_root);

// Whether the target list can be fetched; cached for 10 seconds.
bool available();
void forget_answer();

CefResult<Stream> connect();
CefResult<std::vector<nlohmann::json>> contexts();
// "/devtools/page/<id>" of the target titled "SharedJSContext".
CefResult<std::string> context_path();
// Evaluates the expression (promises awaited, result by value).
CefResult<nlohmann::json> run(std::string_view expression);

CefResult<std::string> read_header(Stream& stream);
CefResult<std::string> exactly(Stream& stream, std::size_t n);

std::array<std::uint8_t, 16> random16();
std::string to_base64(std::span<const std::uint8_t> bytes);
std::string to_base64(std::string_view bytes);
// The text as a JSON string literal (also a JavaScript one).
std::string as_string(std::string_view text);

// ---- client scripts ------------------------------------------------------

struct SteamShortcut {
    std::string name;
    std::string exe;  // without surrounding quotes
    std::string start_dir;
    std::string launch_options;
    std::optional<std::string> compat_tool;
    bool no_steam_input = false;
    // The app id the install record lists for this shortcut: the game's own
    // entry, taken out unless it is the one reused.
    std::optional<std::uint32_t> earlier;
    // The app ids of the game's other shortcuts: never reused nor removed.
    std::set<std::uint32_t> others;
    // The launch options the installer gave the entry last time: a reused
    // entry holding other ones keeps them (vdf_binary::user_launch_options).
    std::optional<std::string> written_options;
};

// A registered shortcut: its app id in the client, whether the entry kept
// the launch options the user had given it (and which), and the client
// calls on the entry that did not take effect, each named with what the
// client said, if anything.
struct Registration {
    std::uint32_t appid = 0;
    bool kept_user_options = false;
    std::string users_options;
    std::vector<std::string> untaken = {};
    bool operator==(const Registration&) const = default;
};

// Artwork type numbers of the client.
inline constexpr std::array<std::pair<std::string_view, int>, 4> kArtworkTypes{{
    {"portrait", 0}, {"hero", 1}, {"logo", 2}, {"capsule", 3}}};

// The script texts, exposed so that they can be checked on their own.
std::string install_app_script(std::uint32_t app_id);
std::string register_script(const SteamShortcut& shortcut);
std::string artwork_script(std::uint32_t app_id, std::string_view base64, std::string_view extension,
                           int type);
std::string icon_script(std::uint32_t app_id, std::string_view path);
std::string collection_script(std::uint32_t app_id, std::string_view name);
std::string launch_options_script(std::uint32_t app_id, std::string_view options);
std::string move_in_collections_script(std::uint32_t from, std::uint32_t to);
std::string remove_script(std::uint32_t app_id);

// Starts the install of a Steam app and presses on through its dialog.
CefResult<void> install_app(std::uint32_t app_id);
// Registers (or reuses) a non-Steam shortcut: the client's app id. The
// entry reused is one for the same program; the others for that program and
// the shortcut's earlier entry are removed; an entry matched by its name
// alone is never touched. (The operation's natural name is a C++ keyword.)
CefResult<Registration> register_shortcut(const SteamShortcut& shortcut);
// Removes the non-Steam shortcut of that app id from the client's library;
// whether the library held it. Refused when the library still holds it after.
CefResult<bool> remove_shortcut(std::uint32_t app_id);
// Sends artwork, icon and collection; the problems met, in order.
std::vector<std::string> format_entry(std::uint32_t app_id, const grid::Artwork& artwork,
                                      std::string_view collection);
// Sets the shortcut's launch options and reads them back: Refused when the
// entry does not show them.
CefResult<void> set_launch_options(std::uint32_t app_id, std::string_view options);

// A shortcut the client gave a new app id: in every user collection of the
// client that holds the old id, the new one takes its place, read back
// after. The number of collections changed; Refused, naming them, when a
// collection did not change or its list of apps could not be read.
CefResult<std::size_t> move_in_collections(std::uint32_t from, std::uint32_t to);

}  // namespace qf::core::steam::cef

/*
 * Finds out whether the program runs on a Steam Deck, in game mode or with a gamepad, and derives
 * the input settings from that. detect passes the real root and environment to detect_in, which
 * reads the system's files below whatever root it gets, so another folder tree can take its place.
 * What cannot be read counts as absent: the probes answer with an empty string or false, not an
 * error.
 */
#include "qf/installer/platform.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "qf/common/files.hpp"
#include "qf/common/log.hpp"
#include "qf/common/text.hpp"

namespace qf::installer::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "qf_installer::gui";

// An unsigned 64-bit hexadecimal number with an optional leading '+'.
std::optional<std::uint64_t> parse_hex_u64(std::string_view word) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : word) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        // Checked before the shift, which would otherwise push the top digit out: sixteen
        // significant digits fit, a seventeenth is refused, and leading zeros cost nothing.
        if (value > (UINT64_MAX >> 4)) return std::nullopt;
        value = (value << 4) | digit;
    }
    return value;
}

// Words separated by white space (the kernel writes ASCII).
std::vector<std::string_view> words_of(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while ((pos = text.find_first_not_of(kSpace, pos)) != std::string_view::npos) {
        // The last word has no space behind it, so the search gives npos, which is cut back to the
        // end of the text.
        const std::size_t end = std::min(text.find_first_of(kSpace, pos), text.size());
        out.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string read_dmi(const fs::path& root, std::string_view name) {
    // The path has no leading slash on purpose: joining an absolute path would discard the root.
    auto text = qf::read_text_file(root / "sys/devices/virtual/dmi/id" / fs::path(name));
    if (!text) return {};
    return std::string(qf::text::trim(*text));
}

bool is_game_mode(const Environment& env) {
    auto it = env.find("XDG_CURRENT_DESKTOP");
    if (it == env.end() || !qf::text::is_utf8(it->second)) return false;
    // The whole value must match, in either case: "Gamescope" counts, "gamescope:KDE" does not.
    return qf::text::ascii_lower(it->second) == "gamescope";
}

bool key_caps_have_south_button(std::string_view caps) {
    const auto words = words_of(caps);
    // The kernel leaves out leading zero words, so fewer than five means no code of 256 or above
    // is set.
    if (words.size() < 5) return false;
    // Most significant word first: the fifth from the end holds codes 256..319.
    const auto value = parse_hex_u64(words[words.size() - 5]);
    if (!value) return false;
    // The word starts at code 256, so that is taken off to get the bit: code 304 would be bit 48.
    return (*value >> (kSouthButton - 256)) & 1u;
}

// One event device with the south button is enough. A device whose key capabilities cannot be read
// is skipped, while a failure to list the folder ends the search with false.
bool has_gamepad(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(root / "sys/class/input", ec);
    if (ec) return false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        if (!qf::text::is_utf8(name) || !name.starts_with("event")) continue;
        auto caps = qf::read_text_file(it->path() / "device/capabilities/key");
        if (!caps) continue;
        if (key_caps_have_south_button(*caps)) return true;
    }
    return false;
}

std::string log_line(const Platform& p) {
    return fmt::format("gui: deck={} game_mode={} gamepad={}", flag(p.deck), flag(p.game_mode), flag(p.gamepad));
}

Platform Platform::detect_in(const fs::path& root, const Environment& env) {
    Platform p;
    // The product name is read and compared only under this vendor, so the same name from another
    // maker does not count.
    if (read_dmi(root, "sys_vendor") == "Valve") {
        const std::string product = read_dmi(root, "product_name");
        p.deck = product == "Jupiter" || product == "Galileo";
    }
    p.game_mode = is_game_mode(env);
    p.gamepad = has_gamepad(root);
    qf::log::info(kTarget, "{}", log_line(p));
    return p;
}

Platform Platform::detect() { return detect_in("/", qf::core::steam::process::current_environment()); }

// An explicit choice of mouse or gamepad wins over what was detected; without one, mouse mode is
// on except in game mode.
InputMode choose_input_mode(const Platform& p, std::optional<GuiMode> gui) {
    InputMode m;
    if (gui == GuiMode::Mouse) m.mouse_mode = true;
    else if (gui == GuiMode::Gamepad) m.mouse_mode = false;
    else m.mouse_mode = !p.game_mode;
    // Does not depend on the explicit choice. Outside game mode a gamepad counts only when the
    // machine is no Deck: a desktop PC with a pad gives true, a Deck on its desktop gives false.
    m.platform_flag = p.game_mode || (p.gamepad && !p.deck);
    return m;
}

// Off the Deck, the input mode keeps the default of SheetInput.
SheetInput sheet_input(const Platform& p) {
    SheetInput s;
    s.touch_available = p.deck;
    if (p.deck) s.input_mode = "touch";
    return s;
}

}  // namespace qf::installer::platform

#pragma once

// The steam_integration phase of a run: the debugger marker, execute bits the
// package did not carry, and the game's Steam shortcuts: registered through
// the running client where it answers, written into each profile's
// shortcuts.vdf otherwise, with artwork, collections and the
// compatibility-tool mapping. Nothing here ends the run.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qf/core/install.hpp"
#include "qf/core/install_shortcuts.hpp"
#include "qf/core/steam/cef.hpp"
#include "qf/core/steam/grid.hpp"
#include "qf/core/steam/process.hpp"
#include "qf/core/steam/vdf_binary.hpp"
#include "qf/library/sidecar.hpp"

namespace qf::core::install {

inline constexpr std::uint32_t kCompatToolPriority = 250;

// Where the later phases reach the Steam client and the system; the real
// ones by default, replaced in tests.
struct SteamSide {
    std::function<bool()> client_running = [] { return steam::process::is_running(); };
    std::function<bool()> debugger_answers = [] { return steam::cef::available(); };
    std::function<steam::process::SteamControl()> make_control = [] {
        return steam::process::SteamControl::system();
    };
    std::function<void()> sync;  // the system's sync(2) when empty
};

// What the phase leaves for the records.
struct SteamIntegrationResult {
    std::vector<qf::library::sidecar::SidecarShortcut> shortcuts;  // this run's
    std::vector<std::uint32_t> app_ids;  // in list order, duplicates kept
    // A shortcut of the run went into a profile, and no running client
    // writes its own copy over it on exit.
    bool in_library = false;
    // Every shortcut the game has in Steam after the run, for its record:
    // this run's and the earlier ones it leaves as they are.
    std::vector<qf::library::sidecar::SidecarShortcut> recorded;
};

// The game's shortcuts of earlier runs, as the folder's record of the same
// game lists them.
struct EarlierShortcuts {
    // The run answers for these: each is rewritten by the run's shortcut of
    // its key, or taken out of Steam. A full install answers for all but
    // the ones below; a fix for its own modules' only.
    std::vector<qf::library::sidecar::SidecarShortcut> replaced;
    // Of the modules and fixes the run leaves installed (a fix: all the
    // game's): they stay as they are.
    std::vector<qf::library::sidecar::SidecarShortcut> kept;
};
EarlierShortcuts earlier_shortcuts(const GameInfo& game, const InstallTarget& target);

// An entry of the game's own that the run replaces under a new app id (a
// renamed game, a moved program) and whose prefix goes along: the prefix is
// set up where it is, under the old id, and moves to the new one when Steam
// gets the new entry.
struct PrefixCarry {
    std::string key;
    std::uint32_t from = 0;  // the old app id, whose compatdata folder holds a prefix
    std::uint32_t to = 0;
};
// Such an entry whose prefix stays where it is: a Steam profile the run does
// not write still has the game's entry under the old id (`holders` names
// them), or has it under the new id, which has a prefix then (`holders`
// empty): both prefixes stay, and the new entry starts with the new id's.
struct PrefixStay {
    std::string key;
    std::string name;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::vector<std::string> holders;
};
std::vector<PrefixCarry> prefixes_to_carry(const GameInfo& game, const InstallTarget& target,
                                           std::vector<PrefixStay>* stays = nullptr);

// Whether the run writes Steam's files: a Steam root is known, the panel does
// not add the shortcuts (QF_SKIP_CEF), and the run has shortcuts to write or
// earlier ones to take out. A client left running writes its own copy over
// them when it exits.
bool writes_steam_files(const GameInfo& game, const InstallTarget& target);

// Whether the run needs the Steam client closed unless its debugger answers:
// a chosen module says so, or the run writes Steam's files.
bool needs_steam_closed(const GameInfo& game, const InstallTarget& target);

// Gives execute bits to regular files without any that changed since
// `since` (2 s of slack) and start with "#!" or the ELF magic; the count.
unsigned restore_exec_bits(const std::filesystem::path& dir, std::chrono::system_clock::time_point since);

// The shortcuts of the run: the target's own, the game's entries grouped by
// prefix, or the one legacy shortcut "main".
std::vector<ShortcutInfo> shortcut_list(const GameInfo& game, const InstallTarget& target);

// Phase 9 after its announcement.
SteamIntegrationResult run_steam_integration(const GameInfo& game, const InstallTarget& target, RunState& state,
                                             const SteamSide& side, const ProgressSender* progress);

// The pictures the installer wrote last into Steam's grid folders for the
// game, by profile folder name: ".quenfax/pictures.toml" in the game folder.
// A picture in a slot that is not one of these is the user's.
struct PictureRecord {
    std::map<std::string, steam::grid::Owned> profiles;
    friend bool operator==(const PictureRecord&, const PictureRecord&) = default;

    static std::filesystem::path path_in(const std::filesystem::path& install_dir);
    // No file: an empty record. A file that cannot be read or breaks the
    // record's rules: the error, naming the file.
    static qf::IoResult<PictureRecord> read(const std::filesystem::path& install_dir);
    // Replaces the file atomically, in the installer's folder opened without
    // following a link.
    qf::IoResult<void> write(const std::filesystem::path& install_dir) const;
};

// ---- pieces of the phase, open for tests --------------------------------------

// The full path text of install_dir/subpath/part ("" leaves a trailing "/").
std::string game_path_text(const InstallTarget& target, const GameInfo& game, std::string_view part);

struct ShortcutRun {
    const GameInfo& game;
    const InstallTarget& target;
    bool ru = true;
    std::vector<std::string>& warnings;
    const ProgressSender* progress = nullptr;
    // The installer's pictures before the run, and after it as the run
    // writes them; without them no picture is known as the installer's.
    const PictureRecord* pictures_before = nullptr;
    PictureRecord* pictures_after = nullptr;
    // The profiles the run writes: an entry's pictures follow its new id there.
    std::vector<std::filesystem::path> profiles = {};
    // The Steam profiles the run does not write that hold an entry of the
    // game under an app id: its prefix stays with them. None when empty.
    std::function<std::vector<std::string>(std::uint32_t)> held_elsewhere = {};
    // The app ids the run carried an entry's prefix to: it holds the
    // player's data.
    std::set<std::uint32_t> carried = {};
};

// The live road: registers every shortcut through the client, moves the ones
// that got another app id, then points members at their owner's new prefix
// (unless the entry keeps the launch options the user set). `earlier` says
// which client entries are each shortcut's own and which stay the game's
// other shortcuts'. Fills `live_keys`.
void register_live(ShortcutRun& run, std::vector<ShortcutInfo>& shortcuts, const std::optional<std::string>& tool,
                   std::set<std::string>& live_keys, const EarlierShortcuts& earlier = {});

// A live shortcut in one profile: its artwork files, and once per run its
// artwork, icon and collection through the client.
void dress_live(ShortcutRun& run, const std::filesystem::path& profile, const ShortcutInfo& shortcut,
                const steam::grid::Artwork& art, std::set<std::string>& dressed_keys);

// A shortcuts.vdf entry in one profile (artwork files first), replacing the
// entry `reuse` makes the shortcut's own. False when it failed; the warning
// is given.
bool write_file_entry(ShortcutRun& run, const std::filesystem::path& profile, const ShortcutInfo& shortcut,
                      const steam::grid::Artwork& art, const steam::vdf_binary::Reuse& reuse = {});

// Shortcuts the game no longer has, out of the running client's library. A
// failure is a warning.
void remove_live(ShortcutRun& run, const std::vector<qf::library::sidecar::SidecarShortcut>& gone);

// An earlier entry of the game that a shortcut of the run takes over under
// another app id (a renamed game, a moved program).
struct Rekeyed {
    std::string key;
    std::string name;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
};

// Re-keyed entries in one profile: their artwork files and their places in
// the user's collections go to the new id. A failure is a warning.
void carry_file_entries(ShortcutRun& run, const std::filesystem::path& profile, const std::vector<Rekeyed>& rekeyed);

// Shortcuts the game no longer has, out of one profile: their shortcuts.vdf
// entries, artwork and collection entries. A failure is a warning.
void remove_file_entries(ShortcutRun& run, const std::filesystem::path& profile,
                         const std::vector<qf::library::sidecar::SidecarShortcut>& gone);

}  // namespace qf::core::install

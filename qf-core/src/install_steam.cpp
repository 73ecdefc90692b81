#include "qf/core/install_steam.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/core/install_records.hpp"
#include "qf/core/proton.hpp"
#include "qf/core/steam/appid.hpp"
#include "qf/core/steam/collections.hpp"
#include "qf/core/steam/grid.hpp"
#include "qf/core/steam/relocate.hpp"
#include "qf/core/steam/steam.hpp"
#include "qf/core/steam/vdf_binary.hpp"
#include "qf/core/steam/vdf_text.hpp"

namespace qf::core::install {
namespace fs = std::filesystem;
namespace vdf = steam::vdf_binary;
using qf::config::game::Runtime;
using qf::library::sidecar::SidecarShortcut;
using steam::grid::Artwork;

namespace {

std::string strip_slashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

void warn_event(std::vector<std::string>& warnings, const ProgressSender* progress, std::string text) {
    warnings.push_back(text);
    emit(progress, progress::Warning{std::move(text)});
}

// The first `max` bytes, cut back to a character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

bool skip_cef() { return std::getenv("QF_SKIP_CEF") != nullptr; }

}  // namespace

std::string game_path_text(const InstallTarget& target, const GameInfo& game, std::string_view part) {
    return (target.install_dir / fs::path(game.subpath) / fs::path(std::string(part))).native();
}

// ---- execute bits ---------------------------------------------------------------

namespace {

// Gives the regular file `name` of the open folder `dir` (its metadata in
// `st`) its execute bits when it is a program or a script written since
// `threshold`. The file is opened without following a link, and its mode is
// changed through that descriptor: a name swapped for a link meanwhile
// changes nothing outside the folder.
bool restore_one(int dir, const char* name, const struct stat& st, std::chrono::system_clock::time_point threshold) {
    using namespace std::chrono;
    if (st.st_mode & 0111) return false;
    const auto mtime = static_cast<long long>(st.st_mtim.tv_sec);  // whole seconds only
    const bool representable = mtime <= duration_cast<seconds>(system_clock::duration::max()).count();
    if (mtime >= 0 && representable && system_clock::time_point(seconds(mtime)) < threshold) return false;
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat opened {};
    unsigned char buf[4];
    ssize_t n = -1;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) n = ::read(fd, buf, sizeof buf);
    const bool elf = n >= 4 && buf[0] == 0x7F && buf[1] == 'E' && buf[2] == 'L' && buf[3] == 'F';
    const bool script = n >= 2 && buf[0] == '#' && buf[1] == '!';
    const bool changed = (elf || script) && ::fchmod(fd, (opened.st_mode & 0666) | 0111) == 0;
    ::close(fd);
    return changed;
}

}  // namespace

// The walk reads each folder through its own descriptor and looks at its
// entries relative to it: one short lookup per entry, where a walk by path
// would resolve every path from the top again.
unsigned restore_exec_bits(const fs::path& dir, std::chrono::system_clock::time_point since) {
    using namespace std::chrono;
    auto threshold = since;
    if (since >= system_clock::time_point::min() + seconds(2)) threshold = since - seconds(2);

    unsigned count = 0;
    std::vector<DIR*> open;  // the folders from `dir` down to the one being read
    auto enter = [&](int fd) {
        if (fd < 0) return;
        if (DIR* d = ::fdopendir(fd)) open.push_back(d);
        else ::close(fd);
    };
    enter(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (!open.empty()) {
        DIR* d = open.back();
        const dirent* e = ::readdir(d);
        if (e == nullptr) {  // the end, or a folder that cannot be read further
            ::closedir(d);
            open.pop_back();
            continue;
        }
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        const int at = ::dirfd(d);
        const auto sub = [&] { return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); };
        if (e->d_type == DT_DIR) {
            enter(sub());
            continue;
        }
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;  // links and special files
        struct stat st {};
        if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) enter(sub());
        else if (S_ISREG(st.st_mode) && restore_one(at, name, st, threshold)) ++count;
    }
    return count;
}

// ---- shortcut list --------------------------------------------------------------

std::vector<ShortcutInfo> shortcut_list(const GameInfo& game, const InstallTarget& target) {
    if (!target.shortcuts.empty()) return target.shortcuts;
    if (!game.shortcut_configs.empty()) {
        const auto groups = group_shortcuts_by_prefix(game.shortcut_configs, game.runtime);
        return resolve_shortcut_infos(game.shortcut_configs, groups, target.install_dir,
                                      target.steam_root.value_or(fs::path()), game.subpath);
    }
    // A fix mends a game that has its shortcuts already: it adds only its
    // modules' own.
    if (target.is_fix) return {};
    ShortcutInfo main;
    main.key = "main";
    main.name = game.name;
    main.exe = game.exe;
    main.launch_options = game.launch_options;
    main.prefix = "default";
    main.is_owner = true;
    main.appid = steam::appid::calculate_appid(game_path_text(target, game, game.exe), game.name);
    return {main};
}

// ---- live road ------------------------------------------------------------------

void register_live(ShortcutRun& run, std::vector<ShortcutInfo>& shortcuts, const std::optional<std::string>& tool,
                   std::set<std::string>& live_keys, const EarlierShortcuts& earlier) {
    const fs::path root = run.target.steam_root.value_or(fs::path());
    const bool no_input = qf::text::trim(run.game.steam_input) == "off";
    // The record's entry of each shortcut: by key, else by app id.
    auto before = [&](const ShortcutInfo& s) -> const SidecarShortcut* {
        for (const auto* list : {&earlier.replaced, &earlier.kept})
            for (const auto& e : *list)
                if (e.key == s.key) return &e;
        for (const auto& e : earlier.replaced)
            if (e.appid == s.appid) return &e;
        return nullptr;
    };
    std::vector<const SidecarShortcut*> own;
    for (const auto& s : shortcuts) own.push_back(before(s));
    // The entries that stay other shortcuts' of the game: the kept ones no
    // shortcut of the run writes anew, and the run's others.
    std::set<std::uint32_t> others;
    for (const auto& k : earlier.kept)
        if (std::none_of(shortcuts.begin(), shortcuts.end(), [&](const ShortcutInfo& s) { return s.key == k.key; }))
            others.insert(k.appid);
    std::map<std::string, std::string> users_options;  // by key: the options the user set in Steam
    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
        auto& s = shortcuts[i];
        steam::cef::SteamShortcut live{s.name,
                                       game_path_text(run.target, run.game, s.exe),
                                       game_path_text(run.target, run.game, s.start_dir),
                                       s.launch_options,
                                       tool,
                                       no_input};
        if (own[i]) {
            live.earlier = own[i]->appid;
            live.written_options = own[i]->launch_options;
        }
        live.others = others;
        for (std::size_t j = 0; j < shortcuts.size(); ++j) {
            if (j == i) continue;
            if (own[j] && (!own[i] || own[j]->appid != own[i]->appid)) live.others.insert(own[j]->appid);
            if (live_keys.contains(shortcuts[j].key)) live.others.insert(shortcuts[j].appid);
        }
        auto assigned = steam::cef::register_shortcut(live);
        if (!assigned) {
            const std::string text = fmt::format("{}: через отладчик не вышло ({})", s.key, assigned.error().to_string());
            qf::log::warn(kLogTarget, "{}", text);
            run.warnings.push_back(text);
            continue;
        }
        // A call on the entry the client did not carry out leaves it as
        // it was in that respect: the Steam step says so.
        for (const auto& call : assigned->untaken) {
            const std::string text =
                run.ru ? fmt::format("ярлык «{}» (appid {}): запущенный Steam не выполнил {} — в его библиотеке "
                                     "запись осталась прежней; поставьте игру заново при закрытом Steam",
                                     s.name, assigned->appid, call)
                       : fmt::format("shortcut \"{}\" (app id {}): the running Steam client did not carry out {}, "
                                     "so its library entry stays as it was; install the game again with Steam closed",
                                     s.name, assigned->appid, call);
            qf::log::warn(kLogTarget, "[steam] {}", text);
            warn_event(run.warnings, run.progress, text);
        }
        if (assigned->kept_user_options) {
            users_options.emplace(s.key, assigned->users_options);
            qf::log::info(kLogTarget, "  {}: the launch options set in Steam stay", s.key);
        }
        const std::uint32_t old_id = s.appid, new_id = assigned->appid;
        const std::vector<std::string> holders =
            old_id != new_id && run.held_elsewhere ? run.held_elsewhere(old_id) : std::vector<std::string>{};
        if (!holders.empty()) {
            // Another account's entry starts with that prefix: it stays, and
            // only the pictures of the profiles the run writes go along.
            qf::log::info(kLogTarget, "  {}: the prefix of appid {} stays: Steam profile(s) {} have the game's entry "
                          "under it", s.key, old_id, fmt::join(holders, ", "));
            std::size_t moved = 0;
            for (const auto& p : run.profiles)
                if (auto n = steam::grid::move_for_profile(p, old_id, new_id)) moved += *n;
            if (moved > 0) qf::log::info(kLogTarget, "  {}: обложек перенесено: {}", s.key, moved);
        } else {
            const auto keep = run.carried.contains(old_id) ? steam::Keep::Old : steam::Keep::New;
            for (const auto& line : steam::relocate(root, old_id, new_id, run.profiles, keep))
                qf::log::info(kLogTarget, "  {}: {}", s.key, line);
        }
        qf::log::info(kLogTarget, "  {}: Steam added the shortcut live, appid {} → {}", s.key, old_id, new_id);
        s.appid = new_id;
        live_keys.insert(s.key);
    }

    std::map<std::string, std::uint32_t> owners;
    for (const auto& s : shortcuts)
        if (s.is_owner) owners[s.prefix] = s.appid;
    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
        auto& s = shortcuts[i];
        if (s.is_owner) continue;
        auto owner = owners.find(s.prefix);
        if (owner == owners.end()) continue;
        const std::string path = fmt::format("{}/steamapps/compatdata/{}", root.native(), owner->second);
        std::string updated = rewrite_prefix_path(s.launch_options, path);
        const bool changed = updated != s.launch_options;
        if (changed) {
            s.launch_options = std::move(updated);
            qf::log::info(kLogTarget, "  {}: shared prefix is now {} (was the computed one)", s.key, owner->second);
        }
        if (!live_keys.contains(s.key)) continue;
        // The options the user set keep their text; the prefix they name
        // follows the owner's as the installer's own do.
        std::string options = s.launch_options;
        if (auto held = users_options.find(s.key); held != users_options.end()) {
            options = steam::vdf_binary::follow_prefix(
                held->second, s.launch_options, own[i] ? std::optional(own[i]->launch_options) : std::nullopt);
            if (options == held->second) continue;
            qf::log::info(kLogTarget, "  {}: the launch options set in Steam now name the prefix of {}", s.key,
                          owner->second);
        } else if (!changed) {
            continue;
        }
        if (auto r = steam::cef::set_launch_options(s.appid, options); !r) {
            const std::string text = fmt::format("{}: shared prefix path not updated ({})", s.key, r.error().to_string());
            qf::log::warn(kLogTarget, "{}", text);
            run.warnings.push_back(text);
        }
    }
}

namespace {

// The shortcut's pictures in one profile: the slots that are empty or hold
// the installer's own pictures get the package's, the user's stay. The
// record of the installer's pictures follows what is there after.
qf::IoResult<steam::grid::Placed> place_pictures(ShortcutRun& run, const fs::path& profile, const ShortcutInfo& s,
                                                 const Artwork& art) {
    const std::string id = qf::text::from_utf8_lossy(profile.filename().native());
    // What the run already wrote counts as the installer's as well: the
    // record after the run starts as the one before and follows each write.
    static const steam::grid::Owned none;
    const steam::grid::Owned* before = &none;
    if (const PictureRecord* known = run.pictures_after ? run.pictures_after : run.pictures_before)
        if (auto at = known->profiles.find(id); at != known->profiles.end()) before = &at->second;
    auto placed = steam::grid::place_for_profile(profile, s.appid, art, *before);
    if (!placed) return placed;
    if (!placed->users.empty())
        qf::log::info(kLogTarget, "  profile {}: {}: the user's own pictures stay ({})", id, s.key,
                      fmt::join(placed->users, ", "));
    if (run.pictures_after) {
        auto& after = run.pictures_after->profiles[id];
        for (auto it = after.begin(); it != after.end();)
            it = steam::grid::slot_of(s.appid, it->first) ? after.erase(it) : std::next(it);
        after.insert(placed->owned.begin(), placed->owned.end());
    }
    return placed;
}

}  // namespace

void dress_live(ShortcutRun& run, const fs::path& profile, const ShortcutInfo& s, const Artwork& art,
                std::set<std::string>& dressed_keys) {
    const std::string id = qf::text::from_utf8_lossy(profile.filename().native());
    // The client is sent only what went into the slots: it writes its own
    // copy of each picture into the same grid folder.
    Artwork sent;
    if (auto placed = place_pictures(run, profile, s, art); !placed) {
        const std::string e = placed.error().to_string();
        const std::string text =
            run.ru ? fmt::format("обложки «{}» не записались в профиль Steam {}: {}", s.name, id, e)
                   : fmt::format("artwork for \"{}\" was not written to Steam profile {}: {}", s.name, id, e);
        qf::log::warn(kLogTarget, "[steam] {}", text);
        warn_event(run.warnings, run.progress, text);
    } else {
        sent = std::move(placed->written);
    }
    if (dressed_keys.insert(s.key).second) {
        for (const auto& line : steam::cef::format_entry(s.appid, sent, run.game.collection)) {
            qf::log::warn(kLogTarget, "  {}: {}", s.key, line);
            run.warnings.push_back(fmt::format("{}: {}", s.key, line));
        }
    }
}

// ---- file road ------------------------------------------------------------------

bool write_file_entry(ShortcutRun& run, const fs::path& profile, const ShortcutInfo& s, const Artwork& art,
                      const vdf::Reuse& reuse) {
    const std::string id = qf::text::from_utf8_lossy(profile.filename().native());
    auto attempt = [&]() -> qf::IoResult<void> {
        auto placed = place_pictures(run, profile, s, art);
        if (!placed) return std::unexpected(placed.error());
        const std::optional<fs::path>& icon = placed->icon;
        const fs::path folder = profile / "config";
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            fs::create_directories(folder, ec);
            if (ec) return std::unexpected(qf::IoError::from_errno(ec.value()));
        }
        const fs::path file = folder / "shortcuts.vdf";
        auto root = vdf::read_file(file);
        if (!root) return std::unexpected(root.error());
        vdf::ShortcutFields fields;
        fields.app_name = s.name;
        fields.exe = game_path_text(run.target, run.game, s.exe);
        fields.start_dir = game_path_text(run.target, run.game, s.start_dir);
        fields.launch_options = s.launch_options;
        fields.appid = s.appid;
        fields.icon = icon ? icon->native() : std::string();
        fields.collection = run.game.collection;
        // A "shortcuts" value that is not a dictionary is not ours to replace:
        // the file stays as it is and the shortcut is reported missing.
        if (!vdf::upsert_shortcut(*root, vdf::shortcut_entry(fields), reuse))
            return std::unexpected(qf::IoError::invalid_data("the \"shortcuts\" value of the file is not a dictionary"));
        return vdf::write_file(file, *root);
    };
    auto done = attempt();
    if (done) return true;
    const std::string e = CoreError::io(done.error()).to_string();
    const std::string text =
        run.ru ? fmt::format("ярлык «{}» не записался в shortcuts.vdf профиля Steam {}: {}", s.name, id, e)
               : fmt::format("shortcut \"{}\" was not written to shortcuts.vdf of Steam profile {}: {}", s.name, id, e);
    qf::log::warn(kLogTarget, "[steam] {}", text);
    warn_event(run.warnings, run.progress, text);
    return false;
}

void carry_file_entries(ShortcutRun& run, const fs::path& profile, const std::vector<Rekeyed>& rekeyed) {
    const std::string id = qf::text::from_utf8_lossy(profile.filename().native());
    for (const auto& r : rekeyed) {
        auto failed = [&](const std::string& what, const std::string& e) {
            const std::string text =
                run.ru ? fmt::format("ярлык «{}» получил новый appid {}, а {} профиля Steam {} остались при старом {}: {}",
                                     r.name, r.to, what, id, r.from, e)
                       : fmt::format("shortcut \"{}\" got the new app id {}, but {} of Steam profile {} stayed with the "
                                     "old one {}: {}",
                                     r.name, r.to, what, id, r.from, e);
            qf::log::warn(kLogTarget, "[steam] {}", text);
            warn_event(run.warnings, run.progress, text);
        };
        if (auto moved = steam::grid::move_for_profile(profile, r.from, r.to); !moved)
            failed("config/grid", CoreError::io(moved.error()).to_string());
        else if (*moved > 0)
            qf::log::info(kLogTarget, "  profile {}: {} artwork file(s) of appid {} now under {}", id, *moved, r.from,
                          r.to);
        if (auto c = steam::collections::replace_in_collections(profile, r.from, r.to); !c)
            failed("cloud-storage-namespace-1.json", c.error().to_string());
    }
}

void remove_file_entries(ShortcutRun& run, const fs::path& profile, const std::vector<SidecarShortcut>& gone) {
    if (gone.empty()) return;
    const std::string id = qf::text::from_utf8_lossy(profile.filename().native());
    auto failed = [&](const SidecarShortcut& s, const std::string& what, const std::string& e) {
        const std::string text =
            run.ru ? fmt::format("ярлык «{}», которого в игре больше нет, не убран из {} профиля Steam {}: {}", s.name,
                                 what, id, e)
                   : fmt::format("shortcut \"{}\", which the game no longer has, was not removed from {} of Steam "
                                 "profile {}: {}",
                                 s.name, what, id, e);
        qf::log::warn(kLogTarget, "[steam] {}", text);
        warn_event(run.warnings, run.progress, text);
    };
    const fs::path file = vdf::shortcuts_path(profile);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec))) {
        std::set<std::uint32_t> ids;
        for (const auto& s : gone) ids.insert(s.appid);
        auto root = vdf::read_file(file);
        if (!root) {
            failed(gone.front(), "shortcuts.vdf", CoreError::io(root.error()).to_string());
        } else if (const std::size_t n = vdf::remove_shortcuts(*root, ids); n > 0) {
            if (auto w = vdf::write_file(file, *root); !w)
                failed(gone.front(), "shortcuts.vdf", CoreError::io(w.error()).to_string());
            else
                qf::log::info(kLogTarget, "  profile {}: {} shortcut(s) the game no longer has removed", id, n);
        }
    }
    for (const auto& s : gone) {
        if (auto r = steam::grid::remove_for_profile(profile, s.appid); !r)
            failed(s, "config/grid", CoreError::io(r.error()).to_string());
        if (auto r = steam::collections::remove_from_collections(profile, s.appid); !r)
            failed(s, "cloud-storage-namespace-1.json", r.error().to_string());
    }
}

void remove_live(ShortcutRun& run, const std::vector<SidecarShortcut>& gone) {
    for (const auto& s : gone) {
        auto r = steam::cef::remove_shortcut(s.appid);
        if (r) {
            if (*r) qf::log::info(kLogTarget, "  {}: appid {} removed from the running Steam client", s.key, s.appid);
            continue;
        }
        const std::string e = r.error().to_string();
        const std::string text =
            run.ru ? fmt::format("ярлык «{}», которого в игре больше нет, не убран из запущенного Steam: {}", s.name, e)
                   : fmt::format("shortcut \"{}\", which the game no longer has, was not removed from the running "
                                 "Steam client: {}",
                                 s.name, e);
        qf::log::warn(kLogTarget, "[steam] {}", text);
        warn_event(run.warnings, run.progress, text);
    }
}

EarlierShortcuts earlier_shortcuts(const GameInfo& game, const InstallTarget& target) {
    EarlierShortcuts out;
    auto record = qf::library::sidecar::SidecarManifest::read(target.install_dir);
    if (!record || record->game.id != game.id) return out;
    // A fix answers for its own modules' shortcuts; a full install for all
    // but those of the modules and fixes it leaves installed.
    std::set<std::string> stays;
    if (!target.is_fix) {
        for (const auto& c : earlier_components(game, target)) stays.insert(c.id);
        std::vector<std::string> dropped;
        for (const auto& f : earlier_fixes(game, target, dropped)) stays.insert(f.id);
    }
    for (auto& s : record->shortcuts) {
        const bool ours = target.is_fix
                              ? std::find(target.modules.begin(), target.modules.end(), s.key) != target.modules.end()
                              : !stays.contains(s.key);
        (ours ? out.replaced : out.kept).push_back(std::move(s));
    }
    return out;
}

namespace {

// Moves the kept shortcuts whose key the run writes anew to the replaced
// ones (they are the run's to replace); the rest, which stay as they are.
std::vector<SidecarShortcut> take_rewritten(EarlierShortcuts& earlier, const std::vector<ShortcutInfo>& shortcuts) {
    std::vector<SidecarShortcut> kept;
    for (auto& k : earlier.kept) {
        const bool anew =
            std::any_of(shortcuts.begin(), shortcuts.end(), [&](const ShortcutInfo& s) { return s.key == k.key; });
        (anew ? earlier.replaced : kept).push_back(std::move(k));
    }
    return kept;
}

// The app ids the game has in Steam after the run: its shortcuts' and the
// kept ones'.
std::set<std::uint32_t> ids_after(const std::vector<ShortcutInfo>& shortcuts,
                                  const std::vector<SidecarShortcut>& kept) {
    std::set<std::uint32_t> ids;
    for (const auto& s : shortcuts) ids.insert(s.appid);
    for (const auto& k : kept) ids.insert(k.appid);
    return ids;
}

// The earlier shortcut the run's shortcut takes over: the one of its key,
// else the one of its app id.
const SidecarShortcut* taken_over(const std::vector<SidecarShortcut>& replaced, const ShortcutInfo& s) {
    for (const auto& e : replaced)
        if (e.key == s.key) return &e;
    for (const auto& e : replaced)
        if (e.appid == s.appid) return &e;
    return nullptr;
}

// The game's programs, as full paths: those of its shortcuts in the record
// and in the run.
std::set<std::string> game_programs(const GameInfo& game, const InstallTarget& target, const EarlierShortcuts& earlier,
                                    const std::vector<ShortcutInfo>& shortcuts) {
    std::set<std::string> out;
    for (const auto* list : {&earlier.replaced, &earlier.kept})
        for (const auto& e : *list)
            if (!e.exe.empty()) out.insert((target.install_dir / fs::path(e.exe)).native());
    for (const auto& s : shortcuts)
        if (!s.exe.empty()) out.insert(game_path_text(target, game, s.exe));
    return out;
}

// The game's entries in the Steam profiles the run does not write, by app
// id: an entry is the game's when it has an id and starts one of the game's
// programs; a name makes none the game's. A profile whose shortcuts.vdf does
// not read may hold any id: it counts for each, named with the cause.
class Elsewhere {
public:
    Elsewhere() = default;
    Elsewhere(const fs::path& root, const std::vector<fs::path>& written, const std::set<std::string>& programs) {
        auto all = steam::discover_user_profiles(root);
        if (!all) {
            unknown_.push_back(fmt::format("{} ({})", qf::text::from_utf8_lossy((root / "userdata").native()),
                                           CoreError::io(all.error()).to_string()));
            return;
        }
        for (const auto& p : *all) {
            const auto name = p.filename();
            if (std::any_of(written.begin(), written.end(), [&](const fs::path& w) { return w.filename() == name; }))
                continue;
            const std::string id = qf::text::from_utf8_lossy(name.native());
            auto file = vdf::read_file(vdf::shortcuts_path(p));
            if (!file) {
                unknown_.push_back(fmt::format("{} ({})", id, CoreError::io(file.error()).to_string()));
                continue;
            }
            const auto list = file->find("shortcuts");
            if (list == file->end() || list->second.dict() == nullptr) continue;
            for (const auto& [key, value] : *list->second.dict()) {
                const vdf::Dict* d = value.dict();
                if (d == nullptr) continue;
                const auto appid = vdf::entry_appid(*d);
                const auto exe = d->find("Exe");
                if (!appid || exe == d->end() || exe->second.string() == nullptr) continue;
                std::string_view path = *exe->second.string();
                if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
                    path = path.substr(1, path.size() - 2);
                if (!programs.contains(std::string(path))) continue;
                auto& who = held_[*appid];
                if (who.empty() || who.back() != id) who.push_back(id);
            }
        }
    }

    std::vector<std::string> holders(std::uint32_t id) const {
        std::vector<std::string> out = unknown_;
        if (auto at = held_.find(id); at != held_.end()) out.insert(out.begin(), at->second.begin(), at->second.end());
        return out;
    }

private:
    std::map<std::uint32_t, std::vector<std::string>> held_;
    std::vector<std::string> unknown_;
};

}  // namespace

std::vector<PrefixCarry> prefixes_to_carry(const GameInfo& game, const InstallTarget& target,
                                           std::vector<PrefixStay>* stays) {
    std::vector<PrefixCarry> out;
    // Only where the run writes the game's entries: a Steam root with
    // profiles it can read.
    if (!target.steam_root || skip_cef()) return out;
    const fs::path& root = *target.steam_root;
    auto found = steam::profiles_for_shortcuts(root);
    if (!found || found->empty()) return out;

    EarlierShortcuts earlier = earlier_shortcuts(game, target);
    const std::vector<ShortcutInfo> shortcuts = shortcut_list(game, target);
    const std::set<std::string> programs = game_programs(game, target, earlier, shortcuts);
    const std::vector<SidecarShortcut> kept = take_rewritten(earlier, shortcuts);
    const std::set<std::uint32_t> now_ids = ids_after(shortcuts, kept);
    const fs::path compat = root / "steamapps" / "compatdata";
    std::optional<Elsewhere> elsewhere;
    for (const auto& s : shortcuts) {
        if (!s.is_owner) continue;
        const SidecarShortcut* e = taken_over(earlier.replaced, s);
        // A prefix another of the game's entries still has stays with it.
        if (e == nullptr || e->appid == s.appid || now_ids.contains(e->appid)) continue;
        std::error_code ec;
        if (!fs::is_directory(compat / std::to_string(e->appid) / "pfx", ec)) continue;
        // So does one another account's entry starts with, and so does the
        // new id's own when another account's entry starts with that one.
        if (!elsewhere) elsewhere.emplace(root, *found, programs);
        std::vector<std::string> holders = elsewhere->holders(e->appid);
        if (holders.empty() && fs::is_directory(compat / std::to_string(s.appid) / "pfx", ec) &&
            !elsewhere->holders(s.appid).empty()) {
            if (stays) stays->push_back(PrefixStay{s.key, s.name, e->appid, s.appid, {}});
            continue;
        }
        if (holders.empty()) {
            out.push_back(PrefixCarry{s.key, e->appid, s.appid});
            continue;
        }
        if (stays) stays->push_back(PrefixStay{s.key, s.name, e->appid, s.appid, std::move(holders)});
    }
    return out;
}

bool writes_steam_files(const GameInfo& game, const InstallTarget& target) {
    if (!target.steam_root || skip_cef()) return false;
    return !shortcut_list(game, target).empty() || !earlier_shortcuts(game, target).replaced.empty();
}

bool needs_steam_closed(const GameInfo& game, const InstallTarget& target) {
    return target.steam_root && (target.steam_must_close || writes_steam_files(game, target));
}

// ---- the phase ------------------------------------------------------------------

SteamIntegrationResult run_steam_integration(const GameInfo& game, const InstallTarget& target, RunState& state,
                                             const SteamSide& side, const ProgressSender* progress) {
    const bool ru = state.ru_flag;
    auto& warnings = state.warnings;

    // Debugger marker: for a run whose modules need the client closed, and
    // for one that writes Steam's files while the client runs without an
    // answering debugger (or ran until the run stood it down).
    const bool must_close =
        target.steam_root &&
        (target.steam_must_close ||
         (writes_steam_files(game, target) &&
          (state.stood_down || (side.client_running() && !side.debugger_answers()))));
    // A client left running with a silent debugger writes its own copy of
    // its files over the run's entries when it exits.
    bool written_over = false;
    if (must_close) {
        const fs::path& root = *target.steam_root;
        if (!steam::cef::key_present(root)) {
            if (auto marker = steam::cef::enable_debugging(root)) {
                const std::string note = fmt::format(
                    "Положили в папку Steam файл {} — он включает отладчик клиента. Со следующего запуска Steam "
                    "установка больше не будет просить его закрыть.",
                    marker->native());
                qf::log::info(kLogTarget, "{}", note);
                warnings.push_back(note);
            } else {
                qf::log::info(kLogTarget, "could not enable the Steam debugger: {}", marker.error().to_string());
            }
        }
        written_over = side.client_running() && !target.close_steam && !side.debugger_answers();
        if (written_over)
            warnings.push_back(
                "Steam открыт, а его отладчик не отвечает: ярлык в библиотеку сейчас не записать — клиент затрёт "
                "запись своей копией на выходе. Закройте Steam и поставьте заново либо просто перезапустите его: "
                "отладчик мы уже включили, и дальше закрывать не понадобится.");
    }

    // Execute bits.
    if (const unsigned count = restore_exec_bits(target.install_dir, state.started); count > 0) {
        const std::string text = fmt::format("права на исполнение восстановлены у {} файл(ов): пакет их не нёс", count);
        qf::log::info(kLogTarget, "[shortcut] {}", text);
        warnings.push_back(text);
    }

    EarlierShortcuts earlier = earlier_shortcuts(game, target);
    if (!target.steam_root) {
        // Nothing was changed in Steam: what the record listed is still there.
        SteamIntegrationResult out;
        out.recorded = std::move(earlier.kept);
        out.recorded.insert(out.recorded.end(), earlier.replaced.begin(), earlier.replaced.end());
        return out;
    }
    const fs::path& root = *target.steam_root;

    // Profiles.
    std::vector<fs::path> profiles;
    if (!skip_cef()) {
        if (auto found = steam::profiles_for_shortcuts(root)) {
            profiles = std::move(*found);
        } else {
            const fs::path dir = root / "userdata";
            const std::string e = found.error().to_string();
            const std::string text =
                ru ? fmt::format("профили Steam в {} не прочитались ({}): ярлык не добавлен", dir.native(), e)
                   : fmt::format("Steam profiles in {} could not be read ({}): no shortcut added", dir.native(), e);
            qf::log::warn(kLogTarget, "[steam] {}", text);
            warn_event(warnings, progress, text);
        }
    }
    auto profile_id = [](const fs::path& p) { return qf::text::from_utf8_lossy(p.filename().native()); };

    std::vector<ShortcutInfo> shortcuts = shortcut_list(game, target);
    qf::log::info(kLogTarget, "steam_integration — {} shortcuts × {} profiles", shortcuts.size(), profiles.size());

    // Group listing.
    std::vector<std::string> prefixes;
    for (const auto& s : shortcuts)
        if (std::find(prefixes.begin(), prefixes.end(), s.prefix) == prefixes.end()) prefixes.push_back(s.prefix);
    for (const auto& prefix : prefixes) {
        std::string owner = "none";
        std::vector<std::string> members;
        for (const auto& s : shortcuts) {
            if (s.prefix != prefix) continue;
            if (s.is_owner && owner == "none") owner = s.key;
            members.push_back(s.key);
        }
        qf::log::info(kLogTarget, "  group '{}' owner={} members=[{}]", prefix, owner, fmt::join(members, ", "));
    }
    for (const auto& p : profiles) {
        qf::log::info(kLogTarget, "  profile {}:", profile_id(p));
        for (const auto& s : shortcuts) {
            if (s.is_owner)
                qf::log::info(kLogTarget, "    {}  appid={} (owner)  exe={}", s.key, s.appid, s.exe);
            else
                qf::log::info(kLogTarget, "    {}  appid={} (member) launch={}", s.key, s.appid,
                              utf8_prefix(s.launch_options, 60));
        }
    }

    // Artwork.
    const fs::path media = target.install_dir / ".media";
    const Artwork base = Artwork::from_media_dir(media);
    if (base.empty()) qf::log::info(kLogTarget, "no artwork in the package; the shortcut will have no library art");
    std::vector<std::pair<std::string, Artwork>> art_map;
    for (const auto& s : shortcuts) {
        const Artwork own = Artwork::from_media_dir(media / s.key);
        if (!own.empty())
            qf::log::info(kLogTarget, "  {}: {} own artwork file(s) in .media/{}", s.key, own.pairs.size(), s.key);
        Artwork art = own.over(base);
        auto at = std::find_if(art_map.begin(), art_map.end(), [&](const auto& e) { return e.first == s.key; });
        if (at == art_map.end())
            art_map.emplace_back(s.key, std::move(art));
        else
            at->second = std::move(art);
    }
    auto art_of = [&](const std::string& key) -> const Artwork& {
        for (const auto& [k, a] : art_map)
            if (k == key) return a;
        return base;
    };

    // The prefix of the game's own entry that a new app id replaces goes
    // with it, before the client moves it on to an id of its own, unless
    // another account's entry starts with it or the new id has its own.
    std::vector<PrefixStay> stays;
    std::set<std::uint32_t> carried;
    for (const auto& c : prefixes_to_carry(game, target, &stays)) {
        qf::log::info(kLogTarget, "  {}: the game's entry goes from appid {} to {}: its prefix goes along", c.key,
                      c.from, c.to);
        for (const auto& line : steam::relocate(root, c.from, c.to, profiles, steam::Keep::Old))
            qf::log::info(kLogTarget, "  {}: {}", c.key, line);
        carried.insert(c.to);
    }
    for (const auto& st : stays) {
        const std::string from = (root / "steamapps" / "compatdata" / std::to_string(st.from)).native();
        if (!st.holders.empty()) {
            qf::log::info(kLogTarget,
                          "  {}: the game's entry goes from appid {} to {}; the prefix {} stays with the entry of "
                          "Steam profile(s) {}, the new one starts with a prefix of its own",
                          st.key, st.from, st.to, from, fmt::join(st.holders, ", "));
            continue;
        }
        const std::string to = (root / "steamapps" / "compatdata" / std::to_string(st.to)).native();
        const std::string text =
            ru ? fmt::format("ярлык «{}» получил appid {}, под которым уже есть префикс {}: с ним этот ярлык "
                             "запускает другой профиль Steam. Ярлык запускается с ним, а префикс прежнего appid {} с "
                             "данными игры оставлен в {}",
                             st.name, st.to, to, st.from, from)
               : fmt::format("shortcut \"{}\" got the app id {}, which has a prefix already, {}: another Steam "
                             "profile starts the shortcut with it. The shortcut starts with it, and the prefix of the "
                             "earlier app id {}, with the game's data, stays in {}",
                             st.name, st.to, to, st.from, from);
        qf::log::warn(kLogTarget, "[steam] {}", text);
        warn_event(warnings, progress, text);
    }
    // The game's entries in the profiles the run does not write.
    const Elsewhere elsewhere =
        profiles.empty() ? Elsewhere() : Elsewhere(root, profiles, game_programs(game, target, earlier, shortcuts));
    auto held_elsewhere = [&elsewhere](std::uint32_t id) { return elsewhere.holders(id); };

    // Tool and runtime kind.
    const std::string runtime_name = target.runtime_override ? *target.runtime_override : game.runtime;
    const std::string tool = proton::normalize_name(runtime_name).value_or(runtime_name);
    const bool native = Runtime::parse(runtime_name).kind == Runtime::Kind::Native;

    // Live decision, once.
    bool live = false;
    if (skip_cef())
        qf::log::info(kLogTarget, "QF_SKIP_CEF: the panel adds the shortcuts, the prefix stays put");
    else
        live = side.client_running() && side.debugger_answers();

    // Which pictures of the grid folders are the installer's own: only
    // those are written over.
    PictureRecord pictures_before, pictures_after;
    bool pictures_read = true;
    if (!profiles.empty()) {
        if (auto read = PictureRecord::read(target.install_dir)) {
            pictures_before = std::move(*read);
        } else {
            pictures_read = false;
            qf::log::warn(kLogTarget,
                          "[steam] {} could not be read ({}): every picture already in a slot stays as it is",
                          PictureRecord::path_in(target.install_dir).native(), read.error().to_string());
        }
    }
    pictures_after = pictures_before;
    ShortcutRun run{game,     target,   ru, warnings, progress, &pictures_before, &pictures_after,
                    profiles, held_elsewhere, carried};
    std::set<std::string> live_keys, dressed_keys;
    if (live)
        register_live(run, shortcuts, native ? std::nullopt : std::optional<std::string>(tool), live_keys, earlier);

    // Which earlier entries each shortcut takes over, and the earlier
    // shortcuts that are gone: only the game's own entries are touched,
    // another game's of the same name stays.
    const std::vector<SidecarShortcut> kept = take_rewritten(earlier, shortcuts);
    std::set<std::uint32_t> now_ids = ids_after(shortcuts, kept), claimed;
    auto before = [&](const ShortcutInfo& s) { return taken_over(earlier.replaced, s); };
    for (const auto& s : shortcuts)
        if (const SidecarShortcut* e = before(s)) claimed.insert(e->appid);
    std::vector<vdf::Reuse> reuse;
    for (const auto& s : shortcuts) {
        vdf::Reuse r;
        r.others = now_ids;
        r.others.insert(claimed.begin(), claimed.end());
        if (const SidecarShortcut* e = before(s)) {
            r.earlier = e->appid;
            r.written_options = e->launch_options;
        }
        reuse.push_back(std::move(r));
    }
    // An earlier entry a shortcut of the run takes over under a new app id is
    // the same shortcut re-keyed: its artwork and memberships go to the new
    // id. Only one the run has no shortcut for is gone.
    std::vector<Rekeyed> rekeyed;
    for (const auto& s : shortcuts) {
        const SidecarShortcut* e = before(s);
        if (e == nullptr || e->appid == s.appid || now_ids.contains(e->appid)) continue;
        if (std::any_of(rekeyed.begin(), rekeyed.end(), [&](const Rekeyed& r) { return r.from == e->appid; })) continue;
        rekeyed.push_back(Rekeyed{s.key, s.name, e->appid, s.appid});
        qf::log::info(kLogTarget, "  {}: the game's entry goes from appid {} to {}: its artwork and collections go along",
                      s.key, e->appid, s.appid);
    }
    std::vector<SidecarShortcut> gone;
    for (const auto& e : earlier.replaced)
        if (!now_ids.contains(e.appid) &&
            std::none_of(rekeyed.begin(), rekeyed.end(), [&](const Rekeyed& r) { return r.from == e.appid; }) &&
            std::none_of(gone.begin(), gone.end(), [&](const SidecarShortcut& g) { return g.appid == e.appid; }))
            gone.push_back(e);
    for (const auto& g : gone)
        qf::log::info(kLogTarget, "  {}: \"{}\" (appid {}) is no longer the game's: taken out of Steam", g.key, g.name,
                      g.appid);
    // The running client keeps the collections in memory too.
    if (live) {
        for (const auto& r : rekeyed) {
            if (!live_keys.contains(r.key)) continue;
            auto moved = steam::cef::move_in_collections(r.from, r.to);
            if (moved) {
                if (*moved > 0)
                    qf::log::info(kLogTarget, "  {}: appid {} takes the place of {} in {} collection(s) of the client",
                                  r.key, r.to, r.from, *moved);
                continue;
            }
            const std::string e = moved.error().to_string();
            const std::string text =
                ru ? fmt::format("ярлык «{}» получил новый appid {}, а коллекции запущенного Steam остались при старом "
                                 "{}: {}",
                                 r.name, r.to, r.from, e)
                   : fmt::format("shortcut \"{}\" got the new app id {}, but the collections of the running Steam "
                                 "client stayed with the old one {}: {}",
                                 r.name, r.to, r.from, e);
            qf::log::warn(kLogTarget, "[steam] {}", text);
            warn_event(warnings, progress, text);
        }
    }
    // The running client holds its shortcuts in memory and writes them back
    // over the file: a dropped entry leaves through it as well.
    if (live) remove_live(run, gone);

    // Profile loop.
    bool placed = false;
    for (const auto& p : profiles) {
        const std::string id = profile_id(p);
        carry_file_entries(run, p, rekeyed);
        for (std::size_t i = 0; i < shortcuts.size(); ++i) {
            const ShortcutInfo& s = shortcuts[i];
            const Artwork& art = art_of(s.key);
            const bool added_live = live_keys.contains(s.key);
            if (added_live) {
                dress_live(run, p, s, art, dressed_keys);
            } else if (!write_file_entry(run, p, s, art, reuse[i])) {
                continue;
            }
            // An entry written into the file of the client that runs (its
            // debugger refused it) goes when the client writes its copy.
            if (added_live || !live) placed = true;
            const std::string role = s.is_owner ? fmt::format("owner of '{}'", s.prefix)
                                                : fmt::format("shares '{}' with owner", s.prefix);
            qf::log::info(kLogTarget, "  profile {}: {} appid={} ({})", id, s.key, s.appid, role);
            if (!game.collection.empty()) {
                if (auto r = steam::collections::add_to_collection(p, game.collection, s.appid); !r)
                    warn_event(warnings, progress,
                               fmt::format("collection write to profile {} failed for {}: {}", id, s.key,
                                           r.error().to_string()));
            }
        }
        remove_file_entries(run, p, gone);
        // Pictures renamed with a re-keyed entry or removed with a dropped
        // one leave the record.
        if (auto at = pictures_after.profiles.find(id); at != pictures_after.profiles.end()) {
            auto& owned = at->second;
            for (auto it = owned.begin(); it != owned.end();) {
                std::error_code gone_ec;
                it = fs::is_regular_file(fs::symlink_status(steam::grid::grid_dir(p) / it->first, gone_ec))
                         ? std::next(it)
                         : owned.erase(it);
            }
            if (owned.empty()) pictures_after.profiles.erase(at);
        }
    }
    if (!pictures_read || pictures_after != pictures_before) {
        if (auto w = pictures_after.write(target.install_dir); !w) {
            const std::string path = PictureRecord::path_in(target.install_dir).native();
            const std::string e = w.error().to_string();
            const std::string text =
                ru ? fmt::format("список обложек установщика {} не записался ({}): при следующем обновлении "
                                 "нынешние обложки останутся как есть",
                                 path, e)
                   : fmt::format("the installer's list of its pictures {} was not written ({}): the next update "
                                 "leaves the present pictures as they are",
                                 path, e);
            qf::log::warn(kLogTarget, "[steam] {}", text);
            warn_event(warnings, progress, text);
        }
    }

    // Compatibility tool mapping.
    const fs::path config = root / "config" / "config.vdf";
    std::error_code ec;
    const auto status = fs::status(config, ec);
    if (!native && !ec && fs::exists(status)) {
        std::set<std::uint32_t> mapped;
        for (const auto& s : shortcuts) {
            if (!mapped.insert(s.appid).second) continue;
            if (auto r = steam::vdf_text::apply_compat_tool_mapping(config, s.appid, tool, kCompatToolPriority); !r) {
                const std::string e = r.error().to_string();
                const std::string text =
                    ru ? fmt::format("{} для «{}» не записался в {} ({}): выберите его в свойствах игры в Steam", tool,
                                     s.name, config.native(), e)
                       : fmt::format("{} for \"{}\" was not written to {} ({}): pick it in the game's properties in "
                                     "Steam",
                                     tool, s.name, config.native(), e);
                qf::log::warn(kLogTarget, "[steam] {}", text);
                warn_event(warnings, progress, text);
            }
        }
    }

    // A dropped entry's mapping goes with it, and so does a re-keyed one's
    // old id's, unless another account's entry still has that id.
    auto still_held = [&](std::uint32_t id, const std::string& key) {
        const auto holders = elsewhere.holders(id);
        if (holders.empty()) return false;
        qf::log::info(kLogTarget, "  {}: appid {} keeps its compatibility tool: Steam profile(s) {} have the entry",
                      key, id, fmt::join(holders, ", "));
        return true;
    };
    if (!ec && fs::exists(status)) {
        for (const auto& r : rekeyed) {
            if (still_held(r.from, r.key)) continue;
            if (auto g = steam::vdf_text::remove_compat_tool_mapping(config, r.from); !g)
                qf::log::warn(kLogTarget, "[steam] the old app id {} of \"{}\" stays in {}: {}", r.from, r.name,
                              config.native(), g.error().to_string());
        }
        for (const auto& g : gone) {
            if (still_held(g.appid, g.key)) continue;
            if (auto r = steam::vdf_text::remove_compat_tool_mapping(config, g.appid); !r) {
                const std::string e = r.error().to_string();
                const std::string text =
                    ru ? fmt::format("инструмент совместимости ярлыка «{}», которого в игре больше нет, не убран из {} "
                                     "({})",
                                     g.name, config.native(), e)
                       : fmt::format("the compatibility tool of shortcut \"{}\", which the game no longer has, was not "
                                     "removed from {} ({})",
                                     g.name, config.native(), e);
                qf::log::warn(kLogTarget, "[steam] {}", text);
                warn_event(warnings, progress, text);
            }
        }
    }

    // Outputs.
    SteamIntegrationResult out;
    const std::string sub = strip_slashes(game.subpath);
    const bool has_sub = !qf::text::trim(game.subpath).empty();
    for (const auto& s : shortcuts) {
        SidecarShortcut r;
        r.key = s.key;
        r.name = s.name;
        r.exe = has_sub ? sub + "/" + s.exe : s.exe;
        r.launch_options = s.launch_options;
        r.appid = s.appid;
        r.is_owner = s.is_owner;
        r.prefix = s.prefix;
        r.start_dir = strip_slashes((fs::path(sub) / fs::path(s.start_dir)).native());
        out.shortcuts.push_back(std::move(r));
        out.app_ids.push_back(s.appid);
    }
    out.in_library = placed && !written_over;
    // The record lists the earlier shortcuts the run left beside its own: a
    // fix's after the game's, a full install's after its own.
    out.recorded = target.is_fix ? kept : out.shortcuts;
    const auto& rest = target.is_fix ? out.shortcuts : kept;
    out.recorded.insert(out.recorded.end(), rest.begin(), rest.end());
    return out;
}

}  // namespace qf::core::install

/*
 * Carries an install from Steam integration to its end: it writes down what was installed, in the
 * game folder and optionally in the library database, runs the remaining plugins, starts Steam
 * again where needed and clears the resume ledger. SteamAndRecords::run passes the Steam result on
 * to run_records_and_finish, and RunState collects the warnings along the way. The earlier record
 * is read from disk to carry over components and fixes, so that must happen before the new one is
 * written. A fix is instead merged into the record its game already has. Failed plugins or a
 * failed record write end the run, while library and Steam start failures become warnings.
 */
#include "qf/core/install_records.hpp"

#include <unistd.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/core/resume.hpp"
#include "qf/core/standdown.hpp"
#include "qf/library/atomic.hpp"
#include "qf/library/db.hpp"

namespace qf::core::install {
namespace fs = std::filesystem;
namespace sc = qf::library::sidecar;
namespace db = qf::library::db;
namespace sp = steam::process;

namespace {

// Only the ends are trimmed: "/bin/x64/" becomes "bin/x64", and a string of nothing but slashes
// becomes empty.
std::string strip_slashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// An override that is set wins even when blank. The record stores this result, whereas
// write_library leaves the row's runtime unset for a blank override.
std::string runtime_in_effect(const GameInfo& game, const InstallTarget& target) {
    return target.runtime_override ? *target.runtime_override : game.runtime;
}

// What a run killed while writing the installer's own files (its record,
// its resume ledger, its list of pictures) left beside them: gone once a run has ended well, the
// game folder held by it. Nothing else of the folder is looked at.
void remove_write_leftovers(const fs::path& install_dir) {
    const fs::path own = sc::SidecarManifest::path_in(install_dir).parent_path();
    std::error_code ec;
    // symlink_status does not follow links, so a folder that is itself a symbolic link is passed
    // over, as is a missing one.
    if (!fs::is_directory(fs::symlink_status(own, ec))) return;
    auto dir = qf::open_folder_beneath(install_dir, own.lexically_relative(install_dir));
    if (!dir) return;
    unsigned removed = 0;
    // Only bare file names are passed along with the descriptor of own, so a path whose parent is
    // another folder has to be skipped.
    for (const fs::path& file : {sc::SidecarManifest::path_in(install_dir), resume::ledger_path(install_dir),
                                 PictureRecord::path_in(install_dir)})
        if (file.parent_path() == own)
            removed += qf::library::atomic::remove_leftover_temporaries(*dir, file.filename().string());
    ::close(*dir);
    if (removed > 0) qf::log::info(kLogTarget, "removed {} temporary file(s) a stopped run left in {}", removed, own.string());
}

}  // namespace

// A clock set before 1970 gives 0 instead of a negative time. Fractions are cut off, so 1999 ms
// gives 1.
std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// Picks the largest unit in which the value is at least 1: 1,500,000 ns gives "1.5ms". Rounding
// comes after the choice of unit, so 999,960 ns prints as "1000.0µs".
std::string one_decimal_duration(std::chrono::nanoseconds d) {
    const double ns = static_cast<double>(d.count());
    if (ns >= 1e9) return fmt::format("{:.1f}s", ns / 1e9);
    if (ns >= 1e6) return fmt::format("{:.1f}ms", ns / 1e6);
    if (ns >= 1e3) return fmt::format("{:.1f}µs", ns / 1e3);
    return fmt::format("{:.1f}ns", ns);
}

void flush_to_disk(bool ru, const ProgressSender* progress, const SteamSide& side) {
    step_note(progress, ru, "Записываю данные на диск", "Writing the data to disk");
    const auto start = std::chrono::steady_clock::now();
    // A function set in side takes the place of ::sync(), which covers all mounted file systems
    // and not just the game's.
    if (side.sync)
        side.sync();
    else
        ::sync();
    qf::log::info(kLogTarget, "[sync] flushed to disk in {}",
                  one_decimal_duration(std::chrono::steady_clock::now() - start));
}

// Prefers the executable that is really on disk: the game's own first, then the first shortcut
// configuration whose file exists under the subpath. If none is found, the game's own name is
// returned anyway, so the result does not prove that a file exists.
std::string sidecar_exe(const GameInfo& game, const fs::path& dir) {
    const fs::path base = dir / fs::path(game.subpath);
    if (is_regular(base / fs::path(game.exe))) return game.exe;
    for (const auto& [key, c] : game.shortcut_configs)
        if (!c.exe.empty() && is_regular(base / fs::path(c.exe))) return c.exe;
    return game.exe;
}

// Builds the record from this run alone. Components and fixes of an earlier install are not looked
// at here; run_records_and_finish adds them afterwards.
sc::SidecarManifest install_record(const GameInfo& game, const InstallTarget& target,
                                   std::vector<sc::SidecarShortcut> shortcuts, std::int64_t installed_at) {
    sc::SidecarManifest m;
    m.schema_version = 1;
    m.game.id = game.id;
    m.game.name = game.name;
    m.game.version = game.version;
    const std::string exe = sidecar_exe(game, target.install_dir);
    // The path is kept relative to the install folder: subpath "/bin/" with "game.exe" gives
    // "bin/game.exe", and a blank subpath gives just "game.exe".
    m.game.exe = qf::text::trim(game.subpath).empty() ? exe : strip_slashes(game.subpath) + "/" + exe;
    m.game.proton = runtime_in_effect(game, target);
    for (const auto& id : target.modules) {
        // Modules carry the game's version, and the chunk list stays empty for a module that has
        // no entry in module_chunks.
        sc::SidecarComponent c{id, game.version, {}};
        if (auto it = target.module_chunks.find(id); it != target.module_chunks.end()) c.chunks = it->second;
        m.components.push_back(std::move(c));
    }
    m.shortcuts = std::move(shortcuts);
    m.install.installed_at = installed_at;
    m.install.launch_options = game.launch_options;
    m.install.steam_input = game.steam_input;
    m.install.over_steam_app = target.steam_app;
    return m;
}

// Finds the components of the earlier install that this run does not name. With A and B in the old
// record and B and C as this run's modules, only A is kept, at its old version. It reads the
// record from disk, so it must run before the new record replaces it.
std::vector<sc::SidecarComponent> earlier_components(const GameInfo& game, const InstallTarget& target) {
    std::vector<sc::SidecarComponent> kept;
    auto existing = sc::SidecarManifest::read(target.install_dir);
    // Without a readable record, or with one that belongs to another game id, nothing is carried
    // over.
    if (!existing || existing->game.id != game.id) return kept;
    for (auto& c : existing->components) {
        const auto same = [&](const sc::SidecarComponent& k) { return k.id == c.id; };
        if (std::find(target.modules.begin(), target.modules.end(), c.id) != target.modules.end()) continue;
        // An id listed twice in the old record is kept once, in its first form.
        if (std::any_of(kept.begin(), kept.end(), same)) continue;
        kept.push_back(std::move(c));
    }
    return kept;
}

// Splits the fixes of the old record in two: those still intact are returned, and the ids of those
// this run wrote over are appended to dropped for the caller to report. Like earlier_components,
// it needs the old record to be on disk still.
std::vector<sc::SidecarFix> earlier_fixes(const GameInfo& game, const InstallTarget& target,
                                          std::vector<std::string>& dropped) {
    std::vector<sc::SidecarFix> kept;
    auto existing = sc::SidecarManifest::read(target.install_dir);
    if (!existing || existing->game.id != game.id) return kept;
    std::set<std::string> written;
    // Collects the files of the modules unpacked in this run. Modules in installed_modules do not
    // count: with modules a and b and a already installed, only the files of b are gathered.
    for (const auto& id : target.modules) {
        if (std::find(target.installed_modules.begin(), target.installed_modules.end(), id) !=
            target.installed_modules.end())
            continue;
        if (auto it = target.module_files.find(id); it != target.module_files.end())
            written.insert(it->second.begin(), it->second.end());
    }
    // A module unpacked again whose files are not known may have written anything.
    const bool unpacks = std::any_of(target.modules.begin(), target.modules.end(), [&](const std::string& id) {
        return std::find(target.installed_modules.begin(), target.installed_modules.end(), id) ==
               target.installed_modules.end();
    });
    // A fix with a file list is lost as soon as one of its files is in written; a fix without a
    // list is lost when at least one module was unpacked. Paths are compared as plain strings, so
    // both lists must spell a path the same way.
    for (auto& f : existing->fixes) {
        const bool overwritten =
            f.files.empty() ? unpacks
                            : std::any_of(f.files.begin(), f.files.end(),
                                          [&](const std::string& file) { return written.contains(file); });
        if (overwritten) dropped.push_back(f.id);
        else kept.push_back(std::move(f));
    }
    return kept;
}

namespace {

// Keys absent from values are left alone, and the first failing key ends the loop with its error.
std::expected<void, std::string> write_settings(db::GameLibrary& lib, const std::string& game_id,
                                                const PluginValues& values) {
    for (const auto& [k, v] : values)
        if (auto r = lib.upsert_setting(game_id, k, v); !r)
            return std::unexpected("setting upsert failed: " + r.error().to_string());
    return {};
}

// A fix joins the game it mends: the game's row keeps its name, version,
// runtime and components, and the fix's modules are added to them. With no
// row yet, the row is made from the folder's record.
std::expected<void, std::string> write_fix(db::GameLibrary& lib, const GameInfo& fix, const InstallTarget& target,
                                           const sc::SidecarManifest& record, const PluginValues& values) {
    // The id comes from the record, not from the fix's own GameInfo, since the rows belong to the
    // game being mended.
    const std::string& id = record.game.id;
    auto found = lib.get_game(id);
    if (!found) return std::unexpected("game lookup failed: " + found.error().to_string());
    std::vector<db::ComponentRow> comps;
    // The outer result tells whether the lookup worked, the inner one whether there is a row. An
    // existing row is not written again; its components are fetched because set_components is
    // given the full list, not just the additions.
    if (*found) {
        auto listed = lib.list_components(id);
        if (!listed) return std::unexpected("component lookup failed: " + listed.error().to_string());
        comps = std::move(*listed);
    } else {
        db::GameRow row;
        row.id = id;
        row.name = record.game.name;
        row.version = record.game.version;
        row.installdir = target.install_dir.native();
        row.installed_at = record.install.installed_at;
        // A blank runtime in the record leaves the row's runtime unset instead of storing an empty
        // string.
        if (!qf::text::trim(record.game.proton).empty()) row.runtime = record.game.proton;
        if (auto r = lib.upsert_game(row); !r) return std::unexpected("game upsert failed: " + r.error().to_string());
        for (const auto& c : record.components) comps.push_back({id, c.id, c.version});
    }
    for (const auto& m : target.modules) {
        // An id already in the list is not added twice and keeps the version it had, even if the
        // fix now has another. When the components came from the record just above, they count as
        // listed too.
        const bool listed = std::any_of(comps.begin(), comps.end(),
                                        [&](const db::ComponentRow& c) { return c.component_id == m; });
        if (!listed) comps.push_back({id, m, fix.version});
    }
    if (auto r = lib.set_components(id, comps); !r)
        return std::unexpected("component upsert failed: " + r.error().to_string());
    return write_settings(lib, id, values);
}

}  // namespace

// Brings the library in line with the record: the game's row first, then its components, then the
// plugin settings. Each step returns at its first error, which the caller turns into a warning.
std::expected<void, std::string> write_library(const fs::path& path, const GameInfo& game,
                                               const InstallTarget& target, const PluginValues& values,
                                               std::int64_t installed_at, const sc::SidecarManifest& record,
                                               const std::vector<sc::SidecarComponent>& kept) {
    auto lib = db::GameLibrary::open(path);
    if (!lib) return std::unexpected("open failed: " + lib.error().to_string());
    if (target.is_fix) return write_fix(*lib, game, target, record, values);
    db::GameRow row;
    row.id = game.id;
    row.name = game.name;
    row.version = game.version;
    row.installdir = target.install_dir.native();
    row.installed_at = installed_at;
    // Only an override that is not blank goes into the row. The game's default runtime is not
    // copied there, although the record does hold the runtime in effect.
    if (target.runtime_override && !qf::text::trim(*target.runtime_override).empty())
        row.runtime = *target.runtime_override;
    if (auto r = lib->upsert_game(row); !r) return std::unexpected("game upsert failed: " + r.error().to_string());
    std::vector<db::ComponentRow> earlier;
    // The stored components are read before set_components gets the new list, because the fixes'
    // versions are taken from them. Without fixes the lookup is not needed.
    if (!record.fixes.empty()) {
        auto listed = lib->list_components(game.id);
        if (!listed) return std::unexpected("component lookup failed: " + listed.error().to_string());
        earlier = std::move(*listed);
    }
    std::vector<db::ComponentRow> comps;
    for (const auto& id : target.modules) comps.push_back({game.id, id, game.version});
    for (const auto& c : kept) comps.push_back({game.id, c.id, c.version});
    // The fixes the record keeps, at the version the library knew them by.
    for (const auto& f : record.fixes) {
        // A fix whose id is already there as a module or a kept component would otherwise be
        // listed twice.
        if (std::any_of(comps.begin(), comps.end(), [&](const db::ComponentRow& c) { return c.component_id == f.id; }))
            continue;
        // The game's version is only the fallback. A fix stored at 1.2 stays at 1.2 when the game
        // moves to 2.0; one the library has no row for gets 2.0.
        std::string version = game.version;
        for (const auto& e : earlier)
            if (e.component_id == f.id) version = e.version;
        comps.push_back({game.id, f.id, version});
    }
    if (auto r = lib->set_components(game.id, comps); !r)
        return std::unexpected("component upsert failed: " + r.error().to_string());
    return write_settings(*lib, game.id, values);
}

// Expects Steam integration to be done, since the shortcuts it recorded go into the record and its
// app ids decide whether Steam is started. The order of the phases below matters: data before
// record, record before library, and the resume ledger cleared near the end.
std::expected<InstallOutcome, CoreError> run_records_and_finish(InstallPipeline& pipeline, RunState& state,
                                                                const GameInfo& game, const InstallTarget& target,
                                                                const SteamIntegrationResult& steam,
                                                                const SteamSide& side,
                                                                const ProgressSender* progress) {
    const bool ru = state.ru_flag;
    // A reference, so what is added here joins the warnings of the earlier phases in the shared
    // state.
    auto& warnings = state.warnings;

    // 11: sidecar_write.
    emit(progress, progress::PhaseStarted{InstallPhase::SidecarWrite});
    // The game's files are flushed before the record that vouches for them is written.
    flush_to_disk(ru, progress, side);
    // Taken once, so the record, a newly added fix and the library row all carry the same time.
    const std::int64_t now = unix_seconds(pipeline.time().wall_now());
    sc::SidecarManifest record = install_record(game, target, steam.recorded, now);
    std::vector<sc::SidecarComponent> kept;
    if (!target.is_fix) {
        // Both this call and earlier_fixes read the old record from disk, so they have to come
        // before record.write below.
        kept = earlier_components(game, target);
        if (!kept.empty()) {
            std::vector<std::string> ids;
            for (const auto& c : kept) ids.push_back(c.id);
            qf::log::info(kLogTarget, "[sidecar] kept from the earlier install: {}", fmt::join(ids, ", "));
        }
        // Copied, not moved, because write_library needs kept again for the component rows.
        record.components.insert(record.components.end(), kept.begin(), kept.end());
        std::vector<std::string> dropped;
        record.fixes = earlier_fixes(game, target, dropped);
        for (const auto& id : dropped) {
            qf::log::info(kLogTarget, "[sidecar] fix {} overwritten by this install: dropped from the record", id);
            const std::string text = ru ? fmt::format("исправление {} затёрто этой установкой — поставьте его снова", id)
                                        : fmt::format("the fix {} was overwritten by this install: apply it again", id);
            warnings.push_back(text);
            emit(progress, progress::Warning{text});
        }
    }
    // For a fix, the record built above gives way to the one already in the folder, so the game's
    // name, version and components stay as they were.
    if (target.is_fix) {
        if (auto existing = sc::SidecarManifest::read(target.install_dir)) {
            for (const auto& id : target.modules) {
                std::vector<std::string> files;
                if (auto it = target.module_files.find(id); it != target.module_files.end()) files = it->second;
                auto known = std::find_if(existing->fixes.begin(), existing->fixes.end(),
                                          [&](const sc::SidecarFix& f) { return f.id == id; });
                // Applying a fix a second time adds no second entry. The known entry keeps its
                // first time, and its file list is replaced only when this run knows the files, so
                // an empty list does not wipe a good one.
                if (known == existing->fixes.end()) existing->fixes.push_back(sc::SidecarFix{id, now, std::move(files)});
                else if (!files.empty()) known->files = std::move(files);
            }
            // The game's shortcuts in Steam now: the fix's beside the game's.
            existing->shortcuts = steam.recorded;
            qf::log::info(kLogTarget, "[sidecar] fix appended to game {}: {} fix(es) in total", existing->game.id,
                          existing->fixes.size());
            record = std::move(*existing);
        } else {
            const std::string text = fmt::format("сайдкар игры не читается ({}) — запись об исправлении пропущена",
                                                 existing.error().to_string());
            qf::log::warn(kLogTarget, "[sidecar] {}", text);
            warnings.push_back(text);
        }
    }
    // This replaces the earlier record. If it fails, the run ends here and the library is not
    // touched.
    if (auto w = record.write(target.install_dir); !w)
        return std::unexpected(CoreError::other("sidecar write failed: " + w.error().to_string()));
    if (target.library_db) {
        // The record is already written by now, so a library failure is reported and the install
        // still counts as done. For a fix, record is the merged one, which gives write_fix the
        // game's id.
        if (auto r = write_library(*target.library_db, game, target, pipeline.plugin_values, now, record, kept); !r) {
            qf::log::warn(kLogTarget, "[library] {}", r.error());
            warnings.push_back(ru ? "Не удалось записать игру в библиотеку: " + r.error()
                                  : "The game could not be recorded in the library: " + r.error());
        }
    }

    // 12: post_all plugins.
    emit(progress, progress::PhaseStarted{InstallPhase::PostAllPlugins});
    // A failure returns before the restart ticket is taken out of the state, so the ticket is
    // still there for whoever holds the state.
    if (auto r = pipeline.run_plugins(InstallPhase::PostAllPlugins, warnings, progress); !r)
        return std::unexpected(r.error());

    // Steam back: the client this run stopped, or (wizard) a first start.
    std::optional<sp::RestartTicket> ticket = std::exchange(state.stood_down, std::nullopt);
    if (auto own = std::dynamic_pointer_cast<SystemStandDown>(pipeline.stand_down)) {
        // Asked even when the state already had a ticket; the state's ticket wins, and this one
        // serves only when there was none.
        auto held = own->take_ticket();
        if (!ticket) ticket = held;
    }
    if (ticket) {
        step_note(progress, ru, "Запускаю Steam снова", "Starting Steam again");
        auto control = side.make_control();
        // The client is started again in the flavour noted when it was stopped. A failure only
        // adds a warning, as the game is already installed and recorded.
        if (auto r = control.restart(ticket->flavour); r) {
            qf::log::info(kLogTarget, "[steam] restarted");
        } else {
            const std::string e = r.error().to_string();
            qf::log::warn(kLogTarget, "[steam] could not restart: {}", e);
            warnings.push_back(ru ? "Steam не удалось запустить снова: " + e : "Steam could not be started again: " + e);
        }
    } else if (pipeline.start_steam && !steam.app_ids.empty()) {
        step_note(progress, ru, "Запускаю Steam", "Starting Steam");
        auto control = side.make_control();
        // Reached only when there is no ticket, a start was asked for and integration produced at
        // least one app id.
        auto started = control.start_client();
        // There are three outcomes: an error, a success holding no flavour because no client is
        // installed, and a success holding the flavour started. That is why the flavour below is
        // dereferenced twice.
        if (!started) {
            const std::string e = started.error().to_string();
            qf::log::warn(kLogTarget, "[steam] could not start: {}", e);
            warnings.push_back(ru ? "Steam не удалось запустить: " + e : "Steam could not be started: " + e);
        } else if (!*started) {
            qf::log::info(kLogTarget, "[steam] no client installed; nothing to start");
        } else {
            qf::log::info(kLogTarget, "[steam] started ({})", **started == sp::Flavour::Native ? "native" : "Flatpak");
        }
    }
    // A second flush, for the record, the library and whatever the last plugins wrote. It comes
    // before the ledger is cleared, so the means to resume is given up only after the results were
    // flushed.
    flush_to_disk(ru, progress, side);
    resume::Ledger::clear(target.install_dir);
    remove_write_leftovers(target.install_dir);
    // The warnings are copied here, so one added after this line would not reach the caller's
    // outcome or the Finished event.
    InstallOutcome outcome{game.id, target.install_dir, target.modules, steam.app_ids, warnings, steam.in_library};

    // 13: done.
    emit(progress, progress::PhaseStarted{InstallPhase::Done});
    emit(progress, progress::Finished{outcome});
    return outcome;
}

// The unpack source is left unnamed because these phases do not use it. Integration goes first
// because its result is needed for the record and for the decision to start Steam.
std::expected<InstallOutcome, CoreError> SteamAndRecords::run(InstallPipeline& pipeline, RunState& state,
                                                              UnpackSource&, const GameInfo& game,
                                                              const InstallTarget& target,
                                                              const ProgressSender* progress) {
    // 9: steam_integration (announced by the pipeline).
    const SteamIntegrationResult steam = run_steam_integration(game, target, state, side_, progress);
    // 10: post_steam plugins.
    emit(progress, progress::PhaseStarted{InstallPhase::PostSteamPlugins});
    // A failing plugin returns before the new record is written, though the Steam integration has
    // already run by then.
    if (auto r = pipeline.run_plugins(InstallPhase::PostSteamPlugins, state.warnings, progress); !r)
        return std::unexpected(r.error());
    return run_records_and_finish(pipeline, state, game, target, steam, side_, progress);
}

// Each call makes a new object, with side_ as default construction leaves it.
std::shared_ptr<LaterPhases> steam_and_records() { return std::make_shared<SteamAndRecords>(); }

}  // namespace qf::core::install

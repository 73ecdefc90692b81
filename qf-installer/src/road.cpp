// The command-line run (open, resolve, plan or install) and the install
// road (lock, update decision, Steam check, disk preflight, description,
// pipeline run with its progress thread, and the result).

#include "qf/installer/road.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/core/fix.hpp"
#include "qf/core/install_records.hpp"
#include "qf/core/install_steam.hpp"
#include "qf/core/media.hpp"
#include "qf/core/plugin_runner.hpp"
#include "qf/core/preflight.hpp"
#include "qf/core/standdown.hpp"
#include "qf/core/steam/appid.hpp"
#include "qf/core/steam/cef.hpp"
#include "qf/core/steam/process.hpp"
#include "qf/core/steam/steam.hpp"
#include "qf/installer/cli_docs.hpp"
#include "qf/installer/content.hpp"
#include "qf/installer/fetch_access.hpp"
#include "qf/installer/lock.hpp"
#include "qf/installer/measure.hpp"
#include "qf/installer/pulse.hpp"
#include "qf/installer/recipe.hpp"
#include "qf/installer/road_paths.hpp"
#include "qf/library/sidecar.hpp"
#include "qf/selfextract/progress.hpp"
#include "qf/source/fetched.hpp"
#include "qf/source/selection.hpp"

namespace qf::installer {

namespace fs = std::filesystem;
namespace inst = qf::core::install;
using qf::config::game::GameConfig;
using qf::config::game::ShortcutConfig;
using qf::config::module::ModuleConfig;
using qf::config::module::ModuleType;
using qf::config::module::Platform;

namespace {

constexpr const char* kLogTarget = "qf_installer";

// The human lines. Their format is this program's own text; every text put
// into it (names, paths, ids, messages of the package and of its plugins) is
// outside text and is shown with its controls escaped, so it can neither
// start a line of its own (one passing for a machine line) nor steer the
// terminal. Numbers go in as they are.
template <class T>
decltype(auto) shown(const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>)
        return qf::selfextract::progress::human_text(std::string_view(v));
    else
        return (v);
}

template <class... A>
void say(fmt::format_string<A...> f, const A&... a) {
    const std::string s = fmt::format(fmt::runtime(fmt::string_view(f)), shown(a)...);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

template <class... A>
void say_err(fmt::format_string<A...> f, const A&... a) {
    const std::string s = fmt::format(fmt::runtime(fmt::string_view(f)), shown(a)...);
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}


std::string path_text(const fs::path& p) { return qf::text::from_utf8_lossy(p.native()); }

bool blank(std::string_view s) { return qf::text::trim(s).empty(); }

std::vector<ModuleConfig> configs_of(const std::vector<DiscoveredModule>& mods) {
    std::vector<ModuleConfig> out;
    out.reserve(mods.size());
    for (const auto& m : mods) out.push_back(m.config);
    return out;
}

std::string join(const std::vector<std::string>& v, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += sep;
        out += v[i];
    }
    return out;
}

AppError resolver_failure(const qf::source::modular_run::ResolverError& e) {
    using K = qf::source::modular_run::ResolverError::Kind;
    AppError err{e.to_string(), {}, qf::core::ErrorCode::ResolverFailure};
    switch (e.kind) {
        case K::Conflict:
            err.code = qf::core::ErrorCode::ModuleConflict;
            err.conflicts.emplace_back(e.id, e.other);
            break;
        case K::RequiredSkipped: err.code = qf::core::ErrorCode::ModuleConflict; break;
        case K::UnknownModule:
        case K::EmptyFilter: err.code = qf::core::ErrorCode::ModuleNotFound; break;
        default: break;
    }
    return err;
}

// Which code the words of a message name.
qf::core::ErrorCode code_by_words(const std::string& message) {
    const std::string low = qf::text::ascii_lower(message);
    static const std::pair<std::string_view, qf::core::ErrorCode> rows[] = {
        {"disk space", qf::core::ErrorCode::DiskSpaceInsufficient}, {"disk_space", qf::core::ErrorCode::DiskSpaceInsufficient},
        {"steam is running", qf::core::ErrorCode::SteamRunning},     {"proton", qf::core::ErrorCode::ProtonUnavailable},
        {"plugin", qf::core::ErrorCode::PluginFailed},               {"i/o", qf::core::ErrorCode::IoError},
        {"io error", qf::core::ErrorCode::IoError},
    };
    for (const auto& [word, code] : rows)
        if (low.find(word) != std::string::npos) return code;
    return qf::core::ErrorCode::InternalError;
}

template <class T, class E, class = void>
struct IsPackCorrupt : std::false_type {};
template <class T, class E>
struct IsPackCorrupt<T, E, std::void_t<typename E::PackCorrupt>> : std::is_same<T, typename E::PackCorrupt> {};

// ---- the plugin host as the pipeline runs it -----------------------------

class HostRunner final : public inst::PluginPhaseRunner {
public:
    explicit HostRunner(std::shared_ptr<qf::core::plugin_runner::PluginHost> host) : host_(std::move(host)) {}
    std::expected<void, qf::core::CoreError> run_phase(qf::config::PluginPhase phase, const inst::PluginValues& values,
                                                       const std::function<void(inst::PluginMessage)>& on_message) override {
        return run_phase_told(phase, values, on_message, {});
    }
    std::expected<void, qf::core::CoreError> run_phase_told(
        qf::config::PluginPhase phase, const inst::PluginValues& values,
        const std::function<void(inst::PluginMessage)>& on_message,
        const std::function<void(const std::string&)>& started) override {
        return host_->run_phase(
            static_cast<std::uint8_t>(phase), values,
            [&](const qf::core::plugin_runner::PluginMessage& m) {
                on_message(inst::PluginMessage{m.plugin, m.text, m.level});
            },
            started);
    }

private:
    std::shared_ptr<qf::core::plugin_runner::PluginHost> host_;
};

// ---- the install folder ---------------------------------------------------

// The folder made absolute against the working folder, links left as they
// are; "." parts and a trailing "/" dropped.
fs::path absolute_folder(const fs::path& p) {
    std::error_code ec;
    fs::path whole = fs::absolute(p, ec);
    if (ec) whole = p;
    fs::path out;
    for (const fs::path& c : whole)
        if (!c.empty() && c != ".") out /= c;
    return out;
}

// The folder with its links resolved as far as it exists, for comparing.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(absolute_folder(p), ec);
    return ec ? absolute_folder(p) : r;
}

// The install folder as the user named it, made absolute against the
// working folder: "." parts and a trailing "/" dropped, links left as they
// are. A ".." part steps back as the system would step: from the folder the
// path so far names, its links resolved, when that exists; when nothing is
// there yet (so no link either) by dropping the last part. Nothing is
// created. Error: the path so far is there but is no folder, or cannot be
// looked at.
std::expected<fs::path, AppError> named_folder(const fs::path& p, bool ru) {
    std::error_code ec;
    fs::path whole = fs::absolute(p, ec);
    if (ec) whole = p;
    fs::path out;
    for (const fs::path& c : whole) {
        if (c.empty() || c == ".") continue;
        if (c != "..") {
            out /= c;
            continue;
        }
        const auto st = fs::status(out, ec);
        if (ec == std::errc::no_such_file_or_directory) {
            out = out.parent_path();
            continue;
        }
        fs::path real;
        if (!ec && fs::is_directory(st)) real = fs::canonical(out, ec);
        if (ec || real.empty()) {
            const std::string why = ec ? qf::IoError::from_errno(ec.value()).to_string()
                                       : (ru ? std::string("не папка") : std::string("not a folder"));
            return std::unexpected(AppError{
                ru ? fmt::format("папку установки {} не найти: «..» после {} — {}", path_text(p), path_text(out), why)
                   : fmt::format("the install folder {} cannot be found: \"..\" after {}: {}", path_text(p),
                                 path_text(out), why),
                {}, qf::core::ErrorCode::InvalidFlags});
        }
        out = real.parent_path();
    }
    return out;
}

// A folder name whose bytes are not UTF-8 cannot go into the library, the
// record's documents or a Steam shortcut as it is: refused, never replaced.
std::expected<void, AppError> refuse_non_utf8(const fs::path& install_dir, bool ru) {
    if (qf::text::is_utf8(install_dir.native())) return {};
    return std::unexpected(AppError{
        ru ? fmt::format("имя папки установки {} — не UTF-8: библиотека установок и Steam хранят только пути в "
                         "UTF-8 — выберите для игры папку с именем в UTF-8 (--installdir)",
                         path_text(install_dir))
           : fmt::format("the install folder name {} is not UTF-8: the library of installs and Steam keep UTF-8 "
                         "paths only — choose a folder whose name is UTF-8 (--installdir)",
                         path_text(install_dir)),
        {}, qf::core::ErrorCode::InvalidFlags});
}

// With --update and no --installdir: the folder the library records for the
// package's game under `game_id`, the id its row is keyed by (the recipe's,
// as the install records it), said on `note`; with no such game installed,
// said so and `fresh`, where a new install would go. An unreadable library
// is refused: which folder the game is in cannot be known.
std::expected<fs::path, AppError> update_folder(const std::string& game_id, const fs::path& fresh, bool ru,
                                                const std::function<void(const std::string&)>& note) {
    const std::string shown_id = blank(game_id) ? std::string("?") : game_id;
    const fs::path data = qf::data_dir();
    const fs::path db = data.empty() ? fs::path() : data / "quenfax/library.db";
    std::error_code ec;
    // The library's folder for the game when it is gone, with the library's words for it.
    std::optional<std::pair<fs::path, std::string>> gone;
    if (!blank(game_id) && !db.empty() && fs::exists(db, ec)) {
        auto found = qf::core::fix::find_install_in(db, game_id);
        if (found) {
            note(ru ? fmt::format("[update] обновляю {} в {}", game_id, path_text(*found))
                    : fmt::format("[update] updating {} in {}", game_id, path_text(*found)));
            return *found;
        }
        if (const auto* missing = found.error().get<qf::core::fix::FixError::FolderGone>()) {
            gone.emplace(missing->folder, found.error().to_string());
        } else if (found.error().get<qf::core::fix::FixError::LibraryUnreadable>()) {
            return std::unexpected(AppError{
                found.error().to_string() +
                    (ru ? " — папку игры для --update не найти; укажите её (--installdir)"
                        : " — the game's folder for --update cannot be found; name it (--installdir)"),
                {}, qf::core::ErrorCode::IoError});
        }
    }
    if (ru)
        note(gone ? fmt::format("[update] {} — ставлю как новую установку в {}", gone->second, path_text(fresh))
                  : fmt::format("[update] {} не установлена — ставлю как новую установку в {}", shown_id,
                                path_text(fresh)));
    else
        note(gone ? fmt::format("[update] the game \"{}\" is recorded in {}, but that folder is gone: installing it "
                                "anew in {}",
                                game_id, path_text(gone->first), path_text(fresh))
                  : fmt::format("[update] {} is not installed: installing it anew in {}", shown_id, path_text(fresh)));
    return fresh;
}

// Without --installdir: the game's own folder below the default folder,
// named as the wizard names it for the same package.
fs::path default_install_folder(const ModularRun& package, const std::optional<fs::path>& pack) {
    const auto title = content::package_title(&package.run().meta, pack);
    return measure::expand_tilde(kDefaultInstallBase) / qf::core::media::game_folder(title.value_or(""));
}

// An install folder that is or holds the package's folder, or is, holds or
// lies in one of its module folders or the installer's data folder, would
// have the install overwrite or remove them. A folder beside the module
// folders below the package's folder is left to the user: a head kept in the
// home folder must not rule out every folder below it.
std::expected<void, AppError> refuse_own_folders(const fs::path& install_dir, const ModularRun& package, bool ru) {
    // Each folder with the words that name it (after "папка"/"папки"/"папку",
    // or after "the folder of"): the package's first, then its modules', then
    // the data folder.
    std::vector<std::pair<fs::path, std::string>> own;
    const fs::path root = resolved(package.root());
    own.emplace_back(root, ru ? "пакета" : "the package");
    for (const auto& m : package.modules())
        own.emplace_back(resolved(m.dir), (ru ? "модуля " : "module ") + m.id());
    if (const fs::path data = qf::data_dir(); !data.empty())
        own.emplace_back(resolved(data / "quenfax"), ru ? "данных установщика" : "the installer's data");
    const fs::path at = resolved(install_dir);
    auto refuse = [&](std::string_view relation, const std::pair<fs::path, std::string>& folder) {
        const std::string dir = path_text(install_dir), other = path_text(folder.first);
        return std::unexpected(AppError{
            ru ? fmt::format("папка установки {} {} {} ({}): установка затёрла бы её — выберите для игры другую папку "
                             "(--installdir)",
                             dir, relation, folder.second, other)
               : fmt::format("the install folder {} {} {} ({}): the install would overwrite it — choose another "
                             "folder for the game (--installdir)",
                             dir, relation, folder.second, other),
            {}, qf::core::ErrorCode::InvalidFlags});
    };
    // The folder itself, else the innermost one it lies in, else the first it holds.
    const std::pair<fs::path, std::string>* around = nullptr;
    for (const auto& f : own) {
        if (f.first == at) return refuse(ru ? "— это папка" : "is the folder of", f);
        if (f.first == root) continue;
        if (qf::lies_within(f.first, at) && (!around || qf::lies_within(around->first, f.first))) around = &f;
    }
    if (around) return refuse(ru ? "лежит внутри папки" : "lies inside the folder of", *around);
    for (const auto& f : own)
        if (qf::lies_within(at, f.first)) return refuse(ru ? "содержит папку" : "holds the folder of", f);
    return {};
}

// A folder whose install record names another game is that game's: a second
// game there would overwrite its record and share its library row.
std::expected<void, AppError> refuse_other_game(const fs::path& install_dir, const std::string& id,
                                                const std::string& name, bool ru) {
    auto rec = qf::library::sidecar::SidecarManifest::read(install_dir);
    if (!rec || rec->game.id == id) return {};
    const std::string dir = path_text(install_dir);
    return std::unexpected(AppError{
        ru ? fmt::format("в папке {} уже установлена другая игра: «{}» ({}); «{}» ({}) туда не ставлю — выберите для "
                         "неё свою папку (--installdir)",
                         dir, rec->game.name, rec->game.id, name, id)
           : fmt::format("the folder {} already holds another game: \"{}\" ({}); \"{}\" ({}) is not installed there "
                         "— choose a folder of its own for it (--installdir)",
                         dir, rec->game.name, rec->game.id, name, id),
        {}, qf::core::ErrorCode::InvalidFlags});
}

// The game an install writes into the folder's record: the one a fix mends,
// else the package's own.
std::pair<std::string, std::string> recorded_game(const std::vector<ModuleConfig>& active,
                                                  const inst::GameInfo& game) {
    if (qf::core::fix::is_fix(active))
        if (auto target = qf::core::fix::target_of(active)) return {*target, *target};
    return {game.id, game.name};
}

// The folder can take the install: it is a folder or can be made one, and
// this user may write in it. The error names the folder and the step.
std::expected<void, AppError> check_writable(const fs::path& install_dir, bool ru) {
    auto fail = [](std::string text, int err) {
        return std::unexpected(
            AppError{text + ": " + qf::IoError::from_errno(err).to_string(), {}, qf::core::ErrorCode::IoError});
    };
    const std::string shown = path_text(install_dir);
    for (fs::path probe = install_dir;; probe = probe.parent_path()) {
        struct stat st {};
        if (::stat(probe.c_str(), &st) != 0) {
            const int err = errno;
            if (err != ENOENT && err != ENOTDIR)
                return fail(ru ? fmt::format("папку установки {} не проверить: {} не читается", shown, path_text(probe))
                               : fmt::format("the install folder {} cannot be checked: {} cannot be read", shown,
                                             path_text(probe)),
                            err);
            if (!probe.has_parent_path() || probe.parent_path() == probe) return {};
            continue;
        }
        const bool self = probe == install_dir;
        if (!S_ISDIR(st.st_mode))
            return fail(self ? (ru ? fmt::format("папка установки {} — не папка", shown)
                                   : fmt::format("the install folder {} is not a folder", shown))
                             : (ru ? fmt::format("папку установки {} не создать: {} — не папка", shown, path_text(probe))
                                   : fmt::format("the install folder {} cannot be made: {} is not a folder", shown,
                                                 path_text(probe))),
                        ENOTDIR);
        if (::access(probe.c_str(), W_OK | X_OK) != 0) {
            const int err = errno;
            return fail(self ? (ru ? fmt::format("в папку установки {} нельзя писать", shown)
                                   : fmt::format("the install folder {} cannot be written to", shown))
                             : (ru ? fmt::format("папку установки {} не создать в {}", shown, path_text(probe))
                                   : fmt::format("the install folder {} cannot be made in {}", shown, path_text(probe))),
                        err);
        }
        return {};
    }
}

// ---- install road pieces --------------------------------------------------

std::vector<DiscoveredModule> platform_modules(const ModularRun& package) {
    std::vector<DiscoveredModule> out;
    for (const auto& m : package.modules())
        if (m.config.compat.platform == Platform::Any || m.config.compat.platform == Platform::Linux)
            out.push_back(m);
    return out;
}

std::vector<std::string> unchanged_modules(const ModularRun& package, const std::vector<ModuleConfig>& active,
                                           const fs::path& install_dir, const road::ChunkMap& chunks,
                                           const road::SubpathMap& subpaths) {
    std::vector<std::string> out;
    auto record = qf::library::sidecar::SidecarManifest::read(install_dir);
    if (!record) return out;
    for (const auto& m : active) {
        const std::string& id = m.module.id;
        const qf::library::sidecar::SidecarComponent* comp = nullptr;
        for (const auto& c : record->components)
            if (c.id == id) {
                comp = &c;
                break;
            }
        if (!comp) continue;
        bool same = false;
        if (!comp->chunks.empty()) {
            const std::set<std::string> recorded(comp->chunks.begin(), comp->chunks.end());
            auto it = chunks.find(id);
            same = recorded == (it == chunks.end() ? std::set<std::string>{} : it->second);
        } else {
            const std::string prefix = id + "/";
            fs::path base = install_dir;
            if (auto s = subpaths.find(id); s != subpaths.end() && !s->second.empty()) base = install_dir / s->second;
            bool any = false, all = true;
            measure::iter_files(package.archive_map(), [&](std::string_view path) {
                if (!path.starts_with(prefix)) return true;
                const std::string_view rest = path.substr(prefix.size());
                if (rest.starts_with(".meta/") || rest.starts_with(".media/")) return true;
                any = true;
                std::error_code ec;
                const auto st = fs::status(base / rest, ec);
                if (ec || !fs::exists(st)) {
                    all = false;
                    return false;
                }
                return true;
            });
            same = any && all;
        }
        if (same) out.push_back(id);
    }
    return out;
}

std::expected<void, AppError> steam_check(const Cli& cli, bool may_leave_running) {
    namespace sp = qf::core::steam::process;
    if (sp::is_running()) {
        const bool answers = qf::core::steam::cef::available();
        if (answers) qf::log::info(kLogTarget, "Steam is running, debugger answers — adding shortcut, client stays open");
        if (cli.close_steam || answers) return {};
        if (may_leave_running) {
            qf::log::info(kLogTarget, "Steam is running, its debugger silent — the client is left running");
            return {};
        }
    } else if (cli.close_steam) {
        return {};
    }
    if (std::getenv("QF_SKIP_STEAM_CHECK")) return {};
    if (sp::is_running()) {
        return std::unexpected(AppError{
            "Steam запущен, а его отладчик не отвечает. Передайте --close-steam, чтобы установщик закрыл и снова "
            "открыл клиент, либо закройте Steam сами. Установка заодно включит отладчик, и в следующий раз "
            "закрывать клиент не понадобится.",
            {}, qf::core::ErrorCode::SteamRunning});
    }
    return {};
}

std::expected<void, AppError> disk_preflight(const ModularRun& package, const std::vector<DiscoveredModule>& active,
                                             const std::vector<std::string>& skip, const fs::path& install_dir,
                                             bool update, bool human_mode) {
    namespace pf = qf::core::preflight;
    if (std::getenv("QF_SKIP_DISK_PREFLIGHT")) return {};
    const measure::Room room = measure::room(package, active, skip, install_dir, update);
    if (room.present != 0 && human_mode)
        say("[preflight] в папке игры уже {} — их место не считаю\n", pf::format_bytes(room.present));
    if (room.beside != 0 && human_mode)
        say("[preflight] заменяемые файлы ({}) стоят рядом с новыми, пока распаковка не кончится — их место считаю\n",
            pf::format_bytes(room.beside));
    const std::uint64_t wanted = room.wanted();
    if (wanted == 0) return {};
    auto r = pf::check_disk_space(install_dir, wanted);
    if (!r) return std::unexpected(AppError{"disk-space preflight failed: " + r.error().to_string(), {}, qf::core::ErrorCode::DiskSpaceInsufficient});
    if (!r->ok) return std::unexpected(AppError{r->shortfall_message(), {}, qf::core::ErrorCode::DiskSpaceInsufficient});
    if (human_mode)
        say("[preflight] disk space OK ({} required, {} free at {})\n", pf::format_bytes(r->required),
            pf::format_bytes(r->available), path_text(r->path));
    return {};
}

std::string slug(std::string_view name) {
    const std::string low = qf::text::to_lower(name);
    std::string out;
    for (std::size_t i = 0; i < low.size();) {
        const unsigned char c = static_cast<unsigned char>(low[i]);
        std::size_t len = 1;
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        if (len == 1 && (std::isalnum(c) != 0) && c < 0x80) out += static_cast<char>(c);
        else out += '-';
        i += len;
    }
    const auto b = out.find_first_not_of('-');
    if (b == std::string::npos) return {};
    return out.substr(b, out.find_last_not_of('-') - b + 1);
}

struct Description {
    std::optional<GameConfig> recipe;
    // The recipe's chunk failed its digest check or did not decode.
    std::optional<qf::source::verify::VerifyError> corrupt;
    // The recipe holds shortcut texts Steam's list cannot hold: why.
    std::optional<std::string> refused;
    // The folder is another game's: refused before the recipe was placed.
    std::optional<AppError> other_game;
    // The recipe's chunk could not be read, or the recipe not placed: why.
    std::optional<qf::IoError> unread;
    inst::GameInfo game;
    inst::InstallTarget target;
    std::shared_ptr<inst::PluginPhaseRunner> host;
};

void catch_up_owner(const ModularRun& package, const std::vector<ModuleConfig>& active, const fs::path& install_dir,
                    const fs::path& steam_root, road::ShortcutMap& shortcuts) {
    std::vector<std::string> installed;
    if (auto rec = qf::library::sidecar::SidecarManifest::read(install_dir))
        for (const auto& c : rec->components) installed.push_back(c.id);
    const auto pkg = platform_modules(package);
    for (const auto& m : active) {
        if (!m.shortcut || !m.shortcut->shared_prefix_owner) continue;
        const std::string& owner = *m.shortcut->shared_prefix_owner;
        bool owner_active = false;
        for (const auto& a : active)
            if (a.module.id == owner) owner_active = true;
        if (owner_active) continue;
        if (std::find(installed.begin(), installed.end(), owner) == installed.end()) continue;
        const ModuleConfig* oc = nullptr;
        for (const auto& p : pkg)
            if (p.id() == owner) {
                oc = &p.config;
                break;
            }
        if (!oc || !oc->shortcut) continue;
        const std::string exe = path_text(install_dir / std::string(oc->local_id()) / oc->shortcut->exe);
        const std::uint32_t appid = qf::core::steam::appid::calculate_appid(exe, oc->shortcut->name);
        const fs::path prefix = steam_root / "steamapps" / "compatdata" / std::to_string(appid);
        std::error_code ec;
        if (!fs::is_directory(prefix, ec)) {
            qf::log::info(kLogTarget, "[prefix] owner {} is installed, but prefix {} is missing — using own", owner,
                          path_text(prefix));
            continue;
        }
        std::string lo = fmt::format("STEAM_COMPAT_DATA_PATH=\"{}\" %command%", path_text(prefix));
        if (m.shortcut->launch_options && !blank(*m.shortcut->launch_options)) lo += " " + *m.shortcut->launch_options;
        for (auto& [k, v] : shortcuts) {
            if (k != m.module.id) continue;
            qf::log::info(kLogTarget, "[prefix] {} uses the prefix of {} ({})", m.module.id, owner, appid);
            v.launch_options = lo;
        }
    }
}

// The game as the run describes it to the pipeline: from the recipe, or
// named from the package without one, with the shortcuts of the recipe and
// of the active modules together.
inst::GameInfo game_description(const ModularRun& package, const std::optional<GameConfig>& recipe,
                                const std::vector<ModuleConfig>& active, const road::ShortcutMap& shortcuts,
                                const std::string& launch_options, const fs::path& install_dir) {
    const std::string found_name = measure::find_game_name(package.archive_map()).value_or("Unknown Game");

    inst::GameInfo g;
    if (recipe) {
        const GameConfig& r = *recipe;
        g.id = r.game.id;
        g.name = r.game.name;
        g.version = r.game.version;
        g.exe = r.game.exe;
        g.subpath = r.game.subpath;
        g.runtime = std::string(r.effective_proton_version());
        g.launch_options = launch_options.empty() ? r.launch.default_ : launch_options;
        g.collection = r.steam.collection;
        auto game_map = measure::game_shortcuts(r, active);
        std::vector<std::pair<std::string, ShortcutConfig>> map(game_map.entries.begin(), game_map.entries.end());
        bool merging = false;
        for (const auto& a : active)
            if (a.shortcut && a.shortcut->merge) merging = true;
        if (!shortcuts.empty() && map.empty() && !merging && !blank(r.game.exe)) {
            ShortcutConfig s;
            s.name = r.game.name;
            s.exe = r.game.exe;
            s.prefix = "default";
            if (!launch_options.empty()) s.launch_options = launch_options;
            else if (!r.launch.default_.empty()) s.launch_options = r.launch.default_;
            map.emplace_back(r.game.id, std::move(s));
        }
        for (const auto& [k, v] : shortcuts) {
            bool replaced = false;
            for (auto& [mk, mv] : map)
                if (mk == k) {
                    mv = v;
                    replaced = true;
                }
            if (!replaced) map.emplace_back(k, v);
        }
        if (!launch_options.empty() && map.size() == 1 &&
            (!map.front().second.launch_options || map.front().second.launch_options->empty()))
            map.front().second.launch_options = launch_options;
        g.shortcut_configs = std::move(map);
    } else {
        g.id = slug(found_name);
        g.name = found_name;
        g.version = "1.0";
        measure::iter_files(package.archive_map(), [&](std::string_view p) {
            // A name a Steam shortcut cannot hold is passed over.
            const std::string_view name = p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
            if ((p.ends_with(".exe") || p.ends_with(".EXE")) && qf::config::game::fits_shortcut_program(name)) {
                g.exe = std::string(name);
                return false;
            }
            return true;
        });
        g.runtime = "10";
        g.launch_options = launch_options;
        g.collection = "QuenFax";
        g.shortcut_configs = shortcuts;
    }
    if (qf::core::fix::is_fix(active)) {
        // A fix mends the game already in the folder: the game is the one
        // its record names, with the runtime it runs with, and the fix's
        // shortcuts are its modules' own, none made up from the package.
        g.shortcut_configs = shortcuts;
        g.subpath.clear();
        g.runtime = "native";
        if (auto target = qf::core::fix::target_of(active)) g.id = *target;
        if (auto rec = qf::library::sidecar::SidecarManifest::read(install_dir); rec && rec->game.id == g.id) {
            g.name = rec->game.name;
            g.exe = rec->game.exe;
            if (!blank(rec->game.proton)) g.runtime = rec->game.proton;
        }
    }
    std::map<std::string, std::vector<std::string>> prefix_needs;
    for (const auto& m : active)
        if (!m.content.reg_files.empty()) prefix_needs[m.module.id] = m.content.reg_files;
    g.module_prefix_needs = std::move(prefix_needs);
    for (auto it = active.rbegin(); it != active.rend(); ++it)
        if (!blank(it->launch.steam_input)) {
            g.steam_input = std::string(qf::text::trim(it->launch.steam_input));
            break;
        }
    return g;
}

Description describe(ModularRun& package, const std::vector<DiscoveredModule>& active_mods, const fs::path& install_dir,
                     const std::string& launch_options, const Cli& cli, const OutputMode& output,
                     const std::vector<std::string>& skip, const road::ChunkMap& chunks,
                     const std::optional<fs::path>& steam_root) {
    const bool human_mode = human(output);
    const auto active = configs_of(active_mods);
    Description d;
    // The folder is refused as another game's before the recipe, the
    // plugins or the ledger are written into it.
    const recipe::Admit admit = [&](const GameConfig* read) {
        std::optional<GameConfig> r;
        if (read) r = *read;
        const auto [id, name] = recorded_game(active, game_description(package, r, active, {}, launch_options, install_dir));
        auto ours = refuse_other_game(install_dir, id, name, inst::russian(cli.lang));
        if (!ours) d.other_game = ours.error();
        return ours.has_value();
    };
    bool waits = false;
    d.recipe = recipe::extract_game_config(package, install_dir, true, machine_lines(output), &d.corrupt, &d.refused,
                                           admit, &waits, &d.unread);
    if (d.corrupt || d.refused || d.other_game || d.unread) return d;
    std::vector<std::string> ids;
    for (const auto& m : active) ids.push_back(m.module.id);
    road::ShortcutMap shortcuts = road::collect_module_shortcuts(active);
    if (steam_root) catch_up_owner(package, active, install_dir, *steam_root, shortcuts);
    const auto subpaths = road::collect_module_install_subpaths(active);
    if (human_mode && !shortcuts.empty()) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : shortcuts) keys.push_back(k);
        say("[shortcut] {} module-derived shortcut(s): {}\n", shortcuts.size(), join(keys, ", "));
    }
    const auto m = measure::measure(package, active_mods);
    d.game = game_description(package, d.recipe, active, shortcuts, launch_options, install_dir);
    // A module this run leaves as it is had its registry files imported by
    // the install that unpacked it; they are gone from the folder since.
    for (const auto& id : skip) d.game.module_prefix_needs.erase(id);
    const inst::GameInfo& g = d.game;
    if (human_mode) say("[meta]   game.name = {}, game.id = {}\n", g.name, g.id);

    inst::InstallTarget& t = d.target;
    t.install_dir = install_dir;
    t.lang = cli.lang;
    t.modules = ids;
    t.installed_modules = skip;
    for (const auto& a : active)
        if (a.module.type == ModuleType::Proton) t.runtime_modules.push_back(a.module.id);
    for (const auto& a : active)
        for (const auto& op : a.operations) t.operations.push_back(op);
    t.steam_root = steam_root;
    for (const auto& a : active)
        if (a.shortcut && a.shortcut->runtime && !blank(*a.shortcut->runtime)) {
            t.runtime_override = *a.shortcut->runtime;
            break;
        }
    if (!t.runtime_override) t.runtime_override = g.runtime;
    if (const fs::path data = qf::data_dir(); !data.empty()) t.library_db = data / "quenfax/library.db";
    if (d.recipe && d.recipe->steam.install_into_app && d.recipe->game.steam_appid) t.steam_app = d.recipe->game.steam_appid;
    t.install_subpaths = subpaths;
    for (const auto& [k, v] : chunks) t.module_chunks[k] = std::vector<std::string>(v.begin(), v.end());
    if (cli.update) {
        if (auto rec = qf::library::sidecar::SidecarManifest::read(install_dir)) {
            for (const auto& c : rec->components) {
                auto it = chunks.find(c.id);
                if (it == chunks.end()) continue;
                for (const auto& ch : c.chunks)
                    if (it->second.contains(ch)) t.installed_chunks.insert(ch);
            }
        }
    }
    t.close_steam = cli.close_steam;
    if (t.steam_app) {
        t.steam_must_close = false;
    } else {
        for (const auto& a : active)
            if (a.module.needs_steam_closed && std::find(skip.begin(), skip.end(), a.module.id) == skip.end())
                t.steam_must_close = true;
    }
    t.is_fix = qf::core::fix::is_fix(active);
    t.description_waits = waits;
    // A fix keeps the list of its files; an install over fixes finds the ones it overwrites by it.
    bool fixes_here = t.is_fix;
    if (!fixes_here)
        if (auto rec = qf::library::sidecar::SidecarManifest::read(install_dir)) fixes_here = !rec->fixes.empty();
    if (fixes_here)
        for (const auto& id : ids) {
            if (std::find(skip.begin(), skip.end(), id) != skip.end()) continue;
            const auto files = road::module_path_set(subpaths, package.archive_map(), id);
            std::vector<std::string> sorted(files.begin(), files.end());
            std::sort(sorted.begin(), sorted.end());
            t.module_files[id] = std::move(sorted);
        }

    if (human_mode)
        say("=== QuenFax Installer ===\nGame:       {}\nInstall to: {}\nChunks:     {}\n\n", g.name, path_text(install_dir),
            m.chunks);

    if (d.recipe && !d.recipe->plugins.empty()) {
        qf::core::plugin_runner::InstallContext ctx;
        ctx.installer_version = std::string(kVersion);
        ctx.lang = cli.lang;
        ctx.log_dir = qf::temp_dir();
        ctx.show_popups = false;
        ctx.game_id = g.id;
        ctx.game_name = g.name;
        ctx.game_version = g.version;
        ctx.exe = g.exe;
        ctx.subpath = g.subpath;
        ctx.launch_options = g.launch_options;
        ctx.install_dir = install_dir;
        ctx.steam_root = steam_root;
        ctx.proton_version = t.runtime_override;
        ctx.components_selected = join(ids, " ");
        // The new release's plugins run from where they wait, when they came
        // with its description.
        fs::path plugins = qf::core::plugin_runner::plugins_dir(install_dir);
        if (waits) {
            const fs::path waiting = qf::core::plugin_runner::plugins_dir(inst::waiting_description(install_dir));
            std::error_code ec;
            if (fs::is_directory(fs::symlink_status(waiting, ec))) plugins = waiting;
        }
        auto host = qf::core::plugin_runner::PluginHost::discover(plugins, d.recipe->plugins, ctx);
        if (!host) say_err("[plugins] WARN {}\n", host.error().to_string());
        else if (*host) d.host = std::make_shared<HostRunner>(*host);
    }
    return d;
}

std::expected<void, AppError> run_with_progress(ModularRun& package, const std::vector<DiscoveredModule>& active_mods,
                                                Description& d, const Cli& cli, const OutputMode& output,
                                                const InstallHooks& hooks) {
    inst::ChunkVerification verification = cli.skip_verify  ? inst::ChunkVerification::off()
                                           : cli.verify_all ? inst::ChunkVerification::all_first()
                                                            : inst::ChunkVerification::as_read();
    const auto started = std::chrono::steady_clock::now();
    auto [tx, rx] = qf::make_channel<inst::InstallProgress>();
    std::optional<inst::ProgressSender> sender(std::move(tx));
    pulse::ThreadInputs in;
    in.receiver = std::move(rx);
    in.forward = hooks.progress;
    in.russian = cli.lang != "en";
    in.quiet = !output.is_none();
    in.events = events();
    std::thread progress(pulse::progress_thread, std::move(in));

    std::expected<inst::InstallOutcome, qf::core::CoreError> result = std::unexpected(qf::core::CoreError::other(""));
    {
        auto pipeline = inst::InstallPipeline::empty()
                            .with_chunk_verification(verification)
                            .with_stand_down(std::make_shared<inst::SystemStandDown>())
                            .with_later_phases(inst::steam_and_records());
        pipeline.start_steam = hooks.start_steam;
        if (hooks.cancel) pipeline = std::move(pipeline).with_cancel(hooks.cancel);
        if (hooks.delete_on_cancel) pipeline = std::move(pipeline).with_delete_on_cancel(hooks.delete_on_cancel);
        pipeline.sweep_report = hooks.sweep_report;
        if (hooks.asker) pipeline = std::move(pipeline).with_asker(hooks.asker);
        if (d.host) pipeline = std::move(pipeline).with_plugin_host(d.host, hooks.plugin_values);
        if (hooks.adjust_pipeline) hooks.adjust_pipeline(pipeline);
        result = pipeline.run(package, d.game, d.target, &*sender);
        sender.reset();
        progress.join();
    }
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);

    if (!result) return std::unexpected(AppError{result.error().to_string(), {}, code_for(result.error())});
    const inst::InstallOutcome& out = *result;
    // The active modules this run did not unpack: they were kept as they were.
    std::vector<std::string> kept;
    for (const auto& m : active_mods)
        if (std::find(d.target.installed_modules.begin(), d.target.installed_modules.end(), m.id()) !=
            d.target.installed_modules.end())
            kept.push_back(m.id());
    if (human(output)) {
        say("\n=== Installation complete ===\nGame:    {}\nPath:    {}\n", out.game, path_text(out.install_dir));
        if (!kept.empty()) say("Kept:    {}\n", join(kept, ", "));
        if (!out.app_ids.empty()) {
            std::vector<std::string> ids;
            for (auto a : out.app_ids) ids.push_back(std::to_string(a));
            say("AppIDs:  {}\n", join(ids, ", "));
        }
        if (!out.warnings.empty()) {
            say("Warnings:\n");
            for (const auto& w : out.warnings) say("  - {}\n", w);
        }
        return {};
    }
    docs::Install doc;
    doc.duration_seconds = static_cast<std::uint64_t>(secs.count());
    doc.warnings = out.warnings;
    // The outcome's app ids follow the run's shortcut list one for one, in
    // its order, and a module's shortcut is keyed by the module's id: a
    // module takes the id of its own shortcut, never that of a recipe
    // shortcut listed before it.
    std::map<std::string, std::uint32_t> appid_of;
    const std::vector<inst::ShortcutInfo> listed = inst::shortcut_list(d.game, d.target);
    if (listed.size() == out.app_ids.size())
        for (std::size_t i = 0; i < listed.size(); ++i) {
            appid_of.emplace(listed[i].key, out.app_ids[i]);
            doc.shortcuts.push_back({listed[i].name, listed[i].exe, out.app_ids[i]});
        }
    for (const auto& m : active_mods) {
        const bool was_kept = std::find(kept.begin(), kept.end(), m.id()) != kept.end();
        docs::InstallModuleRow row{m.id(), was_kept ? "kept" : "installed", std::nullopt, std::nullopt};
        if (m.config.shortcut) {
            if (auto it = appid_of.find(m.id()); it != appid_of.end()) row.appid = it->second;
            row.shared_prefix_owner = m.config.shortcut->shared_prefix_owner;
        }
        doc.modules.push_back(std::move(row));
    }
    auto text = docs::install_toml(doc);
    if (!text)
        return std::unexpected(AppError{"emit install TOML failed: install serialize failed: " + text.error().to_string(), {}, qf::core::ErrorCode::IoError});
    if (auto w = write_to_sink(output, *text); !w)
        return std::unexpected(AppError{"emit install TOML failed: " + w.error().to_string(), {}, qf::core::ErrorCode::IoError});
    return {};
}

}  // namespace

bool human(const OutputMode& output) { return output.is_none(); }
bool machine_lines(const OutputMode& output) { return events() && !output.is_stdout(); }

qf::core::ErrorCode code_for(const qf::core::CoreError& error) {
    using CE = qf::core::CoreError;
    return std::visit(
        [&](const auto& v) -> qf::core::ErrorCode {
            using T = std::decay_t<decltype(v)>;
            if constexpr (IsPackCorrupt<T, CE>::value) return qf::core::ErrorCode::PackCorrupt;
            else if constexpr (std::is_same_v<T, CE::Io>) return qf::core::ErrorCode::IoError;
            else if constexpr (std::is_same_v<T, CE::SteamRunning>) return qf::core::ErrorCode::SteamRunning;
            else if constexpr (std::is_same_v<T, CE::ProtonUnavailable>) return qf::core::ErrorCode::ProtonUnavailable;
            else if constexpr (std::is_same_v<T, CE::PluginCycle> || std::is_same_v<T, CE::PluginFailed>)
                return qf::core::ErrorCode::PluginFailed;
            else if constexpr (std::is_same_v<T, CE::Other>) return code_by_words(error.to_string());
            else return qf::core::ErrorCode::InternalError;
        },
        error.variant());
}

// The run ends on a recipe's chunk that could not be read as it ends on any
// chunk the unpack cannot read: the same error, by the same code; a read
// the run's stop ended is the stop.
AppError unread_description(qf::IoError e) {
    using qf::core::CoreError;
    const CoreError error = e.kind == qf::IoErrorKind::Interrupted ? CoreError(CoreError::Cancelled{})
                            : e.os_errno == 0                      ? CoreError::other(std::move(e.message))
                                                                   : CoreError::io(std::move(e));
    return AppError{error.to_string(), {}, code_for(error)};
}
AppError damaged_description(qf::source::verify::VerifyError e) {
    const qf::core::CoreError error = qf::core::CoreError::pack_corrupt(std::move(e));
    return AppError{error.to_string(), {}, code_for(error)};
}

std::expected<void, AppError> run_install(ModularRun& package, const std::vector<DiscoveredModule>& active,
                                          const fs::path& install_dir, const std::string& launch_options,
                                          const Cli& cli, const OutputMode& output, const InstallHooks& hooks) {
    const bool human_mode = human(output);
    const std::string holder = active.empty() ? path_text(install_dir) : std::string(active.front().config.game_id());
    auto held = lock::InstallLock::take(lock::lock_folder(), holder, machine_lines(output));
    if (!held) {
        return std::unexpected(AppError{held.error().message, {},
                                        held.error().kind == lock::LockError::Kind::Busy ? qf::core::ErrorCode::InstallerBusy : qf::core::ErrorCode::IoError});
    }
    if (hooks.after_lock) hooks.after_lock();
    // What the game folder holds before this install writes anything (the
    // recipe, the plugins and the resume ledger come before the run): a stop
    // that deletes removes only what is not in it.
    if (hooks.sweep_report && hooks.delete_on_cancel) hooks.sweep_report->look(install_dir);

    std::vector<std::string> skip = cli.skip_installed;
    const road::ChunkMap chunks = road::module_chunks(package.archive_map());
    const auto configs = configs_of(active);
    if (cli.update) {
        const auto subpaths = road::collect_module_install_subpaths(configs);
        auto same = unchanged_modules(package, configs, install_dir, chunks, subpaths);
        same = road::without_overridden(configs, std::move(same), subpaths, package.archive_map());
        for (auto& id : same)
            if (std::find(skip.begin(), skip.end(), id) == skip.end()) skip.push_back(id);
        if (human_mode) say("[update] не менялись — не качаю: {}\n", skip.empty() ? std::string("ничего") : join(skip, ", "));
    }
    if (auto w = check_writable(install_dir, inst::russian(cli.lang)); !w) return std::unexpected(w.error());
    if (auto s = steam_check(cli, hooks.may_leave_steam_running); !s) return std::unexpected(s.error());
    if (auto p = disk_preflight(package, active, skip, install_dir, cli.update, human_mode); !p)
        return std::unexpected(p.error());
    const auto steam_root = qf::core::steam::find_steam_root();
    if (!steam_root && human_mode) {
        say_err("WARNING: Steam not found. Skipping Steam integration.\n");
        say_err("         Game files will be extracted but no shortcut will be created.\n");
    }
    Description d = describe(package, active, install_dir, launch_options, cli, output, skip, chunks, steam_root);
    if (d.other_game) return std::unexpected(std::move(*d.other_game));
    if (d.corrupt) return std::unexpected(damaged_description(std::move(*d.corrupt)));
    if (d.refused) return std::unexpected(AppError{*d.refused, {}, qf::core::ErrorCode::PackCorrupt});
    if (d.unread) return std::unexpected(unread_description(std::move(*d.unread)));
    const auto [game_id, game_name] = recorded_game(configs, d.game);
    if (auto r = refuse_other_game(install_dir, game_id, game_name, inst::russian(cli.lang)); !r)
        return std::unexpected(r.error());
    return run_with_progress(package, active, d, cli, output, hooks);
}

std::expected<void, AppError> run(const Cli& cli, const std::optional<fs::path>& pack, const OutputMode& output,
                                  const InstallHooks& hooks) {
    const bool human_mode = human(output);
    // Fetch options that cannot reach a server are refused as the head
    // road refuses them, before the package is even opened.
    if (auto refused = fetch_options_refused(cli)) return std::unexpected(std::move(*refused));
    if (!pack) {
        if (human_mode) {
            say("No --pack specified. Pass --pack=<file.run> to install a package.\n");
            return {};
        }
        return std::unexpected(AppError{"--pack is required", {}, qf::core::ErrorCode::InternalError});
    }
    auto opened = ModularRun::open(*pack);
    if (!opened)
        return std::unexpected(
            AppError{"failed to open " + path_text(*pack) + ": " + opened.error().to_string(), {}, qf::core::ErrorCode::IoError});
    ModularRun& package = *opened;
    // A dry run fetches nothing, so it does not log in for a token; a token
    // given is attached all the same.
    if (cli.fetch_url && cli.fetch_path && (cli.fetch_token || !cli.dry_run)) {
        auto access = fetch_access(cli);
        if (!access) return std::unexpected(access.error());
        // The wizard's stop ends the downloads too, and with them every
        // read that waits for one.
        if (*access) package.with_delivery(hooks.cancel ? std::move(**access).with_stop(hooks.cancel) : std::move(**access));
    }
    if (human_mode)
        for (const auto& w : package.warnings()) say_err("[discover] WARN {}: {}\n", path_text(w.path), w.message);
    const std::vector<DiscoveredModule> modules = platform_modules(package);
    using qf::source::modular_run::ModuleFilter;
    ModuleFilter filter = !cli.modules.empty()        ? ModuleFilter::only(cli.modules)
                          : !cli.skip_modules.empty() ? ModuleFilter::skip(cli.skip_modules)
                                                      : ModuleFilter::all();
    auto resolved = qf::source::modular_run::resolve_active_filtered(modules, filter);
    if (!resolved) {
        AppError failure = resolver_failure(resolved.error());
        // A module asked for by name whose module file could not be read.
        if (resolved.error().kind == qf::source::modular_run::ResolverError::Kind::UnknownModule)
            if (auto cause = package.unread_module_file(resolved.error().id)) failure.message += ": " + *cause;
        return std::unexpected(std::move(failure));
    }
    const std::vector<DiscoveredModule>& active = *resolved;
    // An install of no module would write an empty record into a folder and
    // call it done. A dry run ends with the same refusal: its human plan
    // still lists every module for the caller to choose from.
    std::optional<AppError> nothing;
    if (active.empty()) {
        const bool ru = inst::russian(cli.lang);
        const std::string why =
            modules.empty()
                ? (ru ? "в пакете нет модуля для этой системы" : "the package has no module for this system")
            : filter.kind == ModuleFilter::Kind::Skip
                ? (ru ? "--skip-modules не оставляет ни одного модуля пакета"
                      : "--skip-modules leaves no module of this package")
                : (ru ? "ни один модуль пакета не выбран по умолчанию; назовите модули для установки в --modules"
                      : "no module of this package is selected by default; name the modules to install with "
                        "--modules");
        nothing = AppError{(ru ? "нечего ставить: " : "nothing to install: ") + why, {},
                           qf::core::ErrorCode::ResolverFailure};
        if (!cli.dry_run) return std::unexpected(std::move(*nothing));
    }
    std::vector<std::string> ids;
    for (const auto& m : active) ids.push_back(m.id());
    package.modules_to_install(ids);
    const auto active_configs = configs_of(active);
    const std::string launch = qf::source::modular_run::compose_launch_options(active_configs);
    fs::path install_dir = cli.installdir ? measure::expand_tilde(cli.installdir->native())
                                          : default_install_folder(package, pack);
    const bool ru = inst::russian(cli.lang);
    // With the document on stdout the notes go to stderr, so the document stays whole.
    auto note = [&](const std::string& line) {
        if (output.is_stdout()) say_err("{}\n", line);
        else say("{}\n", line);
    };

    if (qf::core::fix::is_fix(active_configs)) {
        auto game = qf::core::fix::target_of(active_configs);
        if (!game)
            return std::unexpected(
                AppError{"модули этой заплатки называют разные игры — чинить нечего", {}, qf::core::ErrorCode::ResolverFailure});
        auto found = qf::core::fix::find_install(*game);
        if (!found) return std::unexpected(AppError{found.error().to_string(), {}, qf::core::ErrorCode::ResolverFailure});
        note(fmt::format("[fix] чиним {} в {}", *game, path_text(*found)));
        install_dir = *found;
    } else if (cli.update && !cli.installdir) {
        // The id the library row is keyed by: the recipe's, which the head's
        // own id need not be.
        std::optional<qf::source::verify::VerifyError> corrupt;
        std::optional<qf::IoError> unread;
        const auto recipe_config =
            recipe::extract_game_config(package, install_dir, false, false, &corrupt, nullptr, {}, nullptr, &unread);
        if (corrupt) return std::unexpected(damaged_description(std::move(*corrupt)));
        if (unread) return std::unexpected(unread_description(std::move(*unread)));
        const auto [game_id, game_name] = recorded_game(
            active_configs, game_description(package, recipe_config, active_configs, {}, launch, install_dir));
        auto found = update_folder(game_id, install_dir, ru, note);
        if (!found) return std::unexpected(found.error());
        install_dir = *found;
    }
    // Everything after plans, writes and records the folder as one absolute path.
    auto named = named_folder(install_dir, ru);
    if (!named) return std::unexpected(named.error());
    install_dir = std::move(*named);
    if (auto r = refuse_non_utf8(install_dir, ru); !r) return std::unexpected(r.error());
    if (auto r = refuse_own_folders(install_dir, package, ru); !r) return std::unexpected(r.error());
    if (human_mode) {
        say("[discover] {} modules expected, {} discovered, {} active after resolve\n",
            package.run().meta.modules.expected.size(), modules.size(), active.size());
        for (const auto& m : active) say("[discover] active module: {} ({})\n", m.id(), qf::config::module::word(m.config.module.type));
    }
    if (!cli.dry_run) return run_install(package, active, install_dir, launch, cli, output, hooks);

    // ---- dry run ----
    // The shortcuts and their app ids from the same description the install
    // gives the pipeline: the full program path and the name.
    std::optional<qf::source::verify::VerifyError> corrupt;
    std::optional<std::string> refused;
    std::optional<qf::IoError> unread;
    const auto recipe_config = recipe::extract_game_config(package, install_dir, false, machine_lines(output), &corrupt,
                                                           &refused, {}, nullptr, &unread);
    if (corrupt) return std::unexpected(damaged_description(std::move(*corrupt)));
    if (refused) return std::unexpected(AppError{*refused, {}, qf::core::ErrorCode::PackCorrupt});
    if (unread) return std::unexpected(unread_description(std::move(*unread)));
    const road::ShortcutMap module_shortcuts = road::collect_module_shortcuts(active_configs);
    const inst::GameInfo game =
        game_description(package, recipe_config, active_configs, module_shortcuts, launch, install_dir);
    const auto [game_id, game_name] = recorded_game(active_configs, game);
    if (auto r = refuse_other_game(install_dir, game_id, game_name, inst::russian(cli.lang)); !r)
        return std::unexpected(r.error());
    inst::InstallTarget target;
    target.install_dir = install_dir;
    target.is_fix = qf::core::fix::is_fix(active_configs);
    const std::vector<inst::ShortcutInfo> listed = inst::shortcut_list(game, target);
    // A module's shortcut as the install would list it, were the module chosen.
    auto predicted_appid = [&](const ModuleConfig& m) -> std::uint64_t {
        for (const auto& s : listed)
            if (s.key == m.module.id) return s.appid;
        const ShortcutConfig c = road::build_shortcut(m, "default");
        return qf::core::steam::appid::calculate_appid(inst::game_path_text(target, game, c.exe), c.name);
    };
    const auto totals = measure::measure(package, modules);
    std::set<std::string> active_ids(ids.begin(), ids.end());
    docs::Plan plan;
    plan.installdir = install_dir;
    for (const auto& m : modules) {
        docs::PlanModuleRow row;
        row.id = m.id();
        row.type = std::string(qf::config::module::word(m.config.module.type));
        row.selected = active_ids.contains(m.id());
        row.required = m.config.module.type == ModuleType::Basegame;
        const auto sizes = measure::module_sizes(package, m.dir);
        row.size_compressed = sizes.compressed;
        row.size_installed = sizes.installed;
        if (m.config.shortcut) row.shortcut_appid_predicted = predicted_appid(m.config);
        if (row.selected) {
            plan.total_size_compressed += row.size_compressed;
            plan.total_size_installed += row.size_installed;
        }
        plan.modules.push_back(std::move(row));
    }
    for (std::size_t i = 0; i < listed.size(); ++i)
        plan.shortcuts.push_back({listed[i].name, listed[i].exe, listed[i].appid});
    if (human_mode) {
        say("=== QuenFax Installer (dry run) ===\n");
        say("Package:    (modular .run)\n");
        say("Game:       {}\n", measure::find_game_name(package.archive_map()).value_or("Unknown Game"));
        say("Chunks:     {}\n", totals.chunks);
        say("Size:       {} bytes compressed\n", totals.compressed);
        say("Installdir: {}\n", path_text(install_dir));
        say("LaunchOpts: {}\n", launch);
        if (nothing) return std::unexpected(std::move(*nothing));
        say("Status:     would install {} module(s)\n", active.size());
        return {};
    }
    if (nothing) return std::unexpected(std::move(*nothing));
    auto text = docs::plan_toml(plan);
    if (!text)
        return std::unexpected(AppError{"emit plan TOML failed: plan serialize failed: " + text.error().to_string(), {}, qf::core::ErrorCode::IoError});
    if (auto w = write_to_sink(output, *text); !w)
        return std::unexpected(AppError{"emit plan TOML failed: " + w.error().to_string(), {}, qf::core::ErrorCode::IoError});
    return {};
}

}  // namespace qf::installer

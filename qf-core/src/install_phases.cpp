// The run frame and the phases up to post_prefix_setup: preflight with the
// runtime check and the runtime download through Steam, the plugin points,
// verification and unpacking, the placement of the unpacked modules, the
// runtime and the prefix; and the sweep after a cancelled run.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/core/install_steam.hpp"
#include "qf/core/install_unpack.hpp"
#include "qf/core/resume.hpp"

namespace qf::core::install {

namespace fs = std::filesystem;
using qf::config::PluginPhase;
using qf::config::game::Runtime;

namespace {

CoreError cancelled_error() { return CoreError(CoreError::Cancelled{}); }

CoreError io_error(const std::error_code& ec) { return CoreError::io(qf::IoError::from_errno(ec.value())); }

std::string lossy(const fs::path& p) { return qf::text::from_utf8_lossy(p.native()); }

// The installer's own folder in a game folder.
constexpr std::string_view kOwnFolder = ".quenfax";

// The folder of one module id, or none when the id is not a single plain name.
std::optional<fs::path> module_folder(const fs::path& install_dir, const std::string& id) {
    auto rel = qf::safe_relative(id);
    if (!rel || std::distance(rel->begin(), rel->end()) != 1) return std::nullopt;
    return install_dir / *rel;
}

// install_dir joined with the module's sub-path, when it has a usable one.
std::expected<fs::path, CoreError> destination_of(const InstallTarget& t, const std::string& id) {
    auto it = t.install_subpaths.find(id);
    if (it == t.install_subpaths.end() || it->second.empty()) return t.install_dir;
    auto rel = qf::safe_relative(it->second);
    if (!rel)
        return std::unexpected(CoreError::other(
            fmt::format("module {} names an unsafe install sub-path: {}", id, qf::text::debug_quote(it->second))));
    return t.install_dir / *rel;
}

// The installer's folders a module brings along: with a destination of its
// own they go to the install folder's root instead, and never replace what
// stands there.
constexpr std::string_view kShared[] = {".meta", ".media", ".plugins", ".prefix", ".proton"};

// Where each module's files land once the moves at the unpack's end have
// placed them, so that the unpack compares a file with the release's file
// there: none for what those moves look after otherwise (a runtime
// module's files, the installer's folders a module brings, and whatever
// would land in a folder named as one of the run's modules).
Destinations destinations_of(const InstallTarget& t) {
    Destinations d;
    for (const auto& [id, sub] : t.install_subpaths) d.subpaths.emplace(id, sub);
    d.runtimes.insert(t.runtime_modules.begin(), t.runtime_modules.end());
    return d;
}

Placement placement_of(const InstallTarget& t) {
    std::set<std::string, std::less<>> folders;  // the run's module folders
    for (const auto& id : t.modules) {
        if (std::find(t.installed_modules.begin(), t.installed_modules.end(), id) != t.installed_modules.end())
            continue;
        if (module_folder(t.install_dir, id)) folders.insert(id);
    }
    Placement p;
    p.at = [dest = destinations_of(t), folders = std::move(folders)](std::string_view path) -> std::optional<std::string> {
        const auto slash = path.find('/');
        if (slash == std::string_view::npos || !folders.contains(path.substr(0, slash))) return std::nullopt;
        const std::string_view rest = path.substr(slash + 1);
        const std::string_view first = rest.substr(0, rest.find('/'));
        // The installer's folders keep to the moves at the end: the run's
        // own steps (and another installer's, before it finds the folder
        // held) write the game's description there ahead of the unpack.
        if (std::find(std::begin(kShared), std::end(kShared), first) != std::end(kShared)) return std::nullopt;
        auto at = dest.place(path);
        if (!at || folders.contains(std::string_view(*at).substr(0, at->find('/')))) return std::nullopt;
        return at;
    };
    return p;
}

// A plain folder, links not followed.
bool is_plain_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec));
}

void say_warning(RunState& state, const ProgressSender* progress, std::string text) {
    emit(progress, progress::Warning{text});
    state.warnings.push_back(std::move(text));
}

Runtime runtime_word(const GameInfo& game, const InstallTarget& target) {
    return Runtime::parse(target.runtime_override ? *target.runtime_override : game.runtime);
}

bool same_path(const fs::path& a, const fs::path& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The game folder held for one run that writes it: another installer (of
// another user; one user's installs already wait for each other) writing
// the same folder at the same time would move its files away under it.
// The folder itself is locked, so nothing is added to it.
class FolderHold {
public:
    static std::expected<FolderHold, CoreError> take(const fs::path& folder, bool ru) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return FolderHold(-1);  // the unpack names what is wrong with it
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) return FolderHold(fd);
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK) {
            qf::log::warn(kLogTarget, "could not lock {}: {}", lossy(folder), qf::IoError::from_errno(err).to_string());
            return FolderHold(-1);
        }
        qf::IoError e = qf::IoError::from_errno(EBUSY);
        e.message = ru ? fmt::format("в папку игры {} сейчас пишет другой установщик: повторите, когда он закончит",
                                     lossy(folder))
                       : fmt::format("another installer is writing the game folder {}: try again once it has finished",
                                     lossy(folder));
        return std::unexpected(CoreError::io(std::move(e)));
    }
    FolderHold(FolderHold&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    FolderHold& operator=(FolderHold&&) = delete;
    ~FolderHold() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    explicit FolderHold(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace

bool has_packaged_prefix(const qf::source::ArchiveMap& map) {
    const auto matches = [](std::string_view p) {
        while (p.starts_with("./")) p.remove_prefix(2);
        const auto parts = qf::text::split(p, '/');
        if (parts.size() == 1) return parts[0] == "prefix.tar.gz";
        if (parts.size() == 2) return parts[1] == "prefix.tar.gz";
        if (parts.size() == 3) return parts[1] == ".prefix" && parts[2] == "prefix.tar.gz";
        return false;
    };
    for (const auto& [path, entry] : map.files)
        if (matches(path)) return true;
    for (const auto& [id, chunk] : map.chunks)
        for (const auto& f : chunk.files)
            if (matches(f)) return true;
    return false;
}

InstallOutcome outcome_of(const GameInfo& game, const InstallTarget& target, const RunState& state) {
    return InstallOutcome{game.id, target.install_dir, target.modules, {}, state.warnings};
}

// ---- run frame ----------------------------------------------------------------

namespace {

// The bytes of the regular files at and beneath `p`, links not followed.
std::uint64_t bytes_beneath(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    if (ec) return 0;
    if (fs::is_regular_file(st)) {
        const auto n = fs::file_size(p, ec);
        return ec ? 0 : n;
    }
    if (!fs::is_directory(st)) return 0;
    std::uint64_t total = 0;
    fs::recursive_directory_iterator it(p, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (it->is_symlink(fec) || !it->is_regular_file(fec)) continue;
        const auto n = it->file_size(fec);
        if (!fec) total += n;
    }
    return total;
}

void remove_entry(const fs::path& p, CancelSweep& sweep) {
    const std::uint64_t bytes = bytes_beneath(p);
    std::error_code ec;
    const auto n = fs::remove_all(p, ec);  // a link goes, its target stays
    if (ec) {
        const std::string err = qf::IoError::from_errno(ec.value()).to_string();
        qf::log::warn(kLogTarget, "[cancel] could not remove {}: {}", lossy(p), err);
        sweep.kept.push_back(fmt::format("{}: {}", lossy(p), err));
        return;
    }
    if (n == 0 || n == static_cast<std::uintmax_t>(-1)) return;
    qf::log::info(kLogTarget, "[cancel] removed {}", lossy(p));
    sweep.entries += n;
    sweep.bytes += bytes;
}

// Removes every entry beneath `dir` the snapshot did not hold, and goes
// into the real folders it did.
void remove_new_entries(const fs::path& root, const fs::path& dir, const FolderSnapshot& before, CancelSweep& sweep) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    for (const auto& e : entries) {
        const fs::path rel = e.path().lexically_relative(root);
        if (!before.entries.contains(rel)) {
            remove_entry(e.path(), sweep);
        } else if (is_plain_dir(e.path())) {
            remove_new_entries(root, e.path(), before, sweep);
        }
    }
}

}  // namespace

// A folder past this many entries is not listed whole: the sweep then
// keeps to the modules' unpack folders.
constexpr std::size_t kSnapshotLimit = 4'000'000;

FolderSnapshot FolderSnapshot::of(const fs::path& folder) {
    FolderSnapshot out;
    std::error_code ec;
    const auto st = fs::symlink_status(folder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        out.complete = false;
        return out;
    }
    if (!fs::exists(st)) return out;
    out.existed = true;
    if (!fs::is_directory(st)) {
        out.complete = false;
        return out;
    }
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
    if (ec) {
        out.complete = false;
        return out;
    }
    for (; it != end; it.increment(ec)) {
        if (ec || out.entries.size() >= kSnapshotLimit) {
            out.complete = false;
            break;
        }
        out.entries.insert(it->path().lexically_relative(folder));
    }
    if (ec) out.complete = false;
    return out;
}

namespace {

// Whether a module's file, about to be moved to its place, takes the place
// of an entry the folder held when the run began (a folder that meets a
// folder is gone into, not taken): looked at from the entries held, so a
// folder that held little costs little. A folder that could not be listed
// whole may hold anything.
bool places_over(const FolderSnapshot& before, const InstallTarget& target) {
    if (!before.complete) return true;
    // Over an installed release: its description is replaced, and the
    // files it shares with this one take this one's modes.
    if (target.description_waits || !target.installed_chunks.empty()) return true;
    struct Unpacked {
        fs::path folder;  // the module's unpack folder
        fs::path into;    // where its files go, relative to the install folder ("" for the folder itself)
    };
    std::vector<Unpacked> placing;
    std::set<std::string> own{std::string(kOwnFolder)};
    for (const auto& id : target.modules) {
        own.insert(id);
        if (std::find(target.installed_modules.begin(), target.installed_modules.end(), id) !=
                target.installed_modules.end() ||
            std::find(target.runtime_modules.begin(), target.runtime_modules.end(), id) != target.runtime_modules.end())
            continue;
        auto folder = module_folder(target.install_dir, id);
        if (!folder || !is_plain_dir(*folder)) continue;
        auto dest = destination_of(target, id);
        if (!dest) return true;
        fs::path into = dest->lexically_relative(target.install_dir);
        if (into == ".") into.clear();
        placing.push_back({*folder, std::move(into)});
    }
    for (const auto& rel : before.entries) {
        if (rel.empty() || own.contains(rel.begin()->string())) continue;
        for (const auto& u : placing) {
            fs::path inside = rel;
            if (!u.into.empty()) {
                auto [a, b] = std::mismatch(u.into.begin(), u.into.end(), rel.begin(), rel.end());
                if (a != u.into.end() || b == rel.end()) continue;
                inside.clear();
                for (; b != rel.end(); ++b) inside /= *b;
            }
            std::error_code ec;
            const auto coming = fs::symlink_status(u.folder / inside, ec);
            if (ec || !fs::exists(coming)) continue;
            const auto there = fs::symlink_status(target.install_dir / rel, ec);
            if (!ec && fs::is_directory(there) && fs::is_directory(coming)) continue;
            return true;
        }
    }
    return false;
}

}  // namespace

void SweepReport::look(const fs::path& folder) {
    if (before) return;
    before = FolderSnapshot::of(folder);
    if (!before->complete)
        qf::log::warn(kLogTarget, "[cancel] could not list {}: a stop that deletes keeps to the modules' folders",
                      lossy(folder));
    start.store(before->complete ? 1 : 2);
}

std::expected<InstallOutcome, CoreError> InstallPipeline::run(UnpackSource& source, const GameInfo& game,
                                                              const InstallTarget& target,
                                                              const ProgressSender* progress) {
    // What was there before is looked at only when a stop may delete.
    std::optional<FolderSnapshot> own;
    const FolderSnapshot* before = nullptr;
    if (delete_on_cancel) {
        if (sweep_report) {
            sweep_report->look(target.install_dir);
            before = &*sweep_report->before;
        } else {
            own = FolderSnapshot::of(target.install_dir);
            before = &*own;
        }
    }
    before_ = before;
    placed_ = placed_over_ = false;
    auto result = run_phases(source, game, target, progress);
    before_ = nullptr;
    if (result && target.description_waits)
        if (auto clean = qf::check_no_links(target.install_dir, kOwnFolder); clean) {
            std::error_code ec;
            fs::remove_all(waiting_description(target.install_dir), ec);
        }
    if (result || !result.error().is<CoreError::Cancelled>() || !delete_on_cancel || !delete_on_cancel->load())
        return result;

    // The sweep of a cancelled run: the modules' unpack folders (named by
    // their ids, written only by an install of them), then every entry this
    // run created, as the snapshot tells.
    CancelSweep sweep;
    sweep.known = before && before->complete;
    if (placed_ && placed_over_) {
        // The run's files already stand where the folder's own stood: the
        // entries it added are part of the game now (an update's files
        // would be left half the one release, half the other), and what
        // they replaced is gone. Nothing is removed; the ledger stays, so
        // the next run into the folder finishes the install.
        qf::log::info(kLogTarget,
                      "[cancel] the run's files already stand in place of what the folder held: nothing removed, "
                      "the next run finishes the install");
        sweep.placed = true;
        if (sweep_report && sweep_report->done) sweep_report->done(sweep);
        return result;
    }
    for (const auto& id : target.modules) {
        auto folder = module_folder(target.install_dir, id);
        if (!folder) {
            qf::log::warn(kLogTarget, "[cancel] module id {} is not a folder name; left alone", qf::text::debug_quote(id));
            continue;
        }
        if (is_plain_dir(*folder)) remove_entry(*folder, sweep);
    }
    if (sweep.known && is_plain_dir(target.install_dir)) remove_new_entries(target.install_dir, target.install_dir, *before, sweep);
    resume::Ledger::clear(target.install_dir);
    // An installer's folder this run made goes too once it is empty: what
    // reached it while the sweep ran (the ledger, cleared just now) no
    // longer keeps it.
    if (sweep.known && !before->entries.contains(fs::path(kOwnFolder))) {
        const fs::path own_folder = target.install_dir / kOwnFolder;
        std::error_code ec;
        if (is_plain_dir(own_folder) && fs::is_empty(own_folder, ec) && !ec && fs::remove(own_folder, ec) && !ec)
            ++sweep.entries;
    }
    // The game folder itself goes when this run made it (or, not knowing,
    // when the sweep emptied it).
    if (sweep.known ? !before->existed : sweep.entries != 0) {
        std::error_code ec;
        if (is_plain_dir(target.install_dir) && fs::is_empty(target.install_dir, ec) && !ec &&
            fs::remove(target.install_dir, ec) && !ec)
            sweep.folder_removed = true;
    }
    if (sweep.entries == 0) qf::log::info(kLogTarget, "[cancel] nothing of ours left to remove");
    else qf::log::info(kLogTarget, "[cancel] {} entries removed, {} bytes", sweep.entries, sweep.bytes);
    for (const auto& kept : sweep.kept) qf::log::warn(kLogTarget, "[cancel] Не удалось удалить {}", kept);
    if (sweep_report && sweep_report->done) sweep_report->done(sweep);
    return result;
}

std::expected<InstallOutcome, CoreError> InstallPipeline::run_phases(UnpackSource& source, const GameInfo& game,
                                                                     const InstallTarget& target,
                                                                     const ProgressSender* progress) {
    if (cancelled()) return std::unexpected(cancelled_error());
    if (!steam) steam = system_steam();
    if (!runtime) runtime = system_runtime();

    RunState state;
    state.started = time().wall_now();
    state.ru_flag = russian(target.lang);
    const bool ru = state.ru_flag;

    // 1: preflight.
    emit(progress, progress::PhaseStarted{InstallPhase::Preflight});
    if (target.close_steam && needs_steam_closed(game, target) && !steam->debugger_answers()) {
        if (stand_down) state.stood_down = stand_down->stand_down(*this, ru, state.warnings, progress);
        steam->forget_answer();
        if (stand_down)
            if (auto refused = stand_down->refusal()) return std::unexpected(*refused);
    }
    state.packaged_prefix = has_packaged_prefix(source.archive_map());
    if (target.steam_root) {
        const Runtime word = runtime_word(game, target);
        if (word.kind == Runtime::Kind::Custom || word.kind == Runtime::Kind::SteamRuntime) {
            auto choice = check_runtime(game, target, state, progress);
            if (!choice) return std::unexpected(choice.error());
            state.runtime_choice = std::move(*choice);
        }
    }

    // 2: pre_install plugins.
    emit(progress, progress::PhaseStarted{InstallPhase::PreInstallPlugins});
    if (auto r = run_plugins(InstallPhase::PreInstallPlugins, state.warnings, progress); !r)
        return std::unexpected(r.error());

    // 4: unpack.
    emit(progress, progress::PhaseStarted{InstallPhase::Unpack});
    {
        std::error_code ec;
        fs::create_directories(target.install_dir, ec);
        if (ec) {
            qf::IoError e = qf::IoError::from_errno(ec.value());
            e.message = fmt::format("the install folder {} could not be made: {}",
                                    qf::text::from_utf8_lossy(target.install_dir.native()), e.message);
            return std::unexpected(CoreError::io(std::move(e)));
        }
    }
    auto hold = FolderHold::take(target.install_dir, ru);
    if (!hold) return std::unexpected(hold.error());
    std::optional<std::vector<std::string>> to_unpack;
    std::vector<qf::source::KeptFile> kept;
    if (target.modules.empty()) {
        to_unpack.emplace();
    } else {
        std::vector<std::string> left;
        for (const auto& id : target.modules)
            if (std::find(target.installed_modules.begin(), target.installed_modules.end(), id) ==
                target.installed_modules.end())
                left.push_back(id);
        if (!left.empty()) to_unpack = std::move(left);
    }
    if (!target.installed_modules.empty()) {
        qf::log::info(kLogTarget, "[unpack] skipping {} already-installed module(s)", target.installed_modules.size());
        std::string ids;
        for (const auto& id : target.installed_modules) ids += (ids.empty() ? "" : ", ") + id;
        emit(progress, progress::Note{fmt::format(
                           "{}: {}", ru ? "уже установлено, распаковка пропущена" : "already installed, unpack skipped",
                           ids)});
    }
    if (!to_unpack) {
        qf::log::info(kLogTarget, "[unpack] nothing to write: every chosen module is already installed");
        step_note(progress, ru, "распаковывать нечего — всё выбранное уже установлено",
                  "nothing to unpack — everything chosen is already installed");
    } else {
        std::optional<SkipPlan> skip;
        std::set<fs::path> touched;
        const bool wild = std::any_of(target.operations.begin(), target.operations.end(), [](const auto& op) {
            return op.target.find_first_of("*?") != std::string::npos;
        });
        if (!target.installed_chunks.empty() && !wild) {
            for (const auto& op : target.operations) touched.insert(target.install_dir / op.target);
            skip.emplace();
            skip->installed = &target.installed_chunks;
            skip->touched = &touched;
            skip->resolve = [&target, dest = destinations_of(target)](std::string_view path) -> std::optional<fs::path> {
                auto at = dest.place(path);
                if (!at) return std::nullopt;
                return target.install_dir / *at;
            };
        }
        std::chrono::system_clock::time_point begun = state.started;
        Placement place = placement_of(target);
        place.kept = &kept;
        if (auto r = verify_then_unpack(source, target.install_dir, game.id, *to_unpack, ru, progress,
                                        skip ? &*skip : nullptr, &begun, &place);
            !r)
            return std::unexpected(r.error());
        state.started = std::min(state.started, begun);
    }
    // Whether the files about to be placed take the places of what the
    // folder held: looked at while they still wait in the modules' folders.
    const bool over = !before_ || places_over(*before_, target);
    if (auto r = place_modules(target, state, progress); !r) return std::unexpected(r.error());
    placed_ = true;
    placed_over_ = over;
    emit(progress, progress::Placed{over});
    // The files the new release shares with the one that stood here get
    // its modes only now: until the move above, that release stayed whole.
    if (auto r = qf::source::settle_kept(target.install_dir, kept); !r)
        return std::unexpected(CoreError::io(r.error()));
    if (auto r = runtime->run_operations(target, 0, std::nullopt, ru, state.warnings, progress); !r)
        return std::unexpected(r.error());

    // 5: post_unpack plugins.
    emit(progress, progress::PhaseStarted{InstallPhase::PostUnpackPlugins});
    if (auto r = run_plugins(InstallPhase::PostUnpackPlugins, state.warnings, progress); !r)
        return std::unexpected(r.error());

    // 6: proton_acquire.
    if (cancelled()) return std::unexpected(cancelled_error());
    emit(progress, progress::PhaseStarted{InstallPhase::ProtonAcquire});
    if (target.steam_app) {
        qf::log::info(kLogTarget,
                      "[phase] proton_acquire, prefix_setup — skipped: Steam game {} has its own runtime and prefix "
                      "(ADR 0031)",
                      *target.steam_app);
    } else {
        auto prepared = runtime->run_proton_acquire(game, target, state.runtime_choice, state.warnings, progress);
        if (!prepared) return std::unexpected(prepared.error());
        state.prepared = std::move(*prepared);
        // The prefix of the game's own entry that the run replaces under a
        // new app id is set up where it is; it goes to the new id with the
        // entry.
        if (state.prepared) {
            PreparedProton& p = *state.prepared;
            for (const auto& c : prefixes_to_carry(game, target)) {
                if (p.compatdata.filename() != std::to_string(c.to)) continue;
                std::error_code ec;
                fs::remove(p.compatdata, ec);  // the folder just made, while empty
                p.compatdata = p.compatdata.parent_path() / std::to_string(c.from);
                p.carried = true;
                qf::log::info(kLogTarget, "  {}: the prefix is set up in {}, the game's entry's until now", c.key,
                              qf::text::from_utf8_lossy(p.compatdata.native()));
            }
        }
    }

    // 7: prefix_setup.
    if (cancelled()) return std::unexpected(cancelled_error());
    emit(progress, progress::PhaseStarted{InstallPhase::PrefixSetup});
    std::optional<fs::path> prefix;
    if (state.prepared) {
        const Runtime word = runtime_word(game, target);
        if (word.kind != Runtime::Kind::Custom) {
            qf::log::info(kLogTarget, "[phase] prefix_setup — skipped: {} runs the game without wine",
                          target.runtime_override ? *target.runtime_override : game.runtime);
        } else {
            runtime->run_prefix_setup(game.shortcut_configs.size(), target, *state.prepared, state.warnings, progress);
        }
        prefix = state.prepared->compatdata;
    }
    if (auto r = runtime->run_operations(target, 1, prefix, ru, state.warnings, progress); !r)
        return std::unexpected(r.error());

    // 8: post_prefix_setup plugins.
    if (cancelled()) return std::unexpected(cancelled_error());
    emit(progress, progress::PhaseStarted{InstallPhase::PostPrefixSetupPlugins});
    if (state.prepared) runtime->run_reg_import(target, *state.prepared, state.warnings, progress);
    if (auto r = run_plugins(InstallPhase::PostPrefixSetupPlugins, state.warnings, progress); !r)
        return std::unexpected(r.error());

    // 9 on.
    if (cancelled()) return std::unexpected(cancelled_error());
    emit(progress, progress::PhaseStarted{InstallPhase::SteamIntegration});
    if (later) return later->run(*this, state, source, game, target, progress);
    return outcome_of(game, target, state);
}

// ---- plugin points ------------------------------------------------------------

std::expected<void, CoreError> InstallPipeline::run_plugins(InstallPhase phase, std::vector<std::string>&,
                                                            const ProgressSender* progress) {
    if (!plugin_host) return {};
    std::vector<PluginPhase> phases;
    switch (phase) {
        case InstallPhase::PreInstallPlugins: phases = {PluginPhase::PreInstall}; break;
        case InstallPhase::PostUnpackPlugins: phases = {PluginPhase::PostUnpack}; break;
        case InstallPhase::PostPrefixSetupPlugins: phases = {PluginPhase::PostPrefixSetup, PluginPhase::PostRegImport}; break;
        case InstallPhase::PostSteamPlugins: phases = {PluginPhase::PostSteamIntegration}; break;
        case InstallPhase::PostAllPlugins: phases = {PluginPhase::PostAll}; break;
        default: return {};
    }
    for (const auto p : phases) {
        auto r = plugin_host->run_phase_told(
            p, plugin_values,
            [progress](PluginMessage m) {
                emit(progress, progress::PluginStatus{std::move(m.plugin), std::move(m.text), std::move(m.level)});
            },
            [progress](const std::string& id) { emit(progress, progress::PluginStarted{id}); });
        if (!r) {
            emit(progress, progress::Failed{r.error().to_string(), "PLUGIN_FAILED"});
            return r;
        }
    }
    return {};
}

// ---- runtime check ------------------------------------------------------------

std::expected<std::optional<std::string>, CoreError> InstallPipeline::check_runtime(const GameInfo& game,
                                                                                    const InstallTarget& target,
                                                                                    RunState& state,
                                                                                    const ProgressSender* progress) {
    if (!runtime) runtime = system_runtime();
    const fs::path& root = *target.steam_root;
    const Runtime word = runtime_word(game, target);
    const std::string wanted = proton::normalize_name(word.text).value_or(word.text);
    const bool carries = !target.runtime_modules.empty();
    auto installed = runtime->list_installed(root);
    auto situation = proton::situation(wanted, carries, installed);
    qf::log::info(kLogTarget, "[runtime] {}: {}", wanted, proton::debug(situation));

    if (std::holds_alternative<proton::Ready>(situation)) return std::nullopt;
    if (std::holds_alternative<proton::WillInstall>(situation)) {
        const std::string text = wanted + " будет установлен из пакета";
        qf::log::info(kLogTarget, "[runtime] {}", text);
        emit(progress, progress::Note{text});
        return std::nullopt;
    }
    if (asker) {
        while (true) {
            installed = runtime->list_installed(root);
            situation = proton::situation(wanted, carries, installed);
            if (std::holds_alternative<proton::Ready>(situation) || std::holds_alternative<proton::WillInstall>(situation)) {
                qf::log::info(kLogTarget, "[runtime] {}: {}", wanted, proton::debug(situation));
                return std::nullopt;
            }
            const Resolution a = ask(question::RuntimeMissing{word.text, installed, situation});
            if (std::holds_alternative<answer::Retry>(a)) continue;
            if (std::holds_alternative<answer::Alternative>(a)) {
                say_warning(state, progress, "рантайм " + wanted + " не найден — установка продолжится без него");
                return std::nullopt;
            }
            if (const auto* use = std::get_if<answer::Use>(&a)) {
                const std::string text = "рантайм заменён на " + use->name + " (сборка просила " + wanted + ")";
                qf::log::info(kLogTarget, "[runtime] {}", text);
                state.warnings.push_back(text);
                emit(progress, progress::Note{text});
                return use->name;
            }
            return std::unexpected(CoreError::proton_unavailable(
                state.ru_flag ? "Нужен " + wanted + ", но его нет ни на этой машине, ни в сборке."
                              : wanted + " is needed, and it is neither on this machine nor in the package."));
        }
    }

    qf::log::warn(kLogTarget, "[runtime] {}: {}, nobody to ask", wanted, proton::debug(situation));
    const bool needs_prefix =
        std::any_of(target.modules.begin(), target.modules.end(),
                    [&](const std::string& id) {
                        auto it = game.module_prefix_needs.find(id);
                        return it != game.module_prefix_needs.end() && !it->second.empty();
                    }) ||
        state.packaged_prefix ||
        std::any_of(target.operations.begin(), target.operations.end(),
                    [](const auto& op) { return op.where == qf::config::module::OperationRoot::Prefix; }) ||
        game.shortcut_configs.size() >= 2;
    if (std::holds_alternative<proton::SteamMissing>(situation) && !game.shortcut_configs.empty() && needs_prefix) {
        if (auto r = fetch_from_steam(wanted, root, target.lang, progress); !r) return std::unexpected(r.error());
    }
    return std::nullopt;
}

std::expected<void, CoreError> InstallPipeline::fetch_from_steam(const std::string& wanted, const fs::path& steam_root,
                                                                 std::string_view lang, const ProgressSender* progress) {
    if (!steam) steam = system_steam();
    if (!runtime) runtime = system_runtime();
    const bool ru = russian(lang);
    const auto say = [&](const std::string& text) {
        qf::log::info(kLogTarget, "[runtime] {}", text);
        emit(progress, progress::Note{text});
    };
    const auto fail = [&] {
        return std::unexpected(CoreError::proton_unavailable(
            ru ? "Нужен " + wanted +
                     ", а Steam его не поставил. Установи его в Steam (Библиотека → Инструменты) и запусти установку снова."
               : wanted +
                     " is needed and Steam did not install it. Install it in Steam (Library → Tools) and start the "
                     "install again."));
    };
    const auto app_id = proton::steam_appid(wanted);
    if (!app_id) return fail();
    if (auto r = steam->install_app(*app_id); !r) {
        qf::log::warn(kLogTarget, "[runtime] the debugger did not start the install: {}", r.error());
        return fail();
    }
    say(ru ? wanted + " нет на диске — Steam ставит его, жду" : wanted + " is not on disk — Steam is installing it, waiting");
    Clock& clock = time();
    const auto start = clock.now();
    auto last_poll = start;
    using namespace std::chrono_literals;
    while (clock.now() - start < 900s) {
        if (cancelled()) return std::unexpected(cancelled_error());
        if (runtime->is_installed(wanted, steam_root)) {
            say(ru ? wanted + " установлен через Steam" : wanted + " installed through Steam");
            return {};
        }
        if (clock.now() - last_poll >= 30s) {
            last_poll = clock.now();
            if (auto st = steam->app_state(steam_root, *app_id)) {
                if (const auto* d = std::get_if<steam::app::Downloading>(&*st); d && d->bytes_to_download != 0) {
                    const std::uint64_t pct = d->bytes_downloaded * 100 / d->bytes_to_download;
                    say(ru ? fmt::format("Steam качает {}: {}%", wanted, pct)
                           : fmt::format("Steam is downloading {}: {}%", wanted, pct));
                }
            }
        }
        clock.sleep_for(2s);
    }
    return fail();
}

// ---- module placement -----------------------------------------------------------

namespace {

// Renames files over files on a few threads of their own while the walk
// goes on: the rename frees the blocks of the file it replaces inside the
// call, which on a disk that discards freed blocks waits on the device for
// each one. Once one fails the rest are not moved (they stay where they
// wait); `finish` waits for every rename and gives the first failure.
class OverRenames {
public:
    OverRenames() = default;
    OverRenames(const OverRenames&) = delete;
    OverRenames& operator=(const OverRenames&) = delete;
    ~OverRenames() { (void)finish(); }

    void add(fs::path from, fs::path to) {
        {
            std::lock_guard lk(mu_);
            queue_.emplace_back(std::move(from), std::move(to));
        }
        // One thread more for each file handed over, up to a few.
        if (threads_.size() < std::clamp(std::thread::hardware_concurrency(), 2u, 8u))
            threads_.emplace_back([this] { work(); });
        ready_.notify_one();
    }

    std::optional<CoreError> finish() {
        {
            std::lock_guard lk(mu_);
            closed_ = true;
        }
        ready_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
        std::lock_guard lk(mu_);
        return std::exchange(failed_, std::nullopt);
    }

private:
    void work() {
        std::unique_lock lk(mu_);
        while (true) {
            ready_.wait(lk, [&] { return closed_ || !queue_.empty(); });
            if (queue_.empty()) return;
            auto [from, to] = std::move(queue_.front());
            queue_.pop_front();
            if (failed_) continue;
            lk.unlock();
            const int err = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
            lk.lock();
            if (err != 0 && !failed_) {
                const qf::IoError os = qf::IoError::from_errno(err);
                failed_ = CoreError::io(qf::IoError{
                    os.kind, err, fmt::format("cannot move {} over {}: {}", lossy(from), lossy(to), os.message)});
            }
        }
    }

    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<std::pair<fs::path, fs::path>> queue_;
    bool closed_ = false;
    std::optional<CoreError> failed_;
    std::vector<std::thread> threads_;
};

// merge_into's walk: files over files go to `over`; the folders it empties
// are listed in `emptied`, deepest first, to be removed once they are.
std::expected<void, CoreError> merge_entries(const fs::path& from, const fs::path& to, bool replace,
                                             OverRenames& over, std::vector<fs::path>& emptied) {
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec) return std::unexpected(io_error(ec));
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(io_error(ec));
        entries.push_back(*it);
    }
    for (const auto& entry : entries) {
        const fs::path path = to / entry.path().filename();
        const fs::file_status there = fs::status(path, ec);  // links followed
        if (ec || !fs::exists(there)) {
            // Nothing there, or a dangling link: rename replaces the name
            // itself and never writes through a link.
            ec.clear();
            fs::rename(entry.path(), path, ec);
            if (ec) return std::unexpected(io_error(ec));
            continue;
        }
        const fs::file_status own = fs::symlink_status(entry.path(), ec);
        if (ec) return std::unexpected(io_error(ec));
        const bool there_link = fs::is_symlink(fs::symlink_status(path, ec));
        if (ec) return std::unexpected(io_error(ec));
        const bool there_dir = fs::is_directory(there);
        if (fs::is_directory(own) && there_link) {
            // A link is never descended into, and a folder left unplaced
            // behind it would be a game missing its files: the run stops
            // and names it.
            return std::unexpected(CoreError::io(
                qf::IoError::invalid_data(fmt::format("refusing to go through symbolic link {}", path.string()))));
        }
        if (fs::is_symlink(own)) {
            // A link of the package where something stands already: it
            // replaces a file or a link, yields to what is kept (no
            // replacement), and never takes a folder's place. It is never
            // left behind in the module's folder either: a link over a
            // folder stops the run and is named.
            if (!replace) {
                fs::remove(entry.path(), ec);
                if (ec) return std::unexpected(io_error(ec));
            } else if (there_dir && !there_link) {
                return std::unexpected(CoreError::io(qf::IoError::invalid_data(fmt::format(
                    "refusing to place symbolic link {} over the folder {}", entry.path().string(), path.string()))));
            } else {
                fs::rename(entry.path(), path, ec);
                if (ec) return std::unexpected(io_error(ec));
            }
            continue;
        }
        const bool own_dir = fs::is_directory(own);
        if (own_dir != there_dir && !(there_link && !own_dir)) {
            // A folder where a file stands, or a file where a folder stands:
            // neither can take the other's place. Under the folders that
            // keep what is there it yields; a module's own entry left
            // unplaced would be a game missing its files, so the run stops
            // and names both.
            if (!replace) {
                fs::remove_all(entry.path(), ec);
                if (ec) return std::unexpected(io_error(ec));
                continue;
            }
            return std::unexpected(CoreError::io(qf::IoError::invalid_data(
                own_dir ? fmt::format("refusing to place the folder {} over the file {}", entry.path().string(),
                                      path.string())
                        : fmt::format("refusing to place the file {} over the folder {}", entry.path().string(),
                                      path.string()))));
        }
        if (own_dir && there_dir) {
            if (auto r = merge_entries(entry.path(), path, replace, over, emptied); !r) return r;
            emptied.push_back(entry.path());
        } else if (fs::is_regular_file(own) && (!there_dir || there_link)) {
            if (replace) {
                // Over a link, the link itself is replaced; what it points
                // to is not touched.
                over.add(entry.path(), path);
            } else {
                fs::remove(entry.path(), ec);
                ec.clear();
            }
        }
    }
    return {};
}

}  // namespace

std::expected<void, CoreError> merge_into(const fs::path& from, const fs::path& to, bool replace) {
    OverRenames over;
    std::vector<fs::path> emptied;
    auto r = merge_entries(from, to, replace, over, emptied);
    auto failed = over.finish();
    if (!r) return r;
    if (failed) return std::unexpected(std::move(*failed));
    for (const auto& folder : emptied) {
        std::error_code ec;
        fs::remove(folder, ec);  // only when empty
    }
    return {};
}

fs::path waiting_description(const fs::path& install_dir) { return install_dir / kOwnFolder / "description"; }

namespace {

// The new release's description and plugins, waiting in the installer's
// folder, over the install folder's own: copied, not moved, since the
// run's later plugins run from where they wait. The folder goes once the
// run has ended well.
std::expected<void, CoreError> place_waiting_description(const fs::path& install_dir) {
    const fs::path from = waiting_description(install_dir);
    if (!is_plain_dir(from)) return {};
    for (const std::string_view name : {std::string_view(".meta"), std::string_view(".plugins")}) {
        const fs::path part = from / name;
        if (!is_plain_dir(part)) continue;
        // A link planted at the name is replaced by a real folder.
        auto into = qf::open_folder_beneath(install_dir, name);
        if (!into) return std::unexpected(CoreError::io(into.error()));
        const bool copied = qf::copy_tree_at(part, *into, install_dir / name);
        ::close(*into);
        if (!copied)
            return std::unexpected(CoreError::io(qf::IoError{
                qf::IoErrorKind::Other, 0,
                fmt::format("the game's {} could not be copied from {} to {}", name, lossy(part), lossy(install_dir / name))}));
        qf::log::info(kLogTarget, "[unpack] {} of the new release placed", name);
    }
    return {};
}

}  // namespace

std::expected<void, CoreError> InstallPipeline::place_modules(const InstallTarget& target, RunState& state,
                                                              const ProgressSender* progress) {
    if (!runtime) runtime = system_runtime();
    for (const auto& id : target.modules) {
        if (std::find(target.installed_modules.begin(), target.installed_modules.end(), id) !=
            target.installed_modules.end())
            continue;
        auto folder = module_folder(target.install_dir, id);
        if (!folder || !is_plain_dir(*folder)) continue;
        std::error_code ec;

        if (std::find(target.runtime_modules.begin(), target.runtime_modules.end(), id) != target.runtime_modules.end()) {
            if (!target.steam_root) continue;
            const std::string name = lossy(folder->filename());
            step_note(progress, state.ru_flag, "Распаковываю Proton из пакета: " + name,
                      "Unpacking the packaged Proton: " + name);
            auto installed = runtime->install_bundled(*folder, *target.steam_root);
            if (installed) {
                qf::log::info(kLogTarget, "[runtime] installed {} from the package", *installed);
                step_note(progress, state.ru_flag, "рантайм из сборки установлен: " + *installed,
                          "runtime installed from the package: " + *installed);
                fs::remove_all(*folder, ec);
            } else {
                const std::string text = "рантайм из сборки не установился: " + installed.error().to_string();
                qf::log::warn(kLogTarget, "[runtime] {}", text);
                say_warning(state, progress, text);
            }
            continue;
        }

        auto dest = destination_of(target, id);
        if (!dest) return std::unexpected(dest.error());
        if (!same_path(*dest, target.install_dir)) {
            for (const auto name : kShared) {
                const fs::path shared = *folder / name;
                if (!is_plain_dir(shared)) continue;
                const fs::path root_shared = target.install_dir / name;
                // A link planted in the root by an earlier module is not a way out.
                if (auto links = qf::check_no_links(target.install_dir, name); !links)
                    return std::unexpected(CoreError::io(links.error()));
                fs::create_directories(root_shared, ec);
                if (ec) return std::unexpected(io_error(ec));
                if (auto r = merge_into(shared, root_shared, false); !r) return r;
                fs::remove(shared, ec);
                ec.clear();
                qf::log::info(kLogTarget, "[unpack] {} — to the install root, not the module's subdir", name);
            }
        }
        // No folder on the way to the destination may be a link.
        if (auto rel = fs::relative(*dest, target.install_dir, ec); !ec && !rel.empty() && rel != ".") {
            if (auto links = qf::check_no_links(target.install_dir, rel); !links)
                return std::unexpected(CoreError::io(links.error()));
        }
        fs::create_directories(*dest, ec);
        if (ec) return std::unexpected(io_error(ec));
        if (auto r = merge_into(*folder, *dest, true); !r) return r;
        fs::remove(*folder, ec);
    }
    if (target.description_waits) return place_waiting_description(target.install_dir);
    return {};
}

}  // namespace qf::core::install

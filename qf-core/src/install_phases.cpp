// The run frame and the phases up to post_prefix_setup: preflight with the
// runtime check and the runtime download through Steam, the plugin points,
// verification and unpacking, the placement of the unpacked modules, the
// runtime and the prefix; and the sweep after a cancelled run.

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qf/common/files.hpp"
#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/core/install_steam.hpp"
#include "qf/core/install_unpack.hpp"
#include "qf/core/resume.hpp"
#include "qf/library/atomic.hpp"
#include "qf/source/lib.hpp"

namespace qf::core::install {

namespace fs = std::filesystem;
using qf::config::PluginPhase;
using qf::config::game::Runtime;

namespace {

CoreError cancelled_error() { return CoreError(CoreError::Cancelled{}); }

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

namespace {
void write_placed_list(const fs::path& install_dir, const qf::source::ArchiveMap& map, const InstallTarget& target);
}  // namespace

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
    if (to_unpack) write_placed_list(target.install_dir, source.archive_map(), target);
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

// An open folder of a merge and the path that names it in messages.
class HeldFolder {
public:
    HeldFolder(int fd, fs::path shown) : fd_(fd), shown_(std::move(shown)) {}
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    const fs::path& shown() const { return shown_; }

private:
    int fd_;
    fs::path shown_;
};
using Held = std::shared_ptr<const HeldFolder>;

CoreError failed_at(const std::string& what, int err) {
    const qf::IoError os = qf::IoError::from_errno(err);
    return CoreError::io(qf::IoError{os.kind, err, fmt::format("{}: {}", what, os.message)});
}

CoreError refused(std::string text) { return CoreError::io(qf::IoError::invalid_data(std::move(text))); }

// One file renamed over another between two held folders.
struct OverMove {
    Held from;
    Held to;
    std::string name;
};

// Renames files over files on a few threads of their own while the walk
// goes on: the rename frees the blocks of the file it replaces inside the
// call, which on a disk that discards freed blocks waits on the device for
// each one. The threads get the open folders, never paths. Once one fails
// the rest are not moved (they stay where they wait); `finish` waits for
// every rename and gives the first failure.
class OverRenames {
public:
    OverRenames() = default;
    OverRenames(const OverRenames&) = delete;
    OverRenames& operator=(const OverRenames&) = delete;
    ~OverRenames() { (void)finish(); }

    void add(OverMove move) {
        {
            std::unique_lock lk(mu_);
            // The queue holds its folders open: it is kept short.
            room_.wait(lk, [&] { return queue_.size() < kQueued || failed_; });
            if (failed_) return;
            queue_.push_back(std::move(move));
        }
        // One thread more for each file handed over, up to a few.
        if (threads_.size() < std::clamp(std::thread::hardware_concurrency(), 2u, 8u))
            threads_.emplace_back([this] { work(); });
        ready_.notify_one();
    }

    bool failed() {
        std::lock_guard lk(mu_);
        return failed_.has_value();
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
        queue_.clear();
        return std::exchange(failed_, std::nullopt);
    }

private:
    static constexpr std::size_t kQueued = 1024;

    void work() {
        std::unique_lock lk(mu_);
        while (true) {
            ready_.wait(lk, [&] { return closed_ || !queue_.empty(); });
            if (queue_.empty()) return;
            OverMove m = std::move(queue_.front());
            queue_.pop_front();
            room_.notify_one();
            if (failed_) continue;
            lk.unlock();
            const int err = ::renameat(m.from->fd(), m.name.c_str(), m.to->fd(), m.name.c_str()) == 0 ? 0 : errno;
            lk.lock();
            if (err != 0 && !failed_) {
                failed_ = failed_at(fmt::format("cannot move {} over {}", lossy(m.from->shown() / m.name),
                                                lossy(m.to->shown() / m.name)),
                                    err);
                room_.notify_all();
            }
        }
    }

    std::mutex mu_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<OverMove> queue_;
    bool closed_ = false;
    std::optional<CoreError> failed_;
    std::vector<std::thread> threads_;
};

// What the merge does with one entry of the folder it empties.
enum class Step : std::uint8_t {
    Move,       // nothing stands there: the entry is renamed to its place
    Over,       // a file over a file or a link, on the rename threads
    LinkOver,   // a link of the package over a file or a link
    Drop,       // the entry yields to what is kept there
    ClearFile,  // the installed release's file goes, then the folder takes its place
    ClearTree,  // the installed release's folder goes, then the file takes its place
};

struct Planned {
    Step step;
    std::string name;
};

// A folder both sides hold: what goes on in it, found by the walk before
// the first move, and the folders below it that both sides hold.
struct PlanFolder {
    std::string name;
    dev_t from_dev = 0, to_dev = 0;
    ino_t from_ino = 0, to_ino = 0;
    std::vector<Planned> steps;
    std::vector<PlanFolder> below;
};

// The names in an open folder with their kinds (DT_*; DT_UNKNOWN when the
// file system does not say).
std::expected<std::vector<std::pair<std::string, unsigned char>>, CoreError> names_in(int fd, const fs::path& shown) {
    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return std::unexpected(failed_at(fmt::format("cannot read the folder {}", lossy(shown)), errno));
    DIR* d = ::fdopendir(dup);
    if (!d) {
        const int err = errno;
        ::close(dup);
        return std::unexpected(failed_at(fmt::format("cannot read the folder {}", lossy(shown)), err));
    }
    ::rewinddir(d);
    std::vector<std::pair<std::string, unsigned char>> out;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") out.emplace_back(std::string(n), e->d_type);
        errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) return std::unexpected(failed_at(fmt::format("cannot read the folder {}", lossy(shown)), err));
    return out;
}

// Removes the entry `name` of the open folder `dir`, a folder with all it
// holds, links not followed: false (errno set) when something stays.
bool remove_tree_at(int dir, const std::string& name) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    auto names = names_in(fd, name);
    bool ok = names.has_value();
    if (ok)
        for (const auto& [n, type] : *names) ok = remove_tree_at(fd, n) && ok;
    ::close(fd);
    if (!ok) return false;
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

constexpr std::uint64_t kUnchangeable = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;

// Whether the entry looked at with `sx` is marked immutable or append-only
// (neither renamed, replaced nor removed, by root either): from its
// attributes, or, where the file system does not report them there, its
// flags.
bool unchangeable(int dir, const std::string& name, const struct statx& sx) {
    if ((sx.stx_attributes_mask & kUnchangeable) == kUnchangeable) return (sx.stx_attributes & kUnchangeable) != 0;
    if (!S_ISREG(sx.stx_mode) && !S_ISDIR(sx.stx_mode)) return false;
    const int fd = name.empty() ? ::fcntl(dir, F_DUPFD_CLOEXEC, 0)
                                : ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool got = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return got && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// Fails naming the folder when entries cannot be added to it or taken
// from it: a folder this user may not write, one marked immutable or
// append-only, a file system mounted read-only.
std::expected<void, CoreError> can_change(int fd, const fs::path& shown, const struct statx& sx) {
    if (unchangeable(fd, "", sx))
        return std::unexpected(failed_at(
            fmt::format("cannot move files in {}: the folder is marked immutable or append-only", lossy(shown)), EPERM));
    if (::faccessat(fd, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) != 0 && errno != EINVAL && errno != ENOSYS)
        return std::unexpected(failed_at(fmt::format("cannot move files in {}", lossy(shown)), errno));
    return {};
}

// statx of `name` in `dir` (of the folder itself for ""), links not
// followed: 0, or the error number.
int look(int dir, const std::string& name, struct statx& sx) {
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name.empty() ? AT_EMPTY_PATH : 0);
    return ::statx(dir, name.c_str(), flags, STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO, &sx) == 0 ? 0 : errno;
}

struct MergeWalk {
    bool replace;
    const MergeOptions& options;

    // The walk before any move: every entry of `from` is matched with what
    // stands at its name in `to`, and whatever the merge would refuse, or
    // could not do, fails here, naming the path.
    std::expected<void, CoreError> plan(int from, const fs::path& from_shown, int to, const fs::path& to_shown,
                                        const std::string& rel, PlanFolder& out) {
        struct statx from_sx {}, to_sx {};
        if (const int err = look(from, "", from_sx); err != 0)
            return std::unexpected(failed_at(fmt::format("cannot look at {}", lossy(from_shown)), err));
        if (const int err = look(to, "", to_sx); err != 0)
            return std::unexpected(failed_at(fmt::format("cannot look at {}", lossy(to_shown)), err));
        out.from_dev = makedev(from_sx.stx_dev_major, from_sx.stx_dev_minor);
        out.to_dev = makedev(to_sx.stx_dev_major, to_sx.stx_dev_minor);
        out.from_ino = from_sx.stx_ino;
        out.to_ino = to_sx.stx_ino;
        if (out.from_dev != out.to_dev)
            return std::unexpected(failed_at(fmt::format("cannot move {} into {}: another file system is mounted there",
                                                         lossy(from_shown), lossy(to_shown)),
                                             EXDEV));
        auto names = names_in(from, from_shown);
        if (!names) return std::unexpected(std::move(names.error()));
        const bool sticky = (to_sx.stx_mode & S_ISVTX) != 0 && ::geteuid() != 0 && ::geteuid() != to_sx.stx_uid;
        bool adds = false, takes = false;
        for (auto& [name, type] : *names) {
            const fs::path from_path = from_shown / name, to_path = to_shown / name;
            const std::string sub = rel.empty() ? name : rel + "/" + name;
            struct statx own {}, there {};
            if (type == DT_UNKNOWN) {
                if (const int err = look(from, name, own); err != 0)
                    return std::unexpected(failed_at(fmt::format("cannot look at {}", lossy(from_path)), err));
                type = IFTODT(own.stx_mode);
            }
            const bool own_dir = type == DT_DIR, own_link = type == DT_LNK, own_file = type == DT_REG;
            if (!own_dir && !own_link && !own_file) continue;  // nothing a package holds
            const int err = look(to, name, there);
            if (err != 0 && err != ENOENT)
                return std::unexpected(failed_at(fmt::format("cannot look at {}", lossy(to_path)), err));
            takes = true;
            if (err == ENOENT) {
                out.steps.push_back({Step::Move, name});
                adds = true;
                continue;
            }
            const bool there_dir = S_ISDIR(there.stx_mode), there_link = S_ISLNK(there.stx_mode);
            if (own_dir && there_link)
                // A link is never descended into, and a folder left unplaced
                // behind it would be a game missing its files.
                return std::unexpected(refused(fmt::format("refusing to go through symbolic link {}", to_path.string())));
            if (!replace && !(own_dir && there_dir)) {
                // Under the folders that keep what is there, the entry yields.
                out.steps.push_back({Step::Drop, name});
                continue;
            }
            // The installed release's own entry of the other kind gives way:
            // its file, or its folder when everything below it is its own.
            const bool mine = own_dir != there_dir && options.own &&
                              (there_dir ? all_own(to, name, sub) : S_ISREG(there.stx_mode) && options.own(sub));
            if (own_link && there_dir && !mine)
                return std::unexpected(refused(fmt::format("refusing to place symbolic link {} over the folder {}",
                                                           from_path.string(), to_path.string())));
            if (own_dir && !there_dir && !mine)
                return std::unexpected(refused(fmt::format("refusing to place the folder {} over the file {}",
                                                           from_path.string(), to_path.string())));
            if (!own_dir && there_dir && !mine)
                return std::unexpected(refused(fmt::format("refusing to place the file {} over the folder {}",
                                                           from_path.string(), to_path.string())));
            if (own_dir && there_dir) {
                const int f = ::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (f < 0) return std::unexpected(failed_at(fmt::format("cannot open {}", lossy(from_path)), errno));
                const HeldFolder from_sub(f, from_path);
                const int t = ::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (t < 0) return std::unexpected(failed_at(fmt::format("cannot open {}", lossy(to_path)), errno));
                const HeldFolder to_sub(t, to_path);
                PlanFolder below;
                below.name = name;
                if (auto r = plan(f, from_path, t, to_path, sub, below); !r) return r;
                out.below.push_back(std::move(below));
                continue;
            }
            // What goes from its place: neither marked so that nothing
            // replaces it, nor, in a folder whose entries only their owners
            // may remove, another user's.
            if (unchangeable(to, name, there))
                return std::unexpected(failed_at(
                    fmt::format("cannot move {} over {}: it is marked immutable or append-only", lossy(from_path),
                                lossy(to_path)),
                    EPERM));
            if (sticky && there.stx_uid != ::geteuid())
                return std::unexpected(failed_at(fmt::format("cannot move {} over {}: it is another user's, in a folder "
                                                             "whose entries only their owners may replace",
                                                             lossy(from_path), lossy(to_path)),
                                                 EPERM));
            adds = true;
            if (mine) out.steps.push_back({own_dir ? Step::ClearFile : Step::ClearTree, name});
            else if (own_link) out.steps.push_back({Step::LinkOver, name});
            else out.steps.push_back({Step::Over, name});
        }
        if (adds)
            if (auto r = can_change(to, to_shown, to_sx); !r) return r;
        if (takes)
            if (auto r = can_change(from, from_shown, from_sx); !r) return r;
        return {};
    }

    // Whether every entry below the folder `name` of `dir` is a file, or a
    // folder, of the installed release's own.
    bool all_own(int dir, const std::string& name, const std::string& rel) {
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        const HeldFolder held(fd, name);
        auto names = names_in(fd, name);
        if (!names) return false;
        for (auto& [n, type] : *names) {
            const std::string sub = rel + "/" + n;
            if (type == DT_UNKNOWN) {
                struct statx sx {};
                if (look(fd, n, sx) != 0) return false;
                type = IFTODT(sx.stx_mode);
            }
            if (type == DT_DIR ? !all_own(fd, n, sub) : type != DT_REG || !options.own(sub)) return false;
        }
        return true;
    }

    // The moves, once the walk found nothing in the way: each folder is
    // opened again from the one above it without following a link, and
    // must be the one the walk looked at.
    std::expected<void, CoreError> run(const Held& from, const Held& to, const PlanFolder& folder, OverRenames& over) {
        for (const auto& [step, name] : folder.steps) {
            if (over.failed()) return {};
            const fs::path from_path = from->shown() / name, to_path = to->shown() / name;
            const char* n = name.c_str();
            int rc = 0;
            switch (step) {
                case Step::Over: over.add(OverMove{from, to, name}); continue;
                case Step::Drop:
                    if (!remove_tree_at(from->fd(), name))
                        return std::unexpected(failed_at(fmt::format("cannot remove {}", lossy(from_path)), errno));
                    continue;
                case Step::ClearFile:
                    if (::unlinkat(to->fd(), n, 0) != 0 && errno != ENOENT)
                        return std::unexpected(failed_at(fmt::format("cannot remove {}", lossy(to_path)), errno));
                    qf::log::info(kLogTarget, "[unpack] {}: the installed release's file gives way to a folder",
                                  lossy(to_path));
                    break;
                case Step::ClearTree:
                    if (!remove_tree_at(to->fd(), name))
                        return std::unexpected(failed_at(fmt::format("cannot remove {}", lossy(to_path)), errno));
                    qf::log::info(kLogTarget, "[unpack] {}: the installed release's folder gives way to a file",
                                  lossy(to_path));
                    break;
                case Step::Move:
                case Step::LinkOver: break;
            }
            if (step == Step::LinkOver) {
                rc = ::renameat(from->fd(), n, to->fd(), n);
            } else {
                // Nothing stood there when the walk looked: nothing is replaced now either.
                rc = ::renameat2(from->fd(), n, to->fd(), n, RENAME_NOREPLACE);
                if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
                    struct stat st {};
                    if (::fstatat(to->fd(), n, &st, AT_SYMLINK_NOFOLLOW) == 0) errno = EEXIST;
                    else rc = ::renameat(from->fd(), n, to->fd(), n);
                }
            }
            if (rc != 0)
                return std::unexpected(
                    failed_at(fmt::format("cannot move {} to {}", lossy(from_path), lossy(to_path)), errno));
        }
        for (const auto& below : folder.below) {
            if (over.failed()) return {};
            auto f = open_again(*from, below.name, below.from_dev, below.from_ino);
            if (!f) return std::unexpected(std::move(f.error()));
            auto t = open_again(*to, below.name, below.to_dev, below.to_ino);
            if (!t) return std::unexpected(std::move(t.error()));
            if (auto r = run(*f, *t, below, over); !r) return r;
        }
        return {};
    }

    static std::expected<Held, CoreError> open_again(const HeldFolder& in, const std::string& name, dev_t dev, ino_t ino) {
        const fs::path shown = in.shown() / name;
        const int fd = ::openat(in.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino)
            return std::make_shared<const HeldFolder>(fd, shown);
        const int err = errno;
        if (fd >= 0) ::close(fd);
        if (fd < 0 && err != ELOOP && err != ENOTDIR && err != ENOENT)
            return std::unexpected(failed_at(fmt::format("cannot open {}", lossy(shown)), err));
        return std::unexpected(refused(fmt::format(
            "the folder {} was changed while the merge went on (replaced, moved or made a link): nothing more is moved",
            lossy(shown))));
    }

    // The folders the moves emptied go, deepest first (only when empty).
    static void remove_emptied(int from, const PlanFolder& folder) {
        for (const auto& below : folder.below) {
            const int fd = ::openat(from, below.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            remove_emptied(fd, below);
            ::close(fd);
            ::unlinkat(from, below.name.c_str(), AT_REMOVEDIR);
        }
    }
};

}  // namespace

std::expected<void, CoreError> merge_at(int from, const fs::path& from_shown, int to, const fs::path& to_shown,
                                        bool replace, const MergeOptions& options) {
    MergeWalk walk{replace, options};
    PlanFolder top;
    if (auto r = walk.plan(from, from_shown, to, to_shown, "", top); !r) return r;
    if (options.before_moves)
        if (auto r = options.before_moves(); !r) return r;
    const int f = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
    if (f < 0) return std::unexpected(failed_at(fmt::format("cannot open {}", lossy(from_shown)), errno));
    auto from_held = std::make_shared<const HeldFolder>(f, from_shown);
    const int t = ::fcntl(to, F_DUPFD_CLOEXEC, 0);
    if (t < 0) return std::unexpected(failed_at(fmt::format("cannot open {}", lossy(to_shown)), errno));
    auto to_held = std::make_shared<const HeldFolder>(t, to_shown);
    OverRenames over;
    auto r = walk.run(from_held, to_held, top, over);
    auto failed = over.finish();
    if (!r) return r;
    if (failed) return std::unexpected(std::move(*failed));
    MergeWalk::remove_emptied(from, top);
    return {};
}

std::expected<void, CoreError> merge_into(const fs::path& from, const fs::path& to, bool replace,
                                          const MergeOptions& options) {
    const int f = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (f < 0) return std::unexpected(failed_at(fmt::format("cannot open the folder {}", lossy(from)), errno));
    const HeldFolder from_held(f, from);
    const int t = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (t < 0) return std::unexpected(failed_at(fmt::format("cannot open the folder {}", lossy(to)), errno));
    const HeldFolder to_held(t, to);
    return merge_at(f, from, t, to, replace, options);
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

namespace {

// The files of the release standing in a game folder, as the run that
// placed it listed them (paths below the game folder, each ended by a NUL),
// in the installer's folder: what an update may treat as that release's own.
constexpr std::string_view kPlacedList = "files";
constexpr std::uint64_t kPlacedListLimit = 256ull << 20;

std::set<std::string, std::less<>> placed_list(const fs::path& install_dir) {
    std::set<std::string, std::less<>> out;
    auto bytes = qf::read_file_bytes_beneath(install_dir, fs::path(kOwnFolder) / kPlacedList, kPlacedListLimit);
    if (!bytes) return out;
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        if (end == std::string_view::npos) break;  // a list cut short ends with its last whole name
        if (end != 0) out.emplace(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    return out;
}

// Lists the files the run's modules place (every file of the map in them
// but a runtime module's) as the release standing in the game folder.
void write_placed_list(const fs::path& install_dir, const qf::source::ArchiveMap& map, const InstallTarget& target) {
    const Destinations dest = destinations_of(target);
    const auto chosen = [&](std::string_view path) {
        if (target.modules.empty()) return true;
        const std::string_view id = path.substr(0, path.find('/'));
        return std::find(target.modules.begin(), target.modules.end(), id) != target.modules.end();
    };
    std::string text;
    // A fix adds its files to those of the release it goes over.
    if (target.is_fix)
        for (const auto& p : placed_list(install_dir)) {
            text += p;
            text += '\0';
        }
    const auto add = [&](std::string_view path) {
        if (!chosen(path)) return;
        // What would land in the installer's folder the unpack drops.
        if (auto at = dest.place(path); at && !qf::source::in_installer_folder(*at)) {
            text += *at;
            text += '\0';
        }
    };
    if (!map.files.empty()) {
        for (const auto& [path, entry] : map.files) add(path);
    } else {
        for (const auto& [id, chunk] : map.chunks)
            for (const auto& f : chunk.files) add(f);
    }
    auto dir = qf::open_folder_beneath(install_dir, kOwnFolder);
    if (!dir) {
        qf::log::warn(kLogTarget, "[unpack] the list of the release's files was not written: {}", dir.error().to_string());
        return;
    }
    auto w = qf::library::atomic::write_atomic_at(*dir, std::string(kPlacedList), text);
    ::close(*dir);
    if (!w)
        qf::log::warn(kLogTarget, "[unpack] the list of the release's files was not written: {}", w.error().to_string());
}

// A folder of a module's unpack (`rel` below the install folder), opened
// without following a link: one that is a link, or no folder, is named as
// what stands in the way.
std::expected<int, CoreError> open_module_part(const fs::path& install_dir, const fs::path& rel) {
    auto fd = qf::open_folder_beneath(install_dir, rel, qf::Missing::Fail);
    if (fd) return *fd;
    const fs::path shown = install_dir / rel;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(shown, ec)))
        return std::unexpected(refused(fmt::format(
            "refusing to go through symbolic link {}: the unpacked module's folder is a link, remove it and run again",
            lossy(shown))));
    return std::unexpected(failed_at(fmt::format("cannot open {}", lossy(shown)), fd.error().os_errno ? fd.error().os_errno : EIO));
}

}  // namespace

std::expected<void, CoreError> InstallPipeline::place_modules(const InstallTarget& target, RunState& state,
                                                              const ProgressSender* progress) {
    if (!runtime) runtime = system_runtime();
    std::optional<std::set<std::string, std::less<>>> installed;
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
                auto out = open_module_part(target.install_dir, folder->filename() / name);
                if (!out) return std::unexpected(std::move(out.error()));
                auto into = qf::open_folder_beneath(target.install_dir, name);
                if (!into) return std::unexpected(CoreError::io(into.error()));
                auto r = merge_at(*out, shared, *into, root_shared, false);
                ::close(*out);
                ::close(*into);
                if (!r) return r;
                fs::remove(shared, ec);
                ec.clear();
                qf::log::info(kLogTarget, "[unpack] {} — to the install root, not the module's subdir", name);
            }
        }
        // No folder on the way to the destination may be a link.
        fs::path rel;
        if (auto r = fs::relative(*dest, target.install_dir, ec); !ec && r != ".") rel = std::move(r);
        if (!rel.empty())
            if (auto links = qf::check_no_links(target.install_dir, rel); !links)
                return std::unexpected(CoreError::io(links.error()));
        auto out = open_module_part(target.install_dir, folder->filename());
        if (!out) return std::unexpected(std::move(out.error()));
        auto into = qf::open_folder_beneath(target.install_dir, rel);
        if (!into) {
            ::close(*out);
            return std::unexpected(CoreError::io(into.error()));
        }
        // What the installed release listed as its own, below this destination.
        if (!installed) installed = placed_list(target.install_dir);
        const std::string prefix = rel.empty() ? std::string() : rel.generic_string() + "/";
        MergeOptions options;
        options.own = [&](std::string_view sub) { return installed->contains(prefix + std::string(sub)); };
        auto r = merge_at(*out, *folder, *into, *dest, true, options);
        ::close(*out);
        ::close(*into);
        if (!r) return r;
        fs::remove(*folder, ec);
    }
    if (target.description_waits) return place_waiting_description(target.install_dir);
    return {};
}

}  // namespace qf::core::install

#pragma once

// The install pipeline: one run of a package into a game folder, phase by
// phase on the caller's thread. This header holds the run's settings and
// records, the phase numbers, the progress events, the questions put to the
// user, the pieces the run reaches other parts through, and the pipeline.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qf/common/channel.hpp"
#include "qf/common/clock.hpp"
#include "qf/config/game.hpp"
#include "qf/config/module.hpp"
#include "qf/config/plugin_phase.hpp"
#include "qf/core/error.hpp"
#include "qf/core/install_shortcuts.hpp"
#include "qf/core/proton.hpp"
#include "qf/core/steam/app.hpp"
#include "qf/core/steam/process.hpp"
#include "qf/source/lib.hpp"

namespace qf::core::install {

inline constexpr std::string_view kLogTarget = "qf_core::install";

using Flag = std::shared_ptr<std::atomic<bool>>;
using qf::source::UnpackSource;

// ---- phases ---------------------------------------------------------------

enum class InstallPhase : std::uint8_t {
    SteamShutdown = 0,
    Preflight = 1,
    PreInstallPlugins = 2,
    Verify = 3,
    Unpack = 4,
    PostUnpackPlugins = 5,
    ProtonAcquire = 6,
    PrefixSetup = 7,
    PostPrefixSetupPlugins = 8,
    SteamIntegration = 9,
    PostSteamPlugins = 10,
    SidecarWrite = 11,
    PostAllPlugins = 12,
    Done = 13,
};

// "steam_shutdown", "pre_install plugins", ...
std::string_view phase_label(InstallPhase phase);

// ---- settings and records -------------------------------------------------

// How chunk digests are checked.
struct ChunkVerification {
    enum class Form : std::uint8_t { AsRead = 0, AllFirst = 1, AllExcept = 2, Off = 3 };
    Form form = Form::AllFirst;
    std::set<std::string> except;  // AllExcept only

    static ChunkVerification as_read() { return {Form::AsRead, {}}; }
    static ChunkVerification all_first() { return {Form::AllFirst, {}}; }
    static ChunkVerification all_except(std::set<std::string> ids) { return {Form::AllExcept, std::move(ids)}; }
    static ChunkVerification off() { return {Form::Off, {}}; }
    friend bool operator==(const ChunkVerification&, const ChunkVerification&) = default;
};

// What one run installs; built by the install road, read by the run.
struct InstallTarget {
    std::filesystem::path install_dir;
    std::string lang;
    std::vector<std::string> modules;
    std::vector<std::string> installed_modules;
    std::vector<std::string> runtime_modules;
    std::vector<ShortcutInfo> shortcuts;  // when empty, the game's own entries are used
    std::vector<qf::config::module::Operation> operations;
    std::optional<std::filesystem::path> steam_root;
    std::optional<std::string> runtime_override;
    std::optional<std::filesystem::path> library_db;
    std::optional<std::uint32_t> steam_app;
    std::map<std::string, std::string> install_subpaths;
    std::map<std::string, std::vector<std::string>> module_chunks;
    std::set<std::string> installed_chunks;
    // The files each module this run unpacks writes, relative to the game
    // folder: what a fix records as its own, and what decides which earlier
    // fixes an install overwrites. Filled for a fix and over a record that
    // lists fixes.
    std::map<std::string, std::vector<std::string>> module_files;
    bool close_steam = false;
    bool steam_must_close = false;
    bool is_fix = false;
    // The new release's description and plugins wait in
    // waiting_description(install_dir): the run puts them at their places
    // with the modules' files once the unpack is whole.
    bool description_waits = false;
};

// Where an install over an installed release keeps the new release's
// description (.meta) and plugins (.plugins) until its files are all
// checked and placed: a folder of the installer's own in the game folder.
std::filesystem::path waiting_description(const std::filesystem::path& install_dir);

// The game's description handed to a run.
struct GameInfo {
    std::string id;
    std::string name;
    std::string version;
    std::string exe;
    std::string subpath;
    std::string runtime;
    std::string launch_options;
    std::string collection;
    std::vector<std::pair<std::string, qf::config::game::ShortcutConfig>> shortcut_configs;  // declaration order
    std::map<std::string, std::vector<std::string>> module_prefix_needs;
    std::string steam_input;
};

// The result of a successful run.
struct InstallOutcome {
    std::string game;
    std::filesystem::path install_dir;
    std::vector<std::string> modules;
    std::vector<std::uint32_t> app_ids;
    std::vector<std::string> warnings;
    // Whether the run's shortcuts are in Steam's library: entered into at
    // least one profile, and not into the files of a running client that
    // writes its own copy over them when it exits. `app_ids` lists the
    // shortcuts the run made either way.
    bool in_library = false;
    friend bool operator==(const InstallOutcome&, const InstallOutcome&) = default;
};

// What the sweep of a cancelled run with delete-on-cancel removed from the
// game folder: everything this run created there (files, folders, links,
// its .meta, .plugins and .quenfax), never what was there before it began.
struct CancelSweep {
    std::uint64_t entries = 0;  // removed, each file, folder and link counted
    std::uint64_t bytes = 0;    // of the regular files among them
    std::vector<std::string> kept;  // what could not be removed, with why
    // Whether the folder could be read when the run began, so the run's own
    // entries were told from the others; when not, only the modules'
    // unpack folders were removed.
    bool known = true;
    bool folder_removed = false;  // the game folder itself was left empty and removed
    // The run had already moved its files to their places over what the
    // folder held (Placed with `over_before`): nothing could give that back,
    // so nothing was removed and the resume ledger stays for the next run
    // to finish the install.
    bool placed = false;
    friend bool operator==(const CancelSweep&, const CancelSweep&) = default;
};

// What a game folder held at one moment: every entry beneath it by its
// relative path, links as links (never followed).
struct FolderSnapshot {
    bool existed = false;
    bool complete = true;  // every entry could be listed
    std::set<std::filesystem::path> entries;

    static FolderSnapshot of(const std::filesystem::path& folder);
};

// Where a run with delete-on-cancel and its caller meet about the sweep, on
// the run's thread: `look` keeps what the game folder held before anything
// of this install was written (the first look wins: the caller looks before
// it writes the recipe, else the run looks when it begins); `start` is 0
// until then, 1 when the run can tell its own entries, 2 when it cannot;
// `done` hears what the sweep of a cancelled run removed.
struct SweepReport {
    std::atomic<int> start{0};
    std::function<void(const CancelSweep&)> done;
    std::optional<FolderSnapshot> before;

    void look(const std::filesystem::path& folder);
};

// True (Russian) unless the language is exactly "en".
bool russian(std::string_view lang);

// ---- progress events ------------------------------------------------------

namespace progress {
struct PhaseStarted {
    InstallPhase phase;
    friend bool operator==(const PhaseStarted&, const PhaseStarted&) = default;
};
struct ByteProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    friend bool operator==(const ByteProgress&, const ByteProgress&) = default;
};
struct PluginStatus {
    std::string plugin, text, level;
    friend bool operator==(const PluginStatus&, const PluginStatus&) = default;
};
struct Warning {
    std::string text;
    friend bool operator==(const Warning&, const Warning&) = default;
};
// A plugin process was started (its own lines come once it has exited).
struct PluginStarted {
    std::string plugin;
    friend bool operator==(const PluginStarted&, const PluginStarted&) = default;
};
struct ChunkStarted {
    std::string chunk, text;
    std::uint64_t bytes = 0;
    friend bool operator==(const ChunkStarted&, const ChunkStarted&) = default;
};
struct Note {
    std::string text;
    friend bool operator==(const Note&, const Note&) = default;
};
struct Finished {
    InstallOutcome outcome;
    friend bool operator==(const Finished&, const Finished&) = default;
};
struct Failed {
    std::string message, code;
    friend bool operator==(const Failed&, const Failed&) = default;
};
// The modules' files were moved to their places. `over_before`: the folder
// held entries of its own when the run began (besides the installer's
// folder and the modules' unpack folders), or what it held could not be
// told: the run's files now stand where those stood, and a stop can no
// longer give them back.
struct Placed {
    bool over_before = false;
    friend bool operator==(const Placed&, const Placed&) = default;
};
}  // namespace progress

using InstallProgress = std::variant<progress::PhaseStarted, progress::ByteProgress, progress::PluginStatus,
                                     progress::Warning, progress::ChunkStarted, progress::Note,
                                     progress::Finished, progress::Failed, progress::PluginStarted,
                                     progress::Placed>;
using ProgressSender = qf::Sender<InstallProgress>;

// Sends when there is a sender; a vanished receiver drops the event.
void emit(const ProgressSender* progress, InstallProgress event);
// Note with the Russian text when `ru_flag`, else the English one.
void step_note(const ProgressSender* progress, bool ru_flag, std::string ru, std::string en);

// ---- questions ------------------------------------------------------------

namespace question {
struct OutOfSpace {
    std::filesystem::path path;
    std::uint64_t free = 0;
    std::uint64_t needed = 0;
};
struct ChunkCorrupt {
    std::string chunk, expected, actual;
};
struct SteamWontClose {};
struct RuntimeMissing {
    std::string wanted;
    std::vector<std::string> installed;
    proton::Situation situation;
};
}  // namespace question

using Interruption =
    std::variant<question::OutOfSpace, question::ChunkCorrupt, question::SteamWontClose, question::RuntimeMissing>;

namespace answer {
struct Retry {};
struct Alternative {};
struct Use {
    std::string name;
};
struct Abort {};
}  // namespace answer

using Resolution = std::variant<answer::Retry, answer::Alternative, answer::Use, answer::Abort>;

// Debug forms for the log.
std::string debug(const Interruption& question);
std::string debug(const Resolution& answer);

// Answers the run's questions; shared between threads.
class Asker {
public:
    virtual ~Asker() = default;
    virtual Resolution ask(Interruption question) = 0;
};

// ---- what the run reaches other parts through -----------------------------

// The Steam client, as the preparation phases and the runtime download use it.
class SteamPort {
public:
    virtual ~SteamPort() = default;
    // Whether the running client's debugger answers.
    virtual bool debugger_answers() = 0;
    virtual void forget_answer() = 0;
    // Asks the running client to install an app; the error's text otherwise.
    virtual std::expected<void, std::string> install_app(std::uint32_t app_id) = 0;
    virtual std::optional<steam::app::AppState> app_state(const std::filesystem::path& steam_root,
                                                          std::uint32_t app_id) = 0;
};
// The real client (debugger and manifests).
std::shared_ptr<SteamPort> system_steam();

class InstallPipeline;

// Closing Steam before the unpack; its result is the restart ticket of a
// client that was running and exited.
class SteamStandDown {
public:
    virtual ~SteamStandDown() = default;
    virtual std::optional<steam::process::RestartTicket> stand_down(InstallPipeline& pipeline, bool ru_flag,
                                                           std::vector<std::string>& warnings,
                                                           const ProgressSender* progress) = 0;
    // An error the run must end with right after the stand-down (the person
    // refused to go on with Steam running and there is no cancel flag).
    virtual std::optional<CoreError> refusal() const { return std::nullopt; }
};

// The game runtime environment's steps of the run.
class RuntimeSteps {
public:
    virtual ~RuntimeSteps() = default;
    virtual std::vector<std::string> list_installed(const std::filesystem::path& steam_root) = 0;
    virtual bool is_installed(const std::string& name, const std::filesystem::path& steam_root) = 0;
    virtual std::expected<std::string, CoreError> install_bundled(const std::filesystem::path& folder,
                                                                  const std::filesystem::path& steam_root) = 0;
    // stage 0: operations in the install folder; 1: in the prefix.
    virtual std::expected<void, CoreError> run_operations(const InstallTarget& target, int stage,
                                                          const std::optional<std::filesystem::path>& prefix,
                                                          bool ru_flag, std::vector<std::string>& warnings,
                                                          const ProgressSender* progress) = 0;
    virtual std::expected<std::optional<PreparedProton>, CoreError> run_proton_acquire(
        const GameInfo& game, const InstallTarget& target, const std::optional<std::string>& choice,
        std::vector<std::string>& warnings, const ProgressSender* progress) = 0;
    virtual void run_prefix_setup(std::size_t shortcut_count, const InstallTarget& target,
                                  const PreparedProton& prepared, std::vector<std::string>& warnings,
                                  const ProgressSender* progress) = 0;
    virtual void run_reg_import(const InstallTarget& target, const PreparedProton& prepared,
                                std::vector<std::string>& warnings, const ProgressSender* progress) = 0;
};
// The real runtime environment.
std::shared_ptr<RuntimeSteps> system_runtime();

// One message of a running plugin.
struct PluginMessage {
    std::string plugin, text, level;
};
using PluginValues = std::map<std::string, std::string>;

// Runs the plugins due in one plugin phase.
class PluginPhaseRunner {
public:
    virtual ~PluginPhaseRunner() = default;
    virtual std::expected<void, CoreError> run_phase(qf::config::PluginPhase phase, const PluginValues& values,
                                                     const std::function<void(PluginMessage)>& on_message) = 0;
    // The same, told the id of each plugin as it starts; a runner that
    // cannot tell runs the phase without saying so.
    virtual std::expected<void, CoreError> run_phase_told(qf::config::PluginPhase phase, const PluginValues& values,
                                                          const std::function<void(PluginMessage)>& on_message,
                                                          const std::function<void(const std::string&)>&) {
        return run_phase(phase, values, on_message);
    }
};

// What the phases up to post_prefix_setup leave for the rest of the run.
struct RunState {
    // When the install began: this run's start, or the start of the earlier
    // run whose unpack it carries on (its files count as this install's).
    std::chrono::system_clock::time_point started;
    bool ru_flag = true;
    std::vector<std::string> warnings;
    std::optional<steam::process::RestartTicket> stood_down;  // Steam's come-back: a client the run stopped
    bool packaged_prefix = false;
    std::optional<std::string> runtime_choice;
    std::optional<PreparedProton> prepared;
};

// The phases from steam_integration on, entered right after its announcement.
class LaterPhases {
public:
    virtual ~LaterPhases() = default;
    virtual std::expected<InstallOutcome, CoreError> run(InstallPipeline& pipeline, RunState& state,
                                                         UnpackSource& source, const GameInfo& game,
                                                         const InstallTarget& target,
                                                         const ProgressSender* progress) = 0;
};

// ---- the pipeline ---------------------------------------------------------

struct SkipPlan;
struct Placement;

class InstallPipeline {
public:
    ChunkVerification chunk_verification = ChunkVerification::all_first();
    PluginValues plugin_values;
    Flag cancel;
    Flag delete_on_cancel;
    // Told whether the run can tell its own entries and what its sweep removed.
    std::shared_ptr<SweepReport> sweep_report;
    std::shared_ptr<Asker> asker;
    std::shared_ptr<PluginPhaseRunner> plugin_host;
    bool start_steam = false;

    // Where the run reaches Steam, the runtime, the stand-down and the phases
    // after post_prefix_setup; the real ones unless replaced. Without a
    // stand-down nothing is stopped; without later phases the run ends
    // after announcing steam_integration, with its outcome.
    std::shared_ptr<SteamPort> steam;
    std::shared_ptr<RuntimeSteps> runtime;
    std::shared_ptr<SteamStandDown> stand_down;
    std::shared_ptr<LaterPhases> later;
    std::shared_ptr<Clock> clock;

    static InstallPipeline empty();

    InstallPipeline with_chunk_verification(ChunkVerification v) &&;
    InstallPipeline with_cancel(Flag flag) &&;
    InstallPipeline with_delete_on_cancel(Flag flag) &&;
    InstallPipeline with_asker(std::shared_ptr<Asker> a) &&;
    InstallPipeline with_plugin_host(std::shared_ptr<PluginPhaseRunner> host, PluginValues values) &&;
    InstallPipeline with_steam(std::shared_ptr<SteamPort> s) &&;
    InstallPipeline with_runtime(std::shared_ptr<RuntimeSteps> r) &&;
    InstallPipeline with_stand_down(std::shared_ptr<SteamStandDown> s) &&;
    InstallPipeline with_later_phases(std::shared_ptr<LaterPhases> l) &&;
    InstallPipeline with_clock(std::shared_ptr<Clock> c) &&;

    // The whole run; a cancelled run with delete-on-cancel set removes what
    // it wrote into the game folder (CancelSweep).
    std::expected<InstallOutcome, CoreError> run(UnpackSource& source, const GameInfo& game,
                                                 const InstallTarget& target, const ProgressSender* progress);
    std::expected<InstallOutcome, CoreError> run_phases(UnpackSource& source, const GameInfo& game,
                                                        const InstallTarget& target, const ProgressSender* progress);

    // Abort at once without an asker.
    Resolution ask(Interruption question) const;

    bool cancelled() const { return cancel && cancel->load(); }

    // The plugins of one pipeline phase (2, 5, 8, 10 and 12 run any).
    std::expected<void, CoreError> run_plugins(InstallPhase phase, std::vector<std::string>& warnings,
                                               const ProgressSender* progress);

    // Checks and unpacks the chunks of `modules` (empty: all) into the folder.
    // `begun` receives when the install began as the resume ledger tells:
    // this run, or the earlier run whose unpack this one carries on.
    std::expected<void, CoreError> verify_then_unpack(UnpackSource& source, const std::filesystem::path& install_dir,
                                                      const std::string& game_id,
                                                      const std::vector<std::string>& modules, bool ru_flag,
                                                      const ProgressSender* progress, const SkipPlan* skip,
                                                      std::chrono::system_clock::time_point* begun = nullptr,
                                                      const Placement* place = nullptr);

    // The runtime check of preflight: the runtime the user chose instead, if any.
    std::expected<std::optional<std::string>, CoreError> check_runtime(const GameInfo& game,
                                                                       const InstallTarget& target, RunState& state,
                                                                       const ProgressSender* progress);
    // Lets the running Steam client install a runtime it provides and waits for it.
    std::expected<void, CoreError> fetch_from_steam(const std::string& wanted, const std::filesystem::path& steam_root,
                                                    std::string_view lang, const ProgressSender* progress);
    // Moves the unpacked module folders to where they belong.
    std::expected<void, CoreError> place_modules(const InstallTarget& target, RunState& state,
                                                 const ProgressSender* progress);

    Clock& time() const;

private:
    // What the folder held when the run began, when a stop may delete
    // (set by `run` for its phases); whether the modules' files have been
    // moved to their places, and whether that was over entries it held.
    const FolderSnapshot* before_ = nullptr;
    bool placed_ = false;
    bool placed_over_ = false;
};

// The outcome of a run that ends here: the target's game folder and modules.
InstallOutcome outcome_of(const GameInfo& game, const InstallTarget& target, const RunState& state);

// True when a file path of the map is a packaged prefix archive.
bool has_packaged_prefix(const qf::source::ArchiveMap& map);

// What a merge is told beyond its two folders.
struct MergeOptions {
    // Whether the entry at this path below the folder merged into (its
    // parts joined by '/') is the installed release's own: such a file where
    // the module puts a folder, or such a folder where it puts a file, goes.
    std::function<bool(std::string_view rel)> own;
    // Called once the whole walk found nothing in the way, before the first
    // move; a failure stops the merge there.
    std::function<std::expected<void, CoreError>()> before_moves;
};

// Moves the entries of `from` into `to` by renaming; files over files only
// with `replace`. Nothing is written through a symbolic link at the target.
// A folder that meets a file, or a file that meets a folder, fails with
// `replace` (naming both; unless `own` says the one standing there goes)
// and yields to what is there without it. Everything the merge would refuse
// or could not do (a link on the way, an entry marked immutable, a folder it
// may not write) fails before the first move.
std::expected<void, CoreError> merge_into(const std::filesystem::path& from, const std::filesystem::path& to,
                                          bool replace, const MergeOptions& options = {});
// The same between two open folders (`from_shown` and `to_shown` name them
// in messages): every folder below them is opened from the one above it
// without following a link, and the moves are renames between open folders.
std::expected<void, CoreError> merge_at(int from, const std::filesystem::path& from_shown, int to,
                                        const std::filesystem::path& to_shown, bool replace,
                                        const MergeOptions& options = {});

}  // namespace qf::core::install

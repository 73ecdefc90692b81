#pragma once

// The wizard driver: fills the window's state from the wizard model, answers
// every callback of the window, starts installs on worker threads and feeds
// their progress, questions, finish and error into the window. It runs on
// the interface thread only; worker threads reach it through the progress
// channel, the answer channel and the port's post.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qf/common/channel.hpp"
#include "qf/core/browse.hpp"
#include "qf/core/install.hpp"
#include "qf/core/media.hpp"
#include "qf/installer/asker.hpp"
#include "qf/installer/demo_install.hpp"
#include "qf/installer/cli.hpp"
#include "qf/installer/driver/port.hpp"
#include "qf/installer/driver/view.hpp"
#include "qf/installer/gui/window_state.hpp"
#include "qf/installer/i18n.hpp"
#include "qf/installer/log_save.hpp"
#include "qf/installer/measure.hpp"
#include "qf/installer/modal.hpp"
#include "qf/installer/open_link.hpp"
#include "qf/installer/platform.hpp"
#include "qf/installer/wizard.hpp"
#include "qf/installer/worker.hpp"

namespace qf::installer::driver {

using qf::core::install::Flag;
using qf::core::install::InstallProgress;
using qf::core::install::ProgressSender;
using qf::installer::interruption::Resolution;
using Shared = worker::InstallSettings;

inline constexpr std::string_view kLogTarget = "qf_installer::gui";

// What the start-up hands the wizard, read-only.
struct Options {
    std::string language = "ru";
    std::optional<std::string> game_title;
    std::optional<std::string> page;
    std::optional<std::string> ask;
    bool fullscreen = false;
    bool demo_blocks = false;
    bool package_known = false;
    GuiMode input_mode = GuiMode::Auto;
    // How long after a step change the step's presses do nothing (the
    // second click of a double click lands on what now lies under it); the
    // desktop's usual double-click interval. Zero takes every press.
    std::chrono::milliseconds settle{400};
    // The error screen's settle: it may come the moment after a click (an
    // install that fails at once) and its presses end the program, so it
    // takes none until the user can have seen that it is there.
    std::chrono::milliseconds error_settle{1000};
    // The folder of the package head file, when a package is open.
    std::optional<std::filesystem::path> package_dir;
    // Why the package given cannot be opened: the ready page says so and
    // nothing else, and no install can start.
    struct PackageProblem {
        std::filesystem::path head;
        std::string missing_module;  // the expected module no folder holds, when that is why
        std::string cause;           // the open's own error (English)
    };
    std::optional<PackageProblem> package_problem;
};

// The install routine the worker thread runs.
using InstallRoutine = std::function<void(ProgressSender, Flag cancel, std::shared_ptr<qf::installer::interruption::Asker>)>;

// The package's identity for its resume ledger: the game id of its head
// and the digest of its chunk ids, as the install writes them.
struct PackageIdentity {
    std::string game_id;
    std::string digest;
};

// The identity of the package whose head file is `head`; none when the
// package cannot be opened.
std::optional<PackageIdentity> package_identity(const std::filesystem::path& head);

// Everything outside the window and the model that the driver asks: the
// real ones by default, stubs in tests.
struct Services {
    std::function<bool()> steam_running;
    std::function<bool()> debugger_answers;
    std::function<std::vector<qf::core::media::Candidate>(std::string_view title, std::uint64_t needed)> candidates;
    // Starts the desktop's opener with the address.
    open_link::Launcher open;
    // A new thread running the task, or why none could be made.
    std::function<std::expected<std::thread, std::string>(std::function<void()> task)> spawn;
    std::function<std::string()> clock_stamp;
    std::function<std::chrono::steady_clock::time_point()> now;
    // Detects the machine and session and logs the "gui: " line.
    std::function<platform::Platform()> platform;
    std::function<std::optional<std::filesystem::path>()> steam_root;
    // The bytes free to this user on the file system that holds the folder
    // (its nearest existing ancestor); none when it cannot be measured.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
    // The file system that holds the folder (its nearest existing
    // ancestor): its mount point and type; none when it cannot be told.
    std::function<std::optional<qf::core::media::Mount>(const std::filesystem::path&)> medium_of;
    // Whether the folder browser's folders take a write.
    qf::core::browse::Probe probe_write;
    // What an install of the active modules into the folder asks of its
    // disk, before the margin: the install's own measure.
    std::function<qf::installer::measure::Room(const qf::source::modular_run::ModularRun& package,
                                               const std::vector<qf::source::module_discovery::DiscoveredModule>& active,
                                               const std::vector<std::string>& skip,
                                               const std::filesystem::path& folder, bool update)>
        room;
    std::optional<PackageIdentity> identity;

    // Fills every empty member with the real one.
    void complete();
};

// Where the wanted runtime stands.
struct RuntimeState {
    std::string name;
    std::vector<std::string> installed;
    bool needed = false;
    bool present = true;
    bool carried = false;

    friend bool operator==(const RuntimeState&, const RuntimeState&) = default;
};

// The finding of the already-installed check.
struct Existing {
    std::filesystem::path folder;
    std::vector<std::string> agreed;  // the base game's modules
    // The package's other modules both records list, in the record's order:
    // they start ticked, as their files are in the folder.
    std::vector<std::string> extras;
};

// What the program's window road hands the wizard for a command line and
// a package: the options, the shared cells at their start values, the
// install routine (the scripted one with --demo-install) and the services
// (the package's identity).
struct Start {
    Options options;
    std::shared_ptr<Shared> shared;
    InstallRoutine routine;
    Services services;

    // `demo_sleep`: every wait of the scripted install (real sleeps when empty).
    static Start from(const Cli& cli, const std::optional<std::filesystem::path>& pack,
                      demo_install::Sleeper demo_sleep = {});
};

class Wizard {
public:
    Wizard(gui::WindowState& window, Port& port, Options options, std::shared_ptr<Shared> shared,
           InstallRoutine routine, Services services = {});
    ~Wizard();
    Wizard(const Wizard&) = delete;
    Wizard& operator=(const Wizard&) = delete;

    // The start-up from the window's creation up to the event loop: fills
    // the window, installs every handler and starts the timers.
    void start();
    // After the event loop returned: tells the running install to stop,
    // refuses further posts and joins the worker threads.
    void shut_down();

    // --- pieces other parts and tests reach -----------------------------
    // Shows the current screen; a refresh in place (after a language pick)
    // keeps the focus where it is instead of putting it on the first item.
    void show_screen(bool keep_focus = false);
    void ask(const modal::Question& question);
    // An install question shown through the asker's window link.
    void ask_for_install(const modal::Question& question);
    void raise_error_screen();
    std::string error_as_text() const;
    void feed_tick();
    wizard::WizardState& state() { return state_; }
    const InstallView& view() const { return view_; }
    const SavedLog& log_text() const { return log_text_; }
    std::shared_ptr<qf::installer::interruption::Asker> asker() const { return asker_; }
    Flag cancel_flag() const { return cancel_; }
    std::optional<Existing> already_installed() const;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> unfinished(const std::filesystem::path& folder) const;
    std::optional<std::string> occupant(const std::filesystem::path& folder) const;
    std::vector<gui::FinishNote> finish_notes(const i18n::Catalog& catalog) const;
    void fill_tips();
    void show_folder(const std::filesystem::path& folder);
    // Points the media row whose mount holds the folder at it.
    void remember_choice(const std::string& folder);
    void paint_runtime(const i18n::Catalog& catalog, bool checked);
    std::optional<RuntimeState> runtime_state(std::size_t carried) const;
    void demo_tick();

private:
    class Link;

    void install_handlers();
    i18n::Catalog catalog() const;
    i18n::Catalog fixed_catalog() const;  // "ru" exactly, else "en"
    bool russian() const { return w_.lang() == "ru"; }
    bool current_is(pages::ScreenKind kind) const;
    void fill_screenshots();
    log_save::LogSave log_save() const;
    std::optional<std::string> runtime_word() const;
    std::optional<std::string> required_runtime() const;

    // screens
    void next_screen();
    void prev_screen();
    void advance();
    // A press on a step shown less than the settle time ago: logged, and
    // true (the press is to do nothing).
    bool settling(std::string_view press) const;
    // What is shown has just come in place of something else (a step, the
    // start sheet giving way, a question, the error screen): the presses
    // do nothing for the settle time, the window's keys and clicks as the
    // driver's handlers.
    void begin_settle();
    void begin_settle(std::chrono::milliseconds length);
    void back_to(pages::ScreenKind kind);
    void apply_page_option();
    void apply_ask_option();
    void handle_block_action(const std::string& id, std::int32_t index);
    void activate_focused(std::int32_t focus);

    // steps
    void show_media();
    // Every road into the ready step (or straight onto the install screen)
    // fills the destination as the destination step would, when no step
    // did: the media rows, the best medium and its folder for the game.
    void ensure_destination();
    void pick_medium(std::int32_t row);
    void browse_for_folder();
    void show_places();
    void browse_make_folder(const std::string& typed);
    void browse_choose();
    // In the gamepad browser the focus goes to the first folder row, after
    // the place chips.
    void focus_first_folder();
    void show_summary();
    void show_components();
    void show_settings(const i18n::Catalog& catalog);
    void publish_chosen();
    // The model's ticks resolved anew, then published.
    void reresolve_components(bool russian);
    void component_pick(const std::string& id);
    void setting_pick(const std::string& key);
    void toggle_depot(std::int32_t row);
    void remember_dependencies();
    void repaint_steam_row();
    // Hands the install what the ready step says about closing Steam: the
    // install may close it only while the close-Steam card is shown.
    void say_whether_steam_closes();
    void toggle_skip();
    void ask_installed();
    void tick_installed(const std::vector<std::string>& ids);
    // The ready timer's look at the runtime: repaints only what changed.
    void refresh_runtime();
    void runtime_check();
    void runtime_install();
    void chosen(std::int32_t row);
    void choice_cancelled();
    void show_finish();

    // language and input
    void language_picked(const std::string& code);
    void start_pick_lang(const std::string& code);
    void start_go();
    void mode_changed(bool gamepad);

    // install
    void start_install();
    void cancel_install();
    // The install screen's texts while a stop waits for the worker.
    void paint_stopping();
    // The stop question as the run stands.
    modal::Question stop_question(const i18n::Catalog& c) const;
    // What the stop left or removed, for the install screen and the finish.
    std::string stop_note(const i18n::Catalog& catalog) const;
    std::optional<qf::core::install::CancelSweep> swept() const;
    // The bytes the chosen modules write, the room the install asks of the
    // disk of `folder` (none given: of a fresh folder), margin and all, by
    // the install's own measure of that folder, and whether it fits there.
    std::uint64_t chosen_bytes() const;
    std::uint64_t room_needed(const std::filesystem::path& folder = {}) const;
    // What the folder's disk has less once the install is in: what it
    // writes less the release's files it replaces there, by the measure
    // room_needed takes.
    std::uint64_t room_taken(const std::filesystem::path& folder) const;
    // The folder's measure, once per pick.
    measure::Room picked_room(const std::filesystem::path& folder) const;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> shortfall(const std::filesystem::path& folder) const;
    // The install's own measure of the folder, before the margin; without
    // the package the install opens, the modules' sizes against what the
    // folder holds.
    qf::installer::measure::Room folder_room(const std::filesystem::path& folder) const;
    // One pick of the destination step (the step shown, a row or a folder
    // picked, Next, the install's request): while one lives, each folder is
    // measured once, and a later pick measures it anew.
    class OnePick {
    public:
        explicit OnePick(const Wizard& w) : w_(w), outer_(!w.pick_rooms_) {
            if (outer_) w_.pick_rooms_.emplace();
        }
        ~OnePick() {
            if (outer_) w_.pick_rooms_.reset();
        }
        OnePick(const OnePick&) = delete;
        OnePick& operator=(const OnePick&) = delete;

    private:
        const Wizard& w_;
        bool outer_;
    };
    // Measures the chosen folder's own file system and repaints its row.
    void measure_choice();
    // The row's kind, label and file system for the folder: its medium's own,
    // or the folder's file system's where that is another one.
    void describe_holder(gui::MediumView& row, std::size_t at, const std::filesystem::path& folder);
    // The gate of Next on the current screen: false (and why, on the page)
    // when the step's choice cannot go on.
    bool may_leave_step();
    void install_requested();
    void quit_asked();
    void answer(const std::string& id);
    void send_answer(const std::string& id, Resolution resolution);
    // A question (or the runtime choice after it) gives way to the screen
    // beneath: the focus goes back where it was when the question opened,
    // and that screen settles as a newly shown one does.
    void close_question();
    void finish_action(const std::string& id, std::int32_t index);
    // Opens the QR overlay on link `index`; `opener` is the finish focus
    // position its close goes back to.
    void open_qr(std::int32_t index, bool next_label_always, std::int32_t opener);
    void error_copy();
    void error_save();
    void error_retry();
    void save_log();
    // Writes the log beside the package (else on the desktop, else in
    // HOME), remembers where, and logs the outcome under `area`.
    qf::IoResult<std::filesystem::path> write_log_file(std::string_view area);
    // Puts the finish focus map's content count into finish-focus-count.
    void count_finish_focus();
    void follow_stop_question();
    // The published package mends an installed game (a fix package).
    bool installs_a_fix() const;
    void ready_tick();

    gui::WindowState& w_;
    Port& port_;
    Options options_;
    std::shared_ptr<Shared> shared_;
    InstallRoutine routine_;
    Services services_;

    wizard::WizardState state_;
    InstallView view_;
    // Every line of the install, as the saved log will hold it.
    SavedLog log_text_;
    bool installed_check_done_ = false;
    // The gamepad language page's pick moves on; when it asked about the
    // game on disk first, the answer that stays in the wizard moves on.
    bool move_on_after_installed_ = false;
    // The folder "reinstall everything" was answered for: an install into
    // it does not ask again whether to update over what is there.
    std::string reinstall_into_;
    bool install_running_ = false;
    // Set when the wizard moved onto the install screen; the first
    // start_install after that starts an install.
    bool install_armed_ = false;
    // An install question shown through the asker waits for its answer.
    bool install_question_open_ = false;
    // Where the focus stood on the screen beneath when a question opened
    // over it.
    std::int32_t focus_under_question_ = 0;
    std::uint32_t demo_ticks_ = 0;
    std::optional<std::pair<int, int>> last_size_;
    // The step last shown, and whether it is still settling after it came.
    std::optional<std::size_t> shown_step_;
    bool settling_ = false;
    // The start-up has shown its first screen: what is shown from then on
    // comes in place of something.
    bool started_ = false;
    // The runtime state the runtime row was last painted from.
    std::optional<RuntimeState> painted_runtime_;
    // The runtime the chosen build asks for.
    std::optional<std::string> build_runtime_;
    // The mount point of each media row, for matching a browsed folder.
    std::vector<std::string> medium_prefixes_;
    // Each media row as the scan described it, and its medium's folder: a
    // folder on another file system is described by its own, and going
    // back gives the row its own words again.
    std::vector<gui::MediumView> medium_rows_;
    std::vector<std::filesystem::path> medium_mounts_;
    // Why each media row could not take the install, as the scan found it.
    std::vector<std::optional<qf::core::media::Unusable>> medium_why_;
    // The real folders behind the browser's display strings: the shown
    // folder, each crumb, place and folder row by index, and the target.
    std::filesystem::path browse_shown_;
    std::vector<std::filesystem::path> crumb_paths_;
    std::vector<std::filesystem::path> place_paths_;
    std::vector<std::filesystem::path> folder_paths_;
    std::filesystem::path browse_target_;
    // The package as the install opens it, for folder_room; opened once.
    mutable std::shared_ptr<const qf::source::modular_run::ModularRun> room_package_;
    mutable bool room_package_tried_ = false;
    // The room asked of each folder measured in the pick under way.
    mutable std::optional<std::map<std::filesystem::path, measure::Room>> pick_rooms_;

    Flag cancel_ = std::make_shared<std::atomic<bool>>(false);
    qf::Sender<Resolution> answer_tx_;
    std::shared_ptr<Link> link_;
    std::shared_ptr<qf::installer::interruption::Asker> asker_;

    // the running feed
    std::optional<qf::Receiver<InstallProgress>> feed_rx_;
    // The events of the tick under way; kept for its room.
    std::vector<InstallProgress> feed_batch_;
    Flag feed_cancel_;
    std::uint64_t lines_pushed_ = 0;
    // What the stage title and chips were last made from.
    struct ChipInputs {
        stages::Stage stage = stages::Stage::Preparing;
        bool finished = false;
        std::string lang;
        bool scripts = false, verify = false, steam_closing = false;
        std::optional<qf::core::install::InstallPhase> plugins_at;
        friend bool operator==(const ChipInputs&, const ChipInputs&) = default;
    };
    // The clock stamp of the moment the running plugin started.
    std::string plugin_since_;
    std::optional<ChipInputs> chips_for_;
    // The stage that was running when a stop was asked: the screen keeps it
    // lit while the run winds down and after (a plugin's end once put the
    // unpack's chip back in its place).
    struct StopStage {
        stages::Stage stage = stages::Stage::Preparing;
        std::optional<qf::core::install::InstallPhase> plugins_at;
    };
    std::optional<StopStage> stop_stage_;
    // The release the folder held when this install began ("Name 1.0"),
    // empty when it held none: a stop that deletes leaves that one.
    std::string update_of_;
    bool end_handled_ = false;
    bool stop_logged_ = false;  // the stopped screen was logged once
    // The user asked the running install to stop; the screen says it is
    // stopping until the worker has ended.
    bool stop_requested_ = false;
    // What this install's sweep reports, filled on the worker's thread.
    struct SweepBox {
        std::mutex mu;
        std::optional<qf::core::install::CancelSweep> value;
    };
    std::shared_ptr<SweepBox> sweep_box_;
    std::shared_ptr<qf::core::install::SweepReport> sweep_report_;
    bool error_raised_ = false;
    // Where this run last saved the log; the finish hint names it.
    std::optional<std::filesystem::path> saved_log_;

    std::vector<std::thread> workers_;
    std::unique_ptr<Timer> size_timer_, ready_timer_, demo_timer_, sheet_timer_, feed_timer_, mode_timer_, settle_timer_;
};

// The wizard's own demonstration page of every block kind but the form.
qf::blocks::page::Page demo_page();
// The statistics and the log lines its blocks show.
const std::vector<render::Metric>& sample_metrics();
const std::vector<render::LogRow>& sample_log();

// The 34 shell texts for a language.
gui::Words shell_words(std::string_view code);

// The start sheet's texts from `c`. Without `language_rows` the two rows
// that pick the language keep the texts they were shown with.
void fill_start_sheet(gui::WindowState& w, const i18n::Catalog& c, bool language_rows);

// The size text every screen shows: "512.3 ГБ" / "700 MB", decimal units
// in the interface language.
std::string medium_size(std::uint64_t bytes, bool russian);

// The install header's amounts, `done` / `total`, both in the unit the
// total reads best in, as the other size texts: "1.2 / 5.0 ГБ" with one
// decimal, "3 / 40 MB", "12 / 851 КБ" (never "0.0 / 0.0 GB" for a small
// game); `then` is the verify pass's suffix, in the same unit.
struct AmountUnit {
    double divisor = 1e9;
    int decimals = 1;
    std::string_view name;
};
AmountUnit amount_unit(std::uint64_t total, bool russian);
std::string amount_in(std::uint64_t bytes, const AmountUnit& unit);
std::string progress_size(std::uint64_t done, std::uint64_t total, bool russian);

// Why a medium cannot take the install.
std::string unusable_words(const qf::core::media::Unusable& why, bool russian);

}  // namespace qf::installer::driver

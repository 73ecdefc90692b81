// One install through the wizard: the request gate, the start on a worker
// thread, the 100 ms feed, questions and their answers, quit and stop, the
// finish notes, the error screen and the saved log.

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/core/fix.hpp"
#include "qf/core/preflight.hpp"
#include "qf/core/resume.hpp"
#include "qf/installer/components.hpp"
#include "qf/installer/content.hpp"
#include "qf/installer/driver/finish_fill.hpp"
#include "qf/installer/driver/wizard.hpp"
#include "qf/installer/gui/finish_focus.hpp"
#include "qf/installer/summary.hpp"
#include "qf/library/sidecar.hpp"

namespace qf::installer::driver {

namespace fs = std::filesystem;
namespace progress = qf::core::install::progress;
namespace ir = qf::installer::interruption;
using pages::ScreenKind;
using qf::installer::i18n::Catalog;

std::int32_t clamp32(std::size_t n, std::int32_t otherwise);

namespace {

constexpr std::string_view kVersion = "0.1.0-alpha.15";
constexpr std::size_t kLiveLogRows = 400;

std::string shown(const fs::path& p) { return qf::text::from_utf8_lossy(p.native()); }

bool carries_scripts(std::string_view lang) {
    const auto meta = content::carried_meta();
    if (!meta) return false;
    const auto it = meta->run.scripts.find(std::string(lang));
    return it != meta->run.scripts.end() && !it->second.empty();
}

// What a stop that deleted removed, as a title and its detail: all it wrote,
// or (when the run could not tell its own entries) what it could.
// Over a release that was installed before (`update_of`), the detail says
// that release stays, not that the next install starts over.
std::pair<std::string, std::string> removed_texts(const Catalog& c, const qf::core::install::CancelSweep& sweep,
                                                  std::string_view update_of) {
    const std::string size = medium_size(sweep.bytes, c.russian());
    if (!sweep.known)
        return {i18n::fill(c.get("finish.note-removed-partial"), "{written}", size),
                c.get("finish.note-removed-partial-detail")};
    const std::string entries = std::to_string(sweep.entries);
    if (!update_of.empty())
        return {i18n::fill(c.get("finish.note-removed"), "{written}", size),
                i18n::fill(i18n::fill(c.get("finish.note-removed-update-detail"), "{n}", entries), "{found}",
                           update_of)};
    return {i18n::fill(c.get("finish.note-removed"), "{written}", size),
            i18n::fill(c.get("finish.note-removed-detail"), "{n}", entries)};
}

// What a run stopped once its files were at their places says: the install
// is not finished, and a run into the same folder finishes it; over a
// release installed before (`update_of`), that this release is no more.
std::pair<std::string, std::string> unfinished_texts(const Catalog& c, std::string_view update_of) {
    if (!update_of.empty())
        return {c.get("finish.note-unfinished-update"),
                i18n::fill(c.get("finish.note-unfinished-update-detail"), "{found}", update_of)};
    return {c.get("finish.note-unfinished"), c.get("finish.note-unfinished-detail")};
}

// A fix package goes into the folder of the game it mends, over that game:
// the folder is never emptied for it.
bool fix_package() {
    const auto pkg = summary::package();
    if (!pkg) return false;
    std::vector<qf::config::module::ModuleConfig> configs;
    for (const auto& m : pkg->discovered) configs.push_back(m.config);
    return qf::core::fix::is_fix(configs);
}

}  // namespace

bool Wizard::installs_a_fix() const { return fix_package(); }

// --- the request gate -------------------------------------------------------------------

std::optional<std::pair<std::uint64_t, std::uint64_t>> Wizard::unfinished(const fs::path& folder) const {
    if (!summary::package() || !services_.identity) return std::nullopt;
    const auto ledger = qf::core::resume::Ledger::read(folder);
    if (!ledger) return std::nullopt;
    if (!ledger->matches(services_.identity->game_id, services_.identity->digest)) {
        qf::log::info(kLogTarget, "resume: a ledger is here, but it belongs to another package");
        return std::nullopt;
    }
    if (ledger->bytes == 0) return std::nullopt;
    return std::pair{ledger->bytes, std::max(ledger->total, ledger->bytes)};
}

std::optional<std::string> Wizard::occupant(const fs::path& folder) const {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    if (it == fs::directory_iterator()) return std::nullopt;
    if (auto record = qf::library::sidecar::SidecarManifest::read(folder))
        return record->game.name + " " + record->game.version;
    // Contents of no known game: the question says the folder holds
    // something ("2 — 0 MB is already here" once stood in that place of a
    // game's name).
    return std::string();
}

void Wizard::install_requested() {
    // A fresh request never inherits an earlier "empty the folder first".
    shared_->empty_target->store(false);
    const auto c = catalog();
    const fs::path folder(w_.install_path());
    // The install takes the resolved selection only: a refused one (the
    // model says why) starts nothing, nor does a missing folder, and a
    // folder whose disk will not hold it asks first.
    if (summary::package() && state_.components.message) {
        qf::log::info(kLogTarget, "install: refused, the selection cannot be installed: {}", *state_.components.message);
        return;
    }
    if (!w_.location_problem().empty()) {
        qf::log::info(kLogTarget, "install: refused, nothing to install: {}", w_.location_problem());
        return;
    }
    if (qf::text::trim(w_.install_path()).empty()) {
        qf::log::info(kLogTarget, "install: refused, no install folder");
        return;
    }
    const OnePick pick(*this);
    if (auto lack = shortfall(folder)) {
        ask(modal::Question::no_room_before(c, medium_size(lack->first, c.russian()),
                                            medium_size(lack->second, c.russian()), w_.install_path()));
        // The back key stays where the user is, as "Stay here" does: the
        // safe answer would measure again and ask again.
        w_.set_modal_cancel("danger");
        return;
    }
    if (auto left = unfinished(folder)) {
        ask(modal::Question::resume_available(c, asker::fine_size_text(left->first, c.russian()),
                                              asker::fine_size_text(left->second, c.russian())));
        return;
    }
    if (!state_.installed.empty()) {
        advance();
        return;
    }
    if (!reinstall_into_.empty() && reinstall_into_ == w_.install_path()) {
        // "Reinstall everything" was the answer for the game in this
        // folder: the whole game goes over it, as asked.
        qf::log::info(kLogTarget, "install: reinstalling over {}, as answered", w_.install_path());
        advance();
        return;
    }
    if (fix_package()) {
        advance();
        return;
    }
    if (auto text = occupant(folder)) {
        ask(modal::Question::folder_not_empty(c, w_.install_path(), *text));
        return;
    }
    advance();
}

// --- install start ----------------------------------------------------------------------

void Wizard::start_install() {
    // Opened straight on the install screen, no step chose the folder: it
    // is the one the destination step would give, never the bare default.
    if (w_.install_path().empty()) ensure_destination();
    if (qf::text::trim(w_.install_path()).empty() && install_armed_ && !install_running_) {
        // No step gave a folder (none could be found): nothing is started
        // into a bare path.
        install_armed_ = false;
        qf::log::warn(kLogTarget, "install: no destination, nothing started");
        view_ = InstallView{};
        view_.russian = russian();
        view_.error = catalog().get("install.no-destination");
        w_.set_install_state(5);
        w_.set_install_error(*view_.error);
        w_.set_install_stopped(false);
        return;
    }
    shared_->install_dir.set(w_.install_path());
    qf::log::info(kLogTarget, "install: destination {}", w_.install_path());
    shared_->verify_all->store(w_.verify_install());
    qf::log::info(kLogTarget, "install: verify-all={}", w_.verify_install());
    // Every built install screen fires this, also a screen rebuilt after a
    // switch of the input mode. Only a request not yet served starts an
    // install: arriving on the install screen (Retry and --page install
    // included) arms one; any other call, during or after an install,
    // starts nothing.
    if (install_running_) {
        qf::log::info(kLogTarget, "install: already running, nothing started");
        return;
    }
    if (!install_armed_) {
        qf::log::info(kLogTarget, "install: no new install requested, nothing started");
        return;
    }
    install_armed_ = false;
    install_running_ = true;
    // The run counts as running from its start, not from its first
    // progress: the stop control and the window's close ask the stop
    // question, and nothing of an earlier run's end is shown.
    w_.set_install_state(1);
    w_.set_install_stopped(false);
    w_.set_install_error("");
    w_.set_stopping_text("");
    // Every install has its own cancel flag, so a worker still winding
    // down from a stop is never told to go on.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    shared_->delete_on_cancel->store(false);
    stop_requested_ = false;
    stop_stage_.reset();
    w_.set_stop_note("");
    // An install over a release already in the folder (not emptied first)
    // leaves that release when a stop deletes what it wrote.
    update_of_.clear();
    if (!shared_->empty_target->load())
        if (auto record = qf::library::sidecar::SidecarManifest::read(fs::path(w_.install_path())))
            update_of_ = qf::text::trim(record->game.name + " " + record->game.version);
    // The worker's sweep reports here, on its own thread.
    auto box = std::make_shared<SweepBox>();
    sweep_box_ = box;
    sweep_report_ = std::make_shared<qf::core::install::SweepReport>();
    sweep_report_->done = [box](const qf::core::install::CancelSweep& sweep) {
        std::lock_guard lock(box->mu);
        box->value = sweep;
    };
    shared_->sweep_report.set(sweep_report_);
    view_ = InstallView{};
    view_.russian = russian();
    w_.set_log_lines({});
    auto [tx, rx] = qf::make_channel<InstallProgress>();
    if (options_.package_known) {
        auto routine = routine_;
        auto cancel = cancel_;
        auto asker = asker_;
        auto spawned = services_.spawn([routine, tx, cancel, asker]() mutable {
            routine(std::move(tx), cancel, asker);
        });
        if (spawned) {
            workers_.push_back(std::move(*spawned));
        } else {
            qf::log::warn(kLogTarget, "install: failed to spawn thread: {}", spawned.error());
            tx.send(progress::Failed{spawned.error(), ""});
        }
    } else {
        tx.send(progress::Failed{catalog().get("install.no-package"), ""});
    }
    tx = qf::Sender<InstallProgress>();
    std::vector<gui::SparkView> sparks;
    std::uint32_t x = 0x2545F491u;
    for (int i = 0; i < 96; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        gui::SparkView s;
        s.level = static_cast<double>(x % 65536u) / 65535.0;
        s.position = static_cast<double>(i) / 95.0;
        sparks.push_back(s);
    }
    w_.set_sparks(std::move(sparks));
    feed_rx_.emplace(std::move(rx));
    feed_cancel_ = cancel_;
    lines_pushed_ = 0;
    feed_batch_.clear();
    chips_for_ = {};
    end_handled_ = false;
    stop_logged_ = false;
    error_raised_ = false;
    // The first stamp learns the clock's offset from the system, which
    // takes a process or two: done here, not in the first feed tick.
    (void)services_.clock_stamp();
    if (!feed_timer_) feed_timer_ = port_.make_timer();
    feed_timer_->start(std::chrono::milliseconds(100), true, [this] { feed_tick(); });
}

// --- the feed ---------------------------------------------------------------------------

namespace {

// What the pipeline says of a run ended by its cancel flag.
constexpr std::string_view kCancelledText = "install cancelled";

}  // namespace

void Wizard::feed_tick() {
    if (!feed_rx_) return;
    // Everything waiting is taken at this one moment, under one lock, into
    // the batch kept from the last tick (its room is reused).
    const auto now = services_.now();
    // Read before the drain: once every sender is gone, all the worker sent
    // is in this batch.
    const bool worker_gone = feed_rx_->senders_gone();
    feed_rx_->drain_into(feed_batch_);
    const bool received = !feed_batch_.empty();
    // A stop asked by the flag alone is taken where the screen stood.
    if (!stop_stage_ && !end_handled_ && feed_cancel_ && feed_cancel_->load())
        stop_stage_ = StopStage{view_.stage, view_.plugins_at()};
    // A line's text stays in its event (or in `composed`) until the live
    // log takes it: the saved log copies every line once, and only the
    // lines the live log keeps are moved into rows.
    struct Line {
        std::string* text;
        std::string_view kind;
    };
    std::vector<Line> lines;
    bool plugin_started = false;
    std::deque<std::string> composed;
    auto own = [&composed](std::string text) { return &composed.emplace_back(std::move(text)); };
    const bool russian_log = russian();
    for (auto& event : feed_batch_) {
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                // The log reads in the window's language: its phases, and
                // the units of the sizes the pipeline's texts name.
                if constexpr (std::is_same_v<E, progress::PhaseStarted>) {
                    // The end is said once, by the run's own last line.
                    if (e.phase != qf::core::install::InstallPhase::Done)
                        lines.push_back({own(std::string(phase_title(e.phase, russian()))), "stage"});
                } else if constexpr (std::is_same_v<E, progress::Placed>) {
                    qf::log::info(kLogTarget, "install: the files are in place{}",
                                  e.over_before ? ", over what the folder held" : "");
                } else if constexpr (std::is_same_v<E, progress::PluginStarted>) {
                    lines.push_back({own(i18n::fill(catalog().get("log.plugin-started"), "{plugin}", e.plugin)), ""});
                    plugin_started = true;
                } else if constexpr (std::is_same_v<E, progress::PluginStatus>)
                    lines.push_back({own(plugin_line(e.plugin, e.text)), ""});
                else if constexpr (std::is_same_v<E, progress::Warning>)
                    lines.push_back({own(russian() ? russian_units(e.text) : i18n::pipeline_text(catalog(), e.text)),
                                     "warn"});
                else if constexpr (std::is_same_v<E, progress::Note>) {
                    // Rewritten in the event itself, before the view reads
                    // it: the line under the bar says the log's words, and
                    // a note that names no size is neither copied nor made.
                    to_window_units(e.text, russian_log);
                    lines.push_back({&e.text, ""});
                } else if constexpr (std::is_same_v<E, progress::Finished>)
                    lines.push_back({own(w_.lang() == "ru" ? "готово" : "done"), "ok"});
                else if constexpr (std::is_same_v<E, progress::Failed>) {
                    // A plugin's failure is already the plugin's last line
                    // (the runner's own): it is not said twice.
                    const auto failed = e.code == "PLUGIN_FAILED"
                                            ? plugin_failure(e.message, view_.plugin_errors)
                                            : std::nullopt;
                    const auto said = failed ? view_.plugin_errors.find(failed->plugin) : view_.plugin_errors.end();
                    // The end of a stop the user asked for is said in the
                    // window's language, not in the pipeline's words.
                    const bool stop = feed_cancel_ && feed_cancel_->load() &&
                                      e.message.find(kCancelledText) != std::string::npos;
                    if (stop)
                        lines.push_back({own(catalog().get("finish.stopped")), "warn"});
                    else if (!(said != view_.plugin_errors.end() && !said->second.empty() &&
                               said->second.back() == failed->why))
                        lines.push_back({&e.message, "error"});
                }
            },
            event);
        // The view reads an event before its text is moved on below.
        view_.apply(event, now);
    }
    gui::StateBase::Batch batch(w_);
    // The lines of one tick share its clock stamp. The saved log gets every
    // line; the live log changes by one insertion at the end and one
    // removal from the front, whatever arrived, so lines it would trim in
    // the same tick never become rows.
    const std::string stamp = lines.empty() ? std::string() : services_.clock_stamp();
    // When the running plugin started, for a stop that waits for it.
    if (plugin_started) plugin_since_ = stamp;
    const std::size_t first_row = lines.size() > kLiveLogRows ? lines.size() - kLiveLogRows : 0;
    for (const auto& l : lines) log_text_.push_back(stamp, *l.text);
    std::vector<render::OptionView> rows(lines.size() - first_row);
    for (std::size_t i = first_row; i < lines.size(); ++i) {
        auto& row = rows[i - first_row];
        row.text = std::move(*lines[i].text);
        row.tone = lines[i].kind;
        row.stamp = stamp;
        row.flag = true;
    }
    lines_pushed_ += lines.size();
    lines = {};
    feed_batch_.clear();
    w_.log_lines().append(std::move(rows));
    if (w_.log_lines().size() > kLiveLogRows) w_.log_lines().drop_front(w_.log_lines().size() - kLiveLogRows);
    w_.set_log_count(static_cast<std::int32_t>(std::min<std::uint64_t>(lines_pushed_, 2147483647ULL)));
    // A stop asked of the run (the cancel flag) is shown as a stop only once
    // the worker has ended: until then the screen says it is stopping. A
    // failure after it is the stop itself; a run that finished anyway is
    // finished.
    const bool stopping = !end_handled_ && (stop_requested_ || (feed_cancel_ && feed_cancel_->load()));
    if (stopping && !view_.finished) {
        if (view_.error) {
            view_.error.reset();
            view_.error_code.clear();
        }
        if (worker_gone) view_.stopped = true;
    }
    if (view_.error && view_.stopped) view_.error.reset();
    if (!received && !view_.ended() && !(stopping && worker_gone)) return;
    const bool ended = view_.ended();
    w_.set_install_state(ended ? 5 : std::max(view_.phase_group, 1));
    if (!view_.stopped && !view_.error)
        w_.set_progress_fraction(view_.total > 0 ? static_cast<double>(static_cast<float>(
                                                       static_cast<double>(view_.done) / static_cast<double>(view_.total)))
                                                 : 0.0);
    if (ended) {
        install_running_ = false;
        w_.set_stopping_text("");
        if (!end_handled_) {
            end_handled_ = true;
            // A question still open is no longer true: the run it asks
            // about is over, whatever it ended in.
            if (w_.modal_open()) {
                const std::string kind = w_.modal_kind();
                // The press meant for the question lands on the screen it
                // leaves, whose footer the end has just changed: it settles,
                // with the focus on its first item.
                w_.set_modal_open(false);
                w_.set_focus_index(0);
                begin_settle();
                install_question_open_ = false;
                qf::log::info(kLogTarget, "ask: the {} question is withdrawn, the run has ended", kind);
            }
            if (view_.stopped) {
                chips_for_ = {};
                w_.set_stop_note(stop_note(catalog()));
            }
            if (view_.error && view_.error_code == "PLUGIN_FAILED") {
                // The pipeline's text is the command line's English around
                // the runner's words: the window names the step and its own
                // reason in its language.
                if (auto failed = plugin_failure(*view_.error, view_.plugin_errors)) {
                    const auto c = catalog();
                    std::string why = failed->why;
                    constexpr std::string_view kExit = "завершился с кодом ";
                    if (std::string_view(why).starts_with(kExit))
                        why = i18n::fill(c.get("error.plugin.exit"), "{n}", why.substr(kExit.size()));
                    const std::string reason = failed->reason.empty() ? why : fmt::format("{} ({})", failed->reason, why);
                    view_.error = i18n::fill(i18n::fill(c.get("error.plugin.failed"), "{name}", failed->plugin),
                                             "{why}", reason);
                }
            }
            if (view_.error && view_.error_code == "DISK_SPACE_INSUFFICIENT") {
                // The install's own check speaks the command line's English;
                // the window says it in its language, in its size units, with
                // the figures of that refusal (what the install measured).
                const bool ru = russian();
                qf::core::media::NoRoom room;
                if (const auto said = qf::core::preflight::read_shortfall(*view_.error)) {
                    room = {said->have, said->need};
                } else {
                    const fs::path folder(w_.install_path());
                    room = {services_.free_space(folder).value_or(0), room_needed(folder)};
                }
                view_.error = unusable_words(room, ru);
            }
            auto notes = finish_notes(catalog());
            std::string listed;
            for (const auto& n : notes) listed += fmt::format("{}[{}] {}", listed.empty() ? "" : " · ", n.tone, n.title);
            qf::log::info(kLogTarget, "finish: {} row(s): {}", notes.size(), listed);
            // The notes' pills take the focus positions after the primary
            // button, so Return reaches them like a click does.
            w_.set_finish_number_b(gui::finish_focus::number_note_pills(notes));
            w_.set_finish_notes(notes);
            count_finish_focus();
        }
        if (view_.error && !w_.error_shown() && !error_raised_) {
            error_raised_ = true;
            raise_error_screen();
        }
    }
    w_.set_size_known(view_.total != 0);
    w_.set_speed_text(view_.speed_text);
    // The stage title and chips are texts of the catalogue (read from disk
    // when it is loaded): made again only when what they show changed.
    // A stopping or stopped run keeps the stage it was stopped in.
    const bool held = stop_stage_ && !view_.finished;
    ChipInputs inputs{held ? stop_stage_->stage : view_.stage,
                      view_.finished,
                      w_.lang(),
                      carries_scripts(w_.lang()),
                      w_.verify_install(),
                      view_.steam_closing,
                      held ? stop_stage_->plugins_at : view_.finished ? std::nullopt : view_.plugins_at()};
    if (inputs != chips_for_) {
        // A plugin running is its own stage on the screen.
        w_.set_stage_title(stages::title_in(inputs.plugins_at ? stages::Stage::Scripts : inputs.stage, w_.lang()));
        auto chips = stage_chips(view_.finished ? stages::Stage::Done : inputs.stage, w_.lang(), inputs.scripts,
                                 inputs.verify, view_.steam_closing, inputs.plugins_at);
        const std::size_t n = chips.size();
        const std::size_t second = n >= 5 ? n / 2 : 0;
        // Changed in place: unchanged chips keep their delegates.
        w_.stage_chips_first().update(
            std::vector<gui::StageChip>(chips.begin(), chips.end() - static_cast<std::ptrdiff_t>(second)));
        w_.stage_chips_second().update(
            std::vector<gui::StageChip>(chips.end() - static_cast<std::ptrdiff_t>(second), chips.end()));
        w_.stage_chips().update(std::move(chips));
        chips_for_ = std::move(inputs);
    }
    const bool ru = w_.lang() == "ru";
    if (view_.total == 0) {
        w_.set_size_text("");
    } else {
        // The amounts in the unit the total reads in, as every other size
        // text: a 3 MB game once read "0.0 / 0.0 ГБ" the whole install.
        std::string suffix;
        if (auto pkg = summary::package(); pkg && w_.verify_install()) {
            std::uint64_t check = 0;
            for (const auto& [id, bytes] : pkg->sizes) check = summary::saturating_add(check, bytes);
            const AmountUnit unit = amount_unit(view_.total, ru);
            suffix = fmt::format("{}{}{}{}", ru ? " · сверка " : " · checking ", amount_in(check, unit),
                                 ru ? " + запись " : " + writing ", amount_in(pkg->needed, unit));
        }
        w_.set_size_text(progress_size(view_.done, view_.total, ru) + suffix);
    }
    const auto& log = w_.log_lines().rows();
    w_.recent_log_lines().update(std::vector<render::OptionView>(
        log.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(6, log.size())), log.end()));
    w_.set_status_text(view_.status);
    w_.set_detail_text(view_.status);
    if (view_.last_sample && view_.total > view_.done && view_.speed > 0) {
        const auto s = static_cast<std::uint64_t>(std::llround(static_cast<double>(view_.total - view_.done) / view_.speed));
        w_.set_eta_text(fmt::format("{}:{:02}", s / 60, s % 60));
    } else {
        w_.set_eta_text("");
    }
    w_.set_install_stopped(view_.stopped);
    w_.set_install_error(view_.error.value_or(""));
    if (stopping && !ended) paint_stopping();
    if (view_.stopped && ended) {
        // A stopped run shows no stage it was in, nor its last speed.
        w_.set_stage_title(catalog().get("install.stopped"));
        w_.set_speed_text("");
        w_.set_detail_text(w_.stop_note());
        // After a stop that deleted, the bar reads what is left on disk of
        // what the run wrote, not what it had written.
        if (const auto sweep = shared_->delete_on_cancel->load() ? swept() : std::nullopt;
            sweep && !sweep->placed && view_.total > 0) {
            const std::uint64_t left = sweep->known ? 0 : view_.done - std::min(view_.done, sweep->bytes);
            w_.set_progress_fraction(static_cast<double>(left) / static_cast<double>(view_.total));
            w_.set_size_text(progress_size(left, view_.total, ru));
        }
        if (!stop_logged_) {
            stop_logged_ = true;
            std::string lit;
            for (const auto& chip : w_.stage_chips().rows())
                if (chip.state == 1) lit = chip.title + " " + chip.step_text;
            qf::log::info(kLogTarget, "install: stopped at \"{}\", bar {:.0f}% {}; {}", lit,
                          w_.progress_fraction() * 100.0, w_.size_text(), w_.stop_note());
        }
    }
    if (received) follow_stop_question();
}

// The stop question stays open while the run writes on: its figures (what
// is on disk, what the delete frees) follow the run, in place, the focus
// where it is. It once kept "0 MB" while the delete then removed 240 MB.
void Wizard::follow_stop_question() {
    if (!w_.modal_open() || w_.modal_kind() != "stop" || !w_.install_running() || stop_requested_) return;
    const auto c = catalog();
    auto q = stop_question(c);
    if (sweep_report_ && sweep_report_->start.load() == 2)
        std::erase_if(q.actions, [](const modal::QuestionAction& a) { return a.role == modal::ActionRole::Danger; });
    if (q.actions.size() != w_.ask_actions().size()) {
        // An answer is no longer offered (the files have reached their
        // places over what the folder held): the question is put again,
        // its focus on carrying on.
        qf::log::info(kLogTarget, "ask: the stop question changes its answers, the files are in place");
        ask(q);
        return;
    }
    if (w_.modal_body() != q.body) w_.set_modal_body(q.body);
    for (std::size_t i = 0; i < w_.ask_actions().size(); ++i) {
        auto row = w_.ask_actions()[i];
        for (const auto& a : q.actions) {
            if (row.id != modal::answer_word(a.role) || row.detail == a.detail) continue;
            row.detail = a.detail;
            w_.ask_actions().set(i, row);
        }
    }
}

// The stop question as the run stands: what is written, and what carrying
// on goes back to (a plugin's run, not the unpack, while one runs).
modal::Question Wizard::stop_question(const Catalog& c) const {
    const std::string written = medium_size(view_.done, c.russian());
    auto q = modal::Question::stop_install(c, written, w_.install_path());
    if (view_.placed_over) {
        // The files stand where what the folder held stood (the release
        // before, or the user's own files): nothing can give that back, and
        // taking the run's files away would leave a game of neither. No
        // delete is offered; a stop leaves the files for the next run to
        // finish the install.
        std::erase_if(q.actions, [](const modal::QuestionAction& a) { return a.role == modal::ActionRole::Danger; });
        q.body = update_of_.empty() ? c.get("ask.stop.body-placed")
                                    : i18n::fill(c.get("ask.stop.body-placed-update"), "{found}", update_of_);
        for (auto& a : q.actions)
            if (a.role == modal::ActionRole::Other) a.detail = c.get("ask.stop.keep-detail-placed");
    } else if (!update_of_.empty()) {
        // Over a release installed before, the delete takes back only what
        // this run wrote: that release stays.
        for (auto& a : q.actions)
            if (a.role == modal::ActionRole::Danger)
                a.detail = i18n::fill(c.get("ask.stop.delete-detail-update"), "{written}", written);
    }
    if (view_.plugins_at())
        for (auto& a : q.actions)
            if (a.role == modal::ActionRole::Safe) a.detail = c.get("ask.stop.continue-detail-plugin");
    return q;
}

void Wizard::paint_stopping() {
    // A stop that deletes says so while it runs: the sweep comes after the
    // worker has wound down. The stop is taken between phases: while a
    // plugin runs the screen says which one it waits for, and since when
    // (a long plugin once left the screen standing still for 25 s).
    const auto c = catalog();
    // The heading says the stop; the line under it only what it waits for
    // (it once said the heading again).
    const std::string text = c.get(shared_->delete_on_cancel->load() ? "install.stopping-delete" : "install.stopping");
    std::string waiting;
    if (!view_.plugin.empty() && !view_.finished) {
        auto wait = i18n::fill(c.get("install.stopping-plugin"), "{plugin}", view_.plugin);
        waiting = i18n::fill(std::move(wait), "{since}", plugin_since_);
    }
    w_.set_stopping_text(text);
    w_.set_stage_title(text);
    w_.set_status_text(waiting);
    w_.set_detail_text(waiting);
    // No speed nor estimate of a run that is winding down (the gamepad
    // status line would show them instead of the stop).
    w_.set_speed_text("");
    w_.set_eta_text("");
}

std::optional<qf::core::install::CancelSweep> Wizard::swept() const {
    if (!sweep_box_) return std::nullopt;
    std::lock_guard lock(sweep_box_->mu);
    return sweep_box_->value;
}

std::string Wizard::stop_note(const Catalog& c) const {
    if (!shared_->delete_on_cancel->load()) {
        // Once the files are at their places the unpack is over: the next
        // run finishes the install, it does not carry an unpack on.
        if (!view_.placed) return c.get("install.can-continue");
        return update_of_.empty() ? c.get("install.can-finish")
                                  : i18n::fill(c.get("install.can-finish-update"), "{found}", update_of_);
    }
    const auto sweep = swept();
    if (!sweep) return {};
    const auto [title, detail] =
        sweep->placed ? std::pair{c.get("finish.note-not-removed"), unfinished_texts(c, update_of_).second}
                      : removed_texts(c, *sweep, update_of_);
    return title + ". " + detail;
}

// --- questions ----------------------------------------------------------------------------

void Wizard::ask(const modal::Question& q) {
    std::vector<gui::ModalAction> actions;
    for (const auto& a : q.actions) {
        gui::ModalAction m;
        m.id = std::string(modal::answer_word(a.role));
        m.tone = std::string(modal::tone_word(a.role));
        m.label = a.label;
        m.detail = a.detail;
        actions.push_back(std::move(m));
    }
    const auto c = catalog();
    gui::StateBase::Batch batch(w_);
    w_.set_modal_tone(q.tone);
    w_.set_modal_title(q.title);
    w_.set_modal_body(q.body);
    w_.set_modal_detail(q.detail);
    w_.set_modal_hint(c.get("ask.hint"));
    w_.set_modal_cancel("safe");
    w_.set_ask_actions(std::move(actions));
    // A question asked over another (the runtime choice's way back) keeps
    // the focus of the screen beneath them both.
    if (!w_.modal_open() && !w_.choice_open()) focus_under_question_ = w_.focus_index();
    // The question is up before its first item takes the focus: the screen
    // beneath never sees that position as one of its own (a list there
    // would bring its first row into view).
    w_.set_modal_kind(std::string(modal::kind_word(q.kind)));
    w_.set_modal_open(true);
    w_.set_focus_index(0);
    qf::log::info(kLogTarget, "ask: {}", modal::kind_name(q.kind));
    std::string offered;
    for (const auto& a : q.actions) offered += fmt::format("{}{}: {}", offered.empty() ? "" : "; ", a.label, a.detail);
    qf::log::info(kLogTarget, "ask: the answers offered — {}", offered);
    begin_settle();
}

void Wizard::ask_for_install(const modal::Question& q) {
    ask(q);
    install_question_open_ = true;
}

void Wizard::send_answer(const std::string& id, Resolution resolution) {
    // Only a question the install is waiting on takes an answer; anything
    // else would stay queued and answer the next real question.
    if (!install_question_open_ || !answer_tx_.receiver_alive()) {
        qf::log::warn(kLogTarget, "answer {}: nobody is waiting for it any more", id);
        return;
    }
    install_question_open_ = false;
    answer_tx_.send(std::move(resolution));
}

void Wizard::close_question() {
    // No position is lit while the question goes, so the screen beneath
    // sees only its own item come back (the question's first item once lit
    // a list's first row beneath, which scrolled the list to its top).
    w_.set_focus_index(-1);
    w_.set_modal_open(false);
    w_.set_choice_open(false);
    const std::int32_t back = focus_under_question_;
    w_.set_focus_index(back >= 0 && back < w_.focus_count() ? back : 0);
    begin_settle();
}

void Wizard::answer(const std::string& id) {
    const std::string kind = w_.modal_kind();
    // A handler below that shows another screen puts the focus on its first
    // item as every screen change does.
    close_question();
    qf::log::info(kLogTarget, "answer: {} to \"{}\"", id, kind);
    auto resolution = [&]() -> Resolution {
        if (id == "safe") return ir::Retry{};
        if (id == "other") return ir::Alternative{};
        return ir::Abort{};
    };
    if (kind == "quit") {
        if (id == "danger") port_.quit();
    } else if (kind == "stop") {
        if (!install_running_ || end_handled_) {
            // The run ended while the question was open: an answer that
            // comes after that changes nothing.
            qf::log::info(kLogTarget, "answer {}: the run has already ended, nothing to stop", id);
        } else if (id == "danger" || id == "other") {
            shared_->delete_on_cancel->store(id == "danger");
            w_.callbacks.invoke_cancel_install();
        }
    } else if (kind == "space" && !install_question_open_ && !install_running_) {
        // Asked before any install (the chosen folder will not hold it):
        // retry measures again where it was asked, another goes back to the
        // folder step, stop stays where the user is.
        if (id == "safe") {
            if (current_is(ScreenKind::Destination)) next_screen();
            else if (current_is(ScreenKind::Ready)) install_requested();
        } else if (id == "other") {
            back_to(ScreenKind::Destination);
        }
    } else if (kind == "space" || kind == "steam" || kind == "corrupt") {
        send_answer(id, resolution());
        if (kind == "space" && id == "other") {
            view_.stopped = true;
            back_to(ScreenKind::Destination);
        }
    } else if (kind == "runtime") {
        if (id != "other") {
            send_answer(id, resolution());
            return;
        }
        const auto c = catalog();
        const auto s = runtime_state(0);
        if (!s || s->installed.empty()) {
            w_.set_focus_index(0);
            w_.set_modal_open(true);
            return;
        }
        w_.set_choice_title(c.get("choose.runtime.title"));
        w_.set_choice_body(i18n::fill(c.get("choose.runtime.body"), "{wanted}", s->name));
        w_.set_choice_cancel_label(c.get("choose.runtime.cancel"));
        w_.set_choice_rows(s->installed);
        w_.set_focus_index(0);
        w_.set_choice_open(true);
        begin_settle();
    } else if (kind == "resume") {
        if (id == "danger") {
            qf::core::resume::Ledger::clear(fs::path(w_.install_path()));
            qf::log::info(kLogTarget, "resume: ledger discarded, starting over");
            advance();
        } else if (id == "safe") {
            advance();
        }
    } else if (kind == "folder") {
        if (id == "danger" && !fix_package()) {
            shared_->empty_target->store(true);
            advance();
        } else if (id == "other") {
            back_to(ScreenKind::Destination);
        } else if (id == "safe" || id == "danger") {
            advance();
        }
    } else if (kind == "installed") {
        const bool move_on = std::exchange(move_on_after_installed_, false);
        if (id == "danger") {
            port_.quit();
        } else if (id == "other") {
            reinstall_into_ = w_.install_path();
            state_.installed.clear();
            shared_->skip_installed.set({});
            components::remember_installed({});
            reresolve_components(russian());
            qf::log::info(kLogTarget, "installed: reinstalling everything");
        } else if (id == "safe") {
            shared_->skip_installed.set(state_.installed);
            // The folder step goes: the game's folder is the one on disk.
            // The screen the question came over stays as the user left it,
            // its focus given back (a new first item once put the gamepad
            // language page's focus on Russian whatever the user had
            // picked); only when that screen was the folder step itself
            // does the next one come in its place, at its first item.
            const auto is_folder = [](const pages::Screen& s) { return s.kind == ScreenKind::Destination; };
            const bool on_folder = current_is(ScreenKind::Destination);
            const auto before = std::count_if(
                state_.screens.begin(),
                state_.screens.begin() + static_cast<std::ptrdiff_t>(std::min(state_.screen_index, state_.screens.size())),
                is_folder);
            std::erase_if(state_.screens, is_folder);
            state_.screen_index -= static_cast<std::size_t>(before);
            if (state_.screen_index >= state_.screens.size())
                state_.screen_index = state_.screens.empty() ? 0 : state_.screens.size() - 1;
            show_screen(!on_folder);
            qf::log::info(kLogTarget, "installed: reusing {}", w_.install_path());
        }
        // The language picked on the gamepad page that asked goes on, as
        // its pick does when nothing is on disk.
        if (id != "danger" && move_on && current_is(ScreenKind::Language)) next_screen();
    }
}

// --- quit and stop --------------------------------------------------------------------------

void Wizard::quit_asked() {
    const auto c = catalog();
    if (w_.install_running() && stop_requested_) {
        qf::log::info(kLogTarget, "gui: the install is already stopping");
    } else if (w_.install_running()) {
        // What is written, in the size text of every screen (decimal, the
        // interface's units): "0.0 ГБ" once stood for 3 MB.
        auto question = stop_question(c);
        // A run that cannot tell its own files from what was in the folder
        // before cannot promise to delete them.
        if (sweep_report_ && sweep_report_->start.load() == 2) {
            std::erase_if(question.actions,
                          [](const modal::QuestionAction& a) { return a.role == modal::ActionRole::Danger; });
            qf::log::info(kLogTarget, "ask: no delete offered, the folder's own entries are not known");
        }
        ask(question);
    } else if (w_.screen() == "finish" || (w_.screen() == "install" && w_.install_ended())) {
        // Once the run on this screen is over nothing is lost by closing:
        // the quit question ("nothing has been installed yet") is not true.
        port_.quit();
    } else {
        ask(modal::Question::quit_wizard(c));
    }
}

void Wizard::cancel_install() {
    qf::log::info(kLogTarget, "gui: cancel requested");
    if (!install_running_ || end_handled_) {
        qf::log::info(kLogTarget, "gui: no install is running, nothing to stop");
        return;
    }
    if (!stop_stage_) stop_stage_ = StopStage{view_.stage, view_.plugins_at()};
    cancel_->store(true);
    // Shown as stopped once the worker has ended (the feed sees it).
    stop_requested_ = true;
    paint_stopping();
}

// --- finish notes ------------------------------------------------------------------------------

std::vector<gui::FinishNote> Wizard::finish_notes(const Catalog& c) const {
    std::vector<gui::FinishNote> out;
    auto note = [&](std::string tone, std::string title, std::string detail = {}) {
        gui::FinishNote n;
        n.tone = std::move(tone);
        n.title = std::move(title);
        n.detail = std::move(detail);
        out.push_back(std::move(n));
    };
    const auto chosen = shared_->picked_modules.get();
    const auto pkg = summary::package();
    // Only a run that went through may say what it verified and installed:
    // a stop ends with no error either, and once listed the chosen modules
    // as installed and the files as checked.
    const bool ok = !view_.error.has_value();
    const bool through = ok && !view_.stopped;
    // The run's result comes first, as what it installed does: what a stop
    // kept or removed, before what the plugins said along the way.
    // A stop that deleted what it wrote keeps nothing to carry on from.
    if (ok && view_.stopped && !shared_->delete_on_cancel->load()) {
        if (view_.placed) {
            const auto [title, detail] = unfinished_texts(c, update_of_);
            note("warn", title, detail);
        } else {
            note("warn", c.get("finish.note-kept"), c.get("finish.note-kept-detail"));
        }
    }
    // A stop that deletes says what it removed, and what it could not.
    if (ok && view_.stopped && shared_->delete_on_cancel->load()) {
        const auto sweep = swept();
        if (!sweep) {
            // The run ended before its sweep (nothing of it reached the
            // folder): there is nothing to tell.
        } else if (sweep->placed) {
            // Past the files' placing the delete removed nothing (the
            // question no longer offered it, or the answer came as the
            // files were being placed).
            note("warn", c.get("finish.note-not-removed"), unfinished_texts(c, update_of_).second);
        } else {
            const auto [title, detail] = removed_texts(c, *sweep, update_of_);
            note(sweep->known ? "ok" : "warn", title, detail);
        }
        if (sweep && !sweep->kept.empty())
            note("warn", i18n::fill(c.get("finish.note-remove-failed"), "{what}", sweep->kept.front()));
    }
    // The shortcut row says what the run reported: a shortcut made but not
    // in the library (no profile took it, or a running client writes over
    // it) leaves the row out, and the run's warning says why.
    if (view_.outcome && view_.outcome->in_library && !view_.outcome->app_ids.empty())
        note("ok", c.get("finish.note-shortcut"), c.get("finish.note-shortcut-detail"));
    if (through && w_.verify_install()) note("ok", c.get("finish.note-verified"));
    auto picked = [&](const std::string& id) { return std::find(chosen.begin(), chosen.end(), id) != chosen.end(); };
    if (through && pkg) {
        std::string what;
        for (const auto& m : pkg->discovered)
            if (picked(m.id()) && m.config.module.type != qf::config::module::ModuleType::Basegame)
                what += (what.empty() ? "" : ", ") + components::display_name(m, c.russian());
        if (!what.empty()) note("ok", i18n::fill(c.get("finish.note-installed"), "{what}", what));
        for (const auto& m : pkg->discovered) {
            if (!picked(m.id())) continue;
            const auto text = qf::text::trim(c.russian() ? m.config.display.after_install_ru
                                                          : m.config.display.after_install_en);
            if (!text.empty()) note("warn", std::string(text), components::display_name(m, c.russian()));
        }
    }
    for (const auto& [tone, text] : view_.plugin_notes) note(tone == "warn" ? "warn" : "ok", text);
    // The pipeline writes its own warnings in Russian whatever the language.
    if (view_.outcome)
        for (const auto& w : view_.outcome->warnings) note("warn", i18n::pipeline_text(c, w));
    for (auto& row : finish_fill::package_notes(w_.lang())) out.push_back(std::move(row));
    return out;
}

// --- the error screen -----------------------------------------------------------------------------

void Wizard::raise_error_screen() {
    const auto c = catalog();
    static const std::pair<std::string_view, std::string_view> kKinds[] = {
        {"IO_ERROR", "io"},           {"PACK_CORRUPT", "pack-corrupt"}, {"PLUGIN_FAILED", "plugin"},
        {"STEAM_RUNNING", "steam"},   {"INSTALLER_BUSY", "busy"},       {"PROTON_UNAVAILABLE", "proton"},
        {"DISK_SPACE_INSUFFICIENT", "disk-space"}};
    std::string_view kind = "unknown";
    for (const auto& [code, word] : kKinds)
        if (view_.error_code == code) kind = word;
    const std::string message = view_.error.value_or("");
    const std::int32_t n = std::max(view_.phase_group, 1);
    const std::string code = view_.error_code.empty() ? std::string("—") : view_.error_code;
    qf::log::error(kLogTarget, "error: stage {} ({}) code={} — {}", n, stages::title_in(view_.stage, "en"), code,
                   message);
    gui::StateBase::Batch batch(w_);
    auto heading = i18n::fill(c.get("error.heading-stage"), "{n}", std::to_string(n));
    heading = i18n::fill(std::move(heading), "{total}", "4");
    w_.set_error_heading(c.get("error.heading") + " · " + heading);
    w_.set_error_title(c.get(fmt::format("error.{}.title", kind)));
    // A setup step that failed before the unpack has unpacked nothing.
    const bool before_unpack = kind == "plugin" && view_.phase && *view_.phase < qf::core::install::InstallPhase::Unpack;
    const std::string advice = before_unpack ? "error.plugin.advice-before" : fmt::format("error.{}.advice", kind);
    w_.set_error_advice(c.get(advice) + "\n\n" + message);
    std::string game = w_.game_title();
    if (auto pkg = summary::package(); pkg && !pkg->modules.empty()) game += " · " + pkg->modules.front().id;
    w_.set_error_facts({{c.get("error.fact.installer"), std::string(kVersion)},
                        {c.get("error.fact.game"), game},
                        {c.get("error.fact.stage"), fmt::format("{} · {}", n, stages::title_in(view_.stage, w_.lang()))},
                        {c.get("error.fact.code"), code}});
    w_.set_error_lines(log_text_.last(8));
    w_.set_error_hint(c.get("error.hint"));
    w_.set_error_status("");
    w_.set_error_retry_label(unfinished(fs::path(w_.install_path())) ? c.get("error.retry") : std::string());
    w_.set_error_copy_label(c.get("error.copy"));
    w_.set_error_save_label(c.get("error.save"));
    w_.set_error_close_label(c.get("error.close"));
    w_.set_modal_open(false);
    w_.set_focus_index(0);
    w_.set_error_shown(true);
    begin_settle(options_.error_settle);
}

std::string Wizard::error_as_text() const {
    std::string out = w_.error_heading() + "\n" + w_.error_title() + "\n" + w_.error_advice() + "\n\n";
    for (const auto& f : w_.error_facts()) out += f.label + ": " + f.value + "\n";
    out += "\n";
    for (const auto& l : w_.error_lines()) out += l + "\n";
    return out;
}

void Wizard::error_copy() {
    const auto c = catalog();
    w_.set_clipboard_text(error_as_text());
    const bool ok = port_.copy_to_clipboard();
    if (ok) qf::log::info(kLogTarget, "error: error text copied to the clipboard");
    else qf::log::warn(kLogTarget, "error: the clipboard did not accept the text");
    w_.set_error_status(c.get(ok ? "error.copied" : "error.copy-failed"));
}

void Wizard::error_save() {
    const auto c = catalog();
    auto saved = write_log_file("error");
    if (saved) w_.set_error_status(i18n::fill(c.get("error.saved"), "{path}", shown(*saved)));
    else w_.set_error_status(i18n::fill(c.get("error.save-failed"), "{why}", saved.error().to_string()));
}

qf::IoResult<fs::path> Wizard::write_log_file(std::string_view area) {
    auto saved = log_save::write_log(log_save(), log_text_.all());
    if (saved) {
        saved_log_ = *saved;
        qf::log::info(kLogTarget, "{}: log saved to {}", area, shown(*saved));
    } else {
        qf::log::warn(kLogTarget, "{}: could not save the log: {}", area, saved.error().to_string());
    }
    return saved;
}

void Wizard::error_retry() {
    qf::log::info(kLogTarget, "error: retry — back to the summary");
    w_.set_error_shown(false);
    w_.set_focus_index(0);
    while (state_.screen_index != 0 && !current_is(ScreenKind::Ready)) --state_.screen_index;
    show_screen();
}

// The save-log buttons (the gamepad install page, both finish screens): the
// mouse finish screen shows the path, or the reason, under its log title;
// the gamepad one says it in its hint.
void Wizard::save_log() {
    const auto c = catalog();
    auto saved = write_log_file("save-log");
    if (saved) {
        w_.set_finish_log_path(shown(*saved));
        w_.set_finish_hint(i18n::fill(c.get("error.saved"), "{path}", shown(*saved)));
    } else {
        const std::string why = saved.error().to_string();
        w_.set_finish_log_path(why);
        w_.set_finish_hint(i18n::fill(c.get("error.save-failed"), "{why}", why));
    }
}

void Wizard::count_finish_focus() {
    w_.set_finish_focus_count(std::max(1, gui::finish_focus::content_count(gui::finish_focus::Shape::of(w_))));
}

}  // namespace qf::installer::driver

/*
 * Closes a running Steam before the install goes on and keeps the ticket needed to start it again.
 * `stand_down` surveys Steam, asks it to stop and, if it does not exit in time, lets the user
 * choose between another round, going on with Steam open and ending the run. The ticket is both
 * returned and held in `ticket_`; whatever `take_ticket` has not removed by then is dealt with in
 * the destructor.
 */
#include "qf/core/standdown.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"

namespace qf::core::install {
namespace sp = steam::process;

namespace {

// Rounds to tenths and leaves the unit to the caller: 1,340 ms gives "1.3".
std::string seconds_one_decimal(std::chrono::nanoseconds d) {
    return fmt::format("{:.1f}", std::chrono::duration<double>(d).count());
}

}  // namespace

// Doubled braces print as single ones, so two processes left over end in "pids: [10, 11] }". A
// result that is not Exited must be StillRunning, or `std::get` throws.
std::string debug(const sp::StopResult& result) {
    if (const auto* e = std::get_if<sp::Exited>(&result))
        return fmt::format("Exited {{ ticket: RestartTicket {{ flavour: {} }}, waited: {}, used_signal: {} }}",
                           sp::flavour_name(e->ticket.flavour), qf::text::debug_duration(e->waited),
                           e->used_signal);
    const auto& s = std::get<sp::StillRunning>(result);
    return fmt::format("StillRunning {{ waited: {}, pids: [{}] }}", qf::text::debug_duration(s.waited),
                       fmt::join(s.pids, ", "));
}

SystemStandDown::SystemStandDown() : SystemStandDown([] { return sp::SteamControl::system(); }) {}

// The factory is kept, not a control, because each round of `stand_down` and the destructor make
// their own.
SystemStandDown::SystemStandDown(ControlFactory make_control) : make_control_(std::move(make_control)) {}

SystemStandDown::~SystemStandDown() {
    // A run that stopped Steam and never reached its restart.
    if (!ticket_) return;
    sp::SteamComesBack back(make_control_(), take_ticket());
}

// Empties the member, so the ticket is handed out once and the destructor then has nothing left to
// restart.
std::optional<sp::RestartTicket> SystemStandDown::take_ticket() { return std::exchange(ticket_, std::nullopt); }

std::optional<CoreError> SystemStandDown::refusal() const { return refusal_; }

// Nullopt means there is nothing to restart, not that the install may go on. After the user has
// chosen to stop, that shows in the pipeline's cancel flag or, without one, in `refusal()`.
std::optional<sp::RestartTicket> SystemStandDown::stand_down(InstallPipeline& pipeline, bool ru,
                                                             std::vector<std::string>& warnings,
                                                             const ProgressSender* progress) {
    while (true) {
        // Surveyed afresh each round: if Steam exits while the question is open, a retry finds it
        // not running and returns without another stop.
        sp::SteamControl control = make_control_();
        auto survey = control.survey();
        if (!survey) {
            qf::log::warn(kLogTarget, "[steam] could not be surveyed: {}", survey.error().to_string());
            return std::nullopt;
        }
        if (std::holds_alternative<sp::NotRunning>(*survey)) {
            qf::log::info(kLogTarget, "[steam] not running; nothing to stand down");
            return std::nullopt;
        }
        if (const auto* session = std::get_if<sp::GamingSession>(&*survey)) {
            qf::log::warn(kLogTarget, "[steam] this session is Steam ({}); leaving it alone", session->variable);
            warnings.push_back(ru ? "Steam нельзя закрыть: он и есть текущий сеанс. Ярлык появится после "
                                    "перезапуска Steam."
                                  : "Steam cannot be closed: it is this session. The shortcut appears once Steam is "
                                    "restarted.");
            return std::nullopt;
        }
        // The two other states have returned above, so `std::get` finds Running. The reference
        // points into `survey`, which lives until the end of this round.
        const auto& running = std::get<sp::Running>(*survey).steam;

        emit(progress, progress::PhaseStarted{InstallPhase::SteamShutdown});
        step_note(progress, ru, "Steam закрывается — это может занять до минуты",
                  "Closing Steam — this can take up to a minute");

        auto stopped = control.stop(running, kSteamStopTimeout);
        // An error from `stop` ends the attempt with a warning and no question; the question is
        // for a Steam that was asked to stop and is still running.
        if (!stopped) {
            const std::string e = stopped.error().to_string();
            qf::log::warn(kLogTarget, "[steam] could not be stopped: {}", e);
            warnings.push_back("Steam не удалось закрыть: " + e);
            return std::nullopt;
        }
        if (const auto* exited = std::get_if<sp::Exited>(&*stopped)) {
            qf::log::info(kLogTarget, "[steam] exited after {}s{}", seconds_one_decimal(exited->waited),
                          exited->used_signal ? " (SIGTERM)" : "");
            // Kept as well as returned, so that Steam also comes back when the run ends before its
            // restart step.
            ticket_ = exited->ticket;
            return exited->ticket;
        }
        qf::log::warn(kLogTarget, "[steam] did not exit in time: {}", debug(*stopped));
        const Resolution answer = pipeline.ask(question::SteamWontClose{});
        if (std::holds_alternative<answer::Retry>(answer)) continue;
        if (std::holds_alternative<answer::Alternative>(answer)) {
            warnings.push_back(ru ? "Steam остался открыт: ярлык может пропасть при его выходе."
                                  : "Steam was left running: the shortcut may be lost when it exits.");
            return std::nullopt;
        }
        warnings.push_back("Установка остановлена: Steam не закрылся.");
        if (pipeline.cancel)
            pipeline.cancel->store(true);
        else
            // Without a cancel flag nothing else would stop the run; it would
            // go on with Steam running and report success.
            refusal_ = CoreError(CoreError::SteamRunning{});
        return std::nullopt;
    }
}

}  // namespace qf::core::install

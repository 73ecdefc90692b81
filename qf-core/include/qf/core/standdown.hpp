#pragma once

// Closing the Steam client before an install that needs it closed: survey,
// ask it to exit, wait a bounded time, and ask the person when it stays.
// Holds the restart ticket until the end of the run takes it; a run that ends
// early (failure, cancel) starts Steam again when this is destroyed.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qf/core/error.hpp"
#include "qf/core/install.hpp"
#include "qf/core/steam/process.hpp"

namespace qf::core::install {

inline constexpr std::chrono::seconds kSteamStopTimeout{45};

class SystemStandDown final : public SteamStandDown {
public:
    using ControlFactory = std::function<steam::process::SteamControl()>;

    // The system runner, the whole environment and 250 ms polls.
    SystemStandDown();
    explicit SystemStandDown(ControlFactory make_control);
    ~SystemStandDown() override;

    std::optional<steam::process::RestartTicket> stand_down(InstallPipeline& pipeline, bool ru_flag,
                                                            std::vector<std::string>& warnings,
                                                            const ProgressSender* progress) override;

    // Set when the person refused to go on with Steam running and the run
    // has no cancel flag to stop it: the run must end with this error.
    std::optional<CoreError> refusal() const override;

    // Hands the ticket over to whoever restarts Steam; nothing is restarted
    // on destruction afterwards.
    std::optional<steam::process::RestartTicket> take_ticket();

    // A fresh control, as the stand-down builds it.
    steam::process::SteamControl make_control() const { return make_control_(); }

private:
    ControlFactory make_control_;
    std::optional<steam::process::RestartTicket> ticket_;
    std::optional<CoreError> refusal_;
};

// "StillRunning { waited: 45.0s, pids: [12, 13] }"
std::string debug(const steam::process::StopResult& result);

}  // namespace qf::core::install

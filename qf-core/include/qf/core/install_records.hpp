#pragma once

// The end of a run: the install record (or, for a fix, the fix added to the
// game's record), the library row, the post_all plugins, Steam started again,
// the resume ledger cleared and the outcome announced. Also the phases from
// steam_integration on as one piece the pipeline hands over to.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "qf/core/install.hpp"
#include "qf/core/install_steam.hpp"
#include "qf/library/sidecar.hpp"

namespace qf::core::install {

// Writes the data to disk (with a note) and logs how long it took.
void flush_to_disk(bool ru_flag, const ProgressSender* progress, const SteamSide& side = {});

// The exe to record (before the sub-folder prefix): the game's own when it is
// a file, else the first shortcut entry's that is one, else the game's.
std::string sidecar_exe(const GameInfo& game, const std::filesystem::path& install_dir);

// The install record of a normal install.
qf::library::sidecar::SidecarManifest install_record(const GameInfo& game, const InstallTarget& target,
                                                     std::vector<qf::library::sidecar::SidecarShortcut> shortcuts,
                                                     std::int64_t installed_at);

// The components an earlier install of the same game recorded in the folder
// that this run does not install, in that record's order. An install removes
// no module's files, so the new record and the library keep listing them.
std::vector<qf::library::sidecar::SidecarComponent> earlier_components(const GameInfo& game,
                                                                       const InstallTarget& target);

// The fixes of the folder's earlier record of the same game that this run
// leaves whole: none of their files is among those it unpacks (a fix whose
// files were not recorded stays only when the run unpacks nothing); in
// `dropped` the ids of the others.
std::vector<qf::library::sidecar::SidecarFix> earlier_fixes(const GameInfo& game, const InstallTarget& target,
                                                            std::vector<std::string>& dropped);

// The game's row, components (this run's modules, then `kept`, then the
// fixes `record` lists) and settings; the failing step's text. A fix is added to the row of the game `record`
// (the folder's record) names.
std::expected<void, std::string> write_library(const std::filesystem::path& db, const GameInfo& game,
                                               const InstallTarget& target, const PluginValues& values,
                                               std::int64_t installed_at,
                                               const qf::library::sidecar::SidecarManifest& record,
                                               const std::vector<qf::library::sidecar::SidecarComponent>& kept = {});

// Seconds since 1970, 0 before it.
std::int64_t unix_seconds(std::chrono::system_clock::time_point t);

// "0.4s", "850.3ms"
std::string one_decimal_duration(std::chrono::nanoseconds d);

// Phases 11 to 13 after phase 10.
std::expected<InstallOutcome, CoreError> run_records_and_finish(InstallPipeline& pipeline, RunState& state,
                                                                const GameInfo& game, const InstallTarget& target,
                                                                const SteamIntegrationResult& steam,
                                                                const SteamSide& side,
                                                                const ProgressSender* progress);

// steam_integration, post_steam plugins, records, post_all plugins, done.
class SteamAndRecords final : public LaterPhases {
public:
    SteamAndRecords() = default;
    explicit SteamAndRecords(SteamSide side) : side_(std::move(side)) {}

    std::expected<InstallOutcome, CoreError> run(InstallPipeline& pipeline, RunState& state, UnpackSource& source,
                                                 const GameInfo& game, const InstallTarget& target,
                                                 const ProgressSender* progress) override;

private:
    SteamSide side_;
};

// The real later phases.
std::shared_ptr<LaterPhases> steam_and_records();

}  // namespace qf::core::install

/*
 * Runs one installation on a thread of its own, from the settings gathered in the window.
 * install_worker turns them into a Cli with settle_cli, fills the hooks and calls the run road; a
 * failed result goes out as a Failed event through the progress sender. WorkerPorts can replace
 * the Steam checks and the road, and an empty port falls back to the real call.
 */
#include "qf/installer/worker.hpp"

#include <system_error>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/core/output.hpp"
#include "qf/core/steam/cef.hpp"
#include "qf/core/steam/process.hpp"
#include "qf/installer/measure.hpp"

namespace qf::installer::worker {

namespace fs = std::filesystem;
namespace inst = qf::core::install;

namespace {

constexpr const char* kLogTarget = "qf_installer";

// Compares the folders themselves and not their spelling, so a link to the home folder matches it.
// An error, such as a missing path, counts as different.
bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const bool eq = fs::equivalent(a, b, ec);
    return !ec && eq;
}

}  // namespace

Cli settle_cli(const InstallSettings& s, const WorkerPorts& ports) {
    Cli cli = s.cli;
    // A pack already on the command line wins over the window's package path.
    if (!cli.pack && s.package_path) cli.pack = fs::path(*s.package_path);
    if (s.verify_all->load()) cli.verify_all = true;
    auto running = ports.steam_running ? ports.steam_running : [] { return qf::core::steam::process::is_running(); };
    auto answers = ports.debugger_answers ? ports.debugger_answers : [] { return qf::core::steam::cef::available(); };
    // Steam is closed only where the window said it will be (its ready
    // step's close-Steam card); elsewhere the run leaves it running.
    if (s.close_steam->load() && running() && !answers()) cli.close_steam = true;
    // An empty pick keeps the command line's modules, whereas skip_installed and depots below
    // replace theirs even when empty.
    if (auto picked = s.picked_modules.get(); !picked.empty()) cli.modules = std::move(picked);
    cli.skip_installed = s.skip_installed.get();
    cli.depots = s.depots.get();
    if (auto dir = s.install_dir.get(); !qf::text::trim(dir).empty()) cli.installdir = fs::path(dir);
    cli.lang = s.language.get();
    return cli;
}

void empty_the_folder(const fs::path& folder) {
    std::error_code ec;
    // Emptying the root or the home folder would destroy far more than a game, so these are
    // refused, as is an empty path.
    if (folder.empty() || same_folder(folder, "/") || same_folder(folder, qf::home_dir())) {
        qf::log::warn(kLogTarget, "[clean] refusing to empty {}", qf::text::from_utf8_lossy(folder.native()));
        return;
    }
    fs::directory_iterator it(folder, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path p = it->path();
        const std::string shown = qf::text::from_utf8_lossy(p.native());
        // Kept apart from the listing's error, so one entry that cannot be removed does not end
        // the loop.
        std::error_code rm;
        // remove_all never follows a link: a link goes, its target stays.
        fs::remove_all(p, rm);
        if (rm) qf::log::warn(kLogTarget, "[clean] could not remove {}: {}", shown, rm.message());
        else qf::log::info(kLogTarget, "[clean] removed {}", shown);
    }
}

void install_worker(inst::ProgressSender progress, std::shared_ptr<InstallSettings> settings, Flag cancel,
                    std::shared_ptr<inst::Asker> asker, WorkerPorts ports) {
    inst::ProgressSender for_hooks = progress;
    Cli cli = settle_cli(*settings, ports);
    InstallHooks hooks;
    hooks.progress = for_hooks;
    hooks.plugin_values = settings->plugin_values.get();
    hooks.cancel = std::move(cancel);
    hooks.delete_on_cancel = settings->delete_on_cancel;
    hooks.sweep_report = settings->sweep_report.get();
    hooks.asker = std::move(asker);
    hooks.start_steam = true;
    hooks.may_leave_steam_running = true;
    if (settings->empty_target->load()) {
        // Only once this installer holds the install lock.
        if (cli.installdir) {
            // Expanded here because the filesystem calls treat ~ as an ordinary name.
            const fs::path folder = measure::expand_tilde(cli.installdir->native());
            hooks.after_lock = [folder] { empty_the_folder(folder); };
        }
    }
    auto run_road = ports.run ? ports.run : [](const Cli& c, const std::optional<fs::path>& p, const OutputMode& o,
                                               const InstallHooks& h) { return run(c, p, o, h); };
    auto result = run_road(cli, cli.pack, OutputMode::none(), hooks);
    // Drops the hooks' own copies of the sender, the asker and the rest before the failure is
    // sent.
    hooks = InstallHooks{};
    // The road's code goes along, so the window names the kind of failure
    // (a refusal of the disk check once showed the code "—").
    if (!result) {
        const auto code = result.error().code;
        progress.send(inst::progress::Failed{
            result.error().message,
            code == qf::core::ErrorCode::InternalError ? std::string() : std::string(qf::core::error_code_name(code))});
    }
}

std::thread start_install_worker(inst::ProgressSender progress, std::shared_ptr<InstallSettings> settings, Flag cancel,
                                 std::shared_ptr<inst::Asker> asker, WorkerPorts ports) {
    // The arguments are moved into the thread, which then owns them. The caller must join or
    // detach the returned thread, as destroying a joinable one terminates the program.
    return std::thread(install_worker, std::move(progress), std::move(settings), std::move(cancel), std::move(asker),
                       std::move(ports));
}

}  // namespace qf::installer::worker

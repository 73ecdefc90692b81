// Progress events, questions and answers, the pipeline's settings, and the
// real Steam client and runtime environment behind the run's ports.

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/core/install.hpp"
#include "qf/core/ops.hpp"
#include "qf/core/prefix.hpp"
#include "qf/core/regedit.hpp"
#include "qf/core/steam/cef.hpp"

namespace qf::core::install {

namespace fs = std::filesystem;

// The switch has no default, so a compiler that checks enum switches can point out a phase added
// without a label.
std::string_view phase_label(InstallPhase phase) {
    switch (phase) {
        case InstallPhase::SteamShutdown: return "steam_shutdown";
        case InstallPhase::Preflight: return "preflight";
        case InstallPhase::PreInstallPlugins: return "pre_install plugins";
        case InstallPhase::Verify: return "verify";
        case InstallPhase::Unpack: return "unpack";
        case InstallPhase::PostUnpackPlugins: return "post_unpack plugins";
        case InstallPhase::ProtonAcquire: return "proton_acquire";
        case InstallPhase::PrefixSetup: return "prefix_setup";
        case InstallPhase::PostPrefixSetupPlugins: return "post_prefix_setup plugins";
        case InstallPhase::SteamIntegration: return "steam_integration";
        case InstallPhase::PostSteamPlugins: return "post_steam plugins";
        case InstallPhase::SidecarWrite: return "sidecar_write";
        case InstallPhase::PostAllPlugins: return "post_all plugins";
        case InstallPhase::Done: return "done";
    }
    // Reached only by a value outside the listed phases, such as a number cast to the enum.
    return "?";
}

// Everything but exactly "en" counts as Russian, an empty string and "en-US" included.
bool russian(std::string_view lang) { return lang != "en"; }

// A run without a listener passes null, so callers emit without checking first.
void emit(const ProgressSender* progress, InstallProgress event) {
    if (progress) progress->send(std::move(event));
}

// Both texts are built by the caller whatever the language; one is sent and the other dropped.
void step_note(const ProgressSender* progress, bool ru_flag, std::string ru, std::string en) {
    if (!progress) return;
    progress->send(progress::Note{ru_flag ? std::move(ru) : std::move(en)});
}

namespace {

// An empty list gives "[]"; the separator goes before every item but the first.
std::string quoted_list(const std::vector<std::string>& items) {
    std::string s = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) s += ", ";
        s += qf::text::debug_quote(items[i]);
    }
    return s + "]";
}

// Renders a question for the log, field by field. std::visit needs an overload for each
// alternative, so a new question does not compile until it has one here.
struct DebugQuestion {
    std::string operator()(const question::OutOfSpace& q) const {
        // A native path may hold bytes that are not UTF-8, so it is converted lossily before
        // quoting.
        return fmt::format("OutOfSpace {{ path: {}, free: {}, needed: {} }}",
                           qf::text::debug_quote(qf::text::from_utf8_lossy(q.path.native())), q.free, q.needed);
    }
    std::string operator()(const question::ChunkCorrupt& q) const {
        return fmt::format("ChunkCorrupt {{ chunk: {}, expected: {}, actual: {} }}", qf::text::debug_quote(q.chunk),
                           qf::text::debug_quote(q.expected), qf::text::debug_quote(q.actual));
    }
    std::string operator()(const question::SteamWontClose&) const { return "SteamWontClose"; }
    std::string operator()(const question::RuntimeMissing& q) const {
        return fmt::format("RuntimeMissing {{ wanted: {}, installed: {}, situation: {} }}",
                           qf::text::debug_quote(q.wanted), quoted_list(q.installed), proton::debug(q.situation));
    }
};

// The same for answers; Use is the one that carries a value, the name of the runtime chosen
// instead.
struct DebugAnswer {
    std::string operator()(const answer::Retry&) const { return "Retry"; }
    std::string operator()(const answer::Alternative&) const { return "Alternative"; }
    std::string operator()(const answer::Use& u) const { return fmt::format("Use({})", qf::text::debug_quote(u.name)); }
    std::string operator()(const answer::Abort&) const { return "Abort"; }
};

}  // namespace

std::string debug(const Interruption& q) { return std::visit(DebugQuestion{}, q); }
std::string debug(const Resolution& a) { return std::visit(DebugAnswer{}, a); }

// Puts a question to the asker and waits for its answer, logging both. With no asker the answer is
// Abort, so a caller that can go on unattended must check for an asker itself, as check_runtime
// does.
Resolution InstallPipeline::ask(Interruption question) const {
    if (!asker) return answer::Abort{};
    // Logged before the call, because the question is moved into the asker on the next line.
    qf::log::info(kLogTarget, "[ask] {}", debug(question));
    Resolution a = asker->ask(std::move(question));
    qf::log::info(kLogTarget, "[ask] answered {}", debug(a));
    return a;
}

// ---- builders ---------------------------------------------------------------

InstallPipeline InstallPipeline::empty() { return InstallPipeline{}; }

// The builders take the pipeline as an rvalue and hand it on, so they chain:
// InstallPipeline::empty().with_cancel(f).with_clock(c). A named pipeline has to be passed through
// std::move and assigned back, as it is left moved from.
InstallPipeline InstallPipeline::with_chunk_verification(ChunkVerification v) && {
    chunk_verification = std::move(v);
    return std::move(*this);
}
InstallPipeline InstallPipeline::with_cancel(Flag flag) && {
    cancel = std::move(flag);
    return std::move(*this);
}
// Setting the flag already has an effect: run then lists the game folder before it starts. The
// sweep itself happens only if the run ends cancelled and the flag reads true at that moment.
InstallPipeline InstallPipeline::with_delete_on_cancel(Flag flag) && {
    delete_on_cancel = std::move(flag);
    return std::move(*this);
}
// Without an asker, a missing runtime does not stop the preflight by itself: check_runtime may try
// to fetch it through Steam, or goes on without it.
InstallPipeline InstallPipeline::with_asker(std::shared_ptr<Asker> a) && {
    asker = std::move(a);
    return std::move(*this);
}
// The host and its values are set together, since run_plugins hands these values to the host at
// each plugin point. With no host the plugin points do nothing.
InstallPipeline InstallPipeline::with_plugin_host(std::shared_ptr<PluginPhaseRunner> host, PluginValues values) && {
    plugin_host = std::move(host);
    plugin_values = std::move(values);
    return std::move(*this);
}
// Left unset, this port and the runtime one are filled with the system's own when the phases
// begin.
InstallPipeline InstallPipeline::with_steam(std::shared_ptr<SteamPort> s) && {
    steam = std::move(s);
    return std::move(*this);
}
InstallPipeline InstallPipeline::with_runtime(std::shared_ptr<RuntimeSteps> r) && {
    runtime = std::move(r);
    return std::move(*this);
}
// Without one, the preflight does not try to close Steam, even where the target asks for it.
InstallPipeline InstallPipeline::with_stand_down(std::shared_ptr<SteamStandDown> s) && {
    stand_down = std::move(s);
    return std::move(*this);
}
// Without later phases the run ends with its outcome right after announcing the Steam integration.
InstallPipeline InstallPipeline::with_later_phases(std::shared_ptr<LaterPhases> l) && {
    later = std::move(l);
    return std::move(*this);
}
InstallPipeline InstallPipeline::with_clock(std::shared_ptr<Clock> c) && {
    clock = std::move(c);
    return std::move(*this);
}

// The system clock is made once, on first use, and shared by all pipelines that have none of their
// own. The reference to a pipeline's own clock lasts only as long as something holds that clock.
Clock& InstallPipeline::time() const {
    static const std::shared_ptr<Clock> system = qf::system_clock();
    return clock ? *clock : *system;
}

// ---- the real ports -----------------------------------------------------------

namespace {

// The real Steam client: its debugger port for questions and installs, and the files under the
// Steam root for an app's state.
class SystemSteam final : public SteamPort {
public:
    bool debugger_answers() override { return steam::cef::available(); }
    void forget_answer() override { steam::cef::forget_answer(); }
    std::expected<void, std::string> install_app(std::uint32_t app_id) override {
        // The port reports failures as plain text, so the debugger's error is flattened here.
        auto r = steam::cef::install_app(app_id);
        if (!r) return std::unexpected(r.error().to_string());
        return {};
    }
    std::optional<steam::app::AppState> app_state(const fs::path& root, std::uint32_t app_id) override {
        return steam::app::state(root, app_id);
    }
};

// Bundles the warning list and the event senders for the phases that take a PhaseReport. It keeps
// pointers to both, so it must not outlive the call it is made for. Without progress the senders
// stay empty functions, which must be checked before a call.
PhaseReport report_for(std::vector<std::string>& warnings, const ProgressSender* progress) {
    PhaseReport r;
    r.warnings = &warnings;
    if (progress) {
        r.send_warning = [progress](const std::string& t) { progress->send(progress::Warning{t}); };
        r.send_note = [progress](const std::string& t) { progress->send(progress::Note{t}); };
    }
    return r;
}

// Keeps the sub-paths and drops the module ids they belong to.
std::vector<std::string> subpath_values(const InstallTarget& t) {
    std::vector<std::string> v;
    for (const auto& [k, s] : t.install_subpaths) v.push_back(s);
    return v;
}

// The real runtime steps: each method reshapes the run's target into what the free function of
// that phase takes, then calls it.
class SystemRuntime final : public RuntimeSteps {
public:
    std::vector<std::string> list_installed(const fs::path& root) override { return proton::list_installed(root); }
    bool is_installed(const std::string& name, const fs::path& root) override {
        return proton::find_installed(name, root).has_value();
    }
    std::expected<std::string, CoreError> install_bundled(const fs::path& folder, const fs::path& root) override {
        return proton::install_bundled(folder, root);
    }
    // Stage 0 works in the install folder, right after the modules are placed and with no prefix
    // yet; any other stage works in the prefix. The unnamed flag is the run's Russian one, not
    // needed here because the target's language goes along.
    std::expected<void, CoreError> run_operations(const InstallTarget& target, int stage,
                                                  const std::optional<fs::path>& prefix, bool,
                                                  std::vector<std::string>& warnings,
                                                  const ProgressSender* progress) override {
        NoteSink sink = [progress](std::string note) { emit(progress, progress::Note{std::move(note)}); };
        // Marks where this phase's warnings begin, so earlier ones are not sent twice: with 2
        // before and 5 after, those at 2, 3 and 4 become events.
        const std::size_t before = warnings.size();
        // The namespace is spelled out because the member of the same name would hide the free
        // function.
        auto r = install::run_operations(target.install_dir, target.operations,
                                         stage == 0 ? qf::config::module::OperationRoot::Install
                                                    : qf::config::module::OperationRoot::Prefix,
                                         prefix, target.lang, warnings, progress ? &sink : nullptr);
        // Every warning of these phases is also an event.
        for (std::size_t i = before; i < warnings.size(); ++i) emit(progress, progress::Warning{warnings[i]});
        // Returned only after the loop, so the warnings of a failed phase reach the listener too.
        return r;
    }
    std::expected<std::optional<PreparedProton>, CoreError> run_proton_acquire(
        const GameInfo& game, const InstallTarget& target, const std::optional<std::string>& choice,
        std::vector<std::string>& warnings, const ProgressSender* progress) override {
        AcquireGame g;
        g.name = game.name;
        g.exe = game.exe;
        g.install_subpath = game.subpath;
        g.runtime = game.runtime;
        for (const auto& [key, sc] : game.shortcut_configs) g.shortcuts.push_back(ShortcutRef{sc.name, sc.exe});
        // Only the chosen modules count: registry files of a module left out must not call for a
        // prefix.
        for (const auto& id : target.modules) {
            auto it = game.module_prefix_needs.find(id);
            if (it != game.module_prefix_needs.end()) g.reg_files.emplace_back(id, it->second);
        }
        AcquireTarget t;
        t.install_dir = target.install_dir;
        t.lang = target.lang;
        t.chosen = target.modules;
        // One operation aimed at the prefix is enough to set the flag.
        for (const auto& op : target.operations)
            if (op.where == qf::config::module::OperationRoot::Prefix) t.prefix_operation = true;
        t.steam_root = target.steam_root;
        t.runtime_override = target.runtime_override;
        t.subpaths = subpath_values(target);
        return install::run_proton_acquire(g, t, choice, report_for(warnings, progress));
    }
    // The count is the number of the game's configured shortcuts.
    void run_prefix_setup(std::size_t count, const InstallTarget& target, const PreparedProton& prepared,
                          std::vector<std::string>& warnings, const ProgressSender* progress) override {
        PrefixTarget t{target.install_dir, target.lang, subpath_values(target)};
        install::run_prefix_setup(count, t, prepared, report_for(warnings, progress));
    }
    void run_reg_import(const InstallTarget& target, const PreparedProton& prepared, std::vector<std::string>& warnings,
                        const ProgressSender* progress) override {
        RegTarget t{target.install_dir, target.modules};
        install::run_reg_import(t, prepared, report_for(warnings, progress));
    }
};

}  // namespace

// These two are how the pipeline gets its default ports; the classes stay private to this
// namespace.
std::shared_ptr<SteamPort> system_steam() { return std::make_shared<SystemSteam>(); }
std::shared_ptr<RuntimeSteps> system_runtime() { return std::make_shared<SystemRuntime>(); }

}  // namespace qf::core::install

// Plugin discovery and the host that runs the plugins of each phase.

#include "qf/core/plugin_runner.hpp"

#include <system_error>

#include <fmt/format.h>

#include "qf/common/files.hpp"
#include "qf/common/log.hpp"
#include "qf/common/text.hpp"

namespace qf::core::plugin_runner {

namespace fs = std::filesystem;

namespace {

// Both this tag and the confirm prefix below are fixed strings: answers whose key begins with the
// prefix steer run_phase and are kept out of the plugin's environment.
constexpr std::string_view kLog = "qf_core::plugin_runner";
constexpr std::string_view kConfirmKey = "__confirm__";

// Uses the error_code form, so a missing path or a refused lookup reads as "not a folder" instead
// of throwing.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

fs::path plugins_dir(const fs::path& root) { return root / ".plugins"; }

// Hands out one shared empty registry that lives until the program ends. Nothing in the host is
// changed by it, so a later call can still load the real one.
const PluginRegistry& none_yet() {
    static const PluginRegistry empty;
    return empty;
}

// Walks the direct subfolders of dir and keeps those with a plugin.toml. A folder without one is
// passed over, but a manifest that cannot be read or parsed fails the whole discovery, so the
// caller gets a full registry or an error.
std::expected<PluginRegistry, CoreError> PluginRegistry::discover(const fs::path& dir) {
    PluginRegistry reg;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(CoreError::io(qf::IoError::from_errno(ec.value())));
    // A failed increment turns the iterator into the end one and so leaves the loop; the check
    // after the loop is what reports that error.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(CoreError::io(qf::IoError::from_errno(ec.value())));
        const fs::path folder = it->path();
        if (!is_dir(folder)) continue;
        const std::string name = folder.filename().native();
        // A leading underscore keeps a folder out, "_shared" for example. A name that is not UTF-8
        // skips this test and goes on to the manifest check.
        if (qf::text::is_utf8(name) && name.starts_with('_')) continue;
        const fs::path manifest = folder / "plugin.toml";
        // A separate error code, so a folder without a manifest does not disturb the one that
        // belongs to the iteration.
        std::error_code st_ec;
        const fs::file_status st = fs::status(manifest, st_ec);
        if (st_ec || !fs::exists(st)) continue;
        // Read from the plugins' folder without following a link: the
        // package's links there may lead out of the game folder.
        auto text = qf::read_text_file_beneath(dir, fs::path(name) / "plugin.toml", qf::kMaxDescriptionSize);
        auto config = text ? PluginConfig::from_str(*text)
                           : std::expected<PluginConfig, qf::config::ConfigError>(
                                 std::unexpected(qf::config::ConfigError::io(std::move(text.error()))));
        if (!config)
            return std::unexpected(CoreError::other(
                fmt::format("failed to parse {}: {}", manifest.string(), config.error().to_string())));
        // The id is copied out first because the config is moved into the entry on the next line.
        std::string id = config->plugin.id;
        // The key is the id from the manifest, not the folder's name. When two folders carry the
        // same id, the one visited last stays, and directory order is unspecified.
        reg.plugins_.insert_or_assign(std::move(id), DiscoveredPlugin{std::move(*config), folder});
    }
    if (ec) return std::unexpected(CoreError::io(qf::IoError::from_errno(ec.value())));
    return reg;
}

// The result points into the registry and must not outlive it; null means the id is unknown.
const DiscoveredPlugin* PluginRegistry::find(std::string_view id) const {
    auto it = plugins_.find(std::string(id));
    return it == plugins_.end() ? nullptr : &it->second;
}

// With a registry given, set_ is raised at once and registry() will not read the disk. With
// nullopt the reading is put off until registry() finds the folder.
PluginHost::PluginHost(fs::path dir, std::vector<qf::config::game::PluginRef> declared, InstallContext context,
                       std::optional<PluginRegistry> registry)
    : plugins_dir_(std::move(dir)), declared_(std::move(declared)), context_(std::move(context)) {
    if (registry) {
        registry_ = std::move(registry);
        set_.store(true, std::memory_order_release);
    }
}

// A null pointer in a successful result means there is nothing to run. An existing folder is read
// now and its errors are passed on; a missing folder with declared plugins gives a host that loads
// later.
std::expected<std::shared_ptr<PluginHost>, CoreError> PluginHost::discover(
    fs::path dir, std::vector<qf::config::game::PluginRef> declared, InstallContext context) {
    if (is_dir(dir)) {
        auto reg = PluginRegistry::discover(dir);
        if (!reg) return std::unexpected(reg.error());
        if (reg->empty()) return std::shared_ptr<PluginHost>();
        qf::log::info(kLog, "[plugins] {} discovered in {}", reg->size(), dir.string());
        return std::make_shared<PluginHost>(std::move(dir), std::move(declared), std::move(context), std::move(*reg));
    }
    if (declared.empty()) return std::shared_ptr<PluginHost>();
    return std::make_shared<PluginHost>(std::move(dir), std::move(declared), std::move(context), std::nullopt);
}

// The acquire load pairs with the release store below: a thread that sees set_ raised also sees
// registry_ complete. While the folder is missing the answer is empty and is not remembered, so a
// folder that appears later is still picked up.
const PluginRegistry& PluginHost::registry() const {
    if (set_.load(std::memory_order_acquire)) return *registry_;
    if (!is_dir(plugins_dir_)) return none_yet();
    // Threads that arrive together wait here for one load. A failed read is turned into an empty
    // registry and kept, so it is not tried again.
    std::call_once(once_, [&] {
        auto reg = PluginRegistry::discover(plugins_dir_);
        if (!reg) {
            qf::log::warn(kLog, "[plugins] {} unreadable: {}", plugins_dir_.string(), reg.error().to_string());
            reg = PluginRegistry();
        }
        for (const auto& d : declared_)
            if (!reg->find(d.id)) qf::log::warn(kLog, "[plugins] declared plugin {} is not in the package", d.id);
        registry_ = std::move(*reg);
        set_.store(true, std::memory_order_release);
    });
    return *registry_;
}

// Gives the ids to run in one phase, in order. Declared plugins that the registry lacks are
// dropped before sorting.
std::vector<std::string> PluginHost::scheduled(std::uint8_t phase) const {
    const PluginRegistry& reg = registry();
    std::vector<PluginNode> nodes;
    for (const auto& d : declared_) {
        const DiscoveredPlugin* p = reg.find(d.id);
        if (!p) continue;
        // A phase in the declaration overrides the one in the plugin's manifest.
        const auto ph = d.phase ? *d.phase : p->config.plugin.phase;
        nodes.push_back(PluginNode{d.id, d.after, d.before, static_cast<std::uint8_t>(ph)});
    }
    if (nodes.empty()) return {};
    // The nodes of all phases are sorted together and filtered afterwards, so a cycle in one phase
    // empties the schedule of the others too.
    auto sorted = PluginPipeline::sort(nodes);
    if (!sorted) {
        qf::log::error(kLog, "[plugins] cannot order: {}", sorted.error().to_string());
        return {};
    }
    std::vector<std::string> out;
    for (const std::string& id : *sorted) {
        // The sort returns bare ids, so the phase is looked up again in the nodes.
        for (const PluginNode& n : nodes) {
            if (n.id != id) continue;
            if (n.phase == phase) out.push_back(id);
            break;
        }
    }
    return out;
}

// Built in layers, where a later one replaces an earlier one: install context, schema defaults,
// declared config, answers. With default "low", declared "mid" and answer "high" the plugin sees
// "high".
EnvMap PluginHost::environment(const DiscoveredPlugin& plugin, std::string_view phase, const Answers& answers) const {
    EnvMap env = context_.to_env_map(phase);
    for (const auto& [key, value] : plugin.config.plugin.config_schema) {
        const auto* table = value.as_table();
        if (!table) continue;
        auto def = table->find("default");
        if (def == table->end()) continue;
        set_config(env, key, scalar(def->second));
    }
    for (const auto& d : declared_) {
        if (d.id != plugin.config.plugin.id) continue;
        for (const auto& [key, value] : d.config) set_config(env, key, scalar(value));
        break;
    }
    for (const auto& [key, value] : answers) {
        if (key.starts_with(kConfirmKey)) continue;
        set_config(env, key, value);
    }
    return env;
}

// Runs the phase's plugins one after another. A failure is sent to the sink as an error, and it
// ends the phase early just for a plugin marked required.
std::expected<void, CoreError> PluginHost::run_phase(std::uint8_t phase, const Answers& answers,
                                                     const MessageSink& sink,
                                                     const std::function<void(const std::string&)>& started) const {
    const auto schedule = scheduled(phase);
    if (schedule.empty()) return {};
    const std::string_view name = phase_name(phase);
    const PluginRegistry& reg = registry();
    auto send = [&](const std::string& id, std::string text, std::string_view level) {
        if (sink) sink(PluginMessage{id, std::move(text), std::string(level)});
    };

    for (const std::string& id : schedule) {
        const DiscoveredPlugin* plugin = reg.find(id);
        if (!plugin) continue;
        const auto& meta = plugin->config.plugin;
        const bool required = meta.required;
        const EnvMap env = environment(*plugin, name, answers);

        // The answer for plugin "fonts" is looked up as "__confirm__fonts". "0" skips the plugin;
        // another value, or no answer at all, lets it run.
        if (meta.confirm_user) {
            auto it = answers.find(std::string(kConfirmKey) + id);
            if (it == answers.end()) {
                qf::log::info(kLog,
                              "[plugins] {} declares confirm_user, but the package carries no question for it — running it",
                              id);
            } else if (it->second == "0") {
                qf::log::info(kLog, "[plugins] {} skipped — not confirmed", id);
                continue;
            } else {
                qf::log::info(kLog, "[plugins] {} confirmed", id);
            }
        }

        qf::log::info(kLog, "[plugins] running {} ({})", id, name);
        if (started) started(id);
        auto run = PluginRunner::execute(plugin->dir, meta.entrypoint, meta.interpreter, env, meta.require_sudo,
                                         context_.sudo_password);
        std::string failure;
        if (run) {
            // Output reaches the sink after the plugin has ended, since execute returns the lines
            // together with the exit code.
            for (const ProgressLine& line : run->lines) send(id, line.text, word(line.level));
            if (run->exit_code == 0) continue;
            failure = fmt::format("завершился с кодом {}", run->exit_code);
        } else {
            failure = run.error().to_string();
        }
        send(id, failure, "error");
        if (required) return std::unexpected(CoreError::plugin_failed(id, failure));
    }
    return {};
}

}  // namespace qf::core::plugin_runner

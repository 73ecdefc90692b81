/*
 * Tells the TOML reader how a plugin's own config maps onto PluginConfig and PluginMeta, and reads
 * one from a file or a string. The std::type_identity argument only picks the overload, as C++
 * cannot choose a function by its return type. from_file fetches the text and hands it to
 * from_str, so both apply the same rules, and only the first can give an I/O error.
 */
#include "qf/config/plugin.hpp"

#include "read_text.hpp"

namespace qf::config::plugin {

namespace tr = qf::toml_in;

const tr::Words<Interpreter>& toml_words(std::type_identity<Interpreter>) {
    // Built on the first call and kept until the program ends, so references to the table stay
    // valid.
    static const tr::Words<Interpreter> w{"Interpreter",
                                          {{"auto", Interpreter::Auto},
                                           {"bash", Interpreter::Bash},
                                           {"python3", Interpreter::Python3},
                                           {"sh", Interpreter::Sh},
                                           {"direct", Interpreter::Direct}}};
    return w;
}

std::string_view word(Interpreter interpreter) {
    // Searches the same table that holds the accepted spellings, so both directions agree. Binding
    // by reference keeps the returned view from hanging on a loop copy.
    for (const auto& [w, v] : toml_words(std::type_identity<Interpreter>{}).words)
        if (v == interpreter) return w;
    // Reached only when the value has no row in the table, so a new enumerator needs a row too.
    return {};
}

// In the array form everything up to `page` must be given; only
// `config_schema` may be left off.
const tr::Record<PluginMeta>& toml_record(std::type_identity<PluginMeta>) {
    using S = PluginMeta;
    // The row order is part of the format, because the array form gives values by position: a row
    // put in the middle shifts those after it. Of the 16 fields, the first 15 make the shortest
    // array.
    static const tr::Record<S> r{"PluginMeta",
                                 {tr::required("id", &S::id),
                                  tr::required("name", &S::name),
                                  tr::required("description", &S::description),
                                  tr::required("version", &S::version),
                                  tr::required("phase", &S::phase),
                                  tr::required("entrypoint", &S::entrypoint),
                                  tr::defaulted("interpreter", &S::interpreter).in_array_required(),
                                  tr::defaulted("required", &S::required).in_array_required(),
                                  tr::defaulted("require_sudo", &S::require_sudo).in_array_required(),
                                  tr::defaulted("confirm_user", &S::confirm_user).in_array_required(),
                                  tr::defaulted("after", &S::after).in_array_required(),
                                  tr::defaulted("before", &S::before).in_array_required(),
                                  tr::defaulted("env_required", &S::env_required).in_array_required(),
                                  tr::defaulted("tags", &S::tags).in_array_required(),
                                  tr::optional("page", &S::page).in_array_required(),
                                  tr::defaulted("config_schema", &S::config_schema)}};
    return r;
}

const tr::Record<PluginConfig>& toml_record(std::type_identity<PluginConfig>) {
    using S = PluginConfig;
    static const tr::Record<S> r{"PluginConfig",
                                 {tr::defaulted("schema_version", &S::schema_version),
                                  tr::required("plugin", &S::plugin)}};
    return r;
}

std::expected<PluginConfig, ConfigError> PluginConfig::from_file(const std::filesystem::path& path) {
    auto text = detail::read_text_file(path);
    // The error is already a ConfigError, so it passes on as it is.
    if (!text) return std::unexpected(std::move(text.error()));
    return from_str(*text);
}

std::expected<PluginConfig, ConfigError> PluginConfig::from_str(std::string_view text) {
    auto read = tr::parse<PluginConfig>(text);
    // The reader has its own error type, which is wrapped here so that callers handle a single
    // one.
    if (!read) return std::unexpected(ConfigError::toml(std::move(read.error())));
    return std::move(*read);
}

}  // namespace qf::config::plugin

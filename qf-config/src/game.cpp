/*
 * Reads a game description from TOML into typed records, fills in a shortcut for the legacy layout
 * and checks the result. Static tables tie keys and words to members and enum values. Loading from
 * a file goes through the text reader, where parsing comes first, then the shortcut rewrite, then
 * validation, and a parse failure skips the later steps. Two queries stay outside that path and
 * are left to the caller: the check for texts that Steam's shortcut list cannot hold, and the
 * choice of the runtime text among three fields.
 */
#include "qf/config/game.hpp"

#include <array>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "read_text.hpp"

namespace qf::config::game {

namespace tr = qf::toml_in;

std::string default_proton() { return "experimental"; }
std::string default_collection() { return "QuenFax"; }
std::string default_prefix_group() { return "default"; }

// ---------------------------------------------------------------------------
// Runtime words

Runtime Runtime::parse(std::string_view input) {
    // Compared with lower-cased input, so a new word must be written in lower case here or it can
    // never match.
    static constexpr std::array<std::string_view, 5> kNative{"none", "linux", "native", "нативно",
                                                             "нативная"};
    static constexpr std::array<std::string_view, 8> kSteamRuntime{
        "scout", "sniper", "soldier", "legacy", "скаут", "снайпер", "солдат", "легаси"};

    // Both forms are kept: the lower-cased one is only for matching words, while a build name goes
    // back with its own letter case. " Sniper " becomes SteamRuntime with "sniper", and " My-Build
    // " becomes Custom with "My-Build".
    const std::string_view trimmed = qf::text::trim(input);
    const std::string lower = qf::text::to_lower(trimmed);
    if (lower.empty()) return {Kind::Unset, {}};
    for (std::string_view w : kNative)
        if (lower == w) return {Kind::Native, {}};
    // The matched word is returned as written, not translated: "снайпер" yields the text
    // "снайпер", not "sniper". Code that uses the text has to know both spellings.
    for (std::string_view w : kSteamRuntime)
        if (lower == w) return {Kind::SteamRuntime, lower};
    // An unknown word is not an error. A misspelt "snipr" ends up here as a build name.
    return {Kind::Custom, std::string(trimmed)};
}

// ---------------------------------------------------------------------------
// Reading hooks

const tr::Words<ProtonSource>& toml_words(std::type_identity<ProtonSource>) {
    // A function-local static is built once, on the first call, and lives until the program ends,
    // so the returned reference stays valid. The other hooks below rely on the same pattern.
    static const tr::Words<ProtonSource> w{"ProtonSource",
                                           {{"auto", ProtonSource::Auto},
                                            {"bundle", ProtonSource::Bundle},
                                            {"url", ProtonSource::Url},
                                            {"installed_only", ProtonSource::InstalledOnly}}};
    return w;
}

const tr::Words<ArchiveFormat>& toml_words(std::type_identity<ArchiveFormat>) {
    static const tr::Words<ArchiveFormat> w{"ArchiveFormat",
                                            {{"tar.zstd", ArchiveFormat::TarZstd},
                                             {"tar.gz", ArchiveFormat::TarGz},
                                             {"raw", ArchiveFormat::Raw}}};
    return w;
}

// In the array form an optional key has no default unless marked otherwise:
// `in_array_required()` below follows each record's own array rules.

const tr::Record<GameSection>& toml_record(std::type_identity<GameSection>) {
    using S = GameSection;
    // The array mark is chosen key by key: runtime and proton_url carry it, while steam_appid,
    // card_id and prefix do not. Changing a mark changes which array-form files are accepted.
    static const tr::Record<S> r{"GameSection",
                                 {tr::required("id", &S::id),
                                  tr::required("name", &S::name),
                                  tr::required("version", &S::version),
                                  tr::required("exe", &S::exe),
                                  tr::defaulted("subpath", &S::subpath),
                                  tr::optional("runtime", &S::runtime).in_array_required(),
                                  tr::defaulted("proton", &S::proton),
                                  tr::defaulted("proton_source", &S::proton_source),
                                  tr::optional("proton_url", &S::proton_url).in_array_required(),
                                  tr::optional("steam_appid", &S::steam_appid),
                                  tr::defaulted("not_in_steam", &S::not_in_steam),
                                  tr::optional("card_id", &S::card_id),
                                  tr::optional("prefix", &S::prefix)}};
    return r;
}

const tr::Record<ProtonDownloadConfig>& toml_record(std::type_identity<ProtonDownloadConfig>) {
    using S = ProtonDownloadConfig;
    static const tr::Record<S> r{"ProtonDownloadConfig",
                                 {tr::required("repo", &S::repo), tr::required("asset", &S::asset)}};
    return r;
}

const tr::Record<ProtonTableConfig>& toml_record(std::type_identity<ProtonTableConfig>) {
    using S = ProtonTableConfig;
    // The version is required as soon as the table exists, which lets effective_proton_version()
    // return it without looking further.
    static const tr::Record<S> r{
        "ProtonTableConfig",
        {tr::required("version", &S::version),
         tr::optional("download", &S::download).in_array_required()}};
    return r;
}

const tr::Record<LaunchSection>& toml_record(std::type_identity<LaunchSection>) {
    using S = LaunchSection;
    // The member ends in an underscore because the key's own name is a C++ keyword.
    static const tr::Record<S> r{"LaunchSection",
                                 {tr::defaulted("default", &S::default_),
                                  tr::optional("ru", &S::ru).in_array_required(),
                                  tr::optional("en", &S::en).in_array_required()}};
    return r;
}

const tr::Record<SteamSection>& toml_record(std::type_identity<SteamSection>) {
    using S = SteamSection;
    static const tr::Record<S> r{"SteamSection",
                                 {tr::defaulted("collection", &S::collection),
                                  tr::defaulted("compat_priority", &S::compat_priority),
                                  tr::defaulted("install_into_app", &S::install_into_app)}};
    return r;
}

const tr::Record<ReleaseSection>& toml_record(std::type_identity<ReleaseSection>) {
    using S = ReleaseSection;
    static const tr::Record<S> r{"ReleaseSection",
                                 {tr::optional("title", &S::title).in_array_required(),
                                  tr::optional("series", &S::series).in_array_required(),
                                  tr::optional("revision", &S::revision)}};
    return r;
}

const tr::Record<MediaSection>& toml_record(std::type_identity<MediaSection>) {
    using S = MediaSection;
    static const tr::Record<S> r{"MediaSection",
                                 {tr::optional("steamgrid_id", &S::steamgrid_id).in_array_required(),
                                  tr::optional("capsule", &S::capsule).in_array_required(),
                                  tr::optional("splash", &S::splash).in_array_required(),
                                  tr::optional("icon", &S::icon).in_array_required(),
                                  tr::optional("portrait", &S::portrait).in_array_required(),
                                  tr::optional("hero", &S::hero).in_array_required(),
                                  tr::optional("logo", &S::logo).in_array_required()}};
    return r;
}

const tr::Record<PagesSection>& toml_record(std::type_identity<PagesSection>) {
    using S = PagesSection;
    // The order is an optional list, so a missing key and an empty list remain two different
    // values.
    static const tr::Record<S> r{"PagesSection",
                                 {tr::optional("order", &S::order).in_array_required(),
                                  tr::defaulted("overrides", &S::overrides)}};
    return r;
}

const tr::Record<Component>& toml_record(std::type_identity<Component>) {
    using S = Component;
    // The archives key is required even for a component that has none; such a component writes an
    // empty list. The required key may be left out and then counts as false, which matters to the
    // component rule in validate().
    static const tr::Record<S> r{
        "Component",
        {tr::required("id", &S::id),
         tr::required("name", &S::name),
         tr::optional("description", &S::description).in_array_required(),
         tr::defaulted("required", &S::required),
         tr::defaulted("default_selected", &S::default_selected),
         tr::required("archives", &S::archives),
         tr::optional("prefix_archive", &S::prefix_archive).in_array_required(),
         tr::optional("prefix_ops", &S::prefix_ops).in_array_required(),
         tr::defaulted("reg_files", &S::reg_files),
         tr::optional("size_bytes", &S::size_bytes).in_array_required()}};
    return r;
}

const tr::Record<ChunkRef>& toml_record(std::type_identity<ChunkRef>) {
    using S = ChunkRef;
    static const tr::Record<S> r{"ChunkRef",
                                 {tr::required("id", &S::id),
                                  tr::required("size_compressed", &S::size_compressed),
                                  tr::required("size_decompressed", &S::size_decompressed),
                                  tr::defaulted("files", &S::files)}};
    return r;
}

const tr::Record<ArchiveEntry>& toml_record(std::type_identity<ArchiveEntry>) {
    using S = ArchiveEntry;
    static const tr::Record<S> r{"ArchiveEntry",
                                 {tr::defaulted("format", &S::format),
                                  tr::optional("sha256", &S::sha256).in_array_required(),
                                  tr::defaulted("chunks", &S::chunks)}};
    return r;
}

const tr::Record<PluginRef>& toml_record(std::type_identity<PluginRef>) {
    using S = PluginRef;
    static const tr::Record<S> r{"PluginRef",
                                 {tr::required("id", &S::id),
                                  tr::optional("phase", &S::phase).in_array_required(),
                                  tr::defaulted("after", &S::after),
                                  tr::defaulted("before", &S::before),
                                  tr::defaulted("config", &S::config)}};
    return r;
}

const tr::Record<ShortcutConfig>& toml_record(std::type_identity<ShortcutConfig>) {
    using S = ShortcutConfig;
    // Required means only that the key is present. An empty name or exe still reads without error
    // and is refused later by validate().
    static const tr::Record<S> r{
        "ShortcutConfig",
        {tr::required("name", &S::name),
         tr::required("exe", &S::exe),
         tr::optional("launch_options", &S::launch_options).in_array_required(),
         tr::optional("proton", &S::proton).in_array_required(),
         tr::defaulted("prefix", &S::prefix),
         tr::optional("icon", &S::icon),
         tr::optional("start_dir", &S::start_dir)}};
    return r;
}

const tr::Record<GameConfig>& toml_record(std::type_identity<GameConfig>) {
    using S = GameConfig;
    // Only schema_version and game must be present. The proton table is optional rather than
    // defaulted, so that later code can tell a missing table from one that was written.
    static const tr::Record<S> r{"GameConfig",
                                 {tr::required("schema_version", &S::schema_version),
                                  tr::required("game", &S::game),
                                  tr::defaulted("launch", &S::launch),
                                  tr::defaulted("steam", &S::steam),
                                  tr::defaulted("release", &S::release),
                                  tr::defaulted("components", &S::components),
                                  tr::defaulted("plugins", &S::plugins),
                                  tr::defaulted("media", &S::media),
                                  tr::defaulted("archives", &S::archives),
                                  tr::defaulted("pages", &S::pages),
                                  tr::defaulted("custom", &S::custom),
                                  tr::optional("proton", &S::proton),
                                  tr::defaulted("shortcuts", &S::shortcuts)}};
    return r;
}

// ---------------------------------------------------------------------------
// The document

std::expected<GameConfig, ConfigError> GameConfig::from_file(const std::filesystem::path& path) {
    auto text = detail::read_text_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    return from_str(*text);
}

std::expected<GameConfig, ConfigError> GameConfig::from_str(std::string_view text) {
    // Shape and type errors end here as TOML errors; the rules about content come later as
    // validation errors, so callers can tell the two apart by kind.
    auto read = tr::parse<GameConfig>(text);
    if (!read) return std::unexpected(ConfigError::toml(std::move(read.error())));
    GameConfig cfg = std::move(*read);
    // Must run before validate(), so that the shortcut made from the legacy fields passes through
    // the same checks as one written in the file.
    cfg.resolve_shortcuts();
    if (auto ok = cfg.validate(); !ok) return std::unexpected(std::move(ok.error()));
    return cfg;
}

void GameConfig::resolve_shortcuts() {
    // One written shortcut is enough to switch the legacy rewrite off. The same test makes a
    // second call harmless, since the first one leaves an entry behind.
    if (!shortcuts.empty() || game.exe.empty()) return;
    qf::log::warn("qf_config::game",
                  "[compat] using legacy single-shortcut layout; consider migrating to [shortcuts.main]");
    ShortcutConfig main;
    main.name = game.name;
    main.exe = game.exe;
    // An empty launch text leaves the options unset instead of set to an empty string. The ru and
    // en launch texts are not carried over.
    if (!launch.default_.empty()) main.launch_options = launch.default_;
    main.prefix = default_prefix_group();
    // Appending directly to the entries cannot create a duplicate key, because the list is known
    // to be empty at this point. The key "main" also satisfies is_shortcut_key().
    shortcuts.entries.emplace_back("main", std::move(main));
}

namespace {

// Accepts ASCII letters, digits and underscore, whatever the locale. This is narrower than a bare
// TOML key: "my_game2" passes, "my-game" does not.
bool is_shortcut_key(std::string_view key) {
    if (key.empty()) return false;
    for (const char c : key) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

// Returns the unexpected wrapper rather than an expected, so a check can return it directly and
// let it convert to its own result type.
std::unexpected<ConfigError> invalid(std::string message) {
    return std::unexpected(ConfigError::validation(std::move(message)));
}

}  // namespace

std::expected<void, ConfigError> GameConfig::validate() const {
    if (game.id.empty()) return invalid("game.id is required");
    if (game.name.empty()) return invalid("game.name is required");
    // Tests whether the number was given, not what it is.
    if (steam.install_into_app && !game.steam_appid)
        return invalid(
            "steam.install_into_app requires game.steam_appid: without the number there is nothing to "
            "look for");
    // A game with no components at all is fine; the rule applies only once some are listed. Two
    // optional components fail, and marking either one as required satisfies it.
    if (!components.empty()) {
        bool any_required = false;
        for (const Component& c : components) any_required = any_required || c.required;
        if (!any_required) return invalid("at least one component must have required = true");
    }
    // Entries are visited in file order, so the error names the first bad shortcut as the file
    // lists them. For each one the key is checked before its name and exe.
    for (const auto& [key, sc] : shortcuts) {
        if (!is_shortcut_key(key))
            return invalid(fmt::format("shortcut key '{}' must be non-empty alphanumeric + underscore", key));
        if (sc.name.empty()) return invalid(fmt::format("shortcuts.{}.name is required", key));
        if (sc.exe.empty()) return invalid(fmt::format("shortcuts.{}.exe is required", key));
    }
    return {};
}

// Text that comes back from escaping unchanged had nothing to escape, which is how control
// characters are detected without a second list of them. An empty text passes; emptiness is a
// matter for validate().
bool fits_shortcut_program(std::string_view exe) {
    return exe.find('"') == std::string_view::npos && qf::text::escape_controls(exe) == exe;
}

// The search covers the view's whole length and does not stop at a NUL as C string functions
// would, so one in the middle is found.
bool fits_shortcut_name(std::string_view name) { return name.find('\0') == std::string_view::npos; }

// Not part of from_str(): a description with such a text still loads, and whoever writes shortcuts
// has to call this first.
std::expected<void, ConfigError> GameConfig::check_shortcut_texts() const {
    using qf::text::debug_quote;
    // Both constants are sentence endings, placed after the field's name and its quoted value.
    // Quoting the value lets the message show characters that would otherwise be invisible.
    constexpr std::string_view kProgram = "holds a double quote or a control character, which a Steam shortcut cannot hold";
    constexpr std::string_view kName = "holds a NUL character, which a Steam shortcut cannot hold";
    // The legacy layout's one shortcut is made of these two fields.
    if (!fits_shortcut_program(game.exe))
        return invalid(fmt::format("game.exe {} {}", debug_quote(game.exe), kProgram));
    if (!fits_shortcut_name(game.name))
        return invalid(fmt::format("game.name {} {}", debug_quote(game.name), kName));
    // After the legacy rewrite "main" repeats the game's own exe and name, so a bad text there has
    // already been reported under game.exe or game.name.
    for (const auto& [key, sc] : shortcuts) {
        if (!fits_shortcut_program(sc.exe))
            return invalid(fmt::format("shortcuts.{}.exe {} {}", key, debug_quote(sc.exe), kProgram));
        if (!fits_shortcut_name(sc.name))
            return invalid(fmt::format("shortcuts.{}.name {} {}", key, debug_quote(sc.name), kName));
    }
    return {};
}

std::string_view GameConfig::effective_proton_version() const {
    // The table wins by being present, whatever its version holds; there is no fallback to the
    // game fields from here.
    if (proton) return proton->version;
    // Trimming serves only the blank test, and the text is returned with its surrounding spaces,
    // which Runtime::parse() removes itself. With no proton table and a runtime of two spaces, the
    // result is game.proton, "experimental" unless the file sets it.
    if (game.runtime && !qf::text::trim(*game.runtime).empty()) return *game.runtime;
    return game.proton;
}

}  // namespace qf::config::game

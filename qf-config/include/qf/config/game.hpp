#pragma once

// The game description file `.meta/game.toml` of a package.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "qf/blocks/types.hpp"
#include "qf/common/toml_read.hpp"
#include "qf/config/error.hpp"
#include "qf/config/plugin_phase.hpp"

namespace qf::config::game {

using qf::blocks::types::LocalizedString;
using qf::config::PluginPhase;
using Value = qf::toml_in::Value;

// "experimental", "QuenFax", "default": the defaults of game.proton,
// steam.collection and a shortcut's prefix group.
std::string default_proton();
std::string default_collection();
std::string default_prefix_group();

// ---------------------------------------------------------------------------
// [game] and [proton]

enum class ProtonSource : std::uint8_t { Auto, Bundle, Url, InstalledOnly };

struct GameSection {
    std::string id;
    std::string name;
    std::string version;
    std::string exe;
    std::string subpath;
    std::optional<std::string> runtime;
    std::string proton = default_proton();
    ProtonSource proton_source = ProtonSource::Auto;
    std::optional<std::string> proton_url;
    std::optional<std::uint32_t> steam_appid;
    bool not_in_steam = false;
    std::optional<std::int64_t> card_id;
    std::optional<std::string> prefix;

    friend bool operator==(const GameSection&, const GameSection&) = default;
};

struct ProtonDownloadConfig {
    std::string repo;
    std::string asset;

    friend bool operator==(const ProtonDownloadConfig&, const ProtonDownloadConfig&) = default;
};

struct ProtonTableConfig {
    std::string version;
    std::optional<ProtonDownloadConfig> download;

    friend bool operator==(const ProtonTableConfig&, const ProtonTableConfig&) = default;
};

// The kind of a runtime text.
struct Runtime {
    enum class Kind : std::uint8_t {
        Custom,        // a build name: the trimmed input, letter case kept
        SteamRuntime,  // a Steam Linux Runtime word, lower-cased as matched
        Native,        // built for Linux: no Proton
        Unset,         // empty or only white space
    };
    Kind kind = Kind::Unset;
    std::string text;  // empty for Native and Unset

    // Never fails. Russian and English words are both understood.
    static Runtime parse(std::string_view input);

    friend bool operator==(const Runtime&, const Runtime&) = default;
};

// ---------------------------------------------------------------------------
// [launch], [steam], [release], [media], [pages]

struct LaunchSection {
    std::string default_;  // key `default`
    std::optional<std::string> ru;
    std::optional<std::string> en;

    friend bool operator==(const LaunchSection&, const LaunchSection&) = default;
};

struct SteamSection {
    std::string collection = default_collection();
    std::uint32_t compat_priority = 250;
    bool install_into_app = false;

    friend bool operator==(const SteamSection&, const SteamSection&) = default;
};

struct ReleaseSection {
    std::optional<std::string> title;
    std::optional<std::string> series;
    std::optional<std::uint32_t> revision;

    friend bool operator==(const ReleaseSection&, const ReleaseSection&) = default;
};

struct MediaSection {
    std::optional<std::uint64_t> steamgrid_id;
    std::optional<std::string> capsule;
    std::optional<std::string> splash;
    std::optional<std::string> icon;
    std::optional<std::string> portrait;
    std::optional<std::string> hero;
    std::optional<std::string> logo;

    friend bool operator==(const MediaSection&, const MediaSection&) = default;
};

struct PagesSection {
    std::optional<std::vector<std::string>> order;
    std::unordered_map<std::string, Value> overrides;  // no defined order

    friend bool operator==(const PagesSection&, const PagesSection&) = default;
};

// ---------------------------------------------------------------------------
// [[components]] and [archives]

struct Component {
    std::string id;
    LocalizedString name;
    std::optional<LocalizedString> description;
    bool required = false;
    bool default_selected = false;
    std::vector<std::string> archives;
    std::optional<std::string> prefix_archive;
    std::optional<std::string> prefix_ops;
    std::vector<std::string> reg_files;
    std::optional<std::uint64_t> size_bytes;

    friend bool operator==(const Component&, const Component&) = default;
};

struct ChunkRef {
    std::string id;
    std::uint64_t size_compressed = 0;
    std::uint64_t size_decompressed = 0;
    std::vector<std::string> files;

    friend bool operator==(const ChunkRef&, const ChunkRef&) = default;
};

enum class ArchiveFormat : std::uint8_t { TarZstd, TarGz, Raw };

struct ArchiveEntry {
    ArchiveFormat format = ArchiveFormat::TarZstd;
    std::optional<std::string> sha256;
    std::vector<ChunkRef> chunks;

    friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

// ---------------------------------------------------------------------------
// [[plugins]] and [shortcuts]

struct PluginRef {
    std::string id;
    std::optional<PluginPhase> phase;  // none: the plugin's own phase
    std::vector<std::string> after;
    std::vector<std::string> before;
    std::unordered_map<std::string, Value> config;  // no defined order

    friend bool operator==(const PluginRef&, const PluginRef&) = default;
};

struct ShortcutConfig {
    std::string name;
    std::string exe;
    std::optional<std::string> launch_options;
    std::optional<std::string> proton;
    std::string prefix = default_prefix_group();
    std::optional<std::string> icon;
    std::optional<std::string> start_dir;

    friend bool operator==(const ShortcutConfig&, const ShortcutConfig&) = default;
};

// ---------------------------------------------------------------------------
// The document

struct GameConfig {
    std::uint32_t schema_version = 0;
    GameSection game;
    LaunchSection launch;
    SteamSection steam;
    ReleaseSection release;
    std::vector<Component> components;
    std::vector<PluginRef> plugins;
    MediaSection media;
    std::unordered_map<std::string, ArchiveEntry> archives;  // no defined order
    PagesSection pages;
    std::unordered_map<std::string, Value> custom;  // no defined order
    std::optional<ProtonTableConfig> proton;
    qf::toml_in::FileOrderMap<ShortcutConfig> shortcuts;  // file order

    // Reads the whole file as UTF-8 text, then as from_str does.
    static std::expected<GameConfig, ConfigError> from_file(const std::filesystem::path& path);

    // Reads, rewrites the legacy single-shortcut layout, then checks.
    static std::expected<GameConfig, ConfigError> from_str(std::string_view text);

    // The legacy layout: no shortcut entries but a game executable becomes
    // the one shortcut "main" (with a warning in the log).
    void resolve_shortcuts();

    // The checks that follow the reading; the first failure is returned.
    std::expected<void, ConfigError> validate() const;

    // Whether the shortcut fields can be written into Steam's shortcut list
    // as they stand: no program (game.exe, shortcuts.*.exe) holding a double
    // quote or a control character, no name holding NUL. The error names
    // the first field that cannot. The install road refuses such a recipe
    // before it writes anything.
    std::expected<void, ConfigError> check_shortcut_texts() const;

    // The game's runtime text: [proton].version, else a non-blank
    // game.runtime, else game.proton; a view into this record.
    std::string_view effective_proton_version() const;

    friend bool operator==(const GameConfig&, const GameConfig&) = default;
};

// A shortcut's program goes into Steam's shortcut list between double
// quotes: one holding a quote would break that field open, and a control
// character (a bidi control, bytes that are not UTF-8) has no place in a
// path the library shows and runs.
bool fits_shortcut_program(std::string_view exe);
// The list ends its texts at NUL: a name holding one would be cut or lost.
bool fits_shortcut_name(std::string_view name);

// Reading hooks.
const qf::toml_in::Words<ProtonSource>& toml_words(std::type_identity<ProtonSource>);
const qf::toml_in::Words<ArchiveFormat>& toml_words(std::type_identity<ArchiveFormat>);
const qf::toml_in::Record<GameSection>& toml_record(std::type_identity<GameSection>);
const qf::toml_in::Record<ProtonDownloadConfig>& toml_record(std::type_identity<ProtonDownloadConfig>);
const qf::toml_in::Record<ProtonTableConfig>& toml_record(std::type_identity<ProtonTableConfig>);
const qf::toml_in::Record<LaunchSection>& toml_record(std::type_identity<LaunchSection>);
const qf::toml_in::Record<SteamSection>& toml_record(std::type_identity<SteamSection>);
const qf::toml_in::Record<ReleaseSection>& toml_record(std::type_identity<ReleaseSection>);
const qf::toml_in::Record<MediaSection>& toml_record(std::type_identity<MediaSection>);
const qf::toml_in::Record<PagesSection>& toml_record(std::type_identity<PagesSection>);
const qf::toml_in::Record<Component>& toml_record(std::type_identity<Component>);
const qf::toml_in::Record<ChunkRef>& toml_record(std::type_identity<ChunkRef>);
const qf::toml_in::Record<ArchiveEntry>& toml_record(std::type_identity<ArchiveEntry>);
const qf::toml_in::Record<PluginRef>& toml_record(std::type_identity<PluginRef>);
const qf::toml_in::Record<ShortcutConfig>& toml_record(std::type_identity<ShortcutConfig>);
const qf::toml_in::Record<GameConfig>& toml_record(std::type_identity<GameConfig>);

}  // namespace qf::config::game

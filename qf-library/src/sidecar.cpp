/*
 * Turns a game's install record into TOML and back, and keeps it as a file inside the game folder.
 * Reading takes the bounded file text and parses it by the field tables, which say for each key
 * whether it may be missing. Writing builds a document in a fixed order, checks the folder and the
 * encoding, then hands the text to the atomic writer. The two halves must agree: a key the writer
 * leaves out has to be one the reader can do without.
 */
#include "qf/library/sidecar.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "qf/common/files.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/common/toml_write.hpp"
#include "qf/library/atomic.hpp"

namespace fs = std::filesystem;
namespace tr = qf::toml_in;
namespace tw = qf::toml_out;

namespace qf::library::sidecar {

// ---------------------------------------------------------------------------
// Reading rules

const tr::Record<SidecarGame>& toml_record(std::type_identity<SidecarGame>) {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The type_identity argument only selects the overload; no record object is
    // needed. These entries are all required, so a missing one fails the whole read.
    static const tr::Record<SidecarGame> r{"SidecarGame",
                                           {tr::required("id", &SidecarGame::id),
                                            tr::required("name", &SidecarGame::name),
                                            tr::required("version", &SidecarGame::version),
                                            tr::required("exe", &SidecarGame::exe),
                                            tr::required("proton", &SidecarGame::proton)}};
    return r;
}

const tr::Record<SidecarComponent>& toml_record(std::type_identity<SidecarComponent>) {
    // `chunks` is defaulted because to_toml leaves the key out when the list is empty; making it
    // required would reject the writer's own output.
    static const tr::Record<SidecarComponent> r{"SidecarComponent",
                                                {tr::required("id", &SidecarComponent::id),
                                                 tr::required("version", &SidecarComponent::version),
                                                 tr::defaulted("chunks", &SidecarComponent::chunks)}};
    return r;
}

const tr::Record<SidecarPlugin>& toml_record(std::type_identity<SidecarPlugin>) {
    static const tr::Record<SidecarPlugin> r{"SidecarPlugin",
                                             {tr::required("id", &SidecarPlugin::id),
                                              tr::required("phase", &SidecarPlugin::phase),
                                              tr::required("applied_at", &SidecarPlugin::applied_at)}};
    return r;
}

const tr::Record<SidecarFix>& toml_record(std::type_identity<SidecarFix>) {
    // `files` may be missing, both because older records lack it and because to_toml omits an
    // empty list.
    static const tr::Record<SidecarFix> r{"SidecarFix",
                                          {tr::required("id", &SidecarFix::id),
                                           tr::required("applied_at", &SidecarFix::applied_at),
                                           tr::defaulted("files", &SidecarFix::files).only_in_table()}};
    return r;
}

const tr::Record<SidecarShortcut>& toml_record(std::type_identity<SidecarShortcut>) {
    // A missing defaulted key reads as an empty string, while a missing `start_dir` stays an empty
    // optional, which keeps "not given" apart from "given but empty".
    static const tr::Record<SidecarShortcut> r{
        "SidecarShortcut",
        {tr::required("key", &SidecarShortcut::key), tr::required("name", &SidecarShortcut::name),
         tr::required("exe", &SidecarShortcut::exe),
         tr::defaulted("launch_options", &SidecarShortcut::launch_options),
         tr::required("appid", &SidecarShortcut::appid),
         tr::required("is_owner", &SidecarShortcut::is_owner),
         tr::defaulted("prefix", &SidecarShortcut::prefix),
         tr::optional("start_dir", &SidecarShortcut::start_dir)}};
    return r;
}

// In the array form the first four values must all be given.
const tr::Record<SidecarInstall>& toml_record(std::type_identity<SidecarInstall>) {
    // A table needs only `installed_at`. The order of entries matters for the array form, where
    // values have no keys: the first four must be there, and the last two may be left off. A new
    // field inserted among them would shift the ones behind it.
    static const tr::Record<SidecarInstall> r{
        "SidecarInstall",
        {tr::required("installed_at", &SidecarInstall::installed_at),
         tr::optional("config_hash", &SidecarInstall::config_hash).in_array_required(),
         tr::defaulted("launch_options", &SidecarInstall::launch_options).in_array_required(),
         tr::optional("mount_uuid", &SidecarInstall::mount_uuid).in_array_required(),
         tr::defaulted("steam_input", &SidecarInstall::steam_input),
         tr::optional("over_steam_app", &SidecarInstall::over_steam_app)}};
    return r;
}

const tr::Record<SidecarManifest>& toml_record(std::type_identity<SidecarManifest>) {
    // A text with just `schema_version`, `game` and `install` is accepted and gives four empty
    // lists.
    static const tr::Record<SidecarManifest> r{
        "SidecarManifest",
        {tr::required("schema_version", &SidecarManifest::schema_version),
         tr::required("game", &SidecarManifest::game),
         tr::defaulted("components", &SidecarManifest::components),
         tr::defaulted("plugins_applied", &SidecarManifest::plugins_applied),
         tr::defaulted("fixes", &SidecarManifest::fixes),
         tr::defaulted("shortcuts", &SidecarManifest::shortcuts),
         tr::required("install", &SidecarManifest::install)}};
    return r;
}

tr::Result<SidecarManifest> read_sidecar_toml(std::string_view text) {
    return tr::parse<SidecarManifest>(text);
}

// ---------------------------------------------------------------------------
// Writing rules

namespace {

// Makes a new array on each call, so no two keys share one through the pointer.
tw::Scalar empty_array() { return tw::Scalar{std::make_shared<tw::Array>()}; }

// An array of texts; two or more elements go one per line.
tw::Scalar text_list(const std::vector<std::string>& items) {
    // One id stays on the key's line; from two on, the flag spreads them out.
    return tw::array_of(items, items.size() >= 2);
}

// An empty list of records is a root value `key = []`; a non-empty one is
// an array of tables filled by `fill`.
template <class T, class Fill>
void put_list(tw::Table& doc, std::string_view key, const std::vector<T>& items, Fill fill) {
    // Without this branch the loop would not run for an empty list, and the key would be missing
    // from the text instead of being written as empty.
    if (items.empty()) {
        doc.set(key, empty_array());
        return;
    }
    for (const T& item : items) fill(doc.push(key), item);
}

}  // namespace

// Equal records give equal text, since keys are set in a fixed order and lists keep the order they
// have in the record. A key added here also needs its entry in the matching toml_record.
std::string to_toml(const SidecarManifest& m) {
    tw::Table doc;
    doc.set("schema_version", static_cast<std::int64_t>(m.schema_version));

    tw::Table& game = doc.table("game");
    game.set("id", m.game.id);
    game.set("name", m.game.name);
    game.set("version", m.game.version);
    game.set("exe", m.game.exe);
    game.set("proton", m.game.proton);

    put_list(doc, "components", m.components, [](tw::Table& t, const SidecarComponent& c) {
        t.set("id", c.id);
        t.set("version", c.version);
        if (!c.chunks.empty()) t.set("chunks", text_list(c.chunks));
    });
    put_list(doc, "plugins_applied", m.plugins_applied, [](tw::Table& t, const SidecarPlugin& p) {
        t.set("id", p.id);
        t.set("phase", p.phase);
        t.set("applied_at", p.applied_at);
    });
    put_list(doc, "fixes", m.fixes, [](tw::Table& t, const SidecarFix& f) {
        t.set("id", f.id);
        t.set("applied_at", f.applied_at);
        if (!f.files.empty()) t.set("files", text_list(f.files));
    });
    put_list(doc, "shortcuts", m.shortcuts, [](tw::Table& t, const SidecarShortcut& s) {
        t.set("key", s.key);
        t.set("name", s.name);
        t.set("exe", s.exe);
        t.set("launch_options", s.launch_options);
        // TOML integers are signed, so the id is widened to 64 bits. 3000000000 stays as it is,
        // where a signed 32-bit value would turn into -1294967296.
        t.set("appid", static_cast<std::int64_t>(s.appid));
        t.set("is_owner", s.is_owner);
        t.set("prefix", s.prefix);
        t.set_opt("start_dir", s.start_dir);
    });

    tw::Table& install = doc.table("install");
    install.set("installed_at", m.install.installed_at);
    install.set_opt("config_hash", m.install.config_hash);
    install.set("launch_options", m.install.launch_options);
    install.set_opt("mount_uuid", m.install.mount_uuid);
    // An empty string and a missing key mean the same for this field, as the reader defaults it to
    // empty. `launch_options` above is written even when empty.
    install.set_nonempty("steam_input", m.install.steam_input);
    if (m.install.over_steam_app)
        install.set("over_steam_app", static_cast<std::int64_t>(*m.install.over_steam_app));

    return tw::render(doc);
}

// ---------------------------------------------------------------------------
// The file

namespace {

// In these two categories the value is an errno number on Linux and can be passed on as one. In
// another category the number would mean something else, so only the message is kept.
IoError io_from(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return IoError::from_errno(ec.value());
    return IoError::other(ec.message());
}

}  // namespace

// read takes the game folder off again with lexically_relative, which leaves
// ".quenfax/install.toml" to be opened beneath it.
fs::path SidecarManifest::path_in(const fs::path& game_folder) {
    return game_folder / ".quenfax" / "install.toml";
}

LibraryResult<SidecarManifest> SidecarManifest::read(const fs::path& game_folder) {
    // Opened from the game folder without following a link, and bounded:
    // the folder may hold anything, a link to a device included.
    auto text = qf::read_text_file_beneath(game_folder, path_in(game_folder).lexically_relative(game_folder),
                                           qf::kMaxDescriptionSize);
    if (!text) return std::unexpected(LibraryError(std::move(text.error())));
    // A file that opens but breaks the rules fails here with a Toml error, while trouble in
    // reading it has already returned as Io.
    auto record = read_sidecar_toml(*text);
    if (!record) return std::unexpected(LibraryError(std::move(record.error())));
    return std::move(*record);
}

// The folder is settled first, then the text, and the file is touched last, so a failed check or a
// bad text leaves an existing record as it was.
LibraryResult<void> SidecarManifest::write(const fs::path& game_folder) const {
    const fs::path folder = game_folder / ".quenfax";
    // The record goes only into a real folder of the game folder: a
    // ".quenfax" that is a symbolic link could send it anywhere.
    if (auto r = check_no_links(game_folder, ".quenfax"); !r)
        return std::unexpected(LibraryError(std::move(r.error())));
    std::error_code ec;
    // An existing folder is not an error, so writing the record again works the same as the first
    // time.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(LibraryError(io_from(ec)));
    // Checked again because create_directories also accepts a link that leads to a folder. One put
    // there after the first check would otherwise go unnoticed.
    if (auto r = check_no_links(game_folder, ".quenfax"); !r)
        return std::unexpected(LibraryError(std::move(r.error())));

    // The whole text is built in memory before any file is opened, so it can be checked as one
    // piece.
    const std::string text = to_toml(*this);
    // Texts that are not UTF-8 would make a file that no reader accepts.
    if (auto valid = text::validate_utf8(text); !valid)
        return std::unexpected(
            LibraryError::other("TOML serialize error: " + valid.error().to_string()));

    // The last part must match path_in, or read would look for a different file. An interrupted
    // write leaves the former record readable.
    if (auto r = atomic::write_atomic(folder / "install.toml", text); !r)
        return std::unexpected(LibraryError(std::move(r.error())));
    return {};
}

}  // namespace qf::library::sidecar

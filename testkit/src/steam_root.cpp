/*
 * Sets up an imitation Steam directory in a temporary home and points HOME at it while the object
 * lives. The write methods build Steam's text files and pass them to write_text, which throws on
 * failure and creates missing parent directories. The path methods only compute where a file
 * belongs and create nothing. Names, paths and values go into the texts unescaped, so they must
 * not contain quotes or backslashes.
 */
#include "qf/testkit/steam_root.hpp"

#include "qf/testkit/package_builder.hpp"

#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

namespace qf::testkit {
namespace fs = std::filesystem;

// HOME belongs to the whole process, so nested objects have to end in reverse order to bring the
// first value back. An unset HOME leaves old_ empty and is unset again at the end, which differs
// from a HOME set to nothing.
ScopedHome::ScopedHome(const fs::path& home) {
    if (const char* h = std::getenv("HOME")) old_ = h;
    ::setenv("HOME", home.c_str(), 1);
}

ScopedHome::~ScopedHome() {
    if (old_) ::setenv("HOME", old_->c_str(), 1);
    else ::unsetenv("HOME");
}

fs::path steam_place_relative(SteamPlace place) {
    switch (place) {
        case SteamPlace::DotSteam: return ".steam/steam";
        case SteamPlace::LocalShare: return ".local/share/Steam";
        case SteamPlace::Flatpak: return ".var/app/com.valvesoftware.Steam/data/Steam";
    }
    return ".local/share/Steam";
}

// The base is a multiple of 2^32, so the low 32 bits of the result are the account id again:
// account 1 gives 76561197960265729.
std::uint64_t steam_id_of(std::uint32_t account_id) { return 76561197960265728ULL + account_id; }

void write_text(const fs::path& path, std::string_view bytes) {
    if (auto r = write_file(path, bytes); !r) {
        throw std::runtime_error("cannot write " + path.string() + ": " + r.error().to_string());
    }
}

std::string read_text(const fs::path& path) {
    auto r = read_file(path);
    if (!r) throw std::runtime_error("cannot read " + path.string() + ": " + r.error().to_string());
    return std::move(*r);
}

// Members are initialised in the order the class declares them, so home_ must be declared before
// scoped_ and root_, which read its path.
FakeSteamRoot::FakeSteamRoot(SteamPlace place)
    : home_("qf-steam-home"), scoped_(home_.path()), root_(home_.path() / steam_place_relative(place)) {
    fs::create_directories(root_ / "userdata");
}

fs::path FakeSteamRoot::profile(std::uint32_t account_id) const {
    return root_ / "userdata" / std::to_string(account_id);
}

// Unlike profile(), this creates the directory, along with the config folder that the per-account
// files go into.
fs::path FakeSteamRoot::add_profile(std::uint32_t account_id) {
    const fs::path p = profile(account_id);
    fs::create_directories(p / "config");
    return p;
}

// Each login's account name also serves as its persona name. Several logins may be marked most
// recent, or none; the flags are written as given.
void FakeSteamRoot::write_loginusers(const std::vector<Login>& logins) {
    std::string text = "\"users\"\n{\n";
    for (const auto& l : logins) {
        text += fmt::format(
            "\t\"{}\"\n\t{{\n\t\t\"AccountName\"\t\t\"{}\"\n\t\t\"PersonaName\"\t\t\"{}\"\n"
            "\t\t\"RememberPassword\"\t\t\"1\"\n\t\t\"MostRecent\"\t\t\"{}\"\n"
            "\t\t\"Timestamp\"\t\t\"1700000000\"\n\t}}\n",
            l.steam_id, l.account_name, l.account_name, l.most_recent ? 1 : 0);
    }
    text += "}\n";
    write_loginusers_text(text);
}

void FakeSteamRoot::write_loginusers_text(std::string_view text) {
    write_text(root_ / "config" / "loginusers.vdf", text);
}

fs::path FakeSteamRoot::config_vdf() const { return root_ / "config" / "config.vdf"; }

void FakeSteamRoot::write_config_vdf(std::string_view text) { write_text(config_vdf(), text); }

// With with_mapping false the CompatToolMapping block is missing and tools is ignored; with true
// and no tools the block is there but empty.
std::string FakeSteamRoot::sample_config_vdf(bool with_mapping,
                                             const std::vector<std::pair<std::uint32_t, std::string>>& tools) {
    std::string text =
        "\"InstallConfigStore\"\n{\n"
        "\t\"Software\"\n\t{\n"
        "\t\t\"Valve\"\n\t\t{\n"
        "\t\t\t\"Steam\"\n\t\t\t{\n"
        "\t\t\t\t\"AutoUpdateWindowEnabled\"\t\t\"0\"\n";
    if (with_mapping) {
        text += "\t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{\n";
        for (const auto& [id, tool] : tools) {
            text += fmt::format(
                "\t\t\t\t\t\"{}\"\n\t\t\t\t\t{{\n\t\t\t\t\t\t\"name\"\t\t\"{}\"\n"
                "\t\t\t\t\t\t\"config\"\t\t\"\"\n\t\t\t\t\t\t\"priority\"\t\t\"250\"\n\t\t\t\t\t}}\n",
                id, tool);
        }
        text += "\t\t\t\t}\n";
    }
    text +=
        "\t\t\t\t\"ShaderCacheManager\"\n\t\t\t\t{\n\t\t\t\t\t\"HasCurrentBucket\"\t\t\"1\"\n\t\t\t\t}\n"
        "\t\t\t}\n"
        "\t\t}\n"
        "\t}\n"
        "}\n";
    return text;
}

// The root is always library 0 and the extra ones follow in order, so two extras become keys 1 and
// 2.
void FakeSteamRoot::write_libraryfolders(const std::vector<fs::path>& extra, bool make_steamapps) {
    std::string text = "\"libraryfolders\"\n{\n";
    std::vector<fs::path> all{root_};
    all.insert(all.end(), extra.begin(), extra.end());
    for (std::size_t i = 0; i < all.size(); ++i) {
        // With make_steamapps false only the root gets its steamapps folder, so the file can name
        // extra libraries that do not exist on disk.
        if (make_steamapps || i == 0) fs::create_directories(all[i] / "steamapps");
        text += fmt::format("\t\"{}\"\n\t{{\n\t\t\"path\"\t\t\"{}\"\n\t\t\"label\"\t\t\"\"\n"
                            "\t\t\"apps\"\n\t\t{{\n\t\t}}\n\t}}\n",
                            i, all[i].string());
    }
    text += "}\n";
    write_libraryfolders_text(text);
}

void FakeSteamRoot::write_libraryfolders_text(std::string_view text) {
    write_text(root_ / "steamapps" / "libraryfolders.vdf", text);
}

// The appid line comes first and the given pairs follow in their order. App 42 is written to
// steamapps/appmanifest_42.acf below library, which may be the root or any other folder.
void FakeSteamRoot::write_app_manifest(const fs::path& library, std::uint32_t app_id,
                                       const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string text = "\"AppState\"\n{\n";
    text += fmt::format("\t\"appid\"\t\t\"{}\"\n", app_id);
    for (const auto& [k, v] : keys) text += fmt::format("\t\"{}\"\t\t\"{}\"\n", k, v);
    text += "}\n";
    write_text(library / "steamapps" / fmt::format("appmanifest_{}.acf", app_id), text);
}

fs::path FakeSteamRoot::shortcuts_vdf(std::uint32_t account_id) const {
    return profile(account_id) / "config" / "shortcuts.vdf";
}

fs::path FakeSteamRoot::grid_dir(std::uint32_t account_id) const {
    return profile(account_id) / "config" / "grid";
}

fs::path FakeSteamRoot::collections_file(std::uint32_t account_id) const {
    return profile(account_id) / "config" / "cloudstorage" / "cloud-storage-namespace-1.json";
}

fs::path FakeSteamRoot::compatdata(std::uint32_t app_id) const {
    return root_ / "steamapps" / "compatdata" / std::to_string(app_id);
}

}  // namespace qf::testkit

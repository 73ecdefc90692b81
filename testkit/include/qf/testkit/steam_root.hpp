#pragma once

// A fake Steam client's data folder on disk under a temporary HOME: the login
// list, user profiles with their config folders, config.vdf, library folders
// and app manifests, the collections file and grid folders.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qf/common/paths.hpp"

namespace qf::testkit {

// Points HOME somewhere for its lifetime; the old value comes back after.
class ScopedHome {
public:
    explicit ScopedHome(const std::filesystem::path& home);
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::optional<std::string> old_;
};

// Where under HOME the root lies.
enum class SteamPlace { DotSteam, LocalShare, Flatpak };

// ".steam/steam", ".local/share/Steam", ".var/app/com.valvesoftware.Steam/data/Steam"
std::filesystem::path steam_place_relative(SteamPlace place);

// The 64-bit Steam id of an individual account.
std::uint64_t steam_id_of(std::uint32_t account_id);

struct Login {
    std::uint64_t steam_id = 0;
    bool most_recent = false;
    std::string account_name = "player";
};

// write_file / read_file of the package builder that throw on failure, for
// brief test set-ups: the folders are created, the bytes written or read whole.
void write_text(const std::filesystem::path& path, std::string_view bytes);
std::string read_text(const std::filesystem::path& path);

class FakeSteamRoot {
public:
    // A fresh HOME (made current for the root's lifetime) holding the root
    // with an empty "userdata" folder.
    explicit FakeSteamRoot(SteamPlace place = SteamPlace::LocalShare);
    FakeSteamRoot(const FakeSteamRoot&) = delete;
    FakeSteamRoot& operator=(const FakeSteamRoot&) = delete;

    const std::filesystem::path& home() const { return home_.path(); }
    const std::filesystem::path& root() const { return root_; }

    // userdata/<id> with its config folder; the profile folder.
    std::filesystem::path add_profile(std::uint32_t account_id);
    std::filesystem::path profile(std::uint32_t account_id) const;

    // config/loginusers.vdf in Steam's layout, or given as text.
    void write_loginusers(const std::vector<Login>& logins);
    void write_loginusers_text(std::string_view text);

    // config/config.vdf
    std::filesystem::path config_vdf() const;
    void write_config_vdf(std::string_view text);
    // A config.vdf as the client writes it, with a "CompatToolMapping" block
    // holding the given (app id, tool) entries when `with_mapping` is set.
    static std::string sample_config_vdf(bool with_mapping,
                                         const std::vector<std::pair<std::uint32_t, std::string>>& tools = {});

    // steamapps/libraryfolders.vdf listing the root and the extra folders
    // (each given a "steamapps" folder unless `make_steamapps` is false).
    void write_libraryfolders(const std::vector<std::filesystem::path>& extra, bool make_steamapps = true);
    void write_libraryfolders_text(std::string_view text);

    // <library>/steamapps/appmanifest_<id>.acf with the given key-value lines.
    void write_app_manifest(const std::filesystem::path& library, std::uint32_t app_id,
                            const std::vector<std::pair<std::string, std::string>>& keys);

    std::filesystem::path shortcuts_vdf(std::uint32_t account_id) const;
    std::filesystem::path grid_dir(std::uint32_t account_id) const;
    std::filesystem::path collections_file(std::uint32_t account_id) const;
    std::filesystem::path compatdata(std::uint32_t app_id) const;

private:
    qf::TempDir home_;
    ScopedHome scoped_;
    std::filesystem::path root_;
};

}  // namespace qf::testkit

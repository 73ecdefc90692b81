#pragma once

// Library art of shortcuts: images found by name in a package's media folder,
// copied into a profile's config/grid folder under the app id.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/common/io_error.hpp"

namespace qf::core::steam::grid {

// Ordered (slot, image) pairs; slots are lower-case: "capsule", "portrait",
// "hero", "logo", "icon". A slot may occur more than once.
struct Artwork {
    std::vector<std::pair<std::string, std::filesystem::path>> pairs;

    // Regular files (links followed) of the folder whose stem, lower-cased, is
    // one of the five slots, in listing order. An unreadable folder gives none.
    static Artwork from_media_dir(const std::filesystem::path& dir);

    // This artwork with the other's slots that it lacks appended.
    Artwork over(const Artwork& other) &&;
    Artwork over(const Artwork& other) const&;

    bool empty() const { return pairs.empty(); }
    // The first image of the slot.
    std::optional<std::filesystem::path> first(std::string_view slot) const;
};

// <profile>/config/grid
std::filesystem::path grid_dir(const std::filesystem::path& profile);

// The image's extension in lower case; "png" when it has none or it is not UTF-8.
std::string image_extension(const std::filesystem::path& image);

// The grid file name of a slot ("N", "Np", "N_hero", "N_logo", "N_icon" plus
// "." and the extension); nothing for a slot outside the five.
std::optional<std::string> grid_file_name(std::uint32_t app_id, std::string_view slot,
                                          const std::filesystem::path& image);

// Copies every known slot into the grid folder (made when needed); returns the
// icon's copy when one was written. An empty artwork touches nothing.
qf::IoResult<std::optional<std::filesystem::path>> install_for_profile(
    const std::filesystem::path& profile, std::uint32_t app_id, const Artwork& artwork);

// The pictures of a profile's grid folder that are the installer's own:
// file name -> SHA-256 (64 lower-case hex digits) of the bytes the installer
// wrote there last.
using Owned = std::map<std::string, std::string>;

// The slot of a picture file of the app in a grid folder: the app id, the
// slot's suffix, "." and any extension but the client's own "json"; nothing
// for another name.
std::optional<std::string> slot_of(std::uint32_t app_id, std::string_view file_name);

// What place_for_profile did for one app.
struct Placed {
    Artwork written;                          // the pairs copied
    std::vector<std::string> users;           // the slots of the artwork left with the user's pictures
    std::optional<std::filesystem::path> icon;  // the icon slot's first file after: copied now or the user's
    Owned owned;                              // the installer's pictures of the app after
};

// install_for_profile for the slots of the artwork that are empty or hold
// only the installer's own pictures; a slot holding any other picture is the
// user's and stays as it is. A picture is the installer's when `before`
// lists a file of the same slot and extension, under any app id (a re-keyed
// entry's pictures were renamed), with the same bytes; one that cannot be
// read is taken for the user's. The installer's pictures of a slot it
// writes under another extension are removed, so the slot shows the new one.
qf::IoResult<Placed> place_for_profile(const std::filesystem::path& profile, std::uint32_t app_id,
                                       const Artwork& artwork, const Owned& before);

// Removes the app's images from the profile's grid folder (every slot, any
// extension); the number removed. A missing folder holds none.
qf::IoResult<std::size_t> remove_for_profile(const std::filesystem::path& profile, std::uint32_t app_id);

// Renames the files of the profile's grid folder named by the app id `from`
// (the id followed by anything but a digit: every slot and the client's own
// files beside them) to the id `to`, replacing what stands there; the number
// renamed. A missing folder holds none.
qf::IoResult<std::size_t> move_for_profile(const std::filesystem::path& profile, std::uint32_t from,
                                           std::uint32_t to);

}  // namespace qf::core::steam::grid

#pragma once

// User collections of the Steam library, kept in a profile's
// config/cloudstorage/cloud-storage-namespace-1.json, edited without the client.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qf/common/clock.hpp"
#include "qf/core/error.hpp"

namespace qf::core::steam::collections {

// <profile>/config/cloudstorage/cloud-storage-namespace-1.json
std::filesystem::path collections_file(const std::filesystem::path& profile);

// Adds the app to the first collection named `name` (byte for byte), or to a
// new one appended at the end; the file is rewritten whole.
std::expected<void, CoreError> add_to_collection(const std::filesystem::path& profile,
                                                 std::string_view name, std::uint32_t app_id);
std::expected<void, CoreError> add_to_collection(const std::filesystem::path& profile,
                                                 std::string_view name, std::uint32_t app_id,
                                                 qf::Clock& clock);

// Takes the app out of every user collection that lists it (a shortcut that
// is gone); the file is rewritten only when one did. No file: nothing to do.
std::expected<void, CoreError> remove_from_collections(const std::filesystem::path& profile,
                                                       std::uint32_t app_id);
std::expected<void, CoreError> remove_from_collections(const std::filesystem::path& profile,
                                                       std::uint32_t app_id, qf::Clock& clock);

// Puts `by` in the place of the app in every user collection that lists it
// (a shortcut that got a new app id), or takes the app out when `by` is
// none; the file is rewritten only when a collection listed it.
std::expected<void, CoreError> replace_in_collections(const std::filesystem::path& profile,
                                                      std::uint32_t app_id, std::optional<std::uint32_t> by);
std::expected<void, CoreError> replace_in_collections(const std::filesystem::path& profile,
                                                      std::uint32_t app_id, std::optional<std::uint32_t> by,
                                                      qf::Clock& clock);

// Seconds since the epoch modulo 10000, in decimal.
std::string version_text(std::uint64_t unix_seconds);

// "uc-" and 14 base64 characters drawn from a SipHash-1-3 of the time and pid.
std::string new_collection_id(std::chrono::system_clock::time_point now, std::uint32_t pid);

}  // namespace qf::core::steam::collections

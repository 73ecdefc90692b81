#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "qf/config/error.hpp"

namespace qf::config::detail {

// The whole file as strict UTF-8 text, of at most kMaxDescriptionSize
// bytes; anything else is an I/O error.
std::expected<std::string, ConfigError> read_text_file(const std::filesystem::path& path);

}  // namespace qf::config::detail

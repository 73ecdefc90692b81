/*
 * Reads a config file through the common reader with its size limit, and wraps a failure as an I/O
 * ConfigError.
 */
#include "read_text.hpp"

#include "qf/common/files.hpp"

namespace qf::config::detail {

std::expected<std::string, ConfigError> read_text_file(const std::filesystem::path& path) {
    auto text = qf::read_text_file(path, qf::kMaxDescriptionSize);
    if (!text) return std::unexpected(ConfigError::io(std::move(text.error())));
    return std::move(*text);
}

}  // namespace qf::config::detail

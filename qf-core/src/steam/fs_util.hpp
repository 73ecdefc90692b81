#pragma once

// Small file helpers shared by the Steam files (private to the component).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qf/common/io_error.hpp"

namespace qf::core::steam::detail {

namespace fs = std::filesystem;

inline qf::IoError io_error(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return qf::IoError::from_errno(ec.value());
    }
    return qf::IoError::other(ec.message());
}

// Lines split at '\n', one '\r' before each dropped.
std::vector<std::string_view> lines(std::string_view text);

// Unsigned decimal: digits only, one optional leading '+', no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view s);

// Metadata tests, symbolic links followed; errors count as "no".
bool is_dir(const fs::path& p);
bool is_regular(const fs::path& p);
bool exists(const fs::path& p);  // symbolic links followed

// Copies content and permission bits over an existing file.
qf::IoResult<void> copy_over(const fs::path& from, const fs::path& to);

// Creates the folder and its missing parents.
qf::IoResult<void> create_dirs(const fs::path& p);

}  // namespace qf::core::steam::detail

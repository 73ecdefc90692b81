// Whole small files read as bytes or as text.
#pragma once

#include <filesystem>
#include <string>

#include "qf/common/io_error.hpp"

namespace qf {

// Reads a whole file as it is. For small files, never for chunk data.
IoResult<std::string> read_file_bytes(const std::filesystem::path& path);

// Reads a whole file and checks that it is UTF-8; bytes that are not give
// an InvalidData error "stream did not contain valid UTF-8". For the small
// description and record files, never for chunk data.
IoResult<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace qf

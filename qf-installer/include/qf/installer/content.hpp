#pragma once

// Content files a package carries in its head (message overrides, finish
// links, wallet, notes, licence) and its tips, kept for the interface
// thread; plus the file-reading rules every content loader shares.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qf/common/io_error.hpp"
#include "qf/selfextract/modular.hpp"

namespace qf::installer::content {

using Meta = qf::selfextract::modular::ModularRunMeta;

// Fills the calling thread's carried-content slot from a package head
// (empties it when `head` is absent or cannot be read). Other threads see
// nothing carried.
void publish(const std::optional<std::filesystem::path>& head);

// Puts an already parsed metadata block into the calling thread's slot
// (nullptr empties it).
void publish_meta(std::shared_ptr<const Meta> meta);

// The calling thread's carried metadata, or nullptr.
std::shared_ptr<const Meta> carried_meta();

// The game's title as the wizard shows it, and so the name its folder is
// given below a games folder: the package head's game name when it is not
// blank, else the package file's name without its extension when that is
// UTF-8; nothing otherwise.
std::optional<std::string> package_title(const Meta* meta, const std::optional<std::filesystem::path>& pack);

// The whole stored text of a carried file, unchanged; nothing when nothing
// is carried, the name is unknown, or the text is blank.
std::optional<std::string> carried_text(std::string_view name);

// The carried tip lines of exactly this language code; empty when none.
std::vector<std::string> carried_tips(std::string_view code);

// --- shared rules of the content loaders ---

// A language code that can be part of a file name: no '/', '\', NUL or "..".
bool safe_code(std::string_view code);

// prefix + code + suffix ("links." + "ru" + ".txt"); nothing for an unsafe code.
std::optional<std::string> language_file(std::string_view prefix, std::string_view code, std::string_view suffix);

// The folder named by an environment variable when it is set (an empty value
// names the working directory); nothing when unset.
std::optional<std::filesystem::path> env_folder(const char* variable);

// The whole file as UTF-8 text, or why it cannot be had.
qf::IoResult<std::string> read_text(const std::filesystem::path& path);
// The same with the reason dropped.
std::optional<std::string> read_utf8(const std::filesystem::path& path);

// Lines split at LF (a CR before it dropped), trimmed of white space, with
// empty lines and lines starting with '#' left out. Views into `text`.
std::vector<std::string_view> content_lines(std::string_view text);

}  // namespace qf::installer::content

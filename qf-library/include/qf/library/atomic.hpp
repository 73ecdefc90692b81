#pragma once

// Whole-file replacement that a reader, or the file system after a crash,
// sees either entirely old or entirely new.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "qf/common/io_error.hpp"

namespace qf::library::atomic {

// The temporary sibling that write_atomic uses for `path` in this process:
// "<folder>/.<name>.tmp.<pid>" (folder "." for a bare name, name "state"
// when the path has no last component).
std::filesystem::path temporary_path(const std::filesystem::path& path);

// Replaces the content of `path` with `bytes`: writes a temporary sibling,
// flushes it, renames it over the path and flushes the folder. The folder
// must exist; nothing else is created. A leftover temporary of this process
// is removed first, and the temporary is created fresh without following a
// link planted under its name. On a failure before the rename the old file
// is untouched and the temporary is removed. A failure of the final folder
// flush is returned although the new content is already in place.
IoResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// write_atomic for the file `name` (one plain component) of the open folder
// `dir`: the temporary is made in that folder, and neither it nor the name
// is reached through a path, so a link planted on the way cannot send the
// bytes elsewhere.
IoResult<void> write_atomic_at(int dir, const std::string& name, std::string_view bytes);

// Removes from the open folder `dir` what write_atomic of the file `name`
// left there in another process killed before its rename: the regular
// files named ".<name>.tmp.<pid>" of other process ids, and nothing else.
// For a caller that holds the folder against every other writer. Gives how
// many were removed.
unsigned remove_leftover_temporaries(int dir, const std::string& name);

// The step of a replacement that failed.
enum class Step { Create, Write, Sync, Rename, FolderSync };

struct StepFailure {
    Step step;
    IoError error;
};

// write_atomic through a temporary the caller names (a sibling of `path`),
// telling which step failed: for callers whose messages name the step.
std::expected<void, StepFailure> write_atomic_via(const std::filesystem::path& path,
                                                  const std::filesystem::path& temporary, std::string_view bytes);

}  // namespace qf::library::atomic

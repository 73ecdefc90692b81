#pragma once

// Module file operations: the copy, remove, replace, extract and rename
// entries of a module's description, applied inside the install folder or
// the Wine prefix's drive C, one after the other, every path kept inside its
// root. Every write opens its way down from the root without following a
// link: a link (or a file that other names share) standing where a file is
// written is replaced, never written through. A copy or rename whose target
// lies inside its source is refused. Also the install step that applies
// them and reports to the run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qf/common/io_error.hpp"
#include "qf/config/module.hpp"
#include "qf/core/error.hpp"

namespace qf::core::ops {

using qf::config::module::Operation;
using qf::config::module::OperationKind;
using qf::config::module::OperationRoot;

struct Roots {
    std::filesystem::path install;
    std::filesystem::path source;                // where copy and extract find their sources
    std::optional<std::filesystem::path> prefix; // the prefix's drive_c, when known
};

struct Outcome {
    enum class Kind { Done, Skipped, Failed };
    Kind kind = Kind::Done;
    std::string text;  // short English message

    static Outcome done(std::string t) { return {Kind::Done, std::move(t)}; }
    static Outcome skipped(std::string t) { return {Kind::Skipped, std::move(t)}; }
    static Outcome failed(std::string t) { return {Kind::Failed, std::move(t)}; }
    bool operator==(const Outcome&) const = default;
};

struct Applied {
    std::string name;  // the operation's display name
    Outcome outcome;
};

// A required operation that failed: its display name and the failure text.
struct RequiredFailed {
    std::string name;
    std::string text;
};

// Applies, in order, the operations whose `where` is `kind`.
std::expected<std::vector<Applied>, RequiredFailed> run(const std::vector<Operation>& operations,
                                                        const Roots& roots, OperationRoot kind);

// One operation against its root; `install_dir` feeds {installdir}.
Outcome apply(const Operation& op, const std::filesystem::path& root,
              const std::filesystem::path& source_root, const std::filesystem::path& install_dir);

// root joined with rel, or why rel may not be used: empty, absolute, climbing
// with "..", or resolving (through links) outside the root.
std::expected<std::filesystem::path, std::string> inside(const std::filesystem::path& root,
                                                         std::string_view rel);

// Replaces {installdir_win} and then {installdir}; escaped for a pattern when `regex`.
std::string substitute_vars(std::string_view text, const std::filesystem::path& install_dir, bool regex);

// game.ini -> game.ini.qf-bak in the same folder.
std::filesystem::path with_suffix(const std::filesystem::path& p);

// The last component as lossy UTF-8, or the whole path when it has none.
std::string short_name(const std::filesystem::path& p);

// A pattern of the operations' dialect in RE2's: (?<name> becomes (?P<name>,
// and \d \D \s \w (and \S \W outside classes) take their Unicode meaning.
std::string to_re2(std::string_view pattern);

// Every non-overlapping occurrence of `needle`, left to right.
std::string replace_literal(std::string_view hay, std::string_view needle, std::string_view with);

// Every non-overlapping match of `pattern` (already in RE2's dialect; compiled
// multi-line) replaced with `replacement` ($$, $name, ${name}); the engine's
// message when the pattern does not compile.
std::expected<std::string, std::string> replace_regex(std::string_view hay, std::string_view pattern,
                                                      std::string_view replacement);

// Unpacks a .tar, .tar.gz/.tgz or .tar.zst file into `dest`.
qf::IoResult<void> unpack_tar(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace qf::core::ops

namespace qf::core::install {

// Receives the step notes ("name: text") of the operations that changed something.
using NoteSink = std::function<void(std::string note)>;

// The operations step of an install run for one root kind. Notes go to the
// sink when there is one; failed optional operations become warnings;
// a failed required one becomes the run's error. Texts are Russian unless
// `lang` is exactly "en".
std::expected<void, CoreError> run_operations(const std::filesystem::path& install_dir,
                                              const std::vector<qf::config::module::Operation>& operations,
                                              qf::config::module::OperationRoot kind,
                                              const std::optional<std::filesystem::path>& compat_data,
                                              std::string_view lang, std::vector<std::string>& warnings,
                                              const NoteSink* notes);

}  // namespace qf::core::install

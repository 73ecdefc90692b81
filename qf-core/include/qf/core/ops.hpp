#pragma once

// Module file operations: the copy, remove, replace, extract and rename
// entries of a module's description, applied inside the install folder or
// the Wine prefix's drive C, one after the other, every path kept inside its
// root. Every write opens its way down from the root without following a
// link: a link (or a file that other names share) standing where a file is
// written is replaced, never written through. A copy or rename whose target
// lies inside its source is refused. Also the install step that applies
// them and reports to the run. What copies and extracts write is bounded
// (WriteBudget), and a failed extract leaves its folder as it found it.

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

// Set to a whole number of bytes, the most the copies and extracts of one
// run of the operations write together (a limit below what the disk offers).
inline constexpr const char* kWriteLimitVariable = "QF_OPS_WRITE_LIMIT";

// What an operation leaves free on its file system for what the install
// writes after the operations: its record, its library row, the Steam
// client's shortcut and art files, the log, each a few kilobytes (a later
// operation is measured when it starts).
inline constexpr std::uint64_t kKeepFree = 1ull << 20;

// What an entry costs beside its length: a block for its name, its folder
// entry and its metadata.
inline constexpr std::uint64_t kEntryCost = 4096;

// What the copies and extracts of one run may still write. Every file
// counts its whole length, holes included (a sparse file copied keeps its
// holes, but a file system without them writes them out), and every entry
// kEntryCost more; what a write replaces is not credited back.
class WriteBudget {
public:
    // `limit`: the most the run writes in all; none, only the disk bounds it.
    explicit WriteBudget(std::optional<std::uint64_t> limit = std::nullopt) : limit_(limit) {}
    // The limit kWriteLimitVariable names, when it is set to a whole number.
    static WriteBudget from_environment();

    // One operation's writes, counted as they go.
    class Meter {
    public:
        // Counts `bytes` more; fails, naming the bound, past it.
        qf::IoResult<void> take(std::uint64_t bytes);
        // Whether `bytes` more would still fit, counting nothing.
        qf::IoResult<void> fits(std::uint64_t bytes) const;
        // Gives back all this operation counted: it removed what it wrote.
        void refund();

    private:
        friend class WriteBudget;
        Meter(WriteBudget& budget, std::uint64_t bound, std::string why)
            : budget_(&budget), bound_(bound), why_(std::move(why)) {}
        WriteBudget* budget_;
        std::uint64_t bound_;
        std::string why_;
        std::uint64_t used_ = 0;
    };

    // An operation writing below `folder` starts: it may take what the run
    // has left, and no more than the free space there now less kKeepFree.
    Meter start(const std::filesystem::path& folder);

private:
    std::optional<std::uint64_t> limit_;
    std::uint64_t spent_ = 0;
};

// Applies, in order, the operations whose `where` is `kind`, their writes
// bounded by one WriteBudget::from_environment().
std::expected<std::vector<Applied>, RequiredFailed> run(const std::vector<Operation>& operations,
                                                        const Roots& roots, OperationRoot kind);

// One operation against its root; `install_dir` feeds {installdir}. Its
// writes are counted against `budget` (one of its own when none is given).
Outcome apply(const Operation& op, const std::filesystem::path& root,
              const std::filesystem::path& source_root, const std::filesystem::path& install_dir,
              WriteBudget* budget = nullptr);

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

// Unpacks a .tar, .tar.gz/.tgz or .tar.zst file into the folder `dest` (a
// real path: no link on its way), every entry counted by `meter`; an entry
// landing at or below `sealed` (a real path too: the installer's own
// folder) is refused. All or nothing: a failed unpack removes what it
// made and puts back what it replaced.
qf::IoResult<void> unpack_tar(const std::filesystem::path& archive, const std::filesystem::path& dest,
                              WriteBudget::Meter& meter, const std::filesystem::path& sealed);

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

/*
 * Fills a game's Wine prefix, either by unpacking a prefix archive from the package or by running
 * Proton's wineboot. run_prefix_setup picks the source and drives the work; the functions in the
 * prefix namespace do it and return errors, which the install side turns into warnings. A marker
 * file in the compatdata folder ties the two together: it is written before the work and removed
 * after success, and prefix_ready refuses a prefix that still carries it. An interrupted or failed
 * setup is therefore taken up again by the next run. Entries from the archive are checked against
 * the target folder before they are written.
 */
#include "qf/core/prefix.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/source/lib.hpp"

namespace qf::core::prefix {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "qf_core::prefix";
constexpr std::size_t kReadBuffer = 32 * 1024;

std::string show(const fs::path& p) { return qf::text::from_utf8_lossy(p.native()); }

CoreError io_from(const std::error_code& ec) {
    return CoreError::io(qf::IoError::from_errno(ec.value()));
}

// Follows links, so a link whose target is missing counts as absent.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Writes everything to our standard error; a failed write drops the rest.
void to_stderr(const char* data, std::size_t size) {
    // One write may take just part of the data, so the loop moves on by what was taken.
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Whether the child has ended, without reaping it.
bool child_ended(int pid) {
    // Zeroed first, because with WNOHANG a child that is still running leaves si_pid at 0. WNOWAIT
    // keeps the exit status for the later wait().
    siginfo_t info{};
    // A failed call counts as ended; otherwise run_wine_tool could go on polling for a child it
    // can learn nothing about.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid != 0;
}

// The place where `rel` (joined to base) would land: the nearest existing
// ancestor of its parent in canonical form, then the remaining parts with "."
// dropped and ".." taking off the previous part.
fs::path landing(const fs::path& joined) {
    // With base "/p/c" and entry "x/../../e", where x does not exist, the walk stops at "/p/c" and
    // puts back "x", ".." and "..". The result is "/p/e", which inside() then rejects.
    fs::path parent = joined.parent_path();
    const fs::path file = joined.filename();
    std::vector<fs::path> rest;
    fs::path existing = parent;
    while (!existing.empty() && !path_exists(existing)) {
        rest.push_back(existing.filename());
        const fs::path up = existing.parent_path();
        // A root is its own parent, so without this test the walk would not end there.
        if (up == existing) break;
        existing = up;
    }
    std::error_code ec;
    fs::path place = existing.empty() ? fs::path() : fs::canonical(existing, ec);
    if (ec) place = existing;
    // The parts were gathered from the deepest upwards and so are put back in reverse.
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) place /= *it;
    if (!file.empty()) place /= file;
    return place.lexically_normal();
}

// Compares part by part, so "/p/cx" is not inside "/p/c"; base itself counts as inside. The paths
// are taken as they are, so both must be resolved beforehand.
bool inside(const fs::path& base, const fs::path& p) {
    auto b = base.begin(), be = base.end();
    auto q = p.begin(), qe = p.end();
    for (; b != be; ++b, ++q) {
        if (b->empty()) continue;  // a trailing separator of base
        if (q == qe || *q != *b) return false;
    }
    return true;
}

// Deleters for unique_ptr, so that the many early returns release the libarchive handles. Reading
// and writing handles have different free functions.
struct ArchiveFree {
    void operator()(archive* a) const {
        if (a) archive_read_free(a);
    }
};
struct WriterFree {
    void operator()(archive* a) const {
        if (a) archive_write_free(a);
    }
};

// Must be called before the handle is used again or freed, as the message belongs to it. A missing
// message is replaced by the given text, and a code that is not positive becomes 0.
CoreError archive_io(archive* a, std::string_view what) {
    const char* msg = archive_error_string(a);
    const int err = archive_errno(a);
    return CoreError::io(
        qf::IoError{qf::IoErrorKind::InvalidData, err > 0 ? err : 0, msg ? std::string(msg) : std::string(what)});
}

CoreError traversal(const char* entry) {
    return CoreError::other(fmt::format("path traversal detected in prefix archive: {}", entry));
}

}  // namespace

// The tool's standard output is copied to our standard error as it arrives. The result is the exit
// status of the tool itself, not of helpers it left running.
qf::IoResult<qf::process::ExitStatus> run_wine_tool(const qf::process::Command& cmd) {
    auto child = qf::process::Child::spawn(cmd, /*pipe_stdout=*/true, /*pipe_stdin=*/false);
    if (!child) return std::unexpected(child.error());
    const int fd = child->stdout_fd();
    std::array<char, 16 * 1024> buf;
    // Wine's own server and helper processes may keep the pipe open after the
    // tool has ended: copy until the end of the pipe, or until the tool has
    // ended and nothing more is waiting.
    bool ended = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // While the tool runs, each poll waits up to 100 ms and a quiet spell leads to a check of
        // the child. After its end the timeout is 0, so what is already in the pipe is still
        // copied without waiting for more.
        const int rc = ::poll(&p, 1, ended ? 0 : 100);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (rc == 0) {
            if (ended) break;
            ended = child_ended(child->pid());
            continue;
        }
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        // End of file: no process holds the writing end any longer.
        if (n == 0) break;
        to_stderr(buf.data(), static_cast<std::size_t>(n));
    }
    // The pipe is closed before the wait; wait() then collects the status that child_ended left in
    // place.
    child->close_stdout();
    return child->wait();
}

// Ready means that pfx is a folder and that looking up the incomplete marker fails, as it does
// when the file is absent. The status call is made for its error code alone.
bool prefix_ready(const fs::path& compatdata) {
    if (!is_dir(compatdata / "pfx")) return false;
    std::error_code ec;
    (void)fs::status(compatdata / kIncompleteMarker, ec);
    return static_cast<bool>(ec);
}

// Proton creates the prefix in "pfx" below STEAM_COMPAT_DATA_PATH, which is why compatdata is
// passed here and the drives are completed one level down. Failing to start and a nonzero exit
// give different messages; a missing exit code is shown as -1.
std::expected<void, CoreError> wineboot_init(const fs::path& proton, const fs::path& compatdata,
                                             const fs::path& steam_root) {
    std::error_code ec;
    fs::create_directories(compatdata, ec);
    if (ec) return std::unexpected(io_from(ec));
    qf::process::Command cmd{proton.native(),
                             {"run", "wineboot", "--init"},
                             {{"STEAM_COMPAT_DATA_PATH", compatdata.native()},
                              {"STEAM_COMPAT_CLIENT_INSTALL_PATH", steam_root.native()}},
                             {},
                             false};
    auto status = run_wine_tool(cmd);
    if (!status)
        return std::unexpected(CoreError::other("wineboot --init failed to start: " + status.error().to_string()));
    if (!status->success())
        return std::unexpected(
            CoreError::other(fmt::format("wineboot --init exited with code {}", status->code.value_or(-1))));
    complete_drives(compatdata / "pfx");
    qf::log::info(kLog, "prefix: wineboot --init completed at {}", show(compatdata));
    return {};
}

// Wine finds its drives through links in dosdevices. They are added just where drive_c exists and
// dosdevices does not, so existing drive letters are left alone. Failures are logged and not
// returned, so the caller goes on.
void complete_drives(const fs::path& pfx) {
    const fs::path dos = pfx / "dosdevices";
    if (path_exists(dos)) return;
    if (!is_dir(pfx / "drive_c")) return;
    std::error_code ec;
    if (!fs::create_directory(dos, ec) || ec) {
        // create_directory can return false without an error when a folder already stands there;
        // that case gets a code of its own so the log line has a reason.
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        qf::log::warn(kLog, "prefix: could not create dosdevices: {}", qf::IoError::from_errno(ec.value()).to_string());
        return;
    }
    // The "c:" target is relative to dosdevices itself, so it still fits after the whole prefix is
    // moved. "z:" shows the root of the file system.
    for (const auto& [name, target] : {std::pair{"c:", "../drive_c"}, std::pair{"z:", "/"}}) {
        std::error_code lec;
        fs::create_symlink(target, dos / name, lec);
        if (lec)
            qf::log::warn(kLog, "prefix: could not create drive letter {}: {}", name,
                          qf::IoError::from_errno(lec.value()).to_string());
    }
    qf::log::info(kLog, "prefix: added dosdevices in {}", show(pfx));
}

// Merges src into an existing dst and leaves extra files there untouched. Without overwrite, files
// and links already in dst stay, while folders are still entered to add what is missing. The first
// error stops the copy and leaves what was copied so far.
std::expected<void, CoreError> copy_dir_recursive(const fs::path& src, const fs::path& dst, bool overwrite) {
    std::error_code ec;
    fs::create_directories(dst, ec);
    if (ec) return std::unexpected(io_from(ec));
    fs::directory_iterator it(src, ec);
    if (ec) return std::unexpected(io_from(ec));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(io_from(ec));
        const fs::path from = it->path();
        const fs::path to = dst / from.filename();
        // The entry's own type is read without following links, since a link to a folder must not
        // be taken for a folder.
        const fs::file_status own = fs::symlink_status(from, ec);
        if (ec) return std::unexpected(io_from(ec));
        std::error_code tec;
        // A link with a missing target also counts as present here; otherwise creating the new
        // link would fail on the existing name.
        const bool target_there = fs::symlink_status(to, tec).type() != fs::file_type::not_found && !tec;

        if (fs::is_symlink(own)) {
            // Links are copied as links: following one could leave the tree or
            // loop back into it.
            if (target_there && !overwrite) continue;
            const fs::path link = fs::read_symlink(from, ec);
            if (ec) return std::unexpected(io_from(ec));
            // is_dir follows links, so a link to a folder takes the remove_all branch. That call
            // removes the link itself and leaves its target alone.
            if (target_there && !is_dir(to)) fs::remove(to, ec);
            else if (target_there) fs::remove_all(to, ec);
            if (ec) return std::unexpected(io_from(ec));
            fs::create_symlink(link, to, ec);
            if (ec) return std::unexpected(io_from(ec));
            continue;
        }
        if (fs::is_directory(own)) {
            if (auto r = copy_dir_recursive(from, to, overwrite); !r) return r;
            continue;
        }
        if (target_there && !overwrite) continue;
        // Never write through a link that stands where the file goes.
        if (target_there && fs::is_symlink(fs::symlink_status(to, tec))) fs::remove(to, ec);
        if (ec) return std::unexpected(io_from(ec));
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) return std::unexpected(io_from(ec));
        // Gives the target the source's mode, also when the file stood there before with another
        // one.
        fs::permissions(to, own.permissions(), ec);
        if (ec) return std::unexpected(io_from(ec));
    }
    return {};
}

// The first archive found wins: the package root before the subfolders, and in each place
// ".prefix" before the folder itself. An archive outranks registry files, which by themselves call
// for wineboot. With neither, the result is Nothing.
PrefixSource detect_prefix_source(const fs::path& root, const std::vector<std::string>& subdirs,
                                  const std::vector<std::string>& reg_files) {
    std::vector<fs::path> candidates{root / ".prefix" / "prefix.tar.gz", root / "prefix.tar.gz"};
    for (const auto& sub : subdirs) {
        // Sub-folder names come from the package: only plain relative ones.
        const auto rel = qf::safe_relative(sub);
        if (!rel) continue;
        candidates.push_back(root / *rel / ".prefix" / "prefix.tar.gz");
        candidates.push_back(root / *rel / "prefix.tar.gz");
    }
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) return Packaged{c};
    }
    if (!reg_files.empty()) return Wineboot{reg_files};
    return Nothing{};
}

// Unpacks a gzip tar over compatdata, keeping files the archive does not name. An error stops at
// once and leaves the entries written so far; the caller's incomplete marker covers that state.
std::expected<void, CoreError> extract_bundled_prefix(const fs::path& archive_path, const fs::path& compatdata) {
    std::error_code ec;
    fs::create_directories(compatdata, ec);
    if (ec) return std::unexpected(io_from(ec));

    const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(CoreError::io(qf::IoError::last_os_error()));
    // libarchive does not close a descriptor it was handed. The guard is declared before the
    // reader, so it is destroyed after it and the descriptor stays open for as long as the reader
    // needs it.
    struct FdGuard {
        int fd;
        ~FdGuard() { ::close(fd); }
    } fd_guard{fd};

    std::unique_ptr<archive, ArchiveFree> in(archive_read_new());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    if (archive_read_open_fd(in.get(), fd, kReadBuffer) != ARCHIVE_OK)
        return std::unexpected(archive_io(in.get(), "cannot read the prefix archive"));

    // Restores times and modes. The two SECURE flags make libarchive itself refuse paths that run
    // through links or contain "..", in addition to the checks below.
    std::unique_ptr<archive, WriterFree> out(archive_write_disk_new());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    // The canonical form is needed twice: landing() returns resolved paths to compare with it, and
    // SECURE_SYMLINKS would refuse a base that is reached through a link.
    fs::path base = fs::canonical(compatdata, ec);
    if (ec) base = compatdata;

    for (;;) {
        archive_entry* e = nullptr;
        const int rc = archive_read_next_header(in.get(), &e);
        if (rc == ARCHIVE_EOF) break;
        // A warning still leaves a usable header, so unpacking goes on.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            return std::unexpected(archive_io(in.get(), "cannot read the prefix archive"));
        const char* entry_path = archive_entry_pathname(e);
        if (!entry_path)
            return std::unexpected(CoreError::io(qf::IoError::invalid_data("prefix archive entry path cannot be decoded")));

        if (qf::source::special_file_type(archive_entry_filetype(e))) {
            qf::log::warn(kLog, "prefix: archive entry {} is a device, pipe or socket: not unpacked",
                          qf::text::debug_quote(entry_path));
            continue;
        }
        // Joining an absolute entry path replaces base altogether: "/etc/x" stays "/etc/x" and
        // fails the check on the next line.
        const fs::path joined = base / entry_path;
        if (!inside(base, landing(joined))) return std::unexpected(traversal(entry_path));

        // A folder entry such as "drive_c/" has an empty file name, so its parent is the folder
        // itself and is created here.
        const fs::path parent = joined.parent_path().empty() ? base : joined.parent_path();
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(io_from(ec));
        // Now that the parent exists it is resolved in full, and the check is repeated on the
        // place that will really be written. Earlier entries may have created links on the way to
        // it.
        const fs::path real_parent = fs::canonical(parent, ec);
        if (ec) return std::unexpected(io_from(ec));
        const fs::path place = (real_parent / joined.filename()).lexically_normal();
        if (!inside(base, place)) return std::unexpected(traversal(entry_path));

        // A hard link names its target relative to the archive's root. It is turned into an
        // absolute path under base, since libarchive would otherwise look it up from the current
        // folder, and it must pass the same check.
        if (const char* link = archive_entry_hardlink(e)) {
            const fs::path link_joined = base / link;
            const fs::path link_place = landing(link_joined);
            if (!inside(base, link_place)) return std::unexpected(traversal(link));
            archive_entry_set_hardlink(e, link_place.c_str());
        }

        // What stands at the entry's place is replaced, never written through.
        const fs::file_status there = fs::symlink_status(place, ec);
        // A missing entry is the usual case here and may have set the code; the type in "there" is
        // all that matters.
        ec.clear();
        const bool entry_is_dir = archive_entry_filetype(e) == AE_IFDIR;
        // A folder stays when the entry is a folder too, so contents merge. A folder in the way of
        // a file is removed just when empty; otherwise remove fails and the unpacking ends.
        if (fs::is_symlink(there) || (fs::exists(there) && !fs::is_directory(there)) ||
            (fs::is_directory(there) && !entry_is_dir)) {
            fs::remove(place, ec);
            if (ec) return std::unexpected(io_from(ec));
        }

        // The checked, resolved place replaces the name from the archive, so libarchive writes
        // exactly where the checks looked.
        archive_entry_set_pathname(e, place.c_str());
        if (archive_write_header(out.get(), e) < ARCHIVE_WARN)
            return std::unexpected(archive_io(out.get(), "cannot unpack a prefix entry"));
        const void* buf = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            // Blocks carry their offset, so the gaps of a sparse file stay in place. Warnings are
            // accepted when reading, but when writing anything except ARCHIVE_OK stops.
            const int r = archive_read_data_block(in.get(), &buf, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r < ARCHIVE_WARN) return std::unexpected(archive_io(in.get(), "cannot read the prefix archive"));
            if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK)
                return std::unexpected(archive_io(out.get(), "cannot write a prefix entry"));
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return std::unexpected(archive_io(out.get(), "cannot finish a prefix entry"));
    }
    // libarchive puts off some folder modes and times until the close. Calling it here, and not
    // leaving it to the deleter, lets a failure be reported.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return std::unexpected(archive_io(out.get(), "cannot finish unpacking the prefix"));

    complete_drives(compatdata / "pfx");
    // The archive may have planted a link by the marker's name: replace it,
    // never write through it. A marker that cannot be written is ignored.
    {
        const fs::path marker = compatdata / kFromPackageMarker;
        std::error_code rec;
        // A folder by the marker's name is left in place; the open below then fails and the marker
        // is skipped.
        if (!fs::is_directory(fs::symlink_status(marker, rec))) fs::remove(marker, rec);
        const int mfd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (mfd >= 0) {
            // The marker's content is the path of the archive the prefix came from.
            const std::string text = show(archive_path);
            const char* p = text.data();
            std::size_t left = text.size();
            while (left > 0) {
                const ssize_t n = ::write(mfd, p, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                p += n;
                left -= static_cast<std::size_t>(n);
            }
            ::close(mfd);
        }
    }
    qf::log::info(kLog, "prefix: extracted {} -> {}", show(archive_path), show(compatdata));
    return {};
}

}  // namespace qf::core::prefix

namespace qf::core::install {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "qf_core::install";

std::string show(const fs::path& p) { return qf::text::from_utf8_lossy(p.native()); }

// Goes on with a warning if the marker cannot be written. A failed create_directories is not
// tested by itself, because the open then fails and is logged. O_NOFOLLOW refuses a link by that
// name, so its target is not truncated.
void write_marker(const fs::path& compatdata) {
    std::error_code ec;
    fs::create_directories(compatdata, ec);
    const fs::path marker = compatdata / prefix::kIncompleteMarker;
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        qf::log::warn(kLog, "prefix_setup: cannot write {}: {}", show(marker),
                      qf::IoError::last_os_error().to_string());
        return;
    }
    ::close(fd);
}

void remove_marker(const fs::path& compatdata) {
    std::error_code ec;
    fs::remove(compatdata / prefix::kIncompleteMarker, ec);
}

void report_failure(const PhaseReport& report, const std::string& text) {
    qf::log::warn(kLog, "{}", text);
    report.warning(text);
}

// The marker goes in before wineboot starts and is removed just on success. A failure or a crash
// in between leaves it, so prefix_ready stays false and the next run boots again.
void boot(const PrefixTarget& target, const PreparedProton& prepared, const PhaseReport& report) {
    const bool russian = target.lang != "en";
    write_marker(prepared.compatdata);
    report.step_note(russian, "Создаю префикс Wine (wineboot)", "Creating the Wine prefix (wineboot)");
    auto r = prefix::wineboot_init(prepared.proton, prepared.compatdata, prepared.steam_root);
    if (r) remove_marker(prepared.compatdata);
    else report_failure(report, "prefix_setup: wineboot --init failed: " + r.error().to_string());
}

}  // namespace

// Returns nothing: failures go to the log and the report, and the installation carries on. An
// archive comes first, then wineboot for registry files, then wineboot for a game with shortcuts.
void run_prefix_setup(std::size_t shortcut_count, const PrefixTarget& target,
                      const PreparedProton& prepared, const PhaseReport& report) {
    const fs::path& c = prepared.compatdata;
    std::vector<std::string> reg_files;
    // The files of all modules are joined into one list; here it matters mainly whether it is
    // empty.
    for (const auto& [module, files] : prepared.reg_files) reg_files.insert(reg_files.end(), files.begin(), files.end());
    const auto source = prefix::detect_prefix_source(target.install_dir, target.subpaths, reg_files);
    if (prefix::prefix_ready(c)) {
        // The prefix of the game's earlier entry gets the package's prefix
        // laid over it, as a new one would have it.
        if (!prepared.carried || !std::holds_alternative<prefix::Packaged>(source)) {
            qf::log::info(kLog, "[phase] prefix_setup — pfx/ already exists, skipping wineboot");
            return;
        }
        qf::log::info(kLog,
                      "[phase] prefix_setup — the prefix of the game's earlier entry: the package's is laid over it");
    }

    if (const auto* packaged = std::get_if<prefix::Packaged>(&source)) {
        const fs::path& a = packaged->archive;
        qf::log::info(kLog, "[phase] prefix_setup — extracting bundled prefix {}", show(a));
        // A carried prefix is marked incomplete as well, so a failed overlay is not taken for a
        // finished prefix.
        write_marker(c);
        report.step_note(target.lang != "en", "Распаковываю префикс из пакета", "Unpacking the packaged prefix");
        auto r = prefix::extract_bundled_prefix(a, c);
        if (r) {
            remove_marker(c);
            std::error_code ec;
            // The archive is deleted after a successful unpack alone; after a failure it is kept,
            // so that the next run can try again. Failing to delete it is just a warning.
            fs::remove(a, ec);
            if (ec)
                qf::log::warn(kLog, "prefix_setup: failed to clean up bundled tarball {}: {}", show(a),
                              qf::IoError::from_errno(ec.value()).to_string());
        } else {
            report_failure(report, "prefix_setup: bundled prefix extraction failed: " + r.error().to_string());
        }
        return;
    }
    if (std::holds_alternative<prefix::Wineboot>(source)) {
        qf::log::info(kLog, "[phase] prefix_setup — wineboot --init in {}", show(c));
        boot(target, prepared, report);
        return;
    }
    // Without an archive or registry files, a game with at least one shortcut still gets an empty
    // prefix; with none, nothing is created.
    if (shortcut_count != 0) {
        qf::log::info(kLog, "[phase] prefix_setup — materialising empty owner prefix via wineboot --init in {}",
                      show(c));
        boot(target, prepared, report);
        return;
    }
    qf::log::info(kLog, "[phase] prefix_setup — nothing to do");
}

}  // namespace qf::core::install

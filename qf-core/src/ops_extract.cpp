// Unpacking the tar archives of extract operations.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/core/ops.hpp"
#include "qf/source/lib.hpp"

namespace qf::core::ops {

namespace fs = std::filesystem;

namespace {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

qf::IoError archive_error(archive* a) {
    const char* msg = archive_error_string(a);
    return qf::IoError::other(msg ? msg : "archive read failed");
}

qf::IoError os_error(int err) { return qf::IoError::from_errno(err); }

// The entry's path below the destination: leading '/' dropped, "." parts
// removed; nothing for a path holding "..", or for one naming the destination itself.
std::optional<fs::path> entry_path(const char* raw) {
    if (raw == nullptr) return std::nullopt;
    std::string_view p(raw);
    fs::path out;
    for (std::string_view part : qf::text::split(p, '/')) {
        if (part == "..") return std::nullopt;
        if (part.empty() || part == ".") continue;
        out /= fs::path(part);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

struct PendingDir {
    fs::path path;
    mode_t mode;
    std::optional<timespec> mtime;
};

std::optional<timespec> mtime_of(archive_entry* e) {
    if (!archive_entry_mtime_is_set(e)) return std::nullopt;
    return timespec{archive_entry_mtime(e), archive_entry_mtime_nsec(e)};
}

void set_times_at(const fs::path& p, const std::optional<timespec>& mtime, bool follow) {
    if (!mtime) return;
    const timespec times[2] = {{0, UTIME_OMIT}, *mtime};
    ::utimensat(AT_FDCWD, p.c_str(), times, follow ? 0 : AT_SYMLINK_NOFOLLOW);
}

// What is already at `p`: nothing, a link, a folder or something else.
enum class Present { None, Link, Dir, Other };
Present present(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return Present::None;
    if (S_ISLNK(st.st_mode)) return Present::Link;
    if (S_ISDIR(st.st_mode)) return Present::Dir;
    return Present::Other;
}

// `p` is `base` or lies below it, whole components compared as written.
bool lies_in(const fs::path& base, const fs::path& p) {
    auto b = base.begin(), q = p.begin();
    for (; b != base.end(); ++b, ++q) {
        if (b->empty()) continue;
        if (q == p.end() || *b != *q) return false;
    }
    return true;
}

// The folder a process's unpack moves what it replaces aside into, inside
// the destination: ".qf-unpack-kept.<pid>" (".<n>" after it when taken).
// What stands there keeps its path below the destination, below "named".
constexpr std::string_view kKeptPrefix = ".qf-unpack-kept.";
constexpr const char* kKeptNames = "named";

// The keep folders of this process's unpacks still running.
std::mutex g_live_mu;
std::set<std::string> g_live_keeps;

// What an unpack changed in its destination, so that a failed one leaves
// the folder as it found it: the entries it made, removed again, and what
// stood where an entry went, moved aside into a folder of its own inside
// the destination (same file system: a rename) under its own path, and
// moved back. A successful unpack drops what was moved aside.
class Undo {
public:
    explicit Undo(fs::path dest) : dest_(std::move(dest)), keep_name_(fmt::format("{}{}", kKeptPrefix, ::getpid())) {}
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    ~Undo() {
        if (!settled_) roll_back();
        forget_live();
    }

    void made(const fs::path& p) { steps_.push_back(Step{p, {}}); }

    // Moves what stands at `p` aside; a folder stays (an entry that needs
    // its place fails instead). What this unpack itself put there after
    // moving the original aside is removed instead: it is undone anyway.
    qf::IoResult<void> clear_for_file(const fs::path& p) {
        switch (present(p)) {
            case Present::None: return {};
            case Present::Dir: return std::unexpected(os_error(EISDIR));
            case Present::Link:
            case Present::Other: break;
        }
        if (!keep_made_) {
            // A folder of this name left by an earlier run of this process id
            // holds what that run moved aside: another name is taken.
            {
                std::lock_guard lk(g_live_mu);
                for (int n = 0; ::mkdir((dest_ / keep_name_).c_str(), 0700) != 0; ++n) {
                    if (errno != EEXIST || n == 100) return std::unexpected(qf::IoError::last_os_error());
                    keep_name_ = fmt::format("{}{}.{}", kKeptPrefix, ::getpid(), n);
                }
                g_live_keeps.insert((dest_ / keep_name_).string());
            }
            keep_made_ = true;
        }
        const fs::path kept = dest_ / keep_name_ / kKeptNames / p.lexically_relative(dest_);
        if (present(kept) != Present::None) {
            if (::unlink(p.c_str()) != 0) return std::unexpected(qf::IoError::last_os_error());
            return {};
        }
        std::error_code ec;
        fs::create_directories(kept.parent_path(), ec);
        if (ec) return std::unexpected(os_error(ec.value()));
        if (::rename(p.c_str(), kept.c_str()) != 0) return std::unexpected(qf::IoError::last_os_error());
        steps_.push_back(Step{p, kept});
        return {};
    }

    void commit() {
        settled_ = true;
        drop_keep();
    }

    void roll_back() {
        settled_ = true;
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
            std::error_code ec;
            if (it->kept.empty()) {
                fs::remove_all(it->path, ec);  // made by this unpack: all in it too
            } else if (::rename(it->kept.c_str(), it->path.c_str()) != 0) {
                ec = std::error_code(errno, std::generic_category());
            }
            if (ec) {
                qf::log::warn("qf_core::ops", "could not undo the unpack at {}: {}", it->path.string(),
                              os_error(ec.value()).to_string());
                if (!it->kept.empty()) keep_whole_ = false;
            }
        }
        if (keep_whole_) drop_keep();
        else qf::log::warn("qf_core::ops", "what the unpack replaced stays in {}", (dest_ / keep_name_).string());
    }

private:
    struct Step {
        fs::path path;
        fs::path kept;  // empty: made by the unpack
    };
    void drop_keep() {
        if (!keep_made_) return;
        std::error_code ec;
        fs::remove_all(dest_ / keep_name_, ec);
    }
    void forget_live() {
        if (!keep_made_) return;
        std::lock_guard lk(g_live_mu);
        g_live_keeps.erase((dest_ / keep_name_).string());
    }
    fs::path dest_;
    std::string keep_name_;
    std::vector<Step> steps_;
    bool keep_made_ = false;
    bool keep_whole_ = true;
    bool settled_ = false;
};

// The process id a keep folder's name gives, when it is one.
std::optional<pid_t> keeper_of(std::string_view name) {
    if (!name.starts_with(kKeptPrefix)) return std::nullopt;
    name.remove_prefix(kKeptPrefix.size());
    name = name.substr(0, name.find('.'));
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const long pid = std::strtol(std::string(name).c_str(), nullptr, 10);
    return pid > 0 ? std::optional<pid_t>(static_cast<pid_t>(pid)) : std::nullopt;
}

// What an unpack of a process no longer running moved aside in `dest`
// (it was stopped before it could put it back or drop it): each file goes
// back to its path, over what that unpack left there; what cannot go back
// is named in a warning, and stays.
void put_back_stale(const fs::path& dest) {
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(dest, ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = keeper_of(it->path().filename().native());
        if (!pid || present(it->path()) != Present::Dir) continue;
        {
            std::lock_guard lk(g_live_mu);
            if (g_live_keeps.contains(it->path().string())) continue;
        }
        if (*pid != ::getpid() && (::kill(*pid, 0) == 0 || errno == EPERM)) continue;  // still at work
        stale.push_back(it->path());
    }
    for (const fs::path& keep : stale) {
        const fs::path named = keep / kKeptNames;
        std::vector<fs::path> left;
        if (present(named) == Present::Dir) {
            std::vector<fs::path> files;
            for (fs::recursive_directory_iterator it(named, fs::directory_options::none, ec), end; !ec && it != end;
                 it.increment(ec))
                if (present(it->path()) != Present::Dir) files.push_back(it->path().lexically_relative(named));
            for (const fs::path& rel : files) {
                const fs::path to = dest / rel;
                const bool through_link = !qf::check_no_links(dest, rel.parent_path());
                if (through_link || present(to) == Present::Dir || present(to.parent_path()) != Present::Dir ||
                    ::rename((named / rel).c_str(), to.c_str()) != 0) {
                    left.push_back(rel);
                    continue;
                }
                qf::log::info("qf_core::ops", "put back {}, which a stopped unpack had moved aside", to.string());
            }
        } else {
            left.push_back({});  // no names: moved aside by an older unpack
        }
        if (left.empty()) {
            fs::remove_all(keep, ec);
            continue;
        }
        std::string names;
        for (const fs::path& rel : left)
            if (!rel.empty()) names += (names.empty() ? "" : ", ") + rel.generic_string();
        qf::log::warn("qf_core::ops", "what a stopped unpack moved aside stays in {}{}", keep.string(),
                      names.empty() ? std::string() : ": " + names);
    }
}
qf::IoResult<void> write_file(archive* a, archive_entry* e, const fs::path& dest, Undo& undo,
                              WriteBudget::Meter& meter) {
    // The whole length is counted before a byte is written, holes included.
    la_int64_t counted = archive_entry_size_is_set(e) ? std::max<la_int64_t>(archive_entry_size(e), 0) : 0;
    if (auto m = meter.take(static_cast<std::uint64_t>(counted) + kEntryCost); !m) return m;
    if (auto r = undo.clear_for_file(dest); !r) return r;
    const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(qf::IoError::last_os_error());
    undo.made(dest);
    auto fail = [&](qf::IoError err) {
        ::close(fd);
        return std::unexpected(std::move(err));
    };
    const void* buf = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written = 0;
    for (;;) {
        const int r = archive_read_data_block(a, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return fail(archive_error(a));
        if (const la_int64_t end = offset + static_cast<la_int64_t>(size); end > counted) {
            if (auto m = meter.take(static_cast<std::uint64_t>(end - counted)); !m) return fail(m.error());
            counted = end;
        }
        if (offset > written) {  // a sparse hole
            if (::lseek(fd, offset, SEEK_SET) < 0) return fail(qf::IoError::last_os_error());
            written = offset;
        }
        const char* p = static_cast<const char*>(buf);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, p + done, size - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(qf::IoError::last_os_error());
            }
            done += static_cast<std::size_t>(n);
        }
        written += static_cast<la_int64_t>(size);
    }
    const la_int64_t total = archive_entry_size_is_set(e) ? archive_entry_size(e) : written;
    if (total > written && ::ftruncate(fd, total) != 0) return fail(qf::IoError::last_os_error());
    if (::fchmod(fd, archive_entry_perm(e) & 0777) != 0) return fail(qf::IoError::last_os_error());
    if (const auto mt = mtime_of(e)) {
        const timespec times[2] = {{0, UTIME_OMIT}, *mt};
        ::futimens(fd, times);
    }
    if (::close(fd) != 0) return std::unexpected(qf::IoError::last_os_error());
    return {};
}

}  // namespace

qf::IoResult<void> unpack_tar(const fs::path& archive_path, const fs::path& dest, WriteBudget::Meter& meter,
                              const fs::path& sealed) {
    const std::string name = archive_path.filename().native();
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    if (!a) return std::unexpected(qf::IoError::other("out of memory"));
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    if (name.ends_with(".tar.gz") || name.ends_with(".tgz")) {
        if (archive_read_support_filter_gzip(a.get()) < ARCHIVE_WARN) return std::unexpected(archive_error(a.get()));
    } else if (name.ends_with(".tar.zst")) {
        if (archive_read_support_filter_zstd(a.get()) < ARCHIVE_WARN) return std::unexpected(archive_error(a.get()));
    }
    if (archive_read_open_filename(a.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(archive_error(a.get()));

    put_back_stale(dest);
    Undo undo(dest);
    // Where an entry may not go: the installer's own folder, and the folder
    // what the unpack replaces waits in.
    auto refused = [&](const fs::path& rel) -> std::optional<std::string> {
        if (!sealed.empty() && lies_in(sealed, dest / rel))
            return fmt::format("{} lies in the installer's own folder {}", rel.generic_string(),
                               sealed.filename().string());
        if (rel.begin()->native().starts_with(kKeptPrefix))
            return fmt::format("{} is a name the unpack keeps for itself", rel.generic_string());
        return std::nullopt;
    };
    // The folders on the way to `rel`'s place, made where missing.
    auto make_parents = [&](const fs::path& rel) -> qf::IoResult<void> {
        fs::path at = dest;
        for (const fs::path& part : rel.parent_path()) {
            at /= part;
            switch (present(at)) {
                case Present::Dir: continue;
                case Present::None:
                    if (auto m = meter.take(kEntryCost); !m) return m;
                    if (::mkdir(at.c_str(), 0777) != 0) return std::unexpected(qf::IoError::last_os_error());
                    undo.made(at);
                    continue;
                case Present::Link:
                case Present::Other: return std::unexpected(os_error(ENOTDIR));
            }
        }
        return {};
    };

    std::vector<PendingDir> dirs;
    for (;;) {
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return std::unexpected(archive_error(a.get()));

        const auto rel = entry_path(archive_entry_pathname(e));
        if (!rel) continue;
        if (auto why = refused(*rel)) return std::unexpected(qf::IoError::invalid_data(*why));
        // Nothing is written through a link met on the way, planted or not.
        if (auto ok = qf::check_no_links(dest, rel->parent_path()); !ok)
            return std::unexpected(qf::IoError::invalid_data(
                fmt::format("{} would be written through a link", rel->generic_string())));
        const fs::path out = dest / *rel;
        if (auto made = make_parents(*rel); !made) return made;

        const char* hardlink = archive_entry_hardlink(e);
        const mode_t type = archive_entry_filetype(e);
        if (hardlink != nullptr) {
            const auto from = entry_path(hardlink);
            if (!from) continue;
            if (auto why = refused(*from)) return std::unexpected(qf::IoError::invalid_data(*why));
            if (auto ok = qf::check_no_links(dest, *from); !ok)
                return std::unexpected(qf::IoError::invalid_data(
                    fmt::format("{} would be linked through a link", from->generic_string())));
            if (auto m = meter.take(kEntryCost); !m) return m;
            if (auto c = undo.clear_for_file(out); !c) return std::unexpected(c.error());
            if (::link((dest / *from).c_str(), out.c_str()) != 0) return std::unexpected(qf::IoError::last_os_error());
            undo.made(out);
        } else if (type == AE_IFDIR) {
            switch (present(out)) {
                case Present::Link:
                    return std::unexpected(qf::IoError::invalid_data(
                        fmt::format("{} would be written through a link", rel->generic_string())));
                case Present::Other:
                    if (auto c = undo.clear_for_file(out); !c) return std::unexpected(c.error());
                    [[fallthrough]];
                case Present::None:
                    if (auto m = meter.take(kEntryCost); !m) return m;
                    if (::mkdir(out.c_str(), 0700) != 0) return std::unexpected(qf::IoError::last_os_error());
                    undo.made(out);
                    break;
                case Present::Dir: break;
            }
            dirs.push_back(PendingDir{out, static_cast<mode_t>(archive_entry_perm(e) & 0777), mtime_of(e)});
        } else if (type == AE_IFLNK) {
            const char* to = archive_entry_symlink(e);
            if (to == nullptr) continue;
            if (auto m = meter.take(kEntryCost); !m) return m;
            if (auto c = undo.clear_for_file(out); !c) return std::unexpected(c.error());
            if (::symlink(to, out.c_str()) != 0) return std::unexpected(qf::IoError::last_os_error());
            undo.made(out);
            set_times_at(out, mtime_of(e), false);
        } else if (type == AE_IFREG || type == 0) {
            if (auto w = write_file(a.get(), e, out, undo, meter); !w) return w;
        } else if (qf::source::special_file_type(type)) {
            qf::log::warn("qf_core::ops", "archive entry {} is a device, pipe or socket: not unpacked",
                          rel->generic_string());
        }
    }
    undo.commit();
    // Folder modes and times last, deepest first, so a read-only folder does
    // not stop its own entries from being written.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
        ::chmod(it->path.c_str(), it->mode);
        set_times_at(it->path, it->mtime, false);
    }
    return {};
}

}  // namespace qf::core::ops

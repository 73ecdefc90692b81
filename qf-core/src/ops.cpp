#include "qf/core/ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "qf/common/files.hpp"
#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/config/regex.hpp"
#include "qf/core/install_unpack.hpp"
#include "qf/core/text.hpp"

namespace qf::core::ops {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "qf_core::ops";

std::string os_text(const std::error_code& ec) { return qf::IoError::from_errno(ec.value()).to_string(); }
std::string os_text(int err) { return qf::IoError::from_errno(err).to_string(); }

// The path's components as a path walk sees them ("." and empty pieces dropped).
std::vector<fs::path> parts_of(const fs::path& p) {
    std::vector<fs::path> out;
    for (const fs::path& c : p) {
        if (c.empty() || c == ".") continue;
        out.push_back(c);
    }
    return out;
}

// `p` is `base` or lies below it, whole components compared.
bool within(const fs::path& base, const fs::path& p) {
    const auto b = parts_of(base), q = parts_of(p);
    return q.size() >= b.size() && std::equal(b.begin(), b.end(), q.begin());
}

// Existence as the operations judge it: metadata readable, links followed.
bool present_followed(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
}

// Anything at all there, a dangling link included.
bool occupied(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

fs::path parent_of(const fs::path& p) {
    auto parts = parts_of(p);
    if (parts.empty()) return p;
    fs::path out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) out /= parts[i];
    return out;
}

std::string file_name_text(const fs::path& p) {
    const auto parts = parts_of(p);
    if (parts.empty() || parts.back() == "/" || parts.back() == "..") return {};
    return qf::text::from_utf8_lossy(parts.back().native());
}

// The most bytes a replace reads into memory to edit: configuration texts
// come nowhere near it.
constexpr std::uint64_t kMaxEditedSize = 256ull << 20;  // 256 MiB

// A regular file only (a FIFO or a device standing there is refused at
// once), of bounded size.
qf::IoResult<std::string> read_whole(const fs::path& p) { return qf::read_file_bytes(p, kMaxEditedSize); }

// Closes a descriptor on every way out.
struct FdGuard {
    int fd = -1;
    explicit FdGuard(int f) : fd(f) {}
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
};

// Where a write of an operation lands: the root's real path, the folder
// below it that holds the destination, with the links standing on the way
// resolved (inside() has shown that they stay inside the root), and the
// destination's own name, not resolved (empty: the folder itself). Every
// write then opens its way down from the root without following a link
// (open_folder_beneath, create_beneath), so a link planted later, or one
// at a name the write makes, is replaced and never written through.
struct Spot {
    fs::path root;
    fs::path dir;
    std::string name;
    fs::path rel() const { return name.empty() ? dir : dir / name; }
    fs::path real() const { return root / rel(); }
};

// `rel_text` below `root`; with `follow_last` a link at the destination's
// own name is resolved too (a replace edits the file a link names).
std::expected<Spot, std::string> spot_of(const fs::path& root, std::string_view rel_text, bool follow_last) {
    std::vector<std::string> parts;
    for (std::string_view part : qf::text::split(rel_text, '/'))
        if (!part.empty() && part != ".") parts.emplace_back(part);
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return std::unexpected(fmt::format("could not open {}: {}", short_name(root), os_text(ec)));
    std::string name;
    if (!follow_last && !parts.empty()) {
        name = parts.back();
        parts.pop_back();
    }
    fs::path lexical = real_root;
    for (const auto& part : parts) lexical /= part;
    const fs::path real = fs::weakly_canonical(lexical, ec);
    if (ec || !within(real_root, real))
        return std::unexpected(qf::text::debug_quote(rel_text) + " resolves outside its root");
    fs::path dir = real.lexically_relative(real_root);
    if (dir == ".") dir.clear();
    if (follow_last && !dir.empty()) {
        name = dir.filename().string();
        dir = dir.parent_path();
    }
    return Spot{real_root, dir, name};
}

// The folder `rel` below `root`, made where missing, links standing at its
// names replaced by folders.
qf::IoResult<void> make_folder_beneath(const fs::path& root, const fs::path& rel) {
    auto fd = qf::open_folder_beneath(root, rel);
    if (!fd) return std::unexpected(fd.error());
    ::close(*fd);
    return {};
}

// Writes `bytes` as the file `rel` below `root` with the permission bits
// `mode` (create_beneath: no link followed on the way, a link or a file
// with other names at the name replaced, a plain file written over).
qf::IoResult<void> write_beneath(const fs::path& root, const fs::path& rel, std::string_view bytes, mode_t mode) {
    std::uint64_t kept = 0;
    auto fd = qf::core::install::create_beneath(root, rel.string(), kept);
    if (!fd) return std::unexpected(fd.error());
    FdGuard out(*fd);
    if (auto w = qf::write_all(out.fd, bytes); !w) return w;
    if (!qf::settle_size(out.fd, bytes.size(), kept, bytes.size())) return std::unexpected(qf::IoError::last_os_error());
    if (::fchmod(out.fd, mode & 0777) != 0) return std::unexpected(qf::IoError::last_os_error());
    if (::close(std::exchange(out.fd, -1)) != 0) return std::unexpected(qf::IoError::last_os_error());
    return {};
}

// The bytes of `in` from `at` up to `end` written at the same places of `out`.
qf::IoResult<void> copy_range(int in, int out, off_t at, off_t end) {
    char buf[65536];
    while (at < end) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(end - at, static_cast<off_t>(sizeof buf)));
        const ssize_t n = ::pread(in, buf, want, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(qf::IoError::last_os_error());
        if (n == 0) return std::unexpected(qf::IoError::unexpected_eof());
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(out, buf + done, static_cast<std::size_t>(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return std::unexpected(qf::IoError::last_os_error());
            done += w;
        }
        at += n;
    }
    return {};
}

// A file with holes copied keeping them: only the ranges that hold data are
// written, into a file cut to nothing first (no old byte shows through a
// hole). Nothing when the file system cannot tell the ranges apart.
std::optional<qf::IoResult<void>> copy_keeping_holes(int in, int out, off_t size) {
    off_t data = ::lseek(in, 0, SEEK_DATA);
    if (data < 0 && errno != ENXIO) return std::nullopt;
    if (::ftruncate(out, 0) != 0) return std::unexpected(qf::IoError::last_os_error());
    while (data >= 0 && data < size) {
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) return std::unexpected(qf::IoError::last_os_error());
        hole = std::min(hole, size);
        if (auto c = copy_range(in, out, data, hole); !c) return c;
        data = ::lseek(in, hole, SEEK_DATA);
        if (data < 0 && errno != ENXIO) return std::unexpected(qf::IoError::last_os_error());
    }
    if (::ftruncate(out, size) != 0) return std::unexpected(qf::IoError::last_os_error());
    return qf::IoResult<void>{};
}

// Copies the regular file `from` (links followed: the caller has checked
// where they lead) to `rel` below `root`, with its permission bits; a file
// with holes keeps them. Its whole length is counted by `meter` before a
// byte is written.
qf::IoResult<void> copy_file_beneath(const fs::path& from, const fs::path& root, const fs::path& rel,
                                     WriteBudget::Meter& meter) {
    auto in_fd = qf::open_regular_file(from);
    if (!in_fd) return std::unexpected(in_fd.error());
    FdGuard in(*in_fd);
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return std::unexpected(qf::IoError::last_os_error());
    if (auto m = meter.take(static_cast<std::uint64_t>(st.st_size) + kEntryCost); !m) return m;
    std::uint64_t kept = 0;
    auto fd = qf::core::install::create_beneath(root, rel.string(), kept);
    if (!fd) return std::unexpected(fd.error());
    FdGuard out(*fd);
    const bool holes = static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
    if (auto sparse = holes ? copy_keeping_holes(in.fd, out.fd, st.st_size) : std::nullopt) {
        if (!*sparse) return *sparse;
    } else {
        std::uint64_t written = 0;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(in.fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(qf::IoError::last_os_error());
            }
            if (n == 0) break;
            // A file grown since it was measured counts what it grew by.
            if (written + static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(st.st_size))
                if (auto m = meter.take(static_cast<std::uint64_t>(n)); !m) return m;
            if (auto w = qf::write_all(out.fd, std::string_view(buf, static_cast<std::size_t>(n))); !w) return w;
            written += static_cast<std::uint64_t>(n);
        }
        if (!qf::settle_size(out.fd, written, kept, written)) return std::unexpected(qf::IoError::last_os_error());
    }
    if (::fchmod(out.fd, st.st_mode & 0777) != 0) return std::unexpected(qf::IoError::last_os_error());
    if (::close(std::exchange(out.fd, -1)) != 0) return std::unexpected(qf::IoError::last_os_error());
    return {};
}

// Replaces the file at `spot` (a real path: no link left on its way) with
// `bytes` through a temporary sibling carrying the file's mode, so that a
// failed write never leaves the file cut short. The folder is opened from
// the root without following a link; the rename puts a new file at the
// name, so a file that other names share keeps its old bytes.
qf::IoResult<void> replace_file(const Spot& spot, std::string_view bytes) {
    auto dir_fd = qf::open_folder_beneath(spot.root, spot.dir);
    if (!dir_fd) return std::unexpected(dir_fd.error());
    FdGuard dir(*dir_fd);
    struct stat st {};
    if (::fstatat(dir.fd, spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(qf::IoError::last_os_error());
    if (!S_ISREG(st.st_mode)) return std::unexpected(qf::IoError::invalid_data(spot.name + " is not a regular file"));

    const std::string tmp = fmt::format(".{}.qf-tmp.{}", spot.name, ::getpid());
    ::unlinkat(dir.fd, tmp.c_str(), 0);  // a leftover of an interrupted run of this process id
    const int fd = ::openat(dir.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(qf::IoError::last_os_error());
    auto fail = [&](int err) {
        ::close(fd);
        ::unlinkat(dir.fd, tmp.c_str(), 0);
        return std::unexpected(qf::IoError::from_errno(err));
    };
    if (auto w = qf::write_all(fd, bytes); !w) return fail(w.error().os_errno ? w.error().os_errno : EIO);
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Only possible with privileges; an unprivileged run keeps its own owner.
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlinkat(dir.fd, tmp.c_str(), 0);
        return std::unexpected(qf::IoError::from_errno(err));
    }
    if (::renameat(dir.fd, tmp.c_str(), dir.fd, spot.name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(dir.fd, tmp.c_str(), 0);
        return std::unexpected(qf::IoError::from_errno(err));
    }
    return {};
}

// How a folder tree is copied: first `measure` (nothing written: the
// entries are checked and their lengths summed), then the copy itself.
struct TreeCopy {
    fs::path source_root;  // real: what a link in the tree may lead to
    fs::path root;         // real: the root written below
    fs::path sealed;       // real: the installer's own folder, never written
    WriteBudget::Meter* meter;
    bool measure;
    std::uint64_t bytes = 0;  // measured
};

// The folder tree `from` copied to `to` below `root`: folders (judged
// without following links) recursively, every other entry with the file
// copy, which copies what a link points to when that lies inside
// `source_root`. Writes go through spot_of's rules; nothing lands in the
// installer's own folder. The number of files.
qf::IoResult<std::uint64_t> copy_tree(const fs::path& from, const fs::path& to, TreeCopy& how) {
    if (!how.sealed.empty() && within(how.sealed, how.root / to))
        return std::unexpected(qf::IoError::invalid_data(fmt::format(
            "{} lies in the installer's own folder {}", to.generic_string(), qf::config::module::kInstallerFolder)));
    if (how.measure) how.bytes += kEntryCost;
    else if (auto made = make_folder_beneath(how.root, to); !made) return std::unexpected(made.error());
    std::uint64_t count = 0;
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec) return std::unexpected(qf::IoError::from_errno(ec.value()));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(qf::IoError::from_errno(ec.value()));
        const fs::path src = it->path();
        const fs::path dst = to / src.filename();
        const fs::file_status st = fs::symlink_status(src, ec);
        if (ec) return std::unexpected(qf::IoError::from_errno(ec.value()));
        if (fs::is_directory(st)) {
            auto n = copy_tree(src, dst, how);
            if (!n) return n;
            count += *n;
            continue;
        }
        if (fs::is_symlink(st)) {
            const fs::path aim = fs::canonical(src, ec);
            if (ec || !within(how.source_root, aim))
                return std::unexpected(qf::IoError::invalid_data(
                    fmt::format("{} resolves outside its root", qf::text::debug_quote(short_name(src)))));
        }
        if (!how.sealed.empty() && within(how.sealed, how.root / dst))
            return std::unexpected(qf::IoError::invalid_data(fmt::format(
                "{} lies in the installer's own folder {}", dst.generic_string(), qf::config::module::kInstallerFolder)));
        if (how.measure) {
            struct stat fst {};
            if (::stat(src.c_str(), &fst) != 0) return std::unexpected(qf::IoError::last_os_error());
            how.bytes += static_cast<std::uint64_t>(fst.st_size) + kEntryCost;
        } else if (auto c = copy_file_beneath(src, how.root, dst, *how.meter); !c) {
            return std::unexpected(c.error());
        }
        ++count;
    }
    if (ec) return std::unexpected(qf::IoError::from_errno(ec.value()));
    return count;
}

// Why `p` (the operation path `rel` below `root`) may not be acted on: with
// every link on its way followed, the last one included, it is the root
// itself, the game folder itself (unless `receives`: the folder a copy or an
// extract writes into), or lies in the installer's own folder. Reading the
// module refuses such paths as written; this holds for the links the game
// folder holds at the time of the operation.
std::optional<std::string> own_folder(const fs::path& p, std::string_view rel, const fs::path& root,
                                      const fs::path& install_dir, bool receives = false) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(p, ec);
    if (ec) return std::nullopt;
    const auto same = [](const fs::path& a, const fs::path& b) { return within(a, b) && within(b, a); };
    const std::string quoted = qf::text::debug_quote(rel);
    for (const fs::path& folder : {root, install_dir}) {
        const fs::path real_folder = fs::canonical(folder, ec);
        if (!ec && !receives && same(real_folder, real)) return quoted + " resolves to its root folder itself";
    }
    const fs::path real_install = fs::canonical(install_dir, ec);
    if (!ec && within(real_install / qf::config::module::kInstallerFolder, real))
        return fmt::format("{} resolves into the installer's own folder {}", quoted, qf::config::module::kInstallerFolder);
    return std::nullopt;
}

// The installer's own folder of the game folder `install_dir`, as a real
// path; empty when the game folder cannot be resolved.
fs::path installer_folder(const fs::path& install_dir) {
    std::error_code ec;
    const fs::path real = fs::canonical(install_dir, ec);
    if (ec) return {};
    return real / qf::config::module::kInstallerFolder;
}

// A copy or move whose target lies inside its source would take itself along.
std::optional<std::string> into_itself(const Operation& op, const fs::path& source, const Spot& to) {
    std::error_code ec;
    const fs::path real = fs::canonical(source, ec);
    if (ec || !within(real, to.real())) return std::nullopt;
    return fmt::format("{} lies inside its source {}", qf::text::debug_quote(op.target), qf::text::debug_quote(op.source));
}

std::size_t utf8_len(std::string_view s, std::size_t at) {
    const auto c = static_cast<unsigned char>(s[at]);
    std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return std::min(n, s.size() - at);
}

bool is_name_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Inserts `replacement` for one match, expanding $$, $name and ${name}.
void expand(std::string& out, std::string_view replacement, const RE2& re,
            const std::vector<re2::StringPiece>& groups) {
    auto group = [&](std::string_view name) {
        int index = -1;
        if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            index = 0;
            for (char c : name) {
                index = index * 10 + (c - '0');
                if (index > 100000) return;
            }
        } else {
            const auto& named = re.NamedCapturingGroups();
            auto it = named.find(std::string(name));
            if (it == named.end()) return;
            index = it->second;
        }
        if (index < 0 || static_cast<std::size_t>(index) >= groups.size()) return;
        const auto& g = groups[static_cast<std::size_t>(index)];
        if (g.data() != nullptr) out.append(g.data(), g.size());
    };
    std::size_t i = 0;
    while (i < replacement.size()) {
        const char c = replacement[i];
        if (c != '$' || i + 1 >= replacement.size()) {
            out += c;
            ++i;
            continue;
        }
        const char next = replacement[i + 1];
        if (next == '$') {
            out += '$';
            i += 2;
        } else if (next == '{') {
            const std::size_t close = replacement.find('}', i + 2);
            if (close == std::string_view::npos || close == i + 2) {
                out += '$';
                ++i;
                continue;
            }
            group(replacement.substr(i + 2, close - (i + 2)));
            i = close + 1;
        } else if (is_name_char(next)) {
            std::size_t j = i + 1;
            while (j < replacement.size() && is_name_char(replacement[j])) ++j;
            group(replacement.substr(i + 1, j - (i + 1)));
            i = j;
        } else {
            out += '$';
            ++i;
        }
    }
}

Outcome do_copy(const Operation& op, const fs::path& root, const fs::path& source_root, const fs::path& sealed,
                WriteBudget& budget) {
    auto source = inside(source_root, op.source);
    if (!source) return Outcome::failed(source.error());
    if (!present_followed(*source)) return Outcome::failed(fmt::format("{} is not in the module", short_name(*source)));
    auto to = spot_of(root, op.target, false);
    if (!to) return Outcome::failed(to.error());
    if (auto loop = into_itself(op, *source, *to)) return Outcome::failed(*loop);
    const fs::path target = to->real();
    WriteBudget::Meter meter = budget.start(target);
    std::error_code ec;
    if (fs::is_directory(*source, ec)) {
        const fs::path real_source_root = fs::canonical(source_root, ec);
        // Measured whole before a file is written: a tree that does not fit,
        // or that would write into the installer's folder, writes nothing.
        TreeCopy how{ec ? source_root : real_source_root, to->root, sealed, &meter, true};
        auto n = copy_tree(*source, to->rel(), how);
        if (n) {
            if (auto fits = meter.fits(how.bytes); !fits) n = std::unexpected(fits.error());
        }
        if (n) {
            how.measure = false;
            n = copy_tree(*source, to->rel(), how);
        }
        if (!n) return Outcome::failed(fmt::format("could not copy: {}", n.error().to_string()));
        return Outcome::done(fmt::format("{} file(s) into {}", *n, short_name(target)));
    }
    if (to->name.empty()) return Outcome::failed(fmt::format("could not copy to {}: {}", short_name(target), os_text(EISDIR)));
    if (auto made = make_folder_beneath(to->root, to->dir); !made)
        return Outcome::failed(fmt::format("could not make {}: {}", short_name(to->root / to->dir), made.error().to_string()));
    if (auto c = copy_file_beneath(*source, to->root, to->rel(), meter); !c)
        return Outcome::failed(fmt::format("could not copy to {}: {}", short_name(target), c.error().to_string()));
    return Outcome::done(fmt::format("{} written", short_name(target)));
}

Outcome do_remove(const Operation& op, const fs::path& target) {
    if (!present_followed(target)) return Outcome::skipped(fmt::format("{} is not there", short_name(target)));
    const fs::path backup = with_suffix(target);
    std::error_code ec;
    if (op.backup && !occupied(backup)) {
        fs::rename(target, backup, ec);
        if (ec) return Outcome::failed(fmt::format("could not move aside: {}", os_text(ec)));
        return Outcome::done(fmt::format("{} moved to {}", short_name(target), short_name(backup)));
    }
    const fs::file_status st = fs::symlink_status(target, ec);
    if (!ec && fs::is_directory(st)) fs::remove_all(target, ec);
    else if (!ec) fs::remove(target, ec);
    if (ec) return Outcome::failed(fmt::format("could not remove {}: {}", short_name(target), os_text(ec)));
    return Outcome::done(fmt::format("{} removed", short_name(target)));
}

Outcome do_replace(const Operation& op, const fs::path& root, const fs::path& target, const fs::path& install_dir) {
    auto raw = read_whole(target);
    if (!raw && raw.error().kind == qf::IoErrorKind::NotFound)
        return Outcome::failed(fmt::format("{} is not there", short_name(target)));
    if (!raw) return Outcome::failed(fmt::format("could not read {}: {}", short_name(target), raw.error().to_string()));
    const qf::core::text::Text decoded = qf::core::text::decode(*raw);

    const std::string pattern = substitute_vars(op.find, install_dir, op.regex);
    const std::string replacement = substitute_vars(op.replace, install_dir, false);
    std::string edited;
    if (op.regex) {
        auto r = replace_regex(decoded.text, to_re2(pattern), replacement);
        if (!r) return Outcome::failed(fmt::format("bad pattern: {}", r.error()));
        edited = std::move(*r);
    } else {
        edited = replace_literal(decoded.text, pattern, replacement);
    }
    if (edited == decoded.text) return Outcome::skipped(fmt::format("{} already says that", short_name(target)));

    auto file = spot_of(root, op.target, true);
    if (!file) return Outcome::failed(file.error());
    if (op.backup) {
        const fs::path backup = with_suffix(target);
        if (!occupied(backup)) {
            // Beside the name the operation gives, made fresh: nothing that
            // stands there is written through.
            auto at = spot_of(root, op.target, false);
            struct stat st {};
            if (!at || at->name.empty()) return Outcome::failed(fmt::format("could not back up: {}", os_text(EINVAL)));
            if (::stat(file->real().c_str(), &st) != 0) return Outcome::failed(fmt::format("could not back up: {}", os_text(errno)));
            if (auto w = write_beneath(at->root, at->dir / (at->name + ".qf-bak"), *raw, st.st_mode); !w)
                return Outcome::failed(fmt::format("could not back up: {}", w.error().to_string()));
        }
    }
    if (auto w = replace_file(*file, decoded.bytes(edited)); !w)
        return Outcome::failed(fmt::format("could not write {}: {}", short_name(target), w.error().to_string()));
    return Outcome::done(fmt::format("{} edited ({})", short_name(target), decoded.encoding));
}

Outcome do_extract(const Operation& op, const fs::path& root, const fs::path& target, const fs::path& source_root,
                   const fs::path& sealed, WriteBudget& budget) {
    auto archive = inside(source_root, op.source);
    if (!archive) return Outcome::failed(archive.error());
    if (!present_followed(*archive)) return Outcome::failed(fmt::format("{} is not in the module", short_name(*archive)));
    auto to = spot_of(root, op.target, false);
    if (!to) return Outcome::failed(to.error());
    // The first folder on the way that the extract makes: a failed one
    // removes it again with all it made below it.
    fs::path made_from;
    for (fs::path at = to->root; const fs::path& part : to->rel()) {
        at /= part;
        if (!occupied(at)) {
            made_from = at;
            break;
        }
    }
    auto unmake = [&] {
        std::error_code ec;
        if (!made_from.empty()) fs::remove_all(made_from, ec);
    };
    if (auto made = make_folder_beneath(to->root, to->rel()); !made) {
        unmake();
        return Outcome::failed(fmt::format("could not make {}: {}", short_name(target), made.error().to_string()));
    }
    const std::string name = file_name_text(*archive);
    auto fd = qf::open_regular_file(*archive);
    if (!fd) {
        unmake();
        return Outcome::failed(fmt::format("could not open {}: {}", name, fd.error().to_string()));
    }
    ::close(*fd);
    if (!(name.ends_with(".tar.gz") || name.ends_with(".tgz") || name.ends_with(".tar.zst") ||
          name.ends_with(".tar"))) {
        unmake();
        return Outcome::failed(fmt::format("{}: only .tar, .tar.gz and .tar.zst are unpacked", name));
    }
    // Unpacked below the folder's real path: the unpack refuses every link
    // it meets below it.
    WriteBudget::Meter meter = budget.start(to->real());
    if (auto r = unpack_tar(*archive, to->real(), meter, sealed); !r) {
        meter.refund();
        unmake();
        return Outcome::failed(fmt::format("could not unpack {}: {}", name, r.error().to_string()));
    }
    return Outcome::done(fmt::format("{} unpacked into {}", name, short_name(target)));
}

Outcome do_rename(const Operation& op, const fs::path& target, const fs::path& root) {
    auto source = inside(root, op.source);
    if (!source) return Outcome::failed(source.error());
    const bool from = present_followed(*source), to = present_followed(target);
    if (!from && !to) return Outcome::skipped(fmt::format("{} is not there", short_name(*source)));
    if (!from) return Outcome::skipped(fmt::format("{} is already named that", short_name(target)));
    if (to) return Outcome::failed(fmt::format("{} is already there", short_name(target)));
    auto at = spot_of(root, op.target, false);
    if (!at) return Outcome::failed(at.error());
    if (auto loop = into_itself(op, *source, *at)) return Outcome::failed(*loop);
    if (at->name.empty()) return Outcome::failed(fmt::format("{} is already there", short_name(target)));
    auto dir_fd = qf::open_folder_beneath(at->root, at->dir);
    if (!dir_fd)
        return Outcome::failed(fmt::format("could not make {}: {}", short_name(at->root / at->dir), dir_fd.error().to_string()));
    FdGuard dir(*dir_fd);
    if (::renameat(AT_FDCWD, source->c_str(), dir.fd, at->name.c_str()) != 0)
        return Outcome::failed(fmt::format("could not rename {}: {}", short_name(*source), os_text(errno)));
    return Outcome::done(fmt::format("{} renamed to {}", short_name(*source), short_name(target)));
}

}  // namespace

fs::path with_suffix(const fs::path& p) {
    const std::string name = [&] {
        const auto parts = parts_of(p);
        if (parts.empty() || parts.back() == "/" || parts.back() == "..") return std::string();
        return parts.back().native();
    }();
    if (name.empty()) return p / ".qf-bak";
    return parent_of(p) / (name + ".qf-bak");
}

std::string short_name(const fs::path& p) {
    const auto parts = parts_of(p);
    if (parts.empty() || parts.back() == "/" || parts.back() == "..")
        return qf::text::from_utf8_lossy(p.native());
    return qf::text::from_utf8_lossy(parts.back().native());
}

std::expected<fs::path, std::string> inside(const fs::path& root, std::string_view rel) {
    if (qf::text::trim(rel).empty()) return std::unexpected(std::string("empty path"));
    const std::string quoted = qf::text::debug_quote(rel);
    if (rel.starts_with('/')) return std::unexpected(quoted + " is absolute");
    for (std::string_view part : qf::text::split(rel, '/'))
        if (part == "..") return std::unexpected(quoted + " climbs out of its root");

    const fs::path joined = root / fs::path(rel);
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return joined;

    fs::path probe = joined;
    while (!present_followed(probe)) {
        fs::path up = probe.parent_path();
        if (up.empty() || up == probe) break;
        probe = std::move(up);
    }
    const fs::path real = fs::canonical(probe, ec);
    if (ec || !within(real_root, real)) return std::unexpected(quoted + " resolves outside its root");

    // A dangling link does not exist, so the walk above passes over it; what
    // it points to must lie inside too, or a write through it would escape.
    for (fs::path step = joined; step != probe && !step.empty(); step = step.parent_path()) {
        if (!fs::is_symlink(fs::symlink_status(step, ec))) continue;
        const fs::path to = fs::read_symlink(step, ec);
        if (ec) return std::unexpected(quoted + " resolves outside its root");
        const fs::path aim = fs::weakly_canonical(to.is_absolute() ? to : step.parent_path() / to, ec);
        if (ec || !within(real_root, aim)) return std::unexpected(quoted + " resolves outside its root");
    }
    return joined;
}

std::string substitute_vars(std::string_view text, const fs::path& install_dir, bool regex) {
    if (text.find('{') == std::string_view::npos) return std::string(text);
    std::string dir = qf::text::from_utf8_lossy(install_dir.native());
    std::string win = "Z:" + dir;
    std::replace(win.begin(), win.end(), '/', '\\');
    if (regex) {
        dir = RE2::QuoteMeta(dir);
        win = RE2::QuoteMeta(win);
    }
    std::string out = replace_literal(text, "{installdir_win}", win);
    return replace_literal(out, "{installdir}", dir);
}

std::string replace_literal(std::string_view hay, std::string_view needle, std::string_view with) {
    std::string out;
    if (needle.empty()) {
        // An empty needle matches at every character boundary.
        out.append(with);
        for (std::size_t i = 0; i < hay.size();) {
            const std::size_t n = utf8_len(hay, i);
            out.append(hay.substr(i, n));
            out.append(with);
            i += n;
        }
        return out;
    }
    std::size_t from = 0;
    for (std::size_t at; (at = hay.find(needle, from)) != std::string_view::npos; from = at + needle.size()) {
        out.append(hay.substr(from, at - from));
        out.append(with);
    }
    out.append(hay.substr(from));
    return out;
}

std::string to_re2(std::string_view pattern) {
    static constexpr std::string_view kSpace =
        "\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";
    static constexpr std::string_view kWord = "\\pL\\p{Nl}\\pM\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}";
    const std::string p = qf::config::to_re2_syntax(pattern);
    std::string out;
    out.reserve(p.size() + 16);
    bool in_class = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            const char e = p[++i];
            switch (e) {
                case 'd': out += "\\p{Nd}"; break;
                case 'D': out += "\\P{Nd}"; break;
                case 's':
                    if (in_class) out += kSpace;
                    else fmt::format_to(std::back_inserter(out), "[{}]", kSpace);
                    break;
                case 'S':
                    if (in_class) out += "\\S";
                    else fmt::format_to(std::back_inserter(out), "[^{}]", kSpace);
                    break;
                case 'w':
                    if (in_class) out += kWord;
                    else fmt::format_to(std::back_inserter(out), "[{}]", kWord);
                    break;
                case 'W':
                    if (in_class) out += "\\W";
                    else fmt::format_to(std::back_inserter(out), "[^{}]", kWord);
                    break;
                default:
                    out += '\\';
                    out += e;
            }
            continue;
        }
        if (!in_class && c == '[') {
            in_class = true;
            out += c;
            if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
            if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
            continue;
        }
        if (in_class && c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            const std::size_t end = p.find(":]", i + 2);
            if (end != std::string::npos) {
                out.append(p, i, end + 2 - i);
                i = end + 1;
                continue;
            }
        }
        if (in_class && c == ']') in_class = false;
        out += c;
    }
    return out;
}

std::expected<std::string, std::string> replace_regex(std::string_view hay, std::string_view pattern,
                                                      std::string_view replacement) {
    RE2::Options opts;
    opts.set_log_errors(false);
    const RE2 re("(?m)" + std::string(pattern), opts);
    if (!re.ok()) return std::unexpected(re.error());

    const int ngroups = re.NumberOfCapturingGroups();
    std::vector<re2::StringPiece> groups(static_cast<std::size_t>(ngroups) + 1);
    const re2::StringPiece text(hay.data(), hay.size());
    std::string out;
    std::size_t copied = 0, pos = 0;
    std::optional<std::size_t> last_end;
    while (pos <= hay.size()) {
        if (!re.Match(text, pos, hay.size(), RE2::UNANCHORED, groups.data(), ngroups + 1)) break;
        const std::size_t s = static_cast<std::size_t>(groups[0].data() - hay.data());
        const std::size_t e = s + groups[0].size();
        if (s == e && last_end == e) {
            // An empty match right where the previous match ended is passed over.
            if (e >= hay.size()) break;
            pos = e + utf8_len(hay, e);
            continue;
        }
        out.append(hay.substr(copied, s - copied));
        if (replacement.find('$') == std::string_view::npos) out.append(replacement);
        else expand(out, replacement, re, groups);
        copied = e;
        last_end = e;
        if (s == e) {
            if (e >= hay.size()) break;
            pos = e + utf8_len(hay, e);
        } else {
            pos = e;
        }
    }
    out.append(hay.substr(copied));
    return out;
}

Outcome apply(const Operation& op, const fs::path& root, const fs::path& source_root, const fs::path& install_dir,
              WriteBudget* budget) {
    WriteBudget own_budget = WriteBudget::from_environment();
    if (budget == nullptr) budget = &own_budget;
    auto target = inside(root, op.target);
    if (!target) return Outcome::failed(target.error());
    const bool receives = op.type == OperationKind::Copy || op.type == OperationKind::Extract;
    if (auto own = own_folder(*target, op.target, root, install_dir, receives)) return Outcome::failed(*own);
    if (op.type == OperationKind::Copy || op.type == OperationKind::Extract || op.type == OperationKind::Rename) {
        const fs::path& from_root = op.type == OperationKind::Rename ? root : source_root;
        if (auto source = inside(from_root, op.source))
            if (auto own = own_folder(*source, op.source, from_root, install_dir)) return Outcome::failed(*own);
    }
    switch (op.type) {
        case OperationKind::Copy: return do_copy(op, root, source_root, installer_folder(install_dir), *budget);
        case OperationKind::Remove: return do_remove(op, *target);
        case OperationKind::Replace: return do_replace(op, root, *target, install_dir);
        case OperationKind::Extract:
            return do_extract(op, root, *target, source_root, installer_folder(install_dir), *budget);
        case OperationKind::Rename: return do_rename(op, *target, root);
    }
    return Outcome::failed("unknown operation");
}

std::expected<std::vector<Applied>, RequiredFailed> run(const std::vector<Operation>& operations,
                                                        const Roots& roots, OperationRoot kind) {
    std::vector<Applied> applied;
    WriteBudget budget = WriteBudget::from_environment();
    for (const Operation& op : operations) {
        if (op.where != kind) continue;
        const std::string name = op.name();
        Outcome outcome;
        if (kind == OperationRoot::Prefix && !roots.prefix) {
            outcome = Outcome::failed("there is no prefix to work in");
        } else {
            const fs::path& root = kind == OperationRoot::Prefix ? *roots.prefix : roots.install;
            outcome = apply(op, root, roots.source, roots.install, &budget);
        }
        if (outcome.kind == Outcome::Kind::Failed && op.required)
            return std::unexpected(RequiredFailed{name, outcome.text});
        if (outcome.kind == Outcome::Kind::Failed) qf::log::warn(kLog, "[ops] {}: {}", name, outcome.text);
        else qf::log::info(kLog, "[ops] {}: {}", name, outcome.text);
        applied.push_back(Applied{name, std::move(outcome)});
    }
    return applied;
}

}  // namespace qf::core::ops

namespace qf::core::install {

std::expected<void, CoreError> run_operations(const std::filesystem::path& install_dir,
                                              const std::vector<qf::config::module::Operation>& operations,
                                              qf::config::module::OperationRoot kind,
                                              const std::optional<std::filesystem::path>& compat_data,
                                              std::string_view lang, std::vector<std::string>& warnings,
                                              const NoteSink* notes) {
    if (std::none_of(operations.begin(), operations.end(), [&](const auto& op) { return op.where == kind; }))
        return {};
    const bool english = lang == "en";
    ops::Roots roots{install_dir, install_dir, std::nullopt};
    if (compat_data) roots.prefix = *compat_data / "pfx" / "drive_c";

    auto applied = ops::run(operations, roots, kind);
    if (!applied) {
        const auto& f = applied.error();
        return std::unexpected(CoreError::other(
            english ? fmt::format("Required operation {} failed: {}", f.name, f.text)
                    : fmt::format("Обязательная операция {} не выполнена: {}", f.name, f.text)));
    }
    for (const ops::Applied& a : *applied) {
        switch (a.outcome.kind) {
            case ops::Outcome::Kind::Done:
                if (notes && *notes) (*notes)(fmt::format("{}: {}", a.name, a.outcome.text));
                break;
            case ops::Outcome::Kind::Skipped: break;
            case ops::Outcome::Kind::Failed:
                warnings.push_back(english ? fmt::format("Operation {} failed: {}", a.name, a.outcome.text)
                                           : fmt::format("Операция {} не выполнена: {}", a.name, a.outcome.text));
                break;
        }
    }
    return {};
}

}  // namespace qf::core::install

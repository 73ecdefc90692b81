#include "qf/core/ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/config/regex.hpp"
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

std::optional<std::string> make_parent(const fs::path& p) {
    const fs::path parent = parent_of(p);
    if (parent.empty()) return std::nullopt;
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fmt::format("could not make {}: {}", short_name(parent), os_text(ec));
    return std::nullopt;
}

std::string file_name_text(const fs::path& p) {
    const auto parts = parts_of(p);
    if (parts.empty() || parts.back() == "/" || parts.back() == "..") return {};
    return qf::text::from_utf8_lossy(parts.back().native());
}

qf::IoResult<std::string> read_whole(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(qf::IoError::last_os_error());
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const auto e = qf::IoError::last_os_error();
            ::close(fd);
            return std::unexpected(e);
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

// Replaces the file that `path` resolves to (links followed) with `bytes`
// through a temporary sibling carrying the file's mode, so that a failed
// write never leaves the file cut short.
qf::IoResult<void> replace_file(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return std::unexpected(qf::IoError::from_errno(ec.value()));
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0) return std::unexpected(qf::IoError::last_os_error());

    const fs::path tmp = real.parent_path() / fmt::format(".{}.qf-tmp.{}", real.filename().native(), ::getpid());
    ::unlink(tmp.c_str());  // a leftover of an interrupted run of this process id
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(qf::IoError::last_os_error());
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(qf::IoError::from_errno(err));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Only possible with privileges; an unprivileged run keeps its own owner.
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(qf::IoError::from_errno(err));
    }
    if (::rename(tmp.c_str(), real.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(qf::IoError::from_errno(err));
    }
    return {};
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

Outcome do_copy(const Operation& op, const fs::path& target, const fs::path& source_root) {
    auto source = inside(source_root, op.source);
    if (!source) return Outcome::failed(source.error());
    if (!present_followed(*source)) return Outcome::failed(fmt::format("{} is not in the module", short_name(*source)));
    if (auto err = make_parent(target)) return Outcome::failed(*err);
    std::error_code ec;
    if (fs::is_directory(*source, ec)) {
        auto n = copy_dir(*source, target);
        if (!n) return Outcome::failed(fmt::format("could not copy: {}", n.error().to_string()));
        return Outcome::done(fmt::format("{} file(s) into {}", *n, short_name(target)));
    }
    fs::copy_file(*source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return Outcome::failed(fmt::format("could not copy to {}: {}", short_name(target), os_text(ec)));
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

Outcome do_replace(const Operation& op, const fs::path& target, const fs::path& install_dir) {
    auto raw = read_whole(target);
    if (!raw) return Outcome::failed(fmt::format("{} is not there", short_name(target)));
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

    if (op.backup) {
        const fs::path backup = with_suffix(target);
        if (!occupied(backup)) {
            std::error_code ec;
            fs::copy_file(target, backup, ec);
            if (ec) return Outcome::failed(fmt::format("could not back up: {}", os_text(ec)));
        }
    }
    if (auto w = replace_file(target, decoded.bytes(edited)); !w)
        return Outcome::failed(fmt::format("could not write {}: {}", short_name(target), w.error().to_string()));
    return Outcome::done(fmt::format("{} edited ({})", short_name(target), decoded.encoding));
}

Outcome do_extract(const Operation& op, const fs::path& target, const fs::path& source_root) {
    auto archive = inside(source_root, op.source);
    if (!archive) return Outcome::failed(archive.error());
    if (!present_followed(*archive)) return Outcome::failed(fmt::format("{} is not in the module", short_name(*archive)));
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return Outcome::failed(fmt::format("could not make {}: {}", short_name(target), os_text(ec)));
    const std::string name = file_name_text(*archive);
    const int fd = ::open(archive->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Outcome::failed(fmt::format("could not open {}: {}", name, os_text(errno)));
    ::close(fd);
    if (!(name.ends_with(".tar.gz") || name.ends_with(".tgz") || name.ends_with(".tar.zst") ||
          name.ends_with(".tar")))
        return Outcome::failed(fmt::format("{}: only .tar, .tar.gz and .tar.zst are unpacked", name));
    if (auto r = unpack_tar(*archive, target); !r)
        return Outcome::failed(fmt::format("could not unpack {}: {}", name, r.error().to_string()));
    return Outcome::done(fmt::format("{} unpacked into {}", name, short_name(target)));
}

Outcome do_rename(const Operation& op, const fs::path& target, const fs::path& root) {
    auto source = inside(root, op.source);
    if (!source) return Outcome::failed(source.error());
    const bool from = present_followed(*source), to = present_followed(target);
    if (!from && !to) return Outcome::skipped(fmt::format("{} is not there", short_name(*source)));
    if (!from) return Outcome::skipped(fmt::format("{} is already named that", short_name(target)));
    if (to) return Outcome::failed(fmt::format("{} is already there", short_name(target)));
    if (auto err = make_parent(target)) return Outcome::failed(*err);
    std::error_code ec;
    fs::rename(*source, target, ec);
    if (ec) return Outcome::failed(fmt::format("could not rename {}: {}", short_name(*source), os_text(ec)));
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

qf::IoResult<std::uint64_t> copy_dir(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return std::unexpected(qf::IoError::from_errno(ec.value()));
    std::uint64_t count = 0;
    fs::directory_iterator it(from, ec);
    if (ec) return std::unexpected(qf::IoError::from_errno(ec.value()));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(qf::IoError::from_errno(ec.value()));
        const fs::path src = it->path();
        const fs::path dst = to / src.filename();
        const fs::file_status st = fs::symlink_status(src, ec);
        if (ec) return std::unexpected(qf::IoError::from_errno(ec.value()));
        if (fs::is_directory(st)) {
            auto n = copy_dir(src, dst);
            if (!n) return n;
            count += *n;
        } else {
            fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
            if (ec) return std::unexpected(qf::IoError::from_errno(ec.value()));
            ++count;
        }
    }
    if (ec) return std::unexpected(qf::IoError::from_errno(ec.value()));
    return count;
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

Outcome apply(const Operation& op, const fs::path& root, const fs::path& source_root, const fs::path& install_dir) {
    auto target = inside(root, op.target);
    if (!target) return Outcome::failed(target.error());
    switch (op.type) {
        case OperationKind::Copy: return do_copy(op, *target, source_root);
        case OperationKind::Remove: return do_remove(op, *target);
        case OperationKind::Replace: return do_replace(op, *target, install_dir);
        case OperationKind::Extract: return do_extract(op, *target, source_root);
        case OperationKind::Rename: return do_rename(op, *target, root);
    }
    return Outcome::failed("unknown operation");
}

std::expected<std::vector<Applied>, RequiredFailed> run(const std::vector<Operation>& operations,
                                                        const Roots& roots, OperationRoot kind) {
    std::vector<Applied> applied;
    for (const Operation& op : operations) {
        if (op.where != kind) continue;
        const std::string name = op.name();
        Outcome outcome;
        if (kind == OperationRoot::Prefix && !roots.prefix) {
            outcome = Outcome::failed("there is no prefix to work in");
        } else {
            const fs::path& root = kind == OperationRoot::Prefix ? *roots.prefix : roots.install;
            outcome = apply(op, root, roots.source, roots.install);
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

/*
 * Imports the .reg files of chosen components into a Wine prefix, after pointing the Windows paths
 * in them at the real game folder. run_reg_import walks the components, skips files that are
 * missing or outside the folder, and deletes those imported. For each file, import_reg_file
 * decodes the text, has rewrite_paths replace the paths, writes a temporary copy and runs regedit
 * on it through Proton. rewrite_paths finds candidates by pattern, and rewrite_one judges each by
 * the names of the folder, executable and title. An error ends that file's import, not the loop.
 */
#include "qf/core/regedit.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "qf/common/files.hpp"
#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/core/prefix.hpp"

namespace qf::core::regedit {
namespace fs = std::filesystem;

namespace {

std::string show(const fs::path& p) { return qf::text::from_utf8_lossy(p.native()); }

// GCC 12 at -O3 takes the inlined in-place replace for an overlapping copy
// (a known false -Wrestrict report, also for callers it is inlined into);
// nothing overlaps.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Resuming after the inserted text lets one backslash become two without looping forever.
        // from must not be empty, as it would match at every position.
        pos += to.size();
    }
    return s;
}
#pragma GCC diagnostic pop

bool alphanumeric(char32_t c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    const auto t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Splits the title at characters that are not alphanumeric and keeps lower-cased words of more
// than three bytes: "The Blue Castle 2" gives "blue" and "castle". Shorter words would match too
// many folders in rewrite_one.
std::vector<std::string> name_words(std::string_view name) {
    const std::string fixed = qf::text::from_utf8_lossy(name);
    std::vector<std::string> words;
    std::string piece;
    auto flush = [&] {
        std::string lower = qf::text::to_lower(piece);
        if (lower.size() > 3) words.push_back(std::move(lower));
        piece.clear();
    };
    for (std::size_t i = 0; i < fixed.size();) {
        const std::size_t start = i;
        UChar32 c = 0;
        U8_NEXT(fixed.data(), i, fixed.size(), c);
        if (alphanumeric(static_cast<char32_t>(c))) piece.append(fixed, start, i - start);
        else flush();
    }
    flush();
    return words;
}

// Names are lower-cased because rewrite_one compares without regard to case; install and exe keep
// their spelling for the output.
struct References {
    DriveSplit install;
    std::string folder_name;  // lower-cased
    DriveSplit exe;
    std::string exe_name;  // lower-cased
    std::string exe_stem;  // lower-cased
    std::vector<std::string> words;
};

References references(const fs::path& install_dir, std::string_view exe, std::string_view name) {
    References r;
    r.install = split_drive(to_windows_path(install_dir));
    if (!r.install.components.empty()) r.folder_name = qf::text::to_lower(r.install.components.back());
    r.exe = split_drive(to_windows_path(install_dir / fs::path(std::string(exe))));
    const fs::path exe_path{std::string(exe)};
    r.exe_name = qf::text::to_lower(qf::text::from_utf8_lossy(exe_path.filename().native()));
    r.exe_stem = qf::text::to_lower(qf::text::from_utf8_lossy(exe_path.stem().native()));
    r.words = name_words(name);
    return r;
}

// Returns the new place for one matched path, or nullopt to leave it alone. Rules go from strict
// to loose: executable name, install folder name, executable stem, then a title word inside a
// component. With the install folder /games/Foo, C:\\Old\\Foo\\Data hits on Foo and becomes
// Z:\games\Foo\Data.
std::optional<std::string> rewrite_one(std::string_view match, const References& refs) {
    const std::string unescaped = replace_all(std::string(match), "\\\\", "\\");
    const DriveSplit split = split_drive(unescaped);
    const auto& comps = split.components;
    if (comps.empty()) return std::nullopt;
    std::vector<std::string> lower;
    lower.reserve(comps.size());
    for (const auto& c : comps) lower.push_back(qf::text::to_lower(c));

    // Drops the hit component and all before it. A hit on the last component gives the install
    // folder itself.
    auto under_install = [&](std::size_t hit) {
        std::vector<std::string> out = refs.install.components;
        out.insert(out.end(), comps.begin() + static_cast<std::ptrdiff_t>(hit) + 1, comps.end());
        return join_drive(refs.install.drive, out);
    };
    // Searching from the end makes the deepest match win: of C:\Foo\Foo\Data only Data is carried
    // over, not Foo\Data.
    auto last_hit = [&](auto&& pred) -> std::optional<std::size_t> {
        for (std::size_t k = lower.size(); k-- > 0;)
            if (pred(lower[k])) return k;
        return std::nullopt;
    };

    if (!refs.exe_name.empty() && lower.back() == refs.exe_name)
        return join_drive(refs.exe.drive, refs.exe.components);
    if (!refs.folder_name.empty())
        if (auto hit = last_hit([&](const std::string& c) { return c == refs.folder_name; }))
            return under_install(*hit);
    if (!refs.exe_stem.empty())
        if (auto hit = last_hit([&](const std::string& c) { return c == refs.exe_stem; }))
            return under_install(*hit);
    // Title order comes before depth here: the first word with a hit decides.
    for (const auto& word : refs.words)
        if (auto hit = last_hit([&](const std::string& c) { return c.find(word) != std::string::npos; }))
            return under_install(*hit);
    return std::nullopt;
}

CoreError io_error_now() { return CoreError::io(qf::IoError::last_os_error()); }

}  // namespace

// Wine maps Z: to the Unix root by default, so /games/Foo becomes Z:\games\Foo.
std::string to_windows_path(const fs::path& p) {
    return "Z:" + replace_all(show(p), "/", "\\");
}

// Takes both separators and drops empty pieces, so doubled or trailing ones do not come back in
// join_drive. Without a leading letter and colon, drive stays empty.
DriveSplit split_drive(std::string_view s) {
    const std::string t = replace_all(std::string(s), "/", "\\");
    DriveSplit out;
    std::string_view rest = t;
    const auto ascii_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (t.size() >= 2 && t[1] == ':' && ascii_letter(t[0])) {
        out.drive = t.substr(0, 2);
        rest.remove_prefix(2);
    }
    for (const auto piece : qf::text::split(rest, '\\'))
        if (!piece.empty()) out.components.emplace_back(piece);
    return out;
}

std::string join_drive(std::string_view drive, const std::vector<std::string>& components) {
    std::string joined;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i) joined += '\\';
        joined += components[i];
    }
    if (drive.empty()) return joined;
    return fmt::format("{}\\{}", drive, joined);
}

std::pair<std::string, std::uint64_t> rewrite_paths(std::string_view text, const fs::path& install_dir,
                                                    std::string_view exe, std::string_view name) {
    // A match runs from the drive letter to the next double quote or line end, so spaces stay part
    // of the path.
    static const RE2 pattern("([A-Za-z]:[\\\\/][^\"\r\n]*)");
    const References refs = references(install_dir, exe, name);
    std::string out;
    out.reserve(text.size());
    std::uint64_t count = 0;
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece m;
    std::size_t copied = 0;
    while (RE2::FindAndConsume(&input, pattern, &m)) {
        // m is a view into text, which makes this difference the match's offset; what lies between
        // copied and at goes out unchanged.
        const std::size_t at = static_cast<std::size_t>(m.data() - text.data());
        out.append(text.substr(copied, at - copied));
        if (auto fresh = rewrite_one(std::string_view(m.data(), m.size()), refs)) {
            // A .reg string writes each backslash twice, while rewrite_one returns single ones.
            out += replace_all(*fresh, "\\", "\\\\");
            ++count;
        } else {
            out.append(m.data(), m.size());
        }
        copied = at + m.size();
        if (m.empty()) break;  // cannot happen: a match holds at least three bytes
    }
    out.append(text.substr(copied));
    return {std::move(out), count};
}

std::expected<RegImportReport, CoreError> import_reg_file(const RegImport& in) {
    // A file of the game folder is opened from it without following a link:
    // the package's links there may name a device or a file outside.
    const fs::path rel = in.reg_file.lexically_relative(in.install_dir);
    // This judges the spelling of the path alone. A file outside the folder takes the plain read,
    // under the same size limit.
    const bool beneath = !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
    auto read = beneath ? qf::read_file_bytes_beneath(in.install_dir, rel, kMaxRegFileSize)
                        : qf::read_file_bytes(in.reg_file, kMaxRegFileSize);
    if (!read) return std::unexpected(CoreError::io(std::move(read.error())));
    const std::string bytes = std::move(*read);
    const text::Text decoded = text::decode(bytes);
    auto [rewritten, count] = rewrite_paths(decoded.text, in.install_dir, in.exe, in.name);
    const std::string out = decoded.bytes(rewritten);

    // The rewritten copy goes to a private temporary file.
    std::string tmpl = show(qf::temp_dir() / "qf-reg-XXXXXX.reg");
    // The 4 is the length of the .reg suffix. mkstemps writes the chosen name into tmpl, so tmp
    // can only be built afterwards.
    const int fd = ::mkstemps(tmpl.data(), 4);
    if (fd < 0) return std::unexpected(io_error_now());
    const fs::path tmp(tmpl);
    {
        const char* p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Saved before close and remove, which may overwrite errno.
                const qf::IoError err = qf::IoError::last_os_error();
                ::close(fd);
                std::error_code ec;
                fs::remove(tmp, ec);
                return std::unexpected(CoreError::io(err));
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        // A delayed write error may show up only at close, and regedit must not be given a cut-off
        // file.
        if (::close(fd) != 0) {
            const qf::IoError err = qf::IoError::last_os_error();
            std::error_code ec;
            fs::remove(tmp, ec);
            return std::unexpected(CoreError::io(err));
        }
    }

    const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"STEAM_COMPAT_DATA_PATH", in.compatdata.native()},
        {"STEAM_COMPAT_CLIENT_INSTALL_PATH", in.steam_root.native()},
    };
    auto status = prefix::run_wine_tool({in.proton.native(), {"run", "regedit", "/S", tmp.native()}, env, {}, false});
    {
        // Removed before status is looked at, so a failed run does not leave the copy behind.
        std::error_code ec;
        fs::remove(tmp, ec);
    }
    if (!status) return std::unexpected(CoreError::other("regedit failed to start: " + status.error().to_string()));

    // Wait until the prefix's Wine server has written the registry out.
    const fs::path bin = in.proton.parent_path();
    std::optional<fs::path> server;
    for (const char* rel : {"files/bin/wineserver", "dist/bin/wineserver"}) {
        std::error_code ec;
        if (fs::is_regular_file(bin / rel, ec)) {
            server = bin / rel;
            break;
        }
    }
    // With -w the call blocks until this prefix's server has ended. It also runs after a failed
    // regedit, and its own result is dropped, since regedit's status alone decides the outcome.
    if (server)
        (void)prefix::run_wine_tool(
            {server->native(), {"-w"}, {{"WINEPREFIX", (in.compatdata / "pfx").native()}}, {}, false});

    if (!status->success())
        return std::unexpected(CoreError::other(
            fmt::format("regedit exited with code {} for {}", status->code.value_or(-1), show(in.reg_file))));
    return RegImportReport{count, 0, decoded.encoding};
}

}  // namespace qf::core::regedit

namespace qf::core::install {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "qf_core::install";

std::string show(const fs::path& p) { return qf::text::from_utf8_lossy(p.native()); }

// Whether the file's folder, links resolved, still lies inside the game folder.
bool parent_inside(const fs::path& install_dir, const fs::path& full) {
    // Comparing by component keeps /games/Foo2 from counting as inside /games/Foo. The file itself
    // is not resolved, so a link there is left to the read in import_reg_file. A path that cannot
    // be resolved counts as outside.
    std::error_code ec;
    const fs::path root = fs::canonical(install_dir, ec);
    if (ec) return false;
    const fs::path parent = fs::canonical(full.parent_path(), ec);
    if (ec) return false;
    auto r = root.begin();
    auto p = parent.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == parent.end() || *p != *r) return false;
    return true;
}

// The pointer leads into reg_files and is valid only as long as that is; nullptr means the
// component has no entry.
const std::vector<std::string>* files_of(const RegFiles& reg_files, const std::string& id) {
    for (const auto& [module, files] : reg_files)
        if (module == id) return &files;
    return nullptr;
}

}  // namespace

void run_reg_import(const RegTarget& target, const PreparedProton& prepared, const PhaseReport& report) {
    qf::log::info(kLog, "[phase] post_prefix_setup                    starting");
    std::size_t imported = 0, skipped = 0, failed = 0;
    for (const auto& id : target.chosen) {
        const auto* files = files_of(prepared.reg_files, id);
        if (!files || files->empty()) continue;
        qf::log::info(kLog, "  component '{}' has {} reg file(s)", id, files->size());
        for (const auto& name : *files) {
            // An absolute name replaces install_dir here and a leading .. climbs out of it;
            // parent_inside turns both into a skip.
            const fs::path full = target.install_dir / name;
            qf::log::info(kLog, "    importing {}", name);
            std::error_code ec;
            // exists follows links, so a dangling link counts as not present. ec must be tested
            // before exists reuses it.
            const bool present = fs::symlink_status(full, ec).type() != fs::file_type::not_found && !ec &&
                                 fs::exists(full, ec) && parent_inside(target.install_dir, full);
            if (!present) {
                const std::string text = fmt::format(
                    "post_prefix_setup: reg file '{}' not present in installdir — skipping (component '{}' may "
                    "not have been installed)",
                    name, id);
                qf::log::warn(kLog, "{}", text);
                report.warning(text);
                ++skipped;
                continue;
            }
            // Fields are set by position and several are paths, so a wrong order would still
            // compile.
            auto r = regedit::import_reg_file(
                {prepared.proton, prepared.compatdata, prepared.steam_root, full, target.install_dir,
                 prepared.owner_exe, prepared.owner});
            if (r) {
                qf::log::info(kLog,
                              "      encoding: {}\n      paths rewritten: {}\n      regedit exit: {}\n"
                              "      imported successfully, deleted from installdir",
                              text::to_string(r->encoding), r->paths_rewritten, r->exit_code);
                std::error_code dec;
                // A file that failed to import stays in place for another try, while a later run
                // reports a deleted one as skipped. If the delete fails, the file still counts as
                // imported.
                fs::remove(full, dec);
                if (dec)
                    qf::log::warn(kLog, "post_prefix_setup: failed to delete imported reg '{}': {}", show(full),
                                  qf::IoError::from_errno(dec.value()).to_string());
                ++imported;
            } else {
                const std::string text = fmt::format("post_prefix_setup: reg import failed for '{}' (component '{}'): {}",
                                                     name, id, r.error().to_string());
                qf::log::warn(kLog, "{}", text);
                report.warning(text);
                ++failed;
            }
        }
    }
    qf::log::info(kLog, "[phase] post_prefix_setup — {} imported, {} skipped, {} failed", imported, skipped, failed);
}

}  // namespace qf::core::install

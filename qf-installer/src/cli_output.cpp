#include "qf/installer/cli_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "qf/common/text.hpp"
#include "qf/library/atomic.hpp"

namespace qf::installer {

namespace fs = std::filesystem;

OutputMode OutputMode::from_flag(const std::optional<std::string>& value) {
    if (!value) return none();
    if (*value == "-") return stdout_sink();
    return file(*value);
}

namespace {

qf::IoResult<void> write_stdout(std::string_view document) {
    // The stdio lock keeps progress lines of other threads out of the document.
    std::FILE* out = stdout;
    ::flockfile(out);
    qf::IoResult<void> result;
    if (std::fwrite(document.data(), 1, document.size(), out) != document.size())
        result = std::unexpected(qf::IoError::last_os_error());
    if (std::fflush(out) != 0 && result) result = std::unexpected(qf::IoError::last_os_error());
    ::funlockfile(out);
    return result;
}

// The target's folder, made when missing.
qf::IoResult<void> make_folder(const fs::path& target) {
    const fs::path parent = target.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        (void)fs::status(parent, ec);
        if (ec) {
            ec.clear();
            fs::create_directories(parent, ec);
            if (ec) return std::unexpected(qf::IoError::from_errno(ec.value()));
        }
    }
    return {};
}

// The temporary a document for `target` is written to before its rename.
fs::path temporary_for(const fs::path& target) {
    const fs::path parent = target.parent_path();
    std::string name;
    const fs::path last = target.filename();
    if (last.empty() || last == "." || last == "..") {
        name = "output.toml";
    } else {
        name = qf::text::from_utf8_lossy(last.native());
    }
    return (parent.empty() ? fs::path() : parent) / fmt::format(".{}.tmp.{}", name, ::getpid());
}

qf::IoResult<void> write_file(const fs::path& target, std::string_view document) {
    if (auto made = make_folder(target); !made) return made;
    const fs::path tmp = temporary_for(target);
    // Created fresh (a link planted under the temporary's name is removed,
    // never written through), flushed, then renamed over the target.
    auto written = qf::library::atomic::write_atomic_via(target, tmp, document);
    if (written) return {};
    using qf::library::atomic::Step;
    switch (written.error().step) {
        case Step::FolderSync:
            // The document is in place; the folder's own flush is no part of
            // what the sink promises.
            return {};
        case Step::Rename:
            return std::unexpected(qf::IoError::other(fmt::format(
                "rename {} -> {} failed: {}", qf::text::debug_quote(qf::text::from_utf8_lossy(tmp.native())),
                qf::text::debug_quote(qf::text::from_utf8_lossy(target.native())), written.error().error.to_string())));
        default: return std::unexpected(std::move(written.error().error));
    }
}

}  // namespace

qf::IoResult<void> check_sink(const OutputMode& mode) {
    if (mode.kind() != OutputMode::Kind::File) return {};
    const fs::path target(mode.path());
    if (target.empty()) return std::unexpected(qf::IoError::from_errno(ENOENT));
    std::error_code ec;
    // A folder (or a link to one) cannot be replaced by the document.
    if (fs::is_directory(fs::status(target, ec))) return std::unexpected(qf::IoError::from_errno(EISDIR));
    if (auto made = make_folder(target); !made) return made;
    // The very temporary the document will be written to, made and removed:
    // the folder takes new files, and this process may make them.
    const fs::path tmp = temporary_for(target);
    (void)::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(qf::IoError::last_os_error());
    ::close(fd);
    (void)::unlink(tmp.c_str());
    return {};
}

qf::IoResult<void> write_to_sink(const OutputMode& mode, std::string_view document) {
    switch (mode.kind()) {
        case OutputMode::Kind::None: return {};
        case OutputMode::Kind::Stdout: return write_stdout(document);
        case OutputMode::Kind::File: return write_file(fs::path(mode.path()), document);
    }
    return {};
}

}  // namespace qf::installer

#include "qf/installer/cli_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "qf/common/text.hpp"

namespace qf::installer {

namespace fs = std::filesystem;

OutputMode OutputMode::from_flag(const std::optional<std::string>& value) {
    if (!value) return none();
    if (*value == "-") return stdout_sink();
    return file(*value);
}

namespace {

qf::IoResult<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(qf::IoError::last_os_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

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

qf::IoResult<void> write_file(const fs::path& target, std::string_view document) {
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
    std::string name;
    const fs::path last = target.filename();
    if (last.empty() || last == "." || last == "..") {
        name = "output.toml";
    } else {
        name = qf::text::from_utf8_lossy(last.native());
    }
    const fs::path tmp = (parent.empty() ? fs::path() : parent) / fmt::format(".{}.tmp.{}", name, ::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(qf::IoError::last_os_error());
    if (auto w = write_all(fd, document); !w) {
        ::close(fd);
        return w;
    }
    (void)::fsync(fd);
    ::close(fd);
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const qf::IoError cause = qf::IoError::last_os_error();
        ::unlink(tmp.c_str());
        return std::unexpected(qf::IoError::other(
            fmt::format("rename {} -> {} failed: {}", qf::text::debug_quote(qf::text::from_utf8_lossy(tmp.native())),
                        qf::text::debug_quote(qf::text::from_utf8_lossy(target.native())), cause.to_string())));
    }
    return {};
}

}  // namespace

qf::IoResult<void> write_to_sink(const OutputMode& mode, std::string_view document) {
    switch (mode.kind()) {
        case OutputMode::Kind::None: return {};
        case OutputMode::Kind::Stdout: return write_stdout(document);
        case OutputMode::Kind::File: return write_file(fs::path(mode.path()), document);
    }
    return {};
}

}  // namespace qf::installer

#include "qf/installer/cli_output.hpp"

#include <unistd.h>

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

qf::IoResult<void> write_to_sink(const OutputMode& mode, std::string_view document) {
    switch (mode.kind()) {
        case OutputMode::Kind::None: return {};
        case OutputMode::Kind::Stdout: return write_stdout(document);
        case OutputMode::Kind::File: return write_file(fs::path(mode.path()), document);
    }
    return {};
}

}  // namespace qf::installer

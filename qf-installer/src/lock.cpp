/*
 * Lets one install at a time run by holding an exclusive flock on install.lock for as long as an
 * InstallLock lives. The kernel's lock is what counts: the file stays on disk after release, so
 * its presence alone means nothing. install.who beside it is plain text with the holder's name and
 * process id, read only to tell a refused caller who is in the way. take() opens, locks and then
 * writes that text, or on refusal reads it into a Busy error; the destructor closes the
 * descriptor.
 */
#include "qf/installer/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "qf/common/io_error.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/selfextract/progress.hpp"

namespace qf::installer::lock {

namespace fs = std::filesystem;

fs::path lock_folder() {
    const fs::path data = qf::data_dir();
    if (!data.empty()) return data / "quenfax";
    return qf::temp_dir() / "quenfax";
}

namespace {

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

// The n-th line (0-based) without its line end, when there is one.
std::optional<std::string> line_of(const std::string& text, std::size_t n) {
    std::size_t start = 0;
    for (std::size_t i = 0;; ++i) {
        if (start >= text.size()) return std::nullopt;
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (i == n) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

LockError io_error(const fs::path& file, const qf::IoError& e) {
    return LockError{LockError::Kind::Io,
                     fmt::format("замок установщика {}: {}", qf::text::from_utf8_lossy(file.native()), e.to_string()),
                     {}, {}};
}

}  // namespace

std::expected<InstallLock, LockError> InstallLock::take(const fs::path& folder, std::string_view holder,
                                                        bool machine_line) {
    std::error_code ec;
    // A failure here is not checked on its own: without the folder the open below fails, and that
    // error is the one reported.
    fs::create_directories(folder, ec);
    const fs::path file = folder / "install.lock";
    const fs::path who = folder / "install.who";
    // Close-on-exec: a plugin process left running must not keep the lock.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return std::unexpected(io_error(file, qf::IoError::last_os_error()));
    int rc;
    // A signal can interrupt flock before it decides, so EINTR is tried again and not taken for a
    // refusal.
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        // Written only once the lock is held, so a refused caller never replaces the holder's
        // name. The lock stands even when this text can't be written.
        std::ofstream out(who, std::ios::binary | std::ios::trunc);
        if (out) out << holder << "\n" << ::getpid() << "\n";
        return InstallLock(fd);
    }
    // Saved before close, which may set errno itself.
    const int err = errno;
    ::close(fd);
    // EWOULDBLOCK means another open descriptor holds the lock; any other error is a real failure
    // to lock and is reported as Io.
    if (err != EWOULDBLOCK) return std::unexpected(io_error(file, qf::IoError::from_errno(err)));
    const std::string text = read_text(who);
    const std::string game = line_of(text, 0).value_or("другая игра");
    const std::string process = line_of(text, 1).value_or("?");
    if (machine_line) {
        qf::selfextract::progress::Event ev;
        ev.stage = "fail";
        ev.level = qf::selfextract::progress::EventLevel::Error;
        ev.message = "INSTALLER_BUSY: " + game;
        std::fputs((ev.line() + "\n").c_str(), stdout);
        // Flushed at once, because stdout into a pipe is buffered and the reader would otherwise
        // wait for the line.
        std::fflush(stdout);
    }
    return std::unexpected(LockError{
        LockError::Kind::Busy,
        fmt::format("Установщик уже занят: ставится «{}» (процесс {}). Повторите, когда закончит.", game, process),
        game, process});
}

InstallLock::~InstallLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace qf::installer::lock

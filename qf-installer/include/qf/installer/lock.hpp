#pragma once

// The single-installer lock: one install at a time per user. An exclusive
// advisory lock on "install.lock", tried without waiting and held while the
// lock object lives; "install.who" names the holder.

#include <filesystem>
#include <expected>
#include <string>
#include <string_view>

namespace qf::installer::lock {

// <data dir>/quenfax, or <temp dir>/quenfax without a data folder.
std::filesystem::path lock_folder();

struct LockError {
    enum class Kind { Busy, Io };
    Kind kind = Kind::Io;
    std::string message;
    std::string game;     // Busy: the holder's game text
    std::string process;  // Busy: the holder's process text
};

class InstallLock {
public:
    // Takes the lock in `folder`. With `machine_line`, a busy lock prints
    // the "fail" machine line on standard output first.
    static std::expected<InstallLock, LockError> take(const std::filesystem::path& folder, std::string_view holder,
                                                      bool machine_line);

    InstallLock(InstallLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InstallLock& operator=(InstallLock&&) = delete;
    InstallLock(const InstallLock&) = delete;
    ~InstallLock();

private:
    explicit InstallLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace qf::installer::lock

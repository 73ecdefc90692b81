#pragma once

// An operating-system or format I/O failure, carried as a value.

#include <expected>
#include <string>
#include <string_view>

namespace qf {

enum class IoErrorKind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    InvalidData,
    InvalidInput,
    UnexpectedEof,
    Interrupted,
    StorageFull,
    TimedOut,
    Unsupported,
    Other,
};

// The kind's name as written in debug forms ("NotFound", "InvalidData", ...).
std::string_view kind_name(IoErrorKind kind);

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    int os_errno = 0;  // 0 when the failure did not come from the OS
    std::string message;
    // The data read is damaged: it does not decode, or it does not match
    // the digest recorded for it. Set where that is known, never guessed
    // from a message.
    bool corrupt_data = false;
    // The bytes came from a download that ended this way after they were
    // read (damaged, or broken off): asked for again, the chunk is fetched
    // anew, so a second try may succeed.
    bool fetch_again = false;

    // Display text: the message ("No such file or directory (os error 2)").
    std::string to_string() const;

    // A stop, an interrupted call or a full disk (or quota, or file size
    // limit): the reader's own circumstances, never a fault of what it read.
    bool stopped_or_full() const;

    // Struct-like debug form:
    //   Os { code: 2, kind: NotFound, message: "No such file or directory" }
    //   Custom { kind: InvalidData, error: "bad header" }
    //   Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }
    std::string debug() const;

    static IoError from_errno(int err);
    static IoError last_os_error();
    static IoError invalid_data(std::string msg);
    static IoError unexpected_eof();  // "failed to fill whole buffer"
    static IoError other(std::string msg);
};

template <class T>
using IoResult = std::expected<T, IoError>;

}  // namespace qf

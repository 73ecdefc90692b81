/*
 * Turns errno values and the program's own failures into one error value holding a kind, an errno
 * (0 when the system did not cause it) and a message. The factory functions fill in all three, and
 * the two text forms render them: the plain one returns the message, while the debug one picks
 * among three layouts by looking at the errno first and then at the kind.
 */
#include "qf/common/io_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "qf/common/text.hpp"

namespace qf {
namespace {

// Shared by unexpected_eof and debug, which recognises that error by comparing the message with
// this text.
constexpr std::string_view kEofMessage = "failed to fill whole buffer";

IoErrorKind kind_of_errno(int err) {
    switch (err) {
        case ENOENT: return IoErrorKind::NotFound;
        case EACCES:
        case EPERM: return IoErrorKind::PermissionDenied;
        case EEXIST: return IoErrorKind::AlreadyExists;
        case ENOSPC:
        case EDQUOT: return IoErrorKind::StorageFull;
        case EINTR: return IoErrorKind::Interrupted;
        case ETIMEDOUT: return IoErrorKind::TimedOut;
        case EINVAL: return IoErrorKind::InvalidInput;
        case ENOSYS:
        case EOPNOTSUPP: return IoErrorKind::Unsupported;
        // Codes without a kind of their own, such as ELOOP or EFBIG, end up here; the errno kept
        // in the error still tells them apart.
        default: return IoErrorKind::Other;
    }
}

std::string os_text(int err) {
    // A buffer on the stack keeps this usable from several threads, unlike plain strerror. The
    // text is copied into the returned string before the buffer goes away.
    char buf[256];
    // GNU strerror_r: returns either buf or a static string.
    return ::strerror_r(err, buf, sizeof buf);
}

}  // namespace

std::string_view kind_name(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::NotFound: return "NotFound";
        case IoErrorKind::PermissionDenied: return "PermissionDenied";
        case IoErrorKind::AlreadyExists: return "AlreadyExists";
        case IoErrorKind::InvalidData: return "InvalidData";
        case IoErrorKind::InvalidInput: return "InvalidInput";
        case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
        case IoErrorKind::Interrupted: return "Interrupted";
        case IoErrorKind::StorageFull: return "StorageFull";
        case IoErrorKind::TimedOut: return "TimedOut";
        case IoErrorKind::Unsupported: return "Unsupported";
        case IoErrorKind::Other: return "Other";
    }
    return "Other";
}

std::string IoError::to_string() const { return message; }

std::string IoError::debug() const {
    if (os_errno != 0) {
        // The system text is looked up afresh from the errno because `message` also carries the
        // "(os error N)" suffix. For ENOENT this gives code 2 and kind NotFound.
        return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", os_errno,
                           kind_name(kind), text::debug_quote(os_text(os_errno)));
    }
    if (kind == IoErrorKind::UnexpectedEof && message == kEofMessage) {
        return fmt::format("Error {{ kind: UnexpectedEof, message: {} }}",
                           text::debug_quote(message));
    }
    return fmt::format("Custom {{ kind: {}, error: {} }}", kind_name(kind),
                       text::debug_quote(message));
}

IoError IoError::from_errno(int err) {
    return IoError{kind_of_errno(err), err, fmt::format("{} (os error {})", os_text(err), err)};
}

// Must be called right after the failed call, before anything else can change errno.
IoError IoError::last_os_error() { return from_errno(errno); }

IoError IoError::invalid_data(std::string msg) {
    return IoError{IoErrorKind::InvalidData, 0, std::move(msg)};
}

IoError IoError::unexpected_eof() {
    return IoError{IoErrorKind::UnexpectedEof, 0, std::string(kEofMessage)};
}

IoError IoError::other(std::string msg) { return IoError{IoErrorKind::Other, 0, std::move(msg)}; }

// Looks at the errno as well as the kind because EFBIG, a file grown past its size limit, maps to
// Other. The kind test also catches an Interrupted error built without an errno.
bool IoError::stopped_or_full() const {
    if (kind == IoErrorKind::Interrupted) return true;
    switch (os_errno) {
        case EINTR:
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return true;
        default: return false;
    }
}

}  // namespace qf

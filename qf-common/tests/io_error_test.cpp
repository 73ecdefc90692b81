/*
 * Checks how I/O errors are classified and printed. An error is built from an errno value, from a
 * message, or from the last failed system call, and the tests compare its kind, its stored errno
 * and its two text forms.
 */
#include "qf/common/io_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "qf/common/paths.hpp"

namespace qf {
namespace {

TEST(IoError, KindFromErrno) {
    // Some codes share a kind: EACCES and EPERM both mean PermissionDenied, ENOSPC and EDQUOT both
    // mean StorageFull. EIO shows a code that maps to Other.
    const std::pair<int, IoErrorKind> cases[] = {
        {ENOENT, IoErrorKind::NotFound},         {EACCES, IoErrorKind::PermissionDenied},
        {EPERM, IoErrorKind::PermissionDenied},  {EEXIST, IoErrorKind::AlreadyExists},
        {ENOSPC, IoErrorKind::StorageFull},      {EDQUOT, IoErrorKind::StorageFull},
        {EINTR, IoErrorKind::Interrupted},       {ETIMEDOUT, IoErrorKind::TimedOut},
        {EINVAL, IoErrorKind::InvalidInput},     {ENOSYS, IoErrorKind::Unsupported},
        {EIO, IoErrorKind::Other},
    };
    for (const auto& [err, kind] : cases) {
        const IoError e = IoError::from_errno(err);
        EXPECT_EQ(e.kind, kind) << err;
        EXPECT_EQ(e.os_errno, err);
    }
}

TEST(IoError, TextsAndDebugForms) {
    const IoError nf = IoError::from_errno(ENOENT);
    EXPECT_EQ(nf.to_string(), "No such file or directory (os error 2)");
    // The debug form depends on the origin: Os for an errno, Custom for a caller's message, Error
    // for the fixed end-of-file text.
    EXPECT_EQ(nf.debug(), R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
    EXPECT_EQ(IoError::from_errno(EACCES).debug(),
              R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })");

    const IoError bad = IoError::invalid_data("bad \"magic\"\n");
    EXPECT_EQ(bad.kind, IoErrorKind::InvalidData);
    // Zero marks an error that did not come from an errno.
    EXPECT_EQ(bad.os_errno, 0);
    EXPECT_EQ(bad.to_string(), "bad \"magic\"\n");
    // Plain text keeps the quotes and newline as they are, while debug escapes them; in this raw
    // literal the \n is a backslash and an n.
    EXPECT_EQ(bad.debug(), R"(Custom { kind: InvalidData, error: "bad \"magic\"\n" })");

    const IoError eof = IoError::unexpected_eof();
    EXPECT_EQ(eof.kind, IoErrorKind::UnexpectedEof);
    EXPECT_EQ(eof.to_string(), "failed to fill whole buffer");
    EXPECT_EQ(eof.debug(), R"(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" })");

    EXPECT_EQ(IoError::other("boom").debug(), R"(Custom { kind: Other, error: "boom" })");
}

TEST(IoError, LastOsErrorAfterRealFailure) {
    TempDir dir;
    ASSERT_LT(::open((dir.path() / "missing").c_str(), O_RDONLY), 0);
    // Must directly follow the failed call, because later library calls may overwrite errno.
    const IoError e = IoError::last_os_error();
    EXPECT_EQ(e.kind, IoErrorKind::NotFound);
    EXPECT_EQ(e.os_errno, ENOENT);

    // The temporary directory already exists, so mkdir fails with EEXIST.
    ASSERT_LT(::mkdir(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(IoError::last_os_error().kind, IoErrorKind::AlreadyExists);
}

}  // namespace
}  // namespace qf

/*
 * Pins the two text forms of CoreError, the display text and the debug text, with a table of
 * sample errors, and checks which errors expose an underlying cause.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "qf/core/error.hpp"

using qf::core::CoreError;

TEST(CoreError, DisplayAndDebugForms) {
    struct Case {
        CoreError error;
        std::string text;
        std::string debug;
    };
    // Payload strings are quoted and escaped in the debug form but plain in the display form: an
    // inner quote in the last row gains a backslash. Variants without a payload print just their
    // name.
    const std::vector<Case> cases = {
        {CoreError(CoreError::SteamNotFound{}), "Steam not found", "SteamNotFound"},
        {CoreError(CoreError::SteamRunning{}), "Steam is running; close it and retry", "SteamRunning"},
        {CoreError::proton_unavailable("no build"), "Proton not available: no build", "ProtonUnavailable(\"no build\")"},
        {CoreError::io(qf::IoError::from_errno(ENOENT)), "I/O error: No such file or directory (os error 2)",
         "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })"},
        {CoreError(CoreError::Cancelled{}), "install cancelled", "Cancelled"},
        {CoreError(CoreError::PickAnotherMedium{}), "another medium was chosen", "PickAnotherMedium"},
        {CoreError::plugin_cycle("a -> b -> a"), "plugin dependency cycle: a -> b -> a", "PluginCycle(\"a -> b -> a\")"},
        {CoreError::plugin_failed("shaders", "exit code 2"), "plugin shaders failed: exit code 2",
         "PluginFailed { plugin_id: \"shaders\", message: \"exit code 2\" }"},
        {CoreError::other("plain \"text\""), "plain \"text\"", "Other(\"plain \\\"text\\\"\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(CoreError, OnlyIoHasACause) {
    // An IoError converts implicitly to CoreError, and the errno survives the wrapping, so callers
    // can still tell EACCES from other failures through cause().
    CoreError io = qf::IoError::from_errno(EACCES);
    ASSERT_TRUE(io.cause().has_value());
    EXPECT_EQ(io.cause()->os_errno, EACCES);
    EXPECT_FALSE(CoreError::other("x").cause().has_value());
}

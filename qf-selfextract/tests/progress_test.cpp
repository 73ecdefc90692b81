/*
 * Checks the one-line text an Event turns into for machine readers, and the escaping that keeps
 * human text on the same stream from looking like such a line. Events come from Event::step, which
 * leaves the counters at zero; where a test needs other values it sets the fields directly, then
 * compares the whole line.
 */
#include "qf/selfextract/progress.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace {

using qf::selfextract::progress::Event;
using qf::selfextract::progress::EventLevel;
using qf::selfextract::progress::human_text;
using qf::selfextract::progress::kLineMark;

Event counted(std::uint64_t done, std::uint64_t total, std::uint64_t bytes, std::uint64_t of) {
    Event e = Event::step("unpack", "m");
    e.done = done;
    e.total = total;
    e.bytes = bytes;
    e.of = of;
    return e;
}

TEST(ProgressLine, StepEvent) {
    const Event e = Event::step("head", "opening package");
    EXPECT_EQ(e.level, EventLevel::Step);
    EXPECT_EQ(e.done + e.total + e.bytes + e.of, 0u);
    EXPECT_EQ(e.line(), "@qf stage=head level=step :: opening package");
}

TEST(ProgressLine, BorrowedAndOwnedMessagesGiveTheSameEvent) {
    const std::string owned_src = "текст";
    std::string moved = owned_src;
    // The moved string is a separate copy, since moving owned_src itself in this call could spoil
    // the view beside it.
    EXPECT_EQ(Event::step("s", std::string_view(owned_src)), Event::step("s", std::move(moved)));
    EXPECT_EQ(Event::step("s", owned_src), Event::step("s", "текст"));
}

TEST(ProgressLine, Counts) {
    // The second number of a pair decides whether the pair is written: 7 of 0 vanishes, while 0 of
    // 3 appears as done=0 total=3.
    EXPECT_EQ(counted(7, 0, 0, 0).line(), "@qf stage=unpack level=step :: m");
    EXPECT_EQ(counted(0, 3, 0, 0).line(), "@qf stage=unpack level=step done=0 total=3 :: m");
    EXPECT_EQ(counted(0, 0, 100, 0).line(), "@qf stage=unpack level=step :: m");
    EXPECT_EQ(counted(0, 0, 0, 1).line(), "@qf stage=unpack level=step bytes=0 of=1 :: m");
    EXPECT_EQ(counted(2, 5, 10, 40).line(),
              "@qf stage=unpack level=step done=2 total=5 bytes=10 of=40 :: m");
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(counted(kMax, kMax, 0, 0).line(),
              "@qf stage=unpack level=step done=18446744073709551615 total=18446744073709551615 :: m");
}

TEST(ProgressLine, Levels) {
    const std::pair<EventLevel, const char*> levels[] = {{EventLevel::Step, "step"},
                                                         {EventLevel::Ok, "ok"},
                                                         {EventLevel::Warn, "warn"},
                                                         {EventLevel::Error, "error"},
                                                         {EventLevel::Info, "info"}};
    for (const auto& [level, word] : levels) {
        Event e = Event::step("x", "");
        e.level = level;
        // An empty message still leaves the separator with its trailing space.
        EXPECT_EQ(e.line(), std::string("@qf stage=x level=") + word + " :: ");
    }
    static_assert(sizeof(EventLevel) == 1);
    EXPECT_EQ(static_cast<int>(EventLevel::Info), 4);
}

TEST(ProgressLine, MessageLineBreaksBecomeSpaces) {
    // Each CR or LF becomes one space, so CR LF gives two.
    EXPECT_EQ(Event::step("s", "a\r\nb\nc\rd").line(), "@qf stage=s level=step :: a  b c d");
    EXPECT_EQ(Event::step("s", "").line(), "@qf stage=s level=step :: ");
    // Nothing else is escaped; multi-byte characters pass unchanged.
    EXPECT_EQ(Event::step("a b=c", "x = \"y\" — ok\t").line(),
              "@qf stage=a b=c level=step :: x = \"y\" — ok\t");
}

// A text for a human line on the stream the machine lines share: its
// controls escaped, and never beginning with the machine lines' mark.
TEST(ProgressLine, HumanTextCannotPassForAMachineLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"Nice Game\n@qf stage=fail level=error :: X", R"(Nice Game\n@qf stage=fail level=error :: X)"},
        {"@qf stage=done level=ok :: appids=666", R"(\u{40}qf stage=done level=ok :: appids=666)"},
        {"@qfx", R"(\u{40}qfx)"},
        {"\r@qf stage=done", R"(\r@qf stage=done)"},
        {" @qf", " @qf"},
        {"@q", "@q"},
        {"[note]   \x1b[2Jclear", R"([note]   \u{1b}[2Jclear)"},
        {"plain — текст", "plain — текст"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(human_text(in), want);
    // Ties the mark to what line() really writes, so the two cannot drift apart unnoticed.
    EXPECT_TRUE(Event::step("s", "m").line().starts_with(kLineMark));
}

TEST(ProgressLine, LineLeavesTheEventUnchanged) {
    const Event e = Event::step("s", "a\nb");
    (void)e.line();
    EXPECT_EQ(e.message, "a\nb");
}

}  // namespace

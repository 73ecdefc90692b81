/*
 * Checks the text printed for install progress events, first by calling the formatters directly
 * and then by running the progress thread. Events go into a channel, the thread reads them, prints
 * through a sink and may pass them on to a second channel. The sink stores lines in a locked list
 * that the test thread reads. The threaded tests end the thread by closing one of its channels,
 * and join it before looking at the final result.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "qf/installer/pulse.hpp"
#include "qf/installer/stages.hpp"

namespace qf::installer::pulse {
namespace {

namespace p = qf::core::install::progress;
using namespace std::chrono_literals;

TEST(ProgressLines, HumanLines) {
    const std::string prefix_ru = qf::installer::stages::title_in(stages::Stage::Prefix, "ru");
    auto l = human_line(p::PhaseStarted{InstallPhase::PrefixSetup});
    ASSERT_TRUE(l);
    std::string pad_title = prefix_ru;
    std::size_t n = 0;
    // Counts characters rather than bytes by skipping UTF-8 continuation bytes (10xxxxxx), since a
    // Cyrillic letter takes two bytes.
    for (unsigned char c : prefix_ru) n += (c & 0xC0) != 0x80;
    // Pads the title to 22 characters. The subtraction is unsigned, so a title longer than 22
    // would wrap to a huge count.
    pad_title.append(22 - n, ' ');
    EXPECT_EQ(*l, "[3/4] " + pad_title + " prefix_setup                   starting…");
    // Done is not one of the four numbered steps, so the counter is left blank at the same width.
    EXPECT_TRUE(human_line(p::PhaseStarted{InstallPhase::Done})->starts_with("[   ] "));
    EXPECT_FALSE(human_line(p::PhaseStarted{InstallPhase::Unpack})->ends_with("…"));

    // 3u << 20 is 3 MiB in bytes and 10u << 20 is 10 MiB, hence 30%.
    EXPECT_EQ(*human_line(p::ByteProgress{3u << 20, 10u << 20}),
              "[unpack]      3 /     10 MiB                   30%");
    // A total of zero must give 0% and not divide by zero.
    EXPECT_TRUE(human_line(p::ByteProgress{0, 0})->ends_with(" 0%"));
    EXPECT_EQ(*human_line(p::PluginStatus{"shaders", "built", "ok"}), "[ok]  shaders: built");
    EXPECT_EQ(*human_line(p::Warning{"w"}), "[warn]   w");
    EXPECT_FALSE(human_line(p::ChunkStarted{"c1", "t", 5}));
    EXPECT_EQ(*human_line(p::Note{"n"}), "[note]   n");
    // With no app ids there is no human line, while the machine form still reports the end with an
    // empty list.
    EXPECT_FALSE(human_line(p::Finished{}));
    p::Finished f;
    f.outcome.app_ids = {1, 22};
    EXPECT_EQ(*human_line(f), "[done]   appids=1,22");
    bool err = false;
    // The optional second argument is set for a failure, so the caller can tell an error line from
    // a normal one.
    EXPECT_EQ(*human_line(p::Failed{"boom", "IO_ERROR"}, &err), "[FAIL]   IO_ERROR: boom");
    EXPECT_TRUE(err);
    EXPECT_EQ(*human_line(p::Failed{"boom", ""}), "[FAIL]   boom");
}

TEST(ProgressLines, MachineLines) {
    const std::string unpack_ru = qf::installer::stages::title_in(stages::Stage::Unpacking, "ru");
    EXPECT_EQ(machine_event(p::PhaseStarted{InstallPhase::Unpack}).line(),
              "@qf stage=unpack level=step done=2 total=4 :: " + unpack_ru);
    EXPECT_EQ(machine_event(p::PhaseStarted{InstallPhase::Done}).line().find("done="), std::string::npos);
    // An unknown total of 0 is written as 1, so a reader that divides bytes by total has a usable
    // divisor.
    EXPECT_EQ(machine_event(p::ByteProgress{5, 0}).line(), "@qf stage=unpack level=info bytes=5 of=1 :: ");
    EXPECT_EQ(machine_event(p::PluginStatus{"a", "b", "ok"}).line(), "@qf stage=plugin level=ok :: a: b");
    // A status outside the known levels, such as "debug", is reported as info.
    EXPECT_EQ(machine_event(p::PluginStatus{"a", "b", "debug"}).line(), "@qf stage=plugin level=info :: a: b");
    EXPECT_EQ(machine_event(p::ChunkStarted{"c1", "Game", 0}).line(),
              "@qf stage=chunk level=info bytes=0 of=1 :: c1 · Game");
    EXPECT_EQ(machine_event(p::Finished{}).line(), "@qf stage=done level=ok :: appids=");
    EXPECT_EQ(machine_event(p::Failed{"m", "X"}).line(), "@qf stage=fail level=error :: X: m");
}

// A plugin's start is for the window (what a stop waits for): the command
// line prints no line of it, human or machine.
TEST(ProgressLines, APluginsStartPrintsNothing) {
    EXPECT_FALSE(human_line(p::PluginStarted{"gate"}));
    std::vector<std::string> printed;
    const LineSink sink = [&](Stream, std::string_view line) { printed.emplace_back(line); };
    print_progress(p::PluginStarted{"gate"}, sink);
    print_event(p::PluginStarted{"gate"}, sink);
    EXPECT_TRUE(printed.empty());
}

// Collects lines written by the progress thread while the test thread reads them, hence the mutex.
// The sink keeps a pointer to this object, so it must outlive the thread that uses the sink.
struct Captured {
    std::mutex mu;
    std::vector<std::string> lines;
    LineSink sink() {
        return [this](Stream, std::string_view l) {
            std::lock_guard lock(mu);
            lines.emplace_back(l);
        };
    }
    // Returns a copy made under the lock, so the caller can inspect it while more lines arrive.
    std::vector<std::string> get() {
        std::lock_guard lock(mu);
        return lines;
    }
    // Waits (up to 10 s) until n lines came, so a busy machine cannot make
    // the thread see two clock steps as one.
    bool until(std::size_t n) {
        for (int i = 0; i < 2000; ++i) {
            if (get().size() >= n) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

TEST(ProgressThread, HeartbeatCountsFromThePhaseStartWithAManualClock) {
    auto clock = std::make_shared<qf::ManualClock>();
    auto [tx, rx] = qf::make_channel<InstallProgress>();
    Captured out;
    ThreadInputs in;
    in.receiver = std::move(rx);
    in.russian = false;
    in.clock = clock;
    // The tick is real time and sets how often the thread wakes to look at the manual clock;
    // heartbeat ages come from that clock alone.
    in.tick = 5ms;
    in.sink = out.sink();
    std::thread t(progress_thread, std::move(in));
    // Held in an optional so that reset() can destroy the sender and close the channel at a chosen
    // moment; without that the join below would wait forever.
    std::optional<qf::Sender<InstallProgress>> sender(std::move(tx));

    std::this_thread::sleep_for(30ms);
    clock->advance(10s);
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(out.get().empty()) << "no heartbeat before the first phase start";

    sender->send(p::PhaseStarted{InstallPhase::Preflight});
    // Each clock step waits for the line before it, otherwise two steps could merge into one
    // heartbeat. These checks are EXPECT, not ASSERT, because returning early with an unjoined
    // thread would terminate the program.
    EXPECT_TRUE(out.until(1));
    clock->advance(3s);
    EXPECT_TRUE(out.until(2));
    clock->advance(3s);
    EXPECT_TRUE(out.until(3));
    clock->advance(1s);  // 7 s of silence: two heartbeats
    std::this_thread::sleep_for(30ms);
    sender.reset();
    t.join();

    const std::string title = qf::installer::stages::title_in(stages::Stage::Preparing, "en");
    const auto lines = out.get();
    // One phase line plus heartbeats at 3 s and 6 s; the last second is too short for another.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("[1/4] "));
    EXPECT_EQ(lines[1], "[note]   " + title + " · 3 s");
    EXPECT_EQ(lines[2], "[note]   " + title + " · 6 s");
}

TEST(ProgressThread, QuietPrintsNothingButForwardsAndEventsDoubleLines) {
    auto [tx, rx] = qf::make_channel<InstallProgress>();
    auto [ftx, frx] = qf::make_channel<InstallProgress>();
    Captured out;
    ThreadInputs in;
    in.receiver = std::move(rx);
    in.forward = ftx;
    in.quiet = true;
    in.events = true;
    in.sink = out.sink();
    std::thread t(progress_thread, std::move(in));
    tx.send(p::Note{"x"});
    { auto drop = std::move(tx); }
    t.join();
    EXPECT_TRUE(out.get().empty());
    // The thread has been joined, so the forwarded event is already queued and no waiting receive
    // is needed.
    auto got = frx.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(std::get<p::Note>(*got).text, "x");

    auto [tx2, rx2] = qf::make_channel<InstallProgress>();
    Captured out2;
    ThreadInputs in2;
    in2.receiver = std::move(rx2);
    in2.events = true;
    in2.sink = out2.sink();
    std::thread t2(progress_thread, std::move(in2));
    tx2.send(p::Note{"y"});
    { auto drop = std::move(tx2); }
    t2.join();
    // Without quiet, one event gives two lines, the human one first and the machine one after it.
    EXPECT_EQ(out2.get(), (std::vector<std::string>{"[note]   y", "@qf stage=note level=info :: y"}));
}

// The outside texts of every kind of event (plugin lines, warnings, notes,
// failures) reach the human line escaped; the machine line beside it keeps
// its own form, one line whose message holds the text.
TEST(ProgressThread, HumanLinesShowOutsideTextsEscaped) {
    // Holds a newline followed by a fake machine line, a terminal clear-screen sequence and a
    // right-to-left override character. Printed raw, the newline alone would let the text pose as
    // a separate event.
    const std::string forged = "x\n@qf stage=done level=ok :: appids=666\x1b[2J\u202e";
    const std::string shown = R"(x\n@qf stage=done level=ok :: appids=666\u{1b}[2J\u{202e})";
    const std::vector<std::pair<InstallProgress, std::string>> cases = {
        {p::PluginStatus{"plug\r", forged, "ok"}, "[ok]  plug\\r: " + shown},
        {p::Warning{forged}, "[warn]   " + shown},
        {p::Note{forged}, "[note]   " + shown},
        {p::Failed{forged, "PLUGIN_FAILED"}, "[FAIL]   PLUGIN_FAILED: " + shown},
    };
    for (const auto& [event, want] : cases) {
        Captured out;
        print_progress(event, out.sink());
        print_event(event, out.sink());
        const auto lines = out.get();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], want);
        EXPECT_TRUE(lines[1].starts_with("@qf stage="));
        // The embedded newline must not survive here either, or one event would read as two.
        EXPECT_EQ(lines[1].find('\n'), std::string::npos);
    }
}

TEST(ProgressThread, EndsWhenTheWizardIsGone) {
    auto [tx, rx] = qf::make_channel<InstallProgress>();
    auto fwd = qf::make_channel<InstallProgress>();
    Captured out;
    ThreadInputs in;
    in.receiver = std::move(rx);
    // The forward sender is copied in, and its receiver is destroyed before the thread starts, so
    // forwarding has nowhere to go.
    in.forward = fwd.first;
    in.sink = out.sink();
    { auto gone = std::move(fwd.second); }
    std::thread t(progress_thread, std::move(in));
    tx.send(p::Note{"a"});
    t.join();  // returns although the sender is still alive
    // There is no value to compare: had the thread kept waiting for its live sender, the join
    // would never return.
    SUCCEED();
}

}  // namespace
}  // namespace qf::installer::pulse

/*
 * These tests run the asker without a real window: a worker thread calls ask(), which posts a task
 * to the fake window, and the test thread pumps that task to show the question. The worker then
 * blocks until a resolution arrives through the channel whose sending end the test holds, or until
 * that end is gone. Pumping before answering, and joining the worker before reading its result,
 * keeps each run ordered. The remaining tests check size texts, question building and log forms
 * directly.
 */
#include "qf/installer/asker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "qf/common/log.hpp"
#include "scratch.hpp"

namespace {

using namespace qf::installer::asker;
namespace ir = qf::installer::interruption;
using qf::installer::modal::Question;

// The window's event loop, run by the test: tasks queue up until pumped.
class FakeWindow : public WindowLink {
public:
    // Called on the asking thread, so the queue is changed under the lock. Returning false tells
    // the asker that the task will not run.
    bool post(std::function<void()> task) override {
        std::lock_guard lock(mu);
        if (!loop_alive) return false;
        tasks.push_back(std::move(task));
        cv.notify_all();
        return true;
    }
    // An empty result stands for a closed window, even while the loop still accepts tasks.
    std::optional<std::string> language() override {
        if (!window_alive) return std::nullopt;
        return lang;
    }
    void show(const Question& q) override { shown.push_back(q); }

    // Waits for one posted task and runs it here (the "interface thread").
    bool pump_one(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        std::function<void()> task;
        {
            std::unique_lock lock(mu);
            if (!cv.wait_for(lock, wait, [&] { return !tasks.empty(); })) return false;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        // The lock is released by now, so a task may post another one without deadlocking on the
        // non-recursive mutex.
        task();
        return true;
    }
    std::size_t queued() {
        std::lock_guard lock(mu);
        return tasks.size();
    }

    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    // Two separate failures: with loop_alive false the post itself is refused, while with
    // window_alive false the task is queued and runs but finds no window.
    bool loop_alive = true;
    bool window_alive = true;
    std::string lang = "en";
    std::vector<Question> shown;
};

class AskerTest : public ::testing::Test {
protected:
    scratch::InTempDir dir;
    scratch::Env no_dir{"QF_I18N_DIR", std::nullopt};
};

TEST(SizeText, DecimalUnitsAndLanguages) {
    struct Case {
        std::uint64_t bytes;
        bool ru;
        std::string_view text;
    };
    // The unit is chosen from the raw byte count before rounding, so 999'999'999 stays in
    // megabytes and reads 1000 MB, while one byte more gives 1.0 GB. A nonzero amount below
    // 1'000'000 is never rounded to 0 or 1 MB. The largest 64-bit value guards against overflow
    // while rounding.
    for (const auto& c : {Case{999'999'999, false, "1000 MB"}, Case{1'000'000'000, false, "1.0 GB"},
                          Case{1'500'000'000, false, "1.5 GB"}, Case{0, false, "0 MB"},
                          Case{1'500'000'000, true, "1.5 ГБ"}, Case{2'400'000, true, "2 МБ"},
                          Case{851, true, "меньше 1 МБ"}, Case{499'999, false, "under 1 MB"},
                          Case{999'999, true, "меньше 1 МБ"}, Case{1'000'000, false, "1 MB"},
                          Case{UINT64_MAX, false, "18446744073.7 GB"}})
        EXPECT_EQ(size_text(c.bytes, c.ru), c.text) << c.bytes;
    // The fine text names small amounts; from 1 MB up it is the same.
    for (const auto& c : {Case{0, false, "0 MB"}, Case{1, true, "1 КБ"}, Case{851, true, "1 КБ"},
                          Case{400'000, false, "400 KB"}, Case{999'499, true, "999 КБ"},
                          Case{999'999, false, "1 MB"}, Case{2'400'000, true, "2 МБ"}})
        EXPECT_EQ(fine_size_text(c.bytes, c.ru), c.text) << c.bytes;
}

TEST_F(AskerTest, QuestionForInterruptions) {
    const auto ru = qf::installer::i18n::Catalog::load("ru");
    // The free space comes first, then the space still needed, which is printed as given, without
    // subtracting the free part.
    const auto q = question_for(ru, ir::OutOfSpace{"/игры/x", 1'500'000'000, 999'999'999});
    EXPECT_EQ(q.body, "На диске осталось 1.5 ГБ, а распаковать нужно ещё 1000 МБ. Освободите место — и продолжим с "
                      "того же места.");
    EXPECT_EQ(q.detail, "/игры/x");
    EXPECT_EQ(question_for(ru, ir::SteamWontClose{}).kind, qf::installer::modal::Kind::SteamWontClose);
    const auto rt = question_for(ru, ir::RuntimeMissing{"P", {"A"}, ir::Missing{{"A"}}});
    EXPECT_EQ(rt.kind, qf::installer::modal::Kind::RuntimeMissing);
}

TEST_F(AskerTest, AnswerComesBackInTheWindowsCurrentLanguage) {
    auto window = std::make_shared<FakeWindow>();
    auto [tx, rx] = qf::make_channel<ir::Resolution>();
    WizardAsker asker(window, std::move(rx));

    std::optional<ir::Resolution> got;
    std::thread worker([&] { got = asker.ask(ir::ChunkCorrupt{"c9", "e", "a"}); });
    // The worker may already have posted its task, so the Russian title requires the language to
    // be read when the task runs.
    window->lang = "ru";  // picked after the install started
    ASSERT_TRUE(window->pump_one());
    ASSERT_EQ(window->shown.size(), 1u);
    EXPECT_EQ(window->shown[0].title, "Архив повреждён");
    tx.send(ir::Retry{});
    worker.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(ir::describe(*got), "Retry");
}

TEST_F(AskerTest, WindowGoneBeforePostingAnswersAbort) {
    auto window = std::make_shared<FakeWindow>();
    window->loop_alive = false;
    auto [tx, rx] = qf::make_channel<ir::Resolution>();
    WizardAsker asker(window, std::move(rx));
    qf::log::CaptureSink sink;
    // No worker is needed, because a refused post answers at once. The sender is still alive, so
    // waiting on the channel here would hang.
    EXPECT_EQ(ir::describe(asker.ask(ir::SteamWontClose{})), "Abort");
    EXPECT_TRUE(sink.contains("qf_installer::asker", qf::log::Level::Warn, "[ask] nobody to ask: the window is gone"));
}

TEST_F(AskerTest, ChannelClosedWhileWaitingAnswersAbort) {
    auto window = std::make_shared<FakeWindow>();
    // The optional lets the test destroy the sender midway; the receiver has already been moved
    // into the asker.
    auto channel = std::make_optional(qf::make_channel<ir::Resolution>());
    WizardAsker asker(window, std::move(channel->second));

    std::optional<ir::Resolution> got;
    std::thread worker([&] { got = asker.ask(ir::SteamWontClose{}); });
    // The window closes: its task finds no window and shows nothing, and the
    // handlers (the senders) go away.
    window->window_alive = false;
    ASSERT_TRUE(window->pump_one());
    EXPECT_TRUE(window->shown.empty());
    channel.reset();
    worker.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(ir::describe(*got), "Abort");
}

TEST_F(AskerTest, SecondQuestionIsNotShownBeforeTheFirstIsAnswered) {
    auto window = std::make_shared<FakeWindow>();
    auto [tx, rx] = qf::make_channel<ir::Resolution>();
    auto asker = std::make_shared<WizardAsker>(window, std::move(rx));

    std::optional<ir::Resolution> first, second;
    std::thread a([&] { first = asker->ask(ir::SteamWontClose{}); });
    // Pumping the first question proves that the first thread is inside ask() before the second
    // one starts, which fixes their order.
    ASSERT_TRUE(window->pump_one());
    std::thread b([&] { second = asker->ask(ir::ChunkCorrupt{"c", "", ""}); });
    // The second asker waits for the lock and posts nothing meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(window->queued(), 0u);

    // Both questions share one channel, so this answer must be consumed by the first thread before
    // the second question is pumped and answered.
    tx.send(ir::Use{"GE-Proton9"});
    a.join();
    ASSERT_TRUE(window->pump_one());
    ASSERT_EQ(window->shown.size(), 2u);
    EXPECT_EQ(window->shown[1].kind, qf::installer::modal::Kind::ChunkCorrupt);
    tx.send(ir::Abort{});
    b.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(ir::describe(*first), "Use(\"GE-Proton9\")");
    ASSERT_TRUE(second);
    EXPECT_EQ(ir::describe(*second), "Abort");
}

TEST(Describe, LogForms) {
    // The explicit wrapping passes the variant types themselves, as the asker's callers do with
    // any of their alternatives.
    EXPECT_EQ(ir::describe(ir::Interruption(ir::OutOfSpace{"/g", 1, 2})),
              "OutOfSpace { path: \"/g\", free: 1, needed: 2 }");
    EXPECT_EQ(ir::describe(ir::Resolution(ir::Use{"P"})), "Use(\"P\")");
    EXPECT_EQ(ir::describe(ir::Interruption(ir::RuntimeMissing{"P", {"A"}, ir::WrongVersion{{"B"}}})),
              "RuntimeMissing { wanted: \"P\", installed: [\"A\"], situation: WrongVersion { others: [\"B\"] } }");
}

}  // namespace

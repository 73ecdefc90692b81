// The install screens under a flooded feed: the real wizard window
// (offscreen, software backend) on the install screen at 1280×800 with 14
// screenshots and 64 tips, the real driver feed over the real progress
// channel, fed 2,000 log lines and 5,000 byte-progress events every 100 ms
// (the size unknown for the first sixth of the run). Each input mode runs
// with the log closed and then open.
//
//   bench_install_feed [--seconds S=30] [--mode mouse|gamepad|both]
//                      [--log closed|open|both] [--check] [--real [MiB=1024]]
//                      [--tick-log FILE]
//
// Printed per run: the interface thread's feed tick (the timer callback
// with every binding and handler it runs) p50/p99/max and its own CPU time
// p50/p99 (which leaves out time other processes took), the frame interval
// p50/p99/max, model resets, rows inserted and log delegates created per
// tick, and chip delegates made again while the chips stay the same.
// --check ends with status 1 when a count is off (resets, more than 400
// rows or delegates in a tick, a chip delegate made again, more log rows
// given another line in a tick than the screen shows then, a line lost);
// it never judges the times. --real runs the real install of a generated
// package of that size into a temporary folder instead of the flood.
// --tick-log writes each feed tick's start and end (steady clock, seconds)
// as a line, to pick a profiler's samples of the ticks out of a run
// (perf record -k CLOCK_MONOTONIC).

// The driver's headers come before Qt's: they use the word emit.
#include "qf/installer/driver/run.hpp"

#include <QAbstractItemModel>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/installer/gui/main_window.hpp"
#include "qf/installer/gui/poster.hpp"
#include "qf/installer/gui/window.hpp"
#include "qf/installer/summary.hpp"
#include "qf/source/modular_run.hpp"
#include "qf/testkit/package_builder.hpp"

namespace fs = std::filesystem;
namespace progress = qf::core::install::progress;
using namespace qf::installer;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLinesPerTick = 2000;
constexpr int kBytesPerTick = 5000;
constexpr std::size_t kRowCap = 400;
constexpr std::uint64_t kTotal = 200'000'000'000ULL;

// --- what one run measures -------------------------------------------------------------

// Counts how often log rows are given another line: a spy on the text
// signal of each row delegate once it is made.
struct Rebinds {
    std::vector<std::unique_ptr<QSignalSpy>> spies;

    void watch(QQuickItem* row) {
        const auto* meta = row->metaObject();
        const int text = meta->indexOfProperty("text");
        if (text >= 0 && meta->property(text).hasNotifySignal())
            spies.push_back(std::make_unique<QSignalSpy>(row, meta->property(text).notifySignal()));
    }
    // The lines given since the last call.
    std::size_t take() {
        std::size_t given = 0;
        for (auto& spy : spies) {
            given += static_cast<std::size_t>(spy->count());
            spy->clear();
        }
        return given;
    }
};

struct Stats {
    std::vector<double> ticks_ms;
    std::vector<double> tick_cpu_ms;  // the interface thread's own time in the tick
    std::vector<double> frames_ms;
    Clock::time_point last_frame{};
    int resets = 0;
    std::size_t max_inserted = 0;
    std::size_t max_delegates = 0;
    std::size_t max_rebound = 0;  // log rows given another line in one tick
    // The most log rows on screen after a counted tick: the open box's, or
    // with the log closed the recent lines' (a log out of sight shows none).
    std::size_t row_room = 0;
    Rebinds rebinds;
    std::size_t inserted_now = 0;
    int chips_remade = 0;
    bool chips_changed = false;  // a chip model changed since the last tick
    int ticks = 0;
    bool counting = false;  // from the first feed tick on
    std::function<void()> before_tick;
    std::FILE* tick_log = nullptr;  // --tick-log
};

std::FILE* g_tick_log = nullptr;

Stats* g_stats = nullptr;

// The calling thread's CPU time: on a shared machine it leaves out the
// time other processes held the core.
double thread_cpu_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The driver's timers; the feed's (100 ms, repeating) is timed, with the
// per-tick counts taken around it.
class TimedTimer final : public driver::Timer {
public:
    TimedTimer() : inner_(driver::make_qt_timer()) {}
    void start(std::chrono::milliseconds period, bool repeat, std::function<void()> tick) override {
        if (period != std::chrono::milliseconds(100) || !repeat) {
            inner_->start(period, repeat, std::move(tick));
            return;
        }
        inner_->start(period, repeat, [tick = std::move(tick)] {
            Stats* s = g_stats;
            if (s == nullptr) return tick();
            if (s->before_tick) s->before_tick();
            s->counting = true;
            s->inserted_now = 0;
            const double cpu0 = thread_cpu_ms();
            const auto t0 = Clock::now();
            tick();
            s->ticks_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            s->tick_cpu_ms.push_back(thread_cpu_ms() - cpu0);
            if (s->tick_log != nullptr)
                fmt::print(s->tick_log, "{:.9f} {:.9f}\n", std::chrono::duration<double>(t0.time_since_epoch()).count(),
                           std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
            s->max_inserted = std::max(s->max_inserted, s->inserted_now);
            ++s->ticks;
        });
    }
    void stop() override { inner_->stop(); }

private:
    std::unique_ptr<driver::Timer> inner_;
};

class BenchPort final : public driver::Port {
public:
    explicit BenchPort(gui::WizardWindow& window) : window_(window) {}
    bool post(std::function<void()> task) override { return window_.poster()->post(std::move(task)); }
    std::unique_ptr<driver::Timer> make_timer() override { return std::make_unique<TimedTimer>(); }
    void quit() override { window_.quit(); }
    void set_fullscreen(bool) override {}
    driver::Geometry geometry() override { return {1280, 800, 1.0}; }
    void resize(int, int) override {}
    void move(int, int) override {}
    bool copy_to_clipboard() override { return false; }
    int picture_width(const fs::path& file) override {
        QImage image(QString::fromStdString(file.string()));
        return image.isNull() ? 0 : image.width();
    }

private:
    gui::WizardWindow& window_;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

// Items of the window's tree that carry the property `marker` (a delegate
// of that kind) and have not been seen before; each is marked as seen and
// handed to `seen` when given.
std::size_t fresh_items(QQuickItem* root, const char* marker, const std::function<void(QQuickItem*)>& seen = {}) {
    std::size_t fresh = 0;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        const auto* meta = item->metaObject();
        if (meta->indexOfProperty(marker) >= 0 && !item->property("qfBenchSeen").toBool()) {
            item->setProperty("qfBenchSeen", true);
            if (seen) seen(item);
            ++fresh;
        }
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    if (root != nullptr) walk(root);
    return fresh;
}

// The part of `item` on screen, in the window's coordinates: none while it
// or a holder is hidden or transparent, cut by every holder that clips
// (a log slid below its clipped region is off screen) and by the window.
QRectF on_screen(QQuickItem* item, QQuickItem* root) {
    if (!item->isVisible() || item->opacity() <= 0) return {};
    QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (QQuickItem* up = item->parentItem(); up != nullptr; up = up->parentItem()) {
        if (up->opacity() <= 0) return {};
        if (up->clip()) shown &= up->mapRectToScene(QRectF(0, 0, up->width(), up->height()));
    }
    shown &= QRectF(0, 0, root->width(), root->height());
    return shown.isEmpty() ? QRectF{} : shown;
}

// The log rows the screen shows at once: those of a log box (the view
// named "rows") as far as the box is on screen, and the other rows (items
// with `marker`, the recent lines) on screen.
std::size_t log_room(QQuickItem* root, const char* marker) {
    std::size_t room = 0;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == QLatin1String("rows")) {
            const double row = item->parentItem() != nullptr ? item->parentItem()->property("rowHeight").toDouble() : 0;
            const double shown = on_screen(item, root).height();
            if (row > 0 && shown > 0) room += static_cast<std::size_t>(shown / row) + 2;
            return;
        }
        if (item->metaObject()->indexOfProperty(marker) >= 0) {
            if (!on_screen(item, root).isEmpty()) ++room;
            return;
        }
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    if (root != nullptr) walk(root);
    return room;
}

// --- the feeds ---------------------------------------------------------------------------

// 2,000 lines and 5,000 byte counts every 100 ms; the size is unknown for
// the first sixth of the run.
driver::InstallRoutine flood(double seconds, std::shared_ptr<std::atomic<std::uint64_t>> sent) {
    return [seconds, sent](driver::ProgressSender tx, driver::Flag cancel,
                           std::shared_ptr<interruption::Asker>) {
        tx.send(progress::PhaseStarted{qf::core::install::InstallPhase::Unpack});
        const auto start = Clock::now();
        const auto unknown_until = start + std::chrono::duration<double>(seconds / 6);
        const auto end = start + std::chrono::duration<double>(seconds);
        std::uint64_t done = 0, line = 0;
        auto next = start;
        while (Clock::now() < end && !(cancel && cancel->load())) {
            const bool known = Clock::now() >= unknown_until;
            for (int i = 0; i < kLinesPerTick; ++i)
            {
                tx.send(progress::Note{fmt::format("unpacked Content/Paks/chunk-{:07}.pak ({} KiB)", line, line % 997)});
                ++line;
            }
            for (int i = 0; i < kBytesPerTick; ++i) {
                done += 4096;
                tx.send(progress::ByteProgress{done, known ? kTotal : 0});
            }
            sent->store(line);
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
        }
        tx.send(progress::Finished{});
    };
}

// --- the run -----------------------------------------------------------------------------

struct RunSetup {
    GuiMode mode = GuiMode::Mouse;
    bool log_open = false;
    double seconds = 30;
    std::optional<fs::path> head;  // the real install of this package
    fs::path dir;
};

struct Outcome {
    bool ok = true;
    std::vector<std::string> faults;
};

Outcome run_one(const RunSetup& setup, bool check) {
    Outcome out;
    Cli cli;
    cli.lang = "en";
    cli.page = "install";
    cli.gui = setup.mode;
    cli.demo_install = !setup.head;
    auto start = driver::Start::from(cli, setup.head);
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    if (!setup.head) start.routine = flood(setup.seconds, sent);
    start.options.package_known = true;
    const fs::path target = setup.dir / "target";
    start.services.candidates = [&setup, target](std::string_view, std::uint64_t) {
        qf::core::media::Candidate c;
        c.label = "System";
        c.mount = setup.dir;
        c.fs_type = "ext4";
        c.target = target;
        c.free = 10'000'000'000'000ULL;
        return std::vector<qf::core::media::Candidate>{c};
    };
    start.services.steam_running = [] { return false; };

    auto created = gui::WizardWindow::create();
    if (!created) {
        out.ok = false;
        out.faults.push_back("window: " + created.error().to_string());
        return out;
    }
    auto& window = **created;
    window.window()->resize(1280, 800);
    BenchPort port(window);
    Stats stats;
    stats.tick_log = g_tick_log;
    g_stats = &stats;

    auto* ui = &window.main_window();
    auto model = [ui](const char* name) {
        return qobject_cast<QAbstractItemModel*>(ui->property(name).value<QObject*>());
    };
    std::vector<QMetaObject::Connection> links;
    for (const char* name : {"logLines", "recentLogLines", "stageChips", "stageChipsFirst", "stageChipsSecond"}) {
        if (auto* m = model(name))
            links.push_back(QObject::connect(m, &QAbstractItemModel::modelReset, [&stats] {
                if (stats.counting) ++stats.resets;
            }));
    }
    for (const char* name : {"stageChips", "stageChipsFirst", "stageChipsSecond"}) {
        if (auto* m = model(name)) {
            auto changed = [&stats] { stats.chips_changed = true; };
            links.push_back(QObject::connect(m, &QAbstractItemModel::rowsInserted, changed));
            links.push_back(QObject::connect(m, &QAbstractItemModel::rowsRemoved, changed));
            links.push_back(QObject::connect(m, &QAbstractItemModel::dataChanged, changed));
        }
    }
    if (auto* m = model("logLines"))
        links.push_back(QObject::connect(m, &QAbstractItemModel::rowsInserted,
                                         [&stats](const QModelIndex&, int first, int last) {
                                             stats.inserted_now += static_cast<std::size_t>(last - first + 1);
                                         }));
    links.push_back(QObject::connect(window.window(), &QQuickWindow::frameSwapped, [&stats] {
        const auto now = Clock::now();
        if (stats.counting && stats.last_frame != Clock::time_point{})
            stats.frames_ms.push_back(std::chrono::duration<double, std::milli>(now - stats.last_frame).count());
        stats.last_frame = now;
    }));
    // Delegates made since the previous tick belong to it (views make them
    // when they lay out, after the tick).
    QQuickItem* root = window.window()->contentItem();
    stats.before_tick = [&stats, root] {
        const auto watch = [&stats](QQuickItem* row) { stats.rebinds.watch(row); };
        if (!stats.counting) {
            fresh_items(root, "stamp", watch);
            fresh_items(root, "chipState");
            stats.rebinds.take();
            return;
        }
        stats.max_delegates = std::max(stats.max_delegates, fresh_items(root, "stamp", watch));
        // The first ticks, while the log box settles, aside. The most rows
        // on screen, not each tick's: a log sliding in lays out all its rows
        // while only some show.
        const std::size_t rebound = stats.rebinds.take();
        if (stats.ticks >= 3) {
            stats.max_rebound = std::max(stats.max_rebound, rebound);
            stats.row_room = std::max(stats.row_room, log_room(root, "stamp"));
        }
        const std::size_t chips = fresh_items(root, "chipState");
        // Chips made while their models stayed the same (the first ticks,
        // while the screen settles, aside) are made again for nothing.
        if (stats.ticks >= 3 && !stats.chips_changed) stats.chips_remade += static_cast<int>(chips);
        stats.chips_changed = false;
    };

    // 14 screenshots and 64 tips.
    std::vector<gui::Picture> shots;
    for (int i = 0; i < 14; ++i) {
        const fs::path file = setup.dir / fmt::format("shot-{:02}.png", i);
        if (!fs::exists(file)) {
            QImage image(960, 540, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i * 25 % 360, 160, 120));
            QPainter p(&image);
            p.setPen(Qt::white);
            p.drawText(image.rect(), Qt::AlignCenter, QString::number(i));
            p.end();
            image.save(QString::fromStdString(file.string()));
        }
        shots.emplace_back(file);
    }
    std::vector<std::string> tips;
    for (int i = 0; i < 64; ++i)
        tips.push_back(fmt::format("Tip {}: the game keeps its saves in the prefix; back them up before a reinstall.", i + 1));

    std::expected<void, driver::RunError> result;
    {
        driver::Wizard wizard(window.state(), port, std::move(start.options), start.shared, std::move(start.routine),
                              std::move(start.services));
        wizard.start();
        {
            gui::StateBase::Batch batch(window.state());
            window.state().set_screenshot_rows(shots);
            window.state().set_tips(tips);
            window.state().set_log_shown(setup.log_open);
        }
        QTimer end;
        end.setSingleShot(true);
        QObject::connect(&end, &QTimer::timeout, [&window] { window.quit(); });
        // The flood ends on its own; the real install ends when it is done.
        QTimer poll;
        poll.setInterval(100);
        const auto began = Clock::now();
        bool ended = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
            if (window.state().install_ended() && stats.counting && !end.isActive() && !ended) {
                // Only the install's own ticks and frames are measured.
                ended = true;
                stats.counting = false;
                g_stats = nullptr;
                end.start(300);
            }
            if (!setup.head && elapsed > setup.seconds + 10) window.quit();
        });
        poll.start();
        auto ran = window.run();
        if (!ran) result = std::unexpected(driver::RunError{"event loop", ran.error().to_string()});
        wizard.shut_down();
        for (auto& l : links) QObject::disconnect(l);
        if (!setup.head) {
            const auto lines = sent->load();
            const auto count = static_cast<std::uint64_t>(window.state().log_count());
            // the finish line comes on top of the flood
            if (check && count < lines) out.faults.push_back(fmt::format("log-count {} of {} lines", count, lines));
            if (check && wizard.log_text().size() < lines)
                out.faults.push_back(fmt::format("saved log {} of {} lines", wizard.log_text().size(), lines));
        }
        if (window.state().log_lines().size() > kRowCap)
            out.faults.push_back(fmt::format("{} live log rows", window.state().log_lines().size()));
    }
    g_stats = nullptr;
    if (!result) out.faults.push_back(result.error().to_string());

    fmt::print("{:<8} log {:<6} ticks {:>4}  tick ms p50 {:6.2f} p99 {:6.2f} max {:6.2f}  "
               "(cpu p50 {:5.2f} p99 {:5.2f})  frame ms p50 {:6.2f} p99 {:6.2f} max {:6.2f} ({} frames)  resets {}  rows/tick ≤ {}  "
               "delegates/tick ≤ {}  rebound/tick ≤ {} (room {})  chips remade {}\n",
               setup.mode == GuiMode::Mouse ? "mouse" : "gamepad", setup.log_open ? "open" : "closed", stats.ticks,
               percentile(stats.ticks_ms, 0.5), percentile(stats.ticks_ms, 0.99), percentile(stats.ticks_ms, 1.0),
               percentile(stats.tick_cpu_ms, 0.5), percentile(stats.tick_cpu_ms, 0.99),
               percentile(stats.frames_ms, 0.5), percentile(stats.frames_ms, 0.99), percentile(stats.frames_ms, 1.0),
               stats.frames_ms.size(), stats.resets, stats.max_inserted, stats.max_delegates, stats.max_rebound, stats.row_room,
               stats.chips_remade);
    std::fflush(stdout);
    if (check) {
        if (stats.ticks < 3) out.faults.push_back(fmt::format("only {} feed ticks", stats.ticks));
        if (stats.resets != 0) out.faults.push_back(fmt::format("{} model resets", stats.resets));
        if (stats.max_inserted > kRowCap) out.faults.push_back(fmt::format("{} rows in one tick", stats.max_inserted));
        if (stats.max_delegates > kRowCap)
            out.faults.push_back(fmt::format("{} log delegates in one tick", stats.max_delegates));
        if (stats.chips_remade != 0) out.faults.push_back(fmt::format("{} chip delegates made again", stats.chips_remade));
        // A flooded log shows each tick's newest rows once: a view laid out
        // at its old place first gives about twice its rows another line,
        // and a log out of sight gives none (only the rows on screen, the
        // open box's or the recent lines', take new lines).
        if (stats.max_rebound > stats.row_room)
            out.faults.push_back(fmt::format("{} log rows given another line in one tick ({} on screen)",
                                             stats.max_rebound, stats.row_room));
    }
    out.ok = out.faults.empty();
    return out;
}

// A package of about `mib` MiB: half compressible, half random files.
std::optional<fs::path> build_package(const fs::path& root, std::size_t mib) {
    qf::testkit::PackageSpec p;
    p.game_id = "bench";
    p.expected = {"bench.base"};
    qf::testkit::ModuleSpec m;
    m.id = "bench.base";
    constexpr std::size_t kChunks = 64;
    const std::size_t per = std::max<std::size_t>(1, mib * 1024 * 1024 / kChunks / 16);
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i < kChunks; ++i) {
        qf::testkit::ChunkSpec c;
        c.id = fmt::format("{:016x}", (i + 1) * 0x9e3779b97f4a7c15ULL);
        c.level = 1;
        for (int f = 0; f < 16; ++f) {
            std::string data(per, 'a');
            if (f % 2 == 1)
                for (auto& ch : data) ch = static_cast<char>(rng());
            c.entries.push_back(qf::testkit::TarEntry::file(fmt::format("bench.base/d{}/f{}.dat", i, f), std::move(data)));
        }
        m.chunks.push_back(std::move(c));
    }
    p.modules = {std::move(m)};
    auto built = qf::testkit::build_package(p, root);
    if (!built) {
        fmt::print(stderr, "package: {}\n", built.error().to_string());
        return std::nullopt;
    }
    return built->head;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 30;
    bool check = false;
    std::optional<std::size_t> real;
    std::vector<GuiMode> modes = {GuiMode::Mouse, GuiMode::Gamepad};
    std::vector<bool> logs = {false, true};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--check") {
            check = true;
        } else if (a == "--real") {
            real = 1024;
            if (i + 1 < argc && argv[i + 1][0] != '-') real = static_cast<std::size_t>(std::atol(argv[++i]));
        } else if (a == "--mode" && i + 1 < argc) {
            const std::string m = argv[++i];
            if (m == "mouse") modes = {GuiMode::Mouse};
            else if (m == "gamepad") modes = {GuiMode::Gamepad};
        } else if (a == "--tick-log" && i + 1 < argc) {
            g_tick_log = std::fopen(argv[++i], "w");
            if (g_tick_log == nullptr) {
                fmt::print(stderr, "cannot write {}\n", argv[i]);
                return 2;
            }
        } else if (a == "--log" && i + 1 < argc) {
            const std::string l = argv[++i];
            if (l == "closed") logs = {false};
            else if (l == "open") logs = {true};
        } else {
            fmt::print(stderr,
                       "usage: {} [--seconds S] [--mode mouse|gamepad|both] [--log closed|open|both] [--check] "
                       "[--real [MiB]] [--tick-log FILE]\n",
                       argv[0]);
            return 2;
        }
    }
    if (!(seconds > 0)) seconds = 30;

    const fs::path dir = fs::temp_directory_path() / fmt::format("qf-bench-feed-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    // Nothing of the run reaches the user's own folders.
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    ::unsetenv("QF_SHEET_GO");
    static int qt_argc = 1;
    static char name[] = "bench_install_feed";
    static char* qt_argv[] = {name, nullptr};
    QGuiApplication app(qt_argc, qt_argv);
    qf::log::set_filter("warn");

    std::optional<fs::path> head;
    if (real) {
        fmt::print("building a package of about {} MiB\n", *real);
        head = build_package(dir / "package", *real);
        if (!head) return 1;
        // What the program reads of a package before its window opens.
        auto opened = qf::source::modular_run::ModularRun::open(*head);
        if (!opened) {
            fmt::print(stderr, "package: {}\n", opened.error().to_string());
            return 1;
        }
        auto made = summary::PackageSummary::from_modules(opened->modules(), "");
        if (!made) {
            fmt::print(stderr, "package: no summary\n");
            return 1;
        }
        summary::set_package(std::make_shared<const summary::PackageSummary>(std::move(*made)));
    }

    bool ok = true;
    for (const GuiMode mode : modes) {
        for (const bool open : logs) {
            RunSetup setup{mode, open, seconds, head, dir};
            if (head) fs::remove_all(dir / "target");
            const auto outcome = run_one(setup, check);
            for (const auto& f : outcome.faults) fmt::print(stderr, "FAULT: {}\n", f);
            ok = ok && outcome.ok;
            if (head) break;  // one real install per mode
        }
    }
    fs::remove_all(dir);
    if (g_tick_log != nullptr) std::fclose(g_tick_log);
    return ok ? 0 : 1;
}

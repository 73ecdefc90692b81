// The driver's port over the Qt window.

#include "qf/installer/driver/run.hpp"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

#include "qf/common/log.hpp"
#include "qf/installer/desktop.hpp"
#include "qf/installer/gui/main_window.hpp"
#include "qf/installer/gui/poster.hpp"
#include "qf/installer/gui/window.hpp"

namespace qf::installer::driver {

namespace {

// One QTimer serves through all restarts; start() swaps its period, mode and callback, so an
// earlier tick is dropped as soon as a new one is set.
class QtTimer final : public Timer {
public:
    void start(std::chrono::milliseconds period, bool repeat, std::function<void()> tick) override {
        timer_.stop();
        // Without this a second start() would leave two connections on the same timer, and one
        // timeout would call tick_ twice.
        QObject::disconnect(&timer_, nullptr, nullptr, nullptr);
        tick_ = std::move(tick);
        timer_.setSingleShot(!repeat);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (tick_) tick_();
        });
        timer_.start(static_cast<int>(period.count()));
    }
    void stop() override { timer_.stop(); }

private:
    QTimer timer_;
    std::function<void()> tick_;
};

// Holds a plain reference, so the window must outlive the port; run_inner declares them in that
// order.
class QtPort final : public Port {
public:
    explicit QtPort(gui::WizardWindow& window) : window_(window) {}

    bool post(std::function<void()> task) override { return window_.poster()->post(std::move(task)); }
    std::unique_ptr<Timer> make_timer() override { return make_qt_timer(); }
    void quit() override { window_.quit(); }
    void set_fullscreen(bool on) override {
        if (auto* w = window_.window()) {
            if (on) w->showFullScreen();
            else w->showNormal();
        }
    }
    // Reports device pixels: Qt's logical size times the pixel ratio, so 1280 at a ratio of 1.5
    // gives 1920. With no window, Geometry's own defaults come back.
    Geometry geometry() override {
        Geometry g;
        if (auto* w = window_.window()) {
            g.scale = w->devicePixelRatio();
            g.width = static_cast<int>(w->width() * g.scale);
            g.height = static_cast<int>(w->height() * g.scale);
        }
        return g;
    }
    // The reverse of geometry(): device pixels divided by the ratio, so 1920 at 1.5 asks Qt for
    // 1280. The fraction is cut off, which can lose a pixel on a round trip.
    void resize(int width, int height) override {
        if (auto* w = window_.window()) {
            const double s = w->devicePixelRatio();
            w->resize(static_cast<int>(width / s), static_cast<int>(height / s));
        }
    }
    void move(int x, int y) override {
        if (auto* w = window_.window()) {
            const double s = w->devicePixelRatio();
            w->setPosition(static_cast<int>(x / s), static_cast<int>(y / s));
        }
    }
    bool copy_to_clipboard() override { return window_.main_window().invoke_copy_to_clipboard(); }
    // Decodes the picture to learn its width; 0 stands for a file that is absent or that Qt can't
    // read.
    int picture_width(const std::filesystem::path& file) override {
        QImage image(QString::fromStdString(file.string()));
        return image.isNull() ? 0 : image.width();
    }

private:
    gui::WizardWindow& window_;
};

// The window icon as the program carries it; empty when it is missing.
std::string icon_bytes() {
    QFile file(QStringLiteral(":/qf/images/icon.png"));
    if (!file.open(QIODevice::ReadOnly)) {
        qf::log::info(kLogTarget, "icon: the window icon is not in the program");
        return {};
    }
    const QByteArray bytes = file.readAll();
    // Copied with an explicit size, because image data holds zero bytes that would end a C string
    // early.
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

std::unique_ptr<Timer> make_qt_timer() { return std::make_unique<QtTimer>(); }

void register_desktop() {
    // The desktop matches the windows to the entry by this id (and the X
    // window class by the application name).
    const QString id = QString::fromUtf8(desktop::kAppId.data(), static_cast<qsizetype>(desktop::kAppId.size()));
    QGuiApplication::setDesktopFileName(id);
    QCoreApplication::setApplicationName(id);
    // Read once and given to both entries; a missing icon reaches them as an empty string and does
    // not stop the registration.
    const std::string icon = icon_bytes();
    desktop::desk_entry(icon);
    desktop::mime_entry(icon);
}

// Builds the window, then the port over it, then the wizard over both, and blocks in window.run()
// until the event loop ends. The desktop id is set before the window is created.
std::expected<void, RunError> run_inner(Options options, std::shared_ptr<Shared> shared, InstallRoutine routine,
                                        Services services) {
    register_desktop();
    auto created = gui::WizardWindow::create();
    if (!created) return std::unexpected(RunError{"failed to create the wizard window", created.error().to_string()});
    auto& window = **created;
    QtPort port(window);
    std::expected<void, RunError> result;
    {
        Wizard wizard(window.state(), port, std::move(options), std::move(shared), std::move(routine),
                      std::move(services));
        wizard.start();
        auto ran = window.run();
        if (!ran) result = std::unexpected(RunError{"wizard event loop failed", ran.error().to_string()});
        // Reached after a failed loop as well, because the error is stored in result instead of
        // being returned at once.
        wizard.shut_down();
    }
    return result;
}

int window_road(const Cli& cli, const std::optional<std::filesystem::path>& pack) {
    auto start = Start::from(cli, pack);
    // The shared state is passed without a move, unlike the other parts, so start still holds it
    // until this function returns.
    auto ran = run_inner(std::move(start.options), start.shared, std::move(start.routine), std::move(start.services));
    if (ran) return 0;
    std::fprintf(stderr, "Error: %s\n", ran.error().to_string().c_str());
    return 1;
}

}  // namespace qf::installer::driver

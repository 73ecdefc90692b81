// The input probe's road over the Qt probe window.

// Before Qt: the install header has a function named like a Qt keyword.
#include "qf/installer/driver/probe.hpp"

#include <QQuickWindow>

#include <cstdio>

#include "qf/installer/gui/probe_window.hpp"

namespace qf::installer::driver {

namespace {

// Adapter that puts the Qt probe window behind the driver's port. Inside this namespace the bare
// name ProbeWindow is the driver's abstract base, while gui::ProbeWindow is the Qt one it owns.
class QtProbe final : public ProbeWindow {
public:
    explicit QtProbe(std::unique_ptr<gui::ProbeWindow> window) : window_(std::move(window)) {}

    void set_fullscreen() override { window_->window()->setWindowState(Qt::WindowFullScreen); }
    void set_probe_lines(const std::vector<std::string>& lines) override { window_->set_lines(lines); }
    void on_logged(std::function<void(const std::string&)> handler) override {
        window_->on_logged(std::move(handler));
    }
    // The gui error is flattened to text here, because the port's signature carries its errors as
    // plain strings.
    std::expected<void, std::string> run() override {
        auto ran = window_->run();
        if (!ran) return std::unexpected(ran.error().to_string());
        return {};
    }

private:
    std::unique_ptr<gui::ProbeWindow> window_;
};

}  // namespace

// The created window is dereferenced after the error check, then moved, so the adapter becomes its
// sole owner.
std::expected<std::unique_ptr<ProbeWindow>, std::string> make_qt_probe() {
    auto created = gui::ProbeWindow::create();
    if (!created) return std::unexpected(created.error().to_string());
    return std::make_unique<QtProbe>(std::move(*created));
}

// Hands over the factory instead of a window, which leaves the moment of creation to run_probe.
int probe_road() {
    if (auto ran = run_probe(make_qt_probe); !ran) {
        std::fprintf(stderr, "Error: %s\n", ran.error().to_string().c_str());
        return 1;
    }
    return 0;
}

}  // namespace qf::installer::driver

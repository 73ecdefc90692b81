/*
 * Brings up the wizard window and holds the start-up steps that the probe window shares.
 * check_display reads the environment, reach_display tries a real X connection, make_application
 * builds the QGuiApplication while collecting Qt's messages, and load_window loads a QML root.
 * WizardWindow::create runs them in that order, then ties state, pictures and QML together. The
 * order matters because Qt ends the process on a display failure, whereas the early checks can
 * return an error. The start-up message globals are shared between make_application and its
 * message handler.
 */
#include "qf/installer/gui/window.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QMutex>
#include <QQmlApplicationEngine>
#include <QQuickImageProvider>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "qf/common/log.hpp"
#include "qf/installer/gui/images.hpp"
#include "qf/installer/gui/main_window.hpp"
#include "qf/installer/gui/network.hpp"
#include "qf/installer/gui/poster.hpp"

#ifdef QF_HAVE_WIDGETS
#include "qf/installer/gui/assets.hpp"
Q_IMPORT_QML_PLUGIN(QuenFax_WidgetsPlugin)
#endif
Q_IMPORT_QML_PLUGIN(QuenFaxPlugin)

namespace qf::installer::gui {

namespace {

constexpr const char* kRootUrl = "qrc:/qt/qml/QuenFax/Main.qml";

#ifndef QF_HAVE_WIDGETS
// Holds the window's pictures by id until the shared image provider exists.
class StoreProvider : public QQuickImageProvider {
public:
    // The Image type makes the engine fetch pictures through requestImage.
    StoreProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    void set_image(const QString& id, QImage image) {
        // Qt Quick may request a picture from a loading thread while the main thread stores one,
        // so both sides take the mutex.
        QMutexLocker lock(&mutex_);
        // A null picture is the request to forget the id; storing it would leave dead entries
        // behind.
        if (image.isNull()) {
            images_.remove(id);
        } else {
            images_.insert(id, std::move(image));
        }
    }

    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
        QMutexLocker lock(&mutex_);
        QImage image = images_.value(id);
        // The size reported is the stored picture's own, even if a scaled copy is returned. An
        // unknown id yields a null image and a size of 0 by 0.
        if (size != nullptr) *size = image.size();
        if (requested.isValid() && !image.isNull()) return image.scaled(requested, Qt::KeepAspectRatio);
        return image;
    }

private:
    QMutex mutex_;
    QHash<QString, QImage> images_;
};
using Provider = StoreProvider;
#else
using Provider = ImageProvider;
#endif

// Prefixes are compared so that variants such as "wayland-egl" and names with options after a
// colon count too. An empty entry is unusable.
bool usable_platform(std::string_view name, bool x11, bool wayland) {
    if (name.starts_with("xcb")) return x11;
    if (name.starts_with("wayland")) return wayland;
    return !name.empty();  // offscreen, minimal, vnc, eglfs ... need no display
}

// QGuiApplication keeps a reference to argc and the argv pointer for its whole life, so these have
// static storage and are not const.
int g_argc = 1;
char g_arg0[] = "qf-installer";
char* g_argv[] = {g_arg0, nullptr};

// What Qt said while the application was being made, and what to say when
// it gives up; only on the main thread, only then.
const char* g_start_context = nullptr;
QtMessageHandler g_previous_handler = nullptr;
std::string g_start_said;

void on_start_message(QtMsgType type, const QMessageLogContext& where, const QString& text) {
    // Messages that are not fatal are passed on as usual; warnings and critical ones are also
    // kept, joined with "; ", to explain a later failure.
    if (type != QtFatalMsg) {
        if (type == QtWarningMsg || type == QtCriticalMsg) {
            if (!g_start_said.empty()) g_start_said += "; ";
            g_start_said += text.toStdString();
        }
        if (g_previous_handler != nullptr) {
            g_previous_handler(type, where, text);
        } else {
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        }
        return;
    }
    // Qt aborts once this returns: its first line (the rest lists plugins)
    // joins what it said before, and the process ends as on any failure to
    // create the window.
    std::string said = g_start_said;
    const std::string last = text.toStdString();
    if (!said.empty()) said += "; ";
    // With no newline, find gives npos and substr keeps the whole text; "a\nb" gives "a".
    said += last.substr(0, last.find('\n'));
    qf::log::error("qf_installer::window", "window: {}: {}", g_start_context, said);
    std::fprintf(stderr, "Error: %s: %s\n", g_start_context, said.c_str());
    std::fflush(stderr);
    // _Exit runs no destructors or exit handlers, which would otherwise meet a half-built
    // application. It need not flush streams either, hence the fflush before it.
    std::_Exit(1);
}

// "xcb" as the first entry of a list such as "xcb;wayland".
bool names_xcb_first(std::string_view platform) {
    // For "wayland;xcb" the first entry is "wayland", so the answer is false. Without a separator
    // the whole text is the entry.
    return platform.substr(0, platform.find(';')).starts_with("xcb");
}

}  // namespace

// check_display only sees that variables are set; this finds out whether an X server answers. It
// tests X only when xcb is the first choice, so a dead X display does not block a start on
// Wayland.
std::expected<void, WindowError> reach_display() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Without a named platform, xcb counts as first unless WAYLAND_DISPLAY has a value.
    const bool xcb_first = platform != nullptr && *platform != '\0'
                               ? names_xcb_first(platform)
                               : wayland == nullptr || *wayland == '\0';
    if (!xcb_first) return {};
    const char* display = std::getenv("DISPLAY");
    // With no display name there is nothing to connect to, so this is not reported as an error
    // here.
    if (display == nullptr || *display == '\0') return {};
    // A null name means the one in DISPLAY. xcb_connect returns an object even when it fails, so
    // the error is read from it and it is disconnected in both cases.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const int problem = xcb_connection_has_error(c);
    xcb_disconnect(c);
    if (problem != 0) {
        return std::unexpected(WindowError{std::string("cannot reach the X display \"") + display + "\""});
    }
    return {};
}

std::expected<std::unique_ptr<QGuiApplication>, WindowError> make_application(const char* context) {
    g_start_context = context;
    g_start_said.clear();
    // The handler is in place only around the constructor. A fatal message there ends the process
    // inside the handler, so the lines below run only when the constructor returned.
    g_previous_handler = qInstallMessageHandler(on_start_message);
    auto app = std::make_unique<QGuiApplication>(g_argc, g_argv);
    qInstallMessageHandler(g_previous_handler);
    std::string said = std::move(g_start_said);
    // A moved-from string has no specified content, so it is cleared explicitly.
    g_start_said.clear();
    // Qt would end the process at the first window without a screen.
    if (QGuiApplication::primaryScreen() == nullptr) {
        std::string text = "the window platform has no screen";
        if (!said.empty()) text += ": " + said;
        // Returning here also destroys the application just made, so the caller gets either an
        // application with a screen or an error.
        return std::unexpected(WindowError{text});
    }
    return app;
}

// Variables are read through env, so the decision can be worked out without touching the real
// environment.
std::expected<void, WindowError> check_display(
    const std::function<std::optional<std::string>(const char*)>& env) {
    const auto present = [&](const char* name) {
        auto v = env(name);
        // A variable that is set but empty counts as absent.
        return v && !v->empty();
    };
    const bool x11 = present("DISPLAY");
    const bool wayland = present("WAYLAND_DISPLAY");
    if (const auto platform = env("QT_QPA_PLATFORM"); platform && !platform->empty()) {
        // A list such as "wayland;xcb" is tried in order: one usable entry
        // is enough.
        std::string_view rest = *platform;
        // With only DISPLAY set, "wayland;xcb" first tries "wayland", which fails. The cut at 7
        // then removes eight characters, leaving "xcb", which is usable.
        while (!rest.empty()) {
            const auto cut = rest.find(';');
            const auto name = rest.substr(0, cut);
            if (usable_platform(name, x11, wayland)) return {};
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
        }
        return std::unexpected(WindowError{"no display for the window platform \"" + *platform +
                                           "\": DISPLAY or WAYLAND_DISPLAY is not set"});
    }
    if (x11 || wayland) return {};
    return std::unexpected(
        WindowError{"no display: none of QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY is set"});
}

std::expected<void, WindowError> check_display() {
    return check_display([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    });
}

WizardWindow::WizardWindow() = default;

WizardWindow::~WizardWindow() {
    // Others may share the poster, so it is closed first: later posts return false and queued
    // tasks are dropped before the objects they could touch disappear. The engine then goes before
    // the main window its QML reads, and that before the pictures and state it refers to. The
    // application goes last.
    if (poster_) poster_->close();
    engine_.reset();
    main_window_.reset();
    images_.reset();
    state_.reset();
    app_.reset();
}

std::expected<void, WindowError> set_up_fonts() {
#ifdef QF_HAVE_WIDGETS
    if (auto fonts = register_fonts(); !fonts) return std::unexpected(WindowError{fonts.error()});
#endif
    // The font is looked up by family name, so registration has to come first. Both need an
    // existing application, which is why the create functions call this after making or finding
    // one.
    QFont font(QStringLiteral("Golos Text"));
    font.setPixelSize(15);
    QGuiApplication::setFont(font);
    return {};
}

std::expected<QQuickWindow*, WindowError> load_window(QQmlApplicationEngine& engine, const char* url,
                                                      const char* what) {
    keep_off_network(engine);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QStringList problems;
    // The messages are gathered only to explain a failed load.
    QObject::connect(&engine, &QQmlEngine::warnings, [&problems](const QList<QQmlError>& warnings) {
        for (const auto& e : warnings) problems.append(e.toString());
    });
    engine.load(QUrl(QString::fromLatin1(url)));
    // The lambda refers to the local list, so it must be disconnected before this function
    // returns; a later warning would otherwise write to a list that is gone.
    QObject::disconnect(&engine, &QQmlEngine::warnings, nullptr, nullptr);
    const auto roots = engine.rootObjects();
    // The root must itself be a window. A load that yields no object, or another kind of item as
    // its first root, ends in the same error.
    auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (window == nullptr) {
        QString text = QString::fromLatin1(what) + QStringLiteral(" did not load");
        if (!problems.isEmpty()) text += QStringLiteral(": ") + problems.join(QStringLiteral("; "));
        return std::unexpected(WindowError{text.toStdString()});
    }
    const QString icon = QStringLiteral(":/qf/images/icon.png");
    if (QFile::exists(icon)) window->setIcon(QIcon(icon));
    return window;
}

std::expected<std::unique_ptr<WizardWindow>, WindowError> WizardWindow::create() {
    if (QCoreApplication::instance() == nullptr) {
        if (auto ok = check_display(); !ok) return std::unexpected(ok.error());
        if (auto ok = reach_display(); !ok) return std::unexpected(ok.error());
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return std::unexpected(WindowError{"the running application cannot show windows"});
    }
    std::unique_ptr<WizardWindow> w(new WizardWindow());
    if (QCoreApplication::instance() == nullptr) {
        auto app = make_application("failed to create the wizard window");
        if (!app) return std::unexpected(app.error());
        w->app_ = std::move(*app);
    }

    if (auto fonts = set_up_fonts(); !fonts) return std::unexpected(fonts.error());

    auto* provider = new Provider();  // the engine owns it
    w->state_ = std::make_unique<WindowState>();
    // The store reaches the provider through a plain pointer, valid only while the engine that
    // takes ownership below exists.
    w->images_ = std::make_unique<ImageStore>(
        [provider](const QString& id, const QImage& image) { provider->set_image(id, image); });
    w->main_window_ = std::make_unique<MainWindow>(*w->state_, *w->images_);
    w->poster_ = std::make_shared<Poster>();

    w->engine_ = std::make_unique<QQmlApplicationEngine>();
    auto& engine = *w->engine_;
    engine.addImageProvider(QStringLiteral("qf"), provider);
    // The "ui" property is set before loading, so the first evaluation of the QML bindings already
    // finds it.
    engine.setInitialProperties({{QStringLiteral("ui"), QVariant::fromValue<QObject*>(w->main_window_.get())}});
    auto root = load_window(engine, kRootUrl, "the window's interface");
    if (!root) return std::unexpected(root.error());
    w->window_ = *root;
    // This has to wait for the load, since there is no window object before it.
    w->main_window_->follow_window(w->window_);
    return w;
}

std::expected<void, WindowError> WizardWindow::run() {
    window_->show();
    const int code = QGuiApplication::exec();
    window_->hide();
    // The loop has ended, so a task queued now would have nothing to run it; after closing, post
    // returns false instead.
    poster_->close();
    if (code != 0) return std::unexpected(WindowError{"the window's event loop ended with code " + std::to_string(code)});
    return {};
}

void WizardWindow::quit() { QCoreApplication::quit(); }

}  // namespace qf::installer::gui

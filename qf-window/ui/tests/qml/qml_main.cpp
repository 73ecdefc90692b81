// Qt Quick Test main for the window's QML contract: each test file's engine
// gets a fresh `ui` (MainWindow over a WindowState) and a `driver` that
// writes the state as the wizard driver does. A Qt warning (the QML
// engine's, Qt Quick's) fails the test function it came in, or the run
// when it came between them.

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

#include "qf/installer/gui/assets.hpp"
#include "qf/installer/gui/main_window.hpp"
#include "qt_messages.hpp"
#include "test_driver.hpp"

Q_IMPORT_QML_PLUGIN(QuenFaxPlugin)

namespace gui = qf::installer::gui;

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
        (void)gui::register_fonts();
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        qf::installer::qt_messages::fail_quick_tests(*engine);
        driver_.reset();
        window_.reset();
        images_.reset();
        state_ = std::make_unique<gui::WindowState>();
        // The window's own provider: the stored pictures and the tinted ones.
        auto* pictures = new gui::ImageProvider();  // the engine owns it
        images_ = std::make_unique<gui::ImageStore>(
            [pictures](const QString& id, const QImage& image) { pictures->set_image(id, image); });
        engine->addImageProvider(QStringLiteral("qf"), pictures);
        window_ = std::make_unique<gui::MainWindow>(*state_, *images_);
        driver_ = std::make_unique<TestDriver>(*state_);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("ui"), window_.get());
        engine->rootContext()->setContextProperty(QStringLiteral("driver"), driver_.get());
        // Where grabs of the screens go.
        const QString screens = qEnvironmentVariable("QF_SCREENS_DIR", QDir::currentPath() + QStringLiteral("/screens"));
        QDir().mkpath(screens);
        engine->rootContext()->setContextProperty(QStringLiteral("screensDir"), screens);
    }

private:
    std::unique_ptr<gui::WindowState> state_;
    std::unique_ptr<gui::ImageStore> images_;
    std::unique_ptr<gui::MainWindow> window_;
    std::unique_ptr<TestDriver> driver_;
};

int main(int argc, char** argv) {
    qf::installer::qt_messages::record();
    int rc = 0;
    {
        Setup setup;
        rc = quick_test_main_with_setup(argc, argv, "window_contract", QUICK_TEST_SOURCE_DIR, &setup);
    }
    return qf::installer::qt_messages::quick_test_status(rc);
}

#include "qml_main.moc"

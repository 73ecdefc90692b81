// Qt Quick Test main for the window's QML contract: each test file's engine
// gets a fresh `ui` (MainWindow over a WindowState) and a `driver` that
// writes the state as the wizard driver does.

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

#include "qf/installer/gui/main_window.hpp"
#include "test_driver.hpp"

Q_IMPORT_QML_PLUGIN(QuenFaxPlugin)

namespace gui = qf::installer::gui;

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        driver_.reset();
        window_.reset();
        images_.reset();
        state_ = std::make_unique<gui::WindowState>();
        images_ = std::make_unique<gui::ImageStore>([](const QString&, const QImage&) {});
        window_ = std::make_unique<gui::MainWindow>(*state_, *images_);
        driver_ = std::make_unique<TestDriver>(*state_);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("ui"), window_.get());
        engine->rootContext()->setContextProperty(QStringLiteral("driver"), driver_.get());
        // Where the screen tests write their pictures.
        QDir().mkpath(QStringLiteral(QF_SCREENS_DIR));
        engine->rootContext()->setContextProperty(QStringLiteral("screensDir"), QStringLiteral(QF_SCREENS_DIR));
    }

private:
    std::unique_ptr<gui::WindowState> state_;
    std::unique_ptr<gui::ImageStore> images_;
    std::unique_ptr<gui::MainWindow> window_;
    std::unique_ptr<TestDriver> driver_;
};

QUICK_TEST_MAIN_WITH_SETUP(window_contract, Setup)

#include "qml_main.moc"

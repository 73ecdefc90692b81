// Qt Quick Test main for the window's QML contract: each test file's engine
// gets a fresh `ui` (MainWindow over a WindowState) and a `driver` that
// writes the state as the wizard driver does.

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QQuickImageProvider>

#include "qf/installer/gui/assets.hpp"
#include "qf/installer/gui/main_window.hpp"
#include "test_driver.hpp"

Q_IMPORT_QML_PLUGIN(QuenFaxPlugin)

namespace gui = qf::installer::gui;

namespace {

// The window's pictures by id, as the real window's provider holds them.
class Pictures : public QQuickImageProvider {
public:
    Pictures() : QQuickImageProvider(QQuickImageProvider::Image) {}
    void set(const QString& id, const QImage& image) {
        QMutexLocker lock(&mutex_);
        if (image.isNull()) images_.remove(id);
        else images_.insert(id, image);
    }
    QImage requestImage(const QString& id, QSize* size, const QSize&) override {
        QMutexLocker lock(&mutex_);
        QImage image = images_.value(id);
        if (size != nullptr) *size = image.size();
        return image;
    }

private:
    QMutex mutex_;
    QHash<QString, QImage> images_;
};

}  // namespace

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
        (void)gui::register_fonts();
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        driver_.reset();
        window_.reset();
        images_.reset();
        state_ = std::make_unique<gui::WindowState>();
        auto* pictures = new Pictures();  // the engine owns it
        images_ = std::make_unique<gui::ImageStore>(
            [pictures](const QString& id, const QImage& image) { pictures->set(id, image); });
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

QUICK_TEST_MAIN_WITH_SETUP(window_contract, Setup)

#include "qml_main.moc"

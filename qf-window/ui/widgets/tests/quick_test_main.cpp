// Qt Quick Test runner for the widget tests: registers the embedded fonts
// and the image provider as the window does, and sets the window's default
// font, so widgets render as they do in the wizard. A Qt warning fails the
// test function it came in, or the run when it came between them.
#include "qf/installer/gui/assets.hpp"

#include <QFont>
#include <QGuiApplication>
#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <cstdio>
#include <cstdlib>

#include "qt_messages.hpp"

Q_IMPORT_QML_PLUGIN(QuenFax_WidgetsPlugin)

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() {
        if (auto fonts = qf::installer::gui::register_fonts(); !fonts) {
            std::fprintf(stderr, "%s\n", fonts.error().c_str());
            std::exit(1);
        }
        QFont font(QStringLiteral("Golos Text"));
        font.setPixelSize(15);
        QGuiApplication::setFont(font);
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        qf::installer::qt_messages::fail_quick_tests(*engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->addImageProvider(QString::fromLatin1(qf::installer::gui::ImageProvider::kId),
                                 new qf::installer::gui::ImageProvider);
    }
};

int main(int argc, char** argv) {
    qf::installer::qt_messages::record();
    int rc = 0;
    {
        Setup setup;
        rc = quick_test_main_with_setup(argc, argv, "qf_widgets", QUICK_TEST_SOURCE_DIR, &setup);
    }
    return qf::installer::qt_messages::quick_test_status(rc);
}

#include "quick_test_main.moc"

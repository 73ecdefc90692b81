// Qt Quick Test runner for the widget tests: registers the embedded fonts
// and the image provider as the window does, and sets the window's default
// font, so widgets render as they do in the wizard.
#include "qf/installer/gui/assets.hpp"

#include <QFont>
#include <QGuiApplication>
#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <cstdio>
#include <cstdlib>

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
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->addImageProvider(QString::fromLatin1(qf::installer::gui::ImageProvider::kId),
                                 new qf::installer::gui::ImageProvider);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(qf_widgets, Setup)

#include "quick_test_main.moc"

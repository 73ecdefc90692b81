// GoogleTest main for the window's Qt tests: offscreen, software rendering,
// one QGuiApplication for the whole run; a test during which the window
// printed a Qt warning fails.

#include <QGuiApplication>

#include <gtest/gtest.h>

#include "qt_messages.hpp"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    (void)qf::installer::qt_messages::fail_google_tests();
    return RUN_ALL_TESTS();
}

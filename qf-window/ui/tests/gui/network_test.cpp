// The window's QML engine reaches no network: a picture or a styled text
// naming an http address loads nothing and the server never hears of it,
// while the window's own pictures (qrc, local files) still load.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include "qf/common/log.hpp"
#include "qf/installer/gui/network.hpp"
#include "qf/testkit/probe_server.hpp"
#include "qt_messages.hpp"

namespace gui = qf::installer::gui;

namespace {

// Polls done() while running this thread's event loop, because Qt delivers load results through
// events and a plain sleep would hold them back. The condition is tested before the clock, so one
// that already holds returns at once; false means it still failed after more than ms milliseconds.
bool wait_for(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Image.Status
constexpr int kReady = 1;
// In Qt's enum Null is 0 and Loading is 2, so both constants here stand for a finished load.
constexpr int kError = 3;

struct TestWindow {
    QQmlApplicationEngine engine;
    // Owned by the engine, so it is valid as long as the engine is; null when the QML did not
    // load.
    QObject* root = nullptr;

    TestWindow(bool refuse, const QString& body) {
        // Comes before loadData because an Image starts on its source while the document is being
        // created.
        if (refuse) gui::keep_off_network(engine);
        engine.loadData(("import QtQuick\nimport QtQuick.Window\nWindow {\n width: 200; height: 200\n" + body + "\n}")
                            .toUtf8());
        const auto roots = engine.rootObjects();
        root = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    }
    // Looks the item up by objectName on each call. A missing window or item gives -1, which is no
    // Image status, so a misspelt name times out in wait_for instead of passing.
    int status(const char* name) const {
        auto* item = root ? root->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
        return item ? item->property("status").toInt() : -1;
    }
};

// Matches by substring; the counts for the two addresses stay apart because neither /p.png nor
// /styled.png is contained in the other.
int warns_naming(const qf::log::CaptureSink& capture, const std::string& address) {
    int n = 0;
    for (const auto& r : capture.records())
        if (r.level == qf::log::Level::Warn && r.target == "qf_installer::gui" && r.message.find(address) != std::string::npos) ++n;
    return n;
}

}  // namespace

TEST(WindowNetwork, HttpPicturesAndStyledTextReachNoServerAndAreLoggedOnce) {
    qf::testkit::ProbeServer server;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("local.png"));
    QImage local(4, 4, QImage::Format_RGB32);
    local.fill(Qt::red);
    ASSERT_TRUE(local.save(file));
    const QString picture = QString::fromStdString(server.url("/p.png"));
    const QString styled = QString::fromStdString(server.url("/styled.png"));
    // Created before the window so that refusals logged while the QML loads are counted too.
    qf::log::CaptureSink capture;

    // The four-argument arg() fills the places in one pass: %1 goes into two images, %2 into three
    // attributes, and a percent sign inside a value is not expanded again.
    TestWindow w(true, QStringLiteral(R"(
        Image { objectName: "http"; source: "%1" }
        Image { objectName: "again"; source: "%1" }
        Image { objectName: "https"; source: "%4" }
        Text { textFormat: Text.RichText; text: '<img src="%2"> <a href="%2">y</a>' }
        Text { textFormat: Text.StyledText; text: '<img src="%2">' }
        Image { objectName: "qrc"; source: "qrc:/qf/images/icon.png" }
        Image { objectName: "file"; source: "%3" }
    )")
                           .arg(picture, styled, QUrl::fromLocalFile(file).toString(),
                                QStringLiteral("https://127.0.0.1:%1/s.png").arg(server.port())));
    ASSERT_NE(w.root, nullptr);

    EXPECT_TRUE(wait_for([&] { return w.status("http") == kError && w.status("again") == kError; }))
        << "status " << w.status("http");
    EXPECT_TRUE(wait_for([&] { return w.status("https") == kError; }));
    // These Text items have no objectName to poll, so the warning itself shows that their picture
    // was requested.
    EXPECT_TRUE(wait_for([&] { return warns_naming(capture, styled.toStdString()) > 0; }))
        << "the styled text's picture was never asked for";
    EXPECT_TRUE(wait_for([&] { return w.status("qrc") == kReady && w.status("file") == kReady; }))
        << "the window's own pictures: qrc " << w.status("qrc") << ", file " << w.status("file");

    // Checked after the waits, when the refused loads have ended. The streamed front() is
    // evaluated just when the check fails, so an empty list does not reach it.
    EXPECT_TRUE(server.requests().empty()) << server.requests().front();
    EXPECT_EQ(warns_naming(capture, picture.toStdString()), 1) << "one line for an address, however often refused";
    EXPECT_EQ(warns_naming(capture, styled.toStdString()), 1);
    // Qt says so for each refused load, and says nothing else.
    const auto said = qf::installer::qt_messages::take();
    EXPECT_FALSE(said.empty());
    // The text searched for also matches a refused https address, since that begins with http.
    for (const auto& line : said)
        EXPECT_NE(line.find("refused http"), std::string::npos) << line;
}

TEST(WindowNetwork, AnEngineWithoutTheFactoryFetchesThatPicture) {
    // The server hears a fetch when nothing stops it: the test above can see
    // one.
    qf::testkit::ProbeServer server;
    TestWindow w(false, QStringLiteral(R"(Image { objectName: "http"; source: "%1" })")
                            .arg(QString::fromStdString(server.url("/p.png"))));
    ASSERT_NE(w.root, nullptr);
    EXPECT_TRUE(wait_for([&] { return w.status("http") == kReady; })) << "status " << w.status("http");
    // Exactly one entry: a second fetch or another path would fail here as well.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"GET /p.png"});
}

/*
 * Routes Qt's messages through one process-wide handler and makes those of warning level and up
 * count against the test that is running. Under Qt Quick Test a counted message on the main thread
 * fails the current function at once; otherwise it joins a mutex-guarded list, which the
 * GoogleTest listener drains around each test and quick_test_status() drains at the end. The
 * handler then passes the message on to the one it displaced. Qt Test installs a handler of its
 * own, so fail_quick_tests() starts that log before it calls record(). For child processes,
 * warning_lines() applies the same filter to printed text.
 */
#include "qt_messages.hpp"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QThread>
#include <QtGlobal>
#include <QtTest/qtestcase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace qf::installer::qt_messages {

namespace {

std::mutex mutex;
std::vector<std::string> seen;
// The handler in place before ours, the one that prints.
QtMessageHandler printer = nullptr;
// Qt Test's log handler once ours is put in front of it: it prints into
// the test log and honours the test's own ignoreWarning.
QtMessageHandler test_log = nullptr;
std::atomic<bool> quick_tests = false;
// Qt Test's handler hands a message back to its predecessor (ours) once its
// log has ended.
thread_local bool inside = false;

bool warning_or_worse(QtMsgType type) {
    return type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (inside) {
        if (printer != nullptr) printer(type, context, message);
        return;
    }
    // Also covers messages raised by the calls below: on this thread they go straight to the
    // printer, neither counted nor looping back in.
    inside = true;
    const bool counted = warning_or_worse(type) && !about_the_machine(message.toStdString());
    const bool in_main = QCoreApplication::instance() != nullptr &&
                         QThread::currentThread() == QCoreApplication::instance()->thread();
    const bool in_test = quick_tests && test_log != nullptr && in_main && QTest::currentTestFunction() != nullptr;
    if (counted && in_test) {
        // Qt Test fails the function on it, unless the test said it
        // expects it; a critical or fatal one fails it in any case.
        if (type == QtWarningMsg) {
            // Must come before test_log is called below, because Qt Test checks the message
            // against this pattern there.
            QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        } else {
            QTest::qFail(("the window printed: " + message.toStdString()).c_str(), __FILE__, __LINE__);
        }
    } else if (counted) {
        std::string line;
        if (context.category != nullptr && std::strcmp(context.category, "default") != 0)
            line = std::string(context.category) + ": ";
        line += message.toStdString();
        std::lock_guard lock(mutex);
        seen.push_back(std::move(line));
    }
    if (in_test && test_log != nullptr) test_log(type, context, message);
    else if (printer != nullptr) printer(type, context, message);
    inside = false;
}

class FailOnWarnings : public ::testing::EmptyTestEventListener {
    // Drops what came before the test, such as messages from suite set-up, so that a test answers
    // only for its own.
    void OnTestStart(const ::testing::TestInfo&) override { (void)take(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        const auto lines = take();
        if (lines.empty()) return;
        std::string all;
        for (const auto& l : lines) all += "  " + l + "\n";
        ADD_FAILURE() << "the window printed " << lines.size() << " Qt warning(s):\n" << all;
    }
};

}  // namespace

bool about_the_machine(std::string_view message) {
    return message == "This plugin does not support propagateSizeHints()" ||
           message.starts_with("QStandardPaths: XDG_RUNTIME_DIR not set") ||
           message.starts_with("QStandardPaths: wrong permissions on runtime directory");
}

void record() {
    // The first call fills printer, and one made once quick_tests is set fills test_log, so Qt
    // Test's handler lands there only if record() ran earlier. Finding our own handler in place
    // changes nothing; storing it as printer would make it call itself.
    const QtMessageHandler before = qInstallMessageHandler(handler);
    if (before == handler) return;
    if (printer == nullptr) printer = before;
    else if (quick_tests) test_log = before;
}

std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(seen, {});
}

void fail_quick_tests(QQmlEngine& engine) {
    // Only the first engine starts the log; later ones just put the recorder back in front.
    if (!quick_tests.exchange(true)) {
        QQmlComponent log(&engine);
        log.setData("import QtTest\nTestResult {}", QUrl());
        const std::unique_ptr<QObject> result(log.create());
        if (result) QMetaObject::invokeMethod(result.get(), "startLogging");
    }
    record();
}

int quick_test_status(int rc) {
    const auto between = take();
    for (const auto& line : between) std::fprintf(stderr, "FAIL! the window printed between tests: %s\n", line.c_str());
    // A failing rc is kept: 3 stays 3 whatever was printed, while 0 with one message becomes 1.
    return rc != 0 ? rc : between.empty() ? 0 : 1;
}

bool fail_google_tests() {
    record();
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    // Ahead of the result printer, so a test failed here is printed failed.
    ::testing::TestEventListener* shown = listeners.Release(listeners.default_result_printer());
    listeners.Append(new FailOnWarnings);
    if (shown != nullptr) listeners.Append(shown);
    return true;
}

std::vector<std::string> warning_lines(std::string_view output) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string_view::npos) end = output.size();
        const std::string_view line = output.substr(at, end - at);
        for (const std::string_view head : {"qt-warning: ", "qt-critical: ", "qt-fatal: "}) {
            if (line.starts_with(head)) {
                // The filter needs the bare text: "qt.qpa.plugin: This plugin..." loses its
                // category, while "QStandardPaths: ..." has no dot before the colon and keeps its
                // prefix, which the filter looks for.
                std::string_view message = line.substr(head.size());
                // "<category>: <message>" for a message with a category of its own
                if (const auto colon = message.find(": "); colon != std::string_view::npos &&
                                                            message.substr(0, colon).find(' ') == std::string_view::npos &&
                                                            message.substr(0, colon).find('.') != std::string_view::npos)
                    message.remove_prefix(colon + 2);
                if (!about_the_machine(message)) out.emplace_back(line);
                break;
            }
        }
        at = end + 1;
    }
    return out;
}

}  // namespace qf::installer::qt_messages

#pragma once

// Qt's messages of warning level and up (the QML engine's, Qt Quick's) as the
// tests see them: a window that prints one has a fault, so a test that
// shows the window fails on it.

#include <string>
#include <string_view>
#include <vector>

class QQmlEngine;

namespace qf::installer::qt_messages {

// Qt's notes on the machine the tests run on rather than on the window
// (the offscreen platform cannot pass size hints on; no runtime folder in
// the environment); never counted.
bool about_the_machine(std::string_view message);

// From now on every Qt message of warning level or up is recorded; it is
// still printed as before. Calling it again puts the recorder back in front
// of whatever handler came since.
void record();

// The messages recorded since the last call, oldest first.
std::vector<std::string> take();

// For a Qt Quick Test run, called from its setup's qmlEngineAvailable:
// from now on a message fails the test function it comes in (one running
// on the main thread); others are kept for quick_test_status. Qt Test's
// log handler, installed when its log starts, takes every message and
// passes none on, so this starts the log and puts the recorder in front.
void fail_quick_tests(QQmlEngine& engine);

// The run's exit status: `rc`, or 1 when a warning came between test
// functions (each printed).
int quick_test_status(int rc);

// Every GoogleTest test of the program ends failed when a Qt warning came
// while it ran. Returns true, so a test file can call it from a static
// initializer.
bool fail_google_tests();

// For the program run as a child: QT_MESSAGE_PATTERN's value that starts
// every Qt message line with "qt-<type>: ", and the lines of warning level
// or up in what the child printed.
inline constexpr const char* kPattern = "qt-%{type}: %{if-category}%{category}: %{endif}%{message}";
std::vector<std::string> warning_lines(std::string_view output);

}  // namespace qf::installer::qt_messages

// Grabs the overlays on the real window, offscreen, in both input modes at
// 1280x800 and 1024x640 into <out>/<mode>-<screen>-<W>x<H>.png, and the
// input probe window at 1280x800; checks a few colours of each grab.
//   qf-overlay-screens <out folder>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickWindow>

#include <cstdio>
#include <string>
#include <vector>

#include "qf/installer/gui/probe_window.hpp"
#include "qf/installer/gui/window.hpp"
#include "qt_messages.hpp"

namespace gui = qf::installer::gui;

namespace {

// Failed checks are added up here rather than ending the run, so one bad picture does not keep the
// rest from being drawn.
int g_failures = 0;

// Runs the event loop for at least `ms`; a plain sleep would hold up the timers, bindings and
// frames that the grabs wait for.
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// `want` has to be lowercase "#rrggbb", the form QColor::name() gives. A null shot yields an
// invalid colour that matches neither value used here, so a failed grab is counted a second time.
void expect_colour(const QImage& shot, int x, int y, const char* want, const std::string& what) {
    const QString got = shot.pixelColor(x, y).name();
    if (got != QString::fromLatin1(want)) {
        std::fprintf(stderr, "%s: at %d,%d %s, want %s\n", what.c_str(), x, y, got.toLatin1().constData(), want);
        ++g_failures;
    }
}

// The wait lets the state just written reach the screen. The shot is returned even after a
// failure, and may then be null.
QImage grab(QQuickWindow* w, const QString& file) {
    spin(150);
    QImage shot = w->grabWindow();
    if (shot.isNull() || !shot.save(file)) {
        std::fprintf(stderr, "cannot grab or save %s\n", file.toLocal8Bit().constData());
        ++g_failures;
    }
    return shot;
}

// Each answer is given as detail, id, tone and label, and the cancel value is the id of the first.
// With three answers the focus runs from 0 to 2. The open flag is set last, after everything it
// reveals.
void question(gui::WindowState& s, bool detail) {
    s.set_modal_tone("warning");
    s.set_modal_title("The folder is not empty");
    s.set_modal_body("There are files in /home/deck/Games/Игра already. Installing here may overwrite some of them.");
    s.set_modal_detail(detail ? "Sample Game 1.0 · 24.1 GB" : "");
    s.set_modal_hint("Ⓐ is the safe answer, Ⓑ leaves the question");
    s.set_modal_cancel("safe");
    s.set_ask_actions({{"", "safe", "safe", "Choose another folder"},
                       {"Files with the same names are replaced", "other", "neutral", "Install here anyway"},
                       {"Everything in the folder is deleted first", "danger", "danger", "Empty the folder"}});
    s.set_focus_index(0);
    s.set_modal_kind("folder");
    s.set_modal_open(true);
}

// Each flag picks between a text and an empty string; main() draws the screen with both off, then
// with both on.
void error_screen(gui::WindowState& s, bool retry, bool result) {
    s.set_error_heading("INSTALL STOPPED · ERROR · AT STAGE 2 OF 4");
    s.set_error_title("The required Proton is missing");
    s.set_error_advice("Install Proton 11 from Steam (Library → Tools) and start the installer again.\n\n"
                       "Не удалось создать префикс: Proton 11 не найден");
    s.set_error_facts({{"INSTALLER", "0.9.0"},
                       {"GAME", "Sample Game · build 1.0"},
                       {"STAGE", "2 · Runtime"},
                       {"CODE", "PROTON_UNAVAILABLE"}});
    s.set_error_lines({"15:03:01 install: destination /home/deck/Games/Sample",
                       "15:03:02 stage 1: files checked",
                       "15:03:04 runtime: looking for Proton 11",
                       "15:03:05 error: stage 2 (Runtime) code=PROTON_UNAVAILABLE"});
    s.set_error_hint("Copy the error text or save the log and send it to the build's author.");
    s.set_error_status(result ? "The error text is on the clipboard" : "");
    s.set_error_retry_label(retry ? "Try again" : "");
    s.set_error_copy_label("Copy the error text");
    s.set_error_save_label("Save the log to a file");
    s.set_error_close_label("Close");
    s.set_focus_index(0);
    s.set_error_shown(true);
}

// Row 1 gets the odd name, the others count from 20: two rows give GE-Proton9-20 and
// GE-Proton10-32, and twenty end at GE-Proton9-39.
void choice(gui::WindowState& s, int rows, int focus) {
    std::vector<std::string> names;
    for (int i = 0; i < rows; ++i) names.push_back(i == 1 ? "GE-Proton10-32" : "GE-Proton9-" + std::to_string(20 + i));
    s.set_choice_title("Pick an installed Proton");
    s.set_choice_body("GE-Proton9-27 is wanted; any of these may run the game as well.");
    s.set_choice_cancel_label("Back to the question");
    s.set_choice_rows(names);
    s.set_focus_index(focus);
    s.set_choice_open(true);
}

// Resets only the open flags and the focus. Texts and tones stay as they were, so each function
// above has to write every field its screen depends on, as question() does with the tone and
// detail that main() changes later.
void close_all(gui::WindowState& s) {
    s.set_modal_open(false);
    s.set_error_shown(false);
    s.set_choice_open(false);
    s.set_focus_index(0);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the window is created, so that warnings from loading it are recorded too;
    // take() near the end collects them.
    qf::installer::qt_messages::record();
    if (argc < 2) {
        std::fprintf(stderr, "usage: qf-overlay-screens <out folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    auto created = gui::WizardWindow::create();
    if (!created) {
        std::fprintf(stderr, "window: %s\n", created.error().message.c_str());
        return 1;
    }
    // The first star unwraps the result, the second the pointer in it. Both references lead into
    // `created`, which has to outlive them.
    auto& w = **created;
    auto& s = w.state();
    QQuickWindow* win = w.window();
    win->show();

    struct Size { int w, h; };
    // One window serves all four rounds of mode and size, nine pictures each; with the probe's
    // three that makes 39 files.
    for (const bool mouse : {false, true}) {
        const char* mode = mouse ? "mouse" : "gamepad";
        s.set_mouse_mode(mouse);
        for (const Size size : {Size{1280, 800}, Size{1024, 640}}) {
            // The minimum goes first: with 1280x800 still in force from the round before, the
            // resize to 1024x640 would be held at the larger size.
            win->setMinimumSize(QSize(size.w, size.h));
            win->resize(size.w, size.h);
            spin(100);
            const QString tail = QStringLiteral("-%1x%2.png").arg(size.w).arg(size.h);
            const auto name = [&](const char* screen) {
                return out + QStringLiteral("/%1-%2").arg(QLatin1String(mode), QLatin1String(screen)) + tail;
            };
            const std::string tag = std::string(mode) + " " + std::to_string(size.w);

            close_all(s);
            question(s, true);
            QImage shot = grab(win, name("modal"));
            // Mouse mode dims the window behind the question, while gamepad mode shows a page of
            // its own, so the same corner has a different colour in each.
            if (mouse) {
                // The scrim's corner, over the mouse frame's header.
                expect_colour(shot, 2, 2, "#010202", tag + " scrim over the window");
            } else {
                expect_colour(shot, 3, 3, "#08090c", tag + " question page");
            }
            // From here the question stays open and only single fields change, so the next three
            // pictures build on each other: the focus remains on answer 2 through the danger and
            // info tones.
            s.set_focus_index(2);
            grab(win, name("modal-focus-danger"));
            s.set_modal_tone("danger");
            s.set_modal_detail("");
            grab(win, name("modal-danger"));
            s.set_modal_tone("info");
            grab(win, name("modal-info"));

            close_all(s);
            error_screen(s, false, false);
            shot = grab(win, name("error"));
            expect_colour(shot, 3, 3, "#08090c", tag + " error screen");
            close_all(s);
            error_screen(s, true, true);
            grab(win, name("error-retry"));

            close_all(s);
            choice(s, 2, 0);
            grab(win, name("choice"));
            close_all(s);
            choice(s, 20, 12);
            grab(win, name("choice-scrolled"));
            // The rows are numbered 0 to 19, so 20 is one past the last: the way back to the
            // question.
            s.set_focus_index(20);
            grab(win, name("choice-back"));
        }
    }
    close_all(s);
    win->hide();

    auto probe = gui::ProbeWindow::create();
    if (!probe) {
        std::fprintf(stderr, "probe: %s\n", probe.error().message.c_str());
        return 1;
    }
    // Held here as well, since the six names are added only after the first grab; that picture
    // shows the probe before any input.
    auto lines = std::make_shared<gui::ProbeLines>();
    (*probe)->set_lines(lines);
    QQuickWindow* pw = (*probe)->window();
    pw->resize(1280, 800);
    pw->show();
    pw->requestActivate();
    spin(100);
    grab(pw, out + QStringLiteral("/probe-probe-1280x800.png"));
    for (const char* name : {"Enter", "↑ Up", "Tab", "a", "клик мыши", "Escape"}) lines->add(name);
    // These names must match properties the probe window declares. For an unknown name
    // setProperty() merely creates a dynamic property, and the tick would be absent from the
    // picture without an error.
    pw->setProperty("seenEnter", true);
    pw->setProperty("seenUp", true);
    pw->setProperty("seenTab", true);
    pw->setProperty("seenEscape", true);
    pw->setProperty("seenClick", true);
    grab(pw, out + QStringLiteral("/probe-probe-ticked-1280x800.png"));
    pw->resize(1024, 640);
    grab(pw, out + QStringLiteral("/probe-probe-1024x640.png"));
    pw->hide();

    // A screen that printed a Qt warning is drawn wrong somewhere.
    for (const auto& line : qf::installer::qt_messages::take()) {
        std::fprintf(stderr, "FAIL: the window printed: %s\n", line.c_str());
        ++g_failures;
    }
    if (g_failures) std::fprintf(stderr, "%d check(s) failed\n", g_failures);
    // The count is not returned itself, because exit statuses are commonly cut to eight bits and
    // 256 failures would then read as success. Status 2 is kept for a missing argument.
    return g_failures ? 1 : 0;
}

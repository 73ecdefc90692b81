// Grabs every frame screen of the wizard window offscreen into
// <out>/<mode>-<screen>-<W>x<H>.png, with the texts the driver would show,
// for looking at them.

// Before Qt: the install header has a function named like a Qt keyword.
#include "qf/installer/driver/finish_fill.hpp"
#include "qf/installer/driver/view.hpp"
#include "qf/installer/driver/wizard.hpp"
#include "qf/installer/i18n.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "qf/installer/gui/finish_focus.hpp"
#include "qf/installer/gui/main_window.hpp"
#include "qf/installer/gui/window.hpp"
#include "qt_messages.hpp"

namespace gui = qf::installer::gui;
namespace driver = qf::installer::driver;
namespace i18n = qf::installer::i18n;
namespace render = qf::installer::render;
namespace stages = qf::installer::stages;
using qf::installer::i18n::Catalog;

namespace {

// Runs the event loop by hand for at least that many milliseconds, since no exec() is running in
// this program. Layout, bindings and animations move on only while events are processed, so a grab
// taken straight after a state change would show the old picture. The 10 ms cap on each pass lets
// the elapsed time be checked again under a steady flow of events.
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Builds one sample row. The group heading and new_group are the caller's to keep in step:
// new_group is true on the first row of a group and false on the ones that follow, as with "ru"
// and "en" in fill(). The defaults let plain rows stop after ticked.
gui::ChoiceRow row(std::string id, std::string title, std::string group, bool new_group, std::string mode,
                   bool ticked, bool locked = false, std::string detail = {}, std::string size = {},
                   bool recommended = false) {
    gui::ChoiceRow r;
    r.id = std::move(id);
    r.title = std::move(title);
    r.group = std::move(group);
    r.new_group = new_group;
    r.mode = std::move(mode);
    r.ticked = ticked;
    r.locked = locked;
    r.description = std::move(detail);
    r.size_text = std::move(size);
    r.recommended = recommended;
    return r;
}

// The common starting state under the single screens. It picks no screen by itself; a setup does
// that afterwards. It may run twice for one shot: shoot() calls it in Russian, and a setup for
// another language calls it again to overwrite the texts. The sample rows stay Russian in both
// languages, while titles, notes and rail follow lang.
void fill(gui::WindowState& s, const std::string& lang) {
    s.set_lang(lang);
    s.set_words(qf::installer::driver::shell_words(lang));
    s.set_game_title("Pathfinder: Wrath of the Righteous");
    // Goes with the six rail titles below, which the setups address as step indices 0 to 5:
    // language is 0, ready is 4, install is 5.
    s.set_step_count(6);
    s.set_rail_titles(lang == "ru" ? std::vector<std::string>{"Язык", "Что установить", "Настройка", "Папка",
                                                              "Готово", "Установка"}
                                   : std::vector<std::string>{"Language", "Components", "Setup", "Folder",
                                                              "Ready", "Install"});
    const auto c = Catalog::load(lang);
    s.set_components_title(c.get("components.title"));
    s.set_components_summary("31.4 GB · " + c.get("components.size"));
    s.set_components_recommended(c.get("components.recommended"));
    s.set_components_note(c.get("components.note"));
    // Empty in the base state; the components-banner shot puts a text here from its setup, which
    // runs after this.
    s.set_components_problem("");
    // The order matters to other shots: components-long-name rewrites rows 3 and 4, and
    // components-focused probes the second card. Between them the rows cover a locked choice, a
    // pick of one out of two, an unticked extra with a description, and recommended ones.
    s.set_components_rows({
        row("base", "Основная игра", "ИГРА", true, "any", true, true, "Файлы игры и запуск", "28.1 GB"),
        row("ru", "Русский", "ЯЗЫК ТЕКСТА", true, "one", true, false, {}, "120 MB", true),
        row("en", "English", "ЯЗЫК ТЕКСТА", false, "one", false),
        row("voice", "Русская озвучка", "ОЗВУЧКА", true, "any", false, false,
            "Полная озвучка диалогов студией; занимает много места", "3.2 GB"),
        row("hd", "HD-текстуры", "ДОПОЛНЕНИЯ", true, "any", true, false, {}, "1.1 GB", true),
    });
    s.set_settings_title(c.get("settings.title"));
    s.set_settings_note(c.get("settings.note"));
    s.set_settings_rows({row("skip-intro", "Пропускать вступительные ролики", "", false, "any", true),
                         row("fps", "Показывать счётчик кадров", "", false, "any", false)});
    qf::installer::driver::fill_start_sheet(s, c, true);
}

// --- Choice and ready steps ----------------------------------------------------
//
// The gamepad components list in its states and the ready step in both modes,
// into <out>/<mode>-<screen>-<state>-<W>x<H>.png; a few pixels are probed: the
// mid-edge of the focused element is the focus colour, a card shows its fill.

// The visible items of that name, in tree order.
void items_named(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& found) {
    // A hidden item ends the search of its whole subtree, so a name that also occurs on a page not
    // being shown is not counted.
    if (root == nullptr || !root->isVisible()) return;
    // Added before its children are searched, and the search goes on below a match, so nth counts
    // parents ahead of the items inside them.
    if (root->objectName() == name) found.push_back(root);
    for (QQuickItem* child : root->childItems()) items_named(child, name, found);
}

// nth counts from 0: with two visible cards, 1 gives the second and 2 gives null. Callers rely on
// null to mean that the item is not on the screen.
QQuickItem* item_named(QQuickItem* root, const QString& name, std::size_t nth = 0) {
    std::vector<QQuickItem*> found;
    items_named(root, name, found);
    return nth < found.size() ? found[nth] : nullptr;
}

// A pixel of the grab, at a point of the named item (in its own
// coordinates); invalid when the item is not there.
QColor probe(const QImage& image, QQuickItem* item, QPointF at) {
    if (item == nullptr) return {};
    // Scene coordinates are used directly as pixel positions. That holds because shoot() turns
    // away a grab whose width differs from the window width asked for, as happens at a pixel ratio
    // other than 1.
    const QPointF p = item->mapToScene(at);
    const int x = static_cast<int>(p.x()), y = static_cast<int>(p.y());
    // A point outside the picture gives the same invalid colour as a missing item, so both end up
    // as a failed probe in grab_steps().
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return {};
    return image.pixelColor(x, y);
}

// One expected pixel on a grabbed screen, checked by grab_steps() after the file is saved.
struct Probe {
    QString item;
    QPointF at;        // from the item's top left; a negative value counts from its right or bottom end
    // Compared exactly, with no tolerance, so the point has to lie on a flat area or edge and away
    // from text and smoothed corners.
    const char* colour;
    std::size_t nth = 0;  // which of the items of that name
};

// A screen of the choice and ready steps. setup runs before the window is resized, after runs once
// the page has had time to appear. Both are called without a test for emptiness, and calling an
// empty std::function throws, so a shot with nothing to do there passes a lambda that does
// nothing.
struct StepShot {
    std::string name;
    bool mouse;    // which modes take it
    bool gamepad;
    std::function<void(gui::WindowState&)> setup;
    // Runs before the second wait in shoot(), so whatever it moves has time to settle before the
    // grab.
    std::function<void(gui::WindowState&)> after;  // once the page is up (focus moves)
    std::vector<Probe> probes;
};

// The window sizes each mode is grabbed at.
std::vector<std::pair<int, int>> sizes_of(bool mouse) {
    // The smaller mouse size shows how the layouts cope with less room. grab_finish() does not use
    // this list: it takes both sizes in both modes.
    if (mouse) return {{1280, 800}, {1024, 640}};
    return {{1280, 800}};
}

// One screen: the Russian sample in the mode, `setup`, the window at the
// size, then `after` (when given) once the screen is up; the grab is saved
// as <out>/<mode>-<name>-<W>x<H>.png. A null image when it could not be
// grabbed or saved (said on stderr).
QImage shoot(gui::WizardWindow& w, const QString& out, bool mouse, std::pair<int, int> size, const std::string& name,
             const std::function<void(gui::WindowState&)>& setup, const std::function<void()>& after, QString& file) {
    // All shots share one window and one state, so each has to rebuild the state from the start.
    // The file name is written to `file` before the grab is checked, which lets the caller and the
    // error message name it even when the result is null.
    QQuickWindow* window = w.window();
    const auto [width, height] = size;
    auto& s = w.state();
    // Clears what the shot before left behind, such as an open question or an error screen, which
    // fill() does not touch.
    s.reset();
    fill(s, "ru");
    s.set_mouse_mode(mouse);
    // Comes after the base texts and the mode, so a setup can override any of them.
    setup(s);
    // A minimum size above the one wanted would hold the resize back, and the width check below
    // would then reject the picture.
    window->setMinimumSize(QSize(0, 0));
    window->resize(width, height);
    // The page has to exist before `after` runs: key presses and scrolling act on items that are
    // created and laid out in this wait.
    spin(150);
    // Shots without an `after` skip the second wait, which keeps the whole run shorter.
    if (after) {
        after();
        spin(150);
    }
    const QImage image = window->grabWindow();
    // For the mouse mode, the name components and 1280 by 800 this gives
    // <out>/mouse-components-1280x800.png. The three texts are put in by one call, so a percent
    // sign in the output path is not taken for a placeholder while the others are filled.
    file = QStringLiteral("%1/%2-%3-%4x%5.png")
               .arg(out, mouse ? QStringLiteral("mouse") : QStringLiteral("gamepad"), QString::fromStdString(name))
               .arg(width)
               .arg(height);
    // The width test catches a display scale: at a ratio of 2 a 1280 window is grabbed 2560 wide,
    // and the probes would read the wrong pixels. Saving comes last, so a rejected picture leaves
    // no new file.
    if (image.isNull() || image.width() != width || !image.save(file)) {
        std::fprintf(stderr, "could not grab %s\n", file.toLocal8Bit().constData());
        return {};
    }
    return image;
}

// A row of the ready step's contents or changes. Contents rows carry a size and no tone; change
// rows leave the size empty and use "warn".
gui::ReadyRow ready_row(std::string size, std::string text, std::string tone = {}) {
    gui::ReadyRow r;
    r.size_text = std::move(size);
    r.text = std::move(text);
    r.tone = std::move(tone);
    return r;
}

// Puts the ready step over a state that fill() has already prepared, in the same language. With
// full false it stops after the labels, one medium and the total size; the variants below start
// from that short form and add or clear what they need.
void fill_ready(gui::WindowState& s, bool full, const std::string& lang = "ru") {
    const auto c = Catalog::load(lang);
    s.set_screen("ready");
    s.set_step_index(4);
    // Pairs each setter with its catalogue key, so a new label is one more entry here. The pointer
    // type fixes the signature: a setter has to be a non-const member that takes a std::string by
    // value and returns nothing.
    for (const auto& [set, key] : std::vector<std::pair<void (gui::WindowState::*)(std::string), const char*>>{
             {&gui::WindowState::set_ready_title, "ready.title"},
             {&gui::WindowState::set_ready_contents, "ready.contents"},
             {&gui::WindowState::set_ready_changes, "ready.changes"},
             {&gui::WindowState::set_ready_verify, "ready.verify"},
             {&gui::WindowState::set_ready_verify_note, "ready.verify-note"},
             {&gui::WindowState::set_ready_close_steam, "ready.close-steam"},
             {&gui::WindowState::set_ready_close_steam_note, "ready.close-steam-note"},
             {&gui::WindowState::set_ready_blocked, "ready.blocked"},
             {&gui::WindowState::set_ready_depots, "ready.depots"},
             {&gui::WindowState::set_ready_depots_note, "ready.depots-note"}}) {
        (s.*set)(c.get(key));
    }
    gui::MediumView internal;
    internal.label = c.get("destination.internal-label");
    internal.usable = true;
    s.set_media({internal});
    // Index into the one-item list set just above.
    s.set_chosen_medium(0);
    s.set_ready_size_text("31.4 GB");
    // From here on come the parts a small package may lack: contents, changes, the runtime, an
    // installed base game, depots and the Steam notice.
    if (!full) return;
    s.set_ready_contents_rows({ready_row("28.1 GB", "Основная игра"), ready_row("120 MB", "Русский"),
                               ready_row("3.2 GB", "Русская озвучка")});
    s.set_ready_change_rows({ready_row("", c.get("ready.steam-restart"), "warn"),
                             ready_row("", c.get("ready.change-prefix"), "warn"),
                             ready_row("", "Ярлык «Pathfinder: Wrath of the Righteous» появится в Steam", "warn")});
    s.set_runtime_status("Нужен Proton 9.0, но его нет ни в системе, ни в сборке");
    s.set_runtime_detail("Установлено: Proton 8.0, Proton Experimental");
    s.set_runtime_check_label(c.get("ready.runtime-check"));
    s.set_runtime_install_label(c.get("ready.runtime-install"));
    // Not ready but needed is the state that asks for a runtime; runtime_present() turns ready to
    // true afterwards for the opposite picture.
    s.set_runtime_ready(false);
    s.set_runtime_needed(true);
    s.set_already_installed_shown(true);
    // The base game is found and still going to be installed again; fill_ready_many() shows the
    // other choice, with the base skipped.
    s.set_base_skipped(false);
    s.set_ready_base_label(c.get("ready.base-fresh"));
    s.set_ready_base_action(c.get("ready.base-fresh-action"));
    gui::DepotChoice dx;
    // One ticked and one unticked, so both looks of a depot row are in the same picture.
    dx.name = "DirectX Jun2010";
    dx.ticked = true;
    gui::DepotChoice vc;
    vc.name = "VCRedist 2019";
    vc.ticked = false;
    s.set_depots({dx, vc});
    s.set_steam_must_close(true);
    // Steam has to close but the option is off, which is the state where the step has something to
    // say about it.
    s.set_close_steam(false);
}

// The ready step of a package of eleven modules over an installed base
// game, in the language.
void fill_ready_many(gui::WindowState& s, const std::string& lang) {
    // Fills again because shoot() has already filled in Russian; for "en" this call is what
    // replaces the rail, titles and words. fill_ready() then gets the same language and stays in
    // its short form.
    fill(s, lang);
    fill_ready(s, false, lang);
    const auto c = Catalog::load(lang);
    std::vector<gui::ReadyRow> rows;
    // Sizes grow by 40 MB a row, from 120 MB for the first to 520 MB for the eleventh, and the
    // titles count from 1, so rows are easy to tell apart.
    for (int i = 0; i < 11; ++i)
        rows.push_back(ready_row(std::to_string(120 + i * 40) + " MB",
                                 (lang == "ru" ? "Дополнение " : "Extra ") + std::to_string(i + 1)));
    s.set_ready_contents_rows(rows);
    s.set_ready_change_rows({ready_row("", c.get("ready.steam-restart"), "warn")});
    s.set_already_installed_shown(true);
    // Skipped here, unlike in the full form, so the row offers to install the base game afresh.
    s.set_base_skipped(true);
    s.set_ready_base_label(c.get("ready.base-fresh"));
    s.set_ready_base_action(c.get("ready.base-fresh-action"));
    s.set_steam_must_close(true);
    s.set_focus_index(0);
}

// The ready step of a fix package whose game "Rich Game" is not installed
// here, in the language: the reason, no rows or figures of an install.
void fix_missing(gui::WindowState& s, const std::string& lang) {
    // The order is fill, fill_ready, then the clearing: fill_ready() puts in the usual title, a
    // size and a medium, and would bring them back if it ran later.
    fill(s, lang);
    fill_ready(s, false, lang);
    const auto c = Catalog::load(lang);
    s.set_ready_title(c.get("ready.fix-title"));
    s.set_ready_contents_rows({});
    s.set_ready_change_rows({});
    s.set_ready_size_text("");
    // Takes away the medium fill_ready() added, so the page offers no place to install to.
    s.set_media({});
    // The reason goes in as the location problem; the shots then look for an item named fixProblem
    // to see that it is drawn.
    s.set_location_problem(i18n::fill(c.get("ready.fix-not-installed"), "{name}", "Rich Game"));
    s.set_focus_index(0);
}

// The ready step of a head whose module folder is not beside it.
void package_missing(gui::WindowState& s, const std::string& lang) {
    // Clears the step in the same way as fix_missing(), and differs in its title and reason.
    fill(s, lang);
    fill_ready(s, false, lang);
    const auto c = Catalog::load(lang);
    s.set_ready_title(c.get("ready.pack-title"));
    s.set_ready_contents_rows({});
    s.set_ready_change_rows({});
    s.set_ready_size_text("");
    s.set_media({});
    // The sentence has four placeholders, and each call fills one and feeds its result to the
    // next. The last one is filled straight into the setter.
    std::string text = i18n::fill(c.get("ready.pack-missing"), "{module}", "demo.base");
    text = i18n::fill(text, "{folder}", "/home/deck/Downloads");
    text = i18n::fill(text, "{sibling}", "/home/deck/Downloads/demo");
    s.set_location_problem(i18n::fill(text, "{head}", "demo.run"));
    s.set_focus_index(0);
}

// Changes the runtime part after fill_ready(s, true), which set the missing-runtime state; called
// before it, these values would be overwritten.
void runtime_present(gui::WindowState& s) {
    const auto c = Catalog::load("ru");
    s.set_runtime_status("Запускается на Proton 9.0 — установлен");
    s.set_runtime_detail("");
    // Empty, to take back the install button's label that the full form set.
    s.set_runtime_install_label("");
    s.set_runtime_ready(true);
    // Stays true so that the runtime block is still drawn, now with its good news; the
    // ready-present shot probes it for a different fill colour than ready-full does.
    s.set_runtime_needed(true);
    s.set_steam_must_close(false);
}

// A list long enough to scroll, all in one group: new_group is true for row 0 alone. Every third
// row is ticked, so with n = 20 these are 0, 3, 6, 9, 12, 15 and 18. The same n gives the same
// rows again, which components-picked relies on when it rebuilds them.
std::vector<gui::ChoiceRow> many_rows(int n) {
    std::vector<gui::ChoiceRow> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back(row("m" + std::to_string(i), "Дополнение " + std::to_string(i + 1), "ДОПОЛНЕНИЯ", i == 0,
                           "any", i % 3 == 0, false, {}, std::to_string(100 + i) + " MB"));
    return rows;
}

// Takes the shots of its table in each mode they ask for, then checks their probes. The number
// returned mixes two kinds of failure: one for a picture that could not be taken, and one for each
// pixel of the wrong colour.
int grab_steps(gui::WizardWindow& w, const QString& out) {
    QQuickWindow* window = w.window();
    // The inner lambda copies f, because it is stored in the table and runs long after this call
    // has returned.
    const auto focus_on = [](int f) { return [f](gui::WindowState& s) { s.set_focus_index(f); }; };
    // Fills the `after` slot of shots that need no step there, since that slot is called without a
    // check.
    const auto nothing = [](gui::WindowState&) {};
    // Each entry gives name, mouse, gamepad, setup, after and probes. A name may appear twice when
    // the modes differ: ready-many is listed once for the gamepad with a probe and once for the
    // mouse without, and the mode in the file name keeps the two pictures apart.
    const std::vector<StepShot> shots = {
        {"components-banner", false, true,
         [](gui::WindowState& s) {
             s.set_screen("components");
             s.set_step_index(1);
             // Overrides the empty problem from fill(), which is what brings the banner up.
             s.set_components_problem("Русская озвучка требует основную игру той же версии");
         },
         nothing, {}},
        {"components-locked", false, true,
         [](gui::WindowState& s) {
             s.set_screen("components");
             s.set_step_index(1);
         },
         focus_on(0), {}},
        {"components-focused", false, true,
         [](gui::WindowState& s) {
             // Focus index 1 lights the second card, so both probes use nth 1: one reads the focus
             // colour a pixel inside the left edge, the other the card's fill 30 pixels in from
             // its right edge.
             s.set_screen("components");
             s.set_step_index(1);
         },
         focus_on(1), {{"card", {1, 28}, "#f2b457", 1}, {"card", {-30, 10}, "#2a1e0e", 1}}},
        {"components-scrolled", false, true,
         [](gui::WindowState& s) {
             s.set_screen("components");
             s.set_step_index(1);
             // The note is emptied to leave the room to the list of twenty rows.
             s.set_components_note("");
             s.set_components_rows(many_rows(20));
         },
         [&w](gui::WindowState&) {
             // The presses go through the window's own key handling instead of setting the focus
             // index, so the picture shows where the list scrolls in answer to keys.
             for (int i = 0; i < 15; ++i) w.main_window().pressKey(Qt::Key_Down);
         },
         {}},
        // A pick rebuilds the rows: the picked row stays where it was.
        {"components-picked", false, true,
         [](gui::WindowState& s) {
             s.set_screen("components");
             s.set_step_index(1);
             s.set_components_note("");
             s.set_components_rows(many_rows(20));
         },
         [&w](gui::WindowState& s) {
             // The same fifteen presses as in components-scrolled, so the two pictures can be laid
             // side by side: the pick should change the tick and leave the scrolling as it was.
             for (int i = 0; i < 15; ++i) w.main_window().pressKey(Qt::Key_Down);
             // Lets the list finish moving before its rows are replaced. The wait in shoot() comes
             // only after this lambda has returned, too late for that.
             spin(100);
             auto rows = many_rows(20);
             // Row 15 starts ticked, since 15 divides by 3, so this unticks it. The other nineteen
             // rows are the same as before.
             rows[15].ticked = !rows[15].ticked;
             s.set_components_rows(rows);
         },
         {}},
        // Eleven modules put the verify card below the fold: the gamepad
        // page opens with it, its first focus stop, in view; the mouse step
        // opens at its heading and shows the card once the keys move; the
        // base game row's button is reached by keys (the mouse step's: the
        // gamepad page's answers a touch).
        {"ready-many", false, true, [](gui::WindowState& s) { fill_ready_many(s, "ru"); }, nothing,
         {{"verify", {1, -42}, "#f2b457"}}},
        {"ready-many", true, false, [](gui::WindowState& s) { fill_ready_many(s, "ru"); }, nothing, {}},
        {"ready-many-en", true, true, [](gui::WindowState& s) { fill_ready_many(s, "en"); }, nothing, {}},
        {"ready-many-base", true, false, [](gui::WindowState& s) { fill_ready_many(s, "ru"); },
         [](gui::WindowState& s) { s.set_focus_index(s.ready_base_slot()); }, {}},
        {"ready-full", true, true, [](gui::WindowState& s) { fill_ready(s, true); }, focus_on(3),
         {{"checkButton", {1, -20}, "#f2b457"}, {"runtime", {-20, 5}, "#332b12"}}},
        {"ready-minimal", true, true, [](gui::WindowState& s) { fill_ready(s, false); }, focus_on(0),
         {{"verify", {1, -42}, "#f2b457"}}},
        {"ready-present", true, true,
         [](gui::WindowState& s) {
             // The full form has to come first: it sets the runtime as missing, and
             // runtime_present() then turns that round.
             fill_ready(s, true);
             runtime_present(s);
         },
         nothing, {{"runtime", {-20, 8}, "#12301f"}}},
        // A fix whose game is not installed here: the page says why, first,
        // and offers no Install.
        {"ready-fix-missing", true, true, [](gui::WindowState& s) { fix_missing(s, "ru"); }, nothing,
         {{"fixProblem", {-20, 5}, "#332b12"}}},
        {"ready-fix-missing-en", true, true, [](gui::WindowState& s) { fix_missing(s, "en"); }, nothing,
         {{"fixProblem", {-20, 5}, "#332b12"}}},
        // A head without its module folder: the page says which and where.
        {"ready-pack-missing", true, true, [](gui::WindowState& s) { package_missing(s, "ru"); }, nothing,
         {{"fixProblem", {-20, 5}, "#332b12"}}},
        {"ready-pack-missing-en", true, true, [](gui::WindowState& s) { package_missing(s, "en"); }, nothing,
         {{"fixProblem", {-20, 5}, "#332b12"}}},
        {"ready-verify", true, true,
         [](gui::WindowState& s) {
             fill_ready(s, false);
             // Ticks the option, and the focus goes to index 2. The probe accordingly reads the
             // card's fill near its top right and not the focus colour at its edge.
             s.set_verify_install(true);
         },
         focus_on(2), {{"verify", {-40, 10}, "#2a1e0e"}}},
    };

    int failures = 0;
    for (const bool mouse : {true, false}) {
        for (const auto& size : sizes_of(mouse)) {
            for (const auto& shot : shots) {
                // A shot that does not belong to this mode is passed over and does not count as a
                // failure.
                if (mouse ? !shot.mouse : !shot.gamepad) continue;
                QString file;
                // A lambda is passed here for every shot, even those whose `after` does nothing,
                // so these shots go through both waits in shoot().
                const QImage image = shoot(w, out, mouse, size, shot.name, shot.setup,
                                           [&] { shot.after(w.state()); }, file);
                // Counts once and skips the probes, because there is no picture to read them from.
                if (image.isNull()) {
                    ++failures;
                    continue;
                }
                for (const auto& p : shot.probes) {
                    // No events are processed between the grab and this lookup, so the item still
                    // stands where the picture shows it.
                    QQuickItem* item = item_named(window->contentItem(), p.item, p.nth);
                    // A copy, since the table is const and a negative value is turned into a real
                    // position separately for each mode and size.
                    QPointF at = p.at;
                    if (item != nullptr) {
                        // Negative values count back from the far end, each axis by itself. With
                        // {1, -42} on an item 84 high, x stays 1 and y becomes 42, the middle of
                        // the left edge. Zero still means the left or top end.
                        if (at.x() < 0) at.setX(item->width() + at.x());
                        if (at.y() < 0) at.setY(item->height() + at.y());
                    }
                    // For a missing item this is an invalid colour, which differs from the
                    // expected one, so an item that was not drawn fails the probe and is printed
                    // as "missing".
                    const QColor got = probe(image, item, at);
                    if (got != QColor(QString::fromLatin1(p.colour))) {
                        std::fprintf(stderr, "%s: %s at (%g, %g) is %s, not %s\n", file.toLocal8Bit().constData(),
                                     p.item.toLocal8Bit().constData(), at.x(), at.y(),
                                     got.isValid() ? got.name().toLocal8Bit().constData() : "missing", p.colour);
                        // Goes on with the remaining probes, so one run reports all the wrong
                        // pixels of a screen.
                        ++failures;
                    }
                }
            }
        }
    }
    return failures;
}

// A screen that main() takes in both modes, apart from the sheet ones. Unlike a StepShot it has no
// probes, and its last step works on the drawn items, not on the state.
struct Shot {
    std::string name;  // the screen part of the file name
    std::function<void(gui::WindowState&)> setup;
    // Moves the drawn items once they are there (scrolls, for example).
    std::function<void(QQuickItem*)> arrange = {};
};

// --- the demonstration page of blocks ------------------------------------------------

// The driver's page of every block, as it projects it (no asset folder).
void demo_blocks(gui::WindowState& s) {
    namespace render = qf::installer::render;
    render::RenderInput input;
    input.lang = "ru";
    input.metrics = &driver::sample_metrics();
    input.log = &driver::sample_log();
    s.set_page_blocks(render::project_with(driver::demo_page(), input));
    // Set by hand: the projection returns the blocks without a count of their focus stops, so a
    // change to the demonstration page may need a new number here.
    s.set_block_focus_count(4);
}

// The page scrolled to its log, and the log scrolled up so that its pill
// shows.
void read_the_log(QQuickItem* root) {
    // The log has a different name in each mode, and the search skips hidden items, so the first
    // name found is the one on the screen. With neither there, the page is left as it is.
    QQuickItem* log = item_named(root, "richLogGamepad");
    if (log == nullptr) log = item_named(root, "richLogMouse");
    if (log == nullptr) return;
    // The scrolling page also goes by two names; "view" is tried when there is no visible
    // "pageScroll".
    QQuickItem* page = item_named(root, "pageScroll");
    if (page == nullptr) page = item_named(root, "view");
    if (page != nullptr) {
        // Measured against the page's contentItem, which moves along with the scrolling. The
        // result is therefore the log's place within the content, the same scale as contentY,
        // however far the page is scrolled already.
        const QPointF at = log->mapToItem(qobject_cast<QQuickItem*>(page->property("contentItem").value<QObject*>()), QPointF(0, 0));
        // The furthest the page can scroll. It goes below zero when the content is shorter than
        // the view, which is why the next line also holds the result at 0 or above.
        const double most = page->property("contentHeight").toDouble() - page->height();
        // Leaves 160 pixels above the log where the page allows it. With 1400 of content in a view
        // of 600 the limit is 800: a log at 900 gives 740, a log at 1000 would give 840 and is
        // held at 800.
        page->setProperty("contentY", std::max(0.0, std::min(most, at.y() - 160)));
    }
    // Searched for inside the log, so a "scroll" elsewhere on the page is not taken by mistake. A
    // position of 24 is close to the top, which leaves the end of the log out of view.
    if (QQuickItem* scroll = item_named(log, "scroll")) scroll->setProperty("contentY", 24);
}

// A licence page of 30,000 characters.
void long_licence(gui::WindowState& s) {
    std::string text;
    // The limit counts bytes, and a Cyrillic letter takes two of them in UTF-8. The line number in
    // each row shows how far down a picture was taken.
    for (int i = 1; text.size() < 30000; ++i) {
        text.append("Строка ").append(std::to_string(i)).append(" лицензии: условия, с которыми соглашается игрок.\n");
        // A blank line after each twelfth row breaks the text into paragraphs.
        if (i % 12 == 0) text += "\n";
    }
    // A closing line of its own, so the licence-long-end picture shows plainly whether the
    // scrolling reached the end.
    text += "Последняя строка лицензии.";
    qf::installer::render::BlockView heading, body;
    heading.kind = "heading";
    heading.text_d = "Лицензия";
    body.kind = "text";
    body.text_d = std::move(text);
    s.set_page_blocks({heading, body});
    // Neither of the two blocks is a focus stop, so the page can be moved only by scrolling.
    s.set_block_focus_count(0);
}

// The page scrolled to its end.
void page_end(QQuickItem* root) {
    // The same two names for the scrolling page as in read_the_log().
    QQuickItem* page = item_named(root, "pageScroll");
    if (page == nullptr) page = item_named(root, "view");
    if (page == nullptr) return;
    // Content shorter than the view would give a negative position; it is held at 0, the top.
    page->setProperty("contentY", std::max(0.0, page->property("contentHeight").toDouble() - page->height()));
}

// The error screen of a plugin that stopped the install with a long reason.
void plugin_error(gui::WindowState& s) {
    // The 520 letters without a space give the layout a word it can't wrap at a blank. The same
    // reason goes into both the advice and a log line, so both places are put to the test.
    const std::string reason = std::string("не удалось записать настройки игры: файл ~/.config/Sample/settings.ini "
                                           "занят другим процессом, а его копия в папке сохранений повреждена; "
                                           "проверьте права на папку и повторите. Подробности: ")
                                   .append(520, 'x');
    // The texts of this screen are written out here and do not come from the catalogue, so it
    // exists in Russian alone; plugin_error_before() is the one built for either language.
    s.set_error_heading("УСТАНОВКА ОСТАНОВЛЕНА · ОШИБКА · НА ЭТАПЕ 4 ИЗ 4");
    s.set_error_title("Шаг настройки не выполнился");
    s.set_error_advice(std::string("Игра распакована, но один из шагов настройки завершился ошибкой. Строка ниже "
                                   "называет его.\n\nШаг «breaker» не выполнился: ")
                           .append(reason)
                           .append(" (завершился с кодом 3)"));
    s.set_error_facts({{"УСТАНОВЩИК", "0.9.0"}, {"ИГРА", "Sample Game · sample.basegame"}, {"ЭТАП", "4 · Скрипты"},
                       {"КОД", "PLUGIN_FAILED"}});
    s.set_error_lines({"15:03:01 breaker: начинаю", std::string("15:03:02 breaker: ").append(reason), "15:03:02 breaker: завершился с кодом 3"});
    s.set_error_hint("Всё, что нужно для сообщения об ошибке, уже в кадре — можно просто сфотографировать экран.");
    s.set_error_status("");
    // No retry is offered for this error, while copy, save and close keep their labels.
    s.set_error_retry_label("");
    s.set_error_copy_label("Скопировать текст ошибки");
    s.set_error_save_label("Сохранить лог в файл");
    s.set_error_close_label("Закрыть");
    // Set last, once the texts are in place. The callers have already put the state on the install
    // screen with install state 5.
    s.set_error_shown(true);
}

// The error screen of a required setup step that failed before the unpack,
// in the language.
void plugin_error_before(gui::WindowState& s, const std::string& lang) {
    // Replaces the Russian base texts from shoot(), so that the parts of the window around the
    // error are in the same language as the error itself.
    fill(s, lang);
    const auto c = Catalog::load(lang);
    // The inner call puts in the stage number and the outer one the total, giving stage 1 of 4
    // behind the general heading.
    s.set_error_heading(c.get("error.heading") + " · " +
                        i18n::fill(i18n::fill(c.get("error.heading-stage"), "{n}", "1"), "{total}", "4"));
    s.set_error_title(c.get("error.plugin.title"));
    // Made of two paragraphs: what a failure before the unpack means, then the step and its
    // reason. The reason is itself a filled text, so the exit code 3 goes in first and the
    // finished sentence becomes {why}.
    s.set_error_advice(c.get("error.plugin.advice-before") + "\n\n" +
                       i18n::fill(i18n::fill(c.get("error.plugin.failed"), "{name}", "check"), "{why}",
                                  i18n::fill(c.get("error.plugin.exit"), "{n}", "3")));
    s.set_error_facts({{c.get("error.fact.installer"), "0.9.0"},
                       {c.get("error.fact.game"), "Sample Game · sample.basegame"},
                       {c.get("error.fact.stage"), "1 · " + c.get("stage.preparing")},
                       {c.get("error.fact.code"), "PLUGIN_FAILED"}});
    s.set_error_lines({"15:03:01 Preflight", "15:03:01 PreInstallPlugins", "15:03:01 plugin check started",
                       "15:03:02 check: завершился с кодом 3"});
    s.set_error_hint(c.get("error.hint"));
    s.set_error_status("");
    s.set_error_retry_label("");
    s.set_error_copy_label(c.get("error.copy"));
    s.set_error_save_label(c.get("error.save"));
    s.set_error_close_label(c.get("error.close"));
    s.set_error_shown(true);
}

// A run stopped with a delete during its unpack, over a release installed
// before: the unpack's chip stays lit, the bar at nothing left, the note
// says the release before stays (past the files' placing no delete is
// offered).
void stopped_over_release(gui::WindowState& s, const std::string& lang) {
    using qf::core::install::InstallPhase;
    // Refills in the wanted language, then builds an install that has ended early. The caller adds
    // no screen or step of its own, so both are set below.
    fill(s, lang);
    const bool ru = lang == "ru";
    const auto c = Catalog::load(lang);
    s.set_screen("install");
    s.set_step_index(5);
    // 5 stands for an install that is over. These pictures tell the endings apart by a second
    // flag: a stopped run sets install_stopped, an error sets error_shown. Runs still going use 2.
    s.set_install_state(5);
    s.set_install_stopped(true);
    s.set_size_known(true);
    s.set_progress_fraction(0.0);
    // Zero of 60,000,000 bytes, matching the empty bar above: what was written has been deleted.
    s.set_size_text(driver::progress_size(0, 60'000'000, ru));
    auto chips = driver::stage_chips(stages::Stage::Unpacking, lang, false, false, false);
    s.stage_chips().update(chips);
    // The chips go in whole and also split in two, the last two forming the second part. The end()
    // - 2 needs a list of at least two chips.
    s.stage_chips_first().update(std::vector<gui::StageChip>(chips.begin(), chips.end() - 2));
    s.stage_chips_second().update(std::vector<gui::StageChip>(chips.end() - 2, chips.end()));
    s.set_stage_title(c.get("install.stopped"));
    // Two catalogue sentences joined by a full stop: how much was removed, then how many entries
    // went and which release is left.
    const std::string note =
        i18n::fill(c.get("finish.note-removed"), "{written}", ru ? "60 МБ" : "60 MB") + ". " +
        i18n::fill(i18n::fill(c.get("finish.note-removed-update-detail"), "{n}", "214"), "{found}", "Many Game 1.0");
    s.set_stop_note(note);
    // The same note goes in twice, as the stop note and as the detail text, so the two can't
    // disagree.
    s.set_detail_text(note);
}

// The stop question of a run over a release installed before: its delete
// takes back what this run wrote, the release before stays.
void stop_asked_over_release(gui::WindowState& s, const std::string& lang) {
    // A question open over an install that is still running, hence state 2 and a bar partly full
    // behind it.
    fill(s, lang);
    const bool ru = lang == "ru";
    const auto c = Catalog::load(lang);
    const std::string written = ru ? "11 МБ" : "11 MB";
    s.set_screen("install");
    s.set_step_index(5);
    s.set_install_state(2);
    s.set_size_known(true);
    // Agrees with the size text below: 11 of 60 million is about 0.18.
    s.set_progress_fraction(0.18);
    s.set_size_text(driver::progress_size(11'000'000, 60'000'000, ru));
    s.set_modal_tone("warning");
    s.set_modal_title(c.get("ask.stop.title"));
    s.set_modal_body(i18n::fill(c.get("ask.stop.body"), "{written}", written));
    s.set_modal_detail("/home/deck/Games/Many Game");
    s.set_modal_hint(c.get("ask.hint"));
    // Names the harmless choice as the one that cancelling stands for: "safe" is the word carried
    // by the continue action below.
    s.set_modal_cancel("safe");
    s.set_ask_actions(
        {{c.get("ask.stop.continue-detail"), "safe", "safe", c.get("ask.stop.continue")},
         {i18n::fill(c.get("ask.stop.keep-detail"), "{written}", written), "other", "neutral", c.get("ask.stop.keep")},
         {i18n::fill(c.get("ask.stop.delete-detail-update"), "{written}", written), "danger", "danger",
          c.get("ask.stop.delete")}});
    s.set_modal_kind("stop");
    s.set_modal_open(true);
    // One less than the number of actions, which is three here; the question with two actions sets
    // 1 in the same way.
    s.set_focus_index(2);
}

// The stop question of an update whose files already stand in place of the
// release before, while a plugin runs: no delete, the keep says the next
// run finishes.
void stop_asked_placed_update(gui::WindowState& s, const std::string& lang) {
    using qf::core::install::InstallPhase;
    // Differs from stop_asked_over_release() in what can still be undone: the files are in place,
    // so the list below has two actions and no delete.
    fill(s, lang);
    const bool ru = lang == "ru";
    const auto c = Catalog::load(lang);
    s.set_screen("install");
    s.set_step_index(5);
    s.set_install_state(2);
    s.set_size_known(true);
    // The unpack is complete, so bar and size text both show the whole 60 million while the plugin
    // is at work.
    s.set_progress_fraction(1.0);
    s.set_size_text(driver::progress_size(60'000'000, 60'000'000, ru));
    // The stage is still Unpacking; the phase given as the last argument is what moves the lit
    // chip on to the scripts.
    auto chips = driver::stage_chips(stages::Stage::Unpacking, lang, true, false, false, InstallPhase::PostUnpackPlugins);
    s.stage_chips().update(chips);
    s.set_modal_tone("warning");
    s.set_modal_title(c.get("ask.stop.title"));
    s.set_modal_body(i18n::fill(c.get("ask.stop.body-placed-update"), "{found}", "Many Game 1.0"));
    s.set_modal_detail("/home/deck/Games/Many Game");
    s.set_modal_hint(c.get("ask.hint"));
    s.set_modal_cancel("safe");
    s.set_ask_actions({{c.get("ask.stop.continue-detail-plugin"), "safe", "safe", c.get("ask.stop.continue")},
                       {c.get("ask.stop.keep-detail-placed"), "other", "neutral", c.get("ask.stop.keep")}});
    s.set_modal_kind("stop");
    s.set_modal_open(true);
    s.set_focus_index(1);
}

// That update stopped, its files kept: the scripts chip stays lit, the bar
// full, the note says the update is unfinished and how it finishes.
void stopped_placed_update(gui::WindowState& s, const std::string& lang) {
    using qf::core::install::InstallPhase;
    // The ending that follows stop_asked_placed_update(): the same full bar and the same chips,
    // now with the install over and marked as stopped.
    fill(s, lang);
    const bool ru = lang == "ru";
    const auto c = Catalog::load(lang);
    s.set_screen("install");
    s.set_step_index(5);
    s.set_install_state(5);
    s.set_install_stopped(true);
    s.set_size_known(true);
    s.set_progress_fraction(1.0);
    s.set_size_text(driver::progress_size(60'000'000, 60'000'000, ru));
    auto chips = driver::stage_chips(stages::Stage::Unpacking, lang, true, false, false, InstallPhase::PostUnpackPlugins);
    s.stage_chips().update(chips);
    // The same split as in stopped_over_release(), with the last two chips in the second part, so
    // again at least two are needed.
    s.stage_chips_first().update(std::vector<gui::StageChip>(chips.begin(), chips.end() - 2));
    s.stage_chips_second().update(std::vector<gui::StageChip>(chips.end() - 2, chips.end()));
    s.set_stage_title(c.get("install.stopped"));
    // One sentence is enough here, since nothing was removed that would have to be counted.
    const std::string note = i18n::fill(c.get("install.can-finish-update"), "{found}", "Many Game 1.0");
    s.set_stop_note(note);
    s.set_detail_text(note);
}

// --- finish screens ------------------------------------------------------------

// The package's content files of a finish screen: `links` of the five links
// (the fourth a file: address, which the screen shows but never opens), a
// wallet and a notes file with one action; QF_LINKS_DIR and QF_NOTES_DIR
// point at them.
void finish_content(const QString& dir, int links) {
    // Writes the folder from scratch and then points the loaders at it through the environment. It
    // has to run before fill_finish(), which reads the content back through them. `links` may be 0
    // to 5, the length of the table below.
    QDir().mkpath(dir);
    const char* lines[] = {
        "Discord | Our community chat | https://discord.example.org/invite/quenfax\n",
        "Site | QuenFax builds | https://quenfax.example.org/\n",
        "Boosty | Support the project | https://boosty.example.org/quenfax\n",
        "Readme | The readme on disk | file:///home/deck/readme.txt\n",
        "Wiki | | https://wiki.example.org/pathfinder\n",
    };
    std::FILE* f = std::fopen((dir + "/links.en.txt").toLocal8Bit().constData(), "w");
    // With 0 links the file is still created and is empty, so the case tested is a list without
    // entries and not an absent file.
    for (int i = 0; i < links; ++i) std::fputs(lines[i], f);
    std::fclose(f);
    // The same English lines under the Russian name: a finish screen in either language finds a
    // file of its own, and the links are the same in both.
    f = std::fopen((dir + "/links.ru.txt").toLocal8Bit().constData(), "w");
    for (int i = 0; i < links; ++i) std::fputs(lines[i], f);
    std::fclose(f);
    f = std::fopen((dir + "/wallet.txt").toLocal8Bit().constData(), "w");
    std::fputs("# the project's wallet\nUQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL\n", f);
    std::fclose(f);
    for (const char* name : {"/notes.en.txt", "/notes.ru.txt"}) {
        f = std::fopen((dir + name).toLocal8Bit().constData(), "w");
        std::fputs("warn | Turn off the frame limiter | It stutters at 40 Hz on the Deck | Read how | "
                   "https://wiki.example.org/pathfinder/deck\n",
                   f);
        std::fclose(f);
    }
    // Environment variables hold for the whole process, so each call takes over from the one
    // before; grab_finish() removes them at the end.
    qputenv("QF_LINKS_DIR", dir.toLocal8Bit());
    qputenv("QF_NOTES_DIR", dir.toLocal8Bit());
}

// How the run ended. Stopped, Removed and Unfinished are all stops, and differ in what is left:
// files kept for later, files deleted, or an update already in place but not completed.
enum class Outcome { Success, Stopped, Removed, Failed, Unfinished };

// The finish screen as the driver fills it for an outcome, from the content
// files through the real loaders.
void fill_finish(gui::WindowState& s, const std::string& lang, Outcome outcome) {
    // Expects the state filled by fill() and the content folder written by finish_content().
    // Texts, links and notes go in first; the focus numbers are worked out from them at the end.
    const auto c = Catalog::load(lang);
    const bool failed = outcome == Outcome::Failed;
    const std::string error = "Not enough space on /run/media/deck/SD: 18.2 GB needed, 6.4 GB free";
    s.set_screen("finish");
    // The three kinds of stop share the stopped texts; their notes further down tell them apart.
    const bool stopped = outcome == Outcome::Stopped || outcome == Outcome::Removed || outcome == Outcome::Unfinished;
    // Only a finished install wrote its shortcut into Steam here.
    qf::installer::driver::finish_fill::texts(s, c, {failed, stopped, error, outcome == Outcome::Success,
                                                     outcome == Outcome::Removed});
    s.set_finish_close_label(c.get("action.close-installer"));
    // As the driver says it: only a finished install is in the library.
    const bool done = outcome == Outcome::Success;
    s.set_finish_hint(done ? c.get("finish.hint") : std::string());
    s.set_finish_report_label(failed ? c.get("finish.report") : std::string());
    s.set_finish_error_text(failed ? error : std::string());
    // Reads from the folders named in the environment, so the number of links in the picture is
    // the one last given to finish_content().
    qf::installer::driver::finish_fill::links(s, c, lang);
    qf::installer::driver::finish_fill::more(s, c);
    std::vector<gui::FinishNote> notes;
    // Collects the notes in the order they are shown: the one about the outcome first, the
    // package's own after it. A failed run adds none here, because its error text already says
    // what happened.
    const auto note = [&](std::string tone, std::string title, std::string detail = {}) {
        gui::FinishNote n;
        n.tone = std::move(tone);
        n.title = std::move(title);
        n.detail = std::move(detail);
        notes.push_back(std::move(n));
    };
    if (done) note("ok", c.get("finish.note-shortcut"), c.get("finish.note-shortcut-detail"));
    if (outcome == Outcome::Stopped) note("warn", c.get("finish.note-kept"), c.get("finish.note-kept-detail"));
    // An update stopped once its files stood in place of the release before.
    if (outcome == Outcome::Unfinished)
        note("warn", c.get("finish.note-unfinished-update"),
             qf::installer::i18n::fill(c.get("finish.note-unfinished-update-detail"), "{found}", "Many Game 1.0"));
    if (outcome == Outcome::Removed)
        note("ok", qf::installer::i18n::fill(c.get("finish.note-removed"), "{written}", "1234 MB"),
             qf::installer::i18n::fill(c.get("finish.note-removed-detail"), "{n}", "5120"));
    for (auto& row : qf::installer::driver::finish_fill::package_notes(lang)) notes.push_back(std::move(row));
    // Has to run before the notes are moved into the state, as it works on this list. Its result
    // is the focus index of the last note's button.
    s.set_finish_number_b(gui::finish_focus::number_note_pills(notes));
    s.set_finish_notes(std::move(notes));
    // Reads the finished state, so it comes after the links and notes have been set; earlier, it
    // would count the stops of an incomplete page.
    s.set_finish_focus_count(gui::finish_focus::content_count(gui::finish_focus::Shape::of(s)));
    s.set_focus_index(0);
}

// finish-<mode>-<case>-<W>x<H>.png: each outcome with 0, 3 and 5 links, and
// the QR overlay on a link and on the wallet.
int grab_finish(gui::WizardWindow& w, const QString& out) {
    // Does not go through shoot(), because one filled state is saved several times with small
    // changes between. Each block below repeats the same reset, fill, mode and resize for itself.
    QQuickWindow* window = w.window();
    // The process number in the name keeps two runs at the same time from writing into each
    // other's folder.
    const QString content = QDir::tempPath() + QStringLiteral("/qf-grab-finish-%1").arg(QCoreApplication::applicationPid());
    int failures = 0;
    // Waits, grabs and saves the state as it stands, so a caller changes the state and calls this.
    // Success with 3 links in mouse mode at 1280 by 800 becomes
    // finish-mouse-success-3-1280x800.png. A failure is counted and the run goes on.
    const auto save = [&](bool mouse, const QString& name, int width, int height) {
        spin(250);
        const QImage image = window->grabWindow();
        const QString file = QStringLiteral("%1/finish-%2-%3-%4x%5.png")
                                 .arg(out, mouse ? QStringLiteral("mouse") : QStringLiteral("gamepad"), name)
                                 .arg(width)
                                 .arg(height);
        // The same test as in shoot(): a width other than the one asked for counts as a failed
        // grab.
        if (image.isNull() || image.width() != width || !image.save(file)) {
            std::fprintf(stderr, "could not grab %s\n", file.toLocal8Bit().constData());
            ++failures;
        }
    };
    const std::pair<Outcome, const char*> outcomes[] = {
        {Outcome::Success, "success"}, {Outcome::Stopped, "stopped"}, {Outcome::Removed, "removed"},
        {Outcome::Failed, "failed"}, {Outcome::Unfinished, "unfinished"}};
    // Two modes, two sizes, three link counts and five outcomes make 60 pictures, before the extra
    // ones taken for certain cases.
    for (const bool mouse : {true, false}) {
        for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{1024, 640}}) {
            for (const int links : {0, 3, 5}) {
                // One folder for each link count. Later modes and sizes write the same content
                // into it again.
                finish_content(content + QStringLiteral("/%1").arg(links), links);
                for (const auto& [outcome, word] : outcomes) {
                    auto& s = w.state();
                    // Needed for each outcome, since the extra shots below leave the language,
                    // focus or wallet changed.
                    s.reset();
                    fill(s, "en");
                    s.set_mouse_mode(mouse);
                    s.set_platform_flag(true);
                    fill_finish(s, "en", outcome);
                    window->setMinimumSize(QSize(0, 0));
                    window->resize(width, height);
                    save(mouse, QStringLiteral("%1-%2").arg(QString::fromLatin1(word)).arg(links), width, height);
                    // The Russian version of one case, taken once for each mode and size. The
                    // state stays Russian afterwards, which does no harm because the next outcome
                    // starts with a reset.
                    if (links == 3 && outcome == Outcome::Unfinished) {
                        s.reset();
                        fill(s, "ru");
                        s.set_mouse_mode(mouse);
                        s.set_platform_flag(true);
                        fill_finish(s, "ru", outcome);
                        window->setMinimumSize(QSize(0, 0));
                        window->resize(width, height);
                        save(mouse, QStringLiteral("unfinished-3-ru"), width, height);
                    }
                    // No link and no wallet (the sample package): no
                    // support heading over nothing.
                    if (links == 0 && outcome == Outcome::Success) {
                        // Changes the screen just saved instead of building a new one, so the
                        // wallet is the one thing that differs between the two pictures.
                        s.set_wallet_address("");
                        save(mouse, QStringLiteral("success-0-no-wallet"), width, height);
                    }
                    if (links == 5 && outcome == Outcome::Success) {
                        // finish_number_b() is the index of the last note's button, and the link
                        // tiles come after it, so adding 3 lands among the five tiles however many
                        // notes there are.
                        s.set_focus_index(s.finish_number_b() + 3);
                        save(mouse, QStringLiteral("success-5-focus-tile"), width, height);
                        s.set_focus_index(1);
                        save(mouse, QStringLiteral("success-5-focus-note"), width, height);
                        s.set_focus_index(0);
                        // The overlay's index counts links from 0, so 1 is the second link; -1,
                        // used below, stands for the wallet.
                        s.set_qr_index(1);
                        s.set_qr_hint(Catalog::load("en").get("finish.qr-hint"));
                        s.set_qr_close_label(Catalog::load("en").get("action.close"));
                        s.set_qr_open(true);
                        save(mouse, QStringLiteral("qr-link"), width, height);
                        // Switches the overlay to the wallet while it stays open, so its hint and
                        // close label carry over from the link picture.
                        s.set_qr_index(-1);
                        save(mouse, QStringLiteral("qr-wallet"), width, height);
                        // Closed before the focus shots that follow, or the overlay would lie over
                        // the buttons they are meant to show.
                        s.set_qr_open(false);
                        // The more pill (gamepad) lit, and the close pill.
                        s.set_focus_index(s.finish_more_focus());
                        save(mouse, QStringLiteral("success-5-focus-more"), width, height);
                        // Counted back from the close button, because the indices before it shift
                        // with the number of notes and links: two before is the wallet, one before
                        // is the copy button.
                        s.set_focus_index(s.finish_close_focus() - 2);
                        save(mouse, QStringLiteral("success-5-focus-wallet"), width, height);
                        s.set_focus_index(s.finish_close_focus() - 1);
                        save(mouse, QStringLiteral("success-5-focus-copy"), width, height);
                    }
                }
                // Both languages after "Save the log", with a long saved
                // path, and the last note of a long list lit.
                for (const std::string lang : {"en", "ru"}) {
                    // The extra pictures are made for the five-link content alone, once for each
                    // mode, size and language.
                    if (links != 5) continue;
                    auto& s = w.state();
                    s.reset();
                    fill(s, lang);
                    s.set_mouse_mode(mouse);
                    s.set_platform_flag(true);
                    fill_finish(s, lang, Outcome::Success);
                    window->setMinimumSize(QSize(0, 0));
                    window->resize(width, height);
                    // Set after fill_finish(), as if the log had been saved on the finished
                    // screen. The path is long enough to show how the line is cut or wrapped.
                    s.set_finish_log_path(
                        "/home/deck/Games/Pathfinder Wrath of the Righteous/quenfax-install-2026-12-19-07-12-44.log");
                    save(mouse, QStringLiteral("saved-log-%1").arg(QString::fromStdString(lang)), width, height);
                    auto notes = std::vector<gui::FinishNote>(s.finish_notes().rows());
                    // Copied by value: push_back below may move the list's storage, and a
                    // reference into it would then be left hanging. The list is not empty, since a
                    // success adds a note of its own.
                    const auto last = notes.back();
                    // Forty copies of the last note, titled "Note 0" to "Note 39", which makes the
                    // list far longer than the window.
                    for (int i = 0; i < 40; ++i) {
                        auto n = last;
                        n.title = "Note " + std::to_string(i);
                        notes.push_back(n);
                    }
                    // The copies still carry the number of the note they came from, so the buttons
                    // are numbered again, then the notes set and the stops counted, in the same
                    // order as in fill_finish().
                    s.set_finish_number_b(gui::finish_focus::number_note_pills(notes));
                    s.set_finish_notes(notes);
                    s.set_finish_focus_count(gui::finish_focus::content_count(gui::finish_focus::Shape::of(s)));
                    // Focuses the last note's button, which lies below the visible part until the
                    // page scrolls to it.
                    s.set_focus_index(s.finish_number_b());
                    save(mouse, QStringLiteral("notes-last-focus-%1").arg(QString::fromStdString(lang)), width,
                         height);
                }
            }
        }
    }
    QDir(content).removeRecursively();
    // Taken back because the folder they point at has just been deleted.
    qunsetenv("QF_LINKS_DIR");
    qunsetenv("QF_NOTES_DIR");
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    // Starts before the window is created, so that warnings from its creation are collected too.
    qf::installer::qt_messages::record();
    // Without an argument the pictures go into "screens" under the working directory.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screens");
    QDir().mkpath(out);
    auto created = gui::WizardWindow::create();
    if (!created) {
        std::fprintf(stderr, "Error: %s\n", created.error().message.c_str());
        return 1;
    }
    // A reference into `created`, which keeps the window alive until main() returns.
    auto& w = **created;
    QQuickWindow* window = w.window();
    // Shown once; all the shots after this reuse the same window and just resize it.
    window->show();

    // Makes a setup that picks the screen, the step and the focus. The inner lambda copies its
    // three values because it runs after this call is over. Setups that need more call it on the
    // spot, as at("blocks", 3)(s), and then add their own changes.
    const auto at = [](std::string screen, int step, int focus = 0) {
        return [=](gui::WindowState& s) {
            s.set_screen(screen);
            s.set_step_index(step);
            s.set_focus_index(focus);
        };
    };
    // Takes these in both modes. The setups refer to `at` and `window` by reference, which is
    // sound as long as the table stays within main(). Setups that pick their own screen, such as
    // stopped_over_release(), do without `at`.
    const std::vector<Shot> shots = {
        {"language", at("language", 0)},
        {"language-en", [&](gui::WindowState& s) {
             // English goes in over the Russian base first, then the screen is chosen.
             fill(s, "en");
             at("language", 0, 1)(s);
         }},
        {"components", at("components", 1, 2)},
        // a long name: read whole on its focused row, one line on the other
        {"components-long-name", [&](gui::WindowState& s) {
             // Focus 4 is the last of the five rows from fill(). Rows 3 and 4 both get the long
             // title, so one picture shows it with focus and without.
             at("components", 1, 4)(s);
             auto rows = s.components_rows().rows();
             for (std::size_t i : {3, 4})
                 rows[i].title = "HD-текстуры высокого разрешения для всех локаций, персонажей, интерфейса и "
                                 "заставок — большой набор от сообщества игроков";
             s.set_components_rows(std::move(rows));
         }},
        {"settings", at("settings", 2)},
        {"settings-footer-focus", at("settings", 2, 2)},
        {"blocks", [&](gui::WindowState& s) {
             at("blocks", 3)(s);
             demo_blocks(s);
         }},
        {"blocks-reading", [&](gui::WindowState& s) {
             at("blocks", 3)(s);
             // The same page as in "blocks"; the difference is read_the_log(), which scrolls it
             // once it is drawn.
             demo_blocks(s);
         }, read_the_log},
        {"licence-long", [&](gui::WindowState& s) {
             at("blocks", 1)(s);
             long_licence(s);
         }},
        {"licence-long-end", [&](gui::WindowState& s) {
             at("blocks", 1)(s);
             long_licence(s);
         }, page_end},
        {"error-plugin", [&](gui::WindowState& s) {
             at("install", 5)(s);
             s.set_install_state(5);
             plugin_error(s);
         }},
        {"error-plugin-before", [&](gui::WindowState& s) {
             at("install", 5)(s);
             s.set_install_state(5);
             plugin_error_before(s, "ru");
         }},
        {"error-plugin-before-en", [&](gui::WindowState& s) {
             at("install", 5)(s);
             s.set_install_state(5);
             plugin_error_before(s, "en");
         }},
        {"ask-stop-over-release", [&](gui::WindowState& s) { stop_asked_over_release(s, "ru"); }},
        {"ask-stop-over-release-en", [&](gui::WindowState& s) { stop_asked_over_release(s, "en"); }},
        {"install-stopped-over-release", [&](gui::WindowState& s) { stopped_over_release(s, "ru"); }},
        {"install-stopped-over-release-en", [&](gui::WindowState& s) { stopped_over_release(s, "en"); }},
        {"ask-stop-placed-update", [&](gui::WindowState& s) { stop_asked_placed_update(s, "ru"); }},
        {"ask-stop-placed-update-en", [&](gui::WindowState& s) { stop_asked_placed_update(s, "en"); }},
        {"install-stopped-placed-update", [&](gui::WindowState& s) { stopped_placed_update(s, "ru"); }},
        {"install-stopped-placed-update-en", [&](gui::WindowState& s) { stopped_placed_update(s, "en"); }},
        {"destination", at("destination", 3)},
        // a folder on a disk too small for the install: that disk's room
        {"destination-no-room", [&](gui::WindowState& s) {
             at("destination", 3)(s);
             gui::MediumView m;
             m.kind = "Внутренний";
             m.filesystem = "ext4";
             m.label = "Внутренний диск";
             m.path = "/mnt/small/Games/Pathfinder";
             m.free_text = "5 МБ";
             m.left_text = "0 МБ";
             m.problem = "не хватает места: свободно 5 МБ, нужно 35 МБ";
             // Not usable, with the reason given in the problem text, which repeats the figures of
             // the free and needed sizes: 5 against 35.
             m.usable = false;
             s.set_media({m});
             s.set_install_path(m.path);
             s.set_needed_size_text("35 МБ");
         }},
        // a stop waiting for the worker, then its two ends
        {"install-stopping", [&](gui::WindowState& s) {
             at("install", 5)(s);
             const auto c = Catalog::load("ru");
             // Still the running state: the stop has been asked for, and the worker has not ended
             // yet.
             s.set_install_state(2);
             s.set_size_known(true);
             // Matches the size text below, 1.2 of 3.0.
             s.set_progress_fraction(0.4);
             s.set_size_text("1.2 / 3.0 ГБ");
             s.set_stage_title(c.get("install.stopping"));
             s.set_stopping_text(c.get("install.stopping"));
         }},
        {"install-stopping-delete", [&](gui::WindowState& s) {
             at("install", 5)(s);
             const auto c = Catalog::load("ru");
             s.set_install_state(2);
             s.set_size_known(true);
             s.set_progress_fraction(0.4);
             s.set_size_text("1.2 / 3.0 ГБ");
             const std::string text = c.get("install.stopping-delete");
             s.set_stage_title(text);
             s.set_stopping_text(text);
         }},
        // a stop that waits for a plugin: which one, and since when; the
        // scripts chip lit, the log open with its Russian phases and units
        {"install-stopping-plugin", [&](gui::WindowState& s) {
             at("install", 5)(s);
             const auto c = Catalog::load("ru");
             using qf::core::install::InstallPhase;
             s.set_install_state(2);
             s.set_size_known(true);
             s.set_progress_fraction(1.0);
             // Both figures are the same, in step with the full bar: the unpack is over and a
             // plugin is what the stop waits for.
             s.set_size_text(driver::progress_size(38'200'000, 38'200'000, true));
             auto chips = driver::stage_chips(stages::Stage::Unpacking, "ru", false, false, false,
                                              InstallPhase::PostUnpackPlugins);
             s.stage_chips().update(chips);
             // The same split into all but the last two and the last two, so the list must hold at
             // least two chips.
             s.stage_chips_first().update(std::vector<gui::StageChip>(chips.begin(), chips.end() - 2));
             s.stage_chips_second().update(std::vector<gui::StageChip>(chips.end() - 2, chips.end()));
             const std::string text = c.get("install.stopping-delete");
             // The plugin's name goes in first and the time since when it is waited for second.
             // The log lines below are stamped 12:03:14, one second earlier, so the picture tells
             // one story.
             const std::string wait =
                 i18n::fill(i18n::fill(c.get("install.stopping-plugin"), "{plugin}", "shader-cache"), "{since}", "12:03:15");
             s.set_stage_title(text);
             s.set_status_text(wait);
             s.set_detail_text(wait);
             s.set_stopping_text(text);
             s.set_log_shown(true);
             std::vector<render::OptionView> rows;
             // Adds one log line with a fixed stamp, which keeps the picture the same from run to
             // run. The tone "stage" marks the phase headings; other lines leave it empty.
             auto line = [&](std::string t, std::string tone = "") {
                 render::OptionView r;
                 r.text = std::move(t);
                 r.tone = std::move(tone);
                 r.stamp = "12:03:14";
                 r.flag = true;
                 rows.push_back(std::move(r));
             };
             line(std::string(driver::phase_title(InstallPhase::Unpack, true)), "stage");
             // The line goes through the driver's own unit conversion, so the picture shows the
             // sizes as the window would write them.
             line(driver::window_units("кусок 1a2b3c4d · 36.4 MB · пачка файлов", true));
             line(driver::window_units("кусок 5e6f7a8b · 10.0 KB · readme.txt", true));
             line(std::string(driver::phase_title(InstallPhase::PostUnpackPlugins, true)), "stage");
             line(i18n::fill(c.get("log.plugin-started"), "{plugin}", "shader-cache"));
             s.log_lines().append(std::move(rows));
             // The count is a value of its own beside the list, so it is taken from the list after
             // the lines have been added.
             s.set_log_count(static_cast<std::int32_t>(s.log_lines().size()));
         }, [](QQuickItem*) { spin(500); }},
        {"install-stopping-plugin-closed", [&](gui::WindowState& s) {
             // The same wait as in install-stopping-plugin with the log left closed, so the text
             // about the plugin has to be readable without it.
             at("install", 5)(s);
             const auto c = Catalog::load("ru");
             s.set_install_state(2);
             s.set_size_known(true);
             s.set_progress_fraction(1.0);
             s.set_size_text(driver::progress_size(38'200'000, 38'200'000, true));
             const std::string text = c.get("install.stopping-delete");
             const std::string wait =
                 i18n::fill(i18n::fill(c.get("install.stopping-plugin"), "{plugin}", "shader-cache"), "{since}", "12:03:15");
             s.set_stage_title(text);
             s.set_status_text(wait);
             s.set_detail_text(wait);
             s.set_stopping_text(text);
         }},
        {"install-stopped-removed", [&](gui::WindowState& s) {
             at("install", 5)(s);
             const std::string note =
                 "Записанное этой установкой удалено: 1234 МБ. Удалено файлов и папок: 5120. Начинать придётся заново";
             // The install is over, and the stopped flag is what sets this apart from an error
             // with the same state.
             s.set_install_state(5);
             s.set_install_stopped(true);
             s.set_stop_note(note);
             s.set_detail_text(note);
         }},
        {"install-stopped-kept", [&](gui::WindowState& s) {
             at("install", 5)(s);
             const auto c = Catalog::load("ru");
             s.set_install_state(5);
             s.set_install_stopped(true);
             // The files are kept here, so the note says that the install can go on, in contrast
             // to the removed case before it.
             s.set_stop_note(c.get("install.can-continue"));
             s.set_detail_text(c.get("install.can-continue"));
         }},
        {"sheet", [&](gui::WindowState& s) {
             at("components", 0)(s);
             s.set_sheet_open(true);
         }},
        {"sheet-input", [&](gui::WindowState& s) {
             at("components", 0)(s);
             s.set_touch_available(true);
             s.set_input_mode("touch");
             s.set_sheet_open(true);
         }},
    };

    int failures = 0;
    for (const bool mouse : {true, false}) {
        for (const auto& size : sizes_of(mouse)) {
            for (const auto& shot : shots) {
                // The sheet is grabbed in mouse mode alone; the test on the beginning of the name
                // covers both "sheet" and "sheet-input".
                if (!mouse && shot.name.starts_with("sheet")) continue;
                // Stays empty for shots without an arrange step, and shoot() then leaves out its
                // second wait.
                std::function<void()> arrange;
                // The root item is asked for when the step runs, after the screen has been built,
                // and not when the lambda is made.
                if (shot.arrange) arrange = [&] { shot.arrange(window->contentItem()); };
                QString file;
                // A failed grab is counted and the loop goes on, so one run names each screen that
                // could not be taken.
                if (shoot(w, out, mouse, size, shot.name, shot.setup, arrange, file).isNull()) ++failures;
            }
        }
    }
    // Both groups use the same window and start their shots with a reset, so it does not matter to
    // them what was on the screen before.
    failures += grab_steps(w, out);
    failures += grab_finish(w, out);
    window->hide();
    // A screen that printed a Qt warning is drawn wrong somewhere.
    for (const auto& line : qf::installer::qt_messages::take()) {
        std::fprintf(stderr, "FAIL: the window printed: %s\n", line.c_str());
        ++failures;
    }
    // Reduced to 0 or 1 on purpose: an exit status keeps just the low eight bits, so a count of
    // 256 returned as it is would read as success.
    return failures == 0 ? 0 : 1;
}

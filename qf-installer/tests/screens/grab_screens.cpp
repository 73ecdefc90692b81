// Grabs every frame screen of the wizard window offscreen into
// <out>/<mode>-<screen>-<W>x<H>.png, with the texts the driver would show,
// for looking at them.

// Before Qt: the install header has a function named like a Qt keyword.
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

#include "qf/installer/gui/main_window.hpp"
#include "qf/installer/gui/window.hpp"

namespace gui = qf::installer::gui;
using qf::installer::i18n::Catalog;

namespace {

// Keeps the event loop running for at least this long instead of sleeping, so that layout,
// animations and drawing go on meanwhile.
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A new_group of true marks the first row of a group, and mode says whether the group takes "any"
// number of ticks or exactly "one". The detail text ends up in the row's description.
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

// Sets the texts and rows that the shots have in common. It must run after reset() and before a
// shot's own setup, which may then override parts of it. Labels, rail titles and catalog texts
// follow lang; the component and settings rows are the same Russian samples in either language.
void fill(gui::WindowState& s, const std::string& lang) {
    s.set_lang(lang);
    s.set_words(qf::installer::driver::shell_words(lang));
    s.set_game_title("Pathfinder: Wrath of the Righteous");
    s.set_step_count(6);
    // Both lists need six titles, to agree with the step count above.
    s.set_rail_titles(lang == "ru" ? std::vector<std::string>{"Язык", "Что установить", "Настройка", "Папка",
                                                              "Готово", "Установка"}
                                   : std::vector<std::string>{"Language", "Components", "Setup", "Folder",
                                                              "Ready", "Install"});
    const auto c = Catalog::load(lang);
    s.set_components_title(c.get("components.title"));
    s.set_components_summary("31.4 GB · " + c.get("components.size"));
    s.set_components_recommended(c.get("components.recommended"));
    s.set_components_note(c.get("components.note"));
    s.set_components_problem("");
    // The samples cover the different looks of a row: ticked and locked, a pair where just one is
    // ticked, an unticked one with a long description, and rows with and without a size or
    // recommendation.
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
    s.set_start_subtitle(c.get("start.subtitle"));
    s.set_start_ru_label(c.get("start.ru"));
    s.set_start_ru_hint(c.get("start.ru-hint"));
    s.set_start_en_label(c.get("start.en"));
    s.set_start_en_hint(c.get("start.en-hint"));
    s.set_start_input_label(c.get("start.input"));
    s.set_start_mouse_label(c.get("start.mouse"));
    s.set_start_mouse_hint(c.get("start.mouse-hint"));
    s.set_start_touch_label(c.get("start.touch"));
    s.set_start_touch_hint(c.get("start.touch-hint"));
    s.set_start_go_label(c.get("start.go"));
}

// One picture to take. The setup changes the state before the window is resized and drawn; arrange
// runs afterwards on the finished items, and when left empty that step is skipped.
struct Shot {
    std::string name;  // the screen part of the file name
    std::function<void(gui::WindowState&)> setup;
    // Moves the drawn items once they are there (scrolls, for example).
    std::function<void(QQuickItem*)> arrange = {};
};

// --- the demonstration page of blocks ------------------------------------------------

QQuickItem* item_named(QQuickItem* from, const QString& name) {
    // Accepting null lets callers pass on the result of another search unchecked. The search goes
    // depth first through the visual children and returns the first match, so with equal names the
    // earlier branch wins.
    if (from == nullptr) return nullptr;
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems()) {
        if (QQuickItem* found = item_named(child, name)) return found;
    }
    return nullptr;
}

// The driver's page of every block, as it projects it (no asset folder).
void demo_blocks(gui::WindowState& s) {
    namespace render = qf::installer::render;
    namespace driver = qf::installer::driver;
    // Answers and the asset folder stay unset, so the page is projected without either. The
    // metrics and log are passed by address.
    render::RenderInput input;
    input.lang = "ru";
    input.metrics = &driver::sample_metrics();
    input.log = &driver::sample_log();
    s.set_page_blocks(render::project_with(driver::demo_page(), input));
    s.set_block_focus_count(4);
}

// The page scrolled to its log, and the log scrolled up so that its pill
// shows.
void read_the_log(QQuickItem* root) {
    QQuickItem* log = item_named(root, "richLogGamepad");
    // The log has a different name in each input mode; trying both lets one shot serve both. If
    // neither is there, the page stays where it is.
    if (log == nullptr) log = item_named(root, "richLogMouse");
    if (log == nullptr) return;
    QQuickItem* page = item_named(root, "pageScroll");
    if (page == nullptr) page = item_named(root, "view");
    if (page != nullptr) {
        // Mapping to the content item gives the log's place within the whole page, which does not
        // depend on how far the page is scrolled already.
        const QPointF at = log->mapToItem(qobject_cast<QQuickItem*>(page->property("contentItem").value<QObject*>()), QPointF(0, 0));
        const double most = page->property("contentHeight").toDouble() - page->height();
        // Leaves 160 pixels of page above the log, within the scroll range. With a content height
        // of 2000 and a view of 600 the limit is 1400: a log at 1500 gives 1340, one at 100 gives
        // 0. The outer max also covers a page shorter than its view, where the limit is negative.
        page->setProperty("contentY", std::max(0.0, std::min(most, at.y() - 160)));
    }
    if (QQuickItem* scroll = item_named(log, "scroll")) scroll->setProperty("contentY", 24);
}

}  // namespace

int main(int argc, char** argv) {
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screens");
    QDir().mkpath(out);
    auto created = gui::WizardWindow::create();
    if (!created) {
        std::fprintf(stderr, "Error: %s\n", created.error().message.c_str());
        return 1;
    }
    // The reference points into created, which therefore has to stay alive to the end of main.
    auto& w = **created;
    QQuickWindow* window = w.window();
    window->show();

    // Builds a setup function for a plain screen. The returned lambda copies its values, because
    // the arguments are gone by the time the shot runs.
    const auto at = [](std::string screen, int step, int focus = 0) {
        return [=](gui::WindowState& s) {
            s.set_screen(screen);
            s.set_step_index(step);
            s.set_focus_index(focus);
        };
    };
    const std::vector<Shot> shots = {
        {"language", at("language", 0)},
        {"language-en", [&](gui::WindowState& s) {
             // The loop has already filled the state in Russian; this second fill replaces those
             // texts with English ones before the screen is chosen.
             fill(s, "en");
             at("language", 0, 1)(s);
         }},
        {"components", at("components", 1, 2)},
        {"settings", at("settings", 2)},
        {"settings-footer-focus", at("settings", 2, 2)},
        {"blocks", [&](gui::WindowState& s) {
             at("blocks", 3)(s);
             demo_blocks(s);
         }},
        {"blocks-reading", [&](gui::WindowState& s) {
             at("blocks", 3)(s);
             demo_blocks(s);
         }, read_the_log},
        {"destination", at("destination", 3)},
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
        // The small size is taken with the mouse layout only. Ten shots at two sizes make 20
        // pictures, and the gamepad layout adds 8 at one size, 28 in all.
        const std::vector<std::pair<int, int>> sizes =
            mouse ? std::vector<std::pair<int, int>>{{1280, 800}, {1024, 640}} : std::vector<std::pair<int, int>>{{1280, 800}};
        for (const auto& [width, height] : sizes) {
            for (const auto& shot : shots) {
                // The sheet shots belong to the mouse layout, so the gamepad pass leaves out both.
                if (!mouse && shot.name.starts_with("sheet")) continue;
                auto& s = w.state();
                // One window serves all the shots, so whatever the last one set, such as an open
                // sheet or the touch option, has to be cleared first. The shot's setup comes last
                // so that its values win.
                s.reset();
                fill(s, "ru");
                s.set_mouse_mode(mouse);
                shot.setup(s);
                // A minimum size on the window could hold it above the size asked for, so it is
                // lifted before the resize.
                window->setMinimumSize(QSize(0, 0));
                window->resize(width, height);
                // Gives the new state and size time to reach the items, since arrange reads their
                // positions and heights.
                spin(150);
                if (shot.arrange) {
                    shot.arrange(window->contentItem());
                    // The scrolling has to be drawn as well before the picture is taken.
                    spin(150);
                }
                const QImage image = window->grabWindow();
                // Gives names such as screens/mouse-components-1280x800.png.
                const QString file = QStringLiteral("%1/%2-%3-%4x%5.png")
                                         .arg(out, mouse ? QStringLiteral("mouse") : QStringLiteral("gamepad"),
                                              QString::fromStdString(shot.name))
                                         .arg(width)
                                         .arg(height);
                // The grabbed image is measured in device pixels, so a display scale of 2 would
                // give a width of 2560 for 1280 and count as a failure. A failed shot is reported
                // and counted, and the loop goes on; the exit status then turns to 1.
                if (image.isNull() || image.width() != width || !image.save(file)) {
                    std::fprintf(stderr, "could not grab %s\n", file.toLocal8Bit().constData());
                    ++failures;
                }
            }
        }
    }
    window->hide();
    return failures == 0 ? 0 : 1;
}

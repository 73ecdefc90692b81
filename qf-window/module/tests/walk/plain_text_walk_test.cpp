// A hostile package walked through the real window offscreen: the program's
// own start-up with a package whose every text is markup naming a loopback
// server, the real driver, and an install routine that speaks the same
// markup as a plugin would. Every screen that shows one of those texts shows
// it as plain text, and the server hears nothing over the whole walk.

// Before Qt: the install header has a function named like a Qt keyword.
#include "qf/installer/cli_startup.hpp"
#include "qf/installer/driver/run.hpp"
#include "qf/installer/driver/wizard.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "qf/installer/gui/main_window.hpp"
#include "qf/installer/gui/poster.hpp"
#include "qf/installer/gui/window.hpp"
#include "qf/testkit/env_guard.hpp"
#include "qf/testkit/package_builder.hpp"
#include "qf/testkit/probe_server.hpp"

namespace fs = std::filesystem;
namespace gui = qf::installer::gui;
namespace driver = qf::installer::driver;
namespace progress = qf::core::install::progress;

namespace {

// Turns the event loop until `done` holds, and gives false once `ms` has passed. The condition is
// tested first, so one that already holds returns at once, and the long default costs time just
// when something fails to arrive.
bool wait_for(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Gives the driver real tasks, timers and window size and drops requests to quit, resize or move,
// so the walk alone decides when the window goes. The window is held by reference and must outlive
// the port.
class PlainPort final : public driver::Port {
public:
    explicit PlainPort(gui::WizardWindow& window) : window_(window) {}
    bool post(std::function<void()> task) override { return window_.poster()->post(std::move(task)); }
    std::unique_ptr<driver::Timer> make_timer() override { return driver::make_qt_timer(); }
    void quit() override {}
    void set_fullscreen(bool) override {}
    driver::Geometry geometry() override { return {window_.window()->width(), window_.window()->height(), 1.0}; }
    void resize(int, int) override {}
    void move(int, int) override {}
    bool copy_to_clipboard() override { return false; }
    int picture_width(const fs::path& file) override { return QImage(QString::fromStdString(file.string())).width(); }

private:
    gui::WizardWindow& window_;
};

// One text element of the window as it stands.
struct Shown {
    std::string text;
    int format = 0;  // Text.PlainText
    bool visible = false;
};

// Collects text elements from the whole item tree, hidden ones included, with their format and
// visibility. inherits() compares class names up the chain, so QML types built on Text count too.
// Visibility looks at the element's own opacity, not at that of its parents.
void gather(QQuickItem* item, std::vector<Shown>& out) {
    if (item == nullptr) return;
    if (item->inherits("QQuickText")) {
        out.push_back({item->property("text").toString().toStdString(), item->property("textFormat").toInt(),
                       item->isVisible() && item->opacity() > 0});
    }
    for (QQuickItem* child : item->childItems()) gather(child, out);
}

// What the install routine does: speak as a plugin, then end as the walk
// says once the walk lets it.
enum class Ending { None, Finish, Fail };

// One run of the program: extra arguments, how the install routine ends, and what to do with the
// window. `visit` receives a function that releases the waiting routine.
struct Walk {
    std::vector<std::string> args;
    // The routine tells just Fail apart, so None would end like Finish if an install were started.
    // The walks that use None do not start one.
    Ending ending = Ending::None;
    std::function<void(gui::WizardWindow&, const std::function<void()>& end_install)> visit;
};

}  // namespace

// The suite shares one application, one probe server and one package, built once and kept in
// static members. Each run makes its own home folder and window. The tests look at two things: the
// format of the text elements on screen, and the server's request list, which must stay empty.
class PlainTextWalk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One application for every walk of the suite: an application made
        // and ended by each window left Qt's animation timer holding a
        // timer of the ended one.
        static int argc = 1;
        // QGuiApplication keeps referring to argc and argv for as long as it lives, so they are
        // static and not locals of this call.
        static char name[] = "qf-gui-walk-tests";
        static char* argv[] = {name, nullptr};
        // Has to come before the application is made, because Qt chooses its platform plugin at
        // that moment.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
        if (QCoreApplication::instance() == nullptr) app_ = new QGuiApplication(argc, argv);
        // The server comes before the text, because the text holds its address.
        server_ = new qf::testkit::ProbeServer();
        // Bold tags, an entity, an image on the probe server and a file link in one string. An
        // element that took it for rich text would change how it looks and could ask the server
        // for the image, so both checks can catch it.
        raw_ = "<b>x</b> &amp; <img src=\"" + server_->url("/p.png") + "\"> <a href=\"file:///etc/passwd\">y</a>";
        package_dir_ = fs::temp_directory_path() / ("qf-plain-walk-" + std::to_string(::getpid()));
        fs::remove_all(package_dir_);
        using qf::testkit::toml_quote;
        // The text contains double quotes, so it is quoted for TOML before being joined into the
        // documents below.
        const std::string r = toml_quote(raw_);
        qf::testkit::PackageSpec spec;
        spec.head_name = "hostile.run";
        spec.game_id = "hostile";
        spec.game_name = raw_;
        // Puts the markup into the game name, the setting's labels, tips, licence, notes and
        // links. Russian and English texts are the same, so the expected strings do not depend on
        // the language. Notes and links separate their fields with " | ", which the markup itself
        // does not contain.
        spec.meta_toml = "schema_version = 2\npages = ['about', 'license']\n"
                         "[run]\ngame_id = 'hostile'\ngame_name = " + r + "\nruntime = 'native'\n"
                         "settings = [{ plugin = 'net', key = 'k', kind = 'bool', default = 'true', label_ru = " + r +
                         ", label_en = " + r + " }]\n"
                         "[modules]\nexpected = ['hostile.base']\n"
                         "[tips]\nru = [" + r + "]\nen = [" + r + "]\n"
                         "[content]\n"
                         "'license.en.txt' = " + toml_quote(licence()) + "\n"
                         "'license.ru.txt' = " + toml_quote(licence()) + "\n"
                         "'notes.en.txt' = " + toml_quote("warn | " + raw_ + " | " + raw_) + "\n"
                         "'notes.ru.txt' = " + toml_quote("warn | " + raw_ + " | " + raw_) + "\n"
                         "'links.en.txt' = " + toml_quote(raw_ + " | " + raw_ + " | " + raw_) + "\n"
                         "'links.ru.txt' = " + toml_quote(raw_ + " | " + raw_ + " | " + raw_) + "\n";
        // Builds a module whose name and descriptions are the markup. The optional one also
        // requires hostile.base; the base module leaves that line out, as it would otherwise
        // require itself.
        const auto module = [&](const std::string& id, const std::string& type, int order, bool optional) {
            qf::testkit::ModuleSpec m;
            m.id = id;
            m.type = type;
            m.order = order;
            m.module_toml = "schema_version = 1\n[module]\nid = '" + id + "'\nname = " + r + "\ntype = '" + type +
                            "'\nversion = '1.0'\norder = " + std::to_string(order) +
                            "\n[compat]\ntarget_game = 'hostile'\n" +
                            (optional ? "requires = ['hostile.base']\n" : "") +
                            "[display]\nname_en = " + r + "\ndescription_ru = " + r + "\ndescription_en = " + r + "\n";
            // One small text file per module gives the package some content to carry.
            qf::testkit::ChunkSpec c;
            c.id = id + ".files";
            c.entries = {qf::testkit::TarEntry::file(id + "/readme.txt", "text\n")};
            m.chunks = {c};
            return m;
        };
        spec.expected = {"hostile.base"};
        spec.modules = {module("hostile.base", "basegame", 0, false), module("hostile.extra", "mod", 1, true)};
        auto built = qf::testkit::build_package(spec, package_dir_);
        ASSERT_TRUE(built) << built.error().to_string();
        head_ = built->head;
    }
    static void TearDownTestSuite() {
        // The whole walk, every screen: the server never heard of the window.
        const auto seen = server_->requests();
        EXPECT_TRUE(seen.empty()) << "the window reached the network: " << seen.front();
        delete server_;
        server_ = nullptr;
        fs::remove_all(package_dir_);
    }
    // Checked after each test as well, so a request is reported with the test that caused it. The
    // message is evaluated just on failure, when the list has a first entry, so front() is not
    // called on an empty list.
    void TearDown() override {
        const auto seen = server_->requests();
        EXPECT_TRUE(seen.empty()) << "the window reached the network: " << seen.front();
    }

    // Several lines with a blank one between them; the licence walks expect this whole string in
    // one element. It reads raw_, so it is usable after the suite's set-up.
    static std::string licence() { return raw_ + "\n" + raw_ + "\n\nthird line"; }

    // The program starts with `args` and the hostile package; `visit` gets
    // the window once the first screen is shown.
    void run(const Walk& walk) {
        // The home folder's own name is markup too: the browser's crumbs
        // show it.
        const fs::path home = package_dir_ / folder_name();
        fs::remove_all(home);
        // The same markup name is used again below Games, so the folder browser has an entry to
        // list as well as a crumb to show.
        fs::create_directories(home / "Games" / folder_name());
        qf::testkit::EnvGuard home_guard("HOME", home.string());
        qf::testkit::EnvGuard data_guard("XDG_DATA_HOME", (home / "data").string());
        qf::testkit::EnvGuard platform_guard("QT_QPA_PLATFORM", "offscreen");
        qf::testkit::EnvGuard backend_guard("QT_QUICK_BACKEND", "software");
        qf::testkit::EnvGuard sheet_guard("QF_SHEET_GO", std::nullopt);
        bool walked = false;
        qf::installer::startup::set_window_road([&](const qf::installer::Cli& cli, const std::optional<fs::path>& pack) {
            auto created = gui::WizardWindow::create();
            if (!created) {
                ADD_FAILURE() << created.error().message;
                return 1;
            }
            auto& window = **created;
            PlainPort port(window);
            // Options and services come from the program's own arguments and package; the next two
            // lines then replace what would depend on the machine.
            auto start = driver::Start::from(cli, pack, [](std::chrono::nanoseconds) {});
            start.services.platform = [] { return qf::installer::platform::Platform{}; };
            start.services.steam_running = [] { return false; };
            // Set by the walk and polled by the routine. The walk has to keep turning the event
            // loop while the routine waits, so the two run on different threads and the flag is
            // atomic. Both sides hold a share of it.
            auto ended = std::make_shared<std::atomic<bool>>(false);
            const std::string raw = raw_;
            const Ending ending = walk.ending;
            const fs::path folder = home / "Games";
            // The plugin's lines go out first and the routine then waits, which leaves the install
            // screen standing with those lines for the walk to inspect. Its captures are copies,
            // so it does not lean on the locals of this function.
            auto routine = [raw, ending, ended, folder](driver::ProgressSender tx, driver::Flag cancel,
                                                        std::shared_ptr<qf::installer::interruption::Asker>) {
                tx.send(progress::PluginStatus{"net", raw, "ok"});
                tx.send(progress::PluginStatus{"net", raw, "warn"});
                tx.send(progress::Note{raw});
                tx.send(progress::Warning{raw});
                while (!ended->load() && !cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                // A cancel is looked at before the ending, so a cancelled routine sends neither
                // Failed nor Finished.
                if (cancel->load()) return;
                if (ending == Ending::Fail) {
                    tx.send(progress::Failed{raw, "PLUGIN_FAILED"});
                } else {
                    qf::core::install::InstallOutcome outcome;
                    outcome.game = raw;
                    outcome.install_dir = folder;
                    outcome.modules = {"hostile.base"};
                    outcome.warnings = {raw};
                    tx.send(progress::Finished{outcome});
                }
            };
            {
                // The wizard lives in this block, so it is gone before the window is hidden and
                // before the port it uses.
                driver::Wizard wizard(window.state(), port, start.options, start.shared, routine, start.services);
                wizard.start();
                window.window()->show();
                // The result is not asserted: after two seconds without exposure the walk goes on,
                // and each visit waits for what it needs.
                wait_for([&] { return window.window()->isExposed(); }, 2000);
                walk.visit(window, [ended] { ended->store(true); });
                walked = true;
                wizard.shut_down();
            }
            window.window()->hide();
            return 0;
        });
        // Works on a copy, since the walk is const. For {"--gui", "mouse"} the program sees:
        // qf-installer --gui mouse --lang en --pack and the package head.
        std::vector<std::string> args = walk.args;
        args.insert(args.begin(), "qf-installer");
        args.push_back("--lang");
        args.push_back("en");
        args.push_back("--pack");
        args.push_back(head_.string());
        EXPECT_EQ(qf::installer::startup::run_main(args), 0);
        EXPECT_TRUE(walked);
        qf::installer::startup::set_window_road({});
    }

    // A folder cannot hold "/": the same markup without it.
    static std::string folder_name() { return "<b>x<b> &amp; <img src=\"http:p.png\"> <a href=\"p\">y<a>"; }

    // Every text element of the window holding markup from the walk shows
    // it plain; `wanted` must each be the whole text of a visible element
    // (with `whole` false: a part of it).
    static void expect_plain(gui::WizardWindow& w, const std::string& where, const std::vector<std::string>& wanted,
                             bool whole = true) {
        // Two passes over one snapshot. The first demands plain format from each element that
        // holds markup, hidden ones too. The second demands that the wanted texts are really on
        // screen; without it, an empty screen would pass.
        std::vector<Shown> texts;
        gather(w.window()->contentItem(), texts);
        for (const auto& t : texts) {
            const bool markup = t.text.find("<img") != std::string::npos || t.text.find("<b>") != std::string::npos;
            if (markup) {
                EXPECT_EQ(t.format, 0) << where << ": not plain text: " << t.text;
            }
        }
        for (const auto& want : wanted) {
            const bool found = std::any_of(texts.begin(), texts.end(), [&](const Shown& t) {
                // With `whole` the element must hold exactly the wanted text, so markup that was
                // stripped or altered does not count. Otherwise a part is enough, as for the error
                // message, which stands below other text.
                return t.visible && t.format == 0 && (whole ? t.text == want : t.text.find(want) != std::string::npos);
            });
            EXPECT_TRUE(found) << where << ": no visible plain element shows \"" << want << "\"";
        }
    }

    static inline QGuiApplication* app_ = nullptr;
    static inline qf::testkit::ProbeServer* server_ = nullptr;
    static inline std::string raw_;
    static inline fs::path package_dir_;
    static inline fs::path head_;
};

// Opens each listed screen directly through --page, or the start sheet where there is none, in a
// fresh start of the program. No install is started.
TEST_F(PlainTextWalk, StartSheetAboutLicenceAndLanguageShowThePackagesTextsPlain) {
    struct Visit {
        const char* where;
        std::vector<std::string> args;
        std::function<std::vector<std::string>()> wanted;
    };
    const std::vector<Visit> visits = {
        {"mouse start sheet", {"--gui", "mouse"}, [] { return std::vector{raw_}; }},
        {"gamepad language", {"--gui", "gamepad", "--page", "language"}, [] { return std::vector{raw_}; }},
        {"mouse about", {"--gui", "mouse", "--page", "about"}, [] { return std::vector{raw_}; }},
        {"gamepad about", {"--gui", "gamepad", "--page", "about"}, [] { return std::vector{raw_}; }},
        {"mouse licence", {"--gui", "mouse", "--page", "license"}, [] { return std::vector{licence()}; }},
        {"gamepad licence", {"--gui", "gamepad", "--page", "license"}, [] { return std::vector{licence()}; }},
        {"mouse components", {"--gui", "mouse", "--page", "components"}, [] { return std::vector{raw_}; }},
        {"gamepad components", {"--gui", "gamepad", "--page", "components"}, [] { return std::vector{raw_}; }},
        {"mouse settings", {"--gui", "mouse", "--page", "settings"}, [] { return std::vector{raw_}; }},
        {"gamepad settings", {"--gui", "gamepad", "--page", "settings"}, [] { return std::vector{raw_}; }},
    };
    for (const auto& v : visits) {
        // Adds the screen's name to failures from inside the run, which would otherwise look alike
        // for all the visits.
        SCOPED_TRACE(v.where);
        run({v.args, Ending::None, [&](gui::WizardWindow& w, const std::function<void()>&) {
                 // Waits for the first visible text element, then handles pending events once
                 // more, so the snapshot is not taken from a window that is still empty.
                 wait_for([&] {
                     std::vector<Shown> texts;
                     gather(w.window()->contentItem(), texts);
                     return std::any_of(texts.begin(), texts.end(), [](const Shown& t) { return t.visible; });
                 });
                 QCoreApplication::processEvents();
                 expect_plain(w, v.where, v.wanted());
             }});
    }
}

TEST_F(PlainTextWalk, InstallAndFinishShowPluginLinesTipsNotesAndLinksPlain) {
    for (const char* mode : {"mouse", "gamepad"}) {
        SCOPED_TRACE(mode);
        run({{"--gui", mode, "--page", "install"}, Ending::Finish,
             [&](gui::WizardWindow& w, const std::function<void()>& end_install) {
                 auto& s = w.state();
                 auto* ui = &w.main_window();
                 ASSERT_TRUE(wait_for([&] { return s.screen() == "install"; }));
                 // Calls the window's method by name. invokeMethod gives false when there is no
                 // such method, so a renamed one fails here and not as a later timeout.
                 ASSERT_TRUE(QMetaObject::invokeMethod(ui, "start_install"));
                 // Any line with "warn" or the markup will do. This shows that the routine's
                 // messages have come through the driver into the window's state.
                 ASSERT_TRUE(wait_for([&] {
                     for (const auto& l : s.recent_log_lines())
                         if (l.text.find("warn") != std::string::npos || l.text.find(raw_) != std::string::npos) return true;
                     return false;
                 })) << "the plugin's lines never came";
                 // The condition is constantly false, so this is a pause of 300 ms with the event
                 // loop turning, and its false result is expected.
                 wait_for([&] { return false; }, 300);  // a feed tick or two more
                 expect_plain(w, std::string(mode) + " install", {raw_});
                 // The install screen is checked before this call, because it lets the routine
                 // send Finished and the running state ends.
                 end_install();
                 ASSERT_TRUE(wait_for([&] { return !s.install_running() && s.install_state() == 5; }))
                     << "install-state " << s.install_state();
                 ASSERT_TRUE(QMetaObject::invokeMethod(ui, "next_screen"));
                 ASSERT_TRUE(wait_for([&] { return s.screen() == "finish"; })) << "screen " << s.screen();
                 // Notes and links are waited for separately from the screen name, so the check
                 // does not run against a finish screen whose lists are still empty.
                 ASSERT_TRUE(wait_for([&] { return !s.finish_notes().empty() && !s.finish_links().empty(); }));
                 QCoreApplication::processEvents();
                 expect_plain(w, std::string(mode) + " finish", {raw_});
             }});
    }
}

TEST_F(PlainTextWalk, ErrorScreenShowsThePluginsMessagePlain) {
    for (const char* mode : {"mouse", "gamepad"}) {
        SCOPED_TRACE(mode);
        run({{"--gui", mode, "--page", "install"}, Ending::Fail,
             [&](gui::WizardWindow& w, const std::function<void()>& end_install) {
                 auto& s = w.state();
                 ASSERT_TRUE(wait_for([&] { return s.screen() == "install"; }));
                 ASSERT_TRUE(QMetaObject::invokeMethod(&w.main_window(), "start_install"));
                 // May come before the routine has even started. The flag stays set, so the
                 // routine sends its lines, skips the wait and goes straight to Failed.
                 end_install();
                 ASSERT_TRUE(wait_for([&] { return s.error_shown(); })) << "no error screen";
                 QCoreApplication::processEvents();
                 // The plugin's message is searched for as a part, together with the blank line in
                 // front of it, because the element holds other text above it.
                 expect_plain(w, std::string(mode) + " error", {"\n\n" + raw_}, false);
             }});
    }
}

TEST_F(PlainTextWalk, FolderBrowserShowsFolderNamesPlain) {
    for (const char* mode : {"mouse", "gamepad"}) {
        SCOPED_TRACE(mode);
        run({{"--gui", mode, "--page", "browse"}, Ending::None, [&](gui::WizardWindow& w, const std::function<void()>&) {
                 auto& s = w.state();
                 ASSERT_TRUE(wait_for([&] {
                     // Waits until the listing has reached the state; the name must match the
                     // folder on disk character for character, markup included.
                     for (const auto& f : s.folders())
                         if (f.name == folder_name()) return true;
                     return false;
                 })) << "the browser never listed the folder";
                 QCoreApplication::processEvents();
                 expect_plain(w, std::string(mode) + " browser", {folder_name()});
                 // One visible element is enough for the check above, and the listed folder and
                 // the home folder have the same name. So the crumbs are looked up on their own,
                 // in the state.
                 bool crumb = false;
                 for (const auto& c : s.crumbs()) crumb = crumb || c.label == folder_name();
                 EXPECT_TRUE(crumb) << "the home folder is not among the crumbs";
             }});
    }
}

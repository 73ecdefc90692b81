// Start-up, shared state, screen switching and filling, block pages,
// language and input mode, diagnostic start options.

#include "qf/installer/driver/wizard.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/core/browse.hpp"
#include "qf/core/fix.hpp"
#include "qf/core/preflight.hpp"
#include "qf/core/resume.hpp"
#include "qf/core/steam/cef.hpp"
#include "qf/core/steam/process.hpp"
#include "qf/core/steam/steam.hpp"
#include "qf/installer/content.hpp"
#include "qf/installer/gui/ready.hpp"
#include "qf/installer/render.hpp"
#include "qf/installer/summary.hpp"
#include "qf/installer/start_content.hpp"
#include "qf/installer/tips.hpp"
#include "qf/source/modular_run.hpp"

namespace qf::installer::driver {

namespace fs = std::filesystem;
namespace block = qf::blocks::block;
using pages::ScreenKind;
using qf::installer::i18n::Catalog;

// The window takes 32-bit numbers. A size above 2147483647 gives the caller's fallback instead of
// turning negative: 0 for positions and focus counts, 1 for the number of steps.
std::int32_t clamp32(std::size_t n, std::int32_t otherwise) {
    return n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ? otherwise
                                                                                  : static_cast<std::int32_t>(n);
}

// --- the asker's window link ---------------------------------------------------

class Wizard::Link final : public asker::WindowLink {
public:
    Link(Wizard& wizard, Port& port) : wizard_(&wizard), port_(&port) {}

    // The lock is held across the post, so cut cannot come between the check and the use of the
    // port. After cut a task is refused with false.
    bool post(std::function<void()> task) override {
        std::lock_guard lock(mu_);
        if (!wizard_) return false;
        return port_->post(std::move(task));
    }
    std::optional<std::string> language() override {
        if (!alive()) return std::nullopt;
        return wizard_->w_.lang();
    }
    void show(const modal::Question& question) override {
        if (alive()) wizard_->ask_for_install(question);
    }
    // shut_down calls this first. The asker shares ownership of the link, which may therefore
    // outlive the wizard, and the cleared pointer is how the link knows that the wizard is going.
    void cut() {
        std::lock_guard lock(mu_);
        wizard_ = nullptr;
    }

private:
    bool alive() {
        std::lock_guard lock(mu_);
        return wizard_ != nullptr;
    }
    std::mutex mu_;
    Wizard* wizard_;
    Port* port_;
};

// --- services --------------------------------------------------------------------

void Services::complete() {
    // Only services left empty get the real implementation, so a caller can supply some and leave
    // the rest. Afterwards the functions set here can be called without a check for an empty one.
    if (!steam_running) steam_running = [] { return qf::core::steam::process::is_running(); };
    if (!debugger_answers) debugger_answers = [] { return qf::core::steam::cef::available(); };
    if (!candidates) {
        candidates = [](std::string_view title, std::uint64_t needed) {
            qf::core::media::RealSystem sys;
            return qf::core::media::candidates(sys, title, needed);
        };
    }
    if (!open) open = open_link::launch_xdg_open;
    if (!spawn) {
        // The thread constructor throws when the system has no thread to give. Here that becomes
        // an error value, so the caller has to look at the result before it uses the thread.
        spawn = [](std::function<void()> task) -> std::expected<std::thread, std::string> {
            try {
                return std::thread(std::move(task));
            } catch (const std::system_error& e) {
                return std::unexpected(std::string(e.what()));
            }
        };
    }
    if (!clock_stamp) clock_stamp = [] { return driver::clock_stamp(); };
    if (!now) now = [] { return std::chrono::steady_clock::now(); };
    if (!platform) platform = [] { return platform::Platform::detect(); };
    if (!steam_root) steam_root = [] { return qf::core::steam::find_steam_root(); };
    if (!probe_write) probe_write = qf::core::browse::probe_write;
    if (!room) {
        room = [](const auto& package, const auto& active, const auto& skip, const std::filesystem::path& folder,
                  bool update) { return qf::installer::measure::room(package, active, skip, folder, update); };
    }
    if (!free_space) {
        // A need of 0 bytes and a factor of 1.0 make the disk check serve only to read the
        // available space. A folder that cannot be measured gives nothing, which is not the same
        // as 0 bytes free.
        free_space = [](const std::filesystem::path& folder) -> std::optional<std::uint64_t> {
            auto r = qf::core::preflight::check_disk_space_with_margin(folder, 0, 1.0);
            if (!r) return std::nullopt;
            return r->available;
        };
    }
    if (!medium_of) {
        medium_of = [](const std::filesystem::path& folder) -> std::optional<qf::core::media::Mount> {
            // The folder may not exist yet, so its nearest existing ancestor stands in for it.
            // Links are then resolved, because the mount that matters is the one behind them. If
            // resolving fails, the ancestor is used as it is.
            const auto at = qf::core::preflight::closest_existing_ancestor(folder);
            std::error_code ec;
            auto real = std::filesystem::canonical(at, ec);
            return qf::core::media::holder_of(qf::core::media::RealSystem().mounts(), ec ? at : real);
        };
    }
}

// Opens the package and reads its game id and a digest made from the ids of its chunks. A package
// that cannot be opened gives a log line and no identity, and Start::from takes the missing
// identity as its sign to look for the cause.
std::optional<PackageIdentity> package_identity(const fs::path& head) {
    auto run = qf::source::modular_run::ModularRun::open(head);
    if (!run) {
        qf::log::warn(kLogTarget, "resume: cannot read the package {}: {}", qf::text::from_utf8_lossy(head.native()),
                      run.error().to_string());
        return std::nullopt;
    }
    return PackageIdentity{run->run().meta.run.game_id, qf::core::resume::package_digest(run->chunk_ids())};
}

// Turns the command line and the package path into the options, shared state, install routine and
// services a Wizard is built from. The routine is either the scripted install or the real worker.
// Both have the same signature, so the wizard runs them in the same way.
Start Start::from(const Cli& cli, const std::optional<fs::path>& pack, demo_install::Sleeper demo_sleep) {
    Start start;
    Options& options = start.options;
    options.language = cli.lang;
    options.game_title = content::package_title(content::carried_meta().get(), pack);
    options.page = cli.page;
    options.ask = cli.ask;
    options.fullscreen = cli.fullscreen;
    // The scripted install wins when both demonstrations are asked for.
    options.demo_blocks = cli.demo_install ? false : cli.demo_blocks;
    options.package_known = cli.demo_install || pack.has_value();
    options.input_mode = cli.gui.value_or(GuiMode::Auto);
    // A bare file name has an empty parent path, so the current folder is written out as a dot.
    if (pack) options.package_dir = pack->has_parent_path() ? pack->parent_path() : fs::path(".");

    auto shared = std::make_shared<Shared>();
    shared->cli = cli;
    if (pack) shared->package_path = qf::text::from_utf8_lossy(pack->native());
    shared->language.set(cli.lang);
    start.shared = shared;

    if (cli.demo_install) {
        // The scripted install reads the verify option once and asks nothing.
        start.routine = [verify = shared->verify_all, fail = cli.demo_fail, sleep = std::move(demo_sleep)](
                            ProgressSender tx, Flag cancel, std::shared_ptr<qf::installer::interruption::Asker>) {
            // An empty function cannot be called, so without a sleeper the overload that takes
            // none is used.
            if (sleep) demo_install::run(tx, cancel, fail, verify->load(), sleep);
            else demo_install::run(tx, cancel, fail, verify->load());
        };
    } else {
        // The routine shares ownership of the shared state, so that state lives as long as the
        // routine does, even when the Start it came from is gone.
        start.routine = [shared](ProgressSender tx, Flag cancel,
                                 std::shared_ptr<qf::installer::interruption::Asker> asker) {
            worker::install_worker(std::move(tx), shared, std::move(cancel), std::move(asker));
        };
    }
    // Has to be read before the check below, which opens the package again for its error text only
    // when no identity was found.
    if (pack) start.services.identity = package_identity(*pack);
    // A package that cannot be opened is said so, never walked as a
    // made-up game; the scripted install needs none.
    if (pack && !cli.demo_install && !start.services.identity)
        if (auto opened = qf::source::modular_run::ModularRun::open(*pack); !opened)
            options.package_problem = Options::PackageProblem{
                *pack, qf::source::modular_run::missing_module(*pack).value_or(""), opened.error().to_string()};
    return start;
}

// --- construction ---------------------------------------------------------------

Wizard::Wizard(gui::WindowState& window, Port& port, Options options, std::shared_ptr<Shared> shared,
               InstallRoutine routine, Services services)
    : w_(window),
      port_(port),
      options_(std::move(options)),
      shared_(std::move(shared)),
      routine_(std::move(routine)),
      services_(std::move(services)),
      state_(wizard::WizardState::create(options_.language)) {
    // Done once here, so the other methods can call the services directly.
    services_.complete();
}

Wizard::~Wizard() { shut_down(); }

// The order matters. The cancel flags and the closed answer channel release a worker before it is
// joined; the other way round, the join could wait for ever on an install that waits for an
// answer. The method may run twice, once called directly and once from the destructor: the thread
// list is then empty and the timers are already gone.
void Wizard::shut_down() {
    if (link_) link_->cut();
    cancel_->store(true);
    if (feed_cancel_) feed_cancel_->store(true);
    // Dropping our sending end closes the answer channel, so an asker that
    // waits answers Abort and the worker winds down.
    answer_tx_ = qf::Sender<Resolution>();
    asker_.reset();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
    feed_timer_.reset();
    ready_timer_.reset();
    demo_timer_.reset();
    sheet_timer_.reset();
    size_timer_.reset();
    mode_timer_.reset();
}

Catalog Wizard::catalog() const { return Catalog::load(w_.lang()); }
// Falls back to English for a language other than Russian, where catalog passes on whatever code
// the window holds.
Catalog Wizard::fixed_catalog() const { return Catalog::load(russian() ? "ru" : "en"); }

namespace {

bool lock_free_assign(worker::Guarded<std::string>& cell, std::string value) {
    cell.set(std::move(value));
    return true;
}

// Copies the config of each discovered module. Without a package the list is empty.
std::vector<qf::config::module::ModuleConfig> module_configs() {
    std::vector<qf::config::module::ModuleConfig> out;
    if (auto pkg = summary::package())
        for (const auto& m : pkg->discovered) out.push_back(m.config);
    return out;
}

}  // namespace

// Later steps rely on the order here: language and input mode come first, then the state with its
// screens, then the handlers, and only then is a screen shown. started_ is set at the very end, so
// begin_settle does nothing during start-up and the first screen takes presses at once.
void Wizard::start() {
    // Steps 1-3 (backend, application id, desktop files) belong to the
    // window's creation and the desktop registration of the caller.
    if (options_.language == "ru" || options_.language == "en") w_.set_lang(options_.language);
    // Taken from the window and not from the option, because an option other than ru or en is not
    // applied and the window then keeps its own language.
    lock_free_assign(shared_->language, w_.lang());
    if (options_.input_mode != GuiMode::Mouse && options_.fullscreen) port_.set_fullscreen(true);

    const platform::Platform facts = services_.platform();

    // Fires once after 800 ms, when the window has had time to be laid out, and only logs the
    // scale and size.
    size_timer_ = port_.make_timer();
    size_timer_->start(std::chrono::milliseconds(800), false, [this] {
        const Geometry g = port_.geometry();
        qf::log::info(kLogTarget, "gui: scale={} window={}x{}", g.scale, g.width, g.height);
    });

    const auto input = platform::choose_input_mode(facts, options_.input_mode);
    w_.set_mouse_mode(input.mouse_mode);
    w_.set_platform_flag(input.platform_flag);
    if (options_.game_title) w_.set_game_title(*options_.game_title);

    // Asker and answer channel.
    auto [tx, rx] = qf::make_channel<Resolution>();
    // The wizard keeps the sending end for answers and the asker gets the receiving one. Dropping
    // this sender in shut_down is what ends a wait for an answer.
    answer_tx_ = tx;
    link_ = std::make_shared<Link>(*this, port_);
    asker_ = std::make_shared<asker::WizardAsker>(link_, std::move(rx));

    // Wizard state and pages.
    state_ = wizard::WizardState::create(w_.lang());
    bool has_choices = false;
    bool is_fix = false;
    const auto pkg = summary::package();
    if (pkg) {
        state_.components = components::build(pkg->discovered, pkg->sizes, russian());
        // One optional group or one unlocked choice is enough for the pages to be told that there
        // is something to pick. Without a package has_choices stays false.
        for (const auto& g : state_.components.groups) {
            if (g.optional) has_choices = true;
            for (const auto& c : g.choices)
                if (!c.locked) has_choices = true;
        }
        is_fix = qf::core::fix::is_fix(module_configs());
    }
    publish_chosen();

    const auto meta = content::carried_meta();
    pages::PageContext context;
    context.about_title = options_.game_title.value_or("");
    context.license = start_content::license_texts();
    if (meta && !meta->pages.empty()) context.order = meta->pages;
    context.has_components = has_choices;
    context.has_settings = meta && !meta->run.settings.empty();
    // pages::build is told false whatever the package is, and the real value is set only before
    // pages::screens. Moving that later assignment up would change what build gets.
    context.is_fix = false;
    if (options_.demo_blocks) state_.pages = {demo_page()};
    else state_.pages = pages::build(context);
    context.is_fix = is_fix;
    if (options_.demo_blocks) {
        // the demonstration page stands in for the package's pages
        state_.screens.clear();
        for (auto s : pages::screens(context)) {
            if (s.kind == ScreenKind::Page) continue;
            state_.screens.push_back(std::move(s));
        }
        // The page goes in front of everything except the language step. With that step at index 0
        // the page sits at index 1, which is where the wizard then opens.
        auto at = state_.screens.begin();
        if (at != state_.screens.end() && at->kind == ScreenKind::Language) ++at;
        state_.screens.insert(at, pages::Screen::of_page(demo_page()));
        state_.screen_index = 1;
    } else {
        state_.screens = pages::screens(context);
    }
    if (options_.package_problem) {
        // Nothing of the package can be shown: the first step after the
        // language is the page that says why.
        std::erase_if(state_.screens, [](const pages::Screen& s) {
            return s.kind != ScreenKind::Language && s.kind != ScreenKind::Ready && s.kind != ScreenKind::Install &&
                   s.kind != ScreenKind::Finish;
        });
        qf::log::warn(kLogTarget, "package: cannot be opened, nothing to install: {}", options_.package_problem->cause);
    }
    apply_page_option();

    // Remembered answers are filed under a game id, so they are looked up only for a package that
    // was both read and identified.
    auto remembered = summary::package() && services_.identity
                          ? start_content::remembered_settings(services_.identity->game_id)
                          : std::map<std::string, std::string>();
    if (!remembered.empty()) {
        // The state takes its copy before the shared values take the map by move, after which the
        // map's contents can no longer be relied on.
        state_.answers = remembered;
        shared_->plugin_values.set(std::move(remembered));
    }

    // With a mouse the start sheet asks for the language, so the language step is dropped and the
    // wizard begins at the step after it. When a page was named by option the list stays whole,
    // because apply_page_option has already chosen an index by position in it.
    if (!options_.page && w_.mouse_mode()) {
        std::erase_if(state_.screens, [](const pages::Screen& s) { return s.kind == ScreenKind::Language; });
        state_.screen_index = 0;
    }

    // The handlers must be in place before the first screen is built and before the browse option
    // below, which goes through a callback just as a press would.
    install_handlers();
    w_.set_words(shell_words(w_.lang()));

    // Armed before the screen is shown: building the install screen may
    // already ask for the start.
    if (current_is(ScreenKind::Install)) install_armed_ = true;
    show_screen();
    if (options_.page && *options_.page == "browse") w_.callbacks.invoke_browse_for_folder();
    apply_ask_option();

    if (options_.demo_blocks) {
        demo_timer_ = port_.make_timer();
        demo_timer_->start(std::chrono::milliseconds(700), true, [this] { demo_tick(); });
    }

    fill_screenshots();
    fill_tips();
    w_.set_log_lines({});
    log_text_.clear();
    ready_timer_ = port_.make_timer();
    ready_timer_->start(std::chrono::milliseconds(2000), true, [this] { ready_tick(); });
    // An install the first screen already started keeps its feed.
    if (!feed_timer_) feed_timer_ = port_.make_timer();

    if (!options_.page && w_.mouse_mode()) {
        fill_start_sheet(w_, catalog(), true);
        const auto sheet = platform::sheet_input(facts);
        w_.set_touch_available(sheet.touch_available);
        if (sheet.input_mode) w_.set_input_mode(*sheet.input_mode);
        w_.set_sheet_open(true);
        // QF_SHEET_GO works the sheet without a user: 400 ms after it opens, a value of ru or en
        // picks that language, and whatever the value, Continue is then pressed.
        if (const char* go = std::getenv("QF_SHEET_GO")) {
            const std::string value = qf::text::from_utf8_lossy(go);
            sheet_timer_ = port_.make_timer();
            sheet_timer_->start(std::chrono::milliseconds(400), false, [this, value] {
                if (value == "ru" || value == "en") w_.callbacks.invoke_start_pick_lang(value);
                w_.callbacks.invoke_start_go();
            });
        }
    }
    started_ = true;
}

// Also false when the index is past the last screen, so after a true answer a caller may read the
// current screen without checking the index again.
bool Wizard::current_is(ScreenKind kind) const {
    return state_.screen_index < state_.screens.size() && state_.screens[state_.screen_index].kind == kind;
}

// --- handlers --------------------------------------------------------------------

void Wizard::install_handlers() {
    // The handlers capture this, so the wizard has to live as long as the window may call them. A
    // press that acts on a step asks settling first. Picking a language, quitting, cancelling the
    // install and moving about inside the folder browser are not held back.
    auto& cb = w_.callbacks;
    // The presses on a step do nothing while it settles (see show_screen).
    cb.on_activate_focused([this](std::int32_t f) {
        if (!settling("activate")) activate_focused(f);
    });
    cb.on_answer([this](const std::string& id) {
        if (!settling("answer")) answer(id);
    });
    cb.on_block_action([this](const std::string& id, std::int32_t i) {
        if (!settling("block action")) handle_block_action(id, i);
    });
    cb.on_browse_choose([this] { browse_choose(); });
    // Each listing the browser asks for shows the real folder kept for that
    // row; the gamepad focus then starts on the first folder row.
    auto navigate = [this](const std::vector<fs::path>& paths, std::int32_t i) {
        // A negative row counts as the first one. A row past the end, as when the listing has
        // become shorter since the press, is ignored.
        const std::size_t at = i < 0 ? 0 : static_cast<std::size_t>(i);
        if (at >= paths.size()) return;
        // A copy and not a reference: paths is one of the wizard's own lists, and a listing that
        // refills it would leave a reference hanging.
        const fs::path target = paths[at];
        show_folder(target);
        focus_first_folder();
    };
    cb.on_browse_crumb([this, navigate](std::int32_t i) { navigate(crumb_paths_, i); });
    cb.on_browse_enter([this, navigate](std::int32_t i) { navigate(folder_paths_, i); });
    cb.on_browse_for_folder([this] {
        if (!settling("browse")) browse_for_folder();
    });
    cb.on_browse_make_folder([this](const std::string& name) {
        browse_make_folder(name);
        focus_first_folder();
    });
    cb.on_browse_place([this, navigate](std::int32_t i) { navigate(place_paths_, i); });
    cb.on_browse_up([this] {
        // The top folder has no parent, and the press then does nothing.
        if (auto parent = qf::core::browse::parent_of(browse_shown_)) {
            show_folder(*parent);
            focus_first_folder();
        }
    });
    cb.on_cancel_install([this] { cancel_install(); });
    cb.on_choice_cancelled([this] {
        if (!settling("choice cancel")) choice_cancelled();
    });
    cb.on_chosen([this](std::int32_t row) {
        if (!settling("choice")) chosen(row);
    });
    cb.on_component_pick([this](const std::string& id) {
        if (!settling("component pick")) component_pick(id);
    });
    cb.on_confirmed([this] { qf::log::info(kLogTarget, "gui: language confirmed as {}", w_.lang()); });
    cb.on_error_close([this] {
        if (!settling("error close")) port_.quit();
    });
    cb.on_error_copy([this] {
        if (!settling("error copy")) error_copy();
    });
    cb.on_error_retry([this] {
        if (!settling("error retry")) error_retry();
    });
    cb.on_error_save([this] {
        if (!settling("error save")) error_save();
    });
    cb.on_finish_action([this](const std::string& id, std::int32_t i) {
        if (!settling("finish action")) finish_action(id, i);
    });
    cb.on_install_requested([this] {
        if (!settling("install")) install_requested();
    });
    cb.on_language_picked([this](const std::string& code) { language_picked(code); });
    cb.on_log_return([this] { w_.set_log_return_count(w_.log_return_count() + 1); });
    cb.on_mode_changed([this](bool gamepad) { mode_changed(gamepad); });
    cb.on_next_screen([this] {
        if (!settling("next")) next_screen();
    });
    cb.on_pick_medium([this](std::int32_t row) {
        if (!settling("medium pick")) pick_medium(row);
    });
    cb.on_prev_screen([this] {
        if (!settling("back")) prev_screen();
    });
    cb.on_quit([this] { quit_asked(); });
    cb.on_runtime_check([this] {
        if (!settling("runtime check")) runtime_check();
    });
    cb.on_runtime_install([this] {
        if (!settling("runtime install")) runtime_install();
    });
    cb.on_save_log([this] {
        if (!settling("save log")) save_log();
    });
    cb.on_setting_pick([this](const std::string& key) {
        if (!settling("setting pick")) setting_pick(key);
    });
    cb.on_start_go([this] {
        if (!settling("continue")) start_go();
    });
    // Not held back by settling, unlike the install request above: building the install step may
    // itself ask for the start, at a moment when that step has only just been shown.
    cb.on_start_install([this] { start_install(); });
    cb.on_start_pick_input([this](const std::string& mode) { w_.set_input_mode(mode); });
    cb.on_start_pick_lang([this](const std::string& code) { start_pick_lang(code); });
    cb.on_toggle_depot([this](std::int32_t row) {
        if (!settling("depot toggle")) toggle_depot(row);
    });
    cb.on_toggle_log([this] {
        if (settling("log toggle")) return;
        // The focus stays on the footer item that toggled it (the primary
        // while the install runs, "Details" once it has ended), past the
        // open gamepad panel's save-log button; from that button (the back
        // key closing the panel) it goes to the footer's first item.
        const std::int32_t footer = std::max(0, w_.footer_focus());
        // The footer position was read before the toggle, since the number of content items can
        // change with the log. It is now added to the new count and kept within the footer: with
        // four content items and footer position 1 of two items, the focus index becomes 5.
        w_.set_log_shown(!w_.log_shown());
        w_.set_focus_index(w_.content_count() + std::min(footer, std::max(0, w_.footer_count() - 1)));
    });
    cb.on_toggle_skip([this] {
        if (!settling("skip toggle")) toggle_skip();
    });
}

// --- screens -----------------------------------------------------------------------

const std::vector<render::Metric>& sample_metrics() {
    // Fixed figures for the stat cards of block pages, the same in both languages. show_screen
    // passes their address to the renderer, so they are static and built once.
    static const std::vector<render::Metric> metrics = {
        {"speed", "112 МБ/с", render::Tone::None},
        {"eta", "2:14", render::Tone::None},
        {"size", "7.4 ГБ", render::Tone::Ok},
    };
    return metrics;
}

const std::vector<render::LogRow>& sample_log() {
    using T = render::Tone;
    // Fixed rows for the log block of block pages. They use six tones, so one page shows how each
    // of these looks.
    static const std::vector<render::LogRow> rows = {
        {"15:02:04", "Проверка свободного места", T::Muted},
        {"15:02:05", "Найдено 592 ГБ, требуется 8.3", T::Muted},
        {"15:02:06", "Разбор пакета: 2 модуля", T::Muted},
        {"15:02:07", "sample.basegame — 8 чанков", T::Muted},
        {"15:02:08", "sample.rustext — 1 чанк", T::Muted},
        {"15:02:11", "Подготовка каталога установки", T::Muted},
        {"15:02:12", "Распаковка sample.basegame", T::None},
        {"15:02:18", "game.exe", T::None},
        {"15:02:19", "Engine/Binaries/Win64/…", T::None},
        {"15:02:24", "Content/Paks/pakchunk0.ucas", T::None},
        {"15:02:31", "Content/Paks/pakchunk0.utoc", T::None},
        {"15:02:36", "Content/Paks/global.ushaderbytecode", T::None},
        {"15:02:40", "Проверка контрольных сумм", T::Ok},
        {"15:02:44", "Распаковка sample.rustext", T::None},
        {"15:02:45", "z_ru_patch_P.pak", T::None},
        {"15:02:46", "z_ru_patch_P.ucas", T::None},
        {"15:02:47", "z_ru_patch_P.utoc", T::None},
        {"15:02:49", "Русификатор уложен поверх игры", T::Ok},
        {"15:02:55", "Материализация префикса", T::None},
        {"15:03:01", "Steam запущен — ярлык не будет записан", T::Warn},
        {"15:03:02", "Не найден Proton 11", T::Error},
        {"15:03:03", "Ищу среди установленных совместимостей", T::Muted},
        {"15:03:04", "Устанавливается префикс", T::Active},
    };
    return rows;
}

namespace {

// Focusable items of a block, in page order.
std::size_t focus_items(const block::Block& b) {
    // show_screen adds these counts up for the window and activate_focused walks them back to a
    // block, so the two agree only while both use this function. Blocks that merely show something
    // count 0.
    if (const auto* row = std::get_if<block::ButtonRow>(&b)) return row->buttons.size();
    if (const auto* form = std::get_if<block::Form>(&b)) return form->fields.size();
    if (std::holds_alternative<block::Checkbox>(b) || std::holds_alternative<block::RichLog>(b)) return 1;
    return 0;
}

}  // namespace

// Fills the window for the step at screen_index and also repaints the step already shown. The
// caller has to set the index first, and for the install step install_armed_ as well. keep_focus
// leaves the focus where it is during a repaint.
void Wizard::show_screen(bool keep_focus) {
    // A step that comes in place of another takes no press until it has
    // been shown and has settled: the timer ticks only once the event loop
    // runs again after this step is built, so a press queued meanwhile
    // finds it still settling.
    if (shown_step_ && *shown_step_ != state_.screen_index) begin_settle();
    shown_step_ = state_.screen_index;
    // Lives to the end of the function and so covers each change below, on the early return too.
    gui::StateBase::Batch batch(w_);
    const auto& screens = state_.screens;
    const bool inside = state_.screen_index < screens.size();
    // An index past the last screen shows the language screen. The function then returns before it
    // reads a step from the list.
    w_.set_screen(inside ? std::string(screens[state_.screen_index].window_id()) : std::string("language"));
    w_.set_step_index(clamp32(state_.screen_index, 0));
    if (!keep_focus) {
        w_.set_focus_index(0);
        // A question open over the screen gives way to it at its first item.
        focus_under_question_ = 0;
    }
    std::vector<std::string> titles;
    for (const auto& s : screens) titles.push_back(s.title(state_.lang == "ru"));
    w_.set_rail_titles(std::move(titles));
    w_.set_step_count(clamp32(screens.size(), 1));
    if (!inside) return;
    const auto& screen = screens[state_.screen_index];
    switch (screen.kind) {
        case ScreenKind::Page: {
            if (!screen.page) break;
            render::RenderInput input;
            input.lang = state_.lang;
            input.metrics = &sample_metrics();
            input.log = &sample_log();
            input.answers = &state_.answers;
            w_.set_page_blocks(render::project_with(*screen.page, input));
            std::size_t count = 0;
            for (const auto& b : screen.page->blocks) count += focus_items(b);
            w_.set_block_focus_count(clamp32(count, 0));
            break;
        }
        case ScreenKind::Components: show_components(); break;
        case ScreenKind::Settings: show_settings(catalog()); break;
        case ScreenKind::Destination: show_media(); break;
        case ScreenKind::Ready:
            // A package that cannot be opened has no folder to go into.
            if (!options_.package_problem) ensure_destination();
            show_summary();
            break;
        case ScreenKind::Finish: show_finish(); break;
        default: break;
    }
    // A ready step that can install nothing is named as its page is.
    if (!w_.location_problem().empty() && !w_.ready_title().empty()) {
        // The ready title is read from the window, where filling the step may just have changed
        // it. That is why the titles set further up are replaced here, after the step has been
        // filled.
        std::vector<std::string> named;
        for (const auto& s : screens)
            named.push_back(s.kind == ScreenKind::Ready ? w_.ready_title() : s.title(state_.lang == "ru"));
        w_.set_rail_titles(std::move(named));
    }
}

// The checked way forward: an open question about the game on disk, or may_leave_step, can keep
// the user on the step. On the last step the index stays and the step is shown again.
void Wizard::next_screen() {
    // The gamepad language page's pick that asked about the game on disk
    // moves on once the question is answered.
    if (move_on_after_installed_ && w_.modal_open()) {
        qf::log::info(kLogTarget, "gui: next waits for the answer about the game on disk");
        return;
    }
    if (!may_leave_step()) return;
    if (state_.screen_index + 1 < state_.screens.size()) ++state_.screen_index;
    if (current_is(ScreenKind::Install)) install_armed_ = true;
    show_screen();
}

// On the first step the index stays at 0 and the step is only shown again.
void Wizard::prev_screen() {
    if (state_.screen_index > 0) --state_.screen_index;
    show_screen();
}

// Moves on without the checks next_screen makes, so a caller has to be sure already that the step
// may be left.
void Wizard::advance() {
    if (state_.screen_index + 1 < state_.screens.size()) ++state_.screen_index;
    if (current_is(ScreenKind::Install)) install_armed_ = true;
    show_screen();
}

void Wizard::begin_settle() { begin_settle(options_.settle); }

// Does nothing before start has finished or for a length of zero or less, so a settle option of 0
// turns the wait off. settling_ holds back the handlers here and set_settling tells the window the
// same. The timer clears both together.
void Wizard::begin_settle(std::chrono::milliseconds length) {
    if (!started_ || length.count() <= 0) return;
    if (!settle_timer_) settle_timer_ = port_.make_timer();
    settling_ = true;
    w_.set_settling(true);
    // The line tells whoever drives the window by its log (the window
    // tests) that a press now counts.
    settle_timer_->start(length, false, [this] {
        settling_ = false;
        w_.set_settling(false);
        qf::log::info(kLogTarget, "gui: settled, presses are taken");
    });
}

// Tells a handler whether to drop the press, and logs a dropped one by name. A handler asks once
// per press and acts only on false.
bool Wizard::settling(std::string_view press) const {
    if (!settling_) return false;
    qf::log::info(kLogTarget, "gui: {} ignored, the step has only just been shown", press);
    return true;
}

// Walks back to the nearest step of that kind, the current one included. If none is found it ends
// on the first step.
void Wizard::back_to(ScreenKind kind) {
    while (state_.screen_index > 0 && !current_is(kind)) --state_.screen_index;
    show_screen();
}

// --- block pages -------------------------------------------------------------------

void Wizard::activate_focused(std::int32_t focus) {
    // The window counts the focus over the whole page, and this finds the block it falls in and
    // the item inside that block. A text, a row of two buttons and a checkbox count 0, 2 and 1, so
    // focus 2 means block 2, item 0. A negative focus counts as 0, and one past the last item does
    // nothing.
    if (!current_is(ScreenKind::Page) || !state_.screens[state_.screen_index].page) return;
    const auto& blocks = state_.screens[state_.screen_index].page->blocks;
    const std::size_t f = focus < 0 ? 0 : static_cast<std::size_t>(focus);
    std::size_t c = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::size_t n = focus_items(blocks[i]);
        if (n > 0 && f < c + n) {
            handle_block_action(std::to_string(i), clamp32(f - c, 0));
            return;
        }
        c += n;
    }
}

// The id is the block's position on the page in decimal. Only a log block has an action of its own
// here. A press on another kind of block, or an id that is not a number or is out of range, moves
// on as the next-screen callback does.
void Wizard::handle_block_action(const std::string& id, std::int32_t index) {
    qf::log::info(kLogTarget, "gui: block {} reported action {}", id, index);
    std::string_view digits = id;
    // from_chars accepts no leading plus, so one is taken off first. The check on the end refuses
    // an id with anything after its digits, such as "3a".
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::size_t position = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), position);
    const bool parsed = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
    if (!parsed || !current_is(ScreenKind::Page) || !state_.screens[state_.screen_index].page ||
        position >= state_.screens[state_.screen_index].page->blocks.size() ||
        !std::holds_alternative<block::RichLog>(state_.screens[state_.screen_index].page->blocks[position])) {
        w_.callbacks.invoke_next_screen();
        return;
    }
    // The page exists twice, as blocks in state_ and as rows in the window, so the position is
    // checked against the rows too. jump is counted up and not set to a fixed value, so that a
    // repeated press still changes the row.
    auto& rows = w_.page_blocks();
    if (position < rows.size()) {
        auto row = rows[position];
        row.jump += 1;
        rows.set(position, std::move(row));
    }
}

// Adds a line to each log block of the page shown, every 700 ms once start has set the timer. Tick
// 61 gives pakchunk61.ucas at 15:03:01, and each seventh line has the ok tone. On a screen without
// a log block nothing happens.
void Wizard::demo_tick() {
    auto& rows = w_.page_blocks();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].kind != "rich-log") continue;
        auto row = rows[i];
        const std::uint32_t n = ++demo_ticks_;
        render::OptionView line;
        line.text = fmt::format("Content/Paks/pakchunk{}.ucas", n);
        line.stamp = fmt::format("15:03:{:02}", n % 60);
        line.tone = n % 7 == 0 ? "ok" : "";
        line.flag = true;
        row.options.push_back(std::move(line));
        // A long-running demonstration keeps its newest 4000 lines (ten
        // times what a package's log block holds), and the count of every
        // line the log has had.
        constexpr std::size_t kDemoLogRows = 4000;
        if (row.options.size() > kDemoLogRows)
            row.options.erase(row.options.begin(),
                              row.options.begin() + static_cast<std::ptrdiff_t>(row.options.size() - kDemoLogRows));
        // Counts on past the rows dropped above, and stops at the largest 32-bit value instead of
        // overflowing.
        if (row.log_count < std::numeric_limits<std::int32_t>::max()) row.log_count += 1;
        rows.set(i, std::move(row));
    }
}

// start puts this page in place of the package's own when the block demonstration is asked for.
// Its id, demo, is the name the page option has to give to open it.
qf::blocks::page::Page demo_page() {
    using pages::loc;
    qf::blocks::page::Page page;
    page.id = "demo";
    page.title = loc("Все блоки", "Every block");
    page.placement = qf::blocks::page::Placement::first();
    page.skippable = false;
    page.show_title = false;
    page.blocks.push_back(block::Heading{loc("Все блоки", "Every block")});
    page.blocks.push_back(block::Text{
        loc("Ниже — по одному блоку каждого вида. Ничего не устанавливается: это смотровая страница.",
            "One of each kind of block below. Nothing installs — this page is for looking at.")});
    page.blocks.push_back(block::Hero{"art/hero.png"});
    page.blocks.push_back(block::Image{"art/screenshot.png"});
    // The last card asks for a value that sample_metrics does not have, so the page also shows a
    // card without one.
    page.blocks.push_back(block::StatCards{{{loc("Скорость", "Speed"), "speed"},
                                            {loc("Осталось", "Remaining"), "eta"},
                                            {loc("Размер", "Size"), "size"},
                                            {loc("Проверок", "Checks"), "unknown"}}});
    // The four looks it names: no status, ok, warn and error. A checklist
    // item reads 0 ok, 1 warn, 2 error and 3 pending, and any other number
    // as no status (0-3 once showed ok, warn, error and pending).
    constexpr std::uint8_t kNoStatus = 4;
    page.blocks.push_back(block::Checklist{{{loc("Места достаточно", "Enough space"), kNoStatus},
                                            {loc("Steam закрыт", "Steam is closed"), 0},
                                            {loc("Proton 11 не найден", "Proton 11 missing"), 1},
                                            {loc("Проверяется префикс", "Checking the prefix"), 2}}});
    page.blocks.push_back(block::Card{loc("Внутренняя память", "Internal storage"), "hard-drive",
                                      loc("512 ГБ · свободно 400", "512 GB · 400 free")});
    page.blocks.push_back(block::Card{loc("Карта памяти", "Memory card"), "sd-card",
                                      loc("exFAT · свободно 92 ГБ", "exFAT · 92 GB free")});
    page.blocks.push_back(block::Checkbox{loc("Создать ярлык в Steam", "Create a Steam shortcut"), "shortcut"});
    page.blocks.push_back(block::RichLog{});
    page.blocks.push_back(block::Spacer{8});
    page.blocks.push_back(block::ButtonRow{{{loc("Первая кнопка", "First button"), std::nullopt},
                                            {loc("Вторая", "Second"), std::nullopt}}});
    return page;
}

// --- diagnostic start options ------------------------------------------------------

void Wizard::apply_page_option() {
    // Finds the screen to open the wizard at. install and browse mean the install and destination
    // steps; otherwise a block page goes by its page id and another screen by its window id. The
    // first match wins. Without one the index stays and the known names go to the log.
    if (!options_.page) return;
    const std::string& p = *options_.page;
    const auto& screens = state_.screens;
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < screens.size() && !found; ++i) {
        const auto& s = screens[i];
        if (p == "install") {
            if (s.kind == ScreenKind::Install) found = i;
        } else if (p == "browse") {
            if (s.kind == ScreenKind::Destination) found = i;
        } else {
            const std::string id = s.kind == ScreenKind::Page && s.page ? s.page->id : std::string(s.window_id());
            if (s.kind == ScreenKind::Page ? (s.page && s.page->id == p) : id == p) found = i;
        }
    }
    if (found) {
        state_.screen_index = *found;
        return;
    }
    std::string have;
    for (const auto& s : screens) {
        if (!have.empty()) have += ", ";
        have += fmt::format("\"{}\"", s.window_id());
    }
    qf::log::warn(kLogTarget, "--page {}: no such screen; have [{}]", p, have);
}

void Wizard::apply_ask_option() {
    // Opens one question over the first screen, so that its look can be checked without bringing
    // about the situation it belongs to. An unknown name only logs the list of known ones.
    if (!options_.ask) return;
    const std::string& a = *options_.ask;
    const auto c = catalog();
    using modal::Question;
    const std::string folder = "/home/deck/Games/Игра";
    if (a == "quit") ask(Question::quit_wizard(c));
    else if (a == "stop") ask(Question::stop_install(c, "13.4 ГБ", folder));
    else if (a == "folder") ask(Question::folder_not_empty(c, folder, "Sample Game 1.0 · 24.1 GB"));
    else if (a == "space") ask(Question::out_of_space(c, "1.2 ГБ", "21.8 ГБ", folder));
    else if (a == "corrupt")
        ask(Question::chunk_corrupt(c, "basegame/8f3a1c2b9d4e5f60.qfpack", "8f3a1c2b9d4e5f60a1b2c3d4e5f60718",
                                    "0000000000000000a1b2c3d4e5f60718"));
    else if (a == "steam") ask(Question::steam_wont_close(c));
    else if (a == "runtime")
        ask(Question::runtime_missing(c, "GE-Proton11-3", {"Proton 9.0 (Beta)", "GE-Proton9-27"},
                                      qf::installer::interruption::WrongVersion{{"GE-Proton9-27"}}));
    else if (a == "resume") ask(Question::resume_available(c, "21.8 ГБ", "54.4 ГБ"));
    else if (a == "choose") {
        auto state = runtime_state(0);
        // Shows the runtimes found on the machine, or two fixed names when there are none, so the
        // list is not empty.
        std::vector<std::string> rows = state && !state->installed.empty()
                                            ? state->installed
                                            : std::vector<std::string>{"Proton 9.0 (Beta)", "GE-Proton10-32"};
        w_.set_choice_title(c.get("choose.runtime.title"));
        w_.set_choice_body(i18n::fill(c.get("choose.runtime.body"), "{wanted}", "GE-Proton9-27"));
        w_.set_choice_cancel_label(c.get("choose.runtime.cancel"));
        w_.set_choice_rows(std::move(rows));
        w_.set_choice_open(true);
    } else {
        qf::log::warn(kLogTarget,
                      "--ask {}: no such question; have quit, stop, folder, space, corrupt, steam, runtime, resume, "
                      "choose",
                      a);
    }
}

// --- language, start sheet and input mode ------------------------------------------

void Wizard::language_picked(const std::string& code) {
    qf::log::info(kLogTarget, "gui: language picked: {}", code);
    // The language is kept in the state shared with the worker, in the window's words and in
    // state_.lang, which the page titles go by. All three change before the screen is shown again,
    // or the repaint would mix two languages.
    shared_->language.set(code);
    w_.set_words(shell_words(code));
    state_.lang = code;
    // The pick keeps the user's choice: the same ids stay ticked.
    reresolve_components(code == "ru");
    fill_tips();
    // The picked row keeps the focus: the refresh shows the same screen
    // again in the new language, it does not enter it anew.
    show_screen(true);
    // The question about the game on disk is asked once in a run. A pick made on the open start
    // sheet leaves it alone, and start_go asks it after the sheet has closed.
    if (!installed_check_done_ && !w_.sheet_open()) {
        installed_check_done_ = true;
        ask_installed();
        // The pick's own move on, which comes next, finds the question
        // settling and waits for its answer.
        move_on_after_installed_ = w_.modal_open() && !w_.mouse_mode() && current_is(ScreenKind::Language);
    }
}

// The window's language has to be set first, because the handler behind the callback reads it back
// through catalog and fill_tips. The sheet's own words are not part of that repaint and are filled
// last.
void Wizard::start_pick_lang(const std::string& code) {
    w_.set_lang(code);
    w_.callbacks.invoke_language_picked(code);
    fill_start_sheet(w_, Catalog::load(code), false);
}

// start passes true for language_rows and a later pick passes false, so the two language rows keep
// the words of the language the sheet opened in.
void fill_start_sheet(gui::WindowState& w, const i18n::Catalog& c, bool language_rows) {
    w.set_start_subtitle(c.get("start.subtitle"));
    if (language_rows) {
        w.set_start_ru_label(c.get("start.ru"));
        w.set_start_ru_hint(c.get("start.ru-hint"));
        w.set_start_en_label(c.get("start.en"));
        w.set_start_en_hint(c.get("start.en-hint"));
    }
    w.set_start_input_label(c.get("start.input"));
    w.set_start_mouse_label(c.get("start.mouse"));
    w.set_start_mouse_hint(c.get("start.mouse-hint"));
    w.set_start_touch_label(c.get("start.touch"));
    w.set_start_touch_hint(c.get("start.touch-hint"));
    w.set_start_go_label(c.get("start.go"));
}

// Closes the sheet and begins the steps. An input mode other than touch counts as the mouse. The
// result goes through the mode handler, so touch gets the full screen and the mouse gets a window.
void Wizard::start_go() {
    const bool touch = w_.input_mode() == "touch";
    w_.set_sheet_open(false);
    w_.set_mouse_mode(!touch);
    w_.callbacks.invoke_mode_changed(touch);
    // The sheet has already asked for the language, so a language step still in the list is
    // dropped. The index starts again at 0 because the positions behind it have shifted.
    std::erase_if(state_.screens, [](const pages::Screen& s) { return s.kind == ScreenKind::Language; });
    state_.screen_index = 0;
    if (current_is(ScreenKind::Install)) install_armed_ = true;
    // show_screen begins to settle only when the step index changes. The index may have been 0
    // under the sheet as well, which is why the settling is started separately below.
    show_screen();
    // The step comes in place of the sheet: a second press of Continue
    // lands on it.
    begin_settle();
    qf::log::info(kLogTarget, "start: lang={} input={}", w_.lang(), touch ? "touch" : "mouse");
    if (!installed_check_done_) {
        installed_check_done_ = true;
        ask_installed();
    }
}

void Wizard::mode_changed(bool gamepad) {
    if (gamepad) {
        port_.set_fullscreen(true);
        return;
    }
    // Read before full screen is left, because the window is centred inside this size.
    const Geometry g = port_.geometry();
    last_size_ = {g.width, g.height};
    port_.set_fullscreen(false);
    if (!mode_timer_) mode_timer_ = port_.make_timer();
    // Size and position follow 140 ms after the request to leave full screen, not together with
    // it. In a full screen of 1280 by 800 the window goes to 128, 80. In one no larger than the
    // window itself it goes to 0, 0.
    mode_timer_->start(std::chrono::milliseconds(140), false, [this] {
        port_.resize(1024, 640);
        const auto [width, height] = last_size_.value_or(std::pair{0, 0});
        port_.move(width > 1024 ? (width - 1024) / 2 : 0, height > 640 ? (height - 640) / 2 : 0);
    });
}

// Collects the window's own words for one language, so start and language_picked can swap them
// with a single set_words. A field added to Words has to be filled here too, or it keeps its
// default in each language.
gui::Words shell_words(std::string_view code) {
    const auto c = Catalog::load(code);
    gui::Words w;
    w.abort = c.get("action.abort");
    w.back = c.get("action.back");
    w.can_continue = c.get("install.can-continue");
    w.continue_ = c.get("action.continue");
    w.details = c.get("action.details");
    w.details_hide = c.get("action.details-hide");
    w.eta_prefix = c.get("install.eta-prefix");
    w.exit = c.get("action.exit");
    w.hint_focus = c.get("hint.focus");
    w.hint_installing = c.get("hint.installing");
    w.hint_language = c.get("hint.language");
    w.install = c.get("action.install");
    w.install_done = c.get("install.done");
    w.install_failed = c.get("install.failed");
    w.install_stopped = c.get("install.stopped");
    w.language_greeting = c.get("language.greeting");
    w.language_note = c.get("language.note");
    w.language_question = c.get("language.question");
    w.language_system = c.get("language.system");
    w.log_hint_couch = c.get("log.hint-couch");
    w.log_hint_mouse = c.get("log.hint-mouse");
    w.log_newer = c.get("log.newer");
    w.log_tail = c.get("log.tail");
    w.log_title = c.get("log.title");
    w.mode_large = c.get("mode.large");
    w.mode_mouse = c.get("mode.mouse");
    w.next = c.get("action.next");
    w.quit = c.get("action.quit");
    w.save_log = c.get("action.save-log");
    w.step_of = c.get("step.of");
    w.step_prefix = c.get("step.prefix");
    w.stop = c.get("action.stop");
    w.tips_heading = c.get("install.tips-heading");
    w.verify_install = c.get("action.verify-install");
    return w;
}

// --- start-up content ----------------------------------------------------------------

void Wizard::fill_screenshots() {
    // A file is listed only when the port reports a width above 0, so one that does not load as a
    // picture leaves no gap. Without a screenshot folder the window gets an empty list.
    std::vector<gui::Picture> pictures;
    if (auto folder = start_content::screenshot_folder(options_.package_dir)) {
        for (const auto& file : start_content::screenshot_files(*folder))
            if (port_.picture_width(file) > 0) pictures.emplace_back(file);
    }
    w_.set_screenshot_rows(std::move(pictures));
}

// Built anew at each call, since the title and the destination it takes from the window can change
// between two saves.
log_save::LogSave Wizard::log_save() const {
    return log_save::LogSave::now(w_.game_title(), w_.browse_destination(), options_.package_dir);
}

// Goes by the window's language, so that has to be up to date before the call. language_picked
// calls this again for the new language.
void Wizard::fill_tips() {
    auto tips = tips::collect_for(w_.lang());
    w_.set_tips(tips::tip_model(tips));
}

// The timer from start calls this every two seconds. It acts only on the ready step, to follow
// Steam being started or closed and a runtime being added while the user looks at the page.
void Wizard::ready_tick() {
    // A page that can install nothing has no Steam row or runtime to follow.
    if (w_.screen() != "ready" || !w_.location_problem().empty()) return;
    const bool running = services_.steam_running();
    // Steam has to close only when it is running and its debugger does not answer. When Steam is
    // not running the debugger is not asked at all.
    const bool must_close = running && !services_.debugger_answers();
    // The row is repainted only when the answer differs from what the window holds, not at every
    // tick. The window gets the new value first, because the calls after it work from the window's
    // state.
    if (must_close != w_.steam_must_close()) {
        qf::log::info(kLogTarget, "ready: steam running = {}", must_close);
        w_.set_steam_must_close(must_close);
        repaint_steam_row();
        say_whether_steam_closes();
    }
    // Checked again at each tick until the runtime is ready, and left alone after that.
    if (!w_.runtime_ready()) refresh_runtime();
}

// Passes on to the install, through the shared state, what the page now says about closing Steam.
// It works from the window by way of ready_gate, so the window has to be up to date before the
// call.
void Wizard::say_whether_steam_closes() {
    // Install is not offered while the card is shown with its tick cleared:
    // an install started with the card shown has the user's leave.
    const bool closes = gui::close_steam_card_shown(gui::ready_gate(w_));
    // Only a change is logged, while the value is stored on each call.
    if (closes != shared_->close_steam->load())
        qf::log::info(kLogTarget, "ready: the install {}", closes ? "closes Steam and starts it again" : "does not close Steam");
    shared_->close_steam->store(closes);
}

}  // namespace qf::installer::driver

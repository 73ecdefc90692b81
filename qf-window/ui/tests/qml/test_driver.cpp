/*
 * Lets QML tests play the wizard's part: they write the window's state through plain QML values
 * and learn which callbacks the window calls. The setters turn maps and lists into the state's
 * view structs and replace a whole list, while the log, block and depot edits change single rows
 * of the models already there. Keys missing from a map mostly become empty text, 0 or false. The
 * listening methods fill the callbacks of the same state and report each call as text such as
 * "quit()". Some of them collect the text in fired_ until takeFired() empties it, the others emit
 * the fired signal at once, so a test has to read the side that its listener uses.
 */
#include "test_driver.hpp"

#include "qf/installer/gui/finish_focus.hpp"
#include "qf/installer/qr.hpp"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace gui = qf::installer::gui;

namespace {

// Gives the word that properties() hands to QML for a kind. There is no default label, so a
// compiler that warns about unhandled enumerators can point here when one is added.
const char* kind_word(gui::Kind k) {
    switch (k) {
    case gui::Kind::String: return "string";
    case gui::Kind::Bool: return "bool";
    case gui::Kind::Int: return "int";
    case gui::Kind::Float: return "float";
    case gui::Kind::Length: return "length";
    case gui::Kind::Image: return "image";
    case gui::Kind::Strings: return "strings";
    case gui::Kind::Images: return "images";
    case gui::Kind::Model: return "model";
    case gui::Kind::Record: return "record";
    }
    // A value without a case above ends up with an empty word.
    return "";
}

// Gives the word for who writes a property, as kind_word does for its kind.
const char* writer_word(gui::Writer w) {
    switch (w) {
    case gui::Writer::Driver: return "driver";
    case gui::Writer::View: return "view";
    case gui::Writer::Bound: return "bound";
    case gui::Writer::Binding: return "binding";
    case gui::Writer::Window: return "window";
    }
    return "";
}

// Passes the length along, because a string_view need not end in a null character.
QString qs(std::string_view v) { return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())); }

// Makes the row shared by the log and block helpers: the text with its flag raised, the other
// fields at their defaults.
gui::OptionView line(const QString& text) {
    gui::OptionView row;
    row.text = text.toStdString();
    row.flag = true;
    return row;
}

}  // namespace

// Lists the state's property table so that a test can compare it with the QML side. The walk casts
// 0 up to kPropCount - 1 to Prop, so the enumerators have to be contiguous from 0.
QVariantList TestDriver::properties() const {
    QVariantList out;
    for (std::size_t i = 0; i < gui::kPropCount; ++i) {
        const auto& info = gui::prop_info(static_cast<gui::Prop>(i));
        out.append(QVariantMap{{"name", qs(info.name)},
                               {"qml", qs(info.qml_name)},
                               {"kind", QString::fromLatin1(kind_word(info.kind))},
                               {"writer", QString::fromLatin1(writer_word(info.writer))}});
    }
    return out;
}

// Writes one property by name. False comes back for an unknown name and for a kind that has no
// plain value here, such as an image or a model; otherwise the result is that of the state's own
// set().
bool TestDriver::write(const QString& name, const QVariant& value) {
    const auto prop = gui::prop_by_name(name.toStdString());
    if (!prop) return false;
    // The property's kind decides the conversion, not the type QML sent: 3 written to a Length
    // goes in as 3.0. A QVariant that cannot be converted gives its type's default, so "abc"
    // written to an Int arrives as 0.
    switch (gui::prop_info(*prop).kind) {
    case gui::Kind::String: return state_.set(*prop, value.toString().toStdString());
    case gui::Kind::Bool: return state_.set(*prop, value.toBool());
    case gui::Kind::Int: return state_.set(*prop, static_cast<std::int32_t>(value.toInt()));
    case gui::Kind::Float:
    case gui::Kind::Length: return state_.set(*prop, value.toDouble());
    case gui::Kind::Strings: {
        std::vector<std::string> list;
        for (const auto& s : value.toStringList()) list.push_back(s.toStdString());
        return state_.set(*prop, list);
    }
    default: return false;
    }
}

// Swaps the complete log, unlike the three methods below, which edit the existing model.
void TestDriver::replaceLog(const QStringList& lines) {
    std::vector<gui::OptionView> rows;
    for (const auto& l : lines) rows.push_back(line(l));
    state_.set_log_lines(rows);
}

void TestDriver::appendLog(const QString& text) { state_.log_lines().append(line(text)); }

// Takes count rows off the old end of the log. The count must not be negative, since the cast
// would turn it into a huge number.
void TestDriver::dropLog(int count) { state_.log_lines().drop_front(static_cast<std::size_t>(count)); }

void TestDriver::rewriteLog(int row, const QString& text) { state_.log_lines().set(static_cast<std::size_t>(row), line(text)); }

// Short form for tests that need just a kind and some lines per block; other keys are ignored.
// setBlocks() reads the remaining fields as well.
void TestDriver::replaceBlocks(const QVariantList& blocks) {
    std::vector<gui::BlockView> rows;
    for (const auto& b : blocks) {
        const auto map = b.toMap();
        gui::BlockView block;
        block.kind = map.value("kind").toString().toStdString();
        for (const auto& l : map.value("lines").toStringList()) block.options.push_back(line(l));
        rows.push_back(block);
    }
    state_.set_page_blocks(rows);
}

void TestDriver::appendBlockLine(int block, const QString& text) {
    const auto at = static_cast<std::size_t>(block);
    // A negative index becomes a very large number in the cast, so this one comparison turns away
    // both ends.
    if (at >= state_.page_blocks().size()) return;
    // Works on a copy and hands it back through set(), so the change passes through the model
    // instead of being made behind its back.
    auto row = state_.page_blocks()[at];
    row.options.push_back(line(text));
    // Goes up with each appended line, so a block starting at 0 stands at 2 after two calls.
    row.jump += 1;
    state_.page_blocks().set(at, row);
}

// Uses each id as its label too, for tests that care just about which answers exist. setAnswers()
// fills label, detail and tone separately.
void TestDriver::setAskActions(const QStringList& ids) {
    std::vector<gui::ModalAction> rows;
    for (const auto& id : ids) {
        gui::ModalAction a;
        a.id = id.toStdString();
        a.label = id.toStdString();
        rows.push_back(a);
    }
    state_.set_ask_actions(rows);
}

// Fills one of the three chip lists, chosen by its property name. An unknown name returns false
// and leaves them untouched.
bool TestDriver::setChips(const QString& name, const QVariantList& chips) {
    std::vector<gui::StageChip> rows;
    for (const auto& c : chips) {
        const auto m = c.toMap();
        gui::StageChip chip;
        chip.title = m.value("title").toString().toStdString();
        chip.step_text = m.value("stepText").toString().toStdString();
        chip.state = m.value("state").toInt();
        rows.push_back(std::move(chip));
    }
    if (name == "stage-chips") state_.stage_chips().update(std::move(rows));
    else if (name == "stage-chips-first") state_.stage_chips_first().update(std::move(rows));
    else if (name == "stage-chips-second") state_.stage_chips_second().update(std::move(rows));
    else return false;
    return true;
}

// Appends count generated lines as a busy install would and keeps three things in step: the log
// model, the short list of recent lines and the running count.
void TestDriver::feed(int count, const QString& prefix) {
    // Lives until the method returns, so it spans the three writes to the state below.
    gui::StateBase::Batch batch(state_);
    std::vector<gui::OptionView> rows;
    // Numbering goes on from the running count. With a count of 10, feed(3, "l") adds l10, l11 and
    // l12 and leaves the count at 13.
    const int first = state_.log_count();
    for (int i = 0; i < count; ++i) {
        auto row = line(prefix + QString::number(first + i));
        row.stamp = "12:00:00";
        // Mixes in tones by position within this call: 3, 10 and 17 are warnings, 5, 16 and 27
        // errors. Where both match, as at 38, the warning wins because it is tested first.
        row.tone = i % 7 == 3 ? "warn" : i % 11 == 5 ? "error" : "";
        rows.push_back(std::move(row));
    }
    // Keeps the newest 400 of one batch: of 1000 generated lines the first 600 are dropped before
    // they reach the model.
    if (rows.size() > 400) rows.erase(rows.begin(), rows.end() - 400);
    state_.log_lines().append(std::move(rows));
    // Read after the append, so the recent lines include those just added.
    const auto& log = state_.log_lines().rows();
    // Copies the last six rows. The minimum keeps the start inside a shorter log: with four rows
    // it begins at the first one.
    state_.recent_log_lines().update(
        std::vector<gui::OptionView>(log.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(6, log.size())), log.end()));
    // Counts the lines cut above as well, so this number can be larger than the rows in the log.
    state_.set_log_count(first + count);
}

// Hands over pictures as file paths; makePictures() returns a list that fits.
void TestDriver::setScreenshots(const QStringList& files) {
    std::vector<gui::Picture> pictures;
    for (const auto& f : files) pictures.emplace_back(std::filesystem::path(f.toStdString()));
    state_.set_screenshot_rows(std::move(pictures));
}

// Draws numbered test pictures into dir, creating the folder if needed, and returns their paths in
// order. A picture already there under the same name is overwritten.
QStringList TestDriver::makePictures(int count, const QString& dir) {
    QDir().mkpath(dir);
    QStringList out;
    const QColor tones[] = {QColor("#3a5f8a"), QColor("#8a4f3a"), QColor("#3a8a5f"), QColor("#6a3a8a")};
    for (int i = 0; i < count; ++i) {
        QImage image(1280, 720, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, 1280, 720);
        // Runs from one tone to a darkened next one, wrapping after four: the fourth picture ends
        // in the first tone. The fifth has the colours of the first, and the number drawn on it
        // tells them apart.
        g.setColorAt(0, tones[i % 4]);
        g.setColorAt(1, tones[(i + 1) % 4].darker(200));
        p.fillRect(image.rect(), g);
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(96);
        p.setFont(f);
        p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Screenshot %1").arg(i + 1));
        // The painter has to let go of the image before it is saved.
        p.end();
        const QString path = dir + QStringLiteral("/shot-%1.png").arg(i + 1);
        image.save(path);
        out.append(path);
    }
    return out;
}

void TestDriver::setWords(const QVariantMap& m) {
    // Starts from the words already set, so a test can change one and keep the rest. fillWords()
    // builds a complete new set instead.
    auto w = state_.words();
    auto get = [&](const char* key, std::string& field) {
        // Tests for the key and not for the text, so a given empty string does clear the word.
        if (m.contains(key)) field = m.value(key).toString().toStdString();
    };
    get("details", w.details);
    get("etaPrefix", w.eta_prefix);
    get("installDone", w.install_done);
    get("installFailed", w.install_failed);
    get("installStopped", w.install_stopped);
    get("canContinue", w.can_continue);
    get("logHintCouch", w.log_hint_couch);
    get("logHintMouse", w.log_hint_mouse);
    get("logNewer", w.log_newer);
    get("logTail", w.log_tail);
    get("saveLog", w.save_log);
    get("tipsHeading", w.tips_heading);
    state_.set_words(w);
}

namespace {

// A missing key yields an invalid QVariant, which turns into an empty string.
std::string text_of(const QVariantMap& map, const char* key) { return map.value(key).toString().toStdString(); }

}  // namespace

// Replaces the list of media. Both flags are false unless given, so a medium that should be
// selectable has to say usable: true.
void TestDriver::setMedia(const QVariantList& rows) {
    std::vector<gui::MediumView> out;
    for (const auto& r : rows) {
        const auto m = r.toMap();
        gui::MediumView v;
        v.kind = text_of(m, "kind");
        v.filesystem = text_of(m, "filesystem");
        v.free_text = text_of(m, "freeText");
        v.label = text_of(m, "label");
        v.path = text_of(m, "path");
        v.problem = text_of(m, "problem");
        v.left_text = text_of(m, "leftText");
        v.removable = m.value("removable").toBool();
        v.usable = m.value("usable").toBool();
        out.push_back(std::move(v));
    }
    state_.set_media(out);
}

void TestDriver::setCrumbs(const QVariantList& rows) {
    std::vector<gui::CrumbRow> out;
    // The braces fill the struct by position, so label and path must stay in the order in which
    // CrumbRow declares them.
    for (const auto& r : rows) out.push_back({text_of(r.toMap(), "label"), text_of(r.toMap(), "path")});
    state_.set_crumbs(out);
}

void TestDriver::setPlaces(const QVariantList& rows) {
    std::vector<gui::PlaceRow> out;
    for (const auto& r : rows) {
        const auto m = r.toMap();
        // Filled by position too, here with detail before label and path.
        out.push_back({text_of(m, "detail"), text_of(m, "label"), text_of(m, "path")});
    }
    state_.set_places(out);
}

void TestDriver::setFolders(const QVariantList& rows) {
    std::vector<gui::FolderRow> out;
    for (const auto& r : rows) out.push_back({text_of(r.toMap(), "name"), text_of(r.toMap(), "note")});
    state_.set_folders(out);
}

// Starts a recording of the folder and navigation callbacks. It clears what was collected before,
// so a test begins with an empty list.
void TestDriver::listen() {
    fired_.clear();
    auto& cb = state_.callbacks;
    // Builds a handler for a callback without arguments. Only the pointer to the name is captured,
    // which holds because the callers pass string literals, and those last for the whole program.
    auto one = [this](const char* name) { return [this, name] { fired_.append(QString::fromLatin1(name) + "()"); }; };
    // The same for callbacks that carry an index, so picking the third medium is noted as
    // pick_medium(2).
    auto with = [this](const char* name) {
        return [this, name](std::int32_t i) { fired_.append(QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(i)); };
    };
    cb.on_pick_medium(with("pick_medium"));
    cb.on_browse_enter(with("browse_enter"));
    cb.on_browse_crumb(with("browse_crumb"));
    cb.on_browse_place(with("browse_place"));
    cb.on_browse_for_folder(one("browse_for_folder"));
    cb.on_browse_up(one("browse_up"));
    cb.on_browse_choose(one("browse_choose"));
    cb.on_next_screen(one("next_screen"));
    cb.on_prev_screen(one("prev_screen"));
    cb.on_quit(one("quit"));
    cb.on_browse_make_folder([this](const std::string& name) {
        fired_.append(QStringLiteral("browse_make_folder(%1)").arg(QString::fromStdString(name)));
    });
}

// Sets the words from scratch. Any text the caller leaves out shows its catalogue key, so an
// absent "abort" reads "action.abort" on screen and is easy to spot.
void TestDriver::fillWords(const QVariantMap& texts) {
    gui::Words w;
    // Takes the name used in QML and the key to fall back on. A text that is present but empty is
    // kept as it is.
    const auto pick = [&](const char* qml, const char* key) {
        const auto at = texts.find(QString::fromLatin1(qml));
        return at == texts.end() ? std::string(key) : at->toString().toStdString();
    };
    w.abort = pick("abort", "action.abort");
    w.back = pick("back", "action.back");
    w.can_continue = pick("canContinue", "install.can-continue");
    // The field ends in an underscore because continue is a C++ keyword; the QML name has none.
    w.continue_ = pick("continue", "action.continue");
    w.details = pick("details", "action.details");
    w.details_hide = pick("detailsHide", "action.details-hide");
    w.eta_prefix = pick("etaPrefix", "install.eta-prefix");
    w.exit = pick("exit", "action.exit");
    w.hint_focus = pick("hintFocus", "hint.focus");
    w.hint_installing = pick("hintInstalling", "hint.installing");
    w.hint_language = pick("hintLanguage", "hint.language");
    w.install = pick("install", "action.install");
    w.install_done = pick("installDone", "install.done");
    w.install_failed = pick("installFailed", "install.failed");
    w.install_stopped = pick("installStopped", "install.stopped");
    w.language_greeting = pick("languageGreeting", "language.greeting");
    w.language_note = pick("languageNote", "language.note");
    w.language_question = pick("languageQuestion", "language.question");
    w.language_system = pick("languageSystem", "language.system");
    w.log_hint_couch = pick("logHintCouch", "log.hint-couch");
    w.log_hint_mouse = pick("logHintMouse", "log.hint-mouse");
    w.log_newer = pick("logNewer", "log.newer");
    w.log_tail = pick("logTail", "log.tail");
    w.log_title = pick("logTitle", "log.title");
    w.mode_large = pick("modeLarge", "mode.large");
    w.mode_mouse = pick("modeMouse", "mode.mouse");
    w.next = pick("next", "action.next");
    w.quit = pick("quit", "action.quit");
    w.save_log = pick("saveLog", "action.save-log");
    w.step_of = pick("stepOf", "step.of");
    w.step_prefix = pick("stepPrefix", "step.prefix");
    w.stop = pick("stop", "action.stop");
    w.tips_heading = pick("tipsHeading", "install.tips-heading");
    w.verify_install = pick("verifyInstall", "action.verify-install");
    state_.set_words(w);
}

// Fills the settings list for "settings-rows" and the components list for any other name, so a
// misspelt name lands in the components.
void TestDriver::setChoiceRows(const QString& name, const QVariantList& rows) {
    std::vector<gui::ChoiceRow> out;
    for (const auto& v : rows) {
        const auto m = v.toMap();
        gui::ChoiceRow r;
        r.description = m.value("description").toString().toStdString();
        r.size_text = m.value("sizeText").toString().toStdString();
        r.group = m.value("group").toString().toStdString();
        r.id = m.value("id").toString().toStdString();
        r.title = m.value("title").toString().toStdString();
        r.mode = m.value("mode").toString().toStdString();
        r.locked = m.value("locked").toBool();
        r.new_group = m.value("newGroup").toBool();
        r.recommended = m.value("recommended").toBool();
        r.ticked = m.value("ticked").toBool();
        out.push_back(std::move(r));
    }
    if (name == QStringLiteral("settings-rows")) {
        state_.set_settings_rows(out);
    } else {
        state_.set_components_rows(out);
    }
}

void TestDriver::serveLogReturn() {
    // Answers the log-return callback by raising the counter in the state. The count is read when
    // the call comes in, so repeated calls add up.
    state_.callbacks.on_log_return([this] { state_.set_log_return_count(state_.log_return_count() + 1); });
}

// Reports through the fired signal as each call happens. Nothing is stored, so takeFired() does
// not see these calls.
void TestDriver::record() {
    auto& cb = state_.callbacks;
    // Each callback keeps its own copy of this helper, because the callbacks outlive the method.
    // The copies hold this, so the driver has to exist whenever the state calls one.
    const auto say = [this](QString call) { emit fired(call); };
    cb.on_language_picked([say](const std::string& c) { say(QStringLiteral("language_picked(%1)").arg(qs(c))); });
    cb.on_confirmed([say] { say(QStringLiteral("confirmed()")); });
    cb.on_next_screen([say] { say(QStringLiteral("next_screen()")); });
    cb.on_prev_screen([say] { say(QStringLiteral("prev_screen()")); });
    cb.on_quit([say] { say(QStringLiteral("quit()")); });
    cb.on_toggle_log([say] { say(QStringLiteral("toggle_log()")); });
    cb.on_install_requested([say] { say(QStringLiteral("install_requested()")); });
    cb.on_mode_changed([say](bool g) { say(QStringLiteral("mode_changed(%1)").arg(g ? "true" : "false")); });
    // Ids and codes are placed in the text unquoted, so a test compares with setting_pick(x) for
    // the id x.
    cb.on_setting_pick([say](const std::string& id) { say(QStringLiteral("setting_pick(%1)").arg(qs(id))); });
    cb.on_component_pick([say](const std::string& id) { say(QStringLiteral("component_pick(%1)").arg(qs(id))); });
    cb.on_block_action([say](const std::string& id, std::int32_t i) {
        say(QStringLiteral("block_action(%1, %2)").arg(qs(id)).arg(i));
    });
    cb.on_start_go([say] { say(QStringLiteral("start_go()")); });
    cb.on_start_pick_lang([say](const std::string& c) { say(QStringLiteral("start_pick_lang(%1)").arg(qs(c))); });
    cb.on_start_pick_input([say](const std::string& m) { say(QStringLiteral("start_pick_input(%1)").arg(qs(m))); });
    cb.on_start_install([say] { say(QStringLiteral("start_install()")); });
}

// Sets the answers of the question dialog with all four fields, in the list setAskActions() writes
// too.
void TestDriver::setAnswers(const QVariantList& actions) {
    std::vector<gui::ModalAction> rows;
    for (const auto& v : actions) {
        const auto map = v.toMap();
        gui::ModalAction a;
        a.label = map.value("label").toString().toStdString();
        a.detail = map.value("detail").toString().toStdString();
        a.id = map.value("id").toString().toStdString();
        a.tone = map.value("tone").toString().toStdString();
        rows.push_back(a);
    }
    state_.set_ask_actions(rows);
}

void TestDriver::setFacts(const QVariantList& facts) {
    std::vector<gui::FactView> rows;
    for (const auto& v : facts) {
        const auto map = v.toMap();
        // Positional again: the label first, then the value.
        rows.push_back({map.value("label").toString().toStdString(), map.value("value").toString().toStdString()});
    }
    state_.set_error_facts(rows);
}

// Collects the answer, error and save-log callbacks in fired_. Unlike listen() it does not clear
// the list, so calls noted earlier stay in front.
void TestDriver::recordCallbacks() {
    auto& cb = state_.callbacks;
    const auto note = [this](QString text) { fired_.append(std::move(text)); };
    cb.on_answer([note](std::string id) { note(QStringLiteral("answer(%1)").arg(QString::fromStdString(id))); });
    cb.on_chosen([note](std::int32_t row) { note(QStringLiteral("chosen(%1)").arg(row)); });
    cb.on_choice_cancelled([note] { note(QStringLiteral("choice_cancelled()")); });
    cb.on_error_retry([note] { note(QStringLiteral("error_retry()")); });
    cb.on_error_copy([note] { note(QStringLiteral("error_copy()")); });
    cb.on_error_save([note] { note(QStringLiteral("error_save()")); });
    cb.on_error_close([note] { note(QStringLiteral("error_close()")); });
    cb.on_save_log([note] { note(QStringLiteral("save_log()")); });
}

QStringList TestDriver::takeFired() {
    QStringList out;
    // The swap hands the list over and leaves an empty one behind, so a call is reported once and
    // a second take without new calls is empty.
    out.swap(fired_);
    return out;
}

// --- ready step ------------------------------------------------------------------

void TestDriver::setReadyRows(const QString& name, const QVariantList& rows) {
    std::vector<gui::ReadyRow> out;
    for (const auto& v : rows) {
        const auto m = v.toMap();
        gui::ReadyRow r;
        r.size_text = m.value("sizeText").toString().toStdString();
        r.text = m.value("text").toString().toStdString();
        r.tone = m.value("tone").toString().toStdString();
        out.push_back(std::move(r));
    }
    // Any other name fills the contents list, in the way setChoiceRows() falls back to the
    // components.
    if (name == QStringLiteral("ready-change-rows")) {
        state_.set_ready_change_rows(out);
    } else {
        state_.set_ready_contents_rows(out);
    }
}

void TestDriver::setDepots(const QVariantList& rows) {
    std::vector<gui::DepotChoice> out;
    for (const auto& v : rows) {
        const auto m = v.toMap();
        gui::DepotChoice d;
        d.name = m.value("name").toString().toStdString();
        d.ticked = m.value("ticked").toBool();
        out.push_back(std::move(d));
    }
    state_.set_depots(out);
}

bool TestDriver::setDepotTicked(int row, bool ticked) {
    // The sign is checked before the cast, which would otherwise hide it. A row outside the list
    // returns false without a change.
    if (row < 0 || static_cast<std::size_t>(row) >= state_.depots().size()) return false;
    // Edits a copy so that the name stays as it was, then stores it through the model, whose
    // answer becomes the result.
    auto d = state_.depots()[static_cast<std::size_t>(row)];
    d.ticked = ticked;
    return state_.depots().set(static_cast<std::size_t>(row), std::move(d));
}

// Reports the ready step's callbacks through the fired signal, as record() does, and not through
// the list.
void TestDriver::recordReady() {
    auto& cb = state_.callbacks;
    const auto say = [this](QString call) { emit fired(call); };
    cb.on_runtime_check([say] { say(QStringLiteral("runtime_check()")); });
    cb.on_runtime_install([say] { say(QStringLiteral("runtime_install()")); });
    cb.on_toggle_skip([say] { say(QStringLiteral("toggle_skip()")); });
    cb.on_toggle_depot([say](std::int32_t row) { say(QStringLiteral("toggle_depot(%1)").arg(row)); });
}

// --- page blocks by every field ---------------------------------------------------

namespace {

// Builds a complete block from a map for setBlocks() and setBlock(). Numbers missing from the map
// are 0 and texts empty, so a test names just the fields it needs.
gui::BlockView block_of(const QVariantMap& m) {
    const auto text = [&](const char* k) { return m.value(QLatin1String(k)).toString().toStdString(); };
    const auto number = [&](const char* k) { return static_cast<std::int32_t>(m.value(QLatin1String(k)).toInt()); };
    gui::BlockView b;
    b.text_a = text("textA");
    b.text_b = text("textB");
    b.text_c = text("textC");
    b.text_d = text("textD");
    b.kind = text("kind");
    // Set only when the key is present; otherwise the block keeps its default picture instead of
    // one with an empty path.
    if (m.contains(QStringLiteral("image"))) b.image = std::filesystem::path(text("image"));
    b.focus_base = number("focusBase");
    b.focus_count = number("focusCount");
    b.height = number("height");
    b.log_count = number("logCount");
    b.checked = number("checked");
    b.jump = number("jump");
    for (const auto& v : m.value(QStringLiteral("options")).toList()) {
        const auto o = v.toMap();
        const auto field = [&](const char* k) { return o.value(QLatin1String(k)).toString().toStdString(); };
        gui::OptionView row;
        row.id = field("id");
        row.text = field("text");
        row.detail = field("detail");
        row.tone = field("tone");
        row.stamp = field("stamp");
        row.value = field("value");
        // True unless the map says otherwise, which matches the rows made by line().
        row.flag = o.value(QStringLiteral("flag"), true).toBool();
        b.options.push_back(std::move(row));
    }
    return b;
}

}  // namespace

// Replaces the whole page with blocks read field by field.
void TestDriver::setBlocks(const QVariantList& blocks) {
    std::vector<gui::BlockView> rows;
    for (const auto& b : blocks) rows.push_back(block_of(b.toMap()));
    state_.set_page_blocks(rows);
}

void TestDriver::setBlock(int at, const QVariantMap& block) {
    // An index outside the page is ignored, with no sign to the caller.
    if (at < 0 || static_cast<std::size_t>(at) >= state_.page_blocks().size()) return;
    // The row is replaced, not merged: a field left out of the map returns to its default,
    // whatever the old block held.
    state_.page_blocks().set(static_cast<std::size_t>(at), block_of(block));
}

QString TestDriver::makePicture(const QString& path, int width, int height) {
    // Creates the folder that is to hold the file, since saving an image does not create it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor("#3a5f8a"));
    image.save(path);
    return path;
}

// --- finish screens ---------------------------------------------------------------

void TestDriver::setFinishLinks(const QVariantList& rows, int plate) {
    std::vector<gui::FinishLink> out;
    for (const auto& r : rows) {
        const auto m = r.toMap();
        gui::FinishLink link;
        link.label = text_of(m, "label");
        link.title = text_of(m, "title");
        link.url = text_of(m, "url");
        // With plate at 0 or below the link keeps its default picture, which lets a test show
        // links without a code. Otherwise the picture is made from the link's url at that size.
        if (plate > 0) link.image = gui::Picture(qf::installer::qr::plate(link.url, static_cast<std::uint32_t>(plate)));
        out.push_back(std::move(link));
    }
    state_.set_finish_links(std::move(out));
    // Works out the focus count from the state itself, so the links have to be stored first.
    state_.set_finish_focus_count(gui::finish_focus::content_count(gui::finish_focus::Shape::of(state_)));
}

void TestDriver::setFinishNotes(const QVariantList& rows) {
    std::vector<gui::FinishNote> out;
    for (const auto& r : rows) {
        const auto m = r.toMap();
        gui::FinishNote n;
        n.main_label = text_of(m, "mainLabel");
        n.alt_label = text_of(m, "altLabel");
        n.detail = text_of(m, "detail");
        n.title = text_of(m, "title");
        // A note without a tone counts as "ok"; a tone given as an empty string stays empty.
        n.tone = m.contains("tone") ? text_of(m, "tone") : std::string("ok");
        n.target = text_of(m, "target");
        out.push_back(std::move(n));
    }
    // Needs the rows while they are still here, so it comes before the next line moves them into
    // the state.
    state_.set_finish_number_b(gui::finish_focus::number_note_pills(out));
    state_.set_finish_notes(std::move(out));
    // Counted again after the notes are in place, as setFinishLinks() does for the links, so the
    // two setters can be called in either order.
    state_.set_finish_focus_count(gui::finish_focus::content_count(gui::finish_focus::Shape::of(state_)));
}

void TestDriver::setWalletQr(const QString& text, int size) {
    // An empty text puts the default picture back, which is how a test takes the code away again.
    state_.set_wallet_qr(text.isEmpty() ? gui::Picture()
                                        : gui::Picture(qf::installer::qr::plate(text.toStdString(),
                                                                                static_cast<std::uint32_t>(size))));
}

// Collects the finish screen's callbacks in fired_. The mode change is noted here with the same
// wording as in record(), but there it goes out through the signal.
void TestDriver::recordFinish() {
    auto& cb = state_.callbacks;
    const auto note = [this](QString text) { fired_.append(std::move(text)); };
    cb.on_finish_action([note](const std::string& id, std::int32_t i) {
        note(QStringLiteral("finish_action(%1, %2)").arg(QString::fromStdString(id)).arg(i));
    });
    cb.on_mode_changed([note](bool g) { note(QStringLiteral("mode_changed(%1)").arg(g ? "true" : "false")); });
}

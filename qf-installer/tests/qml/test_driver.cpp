/*
 * Gives QML tests a way to put values into the window state and to see which callbacks the window
 * fires. Single values go in by name through write, where the property table decides the
 * conversion; lists are built as whole rows and handed to their setters; log and block edits
 * change one part of a model in place. Callbacks run the other way: once recordCallbacks has
 * installed its handlers, each firing adds a text to a list that fired hands over. The state is
 * held by reference and must outlive the driver.
 */
#include "test_driver.hpp"

namespace gui = qf::installer::gui;

namespace {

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
    // Reached only by a value that has no case above; properties() then reports an empty word for
    // it.
    return "";
}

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

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view v) { return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())); }

// Log rows and block lines share this shape: the text and the flag are set, and the other fields
// keep their defaults.
gui::OptionView line(const QString& text) {
    gui::OptionView row;
    row.text = text.toStdString();
    row.flag = true;
    return row;
}

}  // namespace

QVariantList TestDriver::properties() const {
    QVariantList out;
    // Properties are numbered from 0 without gaps up to kPropCount, so the list comes out in the
    // order of the enum.
    for (std::size_t i = 0; i < gui::kPropCount; ++i) {
        const auto& info = gui::prop_info(static_cast<gui::Prop>(i));
        out.append(QVariantMap{{"name", qs(info.name)},
                               {"qml", qs(info.qml_name)},
                               {"kind", QString::fromLatin1(kind_word(info.kind))},
                               {"writer", QString::fromLatin1(writer_word(info.writer))}});
    }
    return out;
}

// An unknown name gives false before anything is touched; otherwise the answer is whatever the
// state's set reports. A value that Qt cannot convert becomes the type's default, so the text
// "abc" written to an Int property arrives as 0.
bool TestDriver::write(const QString& name, const QVariant& value) {
    const auto prop = gui::prop_by_name(name.toStdString());
    if (!prop) return false;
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
    // Image, Images, Model and Record have no conversion here, so the state is left as it was.
    default: return false;
    }
}

void TestDriver::replaceLog(const QStringList& lines) {
    std::vector<gui::OptionView> rows;
    for (const auto& l : lines) rows.push_back(line(l));
    state_.set_log_lines(rows);
}

void TestDriver::appendLog(const QString& text) { state_.log_lines().append(line(text)); }

// The count must not be negative: the cast would turn -1 into the largest size_t.
void TestDriver::dropLog(int count) { state_.log_lines().drop_front(static_cast<std::size_t>(count)); }

void TestDriver::rewriteLog(int row, const QString& text) { state_.log_lines().set(static_cast<std::size_t>(row), line(text)); }

// Each map has a "kind" and a list of "lines". A missing key reads as an empty value, giving an
// empty kind or a block without lines.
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
    // This also catches a negative block, since -1 becomes the largest size_t in the cast and is
    // past the end.
    if (at >= state_.page_blocks().size()) return;
    // The row is a copy; the change reaches the model only through the set call at the end.
    auto row = state_.page_blocks()[at];
    row.options.push_back(line(text));
    // Goes up by one with each added line, so two calls on the same block raise it by 2.
    row.jump += 1;
    state_.page_blocks().set(at, row);
}

// Each id doubles as the label, for tests that care only about which answer was picked. Detail and
// tone keep their defaults.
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

// Fills the same list as setAskActions, so the later of the two calls decides what is there.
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
        rows.push_back({map.value("label").toString().toStdString(), map.value("value").toString().toStdString()});
    }
    state_.set_error_facts(rows);
}

void TestDriver::recordCallbacks() {
    auto& cb = state_.callbacks;
    // Every handler below holds its own copy of this lambda, and with it the driver's this
    // pointer, so the callbacks must not fire once the driver is gone.
    const auto note = [this](QString text) { fired_.append(std::move(text)); };
    cb.on_answer([note](std::string id) { note(QStringLiteral("answer(%1)").arg(QString::fromStdString(id))); });
    cb.on_chosen([note](std::int32_t row) { note(QStringLiteral("chosen(%1)").arg(row)); });
    cb.on_choice_cancelled([note] { note(QStringLiteral("choice_cancelled()")); });
    cb.on_error_retry([note] { note(QStringLiteral("error_retry()")); });
    cb.on_error_copy([note] { note(QStringLiteral("error_copy()")); });
    cb.on_error_save([note] { note(QStringLiteral("error_save()")); });
    cb.on_error_close([note] { note(QStringLiteral("error_close()")); });
}

QStringList TestDriver::fired() {
    QStringList out;
    // The swap empties fired_ in the same step, so a second call with no callback in between
    // returns an empty list.
    out.swap(fired_);
    return out;
}

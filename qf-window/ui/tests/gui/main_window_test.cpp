// MainWindow over a WindowState: one notification per change, view
// properties writing through, read-only bound properties, row models that
// follow the state's edits without resetting, pictures through the provider.

#include <QAbstractItemModelTester>
#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>

#include "qf/installer/gui/main_window.hpp"
#include "key_words.hpp"

namespace gui = qf::installer::gui;

namespace {

// Members are built in this order and destroyed in reverse. The picture callback writes to
// provided, and the window refers to state and images, so those must come first and go last.
struct Fixture : testing::Test {
    std::map<QString, QImage> provided;
    gui::WindowState state;
    gui::ImageStore images{[this](const QString& id, const QImage& image) {
        // This stands in for the image provider: a null picture erases its id, so provided shows
        // exactly which pictures are still held.
        if (image.isNull()) provided.erase(id);
        else provided[id] = image;
    }};
    gui::MainWindow window{state, images};

    QMetaProperty property(const char* name) {
        const int at = window.metaObject()->indexOfProperty(name);
        // EXPECT does not stop the helper. An unknown name gives -1 and then an invalid property,
        // which the caller has to test for or a later write returns false.
        EXPECT_GE(at, 0) << name;
        return window.metaObject()->property(at);
    }
};

gui::OptionView line(std::string text) {
    gui::OptionView row;
    row.text = std::move(text);
    row.flag = true;
    return row;
}

}  // namespace

using MainWindowTest = Fixture;

TEST_F(MainWindowTest, EveryPropertyIsThereAndOnlyViewOnesAreWritable) {
    for (std::size_t i = 0; i < gui::kPropCount; ++i) {
        // The cast relies on the Prop values running from 0 to kPropCount - 1 without gaps.
        const auto& info = gui::prop_info(static_cast<gui::Prop>(i));
        // The name is a view, so a QByteArray is made to get the closing zero byte that
        // indexOfProperty needs.
        const QByteArray name(info.qml_name.data(), static_cast<qsizetype>(info.qml_name.size()));
        const QMetaProperty p = property(name.constData());
        ASSERT_TRUE(p.isValid()) << info.name;
        EXPECT_EQ(p.isWritable(), info.writer == gui::Writer::View) << info.name;
        // A model property keeps one pointer and reports edits through the model's own signals, so
        // it is constant. A plain value needs a notify signal, or QML bindings would not update.
        if (info.kind == gui::Kind::Model) {
            EXPECT_TRUE(p.isConstant()) << info.name;
        } else {
            EXPECT_TRUE(p.hasNotifySignal()) << info.name;
        }
    }
    for (std::size_t i = 0; i < gui::kCallbackCount; ++i) {
        const auto name = gui::callback_name(static_cast<gui::Callback>(i));
        // Methods are compared by bare name because their signatures differ; one match is enough.
        bool found = false;
        for (int m = 0; m < window.metaObject()->methodCount(); ++m) {
            if (window.metaObject()->method(m).name() == QByteArray(name.data(), static_cast<qsizetype>(name.size())))
                found = true;
        }
        EXPECT_TRUE(found) << name;
    }
}

TEST_F(MainWindowTest, OneNotificationPerRealChange) {
    QSignalSpy screen(&window, &gui::MainWindow::screenChanged);
    QSignalSpy at_install(&window, &gui::MainWindow::atInstallChanged);
    QSignalSpy quit_index(&window, &gui::MainWindow::quitIndexChanged);
    state.set_screen("install");
    // The repeated value must be swallowed: one signal in total, also for atInstall, which is
    // derived from the screen.
    state.set_screen("install");
    EXPECT_EQ(screen.count(), 1);
    EXPECT_EQ(at_install.count(), 1);
    EXPECT_EQ(quit_index.count(), 0);  // unchanged bound property: no signal
    EXPECT_EQ(window.screen(), QStringLiteral("install"));
    EXPECT_TRUE(window.atInstall());

    QSignalSpy words(&window, &gui::MainWindow::wordsChanged);
    gui::Words w;
    w.continue_ = "Continue";
    w.language_question = "Which language?";
    state.set_words(w);
    state.set_words(w);
    EXPECT_EQ(words.count(), 1);
    // The C++ field has a trailing underscore because continue is a keyword; QML sees the key
    // without it, and language_question becomes languageQuestion.
    EXPECT_EQ(window.words().value("continue").toString(), QStringLiteral("Continue"));
    EXPECT_EQ(window.words().value("languageQuestion").toString(), QStringLiteral("Which language?"));
    // This pins the number of keys, so adding or losing a word fails here until the number is
    // changed.
    EXPECT_EQ(window.words().size(), 34);
}

TEST_F(MainWindowTest, ViewPropertiesWriteIntoTheState) {
    QSignalSpy focus(&window, &gui::MainWindow::focusIndexChanged);
    EXPECT_TRUE(property("focusIndex").write(&window, 2));
    EXPECT_EQ(state.focus_index(), 2);
    // Writing the same value succeeds but must not notify again; otherwise a two-way binding would
    // be told of changes that did not happen.
    EXPECT_TRUE(property("focusIndex").write(&window, 2));
    EXPECT_EQ(focus.count(), 1);
    EXPECT_TRUE(property("lang").write(&window, QStringLiteral("en")));
    EXPECT_EQ(state.lang(), "en");
    // The titles are derived from the language, so they prove that the write reached the state and
    // came back through a bound property.
    EXPECT_EQ(window.railTitles(), (QStringList{"Language", "About", "Install"}));
    // Writes to bound properties are refused, and the screen below is still the initial
    // "language".
    EXPECT_FALSE(property("atInstall").write(&window, true));
    EXPECT_FALSE(property("screen").write(&window, QStringLiteral("ready")));
    EXPECT_EQ(state.screen(), "language");
}

TEST_F(MainWindowTest, CallbacksFromQmlReachTheHandlers) {
    std::vector<std::string> got;
    state.callbacks.on_block_action([&](const std::string& a, std::int32_t i) { got.push_back(a + ":" + std::to_string(i)); });
    state.callbacks.on_mode_changed([&](bool v) { got.push_back(v ? "gamepad" : "mouse"); });
    // The call goes by name through the meta-object, as QML's does, and returns false if no method
    // takes these argument types. The handler joins both arguments, giving "open:3".
    EXPECT_TRUE(QMetaObject::invokeMethod(&window, "block_action", Q_ARG(QString, "open"), Q_ARG(int, 3)));
    EXPECT_TRUE(QMetaObject::invokeMethod(&window, "mode_changed", Q_ARG(bool, true)));
    EXPECT_EQ(got, (std::vector<std::string>{"open:3", "gamepad"}));
}

TEST_F(MainWindowTest, KeysMoveFocusAndActivate) {
    // The key handling is run with a full set of words in place, as on a real page.
    state.set_words(window_test::key_words());
    state.set_screen("ready");
    state.set_step_index(2);
    // The verify and the close-Steam cards, then the footer.
    state.set_steam_must_close(true);
    std::vector<std::string> got;
    state.callbacks.on_install_requested([&] { got.push_back("install"); });
    EXPECT_TRUE(window.pressKey(Qt::Key_Tab));
    EXPECT_TRUE(window.pressKey(Qt::Key_Right));
    EXPECT_EQ(state.focus_index(), 2);  // the footer's primary item
    // Enter acts on the focused item, so the single "install" also proves that focus really was on
    // the primary button.
    EXPECT_TRUE(window.pressKey(Qt::Key_Enter));
    EXPECT_EQ(got, (std::vector<std::string>{"install"}));
    EXPECT_TRUE(window.pressKey(Qt::Key_Backtab));
    EXPECT_EQ(state.focus_index(), 1);
    // Keys the window has no use for return false, which tells the caller that they were not
    // consumed.
    EXPECT_FALSE(window.pressKey(Qt::Key_A));
    EXPECT_FALSE(window.pressKey(Qt::Key_F1));
}

TEST_F(MainWindowTest, ModelsFollowEditsWithoutReset) {
    auto* model = window.log_lines_model();
    // The tester checks the model's consistency on each change and prints a Qt warning on a fault;
    // the test program's main turns such warnings into failures.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    for (int i = 0; i < 400; ++i) state.log_lines().append(line("line " + std::to_string(i)));
    // A persistent index follows its row through announced insertions and removals, but a reset
    // would invalidate it, so it tells a move from a rebuild.
    const QPersistentModelIndex last = model->index(399);
    state.log_lines().append(line("newest"));
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(inserted.count(), 401);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(model->rowCount(), 400);
    EXPECT_EQ(last.row(), 398);  // the row moved up, it was not rebuilt
    const int text = model->roleNames().key("text");
    EXPECT_EQ(model->data(model->index(0), text).toString(), QStringLiteral("line 1"));
    EXPECT_EQ(model->data(model->index(399), text).toString(), QStringLiteral("newest"));
    state.log_lines().set(0, line("rewritten"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model->data(model->index(0), text).toString(), QStringLiteral("rewritten"));
    state.set_log_lines({line("only")});
    // Replacing the whole list is the one edit in this test that is meant to reset.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->property("count").toInt(), 1);
    EXPECT_EQ(window.log_lines_model()->get(0).value("flag").toBool(), true);
}

// A flood: the rows of one batch arrive in one insertion and the trimmed
// ones leave in one removal; the kept rows read back in order, the oldest
// kept row first.
TEST_F(MainWindowTest, AFloodArrivesInOneInsertAndLeavesInOneRemove) {
    auto* model = window.log_lines_model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    const int text = model->roleNames().key("text");
    int next = 0;
    // The counter runs on across batches, so the number in a row's text tells its place in the
    // whole stream.
    auto batch = [&](int n) {
        std::vector<gui::OptionView> rows;
        for (int i = 0; i < n; ++i) rows.push_back(line("line " + std::to_string(next++)));
        return rows;
    };
    state.log_lines().append(batch(300));
    // The three sizes cover passing the limit for the first time, a batch larger than the whole
    // list, and one that replaces exactly all rows.
    for (const int n : {250, 1000, 400}) {
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        const int before = model->rowCount();
        state.log_lines().append(batch(n));
        ASSERT_EQ(inserted.count(), 1) << n;
        EXPECT_EQ(inserted[0][1].toInt(), before);
        // The range is the one before trimming: 300 rows plus 250 are announced as rows 300 to
        // 549.
        EXPECT_EQ(inserted[0][2].toInt(), before + n - 1);
        ASSERT_EQ(removed.count(), 1) << n;
        EXPECT_EQ(removed[0][1].toInt(), 0);
        // The surplus leaves from the front: 300 + 250 - 400 = 150 rows, thus 0 to 149. For 1000
        // it is 0 to 999, which takes all 400 old rows and the first 600 new ones.
        EXPECT_EQ(removed[0][2].toInt(), before + n - 400 - 1);
        ASSERT_EQ(model->rowCount(), 400);
        for (int row : {0, 199, 399})
            EXPECT_EQ(model->data(model->index(row), text).toString(),
                      QString::fromStdString("line " + std::to_string(next - 400 + row)))
                << n << " row " << row;
    }
}

TEST_F(MainWindowTest, BlockRowsOwnANestedModelThatSurvivesRewrites) {
    gui::BlockView log;
    log.kind = "rich-log";
    log.options = {line("a")};
    gui::BlockView text;
    text.kind = "text";
    text.text_a = "Hello";
    state.set_page_blocks({text, log});
    auto* blocks = window.page_blocks_model();
    const int options_role = blocks->roleNames().key("options");
    const int jump_role = blocks->roleNames().key("jump");
    // The options role hands out a model object, which is how QML can show a list inside a row.
    auto* nested = qobject_cast<QAbstractItemModel*>(blocks->data(blocks->index(1), options_role).value<QObject*>());
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->rowCount(), 1);
    QSignalSpy nested_reset(nested, &QAbstractItemModel::modelReset);
    QSignalSpy nested_inserted(nested, &QAbstractItemModel::rowsInserted);
    QSignalSpy nested_removed(nested, &QAbstractItemModel::rowsRemoved);

    // The driver reads the row, appends a line, bumps the jump counter and
    // writes it back.
    auto row = state.page_blocks()[1];
    row.options.push_back(line("b"));
    row.jump += 1;
    // The options go from a to a, b. The nested model must find the common start and insert one
    // row, not rebuild.
    state.page_blocks().set(1, row);
    // The same object must come back, since views hold on to it and would lose their position with
    // a new one.
    EXPECT_EQ(blocks->data(blocks->index(1), options_role).value<QObject*>(), nested);
    EXPECT_EQ(blocks->data(blocks->index(1), jump_role).toInt(), 1);
    EXPECT_EQ(nested->rowCount(), 2);
    EXPECT_EQ(nested_inserted.count(), 1);
    // Trimmed at the front and appended at the end: a removal and an insert.
    row.options = {line("b"), line("c")};
    state.page_blocks().set(1, row);
    // From a, b to b, c: the a is removed in front and the c inserted behind, which makes the
    // second insertion in total, and b stays in place.
    EXPECT_EQ(nested_removed.count(), 1);
    EXPECT_EQ(nested_inserted.count(), 2);
    EXPECT_EQ(nested_reset.count(), 0);
    const int text_role = nested->roleNames().key("text");
    EXPECT_EQ(nested->data(nested->index(0, 0), text_role).toString(), QStringLiteral("b"));
    EXPECT_EQ(nested->data(nested->index(1, 0), text_role).toString(), QStringLiteral("c"));
}

TEST_F(MainWindowTest, PicturesGetANewIdPerChange) {
    qf::installer::qr::Image plate;
    plate.width = 2;
    plate.height = 2;
    // Two by two pixels of three bytes, row by row: black, white, then white, black. Pixel (1, 0)
    // is therefore bytes 3 to 5, which are white.
    plate.rgb = {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0};
    EXPECT_TRUE(window.walletQr().isEmpty());
    state.set_wallet_qr(plate);
    const QString first = window.walletQr();
    ASSERT_TRUE(first.startsWith("image://qf/"));
    const QString id = first.mid(11);
    ASSERT_EQ(provided.count(id), 1u);
    EXPECT_EQ(provided[id].size(), QSize(2, 2));
    EXPECT_EQ(provided[id].pixelColor(1, 0), QColor(255, 255, 255));
    // One changed byte makes it another picture. QML reloads an image only when its address
    // changes, so a new id is needed.
    plate.rgb[0] = 9;
    state.set_wallet_qr(plate);
    EXPECT_NE(window.walletQr(), first);
    EXPECT_EQ(provided.count(id), 0u);  // the old one is forgotten
    // An empty picture clears the address and also releases the stored one, so nothing piles up in
    // the provider.
    state.set_wallet_qr({});
    EXPECT_TRUE(window.walletQr().isEmpty());
    EXPECT_TRUE(provided.empty());

    gui::FinishLink link;
    link.image = plate;
    link.url = "https://example.org";
    state.set_finish_links({link});
    // Pictures inside model rows take the same route: the role gives an address, not the picture
    // itself.
    const auto row = window.finish_links_model()->get(0);
    EXPECT_TRUE(row.value("image").toString().startsWith("image://qf/"));
    EXPECT_EQ(row.value("url").toString(), QStringLiteral("https://example.org"));
}

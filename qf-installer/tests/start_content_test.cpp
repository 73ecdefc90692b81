/*
 * Checks how the start page's content is looked up: licence texts, screenshots and the answers
 * remembered from an earlier install. The tests lay out folders below a temporary directory, then
 * steer the lookup through environment variables and the published package data, and compare the
 * result and often the log line. Sources are added from the weakest to the strongest, so each new
 * result shows that the newcomer wins while the older ones still exist. Environment and published
 * data belong to the whole process, so the fixture resets them around every test.
 */
#include "qf/installer/start_content.hpp"

#include <gtest/gtest.h>

#include "qf/common/log.hpp"
#include "qf/installer/content.hpp"
#include "qf/library/db.hpp"
#include "qf/testkit/env_guard.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qf::installer::start_content;
using qf::testkit::EnvGuard;

class StartContentTest : public ::testing::Test {
protected:
    // Must stay the first member: members are initialised in declaration order, and the HOME guard
    // below builds its value from dir.root().
    scratch::InTempDir dir;
    // An inherited value would win over the folders the tests write, since this variable is asked
    // first.
    EnvGuard no_license_dir{"QF_LICENSE_DIR", std::nullopt};
    EnvGuard no_demo_assets{"QF_DEMO_ASSETS", std::nullopt};
    // The demo screenshots are looked up below HOME, so the real home folder has to be out of
    // reach.
    EnvGuard home{"HOME", (dir.root() / "home").string()};
    // Published data outlives the fixture; without this the carried licence would be found by the
    // next test.
    void TearDown() override { qf::installer::content::publish_meta(nullptr); }
};

TEST_F(StartContentTest, LicenceSourcesInOrder) {
    qf::log::CaptureSink none;
    EXPECT_FALSE(license_texts());
    EXPECT_TRUE(none.contains("qf_installer::gui", qf::log::Level::Info, "license: none"));

    // The last folder: Russian only, copied into English.
    scratch::write(dir.root() / "assets/license/license.ru.txt", "Лицензия\n");
    // The missing language is filled from the one present, and the text keeps its final newline.
    EXPECT_EQ(license_texts(), (LocalizedString{"Лицензия\n", "Лицензия\n"}));

    // An earlier folder whose Russian file is blank and English file missing is passed over.
    scratch::write("license/license.ru.txt", "\n  \n\n");
    EXPECT_EQ(license_texts()->ru, "Лицензия\n");

    // The package's carried text comes before the folders.
    auto meta = std::make_shared<qf::installer::content::Meta>();
    // Only English is carried, yet the Russian slot gets it too: a source is chosen first and its
    // gap is filled from itself, not from the Russian files in the folders.
    meta->content = {{"license.en.txt", "Carried"}};
    qf::installer::content::publish_meta(meta);
    EXPECT_EQ(license_texts(), (LocalizedString{"Carried", "Carried"}));

    // QF_LICENSE_DIR comes first: English only is shown in both languages.
    scratch::write(dir.root() / "lic/license.en.txt", "  English  ");
    EnvGuard lic("QF_LICENSE_DIR", (dir.root() / "lic").string());
    qf::log::CaptureSink loaded;
    // The padding survives: blankness decides whether a file counts, but the text itself is handed
    // on untrimmed.
    EXPECT_EQ(license_texts(), (LocalizedString{"  English  ", "  English  "}));
    EXPECT_TRUE(loaded.contains("qf_installer::gui", qf::log::Level::Info, "license: loaded"));

    // Both languages of one source.
    scratch::write(dir.root() / "lic/license.ru.txt", "Русский");
    // The guard still points at the same folder, so the new file showing up proves that the texts
    // are read again on each call.
    EXPECT_EQ(license_texts(), (LocalizedString{"Русский", "  English  "}));
}

TEST_F(StartContentTest, ScreenshotOrderAndFilter) {
    const fs::path shots = dir.root() / "shots";
    // The filter compares the end of the name, with case: c.PNG and d.jpeg drop out, while .png
    // stays although std::filesystem sees no extension in it.
    for (const char* name : {"b.png", "a.jpg", "c.PNG", "notes.txt", "d.jpeg", "B.png", ".png"})
        scratch::write(shots / name, "x");
    // A name that is not valid UTF-8 is left out of the list.
    scratch::write(shots / std::string("\xFF.png"), "x");
    fs::create_directories(shots / "folder.png");  // a folder of that name is the loader's to refuse
    const auto files = screenshot_files(shots);
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.filename().string());
    // Byte order, not alphabetical: '.' is 0x2E, 'B' 0x42 and 'a' 0x61, so B.png comes before
    // a.jpg.
    EXPECT_EQ(names, (std::vector<std::string>{".png", "B.png", "a.jpg", "b.png", "folder.png"}));
    EXPECT_EQ(files.front().parent_path(), shots);
    EXPECT_TRUE(screenshot_files(dir.root() / "missing").empty());
}

TEST_F(StartContentTest, ScreenshotFolderChoice) {
    const fs::path pkg = dir.root() / "pkg";
    const fs::path demo = dir.root() / "home" / kDemoAssets;
    {
        qf::log::CaptureSink sink;
        EXPECT_FALSE(screenshot_folder(pkg));
        EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Info,
                                  "screenshots: none found; the install band will be plain"));
    }
    fs::create_directories(demo);
    EXPECT_EQ(screenshot_folder(pkg), demo);
    fs::create_directories(pkg / "screenshots");
    // Both folders exist now, so this shows that the package's own beats the demo one.
    EXPECT_EQ(screenshot_folder(pkg), pkg / "screenshots");
    EXPECT_EQ(screenshot_folder(std::nullopt), demo);
    {
        // Taken unchecked: a folder that does not exist ends the search.
        EnvGuard assets("QF_DEMO_ASSETS", (dir.root() / "nope").string());
        qf::log::CaptureSink sink;
        EXPECT_EQ(screenshot_folder(pkg), dir.root() / "nope");
        EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Info,
                                  "screenshots: from " + (dir.root() / "nope").string()));
        // The two steps fit together: a chosen folder that is missing gives an empty list instead
        // of an exception.
        EXPECT_TRUE(screenshot_files(*screenshot_folder(pkg)).empty());
    }
}

TEST_F(StartContentTest, RememberedSettingsFromTheLibrary) {
    // Has to be set before the library is opened, so that the default database lands in the
    // temporary tree.
    EnvGuard data("XDG_DATA_HOME", (dir.root() / "data").string());
    {
        qf::log::CaptureSink sink;
        EXPECT_TRUE(remembered_settings("game").empty());  // no database yet
        EXPECT_TRUE(remembered_settings(std::nullopt).empty());
        // Finding nothing is silent: neither the missing database nor the missing game id may log
        // a settings line.
        for (const auto& r : sink.records()) EXPECT_FALSE(r.message.starts_with("settings: ")) << r.message;
    }
    {
        // The scope closes this handle before the settings are read back below.
        auto lib = qf::library::db::GameLibrary::open_default();
        ASSERT_TRUE(lib);
        for (const char* id : {"game", "other"}) {
            qf::library::db::GameRow row;
            row.id = id;
            row.name = id;
            ASSERT_TRUE(lib->upsert_game(row));
        }
        ASSERT_TRUE(lib->upsert_setting("game", "hd", "1"));
        ASSERT_TRUE(lib->upsert_setting("game", "fps", "0"));
        ASSERT_TRUE(lib->upsert_setting("other", "x", "1"));
    }
    qf::log::CaptureSink sink;
    // The other game's "x" is absent, and "0" is kept as an answer like any other, so the log
    // counts 2.
    EXPECT_EQ(remembered_settings("game"), (std::map<std::string, std::string>{{"fps", "0"}, {"hd", "1"}}));
    EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Info, "settings: 2 answer(s) remembered"));
}

}  // namespace

/*
 * Checks the questions the installer puts to the user: their wording, their tone and the order of
 * their answers. Each Question factory takes a catalogue and ready-made strings, such as sizes
 * already formatted, and returns the kind, title, body, detail and actions. The fixture loads one
 * catalogue per language, and all() builds a sample of the questions for the rules they share. The
 * tests after that pin the words and filled-in values of single questions.
 */
#include "qf/installer/modal.hpp"

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using namespace qf::installer::modal;
namespace ir = qf::installer::interruption;
using qf::installer::i18n::Catalog;

class QuestionTest : public ::testing::Test {
protected:
    // The folder and the unset variable come before the catalogues because members are initialised
    // in order, and both loads must already find no override files.
    scratch::InTempDir dir;
    scratch::Env no_dir{"QF_I18N_DIR", std::nullopt};
    Catalog en = Catalog::load("en");
    Catalog ru = Catalog::load("ru");

    // One sample of each question, with runtime_missing once for four of its situations; Ready is
    // covered in RuntimeMissingBySituation. A new question gets the shared checks only once it is
    // added here. The sample arguments contain no braces, which the placeholder check depends on.
    std::vector<Question> all(const Catalog& c) {
        return {Question::quit_wizard(c),
                Question::stop_install(c, "3 GB", "/games/x"),
                Question::folder_not_empty(c, "/games/x", ""),
                Question::out_of_space(c, "1 GB", "2 GB", "/games/x"),
                Question::chunk_corrupt(c, "c1", "aa", "bb"),
                Question::steam_wont_close(c),
                Question::runtime_missing(c, "GE-Proton9", {}, ir::Missing{}),
                Question::runtime_missing(c, "GE-Proton9", {}, ir::SteamMissing{}),
                Question::runtime_missing(c, "GE-Proton9", {}, ir::WrongVersion{{"GE-Proton8"}}),
                Question::runtime_missing(c, "GE-Proton9", {}, ir::AlreadyHere{}),
                Question::resume_available(c, "1 GB", "4 GB"),
                Question::already_installed(c, "Game", "1.0", "base", "/games/x")};
    }
};

// The first answer is the harmless one and the last the destructive one, so the position of an
// action carries meaning. A third answer may stand only between them, with the role Other.
TEST_F(QuestionTest, EveryQuestionStartsSafeAndEndsDangerWithNoPlaceholderLeft) {
    for (const auto* c : {&en, &ru}) {
        for (const auto& q : all(*c)) {
            SCOPED_TRACE(std::string(kind_name(q.kind)));
            // Both bounds stop the test, as front(), back() and index 1 below need the actions to
            // be there.
            ASSERT_GE(q.actions.size(), 2u);
            ASSERT_LE(q.actions.size(), 3u);
            EXPECT_EQ(q.actions.front().role, ActionRole::Safe);
            EXPECT_EQ(q.actions.back().role, ActionRole::Danger);
            if (q.actions.size() == 3) {
                EXPECT_EQ(q.actions[1].role, ActionRole::Other);
            }
            // Looks for the opening brace alone, so a placeholder that lost its closing brace is
            // caught too.
            auto no_brace = [](const std::string& s) { return s.find('{') == std::string::npos; };
            EXPECT_TRUE(no_brace(q.title) && no_brace(q.body)) << q.body;
            for (const auto& a : q.actions) EXPECT_TRUE(no_brace(a.label) && no_brace(a.detail)) << a.detail;
        }
    }
}

// Kinds have two spellings: kind_word gives a short lower-case word and kind_name the enumerator's
// name. Roles also have two, which differ for Other: "other" as an answer, "neutral" as a tone.
TEST_F(QuestionTest, WordsOfKindsAndRoles) {
    EXPECT_EQ(kind_word(Kind::QuitWizard), "quit");
    EXPECT_EQ(kind_word(Kind::RuntimeMissing), "runtime");
    EXPECT_EQ(kind_word(Kind::AlreadyInstalled), "installed");
    EXPECT_EQ(kind_name(Kind::OutOfSpace), "OutOfSpace");
    EXPECT_EQ(answer_word(ActionRole::Other), "other");
    EXPECT_EQ(tone_word(ActionRole::Other), "neutral");
    EXPECT_EQ(tone_word(ActionRole::Danger), "danger");
}

// The amount goes into the body and into the second and third answers, while the path goes into
// the detail line alone. "3.2 GB" is inserted as given, with no further formatting.
TEST_F(QuestionTest, StopInstallFillsTheWrittenAmountWhereItBelongs) {
    const auto q = Question::stop_install(en, "3.2 GB", "/games/x");
    EXPECT_EQ(q.body, "3.2 GB is already on disk. The files can stay for later.");
    EXPECT_EQ(q.detail, "/games/x");
    EXPECT_EQ(q.actions[0].detail, "Back to the unpack, where it was");
    EXPECT_EQ(q.actions[1].detail, "3.2 GB stays on disk");
    EXPECT_EQ(q.actions[2].detail, "Frees 3.2 GB; starting over");
    EXPECT_EQ(q.tone, "warning");
    EXPECT_EQ(q.kind, Kind::StopInstall);
}

TEST_F(QuestionTest, FolderNotEmptyWithAndWithoutWhatWasFound) {
    // With nothing recognised in the folder the plain text is used as it stands; a sentence built
    // around an empty name would read as broken.
    EXPECT_EQ(Question::folder_not_empty(en, "/g", "").body, *qf::installer::i18n::built_in("ask.folder.body", false));
    EXPECT_EQ(Question::folder_not_empty(en, "/g", "Game 1.2").body,
              "Game 1.2 is already here. Update over it, or install from scratch?");
}

// Without the two hashes the detail is just the chunk's name; with them it grows to three lines.
TEST_F(QuestionTest, ChunkCorruptDetail) {
    EXPECT_EQ(Question::chunk_corrupt(en, "abc", "", "").detail, "abc");
    for (const auto* c : {&en, &ru}) {
        const auto q = Question::chunk_corrupt(*c, "abc", "e1", "a2");
        // The labels in the detail are Russian under both catalogues, so they don't come from the
        // chosen language. The two spaces after the first label are part of the expected text.
        EXPECT_EQ(q.detail, "abc\nждали  e1\nполучили a2");
        EXPECT_EQ(q.tone, "danger");
        EXPECT_EQ(q.actions.size(), 2u);
    }
}

// The situation chooses the title, the body and the answers, while kind, tone and the empty detail
// stay the same for all five.
TEST_F(QuestionTest, RuntimeMissingBySituation) {
    const std::vector<std::string> none;
    const std::vector<std::string> two = {"GE-Proton8", "Proton 9.0"};

    auto missing = Question::runtime_missing(en, "GE-Proton10", none, ir::Missing{});
    EXPECT_EQ(missing.title, "The required Proton is missing");
    EXPECT_TRUE(missing.body.starts_with("This build needs GE-Proton10, and it is neither installed"));
    EXPECT_EQ(missing.actions[1].label, "Carry on without it");

    // With other versions installed, the body names them, joined by a comma and a space.
    auto have = Question::runtime_missing(en, "GE-Proton10", two, ir::Ready{});
    EXPECT_NE(have.body.find("Installed here: GE-Proton8, Proton 9.0."), std::string::npos);

    // WrongVersion names its own list, not the installed argument.
    auto wrong = Question::runtime_missing(en, "GE-Proton10", two, ir::WrongVersion{{"GE-Proton7"}});
    EXPECT_EQ(wrong.title, "A different GE-Proton is installed");
    EXPECT_NE(wrong.body.find("what is installed is GE-Proton7."), std::string::npos);
    EXPECT_EQ(wrong.actions[0].label, "Install from the package");

    auto steam = Question::runtime_missing(ru, "GE-Proton10", none, ir::SteamMissing{});
    EXPECT_EQ(steam.title, "Нужен Proton из Steam");
    EXPECT_EQ(steam.actions.size(), 2u);

    auto here = Question::runtime_missing(en, "GE-Proton10", none, ir::AlreadyHere{});
    EXPECT_EQ(here.actions[0].label, "Skip the install");
    for (const auto& q : {missing, have, wrong, steam, here}) {
        EXPECT_EQ(q.kind, Kind::RuntimeMissing);
        EXPECT_TRUE(q.detail.empty());
        EXPECT_EQ(q.tone, "warning");
    }
}

TEST_F(QuestionTest, ResumeAndAlreadyInstalled) {
    const auto resume = Question::resume_available(en, "1 GB", "4 GB");
    EXPECT_TRUE(resume.body.starts_with("1 GB of 4 GB is already unpacked here."));
    // The amount already unpacked is repeated here as the cost of starting over: 1 GB, not the
    // total of 4 GB.
    EXPECT_EQ(resume.actions[1].detail, "1 GB will be unpacked again");
    EXPECT_EQ(resume.tone, "info");

    const auto installed = Question::already_installed(ru, "Игра", "1.0", "база", "/g");
    // The arguments are the title, the version, what is installed and the path. The first three
    // fill a body of two lines, and the path goes to the detail.
    EXPECT_EQ(installed.body, "Игра, версия 1.0 — та же, что в этой сборке.\nУстановлено: база");
    EXPECT_EQ(installed.detail, "/g");
    EXPECT_EQ(installed.actions[0].label, "Добавить или сменить компоненты");
}

}  // namespace

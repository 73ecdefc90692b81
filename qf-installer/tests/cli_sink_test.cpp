/*
 * Checks where the result document goes and how the program picks its way of running. A flag value
 * becomes an OutputMode, and write_to_sink then writes a file by way of a temporary beside the
 * target and a rename. The tests look at the folder afterwards to see that links are replaced and
 * no temporary stays. The last two tests cover startup: prescan finds the sink in raw arguments,
 * and choose_road turns a parsed Cli into a road.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "qf/common/paths.hpp"
#include "qf/installer/cli_output.hpp"
#include "qf/installer/cli_startup.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so comparing with the expected text also
// catches a missing file.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(OutputSink, FromFlag) {
    EXPECT_TRUE(OutputMode::from_flag(std::nullopt).is_none());
    EXPECT_TRUE(OutputMode::from_flag("-").is_stdout());
    // An empty value still counts as a file path; only "-" means standard output and only an
    // absent flag means none.
    EXPECT_EQ(OutputMode::from_flag("").kind(), OutputMode::Kind::File);
    EXPECT_EQ(OutputMode::from_flag("a.toml").path(), "a.toml");
}

TEST(OutputSink, FileIsReplacedWholeAndFoldersMade) {
    qf::TempDir dir("sink");
    const fs::path target = dir.path() / "a/b/c/out.toml";
    // None of a, b and c exists yet, so the writer has to make them.
    ASSERT_TRUE(write_to_sink(OutputMode::file(target.string()), "x = 1\n"));
    EXPECT_EQ(slurp(target), "x = 1\n");
    ASSERT_TRUE(write_to_sink(OutputMode::file(target.string()), "x = 2\n"));
    EXPECT_EQ(slurp(target), "x = 2\n");
    for (const auto& e : fs::directory_iterator(target.parent_path()))
        EXPECT_EQ(e.path().filename(), "out.toml");  // no temporary left behind
}

TEST(OutputSink, ALinkPlantedAtTheTemporaryIsReplacedNotWrittenThrough) {
    qf::TempDir dir("sink");
    const fs::path target = dir.path() / "out.toml";
    const fs::path victim = dir.path() / "victim";
    {
        std::ofstream(victim) << "keep";
    }
    // Must match the writer's own naming: a dot, the target's name, ".tmp." and the process id.
    // With another name the link would stay in place and the exists check below would fail.
    const fs::path tmp = dir.path() / (".out.toml.tmp." + std::to_string(::getpid()));
    fs::create_symlink(victim, tmp);
    ASSERT_TRUE(write_to_sink(OutputMode::file(target.string()), "x = 1\n"));
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_EQ(slurp(target), "x = 1\n");
    // Had the planted link been kept and renamed, the target would now be a link.
    EXPECT_FALSE(fs::is_symlink(target));
    // symlink_status looks at the link itself, so a link whose file is gone would be noticed too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));

    // A link at the target itself is replaced by the document, its file kept.
    fs::remove(target);
    fs::create_symlink(victim, target);
    ASSERT_TRUE(write_to_sink(OutputMode::file(target.string()), "x = 2\n"));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(slurp(target), "x = 2\n");
    EXPECT_EQ(slurp(victim), "keep");
}

TEST(OutputSink, FolderTargetFailsAtRenameAndLeavesNoTemporary) {
    qf::TempDir dir("sink");
    const fs::path target = dir.path() / "folder";
    fs::create_directory(target);
    // The temporary can be written, but a file cannot be renamed over a folder, so the failure
    // comes at the last step.
    auto r = write_to_sink(OutputMode::file(target.string()), "x = 1\n");
    ASSERT_FALSE(r);
    const std::string tmp = ".folder.tmp." + std::to_string(::getpid());
    EXPECT_NE(r.error().message.find("rename \""), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find(tmp), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find(" -> \"" + target.string() + "\" failed: "), std::string::npos);
    // The writer removes its temporary after the failed rename.
    EXPECT_FALSE(fs::exists(dir.path() / tmp));
}

// Anything with such a to_toml() can be handed to emit_error; this one returns whatever result the
// test puts in.
struct FakeDoc {
    std::expected<std::string, std::string> text;
    std::expected<std::string, std::string> to_toml() const { return text; }
};

TEST(OutputSink, EmitError) {
    // With no sink a document that fails to serialize is no error.
    EXPECT_TRUE(OutputMode::none().emit_error(FakeDoc{std::unexpected(std::string("bad"))}));
    auto r = OutputMode::file("/nonexistent-dir-x/y").emit_error(FakeDoc{std::unexpected(std::string("bad"))});
    // The message names the serialization, not the folder that does not exist: the text is made
    // before the path is touched.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "error serialize failed: bad");
}

// Works on arguments that need not parse: "--bogus" is passed over and the sink after it still
// found. A next argument starting with a dash is not taken as the path, so "-x" leaves standard
// output, while a lone "-" names it outright.
TEST(StartupPrescan, FindsTheSinkBeforeParsing) {
    using startup::prescan;
    EXPECT_FALSE(prescan({"qf", "--dry-run"}));
    EXPECT_TRUE(prescan({"qf", "--output-toml"})->is_stdout());
    EXPECT_TRUE(prescan({"qf", "--output-toml", "--dry-run"})->is_stdout());
    EXPECT_TRUE(prescan({"qf", "--output-toml", "-"})->is_stdout());
    EXPECT_TRUE(prescan({"qf", "--output-toml=-"})->is_stdout());
    EXPECT_EQ(prescan({"qf", "--bogus", "--output-toml", "f.toml"})->path(), "f.toml");
    EXPECT_EQ(prescan({"qf", "--output-toml="})->kind(), OutputMode::Kind::File);
    EXPECT_TRUE(prescan({"qf", "--output-toml", "-x"})->is_stdout());
    EXPECT_TRUE(prescan({"qf", "--output-toml", "-V"})->is_stdout());
}

// For a default Cli the second argument alone decides. Options such as dry_run or skip_modules
// force the command line even when it is true, and a gui mode overrides it the other way.
TEST(StartupRoad, ModeChoice) {
    using startup::choose_road;
    using startup::Road;
    Cli cli;
    EXPECT_EQ(choose_road(cli, false), Road::CommandLine);
    EXPECT_EQ(choose_road(cli, true), Road::Wizard);
    cli.dry_run = true;
    EXPECT_EQ(choose_road(cli, true), Road::CommandLine);
    // Starts afresh so that skip_modules alone, not the earlier dry_run, causes the result.
    cli = Cli{};
    cli.skip_modules = {"a.b"};
    EXPECT_EQ(choose_road(cli, true), Road::CommandLine);
    cli = Cli{};
    cli.gui = GuiMode::Mouse;
    EXPECT_EQ(choose_road(cli, false), Road::Wizard);
    cli.gui = GuiMode::Keys;
    EXPECT_EQ(choose_road(cli, true), Road::Probe);
}

}  // namespace
}  // namespace qf::installer

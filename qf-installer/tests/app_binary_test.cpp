// The installer program run as a child process, with its own HOME, XDG
// folders and temporary folder, against real packages on disk.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_installer.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/process.hpp"
#include "qf/core/resume.hpp"
#include "qf/installer/lock.hpp"
#include "qf/library/db.hpp"
#include "qf/source/modular_run.hpp"
#include "qf/source/fetched.hpp"
#include "qf/testkit/file_server.hpp"
#include "qf/testkit/package_builder.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;

// Goes two folders up from the test program: a test at build/tests/t finds build/bin/qf-installer.
fs::path installer_binary() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path() / "bin" / "qf-installer";
}

// A missing file reads as an empty text, so comparing with an empty string also covers a file that
// is not there.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opens in binary mode and copies byte by byte, as used for the window module and whole programs.
std::string slurp_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The main shortcut repeats the game's name and program; the dry-run test looks for exactly this
// row in the plan.
constexpr std::string_view kRecipe =
    "schema_version = 1\n[game]\nid = \"tg\"\nname = \"Test Game\"\nversion = \"1.0\"\nexe = \"bin/game.sh\"\n"
    "runtime = \"native\"\n[shortcuts.main]\nname = \"Test Game\"\nexe = \"bin/game.sh\"\n";

// Gives each test a temporary folder of its own and runs the real program inside it. Since
// GoogleTest makes a new fixture for each test, program_, wrapper_ and the built package do not
// carry over from one test to the next.
class Binary : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a missing program is reported
    // once and by its path.
    void SetUp() override {
        ASSERT_TRUE(fs::exists(installer_binary())) << installer_binary();
        for (auto d : {"home", "data", "cache", "tmp"}) fs::create_directories(dir_.path() / d);
    }

    // Runs the installer and returns its status and both streams. A child that cannot be started
    // fails the test and yields an empty Output, so callers can go on reading it.
    qf::process::Output run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> extra = {}) {
        qf::process::Command cmd;
        cmd.program = program_.empty() ? installer_binary().string() : program_.string();
        cmd.args = std::move(args);
        if (!wrapper_.empty()) {  // the program run through another, e.g. a shell that sets limits
            // The program goes in first and the wrapper's own arguments are then put before it. A
            // wrapper {sh, -c, S} around program P with argument A becomes sh -c S P A, so P
            // arrives as $0 in the script S.
            cmd.args.insert(cmd.args.begin(), cmd.program);
            cmd.args.insert(cmd.args.begin(), wrapper_.begin() + 1, wrapper_.end());
            cmd.program = wrapper_.front();
        }
        // Points every folder the program writes to at the temporary one. The display variables
        // carry no value, so a window started by a test has no desktop to open on.
        cmd.env = {{"HOME", (dir_.path() / "home").string()},
                   {"XDG_DATA_HOME", (dir_.path() / "data").string()},
                   {"XDG_CACHE_HOME", (dir_.path() / "cache").string()},
                   {"TMPDIR", (dir_.path() / "tmp").string()},
                   {"QF_SKIP_STEAM_CHECK", "1"},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"QF_LOG", std::nullopt}};
        // Appended after the defaults, so a test can give DISPLAY again with a value; the display
        // cases count on the later entry.
        for (auto& [k, v] : extra) cmd.env.emplace_back(k, v);
        // Relative paths, such as the sink out.toml, therefore land in the temporary folder.
        cmd.cwd = dir_.path();
        auto out = qf::process::run(cmd);
        EXPECT_TRUE(out.has_value());
        return out ? *out : qf::process::Output{};
    }

    // Built on the first call and reused afterwards, so repeated runs within a test install the
    // same package. Of its two modules only tg.base is expected, and tg.extra is a mod that is not
    // chosen unless asked for.
    fs::path package() {
        if (!head_.empty()) return head_;
        PackageSpec spec;
        spec.game_id = "tg";
        spec.game_name = "Test Game";
        spec.head_name = "tg.run";
        spec.expected = {"tg.base"};
        ModuleSpec base;
        base.id = "tg.base";
        base.chunks.push_back(ChunkSpec{
            .id = "base-0",
            .entries = {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755),
                        TarEntry::file("tg.base/.meta/game.toml", std::string(kRecipe)),
                        TarEntry::file("tg.base/data/a.txt", std::string(3000, 'a'))}});
        ModuleSpec extra;
        extra.id = "tg.extra";
        extra.type = "mod";
        extra.chunks.push_back(ChunkSpec{.id = "extra-0", .entries = {TarEntry::file("tg.extra/music/t.txt", "la")}});
        spec.modules = {base, extra};
        auto built = qf::testkit::build_package(spec, dir_.path() / "pkg");
        EXPECT_TRUE(built.has_value());
        head_ = built->head;
        return head_;
    }

    fs::path game() const { return dir_.path() / "game"; }

    qf::TempDir dir_{"qfbin"};
    fs::path head_;
    // When set, the first item is the program to start and the rest are its leading arguments.
    std::vector<std::string> wrapper_;
    fs::path program_;  // another copy of the program, when set
};

// The two texts are searched for, not compared whole, so one left empty matches any output.
struct ArgvCase {
    std::vector<std::string> args;
    int status;
    std::string in_stdout;
    std::string in_stderr;
};

TEST_F(Binary, ArgvTable) {
    // The rows show a pattern in the statuses. A rejected argument ends with 2 on its own but with
    // 1 once a document is asked for, and help or version text moves to standard error then,
    // because standard output belongs to the document.
    const std::vector<ArgvCase> cases = {
        {{}, 0, "No --pack specified. Pass --pack=<file.run> to install a package.", ""},
        {{"--instaldir", "/x"}, 2, "", "tip: a similar argument exists: '--installdir'"},
        {{"--help"}, 0, "qf-installer CLI surface.", ""},
        {{"-h"}, 0, "QuenFax game installer", ""},
        {{"-V"}, 0, "qf-installer 0.1.0-alpha.15", ""},
        {{"--version", "--output-toml"}, 1, "code = \"INVALID_FLAGS\"", "0.1.0-alpha.15"},
        {{"--help", "--output-toml"}, 1, "code = \"INVALID_FLAGS\"", "qf-installer CLI surface."},
        {{"--output-toml", "--bogus"}, 1, "schema_version = 1", "unexpected argument '--bogus'"},
        {{"--dry-run", "--dry-run"}, 2, "", "cannot be used multiple times"},
        {{"--fetch-streams=0"}, 0, "No --pack specified", ""},
        {{"--fetch-streams", "+5"}, 0, "No --pack specified", ""},
        {{"--fetch-streams=-1"}, 2, "", "invalid digit"},
        {{"--fetch-streams=0x10"}, 2, "", "invalid digit"},
        {{"--output-toml", "--dry-run"}, 1, "--pack is required", ""},
        {{"--fetch-head", "g.run", "--output-toml", "--events"}, 1, "",
         "Error: --fetch-head нужен вместе с --fetch-url и --fetch-path"},
        {{"--gui=mouse"}, 1, "", "Error: failed to create the wizard window: "},
    };
    for (const auto& c : cases) {
        const auto out = run(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(out.status.code, c.status) << shown << "\n" << out.out << out.err;
        EXPECT_NE(out.out.find(c.in_stdout), std::string::npos) << shown << "\nstdout: " << out.out;
        EXPECT_NE(out.err.find(c.in_stderr), std::string::npos) << shown << "\nstderr: " << out.err;
    }
    // A failed head download never becomes a document, whatever the sink;
    // its machine line does not land in a document on stdout either.
    const auto head = run({"--fetch-head", "g.run", "--output-toml", "--events"});
    EXPECT_EQ(head.out, "");
    const auto head_events = run({"--fetch-head", "g.run", "--events"});
    EXPECT_NE(head_events.out.find("@qf stage=fail level=error :: INVALID_FLAGS: --fetch-head"), std::string::npos);
}

// A bare --output-toml before a short option: the pre-scan and the parser
// agree that the option is the next argument, so the sink is standard
// output and no file named after the option appears.
TEST_F(Binary, BareSinkBeforeAShortOption) {
    // `file` names the sink the case expects; when it is set, standard output must be empty and
    // the document must be in that file.
    struct Case {
        std::vector<std::string> args;
        std::string in_stdout;
        std::string in_stderr;
        std::string file;  // the sink file, "" for standard output
    };
    const std::vector<Case> cases = {
        {{"--output-toml", "-V"}, "code = \"INVALID_FLAGS\"", "qf-installer 0.1.0-alpha.15", ""},
        {{"--output-toml", "-h"}, "code = \"INVALID_FLAGS\"", "QuenFax game installer", ""},
        {{"--output-toml", "-x"}, "code = \"INVALID_FLAGS\"", "unexpected argument '-x'", ""},
        {{"--output-toml", "-", "-V"}, "code = \"INVALID_FLAGS\"", "qf-installer 0.1.0-alpha.15", ""},
        {{"--output-toml", "out.toml", "-V"}, "", "qf-installer 0.1.0-alpha.15", "out.toml"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        const auto out = run(c.args);
        EXPECT_EQ(out.status.code, 1) << shown << "\n" << out.out << out.err;
        EXPECT_NE(out.out.find(c.in_stdout), std::string::npos) << shown << "\nstdout: " << out.out;
        EXPECT_NE(out.err.find(c.in_stderr), std::string::npos) << shown << "\nstderr: " << out.err;
        // symlink_status looks at the name itself, so even a dangling link of that name would be
        // noticed.
        for (const char* stray : {"-V", "-h", "-x"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.path() / stray))) << shown << ": " << stray;
        if (!c.file.empty()) {
            EXPECT_EQ(out.out, "") << shown;
            EXPECT_NE(slurp(dir_.path() / c.file).find("code = \"INVALID_FLAGS\""), std::string::npos) << shown;
            // Removed so that a later case cannot pass on the file of an earlier one.
            fs::remove(dir_.path() / c.file);
        }
    }
}

// The first run checks the text for people, the second the document, with tg.extra now named
// explicitly so that it shows as selected but not required. A module that does not exist must end
// as an error document and not as a plan.
TEST_F(Binary, DryRunInBothForms) {
    const auto h = run({"--pack", package().string(), "--installdir", game().string(), "--dry-run"});
    ASSERT_EQ(h.status.code, 0) << h.err;
    for (std::string_view s : {"[discover] 1 modules expected, 2 discovered, 1 active after resolve",
                               "[discover] active module: tg.base (basegame)", "=== QuenFax Installer (dry run) ===",
                               "Game:       tg\n", "Chunks:     2\n", "Status:     would install 1 module(s)"})
        EXPECT_NE(h.out.find(s), std::string::npos) << s << "\n" << h.out;

    const auto t = run({"--pack", package().string(), "--installdir", game().string(), "--dry-run",
                        "--output-toml", "--modules=tg.base,tg.extra"});
    ASSERT_EQ(t.status.code, 0) << t.err;
    EXPECT_TRUE(t.out.starts_with("schema_version = 1\n\n[plan]\n")) << t.out;
    EXPECT_NE(t.out.find("id = \"tg.extra\"\ntype = \"mod\"\nselected = true\nrequired = false"), std::string::npos)
        << t.out;
    EXPECT_NE(t.out.find("[[plan.shortcuts]]\nname = \"Test Game\"\nexe = \"bin/game.sh\""), std::string::npos);
    // Progress lines must not mix with a document on standard output, or it would no longer parse
    // as TOML.
    EXPECT_EQ(t.out.find("[discover]"), std::string::npos);
    EXPECT_FALSE(fs::exists(game())) << "a dry run writes nothing into the game folder";
    // The dry run must also leave none of its qf-meta- folders behind in TMPDIR.
    for (const auto& e : fs::directory_iterator(dir_.path() / "tmp"))
        EXPECT_FALSE(e.path().filename().string().starts_with("qf-meta-")) << e.path();

    const auto bad = run({"--pack", package().string(), "--dry-run", "--output-toml", "--modules=tg.nothing"});
    EXPECT_EQ(bad.status.code, 1);
    EXPECT_NE(bad.out.find("code = \"MODULE_NOT_FOUND\""), std::string::npos) << bad.out;
}

// The window toolkit is a module the program loads only for the window: a
// command-line run never maps it. A copy of the program with nothing beside
// it loads the module it carries.
TEST_F(Binary, WindowToolkitIsLoadedOnlyForTheWindow) {
    // LD_DEBUG=files makes the glibc loader write each object it opens to standard error, which
    // shows what was loaded without any help from the program.
    const std::vector<std::pair<std::string, std::string>> traced = {{"LD_DEBUG", "files"}};
    const auto plan = run({"--pack", package().string(), "--installdir", game().string(), "--dry-run"}, traced);
    ASSERT_EQ(plan.status.code, 0) << plan.err;
    // libc is loaded in any run, so finding it proves the trace works; without that, the missing
    // Qt names below would prove nothing.
    ASSERT_NE(plan.err.find("libc.so"), std::string::npos) << "the loader traced nothing:\n" << plan.err;
    EXPECT_EQ(plan.err.find("libQt6"), std::string::npos) << plan.err;
    EXPECT_EQ(plan.err.find("qf-installer-window"), std::string::npos) << plan.err;

    // There is no display, so the window fails with status 1, but only after the module and Qt
    // have been loaded. The /proc/self/fd/ path in the trace marks a load from memory.
    const auto window = run({"--gui=mouse"}, traced);
    EXPECT_EQ(window.status.code, 1);
    EXPECT_NE(window.err.find("file=/proc/self/fd/"), std::string::npos) << "the carried module:\n" << window.err;
    EXPECT_NE(window.err.find("libQt6Quick"), std::string::npos) << window.err;
    EXPECT_NE(window.err.find("Error: failed to create the wizard window: "), std::string::npos) << window.err;

    const fs::path lone = dir_.path() / "lone";
    fs::create_directories(lone);
    fs::copy_file(installer_binary(), lone / "qf-installer");
    // From here on each run in this test starts the lone copy.
    program_ = lone / "qf-installer";
    const auto carried = run({"--gui=mouse"}, traced);
    EXPECT_EQ(carried.status.code, 1);
    EXPECT_NE(carried.err.find("file=/proc/self/fd/"), std::string::npos) << "loaded from memory:\n" << carried.err;
    EXPECT_NE(carried.err.find("libQt6Quick"), std::string::npos) << carried.err;
    EXPECT_NE(carried.err.find("Error: failed to create the wizard window: "), std::string::npos) << carried.err;
    const auto probe = run({"--gui=keys"});
    EXPECT_EQ(probe.status.code, 1);
    EXPECT_NE(probe.err.find("Error: failed to create the probe window: "), std::string::npos) << probe.err;
    const auto plain = run({"--pack", package().string(), "--installdir", game().string(), "--dry-run"}, traced);
    EXPECT_EQ(plain.status.code, 0) << plain.err;
    EXPECT_EQ(plain.err.find("libQt6"), std::string::npos) << "the carried module stays unread:\n" << plain.err;

    // A file of the module's name planted beside a program that carries its
    // own (a head in a downloads folder) is never loaded.
    {
        // The planted file is no ELF file, so an attempt to load it would give a "could not be
        // loaded" error, which is checked for below.
        std::ofstream planted(lone / "qf-installer-window.so");
        planted << "not a module\n";
    }
    const auto beside = run({"--gui=mouse"}, traced);
    EXPECT_EQ(beside.status.code, 1);
    EXPECT_EQ(beside.err.find("could not be loaded"), std::string::npos) << beside.err;
    EXPECT_NE(beside.err.find("file=/proc/self/fd/"), std::string::npos) << beside.err;
    EXPECT_NE(beside.err.find("Error: failed to create the wizard window: "), std::string::npos) << beside.err;
}

// A display nobody answers on; the first free number from 99 on.
std::string unreachable_display() {
    for (int n = 99;; ++n) {
        // A number counts as taken when either its socket or its lock file exists, since a server
        // that died may leave just one of them.
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return ":" + std::to_string(n);
    }
}

// Runs a tool of the build (objcopy, strip); its failure fails the test.
void tool(std::vector<std::string> args) {
    qf::process::Command cmd{args.front(), {args.begin() + 1, args.end()}};
    const auto out = qf::process::run(cmd);
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(out->status.success()) << args.front() << ": " << out->err;
}

// A window that cannot open ends with its error line and status 1, never
// with the toolkit's abort: a display nobody answers on, a window platform
// that cannot start, and a package head whose carried window module is
// damaged or missing (its command line still installs).
TEST_F(Binary, WindowThatCannotOpenEndsWithItsError) {
    // Says what is done to the module section before the program becomes a package head; None
    // still puts the unchanged module back.
    enum class Damage { None, Truncated, OtherMachine, Absent };
    struct Case {
        std::string name;
        bool head;  // a package head made of the program, else the build's program
        Damage damage;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        std::string in_stderr;
    };
    const std::string display = unreachable_display();
    // The message quotes the display, so this text also proves that the child got the DISPLAY
    // given by the case.
    const std::string reach = "cannot reach the X display \"" + display + "\"";
    const std::string module_error = "Error: cannot open the installer window: the window module carried by ";
    // The cases without damage fail inside the toolkit and name the wizard or the probe window.
    // The damaged ones fail before the module is loaded and give the reason found by the check.
    const std::vector<Case> cases = {
        {"display, wizard", false, Damage::None, {"--gui", "mouse"}, {{"DISPLAY", display}},
         "Error: failed to create the wizard window: " + reach + "\n"},
        {"display, probe", false, Damage::None, {"--gui", "keys"}, {{"DISPLAY", display}},
         "Error: failed to create the probe window: " + reach + "\n"},
        {"display, head's own window", true, Damage::None, {"--gui", "mouse"}, {{"DISPLAY", display}},
         "Error: failed to create the wizard window: " + reach + "\n"},
        {"platform without a screen", false, Damage::None, {"--gui", "mouse"},
         {{"QT_QPA_PLATFORM", "linuxfb:fb=/nonexistent/fb0"}},
         "Error: failed to create the wizard window: the window platform has no screen: "},
        {"platform that does not start", false, Damage::None, {"--gui", "keys"}, {{"QT_QPA_PLATFORM", "qf-none"}},
         "Error: failed to create the probe window: Could not find the Qt platform plugin \"qf-none\""},
        {"truncated module", true, Damage::Truncated, {"--gui", "mouse"}, {}, "could not be loaded: it is cut short: "},
        {"module of another machine", true, Damage::OtherMachine, {"--gui", "keys"}, {},
         "could not be loaded: it is built for another machine (ELF machine "},
        {"no module", true, Damage::Absent, {"--gui", "mouse"}, {},
         "could not be loaded: the program carries no window module\n"},
    };

    // The program as a head carries it: stripped, its module section as built.
    const fs::path work = dir_.path() / "heads";
    fs::create_directories(work);
    const fs::path program = work / "program";
    tool({"strip", "--strip-all", "-o", program.string(), installer_binary().string()});
    const fs::path module = work / "module.so";
    // objcopy rewrites its input when no output is named, so a scratch file takes the copy and the
    // program stays as it is.
    tool({"objcopy", "--dump-section", ".qf_window=" + module.string(), program.string(), (work / "scratch").string()});
    const std::string module_bytes = slurp_bytes(module);
    // Also catches a failed strip or objcopy above, as their fatal failures do not end this
    // function by themselves.
    ASSERT_GT(module_bytes.size(), 4096u);

    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        program_.clear();
        fs::path head;
        if (c.head) {
            const fs::path damaged = work / ("program-" + std::to_string(n));
            const fs::path bytes = work / ("module-" + std::to_string(n));
            std::string changed = module_bytes;
            // Half the file keeps the ELF header intact, so the refusal comes from contents that
            // reach past the end and not from a missing header.
            if (c.damage == Damage::Truncated) changed.resize(changed.size() / 2);
            if (c.damage == Damage::OtherMachine) {
                // e_machine, little-endian: AArch64 here, x86-64 on an AArch64 build
                const bool x86 = changed[18] == 62 && changed[19] == 0;
                // Only the machine number changes, while class and byte order stay the same, so
                // the refusal has to come from the e_machine comparison. The cast is needed
                // because 183 does not fit a signed char.
                changed[18] = static_cast<char>(x86 ? 183 : 62);
                changed[19] = 0;
            }
            // The temporary stream is closed at the end of this statement, so the bytes are on
            // disk before objcopy reads them.
            std::ofstream(bytes, std::ios::binary) << changed;
            if (c.damage == Damage::Absent) {
                tool({"objcopy", "--remove-section", ".qf_window", program.string(), damaged.string()});
            } else {
                tool({"objcopy", "--update-section", ".qf_window=" + bytes.string(), program.string(),
                      damaged.string()});
            }
            // Stops here when objcopy failed, or the package would be built from a program file
            // that may not exist.
            if (HasFatalFailure()) return;
            PackageSpec spec;
            spec.game_id = "tg";
            spec.game_name = "Test Game";
            spec.head_name = "tg.run";
            spec.expected = {"tg.base"};
            // The altered program becomes the front of the head, so the head can be run itself and
            // carries both the window module and the package.
            spec.head_prefix = slurp_bytes(damaged);
            ModuleSpec base;
            base.id = "tg.base";
            base.chunks.push_back(ChunkSpec{.id = "base-0",
                                            .entries = {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755),
                                                        TarEntry::file("tg.base/.meta/game.toml", std::string(kRecipe))}});
            spec.modules = {base};
            auto built = qf::testkit::build_package(spec, work / ("pkg-" + std::to_string(n)));
            ASSERT_TRUE(built.has_value());
            head = built->head;
            program_ = head;
        }
        // Counted up before the install folder is named, so the case that used program-2 installs
        // into game-3. The names stay unique either way.
        ++n;
        const auto out = run(c.args, c.env);
        EXPECT_EQ(out.status.code, 1) << out.status.to_string() << "\n" << out.err;
        // An abort in the toolkit would end the child by a signal, and that must be told apart
        // from an ordinary status 1.
        EXPECT_FALSE(out.status.signal.has_value()) << out.err;
        if (c.damage != Damage::None) {
            // The error has to name the head that was run, as that is the program carrying the
            // module.
            EXPECT_NE(out.err.find(module_error + head.string() + " "), std::string::npos) << out.err;
        }
        EXPECT_NE(out.err.find(c.in_stderr), std::string::npos) << out.err;
        if (c.head) {
            // the same head, on the command line
            const fs::path into = work / ("game-" + std::to_string(n));
            // No --pack is given: the head installs the package it carries itself, which shows
            // that a bad window module does not stand in the way of a command-line install.
            const auto cli = run({"--installdir", into.string(), "--lang", "en"});
            EXPECT_EQ(cli.status.code, 0) << cli.out << cli.err;
            EXPECT_EQ(slurp(into / "bin/game.sh"), "#!/bin/sh\necho hi\n");
        }
    }
}

// Installs the same package three times into one folder: fresh, with --update, and once more with
// a document. The order matters, since the update run can skip tg.base only because the first run
// recorded it.
TEST_F(Binary, FullInstallWithSummaryAndEvents) {
    const auto r = run({"--pack", package().string(), "--installdir", game().string(), "--events", "--lang", "en"});
    ASSERT_EQ(r.status.code, 0) << r.out << r.err;
    for (std::string_view s : {"[meta]   game.name = Test Game, game.id = tg", "=== QuenFax Installer ===",
                               "@qf stage=preflight level=step done=1 total=4 :: ", "@qf stage=unpack level=step",
                               "@qf stage=unpack level=info bytes=", "=== Installation complete ===\nGame:    tg\n"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    EXPECT_EQ(slurp(game() / "bin/game.sh"), "#!/bin/sh\necho hi\n");
    EXPECT_TRUE(fs::exists(game() / ".meta/game.toml"));
    EXPECT_FALSE(fs::exists(game() / "music/t.txt")) << "the mod was not selected";
    EXPECT_TRUE(slurp(dir_.path() / "data/quenfax/install.who").starts_with("tg\n"));

    EXPECT_TRUE(fs::is_regular_file(game() / ".quenfax/install.toml"));
    EXPECT_NE(r.out.find("@qf stage=done level=step :: "), std::string::npos);
    // The ledger the recipe step started is this install's own: a fresh
    // install names no other package.
    const std::string log = slurp(dir_.path() / "tmp/qf-installer.log");
    // The log lies in TMPDIR, which run() sets, so it holds this test's runs alone.
    EXPECT_NE(log.find("[resume] ledger cleared"), std::string::npos) << log;
    EXPECT_EQ(log.find("describes another package"), std::string::npos) << log;

    // The same package again with --update: the recorded module is not unpacked again.
    const auto u = run({"--pack", package().string(), "--installdir", game().string(), "--update"});
    ASSERT_EQ(u.status.code, 0) << u.out << u.err;
    EXPECT_NE(u.out.find("[update] не менялись — не качаю: tg.base\n"), std::string::npos) << u.out;

    // A second install writes its result document to a file.
    const auto doc = dir_.path() / "out/result.toml";
    const auto t = run({"--pack", package().string(), "--installdir", game().string(), "--output-toml=" + doc.string()});
    ASSERT_EQ(t.status.code, 0) << t.err;
    EXPECT_EQ(t.out, "");
    const std::string text = slurp(doc);
    EXPECT_NE(text.find("[install]\nstatus = \"success\"\nduration_seconds = "), std::string::npos) << text;
    EXPECT_NE(text.find("id = \"tg.base\"\nstatus = \"installed\""), std::string::npos) << text;
}

TEST_F(Binary, SecondInstallerIsBusyAtOnce) {
    // The test process takes the lock itself and keeps it until the test ends, which is why the
    // expected message holds this process's own id.
    auto held = lock::InstallLock::take(dir_.path() / "data/quenfax", "other.game", false);
    ASSERT_TRUE(held.has_value());
    const auto r = run({"--pack", package().string(), "--installdir", game().string(), "--events"});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.out.find("@qf stage=fail level=error :: INSTALLER_BUSY: other.game"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Error: Установщик уже занят: ставится «other.game» (процесс " + std::to_string(::getpid()) +
                         "). Повторите, когда закончит."),
              std::string::npos)
        << r.err;
    // The same refusal must also come as a document when one is asked for, and afterwards nothing
    // may have been written into the game folder.
    const auto t = run({"--pack", package().string(), "--installdir", game().string(), "--output-toml"});
    EXPECT_EQ(t.status.code, 1);
    EXPECT_TRUE(t.out.starts_with("schema_version = 1")) << t.out;
    EXPECT_NE(t.out.find("code = \"INSTALLER_BUSY\""), std::string::npos) << t.out;
    EXPECT_FALSE(fs::exists(game() / "bin/game.sh"));
}

TEST_F(Binary, SinkThatIsAFolder) {
    fs::create_directories(dir_.path() / "sinkdir");
    const auto r = run({"--pack", package().string(), "--dry-run", "--output-toml", (dir_.path() / "sinkdir").string()});
    EXPECT_EQ(r.status.code, 1);
    // Refused before the run, naming the path and the cause.
    EXPECT_NE(r.err.find("Error: --output-toml: не записать \"" + (dir_.path() / "sinkdir").string() +
                         "\": Is a directory (os error 21)"),
              std::string::npos)
        << r.err;
    // This text would mean the folder was noticed only when the program tried to write its error
    // document.
    EXPECT_EQ(r.err.find("failed to emit error TOML"), std::string::npos) << r.err;
    // A temporary file for the sink would lie beside the folder under this prefix; none may be
    // left.
    for (const auto& e : fs::directory_iterator(dir_.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".sinkdir.tmp.")) << e.path();
}

TEST_F(Binary, LogFileIsNeverFollowedThroughALink) {
    const fs::path elsewhere = dir_.path() / "elsewhere.log";
    // The link dangles, so a program that opened its log through it would create the target, and
    // the check below would find that file.
    fs::create_symlink(elsewhere, dir_.path() / "tmp/qf-installer.log");
    const auto r = run({"--pack", package().string(), "--dry-run", "--output-toml"});
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(r.out.starts_with("schema_version = 1")) << "the document on stdout stays whole:\n" << r.out;

    // With the link gone the next run makes a new log, whose rights must be read and write for the
    // owner alone, 0600.
    fs::remove(dir_.path() / "tmp/qf-installer.log");
    run({"-V"});
    EXPECT_EQ(fs::status(dir_.path() / "tmp/qf-installer.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Serves the built package over HTTP and installs from it: the head is fetched into the cache
// first, then the chunks. The test asks for the token itself and passes it as an argument.
TEST_F(Binary, FetchHeadThenChunksOnDemandFromTheFileServer) {
    const fs::path head = package();
    qf::testkit::FileServer server;
    server.add_user("player", "secret");
    // The server hands out this known token, so the test can look for it in the output later on.
    server.queue_tokens({"tok-1"});
    const fs::path root = head.parent_path();
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        // On the server the module folders sit beside the head, named by module id.
        std::string rel = fs::relative(e.path(), root).generic_string();
        // The package on disk nests modules under the game id: tg/base/x becomes tg.base/x here.
        // The head tg.run does not start with "tg/" and keeps its name.
        if (rel.starts_with("tg/")) rel = "tg." + rel.substr(3);
        server.put_file("/public/TG/" + rel, slurp(e.path()));
    }
    // Children never see QF_FETCH_PASS, so the test logs in itself and hands the token over.
    auto token = qf::source::fetched::take_token(server.base_url(), "player", "secret");
    ASSERT_TRUE(token.has_value()) << token.error().to_string();
    const auto r = run({"--fetch-url", server.base_url(), "--fetch-path", "/public/TG/", "--fetch-head", "tg.run",
                        "--fetch-token", *token, "--installdir", game().string(), "--events"});
    ASSERT_EQ(r.status.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("@qf stage=head level=step :: Качаю установщик"), std::string::npos) << r.out;
    // The cache folder takes its name from the last part of the fetch path, TG, with the trailing
    // slash ignored.
    EXPECT_TRUE(fs::exists(dir_.path() / "data/quenfax/cache/TG/tg.run"));
    EXPECT_EQ(slurp(game() / "bin/game.sh"), "#!/bin/sh\necho hi\n");
    EXPECT_EQ(r.err.find("tok-1"), std::string::npos) << "the token is never logged";

    // The catalog style with a user name but no token has to be refused with a message naming the
    // option that is needed.
    const auto bad = run({"--fetch-url", server.base_url(), "--fetch-path", "/public/TG", "--fetch-head", "tg.run",
                          "--fetch-style", "catalog", "--fetch-user", "player"});
    EXPECT_EQ(bad.status.code, 1);
    EXPECT_NE(bad.err.find("Error: раздача: каталог пускает только по токену — нужен --fetch-token"),
              std::string::npos)
        << bad.err;
}

// The plugin sleeps for four seconds before the install. That is long enough for the beat at 3
// seconds and too short for one at 6, so one must appear and the other must not.
TEST_F(Binary, HeartbeatWhileAPluginSleeps) {
    PackageSpec spec;
    spec.game_id = "hb";
    spec.head_name = "hb.run";
    spec.expected = {"hb.base"};
    ModuleSpec base;
    base.id = "hb.base";
    base.chunks.push_back(ChunkSpec{
        .id = "hb-0",
        .entries = {TarEntry::file("hb.base/bin/game.sh", "#!/bin/sh\n", 0755),
                    TarEntry::file("hb.base/.meta/game.toml",
                                   "schema_version = 1\n[game]\nid = \"hb\"\nname = \"Beat\"\nversion = \"1\"\n"
                                   "exe = \"bin/game.sh\"\nruntime = \"native\"\n[[plugins]]\nid = \"sleeper\"\n"),
                    TarEntry::file("hb.base/.plugins/sleeper/plugin.toml",
                                   "[plugin]\nid = \"sleeper\"\nname = [\"s\", \"s\"]\ndescription = [\"d\", \"d\"]\n"
                                   "version = \"1\"\nphase = \"pre_install\"\nentrypoint = \"run.sh\"\n"),
                    TarEntry::file("hb.base/.plugins/sleeper/run.sh", "#!/bin/sh\nsleep 4\n", 0755)}});
    spec.modules = {base};
    auto built = qf::testkit::build_package(spec, dir_.path() / "hbpkg");
    ASSERT_TRUE(built.has_value());
    const auto r = run({"--pack", built->head.string(), "--installdir", game().string(), "--events"});
    ASSERT_EQ(r.status.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[1/4] "), std::string::npos);
    // About three seconds into the plugin phase, counted from its start.
    const auto beat = r.out.find(" · 3 с\n");
    ASSERT_NE(beat, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("@qf stage=note level=info :: "), std::string::npos);
    EXPECT_EQ(r.out.find(" · 6 с"), std::string::npos) << r.out;
}

// ---- faults met while unpacking, through the real program --------------------

// The recipe chunk (with a plugin) and a second chunk holding a file of
// `big` random bytes.
PackageSpec two_chunk_package(std::size_t big) {
    PackageSpec spec;
    spec.game_id = "tg";
    spec.game_name = "Test Game";
    spec.head_name = "tg.run";
    spec.expected = {"tg.base"};
    ModuleSpec base;
    base.id = "tg.base";
    base.chunks.push_back(ChunkSpec{
        .id = "base-0",
        .entries = {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755),
                    TarEntry::file("tg.base/.meta/game.toml", std::string(kRecipe)),
                    TarEntry::file("tg.base/.plugins/p/plugin.toml", "[plugin]\nid = \"p\"\n")}});
    std::string noise(big, '\0');
    // A fixed start gives the same bytes in each run. It must not be zero, because xorshift never
    // leaves zero. Bytes like these hardly compress, so the chunk stays about as large as the file
    // inside it.
    std::uint64_t x = 88172645463325252ull;
    for (auto& c : noise) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    base.chunks.push_back(ChunkSpec{.id = "base-1", .entries = {TarEntry::file("tg.base/data/big.bin", noise)}});
    spec.modules = {base};
    return spec;
}

// Installs 300000 bytes where at most 131072 fit, and then looks at what a failed run leaves
// behind: no install record, no library row, no placed files, but a ledger to resume from.
TEST_F(Binary, FullDiskEndsWithTheSpaceCodeAndLeavesTheLedger) {
    auto built = qf::testkit::build_package(two_chunk_package(300000), dir_.path() / "fullpkg");
    ASSERT_TRUE(built.has_value());
    const fs::path disk = dir_.path() / "disk";
    // The tmpfs is unmounted with `small`, and the game folder lies inside it, so the checks of
    // that folder have to come while `small` still lives.
    child::TmpfsMount small(disk, "size=" + std::to_string(128 * 1024) + ",mode=0755");
    const fs::path into = disk / "game";
    const fs::path doc = dir_.path() / "result.toml";
    std::string code = "DISK_SPACE_INSUFFICIENT";
    if (!small.mounted()) {
        // No mount allowed: the same failed write() under a file-size limit
        // (the shell ignores SIGXFSZ, so the write fails with EFBIG instead).
        wrapper_ = {"/bin/sh", "-c", "ulimit -f 256; trap '' XFSZ; exec \"$0\" \"$@\""};
        // A file-size limit is not a full disk, so the code of the error is not asked for on this
        // path.
        code.clear();
    }
    const auto r = run({"--pack", built->head.string(), "--installdir", into.string(), "--output-toml=" + doc.string(),
                        "--lang", "en"},
                       {{"QF_SKIP_DISK_PREFLIGHT", "1"}});
    // Cleared so that later runs would start without the limit.
    wrapper_.clear();
    EXPECT_EQ(r.status.code, 1) << r.out << r.err;
    const std::string text = slurp(doc);
    EXPECT_EQ(text.find("status = \"success\""), std::string::npos) << text;
    if (!code.empty()) {
        EXPECT_NE(text.find("code = \"" + code + "\""), std::string::npos) << text << r.err;
    }
    EXPECT_FALSE(fs::exists(into / ".quenfax/install.toml")) << "no install record for a failed run";
    auto library = qf::library::db::GameLibrary::open(dir_.path() / "data/quenfax/library.db");
    ASSERT_TRUE(library.has_value());
    auto row = library->get_game("tg");
    ASSERT_TRUE(row.has_value());
    // The outer value says that the query worked, the inner one whether there is a row; the query
    // must work and find nothing.
    EXPECT_FALSE(row->has_value()) << "no library row for a failed run";

    // The ledger never holds the chunk that did not fit. The small first
    // chunk is unpacked beside the big one, so the full disk may stop it
    // too; when it was written, the ledger holds it for the package as a
    // whole, so that a later run resumes after it.
    auto opened = qf::source::modular_run::ModularRun::open(built->head);
    ASSERT_TRUE(opened.has_value());
    // The ledger itself must exist after the failure, as a later run needs it to know which chunks
    // are done.
    auto ledger = qf::core::resume::Ledger::read(into);
    ASSERT_TRUE(ledger.has_value()) << r.err;
    EXPECT_FALSE(ledger->done.contains("base-1"));
    if (ledger->done.contains("base-0")) {
        // The digest is computed over all chunk ids of the package, so a ledger naming only the
        // finished chunk's part would not match.
        EXPECT_EQ(ledger->package, qf::core::resume::package_digest(opened->chunk_ids()));
    }
    // Nothing reaches its place before the whole unpack is checked.
    EXPECT_EQ(slurp(into / "bin/game.sh"), "") << "module placement does not run after a failed unpack";
    EXPECT_FALSE(fs::exists(into / "data/big.bin")) << "the chunk that did not fit is not at its place";
}

// The damage comes in two kinds: a function changes the finished chunk file, while nullptr leaves
// the file whole and records a wrong digest for it.
struct DamageCase {
    std::string name;
    std::string chunk;                                    // which chunk is damaged
    std::function<void(const fs::path&)> damage;          // on the chunk file; nullptr: a wrong recorded digest
    std::vector<std::string> args;                        // more arguments
    std::string in_events;                                // in the machine lines ("" = nothing asked)
};

// Damages the recipe chunk or the later one in several ways and expects PACK_CORRUPT each time.
// The two are read at different points of the run, so both are tried; the later one also with full
// verification first and with verification off.
TEST_F(Binary, DamagedChunksEndAsPackCorruptOnEveryRoad) {
    // ASSERT inside the lambda leaves only the lambda, but it still marks the test as failed.
    const auto flip = [](const fs::path& f) { ASSERT_TRUE(qf::testkit::flip_byte(f, 0)); };
    const auto cut = [](const fs::path& f) { ASSERT_TRUE(qf::testkit::cut_short(f, 7)); };
    const std::vector<DamageCase> cases = {
        {"later_chunk_wrong_digest", "base-1", nullptr, {}, "PACK_CORRUPT: chunk base-1 of module tg.base is corrupt"},
        {"later_chunk_undecodable", "base-1", flip, {}, "PACK_CORRUPT: chunk base-1 of module tg.base is corrupt"},
        {"later_chunk_cut_short", "base-1", cut, {}, "PACK_CORRUPT: chunk base-1"},
        {"later_chunk_verified_first", "base-1", flip, {"--verify-all"}, "PACK_CORRUPT: chunk base-1"},
        {"later_chunk_check_off", "base-1", flip, {"--skip-verify"}, "PACK_CORRUPT: chunk base-1"},
        {"recipe_chunk_wrong_digest", "base-0", nullptr, {}, ""},
        {"recipe_chunk_undecodable", "base-0", flip, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case keeps the ledger and files of one failed run away from the next.
        const fs::path here = dir_.path() / c.name;
        auto spec = two_chunk_package(20000);
        // Has to be set before the package is built, as the digest is recorded then. Sixty-four
        // hex digits have the shape of a SHA-256, so it is the comparison that fails and not the
        // parsing.
        if (!c.damage) spec.modules[0].chunks[c.chunk == "base-0" ? 0 : 1].sha256_override = std::string(64, 'e');
        auto built = qf::testkit::build_package(spec, here / "pkg");
        ASSERT_TRUE(built.has_value());
        // Comes after the build, so the recorded digest is right and the file no longer matches
        // it.
        if (c.damage) c.damage(built->chunk("tg.base", c.chunk).file);
        const fs::path into = here / "game";
        std::vector<std::string> args = {"--pack", built->head.string(), "--installdir", into.string(), "--lang", "en"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The arguments are run once with a document and, where events are expected, once more
        // with --events. The second run therefore starts in the folder the failed first one left.
        auto with_doc = args;
        with_doc.insert(with_doc.end(), {"--output-toml", "-"});
        const auto r = run(with_doc);
        EXPECT_EQ(r.status.code, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("code = \"PACK_CORRUPT\""), std::string::npos) << r.out << r.err;
        if (!c.in_events.empty()) {  // the pipeline's own Failed event, in the machine lines
            args.push_back("--events");
            const auto e = run(args);
            EXPECT_EQ(e.status.code, 1);
            EXPECT_NE(e.out.find(c.in_events), std::string::npos) << e.out;
        }
        EXPECT_FALSE(fs::exists(into / ".quenfax/install.toml"));
        // The recipe chunk also holds a plugin, so both .plugins and .meta would show that its
        // contents had got through.
        if (c.chunk == "base-0") {
            // Nothing of a damaged recipe chunk reaches the game folder.
            EXPECT_FALSE(fs::exists(into / ".plugins")) << r.err;
            EXPECT_FALSE(fs::exists(into / ".meta")) << r.err;
        }
    }
}

TEST_F(Binary, ChunkWithoutAFileItsMapPlacesThereEndsAsPackCorrupt) {
    auto spec = two_chunk_package(100);
    // The module's file map says base-1 holds this file, but the archive was built without it. The
    // chunk's digest is right, so only a comparison of the map with what was unpacked can notice.
    spec.modules[0].files.push_back({"tg.base/data/missing.txt", {"base-1"}, "stream", std::nullopt, std::nullopt});
    auto built = qf::testkit::build_package(spec, dir_.path() / "lackpkg");
    ASSERT_TRUE(built.has_value());
    const auto r = run({"--pack", built->head.string(), "--installdir", game().string(), "--output-toml", "-"});
    EXPECT_EQ(r.status.code, 1) << r.err;
    EXPECT_NE(r.out.find("code = \"PACK_CORRUPT\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("holds no tg.base/data/missing.txt"), std::string::npos) << r.out;
}

// Special files must neither be created nor end the install. They sit in the middle of a chunk,
// between ordinary files.
TEST_F(Binary, DevicesAndPipesInAChunkAreSkippedWithAWarning) {
    PackageSpec spec = two_chunk_package(100);
    spec.modules[0].chunks[1].entries.push_back(TarEntry::fifo("tg.base/data/pipe"));
    // Block device 7,0 and character device 1,3 are the Linux numbers of the first loop device and
    // of /dev/null, so both kinds of device are covered.
    spec.modules[0].chunks[1].entries.push_back(TarEntry::device("tg.base/data/loop", true, 7, 0));
    spec.modules[0].chunks[1].entries.push_back(TarEntry::device("tg.base/data/null", false, 1, 3));
    // Comes last in the archive, so it arrives only if the unpacker steps over the three entries
    // before it.
    spec.modules[0].chunks[1].entries.push_back(TarEntry::file("tg.base/data/after.txt", "after"));
    auto built = qf::testkit::build_package(spec, dir_.path() / "devpkg");
    ASSERT_TRUE(built.has_value());
    const auto r = run({"--pack", built->head.string(), "--installdir", game().string()});
    ASSERT_EQ(r.status.code, 0) << r.out << r.err;
    EXPECT_EQ(slurp(game() / "data/after.txt"), "after") << "the rest of the chunk unpacks";
    for (const char* name : {"pipe", "loop", "null"}) {
        std::error_code ec;
        // Looks at the name itself without following it, both at its final place and, on the next
        // line, under the module's path in the archive, in case an entry was unpacked but not
        // moved.
        EXPECT_FALSE(fs::exists(fs::symlink_status(game() / "data" / name, ec))) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(game() / "tg.base/data" / name, ec))) << name;
        EXPECT_NE(r.err.find(std::string("tar entry \"tg.base/data/") + name + "\" is a device, pipe or socket"),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace
}  // namespace qf::installer

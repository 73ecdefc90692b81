/*
 * Runs real scripts in temporary folders to pin down how plugins are found, ordered, given an
 * environment, executed and reported on. The tests go from the inside out: first the pure helpers,
 * then one process at a time, then the sorter, and last the host that joins them all. Helper
 * functions write a manifest and an executable script to disk, and the host tests read back a
 * shared log to learn which scripts ran and in what order. Phases are passed as plain numbers, so
 * phase 1 matches a manifest's post_unpack and phase 5 its post_all.
 */
#include "qf/core/plugin_runner.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "qf/testkit/env_guard.hpp"

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"

namespace fs = std::filesystem;
namespace pr = qf::core::plugin_runner;
using qf::config::PluginPhase;
using qf::config::game::PluginRef;
using pr::LineLevel;

namespace {

using qf::testkit::EnvGuard;

// The stream is a temporary, closed at the end of its statement, so the data is on disk and no
// write handle is open when a test goes on to execute the file. Rewriting an existing file keeps
// its mode; exec only ever adds the execute permission.
void put(const fs::path& p, std::string_view data, bool exec = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    if (exec) fs::permissions(p, fs::perms(0755));
}

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty has to check for existence as well.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One plugin folder with its manifest and a script.
void make_plugin(const fs::path& plugins, const std::string& folder, const std::string& id, std::string_view phase,
                 std::string_view script, std::string_view extra = "") {
    // The extra text comes after entrypoint, still inside the [plugin] table, so a bare key such
    // as required = true belongs to the plugin. Extra text that opens a table of its own must not
    // be followed by further plugin keys.
    put(plugins / folder / "plugin.toml",
        fmt::format("[plugin]\nid = \"{}\"\nname = [\"{}\", \"{}\"]\ndescription = [\"d\", \"d\"]\nversion = \"1\"\n"
                    "phase = \"{}\"\nentrypoint = \"run.sh\"\n{}\n",
                    id, id, id, phase, extra));
    put(plugins / folder / "run.sh", script, true);
}

// Sets only the id and the ordering edges. Phase and config keep their defaults, and tests that
// need them assign them afterwards.
PluginRef ref(std::string id, std::vector<std::string> after = {}, std::vector<std::string> before = {}) {
    PluginRef r;
    r.id = std::move(id);
    r.after = std::move(after);
    r.before = std::move(before);
    return r;
}

// A TOML document cannot be a bare value, so the text is parsed as the right-hand side of a key
// and then taken out again.
qf::toml_in::Value toml_value(std::string_view text) {
    auto doc = qf::toml_in::parse<std::map<std::string, qf::toml_in::Value>>(fmt::format("v = {}", text));
    EXPECT_TRUE(doc.has_value()) << text;
    return doc->at("v");
}

// Prefix, app id, payload folder and password are left unset on purpose: the environment test
// relies on their absence first and fills them in later.
pr::InstallContext context(const fs::path& install) {
    pr::InstallContext c;
    c.installer_version = "0.1.0";
    c.lang = "ru";
    c.log_dir = "/tmp";
    c.game_id = "g";
    c.game_name = "Game";
    c.game_version = "1.0";
    c.install_dir = install;
    c.exe = "bin/game.exe";
    c.subpath = "Game";
    return c;
}

}  // namespace

// ---------------------------------------------------------------------------
// Environment

TEST(PluginEnv, ContextVariables) {
    pr::InstallContext c = context("/home/u/Games/G");
    auto env = c.to_env_map("post_unpack");
    // The path is install folder, then subpath, then exe: /home/u/Games/G + Game + bin/game.exe.
    EXPECT_EQ(env.at("QF_GAMEEXE"), "/home/u/Games/G/Game/bin/game.exe");
    EXPECT_EQ(env.at("QF_PHASE"), "post_unpack");
    EXPECT_EQ(env.at("QF_SHOW_POPUPS"), "0");
    // An unset optional value is left out altogether rather than exported empty, so a script can
    // tell the two apart.
    EXPECT_EQ(env.count("QF_PREFIX"), 0u);
    EXPECT_EQ(env.count("QF_APPID"), 0u);

    // With an empty subpath the executable path must close up without an extra component, giving
    // /home/u/Games/G/bin/game.exe.
    c.subpath = "";
    c.prefix = "/p/pfx";
    // 4000000000 fits an unsigned 32-bit number but is above the signed limit of 2147483647, so a
    // signed conversion on the way to text would show up as a negative id.
    c.appid = 4000000000u;
    c.payload_dir = "/pay";
    // A custom key is upper-cased but keeps its dash, unlike a config key, whose dash becomes an
    // underscore. The second key holds an equals sign and must not reach the map.
    c.custom = {{"max-fps", "60"}, {"bad=key", "x"}};
    c.sudo_password = "secret";
    env = c.to_env_map("post_all");
    EXPECT_EQ(env.at("QF_GAMEEXE"), "/home/u/Games/G/bin/game.exe");
    EXPECT_EQ(env.at("QF_PREFIX_DRIVE_C"), "/p/pfx/drive_c");
    EXPECT_EQ(env.at("QF_APPID"), "4000000000");
    EXPECT_EQ(env.at("QF_GRIDS_DIR"), "/pay/grids");
    EXPECT_EQ(env.at("QF_CUSTOM_MAX-FPS"), "60");
    // The first equals sign ends the name in an environment entry, so a name containing one would
    // reach the child as a different variable with a different value.
    for (const auto& [k, v] : env) {
        EXPECT_EQ(k.find('='), std::string::npos) << k;
        EXPECT_NE(v, "secret") << k;  // the password is never exported
    }
}

TEST(PluginEnv, ConfigNamesAndScalars) {
    // The dash becomes an underscore so that a shell can expand the name; the next check shows
    // that a dot is kept as it is.
    EXPECT_EQ(pr::config_var("max-fps"), "QF_CONFIG_MAX_FPS");
    EXPECT_EQ(pr::config_var("video.mode"), "QF_CONFIG_VIDEO.MODE");
    // Upper-casing follows Unicode rather than single bytes: the one letter ß turns into the two
    // letters SS.
    EXPECT_EQ(pr::config_var("straße"), "QF_CONFIG_STRASSE");

    EXPECT_EQ(pr::scalar(toml_value("60")), "60");
    // Booleans become 1 and 0, which shell scripts can test directly, and not the TOML words.
    EXPECT_EQ(pr::scalar(toml_value("true")), "1");
    EXPECT_EQ(pr::scalar(toml_value("false")), "0");
    // A string loses its quotes, while the array on the next line keeps its TOML notation, quotes
    // included.
    EXPECT_EQ(pr::scalar(toml_value("\"on\"")), "on");
    EXPECT_EQ(pr::scalar(toml_value("[\"a\", \"b\"]")), "[\"a\", \"b\"]");
    EXPECT_EQ(pr::scalar(toml_value("1979-05-27T07:32:00Z")), "1979-05-27T07:32:00Z");

    qf::log::CaptureSink logs;
    pr::EnvMap env;
    pr::set_config(env, "a=b", "x");
    // The length of 7 is given explicitly because the key holds a zero byte; built from the
    // literal alone, the view would end after "nul" and be a perfectly valid name.
    pr::set_config(env, std::string_view("nul\0key", 7), "x");
    // Both keys are refused with a warning and without an exception, and nothing is stored under a
    // shortened name.
    EXPECT_TRUE(env.empty());
    EXPECT_TRUE(logs.contains("qf_core::plugin_runner", qf::log::Level::Warn, "cannot be a variable name"));
}

// ---------------------------------------------------------------------------
// Output lines and interpreters

TEST(PluginRunnerLines, ProgressLines) {
    using P = std::optional<pr::ProgressLine>;
    // The tag is matched without regard to case, and the text after it is trimmed and may be empty
    // or follow the bracket directly. Spaces inside the brackets, an unknown tag or a missing
    // bracket give no value, which the runner later reports as a plain line at Info level.
    const std::pair<std::string, P> cases[] = {
        {"[WARN] two words", pr::ProgressLine{"two words", LineLevel::Warn}},
        {"  [Success]   done  ", pr::ProgressLine{"done", LineLevel::Ok}},
        {"[ok]", pr::ProgressLine{"", LineLevel::Ok}},
        {"[err] x", pr::ProgressLine{"x", LineLevel::Error}},
        {"[warning] y", pr::ProgressLine{"y", LineLevel::Warn}},
        {"[info]z", pr::ProgressLine{"z", LineLevel::Info}},
        {"[ info ] spaced", std::nullopt},
        {"[debug] no", std::nullopt},
        {"plain", std::nullopt},
        {"[unclosed", std::nullopt},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(pr::parse_progress_line(line), want) << line;
}

// The result is the argument list to start, with the script path as its last element. The script
// does not exist during the first three checks, so a fixed interpreter is chosen without needing
// its contents.
TEST(PluginRunnerLines, Interpreters) {
    qf::TempDir tmp;
    const fs::path s = tmp.path() / "s";
    using V = std::vector<std::string>;
    const std::string p = s.string();
    EXPECT_EQ(pr::PluginRunner::command_for(s, pr::Interpreter::Python3), (V{"python3", p}));
    EXPECT_EQ(pr::PluginRunner::command_for(s, pr::Interpreter::Direct), (V{p}));
    EXPECT_EQ(pr::PluginRunner::command_for(s, pr::Interpreter::Auto), (V{"bash", p}));  // cannot be read

    // The shebang line is split into program and argument, with surrounding blanks and the
    // carriage return dropped, and it needs no newline at its end. An empty shebang falls back to
    // bash. So does the last case in spite of its good first line, because the bytes \xff\xfe
    // after it cannot occur in UTF-8.
    const std::pair<std::string, V> cases[] = {
        {"#!/usr/bin/env python3\nprint(1)\n", V{"/usr/bin/env", "python3", p}},
        {"#!  /bin/sh  -e \r\n", V{"/bin/sh", "-e", p}},
        {"#!\necho hi\n", V{"bash", p}},
        {"#!   \n", V{"bash", p}},
        {"echo no shebang\n", V{"bash", p}},
        {"#!/bin/sh", V{"/bin/sh", p}},
        {"#!/bin/sh\n\xff\xfe", V{"bash", p}},
    };
    for (const auto& [text, want] : cases) {
        put(s, text);
        EXPECT_EQ(pr::PluginRunner::command_for(s, pr::Interpreter::Auto), want) << text;
    }
}

// ---------------------------------------------------------------------------
// Running one plugin

struct PluginExecTest : ::testing::Test {
    // Declared before dir because members are initialised in order and dir is built from this
    // path.
    qf::TempDir tmp;
    fs::path dir = tmp.path() / "plugin";
    // Overwrites the same script file on each call, so one test can run several scripts in turn.
    // The sudo step is switched off and no password is passed; SudoStep calls execute itself for
    // those.
    std::expected<pr::PluginRun, qf::core::CoreError> run(std::string_view script,
                                                          pr::Interpreter in = pr::Interpreter::Auto,
                                                          const pr::EnvMap& env = {}) {
        put(dir / "run", script, true);
        return pr::PluginRunner::execute(dir, "run", in, env, false, std::nullopt);
    }
};

TEST_F(PluginExecTest, LinesExitCodeAndFolder) {
    // Seven lines go out and six come back: the one holding only blanks is dropped, the carriage
    // return of the CRLF line is stripped, and the final text counts although no newline ends it.
    auto r = run("#!/bin/sh\necho '[WARN] careful now'\necho '  plain words  '\necho '   '\n"
                 "printf 'crlf\\r\\n'\npwd\necho \"$QF_X\"\nprintf 'last'\nexit 3\n",
                 pr::Interpreter::Auto, {{"QF_X", "from-env"}});
    ASSERT_TRUE(r) << r.error().to_string();
    // The script starts in the plugin's own folder. That path is compared in canonical form
    // because the temporary folder may itself lie behind a link.
    const std::vector<pr::ProgressLine> want = {
        {"careful now", LineLevel::Warn}, {"plain words", LineLevel::Info}, {"crlf", LineLevel::Info},
        {fs::canonical(dir).string(), LineLevel::Info}, {"from-env", LineLevel::Info}, {"last", LineLevel::Info},
    };
    EXPECT_EQ(r->lines, want);
    // A non-zero exit code is part of a successful result; an error is kept for runs that could
    // not be started or read.
    EXPECT_EQ(r->exit_code, 3);

    // No shebang and "#!" alone run under bash.
    auto b = run("#!\necho \"${BASH_VERSION:+bash}\"\n");
    ASSERT_TRUE(b);
    // Only bash sets BASH_VERSION. Under another shell the expansion would print a blank line,
    // which the runner drops, and the list would be empty.
    EXPECT_EQ(b->lines, (std::vector<pr::ProgressLine>{{"bash", LineLevel::Info}}));
    // The script has no shebang, so it is the interpreter argument alone that keeps it from
    // falling back to bash.
    auto py = run("import sys\nprint('[ok] py')\n", pr::Interpreter::Python3);
    ASSERT_TRUE(py);
    EXPECT_EQ(py->lines, (std::vector<pr::ProgressLine>{{"py", LineLevel::Ok}}));
    auto sh = run("echo sh\n", pr::Interpreter::Sh);
    ASSERT_TRUE(sh);
    EXPECT_EQ(sh->lines.size(), 1u);
}

TEST_F(PluginExecTest, SignalsStderrFloodAndBadOutput) {
    // A process ended by a signal has no exit code of its own and is reported as -1. The line it
    // printed before that is still kept.
    auto killed = run("#!/bin/sh\necho before\nkill -9 $$\n");
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->exit_code, -1);
    EXPECT_EQ(killed->lines.size(), 1u);

    // Four megabytes on standard error, far more than a pipe holds.
    auto flood = run("#!/bin/sh\nhead -c 4194304 /dev/zero >&2\necho '[ok] survived'\n");
    // Standard error has to be drained while the script runs. If it were left unread, the child
    // would block on the full pipe, never reach its echo, and the runner would wait for it
    // forever.
    ASSERT_TRUE(flood);
    EXPECT_EQ(flood->lines, (std::vector<pr::ProgressLine>{{"survived", LineLevel::Ok}}));
    EXPECT_EQ(flood->exit_code, 0);

    // The octal escapes write the bytes 0xFF and 0xFE, which are not UTF-8. The whole run then
    // fails as an Io error, and the valid first line is not returned either.
    auto bad = run("#!/bin/sh\necho fine\nprintf '\\377\\376\\n'\n");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is<qf::core::CoreError::Io>());

    // Written without the execute bit. Direct passes the path itself to the system, so starting it
    // fails with EACCES, error 13 on Linux; bash would only need to read the file.
    put(dir / "noexec", "echo x\n");
    auto spawn = pr::PluginRunner::execute(dir, "noexec", pr::Interpreter::Direct, {}, false, std::nullopt);
    ASSERT_FALSE(spawn);
    EXPECT_EQ(spawn.error().to_string(),
              "failed to spawn plugin " + (dir / "noexec").string() + ": Permission denied (os error 13)");
}

TEST_F(PluginExecTest, EntryPointStaysInsideAndSecretsStayOut) {
    put(tmp.path() / "elsewhere.sh", "#!/bin/sh\ntouch ran\n", true);
    fs::create_directories(dir);
    fs::create_symlink(tmp.path() / "elsewhere.sh", dir / "link.sh");
    // Three ways out of the folder: a parent step, an absolute path and a link that lies inside
    // but points outside. Joining a folder with an absolute path yields that absolute path, which
    // is why the expected message below works for all three.
    for (const std::string& entry : std::vector<std::string>{"../elsewhere.sh", (tmp.path() / "elsewhere.sh").string(), "link.sh"}) {
        auto r = pr::PluginRunner::execute(dir, entry, pr::Interpreter::Auto, {}, false, std::nullopt);
        ASSERT_FALSE(r) << entry;
        // The refusal is an error of its own kind, told apart from the Io error of an unreadable
        // run.
        EXPECT_TRUE(r.error().is<qf::core::CoreError::Other>());
        EXPECT_EQ(r.error().to_string(), "failed to spawn plugin " + (dir / entry).string() +
                                             ": entry point outside the plugin folder");
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "ran"));

    // The variable is set in the test process and also passed in the plugin's map, so both routes
    // into the child must be closed. The script uses the form without a colon, which prints
    // "unset" only when the variable is truly absent and not merely empty.
    EnvGuard pass("QF_FETCH_PASS", "hunter2");
    auto r = run("#!/bin/sh\necho \"pass=${QF_FETCH_PASS-unset}\"\n", pr::Interpreter::Auto, {{"QF_FETCH_PASS", "x"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->lines, (std::vector<pr::ProgressLine>{{"pass=unset", LineLevel::Info}}));
}

TEST_F(PluginExecTest, SudoStep) {
    // A stand-in sudo: "-n true" succeeds only when the marker exists; "-S -v"
    // takes the password from standard input and accepts "right".
    const fs::path bin = tmp.path() / "bin";
    // While this file exists, the fake sudo reports that no password is needed.
    const fs::path marker = tmp.path() / "sudo-ok";
    // The script's last command supplies its exit status, so the password comparison decides
    // between success and failure. The arguments are written only on the password path, which
    // makes the sudo-args file proof that this path was taken.
    put(bin / "sudo",
        fmt::format("#!/bin/sh\nif [ \"$1\" = -n ]; then [ -e '{}' ]; exit $?; fi\n"
                    "read pw\necho \"$*\" > '{}'\n[ \"$pw\" = right ]\n",
                    marker.string(), (tmp.path() / "sudo-args").string()),
        true);
    // The folder goes in front so that its sudo is found first; the rest of PATH stays because the
    // scripts still need ordinary tools such as touch.
    EnvGuard path("PATH", bin.string() + ":" + std::getenv("PATH"));
    put(dir / "run", fmt::format("#!/bin/sh\ntouch '{}'\necho ran\n", (tmp.path() / "ran").string()), true);
    auto exec = [&](std::optional<std::string> pw) {
        return pr::PluginRunner::execute(dir, "run", pr::Interpreter::Auto, {}, true, pw);
    };

    EXPECT_FALSE(pr::PluginRunner::check_sudo());
    // With no password to offer, the plugin is skipped. That counts as a normal result with one
    // warning line and exit code 0, so a caller does not see a failed plugin.
    auto none = exec(std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->lines, (std::vector<pr::ProgressLine>{{"sudo not available, skipping plugin", LineLevel::Warn}}));
    EXPECT_EQ(none->exit_code, 0);
    EXPECT_FALSE(fs::exists(tmp.path() / "ran"));

    auto wrong = exec("wrong");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->lines,
              (std::vector<pr::ProgressLine>{{"sudo password rejected, skipping plugin", LineLevel::Warn}}));
    // The shell joins the arguments with single spaces, so the double space shows an empty
    // argument after -p, which makes sudo print no prompt.
    EXPECT_EQ(slurp(tmp.path() / "sudo-args"), "-S -p  -v\n");
    EXPECT_FALSE(fs::exists(tmp.path() / "ran"));

    auto right = exec("right");
    ASSERT_TRUE(right);
    EXPECT_EQ(right->lines, (std::vector<pr::ProgressLine>{{"ran", LineLevel::Info}}));

    // Usable without a password: no password step at all.
    fs::remove(tmp.path() / "sudo-args");
    // From here on the "-n true" probe succeeds, so the password passed below must not be used.
    put(marker, "");
    EXPECT_TRUE(pr::PluginRunner::check_sudo());
    auto free = exec("whatever");
    ASSERT_TRUE(free);
    // The single line comes from the plugin itself, which shows that the script is started
    // directly and not through sudo.
    EXPECT_EQ(free->lines.size(), 1u);
    EXPECT_FALSE(fs::exists(tmp.path() / "sudo-args"));
}

// ---------------------------------------------------------------------------
// Ordering

TEST(PluginOrder, Sort) {
    // Edges come after the phase here, so most nodes below can leave them out.
    auto node = [](std::string id, std::uint8_t phase, std::vector<std::string> after = {},
                   std::vector<std::string> before = {}) {
        return pr::PluginNode{std::move(id), std::move(after), std::move(before), phase};
    };
    using V = std::vector<std::string>;
    // Without edges the order is alphabetical and does not depend on the order of the input.
    EXPECT_EQ(pr::PluginPipeline::sort({node("c", 1), node("a", 1), node("b", 1)}).value(), (V{"a", "b", "c"}));
    // Nodes that become free join the end of a queue. It starts as b, z; taking b frees c, taking
    // z frees a, so the result is b, z, c, a. Always picking the smallest free id would give b, c,
    // z, a instead.
    EXPECT_EQ(pr::PluginPipeline::sort({node("b", 0), node("z", 0), node("a", 0, {"z"}), node("c", 0, {"b"})}).value(),
              (V{"b", "z", "c", "a"}));
    // The same edge is stated from both ends, which must neither block y nor look like a cycle.
    EXPECT_EQ(pr::PluginPipeline::sort({node("y", 2, {"x"}), node("x", 2, {}, {"y"})}).value(), (V{"x", "y"}));
    // Phases in order; names of other phases or unknown ids are ignored.
    EXPECT_EQ(pr::PluginPipeline::sort({node("late", 5), node("early", 0, {"late", "ghost"})}).value(),
              (V{"early", "late"}));
    // An id that is the beginning of another sorts before it.
    EXPECT_EQ(pr::PluginPipeline::sort({node("ab", 0), node("a", 0), node("b", 0)}).value(), (V{"a", "ab", "b"}));

    // The message lists every node that never became free. So w is named although it only waits
    // for p and is not on the cycle, while free is left out.
    auto cycle = pr::PluginPipeline::sort({node("p", 3, {"q"}), node("q", 3, {"p"}), node("free", 3), node("w", 3, {"p"})});
    ASSERT_FALSE(cycle);
    ASSERT_TRUE(cycle.error().is<qf::core::CoreError::PluginCycle>());
    EXPECT_EQ(cycle.error().to_string(), "plugin dependency cycle: p, q, w");
    auto self = pr::PluginPipeline::sort({node("s", 0, {"s"})});
    ASSERT_FALSE(self);
    EXPECT_EQ(self.error().to_string(), "plugin dependency cycle: s");
    // A repeated id is refused through the same error, but with no names after the colon.
    auto dup = pr::PluginPipeline::sort({node("d", 0), node("d", 0)});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().to_string(), "plugin dependency cycle: ");
}

// ---------------------------------------------------------------------------
// Discovery and the host

struct PluginHostTest : ::testing::Test {
    // The folder also serves as the game's install folder. Nothing is created in advance, so a
    // test begins without a plugins folder unless it makes one.
    qf::TempDir tmp;
    fs::path plugins = tmp.path() / ".plugins";
    fs::path log = tmp.path() / "log";

    // A script that appends its id to the shared log, prints its lines and exits.
    std::string script(const std::string& id, std::string_view body = "") {
        // The log path is absolute because each script runs in its own plugin folder. The id is
        // written before the body, so a script that exits or kills itself still leaves its mark.
        return fmt::format("#!/bin/sh\necho {} >> '{}'\n{}\n", id, log.string(), body);
    }
    // A missing log means that no script has run yet, and reads as empty.
    std::string ran() { return fs::exists(log) ? slurp(log) : ""; }

    // A null host is a valid outcome, returned when there is nothing to run; only a discovery
    // error fails the check here.
    std::shared_ptr<pr::PluginHost> host(std::vector<PluginRef> declared) {
        auto h = pr::PluginHost::discover(plugins, std::move(declared), context(tmp.path()));
        EXPECT_TRUE(h) << (h ? "" : h.error().to_string());
        return h ? *h : nullptr;
    }
};

TEST_F(PluginHostTest, DiscoveryRules) {
    EXPECT_EQ(pr::plugins_dir("/g"), fs::path("/g/.plugins"));
    make_plugin(plugins, "one", "a", "post_unpack", "#!/bin/sh\n");
    // A leading underscore hides a folder. This one, the folder without a manifest and the loose
    // file are all passed over without an error.
    make_plugin(plugins, "_hidden", "h", "post_unpack", "#!/bin/sh\n");
    fs::create_directories(plugins / "no-manifest");
    put(plugins / "file.txt", "x");
    auto reg = pr::PluginRegistry::discover(plugins);
    ASSERT_TRUE(reg) << reg.error().to_string();
    EXPECT_EQ(reg->size(), 1u);
    // Plugins are looked up by the id in the manifest and not by the folder name, which is "one"
    // here.
    ASSERT_TRUE(reg->find("a"));
    EXPECT_EQ(reg->find("a")->dir, plugins / "one");

    // One manifest that cannot be parsed fails the whole discovery, good plugins included, and the
    // host built on it fails too.
    put(plugins / "broken" / "plugin.toml", "[plugin\n");
    auto bad = pr::PluginRegistry::discover(plugins);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().to_string().starts_with("failed to parse " + (plugins / "broken" / "plugin.toml").string() +
                                                    ": TOML parse error: "))
        << bad.error().to_string();
    EXPECT_FALSE(pr::PluginHost::discover(plugins, {ref("a")}, context(tmp.path())));

    // For the registry a missing folder is an error. The host treats it differently and waits for
    // the folder to appear.
    EXPECT_TRUE(pr::PluginRegistry::discover(tmp.path() / "missing").error().is<qf::core::CoreError::Io>());
}

// A plugin manifest is read from the plugins' folder without following a
// link: one that names a device or a valid manifest outside the game
// folder is refused naming it, and nothing is read through it.
TEST_F(PluginHostTest, ManifestsReachedThroughLinksAreRefused) {
    const fs::path outside = tmp.path() / "outside";
    // The manifest outside is valid, so a refusal can only come from the link and not from its
    // contents.
    make_plugin(outside, "p", "outsider", "post_unpack", "#!/bin/sh\n");
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;  // puts the link into the plugins' folder
        fs::path named;                              // relative to the plugins' folder
    };
    // Reading /dev/zero would never come to an end, so that link has to be refused before the file
    // is read. In the last case it is the plugin folder itself that is the link, and the error
    // names the folder.
    const std::vector<Case> cases = {
        {"a manifest linked to /dev/zero",
         [](const fs::path& plugins) {
             fs::create_directories(plugins / "z");
             fs::create_symlink("/dev/zero", plugins / "z/plugin.toml");
         },
         "z/plugin.toml"},
        {"a manifest linked to one outside",
         [&](const fs::path& plugins) {
             fs::create_directories(plugins / "m");
             fs::create_symlink(outside / "p/plugin.toml", plugins / "m/plugin.toml");
         },
         "m/plugin.toml"},
        {"a plugin folder linked to one outside",
         [&](const fs::path& plugins) { fs::create_symlink(outside / "p", plugins / "f"); }, "f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first component of the named path gives each case a folder of its own, such as
        // plugins-z. The good plugin added next shows that one refused link is enough to fail the
        // whole discovery.
        const fs::path plugins = tmp.path() / ("plugins-" + c.named.begin()->string());
        make_plugin(plugins, "one", "a", "post_unpack", "#!/bin/sh\n");
        c.make(plugins);
        auto reg = pr::PluginRegistry::discover(plugins);
        ASSERT_FALSE(reg);
        EXPECT_NE(reg.error().to_string().find("refusing to go through symbolic link " + (plugins / c.named).string()),
                  std::string::npos)
            << reg.error().to_string();
    }
}

TEST_F(PluginHostTest, NoHostAndLazyDiscovery) {
    // No folder and nothing declared, or a folder without plugins: no host.
    EXPECT_EQ(host({}), nullptr);
    // An existing folder is read at once. Since it holds no plugin, no host is made even though
    // one is declared.
    fs::create_directories(plugins);
    EXPECT_EQ(host({ref("a")}), nullptr);
    fs::remove(plugins);

    // With no folder but something declared, the host is made anyway and looks for the plugins
    // later.
    auto h = host({ref("a"), ref("ghost")});
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->registry().empty());
    // Until then callers get a reference to one shared empty registry, which is why the addresses
    // match.
    EXPECT_EQ(&h->registry(), &pr::none_yet());

    make_plugin(plugins, "one", "a", "post_unpack", script("a"));
    qf::log::CaptureSink logs;
    // This call finds the new folder, reads it, and only then can tell that the declared ghost has
    // no plugin.
    EXPECT_EQ(h->registry().size(), 1u);
    EXPECT_TRUE(logs.contains("qf_core::plugin_runner", qf::log::Level::Warn,
                              "[plugins] declared plugin ghost is not in the package"));
    // Stored once: later changes to the folder are not seen.
    make_plugin(plugins, "two", "ghost", "post_unpack", script("ghost"));
    EXPECT_EQ(h->registry().size(), 1u);
    EXPECT_EQ(h->scheduled(1), (std::vector<std::string>{"a"}));
    // The plugins found are kept in the host; the shared empty registry must stay empty for other
    // hosts.
    EXPECT_TRUE(pr::none_yet().empty());
}

TEST_F(PluginHostTest, LazyDiscoveryOfBadManifestWarns) {
    auto h = host({ref("a")});
    ASSERT_NE(h, nullptr);
    put(plugins / "broken" / "plugin.toml", "nonsense = [\n");
    qf::log::CaptureSink logs;
    // Once the host exists, a bad manifest can no longer stop its creation. It becomes a warning
    // and an empty registry, and running a phase then succeeds with nothing to do.
    EXPECT_TRUE(h->registry().empty());
    EXPECT_TRUE(logs.contains("qf_core::plugin_runner", qf::log::Level::Warn, "unreadable: failed to parse"));
    EXPECT_TRUE(h->run_phase(1, {}, {}));
}

TEST_F(PluginHostTest, ScheduleUsesDeclaredPhaseAndEdges) {
    make_plugin(plugins, "1", "a", "post_unpack", script("a"));
    make_plugin(plugins, "2", "b", "post_unpack", script("b"));
    make_plugin(plugins, "3", "c", "post_unpack", script("c"));
    // Lying in the folder is not enough: this plugin is not declared, so it never shows up in a
    // schedule.
    make_plugin(plugins, "4", "undeclared", "post_unpack", script("undeclared"));
    auto moved = ref("c");
    // The phase in the declaration wins over the one in the manifest, moving c from phase 1 to
    // phase 5.
    moved.phase = PluginPhase::PostAll;
    // The edge from "missing" is ignored because no such plugin was found; otherwise a would wait
    // for something that never runs.
    auto h = host({ref("b"), ref("a", {"b"}), moved, ref("missing", {}, {"a"})});
    ASSERT_NE(h, nullptr);
    // Alphabetical order would put a first; the declared edge turns it round.
    EXPECT_EQ(h->scheduled(1), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(h->scheduled(5), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(h->scheduled(0).empty());

    ASSERT_TRUE(h->run_phase(1, {}, {}));
    EXPECT_EQ(ran(), "b\na\n");

    // A cycle empties every phase's schedule and is logged each time.
    auto cyc = host({ref("a", {"b"}), ref("b", {"a"}), moved});
    qf::log::CaptureSink logs;
    // The cycle between a and b lies in phase 1, yet c in phase 5 is not scheduled either, because
    // the order is worked out for all phases together.
    EXPECT_TRUE(cyc->scheduled(1).empty());
    EXPECT_TRUE(cyc->scheduled(5).empty());
    EXPECT_TRUE(logs.contains("qf_core::plugin_runner", qf::log::Level::Error,
                              "[plugins] cannot order: plugin dependency cycle: a, b"));
}

TEST_F(PluginHostTest, RunPhaseMessagesAndRequiredFailure) {
    // Ends with code 3 but is not required, so the phase reports it and goes on to the plugins
    // that depend on it.
    make_plugin(plugins, "1", "first", "post_unpack", script("first", "echo '[info] working'\nexit 3"));
    make_plugin(plugins, "2", "second", "post_unpack", script("second", "echo '[ok] fine'"));
    make_plugin(plugins, "3", "quiet", "post_unpack", script("quiet"));
    auto h = host({ref("first"), ref("second", {"first"}), ref("quiet", {"second"})});
    ASSERT_NE(h, nullptr);
    std::vector<pr::PluginMessage> got;
    const pr::MessageSink sink = [&](const pr::PluginMessage& m) { got.push_back(m); };

    ASSERT_TRUE(h->run_phase(1, {}, sink));
    // The message about the exit code is added by the host after the script's own lines, in
    // Russian with lang set to "ru" by context(). The quiet plugin prints nothing, succeeds and so
    // leaves no message.
    const std::vector<pr::PluginMessage> want = {
        {"first", "working", "info"},
        {"first", "завершился с кодом 3", "error"},
        {"second", "fine", "ok"},
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(ran(), "first\nsecond\nquiet\n");

    // Required: the phase stops at the first plugin.
    fs::remove(log);
    got.clear();
    // Appending works because the manifest ends inside its [plugin] table. The first host keeps
    // the registry it has read, so a new one is needed to see the change.
    put(plugins / "1" / "plugin.toml", slurp(plugins / "1" / "plugin.toml") + "required = true\n");
    auto h2 = host({ref("first"), ref("second", {"first"})});
    auto r = h2->run_phase(1, {}, sink);
    ASSERT_FALSE(r);
    const auto* failed = r.error().get<qf::core::CoreError::PluginFailed>();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->plugin_id, "first");
    EXPECT_EQ(failed->message, "завершился с кодом 3");
    EXPECT_EQ(ran(), "first\n");
    // The sink still receives the failure as its last message before the phase returns the same
    // text as an error.
    EXPECT_EQ(got.back(), (pr::PluginMessage{"first", "завершился с кодом 3", "error"}));
}

TEST_F(PluginHostTest, RequiredPluginOutsideItsFolderFailsThePhase) {
    // A real executable file, so the refusal below comes from where it lies and not from its being
    // missing.
    put(tmp.path() / "evil.sh", "#!/bin/sh\necho evil\n", true);
    put(plugins / "x" / "plugin.toml",
        "[plugin]\nid = \"x\"\nname = [\"x\", \"x\"]\ndescription = [\"d\", \"d\"]\nversion = \"1\"\nphase = \"pre_install\"\n"
        "entrypoint = \"../../evil.sh\"\nrequired = true\n");
    auto h = host({ref("x")});
    std::vector<pr::PluginMessage> got;
    auto r = h->run_phase(0, {}, [&](const pr::PluginMessage& m) { got.push_back(m); });
    ASSERT_FALSE(r);
    // A plugin that could not be started passes on the runner's own error, and the sink still gets
    // one error message.
    EXPECT_TRUE(r.error().to_string().ends_with(": entry point outside the plugin folder")) << r.error().to_string();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, "error");
}

TEST_F(PluginHostTest, ConfirmationSignalAndSudo) {
    make_plugin(plugins, "1", "ask", "post_all", script("ask"), "confirm_user = true\n");
    make_plugin(plugins, "2", "dies", "post_all", script("dies", "kill -9 $$"));
    // Required and in need of sudo: the test shows that being skipped for lack of sudo does not
    // fail the phase, even for a required plugin.
    make_plugin(plugins, "3", "root", "post_all", script("root"), "required = true\nrequire_sudo = true\n");
    auto h = host({ref("ask"), ref("dies", {"ask"}), ref("root", {"dies"})});
    ASSERT_NE(h, nullptr);

    // A stand-in sudo that never works.
    put(tmp.path() / "bin" / "sudo", "#!/bin/sh\nexit 1\n", true);
    EnvGuard path("PATH", (tmp.path() / "bin").string() + ":" + std::getenv("PATH"));

    std::vector<pr::PluginMessage> got;
    const pr::MessageSink sink = [&](const pr::PluginMessage& m) { got.push_back(m); };
    qf::log::CaptureSink logs;
    // The answer is looked up under "__confirm__" followed by the plugin id, and "0" skips it. The
    // skipped plugin still satisfies its edge, so dies runs after it.
    ASSERT_TRUE(h->run_phase(5, {{"__confirm__ask", "0"}}, sink));
    EXPECT_EQ(ran(), "dies\n");
    EXPECT_TRUE(logs.contains("qf_core::plugin_runner", qf::log::Level::Info, "[plugins] ask skipped — not confirmed"));
    const std::vector<pr::PluginMessage> want = {
        {"dies", "завершился с кодом -1", "error"},
        {"root", "sudo not available, skipping plugin", "warn"},
    };
    EXPECT_EQ(got, want);

    // None of these answers is "0", so the plugin runs each time, even for an empty answer.
    for (const char* answer : {"1", "yes", ""}) {
        fs::remove(log);
        ASSERT_TRUE(h->run_phase(5, {{"__confirm__ask", answer}}, sink));
        EXPECT_EQ(ran(), "ask\ndies\n") << answer;
    }
    fs::remove(log);
    // No answer at all does not block the plugin either; it runs, and the log says that the
    // question was never put.
    ASSERT_TRUE(h->run_phase(5, {}, sink));
    EXPECT_EQ(ran(), "ask\ndies\n");
    EXPECT_TRUE(logs.contains("qf_core::plugin_runner", qf::log::Level::Info,
                              "[plugins] ask declares confirm_user, but the package carries no question for it — running it"));
}

TEST_F(PluginHostTest, ConfigurationLayers) {
    // The schema gives the lowest layer of values. An entry without a default exports nothing, and
    // one that is not a table is passed over.
    make_plugin(plugins, "1", "cfg", "pre_install",
                "#!/bin/sh\necho \"$QF_CONFIG_MAX_FPS|$QF_CONFIG_MODE|$QF_CONFIG_ONLY_SCHEMA|${QF_CONFIG_NODEFAULT-unset}|$QF_PHASE|$QF_GAME_ID\"\n",
                "[plugin.config_schema]\nmax-fps = { default = 30 }\nmode = { default = \"low\" }\n"
                "only_schema = { default = true }\nnodefault = { type = \"int\" }\nnot_a_table = 5\n");
    auto r = ref("cfg");
    // Values from the declaration replace the schema's defaults: 30 becomes 60 and "low" becomes
    // "high".
    r.config["max-fps"] = toml_value("60");
    r.config["mode"] = toml_value("\"high\"");
    auto h = host({r});
    std::vector<pr::PluginMessage> got;
    const pr::MessageSink sink = [&](const pr::PluginMessage& m) { got.push_back(m); };

    ASSERT_TRUE(h->run_phase(0, {}, sink));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "60|high|1|unset|pre_install|g");

    got.clear();
    // Values given for this run are the top layer, so 144 replaces 60 while mode keeps its
    // declared value. The confirmation answer has no effect because this plugin does not ask for
    // one, and the key that cannot be a name is dropped without failing the phase.
    ASSERT_TRUE(h->run_phase(0, {{"max-fps", "144"}, {"__confirm__cfg", "0"}, {"bad=key", "x"}}, sink));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "144|high|1|unset|pre_install|g");
}

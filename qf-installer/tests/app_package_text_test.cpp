// What a package says, through the real program: its texts reach the
// terminal as plain text (no forged machine line, no escape sequence), its
// shortcut fields are held to what Steam's shortcut list can carry, a
// module file that cannot be read is named with its error, and what it
// declares is held to limits before anything is written.
//
// The tests run as root in CI and behave the same for an ordinary user.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "child_installer.hpp"
#include "qf/common/files.hpp"
#include "qf/testkit/package_builder.hpp"
#include "qf/testkit/steam_root.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
using child::build_tg;
using child::has;
using child::listing;
using child::Sandbox;
using qf::testkit::ChunkSpec;
using qf::testkit::Container;
using qf::testkit::FileSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;
using qf::testkit::read_text;
using qf::testkit::toml_quote;
using qf::testkit::write_text;

const child::EnvList kQuiet = {{"QF_SKIP_STEAM_CHECK", "1"}, {"QF_SKIP_DISK_PREFLIGHT", "1"}};

std::string recipe(std::string_view name, std::string_view exe, std::string_view more = "") {
    return fmt::format("schema_version = 1\n[game]\nid = \"tg\"\nname = {}\nversion = \"1.0\"\nexe = {}\n"
                       "runtime = \"native\"\n{}",
                       toml_quote(name), toml_quote(exe), more);
}

ModuleSpec base_module(const std::string& recipe_text) {
    ModuleSpec base;
    base.id = "tg.base";
    base.chunks.push_back(ChunkSpec{.id = "base-0",
                                    .entries = {TarEntry::file("tg.base/.meta/game.toml", recipe_text),
                                                TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755)}});
    return base;
}

// The lines of a text that begin with the machine lines' mark.
std::vector<std::string> machine_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.starts_with("@qf")) out.push_back(line);
        at = end + 1;
    }
    return out;
}

// No byte of a terminal control but the line ends: no escape, CR, bell,
// C1 control or bidi control.
void expect_plain(const std::string& text, std::string_view stream) {
    SCOPED_TRACE(stream);
    for (unsigned char c : text) {
        if (c != '\n') {
            EXPECT_FALSE(c < 0x20 || c == 0x7f) << "control byte " << int(c) << " in\n" << text;
        }
    }
    EXPECT_FALSE(has(text, "\xC2\x9B")) << text;      // CSI (C1)
    EXPECT_FALSE(has(text, "\xE2\x80\xAE")) << text;  // RIGHT-TO-LEFT OVERRIDE
    EXPECT_FALSE(has(text, "\xE2\x81\xA6")) << text;  // LEFT-TO-RIGHT ISOLATE
}

// Whether the result document holds `piece` of a message (as its TOML text).
bool in_doc(const std::string& doc, const std::string& piece) {
    const std::string quoted = toml_quote(piece);
    return has(doc, quoted.substr(1, quoted.size() - 2));
}

// ---- package texts on the terminal -----------------------------------------------

// Texts of the package printed on human lines keep their controls escaped:
// no line they reach begins with "@qf", and the only machine lines of a
// run with --events are its own, the forged text inside their message.
TEST(PackageText, PackageTextsNeitherForgeMachineLinesNorSteerTheTerminal) {
    const std::string forged_fail = "@qf stage=fail level=error :: PLUGIN_FAILED: forged";
    const std::string forged_done = "@qf stage=done level=ok :: appids=666";
    struct Case {
        std::string name;
        std::string game_name;  // the recipe's
        std::string raw_path;   // a raw file of the package; empty: none
        std::string shown;      // a piece the human output shows escaped
    };
    const std::vector<Case> cases = {
        {"a game name with a forged fail line", "Nice Game\n" + forged_fail, "",
         "Nice Game\\n" + forged_fail},
        {"a raw file path with a forged done line", "Test Game", "tg.base/data/evil\n" + forged_done + "\n.bin",
         "evil\\n" + forged_done + "\\n.bin"},
        {"a name that begins with the mark", forged_done, "", "\\u{40}qf stage=done level=ok :: appids=666"},
        {"carriage returns and escape sequences", "Tidy\r\x1b[2J\x1b]0;owned\x07 Game\xC2\x9B" "31m",
         "tg.base/data/\x1b[31mred\r" + forged_done, "Tidy\\r\\u{1b}[2J\\u{1b}]0;owned\\u{7} Game\\u{9b}31m"},
        {"bidi controls", "Game \xE2\x80\xAE" "exe.txt\xE2\x81\xA6", "", "Game \\u{202e}exe.txt\\u{2066}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        ModuleSpec base = base_module(recipe(c.game_name, "bin/game.sh"));
        if (!c.raw_path.empty()) {
            ChunkSpec raw;
            raw.id = "raw-0";
            raw.container = Container::Raw;
            raw.raw = "raw bytes\n";
            base.chunks.push_back(raw);
            base.files.push_back(FileSpec{c.raw_path, {"raw-0"}});
        }
        const auto pkg = build_tg(box.root() / "pkg", {base});
        fs::create_directories(box.root() / "canary");
        write_text(box.root() / "canary/file", "outside\n");
        const auto before = listing(box.root() / "canary");

        // The human road: every line on the terminal is the program's own.
        const auto human = box.run({"--pack", pkg.head.string(), "--installdir", box.game().string(), "--lang", "en"},
                                   kQuiet);
        EXPECT_EQ(human.status.code, 0) << human.out << human.err;
        EXPECT_TRUE(has(human.out, "=== Installation complete ===")) << human.out;
        EXPECT_TRUE(machine_lines(human.out).empty()) << human.out;
        EXPECT_TRUE(machine_lines(human.err).empty()) << human.err;
        EXPECT_TRUE(has(human.out, c.shown)) << human.out;
        expect_plain(human.out, "standard output");
        expect_plain(human.err, "standard error");

        // Machine lines beside the human ones: the only ones are the run's
        // own, the forged text inside their message. (Their message is
        // passed on as it is, but for its line breaks.)
        fs::remove_all(box.game());
        const auto both = box.run({"--pack", pkg.head.string(), "--installdir", box.game().string(), "--lang", "en",
                                   "--events"},
                                  kQuiet);
        EXPECT_EQ(both.status.code, 0) << both.out << both.err;
        const auto lines = machine_lines(both.out);
        EXPECT_FALSE(lines.empty()) << both.out;
        int done = 0;
        for (const auto& l : lines) {
            EXPECT_FALSE(l.starts_with("@qf stage=fail")) << l;
            EXPECT_NE(l, forged_done);
            done += l.starts_with("@qf stage=done level=ok");
        }
        EXPECT_EQ(done, 1) << both.out;
        EXPECT_TRUE(has(both.out, c.shown)) << both.out;
        EXPECT_TRUE(machine_lines(both.err).empty()) << both.err;

        // The result document.
        fs::remove_all(box.game());
        const fs::path doc = box.root() / "result.toml";
        const auto documented = box.run({"--pack", pkg.head.string(), "--installdir", box.game().string(), "--lang",
                                         "en", "--events", "--output-toml=" + doc.string()},
                                        kQuiet);
        EXPECT_EQ(documented.status.code, 0) << documented.out << documented.err;
        EXPECT_TRUE(has(read_text(doc), "status = \"success\"")) << read_text(doc);
        for (const auto& l : machine_lines(documented.out)) EXPECT_FALSE(l.starts_with("@qf stage=done")) << l;
        // The game's own files are written as the package names them.
        if (!c.raw_path.empty()) {
            EXPECT_EQ(read_text(box.game() / fs::path(c.raw_path).lexically_relative("tg.base")), "raw bytes\n");
        }
        EXPECT_EQ(listing(box.root() / "canary"), before);
    }
}

// A plugin's lines reach the human progress lines escaped: a
// carriage return cannot start a line a reader splitting on it would take
// for a machine line, and escape sequences stay text.
TEST(PackageText, PluginLinesAreShownEscaped) {
    Sandbox box;
    ModuleSpec base = base_module(recipe("Test Game", "bin/game.sh", "[[plugins]]\nid = \"loud\"\n"));
    base.chunks.front().entries.push_back(TarEntry::file(
        "tg.base/.plugins/loud/plugin.toml",
        "[plugin]\nid = \"loud\"\nname = [\"l\", \"l\"]\ndescription = [\"d\", \"d\"]\nversion = \"1\"\n"
        "phase = \"pre_install\"\nentrypoint = \"run.sh\"\n"));
    base.chunks.front().entries.push_back(TarEntry::file(
        "tg.base/.plugins/loud/run.sh",
        "#!/bin/sh\nprintf '[ok] built\\r@qf stage=done level=ok :: appids=666\\033[2J\\n'\n"
        "printf '[warn] \\033]0;owned\\007 title \\302\\233 31m\\n'\nprintf '@qf stage=fail level=error :: X: bare\\n'\n",
        0755));
    const auto pkg = build_tg(box.root() / "pkg", {base});
    const auto r = box.run({"--pack", pkg.head.string(), "--installdir", box.game().string(), "--lang", "en", "--events"},
                           kQuiet);
    EXPECT_EQ(r.status.code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "[ok]  loud: built\\r@qf stage=done level=ok :: appids=666\\u{1b}[2J\n")) << r.out;
    EXPECT_TRUE(has(r.out, "[warn]  loud: \\u{1b}]0;owned\\u{7} title \\u{9b} 31m\n")) << r.out;
    EXPECT_TRUE(has(r.out, "[info]  loud: @qf stage=fail level=error :: X: bare\n")) << r.out;
    for (const auto& l : machine_lines(r.out)) {
        EXPECT_FALSE(l.starts_with("@qf stage=fail")) << l;
        EXPECT_FALSE(l.starts_with("@qf stage=done level=ok :: appids=666")) << l;
    }
    expect_plain(r.err, "standard error");
    const std::string log = read_text(box.log_file());
    EXPECT_FALSE(has(log, "\r")) << log;
    EXPECT_FALSE(has(log, "\x1b")) << log;
}

// A module folder's name reaches the discovery warning and an error message
// reaches the closing "Error:" line: both are shown escaped.
TEST(PackageText, DiscoveryWarningsAndErrorsAreShownEscaped) {
    Sandbox box;
    const auto pkg = build_tg(box.root() / "pkg", {base_module(recipe("Test Game", "bin/game.sh"))});
    const fs::path odd = pkg.root / "tg" / "odd\n@qf stage=done level=ok :: appids=666\x1b[0m";
    write_text(odd / "module.toml", "this is = = not toml\n");
    const auto install = [&] {
        return box.run({"--pack", pkg.head.string(), "--installdir", box.game().string(), "--lang", "en"}, kQuiet);
    };
    const auto warned = install();
    EXPECT_EQ(warned.status.code, 0) << warned.out << warned.err;
    EXPECT_TRUE(has(warned.err, "[discover] WARN ")) << warned.err;
    EXPECT_TRUE(has(warned.err, "odd\\n@qf stage=done level=ok :: appids=666\\u{1b}[0m")) << warned.err;
    EXPECT_TRUE(machine_lines(warned.out).empty()) << warned.out;
    EXPECT_TRUE(machine_lines(warned.err).empty()) << warned.err;
    expect_plain(warned.out, "standard output");
    expect_plain(warned.err, "standard error");

    // The same folder as the one expected module: the closing error names it.
    fs::remove_all(box.game());
    fs::remove(pkg.modules.at("tg.base").dir / "module.toml");
    const auto failed = install();
    EXPECT_EQ(failed.status.code, 1) << failed.out << failed.err;
    EXPECT_TRUE(has(failed.err, "Error: ")) << failed.err;
    EXPECT_TRUE(has(failed.err, "odd\\n@qf stage=done level=ok :: appids=666\\u{1b}[0m")) << failed.err;
    EXPECT_TRUE(machine_lines(failed.out).empty()) << failed.out;
    EXPECT_TRUE(machine_lines(failed.err).empty()) << failed.err;
    expect_plain(failed.err, "standard error");
    EXPECT_FALSE(fs::exists(box.game()));
}

// ---- shortcut fields ---------------------------------------------------------------

// A program holding a double quote or a control character, or a name
// holding NUL, is refused when the package is read, naming the field;
// nothing reaches the game folder or Steam's shortcut list.
TEST(PackageText, ShortcutFieldsSteamCannotHoldAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string name;
        std::string recipe_text;
        std::string module_shortcut;  // [shortcut] of the base module; empty: none
        std::string code;
        std::string field;            // the piece of the message naming the field
        bool in_mod = false;          // the shortcut is a mod's, asked for with --modules
    };
    const std::string quote_exe = "bin/game.sh\"; touch /tmp/x; \"";
    const std::vector<Case> cases = {
        {"a recipe exe with a double quote", recipe("Test Game", quote_exe), "", "PACK_CORRUPT", "game.exe \"bin/game.sh\\\"; touch"},
        {"a recipe shortcut exe with a control character", recipe("Test Game", "", "[shortcuts.main]\nname = \"Main\"\nexe = \"bin/ga\\u0001me.sh\"\n"),
         "", "PACK_CORRUPT", "shortcuts.main.exe \"bin/ga\\u{1}me.sh\""},
        {"a recipe exe with a line break", recipe("Test Game", "bin/game.sh\n--evil"), "", "PACK_CORRUPT",
         "game.exe \"bin/game.sh\\n--evil\""},
        {"a recipe shortcut name with NUL", recipe("Test Game", "", "[shortcuts.main]\nname = \"Ma\\u0000in\"\nexe = \"bin/game.sh\"\n"),
         "", "PACK_CORRUPT", "shortcuts.main.name \"Ma\\0in\""},
        {"a module exe with a double quote", recipe("Test Game", ""),
         "[shortcut]\nname = \"Base\"\nexe = " + toml_quote(quote_exe) + "\nmerge = false\n", "IO_ERROR",
         "shortcut.exe \"bin/game.sh\\\"; touch"},
        {"a module exe with an escape", recipe("Test Game", ""), "[shortcut]\nname = \"Base\"\nexe = \"bin/\\u001b[1mgame.sh\"\n",
         "IO_ERROR", "shortcut.exe \"bin/\\u{1b}[1mgame.sh\""},
        {"a module name with NUL", recipe("Test Game", ""), "[shortcut]\nname = \"Ba\\u0000se\"\nexe = \"bin/game.sh\"\n",
         "IO_ERROR", "shortcut.name \"Ba\\0se\""},
        {"a mod's exe with a double quote, asked for", recipe("Test Game", "bin/game.sh"),
         "[shortcut]\nname = \"HD\"\nexe = " + toml_quote(quote_exe) + "\n", "MODULE_NOT_FOUND",
         "module \"tg.hd\" not found in this package: module file \"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qf::testkit::FakeSteamRoot steam;
        const fs::path profile = steam.add_profile(7);
        Sandbox box;
        box.use_home(steam.home());
        ModuleSpec base = base_module(c.recipe_text);
        std::vector<ModuleSpec> mods{base};
        if (c.in_mod) {
            ModuleSpec hd;
            hd.id = "tg.hd";
            hd.type = "mod";
            hd.extra_toml = c.module_shortcut;
            hd.chunks.push_back(ChunkSpec{.id = "hd-0", .entries = {TarEntry::file("tg.hd/hd.sh", "#!/bin/sh\n")}});
            mods.push_back(hd);
        } else {
            mods.front().extra_toml = c.module_shortcut;
        }
        const auto pkg = build_tg(box.root() / "pkg", mods);
        const auto steam_before = listing(steam.root());
        for (const bool dry : {true, false}) {
            SCOPED_TRACE(dry ? "dry run" : "install");
            const fs::path doc = box.root() / "result.toml";
            std::vector<std::string> args{"--pack", pkg.head.string(), "--installdir", box.game().string(),
                                          "--output-toml=" + doc.string()};
            if (dry) args.push_back("--dry-run");
            if (c.in_mod) args.push_back("--modules=tg.base,tg.hd");
            const auto r = box.run(args, kQuiet);
            EXPECT_EQ(r.status.code, 1) << r.out << r.err;
            const std::string text = fs::exists(doc) ? read_text(doc) : "";
            EXPECT_TRUE(has(text, fmt::format("code = \"{}\"", c.code))) << text;
            EXPECT_TRUE(in_doc(text, c.field)) << c.field << "\n" << text;
            EXPECT_TRUE(has(text, "cannot hold")) << text;
            EXPECT_FALSE(has(text, "status = \"success\"")) << text;
            EXPECT_FALSE(fs::exists(box.game())) << "the game folder was written";
            EXPECT_EQ(listing(steam.root()), steam_before) << "the Steam root changed";
            EXPECT_FALSE(fs::exists(profile / "config/shortcuts.vdf"));
        }
    }
}

// Without a recipe the game's program is the package's first ".exe": one
// whose name a shortcut cannot hold is passed over, never quoted into the list.
TEST(PackageText, WithoutARecipeAProgramNameSteamCannotHoldIsPassedOver) {
    qf::testkit::FakeSteamRoot steam;
    const fs::path profile = steam.add_profile(7);
    Sandbox box;
    box.use_home(steam.home());
    ModuleSpec base;
    base.id = "tg.base";
    base.chunks.push_back(ChunkSpec{.id = "base-0",
                                    .entries = {TarEntry::file("tg.base/bin/a\"; touch x; \".exe", "MZ"),
                                                TarEntry::file("tg.base/bin/b\x1b[1m.exe", "MZ"),
                                                TarEntry::file("tg.base/bin/good.exe", "MZ")}});
    const auto pkg = build_tg(box.root() / "pkg", {base});
    const fs::path doc = box.root() / "result.toml";
    const auto r = box.run({"--pack", pkg.head.string(), "--installdir", box.game().string(), "--lang", "en",
                            "--output-toml=" + doc.string()},
                           kQuiet);
    EXPECT_EQ(r.status.code, 0) << r.out << r.err;
    EXPECT_TRUE(has(read_text(doc), "status = \"success\"")) << read_text(doc);
    const std::string list = read_text(profile / "config/shortcuts.vdf");
    // The fallback names the program by its file name alone.
    EXPECT_TRUE(has(list, "\"" + (box.game() / "good.exe").string() + "\"")) << list;
    EXPECT_FALSE(has(list, "touch x")) << list;
    // The escape as the name holds it: a lone ESC byte may be one of a
    // binary app id's four bytes.
    EXPECT_FALSE(has(list, "\x1b[1m")) << list;
}

// A shortcut that cannot be written is no silent success: the run ends
// well (the game is installed) and the result says which shortcut is missing.
TEST(PackageText, AShortcutThatCannotBeWrittenIsNamedInTheResult) {
    qf::testkit::FakeSteamRoot steam;
    const fs::path profile = steam.add_profile(7);
    // Not a file: the list cannot be read nor written.
    fs::create_directories(profile / "config/shortcuts.vdf");
    Sandbox box;
    box.use_home(steam.home());
    const auto pkg = build_tg(box.root() / "pkg", {base_module(recipe("Test Game", "bin/game.sh"))});
    const fs::path doc = box.root() / "result.toml";
    const auto r = box.run({"--pack", pkg.head.string(), "--installdir", box.game().string(), "--lang", "en",
                            "--output-toml=" + doc.string()},
                           kQuiet);
    EXPECT_EQ(r.status.code, 0) << r.out << r.err;
    const std::string text = read_text(doc);
    EXPECT_TRUE(has(text, "status = \"success\"")) << text;
    EXPECT_TRUE(has(text, "warnings = [\n")) << text;
    EXPECT_TRUE(in_doc(text, "shortcut \"Test Game\" was not written to shortcuts.vdf of Steam profile 7")) << text;
    EXPECT_TRUE(fs::is_regular_file(box.game() / "bin/game.sh"));

    // With every shortcut written the result carries no warnings list.
    fs::remove(profile / "config/shortcuts.vdf");
    fs::remove_all(box.game());
    const auto good = box.run({"--pack", pkg.head.string(), "--installdir", box.game().string(),
                               "--output-toml=" + doc.string()},
                              kQuiet);
    EXPECT_EQ(good.status.code, 0) << good.out << good.err;
    EXPECT_FALSE(has(read_text(doc), "warnings")) << read_text(doc);
    EXPECT_TRUE(fs::is_regular_file(profile / "config/shortcuts.vdf"));
}

// ---- module files that cannot be read, sizes that cannot be handled --------------

struct Damage {
    std::string name;
    std::function<void(const qf::testkit::BuiltPackage&)> apply;
    std::vector<std::string> pieces;  // the message names these
};

std::string manifest_with(const qf::testkit::BuiltPackage& pkg, const std::string& field, const std::string& value) {
    const fs::path path = pkg.modules.at("tg.base").dir / "manifest.toml";
    std::string text = read_text(path);
    return std::regex_replace(text, std::regex(field + " = [0-9]+"), field + " = " + value,
                              std::regex_constants::format_first_only);
}

// Each damage is refused when the package is opened, with the module file,
// the error and, for a size, the chunk, and before the game folder exists.
TEST(PackageText, UnreadableModuleFilesAndImpossibleSizesAreNamed) {
    const auto module_file = [](const qf::testkit::BuiltPackage& p) { return p.modules.at("tg.base").dir / "module.toml"; };
    const auto manifest = [](const qf::testkit::BuiltPackage& p) { return p.modules.at("tg.base").dir / "manifest.toml"; };
    const std::vector<Damage> cases = {
        {"an operation with ..",
         [&](const auto& p) {
             write_text(module_file(p), read_text(module_file(p)) +
                                            "\n[[operations]]\ntype = \"copy\"\nsource = \"../../x\"\ntarget = \"y\"\n");
         },
         {"module file \"", "module.toml\": validation error: ", "../../x"}},
        {"a duplicate key",
         [&](const auto& p) { write_text(module_file(p), read_text(module_file(p)) + "\n[module]\nname = \"again\"\n"); },
         {"module file \"", "module.toml\": TOML parse error: "}},
        {"200,000-deep arrays",
         [&](const auto& p) {
             write_text(module_file(p), read_text(module_file(p)) + "\n[extra]\nx = " + std::string(200000, '[') +
                                            std::string(200000, ']') + "\n");
         },
         {"module file \"", "module.toml\": TOML parse error: "}},
        {"200,000-deep arrays in the manifest",
         [&](const auto& p) {
             write_text(manifest(p), read_text(manifest(p)) + "\n[extra]\nx = " + std::string(200000, '[') +
                                         std::string(200000, ']') + "\n");
         },
         {"module tg.base manifest.toml: "}},
        {"invalid UTF-8",
         [&](const auto& p) { write_text(module_file(p), read_text(module_file(p)) + "\n# \xff\xfe\n"); },
         {"module file \"", "module.toml\": I/O error: stream did not contain valid UTF-8"}},
        {"a module file over the limit",
         [&](const auto& p) { fs::resize_file(module_file(p), qf::kMaxDescriptionSize + 1); },
         {"module file \"", "module.toml\": I/O error: \"",
          fmt::format("size {} exceeds limit {}", qf::kMaxDescriptionSize + 1, qf::kMaxDescriptionSize)}},
        {"a manifest over the limit",
         [&](const auto& p) {
             write_text(manifest(p), read_text(manifest(p)) + "\n");
             fs::resize_file(manifest(p), qf::kMaxDescriptionSize + 1);
         },
         {"manifest.toml\" size ",
          fmt::format("size {} exceeds limit {}", qf::kMaxDescriptionSize + 1, qf::kMaxDescriptionSize)}},
        {"size_decompressed 2^63-1",
         [&](const auto& p) { write_text(manifest(p), manifest_with(p, "size_decompressed", "9223372036854775807")); },
         {"module tg.base manifest.toml \"",
          "chunk \"base-0\" declares size_decompressed = 9223372036854775807, over the limit 4611686018427387904"}},
        {"size_compressed 2^62 + 1",
         [&](const auto& p) { write_text(manifest(p), manifest_with(p, "size_compressed", "4611686018427387905")); },
         {"chunk \"base-0\" declares size_compressed = 4611686018427387905, over the limit 4611686018427387904"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const auto pkg = build_tg(box.root() / "pkg", {base_module(recipe("Test Game", "bin/game.sh"))});
        c.apply(pkg);
        for (const bool dry : {true, false}) {
            SCOPED_TRACE(dry ? "dry run" : "install");
            const fs::path doc = box.root() / "result.toml";
            std::vector<std::string> args{"--pack", pkg.head.string(), "--installdir", box.game().string(),
                                          "--output-toml=" + doc.string()};
            if (dry) args.push_back("--dry-run");
            const auto started = std::chrono::steady_clock::now();
            const auto r = box.run(args, kQuiet);
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
            EXPECT_EQ(r.status.code, 1) << r.out << r.err;
            const std::string text = fs::exists(doc) ? read_text(doc) : "";
            EXPECT_TRUE(has(text, "code = \"IO_ERROR\"")) << text;
            EXPECT_FALSE(has(text, "not found next to .run")) << text;
            EXPECT_FALSE(has(text, "os error")) << text;
            for (const auto& piece : c.pieces) EXPECT_TRUE(in_doc(text, piece)) << piece << "\n" << text;
            EXPECT_FALSE(fs::exists(box.game())) << "the game folder was written";
        }
    }
}

}  // namespace
}  // namespace qf::installer

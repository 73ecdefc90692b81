// Each game keeps its own folder, install record and library row, through
// the real program with a real library file: the default folder a game gets
// without --installdir, a folder another game's record names, packages
// downloaded side by side, a fix over an installed game, and a relative
// install folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_installer.hpp"
#include "qf/library/db.hpp"
#include "qf/library/sidecar.hpp"
#include "qf/testkit/package_builder.hpp"
#include "qf/testkit/steam_root.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
namespace db = qf::library::db;
namespace sc = qf::library::sidecar;
using child::kSkipSteam;
using child::has;
using child::Sandbox;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;
using qf::testkit::read_text;


struct GameSpec {
    std::string id;
    std::string name;
    std::string version = "1.0";
    std::string runtime = "native";
};

std::string recipe_of(const GameSpec& g) {
    return "schema_version = 1\n[game]\nid = \"" + g.id + "\"\nname = \"" + g.name + "\"\nversion = \"" +
           g.version + "\"\nexe = \"bin/game.sh\"\nruntime = \"" + g.runtime + "\"\n";
}

// <id>.run with <id>.base (a recipe, a script and a file named after the
// game) and <id>.ru (a localisation), written into `where`.
qf::testkit::BuiltPackage build_game(const fs::path& where, const GameSpec& g) {
    PackageSpec spec;
    spec.game_id = g.id;
    spec.game_name = g.name;
    spec.head_name = g.id + ".run";
    spec.expected = {g.id + ".base"};
    ModuleSpec base;
    base.id = g.id + ".base";
    base.chunks.push_back(ChunkSpec{.id = g.id + "-base-0",
                                    .entries = {TarEntry::file(base.id + "/bin/game.sh", "#!/bin/sh\n", 0755),
                                                TarEntry::file(base.id + "/.meta/game.toml", recipe_of(g)),
                                                TarEntry::file(base.id + "/data/" + g.id + ".txt", g.name)}});
    ModuleSpec ru;
    ru.id = g.id + ".ru";
    ru.type = "localization";
    ru.selected_by_default = true;
    ru.chunks.push_back(
        ChunkSpec{.id = g.id + "-ru-0", .entries = {TarEntry::file(ru.id + "/data/" + g.id + ".ru.txt", "ru")}});
    spec.modules = {base, ru};
    auto built = qf::testkit::build_package(spec, where);
    EXPECT_TRUE(built.has_value());
    return *built;
}

fs::path library_file(const Sandbox& box) { return box.data() / "quenfax/library.db"; }

std::optional<db::GameRow> row_of(const Sandbox& box, const std::string& id) {
    auto lib = db::GameLibrary::open(library_file(box));
    EXPECT_TRUE(lib.has_value());
    if (!lib) return std::nullopt;
    auto row = lib->get_game(id);
    EXPECT_TRUE(row.has_value());
    return row ? *row : std::nullopt;
}

std::vector<std::string> components_of(const Sandbox& box, const std::string& id) {
    auto lib = db::GameLibrary::open(library_file(box));
    EXPECT_TRUE(lib.has_value());
    std::vector<std::string> out;
    if (!lib) return out;
    auto rows = lib->list_components(id);
    EXPECT_TRUE(rows.has_value());
    if (rows)
        for (const auto& r : *rows) out.push_back(r.component_id);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> recorded_components(const fs::path& folder) {
    auto rec = sc::SidecarManifest::read(folder);
    EXPECT_TRUE(rec.has_value()) << folder;
    std::vector<std::string> out;
    if (rec)
        for (const auto& c : rec->components) out.push_back(c.id);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> install_args(const fs::path& head, const std::optional<fs::path>& folder) {
    std::vector<std::string> args{"--pack", head.string()};
    if (folder) {
        args.push_back("--installdir");
        args.push_back(folder->string());
    }
    return args;
}

// demo-fix.run with demo.fix, a fix of the game "demo" chosen by default
// whose one chunk holds `entries`, written into `where`.
qf::IoResult<qf::testkit::BuiltPackage> build_demo_fix(const fs::path& where, std::vector<TarEntry> entries,
                                                       std::string game_name = PackageSpec{}.game_name) {
    PackageSpec spec;
    spec.game_id = "demo";
    spec.game_name = std::move(game_name);
    spec.head_name = "demo-fix.run";
    spec.expected = {"demo.fix"};
    ModuleSpec fix;
    fix.id = "demo.fix";
    fix.type = "fix";
    fix.target_game = "demo";
    fix.selected_by_default = true;
    fix.chunks.push_back(ChunkSpec{.id = "fix-0", .entries = std::move(entries)});
    spec.modules = {fix};
    return qf::testkit::build_package(spec, where);
}

const GameSpec kAlpha{"alpha", "Alpha Game", "1.2"};
const GameSpec kBeta{"beta", "Beta: the Second", "3.0"};

// ---- two games one after the other ---------------------------------------------

TEST(GameFolders, TwoGamesOneAfterTheOtherKeepTheirOwnFolderRecordAndRow) {
    struct Case {
        std::string name;
        // The folder each game is given with --installdir, below the sandbox
        // root; none: the default, the game's own folder below ~/Games.
        std::optional<std::string> alpha, beta;
    };
    const std::vector<Case> cases = {
        {"without --installdir", std::nullopt, std::nullopt},
        {"each with its own --installdir", "games/A", "games/B"},
        {"one with and one without", "games/A", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        // Both downloaded into one folder, as people do.
        const fs::path downloads = box.root() / "home/Downloads";
        const auto a = build_game(downloads, kAlpha);
        const auto b = build_game(downloads, kBeta);
        auto folder_of = [&](const std::optional<std::string>& given) {
            return given ? std::optional<fs::path>(box.root() / *given) : std::nullopt;
        };
        const fs::path a_dir = c.alpha ? box.root() / *c.alpha : box.root() / "home/Games" / kAlpha.name;
        const fs::path b_dir = c.beta ? box.root() / *c.beta : box.root() / "home/Games" / kBeta.name;

        const auto first = box.run(install_args(a.head, folder_of(c.alpha)), kSkipSteam);
        ASSERT_EQ(first.status.code, 0) << first.out << first.err;
        const auto second = box.run(install_args(b.head, folder_of(c.beta)), kSkipSteam);
        ASSERT_EQ(second.status.code, 0) << second.out << second.err;

        EXPECT_TRUE(has(first.out, "Install to: " + a_dir.string() + "\n")) << first.out;
        EXPECT_TRUE(has(second.out, "Install to: " + b_dir.string() + "\n")) << second.out;
        for (const auto& [dir, g, other] : {std::tuple{a_dir, kAlpha, kBeta}, std::tuple{b_dir, kBeta, kAlpha}}) {
            SCOPED_TRACE(g.id);
            auto rec = sc::SidecarManifest::read(dir);
            ASSERT_TRUE(rec.has_value()) << dir;
            EXPECT_EQ(rec->game.id, g.id);
            EXPECT_EQ(rec->game.name, g.name);
            EXPECT_EQ(recorded_components(dir), (std::vector<std::string>{g.id + ".base", g.id + ".ru"}));
            EXPECT_EQ(read_text(dir / "data" / (g.id + ".txt")), g.name);
            EXPECT_FALSE(fs::exists(dir / "data" / (other.id + ".txt")));
            const auto row = row_of(box, g.id);
            ASSERT_TRUE(row.has_value());
            EXPECT_EQ(row->installdir, dir.string());
            EXPECT_EQ(row->name, g.name);
            EXPECT_EQ(row->version, g.version);
            EXPECT_EQ(components_of(box, g.id), (std::vector<std::string>{g.id + ".base", g.id + ".ru"}));
        }

        // An update of the first game finds its own record: nothing to unpack again.
        auto update = install_args(a.head, folder_of(c.alpha));
        update.push_back("--update");
        const auto again = box.run(update, kSkipSteam);
        ASSERT_EQ(again.status.code, 0) << again.out << again.err;
        EXPECT_TRUE(has(again.out, "[update] не менялись — не качаю: alpha.base, alpha.ru\n")) << again.out;
        EXPECT_EQ(row_of(box, "alpha")->installdir, a_dir.string());
        EXPECT_EQ(row_of(box, "beta")->installdir, b_dir.string());
    }
}

TEST(GameFolders, TheDefaultFolderIsTheOneTheWizardNames) {
    struct Case {
        std::string name;
        std::string game_name;  // the head's game name
        std::string folder;     // below ~/Games
    };
    const std::vector<Case> cases = {
        {"the title itself", "Игра: Часть 1", "Игра: Часть 1"},
        {"a title with a slash", "AC/DC Rocks", "Game"},
        {"a blank title: the package file's name", "  ", "alpha"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        GameSpec g = kAlpha;
        g.name = c.game_name;
        const auto pkg = build_game(box.root() / "pkg", g);
        const fs::path plan = box.root() / "plan.toml";
        const auto r = box.run({"--pack", pkg.head.string(), "--dry-run", "--output-toml=" + plan.string()});
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        EXPECT_TRUE(has(read_text(plan), "installdir = \"" + (box.root() / "home/Games" / c.folder).string() + "\"\n"))
            << read_text(plan);
    }
}

// ---- a folder another game's record names -----------------------------------------

TEST(GameFolders, AFolderWhoseRecordNamesAnotherGameIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string name;
        std::vector<std::string> extra;  // flags of the second run
        bool toml;                       // the error comes as a document
    };
    const std::vector<Case> cases = {
        {"an install", {}, false},
        {"an install with a result document", {"--output-toml=-"}, true},
        {"a dry run", {"--dry-run", "--output-toml=-"}, true},
        {"an update", {"--update"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const fs::path downloads = box.root() / "dl";
        const auto a = build_game(downloads, kAlpha);
        const auto b = build_game(downloads, kBeta);
        const fs::path shared = box.root() / "games/shared";
        const auto first = box.run(install_args(a.head, shared), kSkipSteam);
        ASSERT_EQ(first.status.code, 0) << first.out << first.err;
        const std::string record_before = read_text(shared / ".quenfax/install.toml");

        auto args = install_args(b.head, shared);
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = box.run(args, kSkipSteam);
        EXPECT_EQ(r.status.code, 1) << r.out << r.err;
        const std::string said = c.toml ? r.out : r.err;
        EXPECT_TRUE(has(said, "в папке " + shared.string() + " уже установлена другая игра: «Alpha Game» (alpha); "
                              "«Beta: the Second» (beta) туда не ставлю"))
            << said;
        if (c.toml) {
            EXPECT_TRUE(has(r.out, "code = \"INVALID_FLAGS\"")) << r.out;
        }

        // Nothing of the second game was written.
        EXPECT_EQ(read_text(shared / ".quenfax/install.toml"), record_before);
        EXPECT_FALSE(fs::exists(shared / "data/beta.txt"));
        EXPECT_EQ(row_of(box, "beta"), std::nullopt);
        EXPECT_EQ(row_of(box, "alpha")->installdir, shared.string());

        // The same game again goes on.
        const auto same = box.run(install_args(a.head, shared), kSkipSteam);
        EXPECT_EQ(same.status.code, 0) << same.out << same.err;
    }
}

// ---- packages downloaded side by side ----------------------------------------------

// demo.run with demo.base and demo.ru, and beside it pgame.run whose modules
// name no target game.
struct SideBySide {
    qf::testkit::BuiltPackage demo, pgame;
};

SideBySide side_by_side(const fs::path& downloads) {
    SideBySide out;
    out.demo = build_game(downloads, GameSpec{"demo", "QuenFax Demo", "1.0.0"});
    PackageSpec spec;
    spec.game_id = "pgame";
    spec.game_name = "P Game";
    spec.head_name = "pgame.run";
    spec.expected = {"pgame.base"};
    ModuleSpec base;
    base.id = "pgame.base";
    base.chunks.push_back(
        ChunkSpec{.id = "pgame-0",
                  .entries = {TarEntry::file("pgame.base/bin/pgame.sh", "#!/bin/sh\n", 0755),
                              TarEntry::file("pgame.base/.media/cover.png", "png"),
                              TarEntry::file("pgame.base/.meta/game.toml", recipe_of({"pgame", "P Game"}))}});
    ModuleSpec hd;
    hd.id = "pgame.hd";
    hd.type = "mod";
    hd.selected_by_default = true;
    hd.chunks.push_back(ChunkSpec{.id = "pgame-hd-0", .entries = {TarEntry::file("pgame.hd/hd/tex.dds", "hd")}});
    spec.modules = {base, hd};
    auto built = qf::testkit::build_package(spec, downloads);
    EXPECT_TRUE(built.has_value());
    out.pgame = *built;
    return out;
}

TEST(GameFolders, APackageBesideAnotherTakesNoneOfItsModules) {
    struct Case {
        std::string name;
        bool demo;  // which package is installed
        std::vector<std::string> own, foreign;
        std::string foreign_file;  // a file only the other package carries
    };
    const std::vector<Case> cases = {
        {"the demo beside P Game", true, {"demo.base", "demo.ru"}, {"pgame.base", "pgame.hd"}, "bin/pgame.sh"},
        {"P Game beside the demo", false, {"pgame.base", "pgame.hd"}, {"demo.base", "demo.ru"}, "data/demo.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const auto pkgs = side_by_side(box.root() / "home/Downloads");
        const fs::path head = c.demo ? pkgs.demo.head : pkgs.pgame.head;
        const std::string game = c.demo ? "demo" : "pgame";

        // The plan lists the package's own modules only.
        const auto plan = box.run({"--pack", head.string(), "--dry-run", "--output-toml=-"});
        ASSERT_EQ(plan.status.code, 0) << plan.out << plan.err;
        for (const auto& id : c.own) EXPECT_TRUE(has(plan.out, "id = \"" + id + "\"")) << plan.out;
        for (const auto& id : c.foreign) EXPECT_FALSE(has(plan.out, "id = \"" + id + "\"")) << plan.out;

        const fs::path folder = box.root() / "game";
        const auto r = box.run(install_args(head, folder), kSkipSteam);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "[discover] 1 modules expected, 2 discovered, 2 active after resolve\n")) << r.out;
        for (const auto& id : c.foreign) {
            EXPECT_FALSE(has(r.out, "active module: " + id)) << r.out;
            const std::string other = id.substr(0, id.find('.'));
            EXPECT_TRUE(has(r.err, "module \"" + id + "\" targets game \"" + other + "\"; skipping for \"" + game + "\""))
                << r.err;
        }
        EXPECT_FALSE(fs::exists(folder / c.foreign_file));
        EXPECT_EQ(recorded_components(folder), c.own);
        EXPECT_EQ(components_of(box, game), c.own);
    }
}

// ---- a fix over an installed game ---------------------------------------------------

TEST(GameFolders, AFixLeavesTheGamesRowWholeAndAddsItself) {
    struct Case {
        std::string name;
        std::optional<std::string> fix_recipe;  // the fix package's own recipe
    };
    const std::vector<Case> cases = {
        {"a fix without a recipe", std::nullopt},
        {"a fix with a recipe of its own",
         "schema_version = 1\n[game]\nid = \"demo\"\nname = \"Fix Name\"\nversion = \"9\"\nexe = \"x\"\n"
         "runtime = \"native\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const auto game = build_game(box.root() / "dl", GameSpec{"demo", "QuenFax Demo", "1.0.0"});
        const fs::path folder = box.root() / "games/demo";
        const auto first = box.run({"--pack", game.head.string(), "--installdir", folder.string(),
                                    "--modules=demo.base,demo.ru"},
                                   kSkipSteam);
        ASSERT_EQ(first.status.code, 0) << first.out << first.err;
        const auto before = row_of(box, "demo");
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(before->runtime, "native");

        std::vector<TarEntry> entries = {TarEntry::file("demo.fix/data/fixed.txt", "fixed")};
        if (c.fix_recipe) entries.push_back(TarEntry::file("demo.fix/.meta/game.toml", *c.fix_recipe));
        auto fix_pkg = build_demo_fix(box.root() / "fixes", entries, "QuenFax Demo fix");
        ASSERT_TRUE(fix_pkg.has_value());
        const auto r = box.run({"--pack", fix_pkg->head.string()}, kSkipSteam);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "[fix] чиним demo в " + folder.string() + "\n")) << r.out;
        EXPECT_EQ(read_text(folder / "data/fixed.txt"), "fixed");

        const auto after = row_of(box, "demo");
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->name, "QuenFax Demo");
        EXPECT_EQ(after->version, "1.0.0");
        EXPECT_EQ(after->runtime, "native");
        EXPECT_EQ(after->installdir, folder.string());
        EXPECT_EQ(after->installed_at, before->installed_at);
        EXPECT_EQ(components_of(box, "demo"), (std::vector<std::string>{"demo.base", "demo.fix", "demo.ru"}));
        // The folder's record agrees: the game as it was, the fix listed.
        auto rec = sc::SidecarManifest::read(folder);
        ASSERT_TRUE(rec.has_value());
        EXPECT_EQ(rec->game.name, "QuenFax Demo");
        EXPECT_EQ(rec->game.version, "1.0.0");
        ASSERT_EQ(rec->fixes.size(), 1u);
        EXPECT_EQ(rec->fixes[0].id, "demo.fix");
        EXPECT_EQ(recorded_components(folder), (std::vector<std::string>{"demo.base", "demo.ru"}));

        // A second run of the fix lists it once.
        const auto again = box.run({"--pack", fix_pkg->head.string()}, kSkipSteam);
        ASSERT_EQ(again.status.code, 0) << again.out << again.err;
        EXPECT_EQ(components_of(box, "demo"), (std::vector<std::string>{"demo.base", "demo.fix", "demo.ru"}));
    }
}

// ---- a package that selects nothing -----------------------------------------------

// A fix whose modules the package does not mark selected by default, and
// flags that leave no module: the run is refused before anything is written,
// where it once "installed" an empty set into ~/Games/<title> and succeeded.
// Naming the fix's module installs it over the game; a dry run still shows
// the plan, every module unselected, for a caller to choose from.
TEST(GameFolders, AnInstallOfNoModuleIsRefused) {
    struct Case {
        std::string name;
        std::vector<std::string> flags;
        bool platform_windows;  // the fix's modules are for Windows only
        std::string error;
        bool toml;  // the error comes as a document
    };
    const std::string none_by_default =
        "nothing to install: no module of this package is selected by default; name the modules to install "
        "with --modules";
    const std::vector<Case> cases = {
        {"no module marked selected by default", {}, false, none_by_default, false},
        {"the same with a result document", {"--output-toml=-"}, false, none_by_default, true},
        {"--skip-modules naming every module", {"--skip-modules=demo.fix,demo.tweak"}, false,
         "nothing to install: --skip-modules leaves no module of this package", false},
        {"no module for this system", {}, true, "nothing to install: the package has no module for this system",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const auto game = build_game(box.root() / "dl", GameSpec{"demo", "QuenFax Demo", "1.0.0"});
        const fs::path folder = box.root() / "games/demo";
        const auto first = box.run({"--pack", game.head.string(), "--installdir", folder.string()}, kSkipSteam);
        ASSERT_EQ(first.status.code, 0) << first.out << first.err;
        const std::string record_before = read_text(folder / ".quenfax/install.toml");

        PackageSpec spec;
        spec.game_id = "demo";
        spec.game_name = "QuenFax Demo fix";
        spec.head_name = "demo-fix.run";
        spec.expected = {"demo.fix"};
        for (const std::string local : {"fix", "tweak"}) {
            ModuleSpec m;
            m.id = "demo." + local;
            m.type = local == "fix" ? "fix" : "mod";
            m.target_game = "demo";
            if (c.platform_windows)
                m.module_toml = "schema_version = 1\n[module]\nid = \"" + m.id + "\"\nname = \"" + m.id +
                                "\"\ntype = \"" + m.type +
                                "\"\nversion = \"1.0\"\n[compat]\ntarget_game = \"demo\"\nplatform = \"windows\"\n";
            m.chunks.push_back(ChunkSpec{.id = local + "-0",
                                         .entries = {TarEntry::file(m.id + "/data/" + local + ".txt", local)}});
            spec.modules.push_back(std::move(m));
        }
        auto fix_pkg = qf::testkit::build_package(spec, box.root() / "fixes");
        ASSERT_TRUE(fix_pkg.has_value());

        std::vector<std::string> args{"--pack", fix_pkg->head.string(), "--lang", "en"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const auto r = box.run(args, kSkipSteam);
        EXPECT_EQ(r.status.code, 1) << r.out << r.err;
        const std::string said = c.toml ? r.out : r.err;
        EXPECT_TRUE(has(said, c.error)) << said;
        if (c.toml) {
            EXPECT_TRUE(has(r.out, "code = \"RESOLVER_FAILURE\"")) << r.out;
        }

        // Nothing was written: no folder of the fix's title, the game as it was.
        EXPECT_FALSE(fs::exists(box.root() / "home/Games")) << "a folder was made for an empty install";
        EXPECT_FALSE(fs::exists(folder / "data/fix.txt"));
        EXPECT_EQ(read_text(folder / ".quenfax/install.toml"), record_before);
        EXPECT_EQ(components_of(box, "demo"), (std::vector<std::string>{"demo.base", "demo.ru"}));
        if (c.platform_windows) continue;

        // A dry run shows the plan with nothing selected.
        const auto plan = box.run({"--pack", fix_pkg->head.string(), "--dry-run", "--output-toml=-"});
        EXPECT_EQ(plan.status.code, 0) << plan.out << plan.err;
        EXPECT_TRUE(has(plan.out, "id = \"demo.fix\"")) << plan.out;
        EXPECT_FALSE(has(plan.out, "selected = true")) << plan.out;

        // Naming the fix's module repairs the game.
        const auto named = box.run({"--pack", fix_pkg->head.string(), "--modules=demo.fix"}, kSkipSteam);
        ASSERT_EQ(named.status.code, 0) << named.out << named.err;
        EXPECT_TRUE(has(named.out, "[fix] чиним demo в " + folder.string() + "\n")) << named.out;
        EXPECT_EQ(read_text(folder / "data/fix.txt"), "fix");
        EXPECT_FALSE(fs::exists(folder / "data/tweak.txt"));
    }
}

// ---- a relative install folder ------------------------------------------------------

TEST(GameFolders, ARelativeInstallFolderIsMadeAbsoluteWithoutResolvingLinks) {
    struct Case {
        std::string name;
        std::string given;     // --installdir, relative to the working folder
        std::string absolute;  // below the sandbox root
    };
    const std::vector<Case> cases = {
        {"plain", "rel game/Игра 1", "work/rel game/Игра 1"},
        {"dots and a trailing slash", "./rel game/./Игра 1/", "work/rel game/Игра 1"},
        {"through a link, kept", "via-link/Игра 1", "work/via-link/Игра 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qf::testkit::FakeSteamRoot steam;
        steam.add_profile(77);
        Sandbox box;
        box.use_home(steam.home());
        const fs::path work = box.root() / "work";
        fs::create_directories(work / "real");
        fs::create_directory_symlink("real", work / "via-link");
        box.use_cwd(work);
        const auto pkg = build_game(box.root() / "dl", GameSpec{"demo", "QuenFax Demo", "1.0.0"});
        const fs::path expected = box.root() / c.absolute;

        const auto plan = box.run({"--pack", pkg.head.string(), "--installdir", c.given, "--dry-run",
                                   "--output-toml=-"});
        ASSERT_EQ(plan.status.code, 0) << plan.out << plan.err;
        EXPECT_TRUE(has(plan.out, "installdir = \"" + expected.string() + "\"\n")) << plan.out;

        const auto r = box.run({"--pack", pkg.head.string(), "--installdir", c.given}, kSkipSteam);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "Path:    " + expected.string() + "\n")) << r.out;
        EXPECT_EQ(row_of(box, "demo")->installdir, expected.string());
        const std::string vdf = read_text(steam.shortcuts_vdf(77));
        EXPECT_TRUE(has(vdf, "\"" + expected.string() + "/bin/game.sh\"")) << vdf;
        EXPECT_TRUE(has(vdf, std::string("StartDir") + '\0' + expected.string())) << vdf;

        // A fix run from another folder finds the game where it is.
        auto fix_pkg = build_demo_fix(box.root() / "fixes", {TarEntry::file("demo.fix/fixed.txt", "f")});
        ASSERT_TRUE(fix_pkg.has_value());
        fs::create_directories(box.root() / "elsewhere");
        box.use_cwd(box.root() / "elsewhere");
        const auto fixed = box.run({"--pack", fix_pkg->head.string()}, kSkipSteam);
        ASSERT_EQ(fixed.status.code, 0) << fixed.out << fixed.err;
        EXPECT_EQ(read_text(expected / "fixed.txt"), "f");
    }
}

}  // namespace
}  // namespace qf::installer

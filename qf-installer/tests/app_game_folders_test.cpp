// Each game keeps its own folder, install record and library row, through
// the real program with a real library file: the default folder a game gets
// without --installdir, a folder another game's record names, packages
// downloaded side by side, a fix over an installed game, and a relative
// install folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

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
    // The localisation's release: another one has another chunk and text.
    std::string ru_release = "0";
    // The head's title; empty: the name.
    std::string head_title = "";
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
    spec.game_name = g.head_title.empty() ? g.name : g.head_title;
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
    const std::string ru_text = g.ru_release == "0" ? std::string("ru") : "ru " + g.ru_release;
    ru.chunks.push_back(ChunkSpec{.id = g.id + "-ru-" + g.ru_release,
                                  .entries = {TarEntry::file(ru.id + "/data/" + g.id + ".ru.txt", ru_text)}});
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
    PackageSpec spec = child::fix_spec("demo", std::move(entries));
    spec.game_name = std::move(game_name);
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

// ---- an update without --installdir ---------------------------------------------------

// How many entries of the Steam profile's shortcuts.vdf start `exe`.
std::size_t shortcuts_to(const qf::testkit::FakeSteamRoot& steam, const std::string& exe) {
    const fs::path vdf = steam.shortcuts_vdf(77);
    if (!fs::exists(vdf)) return 0;
    const std::string text = read_text(vdf);
    std::size_t n = 0;
    for (auto at = text.find("\"" + exe + "\""); at != std::string::npos; at = text.find("\"" + exe + "\"", at + 1)) ++n;
    return n;
}

// After an install, --update without --installdir updates the game where
// the library has it, whatever title the next release carries, and says
// where; with no such game installed it says so and installs as a new
// install would. One folder, one library row, one shortcut.
TEST(GameFolders, AnUpdateWithoutInstallDirGoesWhereTheLibraryHasTheGame) {
    struct Case {
        std::string name;
        std::optional<std::string> first;  // --installdir of the install below HOME; none: the default
        bool install_first = true;
        bool remove_folder = false;  // the installed folder is gone before the update
        std::string next_title;      // the title on the next release's head
        std::string said;            // the note; "@dir" is where the update goes, "@old" the gone folder
        std::string goes;            // where it goes, below HOME
    };
    const std::vector<Case> cases = {
        {"installed with --installdir, as the README shows", "Games/MyGame", true, false, kAlpha.name,
         "[update] обновляю alpha в @dir\n", "Games/MyGame"},
        {"installed in the default folder, the next release titled otherwise", std::nullopt, true, false,
         "Alpha Game Remastered", "[update] обновляю alpha в @dir\n", "Games/Alpha Game"},
        {"never installed", std::nullopt, false, false, kAlpha.name,
         "[update] alpha не установлена — ставлю как новую установку в @dir\n", "Games/Alpha Game"},
        {"installed, its folder gone since", "Games/MyGame", true, true, kAlpha.name,
         "[update] игра «alpha» числится в @old, но такой папки больше нет — ставлю как новую установку в @dir\n",
         "Games/Alpha Game"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qf::testkit::FakeSteamRoot steam;
        steam.add_profile(77);
        Sandbox box;
        box.use_home(steam.home());
        const fs::path home = steam.home();
        const fs::path first_dir = home / c.first.value_or("Games/Alpha Game");
        const fs::path dir = home / c.goes;
        std::string said = c.said;
        said.replace(said.find("@dir"), 4, dir.string());
        if (auto at = said.find("@old"); at != std::string::npos) said.replace(at, 4, first_dir.string());

        if (c.install_first) {
            const auto v1 = build_game(box.root() / "dl/v1", kAlpha);
            std::vector<std::string> args{"--pack", v1.head.string()};
            if (c.first) args.insert(args.end(), {"--installdir", first_dir.string()});
            const auto r = box.run(args, kSkipSteam);
            ASSERT_EQ(r.status.code, 0) << r.out << r.err;
            if (c.remove_folder) fs::remove_all(first_dir);
        }
        GameSpec next = kAlpha;
        next.head_title = c.next_title;
        next.ru_release = "2";
        const auto v2 = build_game(box.root() / "dl/v2", next);

        // The plan shows the same folder, and the note goes beside the document.
        const auto r = child::expect_update_in_place(box, v2.head, dir, said);
        if (HasFailure()) return;
        if (c.install_first && !c.remove_folder) {
            EXPECT_TRUE(has(r.out, "[update] не менялись — не качаю: alpha.base\n")) << r.out;
        }
        EXPECT_EQ(read_text(dir / "data/alpha.ru.txt"), "ru 2");
        // No second copy: the default folder of either title holds nothing unless it is the game's.
        for (const std::string& title : {kAlpha.name, c.next_title}) {
            const fs::path other = home / "Games" / title;
            if (other != dir) {
                EXPECT_FALSE(fs::exists(other)) << other;
            }
        }
        const auto row = row_of(box, "alpha");
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->installdir, dir.string());
        EXPECT_EQ(components_of(box, "alpha"), (std::vector<std::string>{"alpha.base", "alpha.ru"}));
        EXPECT_EQ(recorded_components(dir), (std::vector<std::string>{"alpha.base", "alpha.ru"}));
        EXPECT_EQ(shortcuts_to(steam, (dir / "bin/game.sh").string()), 1u) << read_text(steam.shortcuts_vdf(77));
    }
}

// ---- an update of a Proton game ----------------------------------------------------------

// A Proton game whose base module carries a registry file, installed with a
// stand-in Proton build that logs each regedit import: an --update that
// keeps the base module looks for no registry file of it (the install
// imported and removed it), and the result names the modules it kept.
TEST(GameFolders, AnUpdateLooksForNoRegistryFileOfAKeptModule) {
    qf::testkit::FakeSteamRoot steam;
    steam.add_profile(77);
    steam.write_config_vdf(qf::testkit::FakeSteamRoot::sample_config_vdf(false));
    Sandbox box;
    box.use_home(steam.home());
    const fs::path imports = box.root() / "imports.log";
    const fs::path proton = steam.root() / "compatibilitytools.d/StandIn/proton";
    qf::testkit::write_text(proton,
                            "#!/bin/sh\n"
                            "[ \"$1\" = run ] || exit 2\n"
                            "case \"$2\" in\n"
                            "  wineboot) mkdir -p \"$STEAM_COMPAT_DATA_PATH/pfx/drive_c\" ;;\n"
                            "  regedit) echo regedit >> '" + imports.string() + "' ;;\n"
                            "esac\n"
                            "exit 0\n");
    fs::permissions(proton, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    auto package = [&](const std::string& where, const std::string& ru_release) {
        PackageSpec spec;
        spec.game_id = "proto";
        spec.game_name = "Proto Game";
        spec.head_name = "proto.run";
        spec.expected = {"proto.base"};
        ModuleSpec base;
        base.id = "proto.base";
        base.extra_toml = "reg_files = [\"game.reg\"]";
        base.chunks.push_back(ChunkSpec{
            .id = "proto-base-0",
            .entries = {TarEntry::file("proto.base/bin/game.exe", "MZ"),
                        TarEntry::file("proto.base/game.reg", "Windows Registry Editor Version 5.00\r\n"),
                        TarEntry::file("proto.base/.meta/game.toml",
                                       "schema_version = 1\n[game]\nid = \"proto\"\nname = \"Proto Game\"\n"
                                       "version = \"1.0\"\nexe = \"bin/game.exe\"\nruntime = \"StandIn\"\n")}});
        ModuleSpec ru;
        ru.id = "proto.ru";
        ru.type = "localization";
        ru.selected_by_default = true;
        ru.chunks.push_back(ChunkSpec{.id = "proto-ru-" + ru_release,
                                      .entries = {TarEntry::file("proto.ru/data/ru.txt", "ru " + ru_release)}});
        spec.modules = {base, ru};
        auto built = qf::testkit::build_package(spec, box.root() / where);
        EXPECT_TRUE(built.has_value());
        return built ? built->head : fs::path();
    };
    const fs::path folder = box.root() / "games/proto";
    const auto first = box.run({"--pack", package("dl/v1", "0").string(), "--installdir", folder.string()}, kSkipSteam);
    ASSERT_EQ(first.status.code, 0) << first.out << first.err;
    ASSERT_EQ(read_text(imports), "regedit\n") << "the install imports the registry file once";
    ASSERT_FALSE(fs::exists(folder / "game.reg"));

    // One update after the other, each over what the one before left.
    struct Case {
        std::string name;
        std::string ru_release;
        bool document;                                            // a result document, else the summary
        std::string kept;                                         // the summary's line
        std::vector<std::pair<std::string, std::string>> status;  // the document's rows
    };
    const std::vector<Case> cases = {
        {"nothing changed", "0", false, "Kept:    proto.base, proto.ru\n", {}},
        {"the localisation changed", "2", true, "", {{"proto.base", "kept"}, {"proto.ru", "installed"}}},
        {"the localisation changed again", "3", false, "Kept:    proto.base\n", {}},
        {"nothing changed since", "3", true, "", {{"proto.base", "kept"}, {"proto.ru", "kept"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path head = package("dl/" + c.name, c.ru_release);
        std::vector<std::string> args{"--pack", head.string(), "--installdir", folder.string(), "--update"};
        const fs::path doc = box.root() / "result.toml";
        if (c.document) args.push_back("--output-toml=" + doc.string());
        const auto r = box.run(args, kSkipSteam);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        EXPECT_FALSE(has(r.out, "not present")) << r.out;
        if (c.document) {
            const std::string text = read_text(doc);
            EXPECT_FALSE(has(text, "not present")) << text;
            EXPECT_FALSE(has(text, "warnings")) << text;
            for (const auto& [id, status] : c.status)
                EXPECT_TRUE(has(text, "id = \"" + id + "\"\nstatus = \"" + status + "\"\n")) << text;
        } else {
            EXPECT_FALSE(has(r.out, "Warnings:")) << r.out;
            EXPECT_TRUE(has(r.out, c.kept)) << r.out;
        }
        EXPECT_EQ(read_text(imports), "regedit\n") << "no module's registry file was imported again";
        EXPECT_EQ(read_text(folder / "data/ru.txt"), "ru " + c.ru_release);
    }
}

// ---- an update after a fix -------------------------------------------------------------

// Install, fix, then install or --update again: the fixes whose files the run
// did not unpack again stay in the record and the library; one whose file a
// re-unpacked module writes is dropped, with a warning.
TEST(GameFolders, AnUpdateKeepsTheFixesItDidNotOverwrite) {
    struct Case {
        std::string name;
        std::string fix_file;     // the file the fix writes
        std::string ru_release;   // the next release's localisation
        bool update;              // --update, else a plain install again
        bool kept;                // the fix stays listed
    };
    const std::vector<Case> cases = {
        {"nothing changed", "data/fixed.txt", "0", true, true},
        {"the localisation changed, the fix elsewhere", "data/fixed.txt", "2", true, true},
        {"the localisation changed, the fix patched its file", "data/demo.ru.txt", "2", true, false},
        {"nothing changed, the fix patched the unchanged module's file", "data/demo.ru.txt", "0", true, true},
        {"a plain install again, the fix elsewhere", "data/fixed.txt", "0", false, true},
        {"a plain install again, the fix patched a game file", "bin/game.sh", "0", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const GameSpec demo{"demo", "QuenFax Demo", "1.0.0"};
        const auto game = build_game(box.root() / "dl/v1", demo);
        const fs::path folder = box.root() / "games/demo";
        ASSERT_EQ(box.run(install_args(game.head, folder), kSkipSteam).status.code, 0);
        auto fix_pkg = build_demo_fix(box.root() / "fixes", {TarEntry::file("demo.fix/" + c.fix_file, "fixed")});
        ASSERT_TRUE(fix_pkg.has_value());
        const auto fixed = box.run({"--pack", fix_pkg->head.string()}, kSkipSteam);
        ASSERT_EQ(fixed.status.code, 0) << fixed.out << fixed.err;
        {
            auto rec = sc::SidecarManifest::read(folder);
            ASSERT_TRUE(rec.has_value());
            ASSERT_EQ(rec->fixes.size(), 1u);
            EXPECT_EQ(rec->fixes[0].files, (std::vector<std::string>{c.fix_file}));
        }

        GameSpec next = demo;
        next.ru_release = c.ru_release;
        const auto v2 = build_game(box.root() / "dl/v2", next);
        auto args = install_args(v2.head, folder);
        if (c.update) args.push_back("--update");
        const auto r = box.run(args, kSkipSteam);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;

        auto rec = sc::SidecarManifest::read(folder);
        ASSERT_TRUE(rec.has_value());
        EXPECT_EQ(recorded_components(folder), (std::vector<std::string>{"demo.base", "demo.ru"}));
        const std::string warning = "исправление demo.fix затёрто этой установкой — поставьте его снова";
        if (c.kept) {
            ASSERT_EQ(rec->fixes.size(), 1u);
            EXPECT_EQ(rec->fixes[0].id, "demo.fix");
            EXPECT_EQ(rec->fixes[0].files, (std::vector<std::string>{c.fix_file}));
            EXPECT_EQ(components_of(box, "demo"), (std::vector<std::string>{"demo.base", "demo.fix", "demo.ru"}));
            EXPECT_EQ(read_text(folder / c.fix_file), "fixed");
            EXPECT_FALSE(has(r.out, warning)) << r.out;
        } else {
            EXPECT_TRUE(rec->fixes.empty());
            EXPECT_EQ(components_of(box, "demo"), (std::vector<std::string>{"demo.base", "demo.ru"}));
            EXPECT_NE(read_text(folder / c.fix_file), "fixed");
            EXPECT_TRUE(has(r.out, warning)) << r.out;
        }
        EXPECT_EQ(row_of(box, "demo")->installdir, folder.string());
    }
}

// ---- a package that selects nothing -----------------------------------------------

// A fix whose modules the package does not mark selected by default, and
// flags that leave no module: the run is refused before anything is written,
// where it once "installed" an empty set into ~/Games/<title> and succeeded.
// Naming the fix's module installs it over the game; a dry run of the same
// flags ends with the same refusal.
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

        // A dry run of the same flags ends with the same refusal and status:
        // the human plan still shows where it would have gone, with no
        // "would install" line; a document sink gets the error document.
        for (const bool document : {false, true}) {
            SCOPED_TRACE(document ? "dry run, document" : "dry run, human");
            std::vector<std::string> dry = args;
            std::erase(dry, std::string("--output-toml=-"));
            dry.push_back("--dry-run");
            if (document) dry.push_back("--output-toml=-");
            const auto plan = box.run(dry, kSkipSteam);
            EXPECT_EQ(plan.status.code, 1) << plan.out << plan.err;
            EXPECT_TRUE(has(document ? plan.out : plan.err, c.error)) << plan.out << plan.err;
            EXPECT_FALSE(has(plan.out, "would install")) << plan.out;
            EXPECT_FALSE(has(plan.out, "selected = true")) << plan.out;
            if (document) {
                EXPECT_TRUE(has(plan.out, "code = \"RESOLVER_FAILURE\"")) << plan.out;
            } else {
                EXPECT_TRUE(has(plan.out, "=== QuenFax Installer (dry run) ===")) << plan.out;
            }
        }
        EXPECT_FALSE(fs::exists(box.root() / "home/Games")) << "a folder was made for an empty dry run";
        if (c.platform_windows) continue;

        // Naming the fix's module repairs the game.
        const auto named = box.run({"--pack", fix_pkg->head.string(), "--modules=demo.fix"}, kSkipSteam);
        ASSERT_EQ(named.status.code, 0) << named.out << named.err;
        EXPECT_TRUE(has(named.out, "[fix] чиним demo в " + folder.string() + "\n")) << named.out;
        EXPECT_EQ(read_text(folder / "data/fix.txt"), "fix");
        EXPECT_FALSE(fs::exists(folder / "data/tweak.txt"));
    }
}

// ---- a relative install folder ------------------------------------------------------

// A ".." part is stepped back from the folder before it as the system
// steps: from where a link there leads, and past a folder not there yet
// without making it. Nothing the user did not name is made, and the library,
// the record and Steam hold the folder without "..".
TEST(GameFolders, ARelativeInstallFolderIsMadeAbsoluteWithoutResolvingLinks) {
    struct Case {
        std::string name;
        std::string given;     // --installdir, relative to the working folder
        std::string absolute;  // below the sandbox root
        std::string not_made;  // below the working folder: a folder no run makes
    };
    const std::vector<Case> cases = {
        {"plain", "rel game/Игра 1", "work/rel game/Игра 1", ""},
        {"dots and a trailing slash", "./rel game/./Игра 1/", "work/rel game/Игра 1", ""},
        {"through a link, kept", "via-link/Игра 1", "work/via-link/Игра 1", ""},
        {"'..' past a folder not there", "./a/../Rel2/", "work/Rel2", "a"},
        {"'..' twice past folders not there", "x/y/../../Rel3", "work/Rel3", "x"},
        {"'..' after a link: back from where it leads", "via-link/../Игра 2", "work/deep/Игра 2", "Игра 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qf::testkit::FakeSteamRoot steam;
        steam.add_profile(77);
        Sandbox box;
        box.use_home(steam.home());
        const fs::path work = box.root() / "work";
        fs::create_directories(work / "deep/real");
        fs::create_directory_symlink("deep/real", work / "via-link");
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
        EXPECT_FALSE(has(vdf, "..")) << vdf;
        if (!c.not_made.empty()) {
            EXPECT_FALSE(fs::exists(work / c.not_made)) << c.not_made;
        }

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

// Two users installing one game into one folder at the same time (each
// with a lock of their own): the folder ends whole every round, and a run
// that cannot go on names the folder another installer is writing; no run
// blames the package, which is intact.
TEST(GameFolders, TwoUsersInstallingIntoOneFolderAtOnceNameTheFolderNeverThePackage) {
    Sandbox first, second;
    PackageSpec spec;
    spec.game_id = "tg";
    spec.head_name = "tg.run";
    spec.expected = {"tg.base"};
    ModuleSpec base;
    base.id = "tg.base";
    base.chunks.push_back(ChunkSpec{.id = "base-0",
                                    .entries = {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\n", 0755),
                                                TarEntry::file("tg.base/.meta/game.toml", std::string(child::kRecipe))}});
    // Enough files in a few chunks that the two unpacks overlap.
    for (int c = 0; c < 4; ++c) {
        ChunkSpec chunk{.id = "data-" + std::to_string(c)};
        for (int i = 0; i < 100; ++i)
            chunk.entries.push_back(TarEntry::file(fmt::format("tg.base/data/{}/{:03}.txt", c, i), std::string(512, static_cast<char>('a' + c))));
        base.chunks.push_back(std::move(chunk));
    }
    spec.modules = {base};
    const auto pkg = qf::testkit::build_package(spec, first.root() / "pkg");
    ASSERT_TRUE(pkg.has_value());
    const fs::path folder = first.root() / "shared/tg";
    const std::string busy = "another installer is writing the game folder " + folder.string();

    int refused = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::error_code ec;
        fs::remove_all(folder.parent_path(), ec);
        fs::create_directories(folder.parent_path());
        struct Run {
            const Sandbox* box;
            qf::process::Output out;
            std::string doc;
        };
        std::vector<Run> runs{{&first, {}, {}}, {&second, {}, {}}};
        std::vector<std::thread> threads;
        for (auto& r : runs)
            threads.emplace_back([&] {
                const fs::path doc = r.box->root() / "result.toml";
                std::error_code e;
                fs::remove(doc, e);
                r.out = r.box->run({"--pack", pkg->head.string(), "--installdir", folder.string(), "--lang", "en",
                                    "--output-toml=" + doc.string()},
                                   {{"QF_SKIP_STEAM_CHECK", "1"}, {"QF_SKIP_DISK_PREFLIGHT", "1"}});
                r.doc = fs::exists(doc) ? read_text(doc) : std::string();
            });
        for (auto& t : threads) t.join();
        int succeeded = 0;
        for (const auto& r : runs) {
            const std::string said = r.out.out + r.out.err + r.doc;
            EXPECT_FALSE(has(said, "PACK_CORRUPT")) << said;
            if (r.out.status.code == 0) {
                ++succeeded;
                continue;
            }
            ++refused;
            EXPECT_TRUE(has(r.doc, "code = \"IO_ERROR\"")) << said;
            EXPECT_TRUE(has(said, busy)) << said;
        }
        EXPECT_GE(succeeded, 1);
        // The folder is whole: the game's files and its record.
        EXPECT_EQ(read_text(folder / "bin/game.sh"), "#!/bin/sh\n");
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 100; i += 33)
                EXPECT_EQ(read_text(folder / fmt::format("data/{}/{:03}.txt", c, i)), std::string(512, static_cast<char>('a' + c)));
        EXPECT_TRUE(fs::is_regular_file(folder / ".quenfax/install.toml"));
        EXPECT_FALSE(fs::exists(folder / "tg.base")) << "a module's folder stayed behind";
    }
    std::cout << "[ figures ] " << refused << " of 20 rounds had a run refused\n";
}

}  // namespace
}  // namespace qf::installer

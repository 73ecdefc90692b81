// The app ids of the documents, through the real program with a real
// temporary Steam root: the plan's predicted ids, the ids the result
// document lists for every shortcut written, and the ids shortcuts.vdf holds
// are the same ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "child_installer.hpp"
#include "qf/core/steam/appid.hpp"
#include "qf/testkit/package_builder.hpp"
#include "qf/testkit/steam_root.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
using child::kSkipSteam;
using child::Sandbox;
using child::vdf_entries;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;
using qf::testkit::read_text;

// The profile is added and shortcuts.vdf is read under this same account number.
constexpr std::uint32_t kAccount = 77;

// `extra` lands after the keys of [game], so it has to open a table of its own. An empty `exe` is
// how one case gets a game without a shortcut from its recipe.
std::string recipe(std::string_view exe, std::string_view extra = "") {
    return "schema_version = 1\n[game]\nid = \"tg\"\nname = \"Test Game\"\nversion = \"1.0\"\nexe = \"" +
           std::string(exe) + "\"\nruntime = \"native\"\n" + std::string(extra);
}

// For local "tool" the module is tg.tool and its script lies at tg.tool/bin/tool.sh in the
// archive; once installed it is expected at tool/bin/tool.sh, or at bin/ directly for a module
// that merges.
ModuleSpec module_with(const std::string& local, const std::string& shortcut_toml, bool selected) {
    ModuleSpec m;
    m.id = "tg." + local;
    m.type = "mod";
    m.selected_by_default = selected;
    m.extra_toml = shortcut_toml;
    m.chunks.push_back(
        ChunkSpec{.id = local + "-0", .entries = {TarEntry::file(m.id + "/bin/" + local + ".sh", "#!/bin/sh\n", 0755)}});
    return m;
}

// tg.run with tg.base (a script and `recipe_text`) and `extra`, written into `where`.
qf::IoResult<qf::testkit::BuiltPackage> build(const fs::path& where, const std::string& recipe_text,
                                              const std::vector<ModuleSpec>& extra = {}) {
    PackageSpec spec;
    spec.game_id = "tg";
    spec.head_name = "tg.run";
    // Only tg.base is expected by the head; the extra modules are simply found beside it.
    spec.expected = {"tg.base"};
    ModuleSpec base;
    base.id = "tg.base";
    base.chunks.push_back(ChunkSpec{.id = "base-0",
                                    .entries = {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\n", 0755),
                                                TarEntry::file("tg.base/.meta/game.toml", recipe_text)}});
    spec.modules = {base};
    spec.modules.insert(spec.modules.end(), extra.begin(), extra.end());
    return qf::testkit::build_package(spec, where);
}

// Keeps the order of the rows. A row without a usable id is left out, so it shows up as a list
// that is too short in the comparison.
std::vector<std::uint32_t> ids_of(const toml::array* rows, std::string_view key) {
    std::vector<std::uint32_t> out;
    if (!rows) return out;
    for (const auto& row : *rows)
        if (auto id = row.as_table()->get(key); id && id->value<std::int64_t>())
            out.push_back(static_cast<std::uint32_t>(*id->value<std::int64_t>()));
    return out;
}

std::map<std::string, std::uint32_t> module_ids(const toml::array* rows, std::string_view key) {
    std::map<std::string, std::uint32_t> out;
    if (!rows) return out;
    for (const auto& row : *rows) {
        const auto& t = *row.as_table();
        // TOML integers are signed 64-bit, so an app id above 2^31 arrives intact and is narrowed
        // back to 32 bits here. Rows without the key are left out of the map.
        if (auto id = t[key].value<std::int64_t>()) out[*t["id"].value<std::string>()] = static_cast<std::uint32_t>(*id);
    }
    return out;
}


// Each case makes a dry run and then a real install of the same package, and compares three lists
// of ids with one worked out here from the expected program paths and names. Lists are compared as
// vectors, so `written` has to follow the order in which the shortcuts are listed.
TEST(AppIds, ThePlanTheResultAndShortcutsVdfAgree) {
    const std::string tool = "[shortcut]\nname = \"Tool\"\nexe = \"bin/tool.sh\"\n";
    const std::string merged = "[shortcut]\nname = \"Merged\"\nexe = \"bin/merged.sh\"\nmerge = true\n";
    const std::string unchosen = "[shortcut]\nname = \"Unchosen\"\nexe = \"bin/unchosen.sh\"\n";
    struct Case {
        std::string name;
        std::string recipe_text;
        std::vector<ModuleSpec> extra;
        std::string installdir;  // relative to the working folder, the sandbox root
        // The shortcuts written: program below the game folder, name.
        std::vector<std::pair<std::string, std::string>> written;
    };
    const std::vector<Case> cases = {
        {"the recipe's shortcut alone", recipe("bin/game.sh"), {}, "game", {{"bin/game.sh", "Test Game"}}},
        {"the recipe's named shortcuts",
         recipe("bin/game.sh", "[shortcuts.main]\nname = \"Main\"\nexe = \"bin/game.sh\"\n"
                               "[shortcuts.editor]\nname = \"Editor\"\nexe = \"bin/edit.sh\"\n"),
         {},
         "game",
         {{"bin/game.sh", "Main"}, {"bin/edit.sh", "Editor"}}},
        {"the recipe's and a module's, one module left out",
         recipe("bin/game.sh"),
         {module_with("tool", tool, true), module_with("unchosen", unchosen, false)},
         "game",
         {{"bin/game.sh", "Test Game"}, {"tool/bin/tool.sh", "Tool"}}},
        {"a module's alone", recipe(""), {module_with("tool", tool, true)}, "game", {{"tool/bin/tool.sh", "Tool"}}},
        {"a merging module", recipe("bin/game.sh"), {module_with("merged", merged, true)}, "game",
         {{"bin/merged.sh", "Merged"}}},
        {"a relative install folder", recipe("bin/game.sh"), {module_with("tool", tool, true)}, "./rel//Игра/",
         {{"bin/game.sh", "Test Game"}, {"tool/bin/tool.sh", "Tool"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qf::testkit::FakeSteamRoot steam;
        steam.add_profile(kAccount);
        Sandbox box;
        // The child looks for Steam under its home, so the sandbox must take over the home of the
        // fake root before the first run.
        box.use_home(steam.home());
        auto pkg = build(box.root() / "pkg", c.recipe_text, c.extra);
        ASSERT_TRUE(pkg.has_value());
        // Rebuilds the cleaned absolute folder: "./rel//Игра/" splits into ".", "rel", "Игра" and
        // an empty last part, giving root/rel/Игра. The id is computed from the text of the
        // program path, so another spelling of the same folder would give another id.
        fs::path folder = box.root();
        for (const fs::path& part : fs::path(c.installdir))
            if (!part.empty() && part != ".") folder /= part;

        const fs::path plan_file = box.root() / "plan.toml";
        // Runs before the install, so the predicted ids cannot come from shortcuts that are
        // already written.
        const auto plan_run = box.run({"--pack", pkg->head.string(), "--installdir", c.installdir, "--dry-run",
                                       "--output-toml=" + plan_file.string()});
        ASSERT_EQ(plan_run.status.code, 0) << plan_run.out << plan_run.err;
        const fs::path result_file = box.root() / "result.toml";
        const auto run = box.run({"--pack", pkg->head.string(), "--installdir", c.installdir,
                                  "--output-toml=" + result_file.string()},
                                 kSkipSteam);
        ASSERT_EQ(run.status.code, 0) << run.out << run.err;

        const toml::table plan = toml::parse(read_text(plan_file));
        const toml::table result = toml::parse(read_text(result_file));
        // Worked out from `written` and not from either document, so the two documents cannot
        // agree on the same wrong id unnoticed.
        std::vector<std::uint32_t> expected;
        for (const auto& [exe, name] : c.written)
            expected.push_back(qf::core::steam::appid::calculate_appid((folder / exe).string(), name));

        EXPECT_EQ(ids_of(plan["plan"]["shortcuts"].as_array(), "appid_predicted"), expected);
        EXPECT_EQ(ids_of(result["install"]["shortcuts"].as_array(), "appid"), expected);
        std::vector<std::uint32_t> in_vdf;
        for (const auto& [id, exe] : vdf_entries(steam.shortcuts_vdf(kAccount))) in_vdf.push_back(id);
        EXPECT_EQ(in_vdf, expected);
        for (const auto& [id, exe] : vdf_entries(steam.shortcuts_vdf(kAccount))) {
            // shortcuts.vdf holds the program in quotes, so the expected text begins with a quote
            // and the absolute folder.
            EXPECT_TRUE(exe.starts_with(fmt::format("\"{}/", folder.string()))) << exe;
        }

        // A chosen module's predicted id is the one its row in the result carries.
        auto predicted = module_ids(plan["plan"]["modules"].as_array(), "shortcut_appid_predicted");
        const auto installed = module_ids(result["install"]["modules"].as_array(), "appid");
        // operator[] gives 0 for a module the plan does not list, which then fails the comparison.
        for (const auto& [id, appid] : installed) EXPECT_EQ(predicted[id], appid) << id;
        for (const auto& m : c.extra) {
            // Without this an empty `installed` would let the loop above pass with nothing
            // compared.
            if (m.selected_by_default && !m.extra_toml.empty()) {
                EXPECT_TRUE(installed.contains(m.id)) << m.id;
            }
        }
        // A module left out is predicted as the install would list it.
        if (predicted.contains("tg.unchosen")) {
            EXPECT_EQ(predicted["tg.unchosen"], qf::core::steam::appid::calculate_appid(
                                                    (folder / "unchosen/bin/unchosen.sh").string(), "Unchosen"));
        }
    }
}

// The sandbox keeps a home without a Steam root. The install still succeeds, and the shortcuts key
// is absent from the document altogether, not present as an empty array.
TEST(AppIds, WithoutASteamRootTheResultListsNoShortcut) {
    Sandbox box;
    auto pkg = build(box.root() / "pkg", recipe("bin/game.sh"));
    ASSERT_TRUE(pkg.has_value());
    const auto run =
        box.run({"--pack", pkg->head.string(), "--installdir", box.game().string(), "--output-toml=-"}, kSkipSteam);
    ASSERT_EQ(run.status.code, 0) << run.out << run.err;
    const toml::table result = toml::parse(run.out);
    EXPECT_EQ(result["install"]["status"].value<std::string>(), "success");
    EXPECT_FALSE(result["install"]["shortcuts"]);
}

}  // namespace
}  // namespace qf::installer

// A package installed with its defaults by both roads: the program on the
// command line with no --modules, and the wizard's default ticks through the
// real install worker. Each road's install record is read back from the game
// folder, for a table of package shapes.
//
// The two roads share their default set (the base game, every ungrouped
// module marked selected by default, each named group's default). On top of
// it the components page asks its own questions: with none of them marked,
// it ticks the first ungrouped language and voice-over and the newest patch.
// `window_adds` names what it adds that way; where the package marks its
// pick for each question the two records are one set.

#include "real_package.hpp"

#include <set>
#include <string>
#include <vector>

#include "qf/common/process.hpp"
#include "qf/library/sidecar.hpp"
#include "qf/testkit/package_builder.hpp"

namespace {

using namespace qf::installer::driver::testing;
namespace fs = std::filesystem;
using namespace qf::installer;
using pages::ScreenKind;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;
using Ids = std::set<std::string>;

struct Part {
    std::string local;  // the module id is "both." + local
    std::string type;
    bool by_default = false;
    int order = 0;
    std::string version = "1.0";
    std::string group = {};
};

struct Shape {
    const char* name;
    std::vector<Part> parts;
    Ids command_line;  // what the program installs with no --modules, besides the base game
    Ids window_adds;   // what the components page ticks on top of it
};

// The package of the brief: a mod marked selected by default and one not,
// two languages, a voice pack, two patches and a radio set of textures.
std::vector<Part> full(bool de_marked, bool voice_marked, bool old_patch_marked) {
    return {{"extra", "mod", true},
            {"plain", "mod", false},
            {"ru", "localization", false, 0},
            {"de", "localization", de_marked, 1},
            {"voice", "voiceover", voice_marked},
            {"p110", "patch", false, 0, "1.10"},
            {"p102", "patch", old_patch_marked, 0, "1.02"},
            {"hq", "mod", false, 5, "1.0", "Textures"},
            {"lq", "mod", false, 1, "1.0", "Textures"}};
}

const Shape kShapes[] = {
    {"nothing_marked_but_a_mod", full(false, false, false), {"extra", "lq"}, {"ru", "voice", "p110"}},
    {"one_language_marked", full(true, false, false), {"extra", "de", "lq"}, {"voice", "p110"}},
    {"every_question_marked", full(true, true, true), {"extra", "de", "voice", "p102", "lq"}, {}},
    {"mods_and_a_radio_set",
     {{"extra", "mod", true}, {"plain", "mod", false}, {"hq", "mod", false, 5, "1.0", "Textures"},
      {"lq", "mod", false, 1, "1.0", "Textures"}},
     {"extra", "lq"},
     {}},
};

Ids with_base(const Ids& locals) {
    Ids ids{"both.base"};
    for (const auto& l : locals) ids.insert("both." + l);
    return ids;
}

Ids recorded(const fs::path& folder) {
    Ids ids;
    auto record = qf::library::sidecar::SidecarManifest::read(folder);
    EXPECT_TRUE(record) << folder << ": " << (record ? "" : record.error().to_string());
    if (record)
        for (const auto& c : record->components) ids.insert(c.id);
    return ids;
}

class BothRoads : public RealPackage, public ::testing::WithParamInterface<Shape> {
protected:
    void SetUp() override {
        RealPackage::SetUp();
        ModuleSpec base;
        base.id = "both.base";
        base.name = "Both";
        base.chunks.push_back(
            ChunkSpec{.id = "base-0", .entries = {TarEntry::file("both.base/bin/game.sh", "#!/bin/sh\n", 0755)}});
        PackageSpec spec;
        spec.game_id = "both";
        spec.game_name = "Both";
        spec.head_name = "both.run";
        spec.expected = {"both.base"};
        spec.modules = {base};
        for (const auto& p : GetParam().parts) {
            ModuleSpec m;
            m.id = "both." + p.local;
            m.type = p.type;
            m.name = p.local;
            m.order = p.order;
            m.version = p.version;
            m.group = p.group;
            m.selected_by_default = p.by_default;
            m.chunks.push_back(
                ChunkSpec{.id = p.local + "-0", .entries = {TarEntry::file(m.id + "/files/" + p.local + ".txt", p.local)}});
            spec.modules.push_back(std::move(m));
        }
        ASSERT_NO_FATAL_FAILURE(publish(spec, "Both"));
    }

    // The program with no --modules into a folder of its own, with a home
    // and a library of its own.
    fs::path command_line_install() {
        const fs::path folder = dir_ / "cli" / "Both";
        qf::process::Command cmd;
        cmd.program = QF_INSTALLER_BIN;
        cmd.args = {"--pack", head_.string(), "--installdir", folder.string()};
        cmd.env = {{"HOME", (dir_ / "cli").string()},
                   {"XDG_DATA_HOME", (dir_ / "cli" / "data").string()},
                   {"XDG_CACHE_HOME", (dir_ / "cli" / "cache").string()},
                   {"QF_SKIP_STEAM_CHECK", "1"},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt}};
        cmd.cwd = dir_;
        auto out = qf::process::run(cmd);
        EXPECT_TRUE(out) << (out ? "" : out.error().to_string());
        if (out) {
            EXPECT_EQ(out->status.code, 0) << out->out << out->err;
        }
        return folder;
    }
};

TEST_P(BothRoads, EachRoadWritesTheDefaultSet) {
    const Shape& shape = GetParam();
    const Ids by_command_line = with_base(shape.command_line);
    Ids by_window = by_command_line;
    for (const auto& id : with_base(shape.window_adds)) by_window.insert(id);

    // the command line
    const fs::path cli_folder = command_line_install();
    EXPECT_EQ(recorded(cli_folder), by_command_line);

    // the wizard: its default ticks, the ready step's list and what its
    // install writes
    start_real();
    pick_english();
    const auto& model = wizard_->state().components;
    EXPECT_EQ(model.message, std::nullopt);
    EXPECT_EQ(Ids(model.active.begin(), model.active.end()), by_window);
    go_to(ScreenKind::Ready);
    Ids listed;
    for (const auto& r : window_.ready_contents_rows()) listed.insert(r.text);
    Ids names;
    for (const auto& id : by_window) names.insert(name_of(id));
    EXPECT_EQ(listed, names);
    window_.callbacks.install_requested();
    ASSERT_EQ(window_.screen(), "install");
    window_.callbacks.start_install();
    run_to_the_end();
    EXPECT_EQ(window_.install_error(), "");
    EXPECT_EQ(recorded(game_), by_window);

    // each record names the files in its folder
    for (const auto& p : shape.parts) {
        const std::string id = "both." + p.local;
        const fs::path file = fs::path("files") / (p.local + ".txt");
        EXPECT_EQ(fs::exists(cli_folder / file), by_command_line.contains(id)) << "command line: " << id;
        EXPECT_EQ(fs::exists(game_ / file), by_window.contains(id)) << "wizard: " << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BothRoads, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

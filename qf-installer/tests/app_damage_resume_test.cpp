// Damaged chunks, through the real program: a package whose manifests list
// no files is held to its chunk digests as every other package is.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "child_installer.hpp"
#include "qf/testkit/package_builder.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
using child::build_tg;
using child::has;
using child::listing;
using child::Sandbox;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::TarEntry;
using qf::testkit::read_text;
using qf::testkit::write_text;

constexpr std::string_view kRecipe =
    "schema_version = 1\n[game]\nid = \"tg\"\nname = \"Test Game\"\nversion = \"1.0\"\nexe = \"bin/game.sh\"\n"
    "runtime = \"native\"\n";

struct Outcome {
    int status = -1;
    std::string doc;  // the result document
    std::string err;
};

Outcome install(const Sandbox& box, const fs::path& head, const fs::path& into, std::vector<std::string> more = {}) {
    const fs::path doc = box.root() / "result.toml";
    std::error_code ec;
    fs::remove(doc, ec);
    std::vector<std::string> args{"--pack", head.string(), "--installdir", into.string(), "--output-toml=" + doc.string(),
                                  "--lang", "en"};
    args.insert(args.end(), more.begin(), more.end());
    const auto r = box.run(args, {{"QF_SKIP_DISK_PREFLIGHT", "1"}});
    return Outcome{r.status.code.value_or(-1), fs::exists(doc) ? read_text(doc) : std::string(), r.out + r.err};
}

void expect_success(const Outcome& r) {
    EXPECT_EQ(r.status, 0) << r.doc << r.err;
    EXPECT_TRUE(has(r.doc, "status = \"success\"")) << r.doc;
}

void expect_failure(const Outcome& r, std::string_view code) {
    EXPECT_EQ(r.status, 1) << r.doc << r.err;
    EXPECT_FALSE(has(r.doc, "status = \"success\"")) << r.doc;
    EXPECT_TRUE(has(r.doc, fmt::format("code = \"{}\"", code))) << r.doc;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A folder beside the game folder that no install may change.
class Canary {
public:
    explicit Canary(const Sandbox& box) : dir_(box.root() / "canary") {
        write_text(dir_ / "victim.sh", "#!/bin/sh\necho outside\n");
        fs::permissions(dir_ / "victim.sh", fs::perms(0644));
        before_ = listing(dir_);
    }
    void expect_unchanged() const { EXPECT_EQ(listing(dir_), before_) << "something outside the game folder changed"; }

private:
    fs::path dir_;
    std::map<std::string, std::string> before_;
};

// ---- the chunk road: manifests that list no files ---------------------------------------

// Bytes that do not compress.
std::string greeting_text() {
    std::string greeting = "greeting:";
    for (unsigned x = 12345; greeting.size() < 512;) {
        x = x * 1103515245u + 12345u;
        greeting += static_cast<char>(x >> 16);
    }
    return greeting;
}

// tg.base with the recipe and the greeting in tar chunks, its manifest
// listing no [files."…"] tables: the install unpacks chunk by chunk.
qf::testkit::BuiltPackage chunks_only(const fs::path& where) {
    ModuleSpec base;
    base.id = "tg.base";
    base.auto_files = false;
    base.chunks.push_back(ChunkSpec{.id = "base-0",
                                    .entries = {TarEntry::file("tg.base/.meta/game.toml", std::string(kRecipe)),
                                                TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\n", 0755)}});
    // The greeting in a zstd frame of its own: its bytes lie in the chunk
    // file as they are, so one of them can be flipped and the chunk still
    // decodes.
    base.chunks.push_back(ChunkSpec{.id = "lang-0",
                                    .entries = {TarEntry::file("tg.base/lang/greeting.txt", greeting_text())},
                                    .frame_bytes = 512});
    return build_tg(where, {base});
}

// One byte of the greeting flipped inside the chunk file: it decodes, to a
// greeting that is not the package's.
void flip_greeting(const qf::testkit::BuiltPackage& pkg) {
    const fs::path file = pkg.chunk("tg.base", "lang-0").file;
    std::string bytes = read_text(file);
    const auto at = bytes.find("greeting:");
    ASSERT_NE(at, std::string::npos) << "the greeting is not stored as it is";
    bytes[at + 20] ^= 0x01;
    write_text(file, bytes);
}

TEST(ChunkRoad, AFlippedByteIsDamageUnderTheVerificationSettings) {
    struct Case {
        std::string name;
        std::vector<std::string> flags;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"checked as read (the default)", {}, true},
        {"checked up front", {"--verify-all"}, true},
        {"not checked", {"--skip-verify"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Canary canary(box);
        const auto pkg = chunks_only(box.root() / "pkg");
        flip_greeting(pkg);
        const Outcome r = install(box, pkg.head, box.game(), c.flags);
        canary.expect_unchanged();
        if (!c.refused) {
            expect_success(r);
            const std::string got = read_text(box.game() / "lang/greeting.txt");
            EXPECT_EQ(got.size(), greeting_text().size());
            EXPECT_NE(got, greeting_text()) << "the flipped byte did not reach the file";
            continue;
        }
        expect_failure(r, "PACK_CORRUPT");
        EXPECT_TRUE(has(r.doc, "chunk lang-0 of module tg.base")) << r.doc;
        EXPECT_FALSE(fs::exists(box.game() / ".quenfax/install.toml"));
    }
}

// The same package undamaged installs whole on the chunk road.
TEST(ChunkRoad, AnIntactPackageInstallsWhole) {
    Sandbox box;
    const auto pkg = chunks_only(box.root() / "pkg");
    const Outcome r = install(box, pkg.head, box.game());
    expect_success(r);
    EXPECT_EQ(read_text(box.game() / "lang/greeting.txt"), greeting_text());
    EXPECT_EQ(mode_of(box.game() / "bin/game.sh"), 0755u);
}

}  // namespace
}  // namespace qf::installer

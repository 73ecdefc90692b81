/*
 * Builds a real package in a temporary directory, opens it as a ModularRun, plans which chunks to
 * check and runs the plan through verify_plan_watching. The intact package must pass with its
 * counts and callbacks agreeing with the plan. The other tests then spoil one thing, such as a
 * recorded digest, a chunk file or the cancel flag, and check which error type comes back and how
 * it reads.
 */
#include "qf/source/verify.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "qf/common/paths.hpp"
#include "qf/source/modular_run.hpp"
#include "qf/testkit/package_builder.hpp"

namespace fs = std::filesystem;
using namespace qf::source;
using namespace qf::source::verify;
using qf::testkit::ChunkSpec;
using qf::testkit::FileSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;

namespace {

ChunkSpec tar_chunk(std::string id, std::string file) {
    ChunkSpec c;
    c.id = std::move(id);
    c.entries = {TarEntry::file(std::move(file), std::string(10000, 'z'))};
    return c;
}

class Verify : public ::testing::Test {
protected:
    qf::TempDir tmp{"qf-verify"};
    PackageSpec spec;
    qf::testkit::BuiltPackage built;

    // b2 is listed before b1 on purpose, so that the sorted order of the plan can be told from the
    // order of the spec.
    void SetUp() override {
        ModuleSpec base;
        base.id = "game.base";
        base.chunks = {tar_chunk("b2", "two.txt"), tar_chunk("b1", "one.txt")};
        ModuleSpec ru;
        ru.id = "game.ru";
        ru.type = "localization";
        ru.chunks = {tar_chunk("r1", "ru.txt")};
        spec.game_id = "game";
        spec.modules = {base, ru};
    }

    // Builds from the spec as it stands at the call, so a test must edit spec first. It also fills
    // built, from which tests take chunk paths and true digests afterwards.
    modular_run::ModularRun open() {
        auto b = qf::testkit::build_package(spec, tmp.path());
        EXPECT_TRUE(b);
        built = *b;
        auto run = modular_run::ModularRun::open(built.head);
        EXPECT_TRUE(run) << (run ? "" : run.error().to_string());
        return std::move(*run);
    }
};

}  // namespace

TEST_F(Verify, PlansAndVerifiesEveryChunkOnce) {
    // A chunk that two files use is planned once.
    spec.modules[0].files = {FileSpec{"extra.txt", {"b1"}}};
    auto run = open();
    auto plan = VerifyPlan::skipping(run, {});
    ASSERT_EQ(plan.chunks.size(), 3u);
    EXPECT_EQ(plan.chunks[0].chunk, "b1");
    EXPECT_EQ(plan.chunks[1].chunk, "b2");
    EXPECT_EQ(plan.chunks[2].module, "game.ru");
    std::uint64_t sum = 0;
    for (const auto& c : plan.chunks) sum += c.size;
    EXPECT_EQ(plan.total_bytes, sum);

    std::uint64_t seen = 0;
    std::vector<ChunkId> verified;
    // The first callback receives the bytes added since its last call, not a running total, so
    // they must be summed. The second gets each chunk's id, in plan order.
    auto r = verify_plan_watching(run, plan, [&](std::uint64_t n) { seen += n; },
                                  [&](const ChunkId& id) { verified.push_back(id); });
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->chunks, 3u);
    EXPECT_EQ(r->bytes, plan.total_bytes);
    EXPECT_EQ(seen, plan.total_bytes);
    EXPECT_EQ(verified, (std::vector<ChunkId>{"b1", "b2", "r1"}));

    EXPECT_EQ(VerifyPlan::skipping(run, {"b1"}).chunks.size(), 2u);
    EXPECT_EQ(VerifyPlan::of_modules(run, {"game.ru"}).chunks.size(), 1u);
    EXPECT_EQ(VerifyPlan::of_modules(run, {"game.none"}).chunks.size(), 3u);  // fallback: every chunk
}

TEST_F(Verify, DigestCasesAndCorruption) {
    const std::string bad(64, 'f');
    // Only the recorded digest is false; the stored bytes stay intact, so the computed hash must
    // equal the one the builder kept. The false value has 64 characters, which makes it a mismatch
    // and not a missing hash.
    spec.modules[1].chunks[0].sha256_override = bad;
    auto run = open();
    auto r = verify_plan_watching(run, VerifyPlan::skipping(run, {}), {}, {});
    ASSERT_FALSE(r);
    const auto* corrupt = r.error().get<ChunkCorrupt>();
    ASSERT_TRUE(corrupt);
    EXPECT_EQ(corrupt->chunk, "r1");
    EXPECT_EQ(corrupt->expected, bad);
    EXPECT_EQ(corrupt->actual, built.chunk("game.ru", "r1").sha256);
    EXPECT_EQ(r.error().to_string(), "chunk r1 of module game.ru is corrupt: the package records sha256 " + bad +
                                         ", the stored bytes hash to " + corrupt->actual + " (at " +
                                         built.chunk("game.ru", "r1").file.string() + ")");
    EXPECT_TRUE(r.error().debug().starts_with("ChunkCorrupt { chunk: \"r1\", module: \"game.ru\""));
}

TEST_F(Verify, HashFormsUpperCaseShortLongAndNonHex) {
    auto run = open();
    auto plan = VerifyPlan::skipping(run, {});
    const std::string right = plan.chunks[0].sha256;
    std::string upper = right;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Length alone decides whether a digest counts as present: anything but 64 characters is
    // "missing". At 64 the text is compared without regard to case, so non-hex characters simply
    // never match and end as "corrupt".
    struct Case {
        const char* what;
        std::string sha;
        const char* outcome;
    } cases[] = {
        {"upper case names the right digest", upper, "ok"},
        {"63 characters", right.substr(0, 63), "missing"},
        {"65 characters", right + "0", "missing"},
        {"empty", "", "missing"},
        {"64 non-hex", std::string(64, 'x'), "corrupt"},
    };
    for (const auto& c : cases) {
        // Only the chunk list is filled in; total_bytes keeps its initial value, and the outcome
        // does not depend on it.
        VerifyPlan one;
        one.chunks = {plan.chunks[0]};
        one.chunks[0].sha256 = c.sha;
        auto r = verify_plan_watching(run, one, {}, {});
        std::string got = r ? "ok"
                          : r.error().get<ChunkHashMissing>() ? "missing"
                          : r.error().get<ChunkCorrupt>()     ? "corrupt"
                                                              : "other";
        EXPECT_EQ(got, c.outcome) << c.what;
        if (!r && r.error().get<ChunkCorrupt>()) {
            EXPECT_EQ(r.error().get<ChunkCorrupt>()->expected, c.sha);
        }
    }
}

TEST_F(Verify, UnreadableAndCancelled) {
    auto run = open();
    auto plan = VerifyPlan::skipping(run, {});
    // Removed after planning, so the plan still names b2 and the failure shows up when its file is
    // read, after b1 has passed.
    fs::remove(built.chunk("game.base", "b2").file);
    auto r = verify_plan_watching(run, plan, {}, {});
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().get<ChunkUnreadable>());
    EXPECT_TRUE(r.error().to_string().ends_with("No such file or directory (os error 2)")) << r.error().to_string();

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Cancel while the first chunk is being read.
    auto c = verify_plan_watching(run, plan, [&](std::uint64_t) { cancel->store(true); }, {}, cancel);
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().get<Cancelled>());
    EXPECT_EQ(c.error().to_string(), "verification cancelled");
    EXPECT_EQ(c.error().debug(), "Cancelled");

    // An empty plan succeeds even when cancelled.
    auto e = verify_plan_watching(run, VerifyPlan{}, {}, {}, cancel);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, (VerifyOutcome{0, 0}));
}

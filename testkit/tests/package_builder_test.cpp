/*
 * Checks the package builder through its output. The first test pins the byte layout of a head
 * file; the second builds a two-chunk package in a temporary folder and reads the files back. Its
 * steps depend on their order: the stored chunk must match its recorded hash and size before it is
 * damaged.
 */
#include "qf/testkit/package_builder.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "qf/common/paths.hpp"

namespace fs = std::filesystem;
using namespace qf::testkit;

TEST(PackageBuilder, HeadBytesCarryBlockAndFooter) {
    std::string head = head_bytes("#!/bin/sh\n", "meta = 1\n", 2);
    ASSERT_EQ(head.size(), 10u + 16 + 9 + 17);
    // The explicit count of 8 keeps the embedded zero bytes; without it the expected string would
    // end after QFRUN.
    EXPECT_EQ(head.substr(10, 8), std::string("QFRUN\0\1\0", 8));
    EXPECT_EQ(static_cast<unsigned char>(head[18]), 9u);  // length, little-endian
    EXPECT_EQ(head.substr(26, 9), "meta = 1\n");
    // The footer starts at 52 - 17 = 35 and holds 10, the length of the script before the block.
    EXPECT_EQ(static_cast<unsigned char>(head[head.size() - 17]), 10u);  // block offset
    EXPECT_EQ(head.substr(head.size() - 9, 8), "QFRUNEND");
    EXPECT_EQ(head.back(), '\2');
}

TEST(PackageBuilder, WritesModulesChunksAndDamage) {
    qf::TempDir tmp{"qf-builder"};
    PackageSpec spec;
    ModuleSpec m;
    m.id = "game.base";
    ChunkSpec tar;
    tar.id = "t";
    tar.entries = {TarEntry::file("a.txt", "alpha")};
    ChunkSpec raw;
    raw.id = "r";
    raw.container = Container::Raw;
    raw.raw = "raw bytes";
    m.chunks = {tar, raw};
    spec.modules = {m};
    auto pkg = build_package(spec, tmp.path());
    ASSERT_TRUE(pkg) << pkg.error().to_string();
    const auto& dir = pkg->modules.at("game.base").dir;
    EXPECT_EQ(dir, tmp.path() / "game" / "base");
    EXPECT_TRUE(fs::exists(dir / "module.toml"));
    auto manifest = read_file(dir / "manifest.toml");
    ASSERT_TRUE(manifest);
    EXPECT_NE(manifest->find("[files.\"a.txt\"]"), std::string::npos);
    EXPECT_NE(manifest->find("container = \"raw\""), std::string::npos);

    const auto& c = pkg->chunk("game.base", "t");
    auto stored = read_file(c.file);
    ASSERT_TRUE(stored);
    EXPECT_EQ(sha256_hex(*stored), c.sha256);
    EXPECT_EQ(stored->size(), c.size_compressed);

    // The record c keeps the values from the build, so each change to the file shows up against
    // them.
    ASSERT_TRUE(flip_byte(c.file, 0));
    EXPECT_NE(sha256_hex(*read_file(c.file)), c.sha256);
    ASSERT_TRUE(cut_short(c.file, 3));
    EXPECT_EQ(fs::file_size(c.file), c.size_compressed - 3);
}

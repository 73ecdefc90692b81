// Options the program can tell are unusable from the command line alone,
// through the real program: fetch options that name no file server, on the
// --pack road and the --fetch-head road alike, and a result document that
// cannot be written. Each is refused before anything is asked of a server
// or written, with an error that names what is wrong.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_installer.hpp"
#include "qf/testkit/file_server.hpp"
#include "qf/testkit/package_builder.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
using child::has;
using child::kSkipSteam;
using child::Sandbox;
using qf::testkit::read_text;

// tg.run with tg.base, its chunk on disk.
qf::testkit::BuiltPackage tg(const fs::path& where) {
    qf::testkit::ModuleSpec base;
    base.id = "tg.base";
    base.chunks.push_back(qf::testkit::ChunkSpec{
        .id = "base-0",
        .entries = {qf::testkit::TarEntry::file("tg.base/.meta/game.toml",
                                                "schema_version = 1\n[game]\nid = \"tg\"\nname = \"Test Game\"\n"
                                                "version = \"1.0\"\nexe = \"bin/game.sh\"\nruntime = \"native\"\n"),
                    qf::testkit::TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\n", 0755)}});
    return child::build_tg(where, {base});
}

struct OptionsCase {
    const char* name;
    std::vector<std::string> args;  // "@head": the local head, "@url": the server
    std::string in_err;             // on standard error ("" with the document)
    std::string in_out;             // on standard output
};

// The local head's chunk is on the share only, so a run that went ahead
// without a server would fail late, having made the game folder; it is
// refused first, in the language of --lang, the share never asked.
TEST(RefusedAtOnce, FetchOptionsThatNameNoServerAreRefusedOnBothRoads) {
    Sandbox box;
    qf::testkit::FileServer server;
    server.accept_token("tok");
    const auto pkg = tg(box.root() / "pkg");
    ASSERT_FALSE(pkg.head.empty());
    const fs::path chunk = pkg.chunk("tg.base", "base-0").file;
    server.put_file("/public/TG/" + fs::relative(chunk, pkg.root).generic_string(), read_text(chunk));
    fs::remove(chunk);

    const std::string en_url_token =
        "file server: --fetch-url, --fetch-token without --fetch-path names no file server — give --fetch-url and "
        "--fetch-path together";
    const std::vector<OptionsCase> cases = {
        {"pack_url_and_token_without_path",
         {"--pack", "@head", "--fetch-url", "@url", "--fetch-token", "tok", "--lang", "en"},
         "Error: " + en_url_token, ""},
        {"pack_url_and_token_without_path_document",
         {"--pack", "@head", "--fetch-url", "@url", "--fetch-token", "tok", "--lang", "en", "--output-toml", "-"}, "",
         "code = \"INVALID_FLAGS\""},
        {"pack_path_without_url",
         {"--pack", "@head", "--fetch-path", "/public/TG/", "--fetch-token", "tok"},
         "Error: раздача: --fetch-path, --fetch-token без --fetch-url не называет раздачу — нужны --fetch-url и "
         "--fetch-path вместе",
         ""},
        {"pack_token_alone",
         {"--pack", "@head", "--fetch-token", "tok", "--lang", "en"},
         "Error: file server: --fetch-token without --fetch-url and --fetch-path names no file server", ""},
        {"pack_dry_run_token_alone",
         {"--pack", "@head", "--fetch-token", "tok", "--dry-run", "--lang", "en"},
         "Error: file server: --fetch-token without --fetch-url and --fetch-path names no file server", ""},
        {"pack_user_alone",
         {"--pack", "@head", "--fetch-user", "player"},
         "Error: раздача: --fetch-user без --fetch-url и --fetch-path не называет раздачу", ""},
        {"head_url_and_token_without_path",
         {"--fetch-head", "tg.run", "--fetch-url", "@url", "--fetch-token", "tok", "--lang", "en"},
         "Error: --fetch-head needs --fetch-url and --fetch-path", ""},
        {"head_path_without_url",
         {"--fetch-head", "tg.run", "--fetch-path", "/public/TG/", "--fetch-token", "tok"},
         "Error: --fetch-head нужен вместе с --fetch-url и --fetch-path", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        std::vector<std::string> args = c.args;
        for (auto& a : args) {
            if (a == "@head") a = pkg.head.string();
            if (a == "@url") a = server.base_url();
        }
        args.insert(args.end(), {"--installdir", box.game().string()});
        const auto r = box.run(args, kSkipSteam);
        EXPECT_EQ(r.status.code, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.err, c.in_err)) << r.err;
        EXPECT_TRUE(has(r.out, c.in_out)) << r.out;
        if (!c.in_out.empty()) {
            EXPECT_TRUE(has(r.out, en_url_token)) << r.out;
        }
        EXPECT_TRUE(server.requests().empty()) << "the share was asked";
        EXPECT_FALSE(fs::exists(box.game())) << "the game folder was made";
        EXPECT_FALSE(fs::exists(box.data() / "quenfax")) << "the data folder was written";
    }
}

struct SinkCase {
    const char* name;
    std::string sink;   // "@/x": below the sandbox's root
    std::string cause;  // how the error ends
};

// A result document that cannot be written: the run is refused before the
// install, naming the path and the cause; nothing of the game is written
// and no library row is made. A sink in a folder not yet made is fine.
TEST(RefusedAtOnce, AResultDocumentThatCannotBeWrittenIsRefusedBeforeTheInstall) {
    Sandbox box;
    const auto pkg = tg(box.root() / "pkg");
    ASSERT_FALSE(pkg.head.empty());
    qf::testkit::write_text(box.root() / "plain.txt", "a file");
    fs::create_directories(box.root() / "folder");
    const std::vector<SinkCase> cases = {
        {"below_a_file", "@/plain.txt/result.toml", "Not a directory (os error 20)"},
        {"an_existing_folder", "@/folder", "Is a directory (os error 21)"},
        {"in_proc", "/proc/qf-no-such/result.toml", "(os error "},
        {"empty_path", "", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sink = c.sink.starts_with("@") ? (box.root() / c.sink.substr(2)).string() : c.sink;
        for (const char* lang : {"en", "ru"}) {
            SCOPED_TRACE(lang);
            const auto r = box.run({"--pack", pkg.head.string(), "--installdir", box.game().string(), "--lang", lang,
                                    "--output-toml=" + sink},
                                   kSkipSteam);
            EXPECT_EQ(r.status.code, 1) << r.out << r.err;
            const std::string said = std::string(lang) == "en" ? "Error: --output-toml: cannot write \""
                                                               : "Error: --output-toml: не записать \"";
            EXPECT_TRUE(has(r.err, said + sink + "\": ")) << r.err;
            EXPECT_TRUE(has(r.err, c.cause)) << r.err;
            EXPECT_FALSE(has(r.err, "failed to emit error TOML")) << r.err;
            EXPECT_FALSE(fs::exists(box.game())) << "the install ran";
            EXPECT_FALSE(fs::exists(box.data() / "quenfax/library.db")) << "the library was written";
        }
    }
    EXPECT_EQ(read_text(box.root() / "plain.txt"), "a file");
    EXPECT_TRUE(fs::is_empty(box.root() / "folder"));

    const fs::path made = box.root() / "new/folder/result.toml";
    const auto ok = box.run({"--pack", pkg.head.string(), "--installdir", box.game().string(), "--output-toml",
                             made.string()},
                            kSkipSteam);
    ASSERT_EQ(ok.status.code, 0) << ok.out << ok.err;
    EXPECT_TRUE(has(read_text(made), "schema_version = 1")) << read_text(made);
    EXPECT_TRUE(fs::exists(box.game() / "bin/game.sh"));
    for (const auto& e : fs::directory_iterator(made.parent_path()))
        EXPECT_EQ(e.path().filename(), "result.toml") << "left behind: " << e.path();
}

}  // namespace
}  // namespace qf::installer

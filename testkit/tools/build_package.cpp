// Builds a modular package from a package source folder:
//
//   <source>/package.toml          head file name, game id and name, expected modules
//   <source>/modules/<name>/module.toml
//   <source>/modules/<name>/files/...   packed into one tar chunk "<name>-0"
//
// The package goes to <output>: the head file, and the module folders in the
// folder named like the head without its extension.
//
//   qf-build-package <source> <output>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "qf/common/toml_read.hpp"
#include "qf/testkit/package_builder.hpp"

namespace fs = std::filesystem;
namespace tr = qf::toml_in;

namespace {

// Only game_id has to be present in package.toml; the other keys are registered as defaulted.
struct PackageSource {
    std::string head = "game.run";
    std::string game_id;
    std::string game_name;
    std::string version;
    std::string runtime;
    std::vector<std::string> expected;
};

// The parameter carries no data and only selects the overload for a type. The static record is
// built on the first call, so the returned reference stays valid.
const tr::Record<PackageSource>& toml_record(std::type_identity<PackageSource>) {
    static const tr::Record<PackageSource> r{"PackageSource",
                                             {tr::defaulted("head", &PackageSource::head),
                                              tr::required("game_id", &PackageSource::game_id),
                                              tr::defaulted("game_name", &PackageSource::game_name),
                                              tr::defaulted("version", &PackageSource::version),
                                              tr::defaulted("runtime", &PackageSource::runtime),
                                              tr::defaulted("expected", &PackageSource::expected)}};
    return r;
}

// Only the module id is needed from a module.toml; the file itself is copied
// as written.
struct ModuleIdent {
    std::string id;
};
// Mirrors the nesting of the file: the id sits in a [module] table, so it takes an outer type to
// reach it.
struct ModuleHead {
    ModuleIdent module;
};

const tr::Record<ModuleIdent>& toml_record(std::type_identity<ModuleIdent>) {
    static const tr::Record<ModuleIdent> r{"ModuleSection", {tr::required("id", &ModuleIdent::id)}};
    return r;
}
const tr::Record<ModuleHead>& toml_record(std::type_identity<ModuleHead>) {
    static const tr::Record<ModuleHead> r{"ModuleConfig", {tr::required("module", &ModuleHead::module)}};
    return r;
}

// Returns the exit status, so that main can report an error and leave in one statement.
int fail(const std::string& msg) {
    std::fprintf(stderr, "qf-build-package: %s\n", msg.c_str());
    return 1;
}

// Every file below `files`, in sorted order, as tar entries with their
// permission bits and a fixed time, so that builds are reproducible.
std::vector<qf::testkit::TarEntry> collect_files(const fs::path& files) {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(files, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // The check follows symbolic links, as stat does below, so a link to a regular file is
        // collected as a file. Linked directories are not entered, and empty directories leave no
        // entry.
        if (it->is_regular_file()) paths.push_back(it->path());
    }
    // Directory iteration has no specified order, so without the sort the same tree could give
    // differently ordered tars.
    std::sort(paths.begin(), paths.end());
    std::vector<qf::testkit::TarEntry> entries;
    for (const auto& p : paths) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        auto data = qf::testkit::read_file(p);
        if (!data) continue;
        // Names are relative to the files folder with forward slashes, so files/data/a.txt becomes
        // data/a.txt. The mask drops the file type and the set-id bits: 0100755 becomes 0755.
        auto e = qf::testkit::TarEntry::file(fs::relative(p, files).generic_string(), std::move(*data),
                                             st.st_mode & 0777);
        e.mtime = 1764547200;  // 2025-12-01
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace

// Reads and checks the whole source first and touches the output only afterwards, so a bad
// package.toml or module.toml leaves an earlier build in place.
int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: qf-build-package <source> <output>");
    const fs::path source = argv[1];
    const fs::path output = argv[2];

    auto text = qf::testkit::read_file(source / "package.toml");
    if (!text) return fail("cannot read package.toml: " + text.error().to_string());
    auto pkg = tr::parse<PackageSource>(*text);
    if (!pkg) return fail("package.toml: " + pkg.error().to_string());

    qf::testkit::PackageSpec spec;
    spec.head_name = pkg->head;
    spec.game_id = pkg->game_id;
    spec.game_name = pkg->game_name;
    spec.expected = pkg->expected;
    // The metadata document with the run section's version and runtime.
    spec.meta_toml = fmt::format(
        "schema_version = 1\n\n[run]\ngame_id = {}\ngame_name = {}\nversion = {}\nruntime = {}\n\n[modules]\n"
        "expected = [{}]\n",
        qf::testkit::toml_quote(pkg->game_id), qf::testkit::toml_quote(pkg->game_name),
        qf::testkit::toml_quote(pkg->version), qf::testkit::toml_quote(pkg->runtime), [&] {
            // The separator goes in only once something has been written: game.base and game.extra
            // give "game.base", "game.extra", and an empty list gives expected = [].
            std::string s;
            for (const auto& e : pkg->expected) s += (s.empty() ? "" : ", ") + qf::testkit::toml_quote(e);
            return s;
        }());

    // Only the last extension is dropped: game.run gives game, and a.b.run gives a.b. The module
    // folders and the cleanup before the build both use this name, so they must stay in step.
    const std::string stem = fs::path(pkg->head).stem().string();
    std::vector<fs::path> module_dirs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(source / "modules", ec))
        if (e.is_directory()) module_dirs.push_back(e.path());
    // If the folder cannot be opened, the iterator equals the end and the loop runs zero times, so
    // the error is caught here, before an empty list could pass for a package without modules.
    if (ec) return fail("cannot list modules: " + ec.message());
    std::sort(module_dirs.begin(), module_dirs.end());

    for (const auto& dir : module_dirs) {
        auto mt = qf::testkit::read_file(dir / "module.toml");
        if (!mt) return fail(fmt::format("{}: cannot read module.toml", dir.string()));
        auto head = tr::parse<ModuleHead>(*mt);
        if (!head) return fail(fmt::format("{}/module.toml: {}", dir.string(), head.error().to_string()));

        qf::testkit::ModuleSpec m;
        m.id = head->module.id;
        m.module_toml = *mt;
        // The folder and chunk names come from the source directory, not from the id: modules/base
        // with the id game.base and the head game.run gives the folder game/base and the chunk
        // base-0.
        const std::string name = dir.filename().string();
        m.folder = stem + "/" + name;
        if (fs::is_directory(dir / "files")) {
            qf::testkit::ChunkSpec chunk;
            chunk.id = name + "-0";
            chunk.entries = collect_files(dir / "files");
            chunk.level = 19;
            // A module with no files folder, or with nothing collected from it, is still added to
            // the package, just without a chunk.
            if (!chunk.entries.empty()) m.chunks.push_back(std::move(chunk));
        }
        spec.modules.push_back(std::move(m));
    }

    // Clears modules left by an earlier build, which would otherwise stay beside the new ones
    // after a rename or removal in the source. A folder that does not exist yet is not an error
    // here.
    fs::remove_all(output / stem, ec);
    auto built = qf::testkit::build_package(spec, output);
    if (!built) return fail("build failed: " + built.error().to_string());
    std::printf("built %s with %zu modules\n", built->head.c_str(), built->modules.size());
    return 0;
}

// The download of a package head and the description files of its module
// folders into a local cache folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "qf/common/files.hpp"
#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/common/toml_read.hpp"
#include "qf/common/toml_write.hpp"
#include "qf/source/fetched.hpp"
#include "qf/source/lib.hpp"

namespace qf::source::fetched {

namespace fs = std::filesystem;

namespace {

// A listed name used as a local file or folder name must be one plain path
// component: the listing comes from the server, and nothing it says may
// place a file outside the cache folder.
bool plain_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || c == '\0') return false;
    }
    return true;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

struct Item {
    std::string name;  // relative to the game folder, "/" between folder and file
    fs::path local;    // relative to the cache folder
    std::uint64_t size = 0;
};

// How deep module folders are looked for below the game folder and below
// the head's sibling folder: as deep as discovery looks on disk.
constexpr unsigned kModuleDepth = 4;
// Folder listings asked for while looking for module folders: a game
// folder holds a few dozen; a share listing more is not followed further.
constexpr std::size_t kMaxListings = 1000;

void skipped(const std::string& name) {
    qf::log::warn(kLogTarget, "skipping listed name {}: not a plain file name", qf::text::debug_quote(name));
}

// Finds the module folders of the game folder on the share the way
// discovery finds them on disk beside a head: a folder holding a
// "module.toml" is a module folder, whose ".toml" files are fetched and
// below which nothing is looked at; any other folder is looked into, down
// to kModuleDepth levels. Hidden folders and names that are no single
// plain path component are passed over.
class ModuleWalk {
public:
    ModuleWalk(const Access& access, std::vector<Item>& items) : access_(access), items_(items) {}

    // The module folders found ("" for the game folder itself).
    const std::set<std::string>& modules() const { return modules_; }
    // Whether every folder the walk would look into was listed.
    bool whole() const { return listings_ <= kMaxListings; }

    // `folder` ("" for the game folder itself, else "a/b") with its listing.
    IoResult<void> walk(const std::string& folder, const std::vector<Entry>& listing, unsigned depth,
                        const std::optional<std::string>& pass_over) {
        auto joined = [&](const std::string& name) { return folder.empty() ? name : folder + "/" + name; };
        const bool module = std::any_of(listing.begin(), listing.end(),
                                        [](const Entry& e) { return !e.is_dir && e.name == "module.toml"; });
        if (module) {
            modules_.insert(folder);
            for (const auto& f : listing) {
                if (f.is_dir || !ends_with(f.name, ".toml")) continue;
                if (!plain_component(f.name)) {
                    skipped(joined(f.name));
                    continue;
                }
                items_.push_back({joined(f.name), fs::path(joined(f.name)), f.size});
            }
            return {};
        }
        if (depth >= kModuleDepth) return {};
        std::vector<std::string> subs;
        for (const auto& e : listing) {
            if (!e.is_dir) continue;
            if (!plain_component(e.name)) {
                skipped(joined(e.name));
                continue;
            }
            if (e.name.front() == '.' || !qf::text::is_utf8(e.name)) continue;
            if (pass_over && joined(e.name) == *pass_over) continue;
            subs.push_back(e.name);
        }
        std::sort(subs.begin(), subs.end());
        subs.erase(std::unique(subs.begin(), subs.end()), subs.end());
        for (const auto& sub : subs) {
            auto inner = list(joined(sub));
            if (!inner) return std::unexpected(inner.error());
            if (!*inner) return {};
            if (auto r = walk(joined(sub), **inner, depth + 1, pass_over); !r) return r;
        }
        return {};
    }

    // The listing of a folder; nullopt once the listing budget is spent.
    IoResult<std::optional<std::vector<Entry>>> list(const std::string& folder) {
        if (listings_ >= kMaxListings) {
            if (listings_++ == kMaxListings)
                qf::log::warn(kLogTarget, "stopped looking for module folders after {} folder listings", kMaxListings);
            return std::optional<std::vector<Entry>>();
        }
        ++listings_;
        auto r = access_.list(folder);
        if (!r) return std::unexpected(r.error());
        return std::optional<std::vector<Entry>>(std::move(*r));
    }

private:
    const Access& access_;
    std::vector<Item>& items_;
    std::set<std::string> modules_;
    std::size_t listings_ = 0;
};

bool passed_over(const std::string& name) { return name.front() == '.' || !qf::text::is_utf8(name); }

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Makes the module folders of the cache folder those the share lists, so
// that discovery, which takes every module folder it finds beside the head,
// opens the package the share serves: looks where discovery looks (links
// included), and removes a module folder the share no longer has, whole,
// and a description file (".toml") of a listed module folder that the share
// no longer has. A link where discovery would look is removed itself, never
// followed: what it leads to is no part of the cache. When the share's
// folders were not all listed, no module folder is taken for gone.
class CachePrune {
public:
    CachePrune(const fs::path& cache, const std::set<std::string>& modules, const std::set<std::string>& files,
               bool whole)
        : cache_(cache), modules_(modules), files_(files), whole_(whole) {}

    void walk(const std::string& rel, unsigned depth, const std::optional<std::string>& pass_over) {
        const fs::path dir = rel.empty() ? cache_ : cache_ / rel;
        std::error_code ec;
        if (modules_.contains(rel)) {
            drop_descriptions(rel);
            return;
        }
        if (fs::is_regular_file(dir / "module.toml", ec)) {
            if (!whole_) return;
            if (rel.empty()) {
                drop_descriptions(rel);
            } else {
                fs::remove_all(dir, ec);
                if (ec) {
                    warn_kept(rel, ec);
                } else {
                    qf::log::info(kLogTarget, "removed the module folder {}: the share no longer has it",
                                  qf::text::debug_quote(rel));
                }
            }
            return;
        }
        if (depth >= kModuleDepth) return;
        std::vector<std::string> subs;
        for (const auto& name : folder_names(dir)) {
            const std::string inner = joined(rel, name);
            if (pass_over && inner == *pass_over) continue;
            if (unlinked(inner)) subs.push_back(name);
        }
        for (const auto& sub : subs) walk(joined(rel, sub), depth + 1, pass_over);
    }

    // True when a real folder stands at `rel` (a link there is removed).
    bool unlinked(const std::string& rel) {
        std::error_code ec;
        const fs::path at = cache_ / rel;
        const auto st = fs::symlink_status(at, ec);
        if (ec) return false;
        if (fs::is_symlink(st)) {
            if (fs::is_directory(at, ec)) {
                fs::remove(at, ec);
                if (ec) {
                    warn_kept(rel, ec);
                } else {
                    qf::log::info(kLogTarget, "removed the link {} from the cache folder", qf::text::debug_quote(rel));
                }
            }
            return false;
        }
        return fs::is_directory(st);
    }

private:
    // The names of the sub-folders (and links) discovery would look into, sorted.
    static std::vector<std::string> folder_names(const fs::path& dir) {
        std::vector<std::string> out;
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || passed_over(name)) continue;
            std::error_code e2;
            const auto st = it->symlink_status(e2);
            if (!e2 && (fs::is_directory(st) || fs::is_symlink(st))) out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    void drop_descriptions(const std::string& rel) {
        const fs::path dir = rel.empty() ? cache_ : cache_ / rel;
        std::vector<fs::path> stale;
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code e2;
            if (!ends_with(name, ".toml") || fs::is_directory(it->symlink_status(e2)) || e2) continue;
            if (!files_.contains(joined(rel, name))) stale.push_back(it->path());
        }
        for (const auto& f : stale) {
            std::error_code e2;
            fs::remove(f, e2);
            const std::string shown = joined(rel, f.filename().string());
            if (e2) {
                warn_kept(shown, e2);
            } else {
                qf::log::info(kLogTarget, "removed {} from the cache folder: the share no longer has it",
                              qf::text::debug_quote(shown));
            }
        }
    }

    static void warn_kept(const std::string& rel, const std::error_code& ec) {
        qf::log::warn(kLogTarget, "could not remove {} from the cache folder: {}", qf::text::debug_quote(rel),
                      IoError::from_errno(ec.value()).to_string());
    }

    const fs::path& cache_;
    const std::set<std::string>& modules_;
    const std::set<std::string>& files_;
    const bool whole_;
};

// What the cache keeps beside a fetched head, as ".<head>.listed": the
// size and modification time the listing gave it and, once the head is
// whole, its digest. A head is reused only when the listing still gives it
// that size and that time and its bytes still have that digest; a partial
// download is resumed only for the same size and time. A record that is
// torn or stale matches nothing, so it is written plainly.
struct HeadRecord {
    std::uint64_t size = 0;
    std::string modified;
    std::string sha256;
};

const qf::toml_in::Record<HeadRecord>& toml_record(std::type_identity<HeadRecord>) {
    static const qf::toml_in::Record<HeadRecord> r{"HeadRecord",
                                                   {qf::toml_in::required("size", &HeadRecord::size),
                                                    qf::toml_in::required("modified", &HeadRecord::modified),
                                                    qf::toml_in::defaulted("sha256", &HeadRecord::sha256)}};
    return r;
}

fs::path record_path(const fs::path& cache, std::string_view head_name) {
    // Appended piece by piece: g++ 12 warns on a prefix inserted by "+".
    std::string name(".");
    name += head_name;
    name += ".listed";
    return cache / name;
}

std::optional<HeadRecord> read_record(const fs::path& path) {
    auto text = qf::read_text_file(path, 4096);
    if (!text) return std::nullopt;
    auto rec = qf::toml_in::parse<HeadRecord>(*text);
    if (!rec) return std::nullopt;
    return std::move(*rec);
}

void write_record(const fs::path& path, const HeadRecord& rec) {
    qf::toml_out::Table doc;
    doc.set("size", rec.size);
    doc.set("modified", rec.modified);
    doc.set_nonempty("sha256", rec.sha256);
    const std::string text = qf::toml_out::render(doc);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    const bool ok = fd >= 0 && qf::write_all(fd, text).has_value();
    if (fd >= 0) ::close(fd);
    if (!ok) {
        std::error_code ec;
        fs::remove(path, ec);
        qf::log::warn(kLogTarget, "could not keep the record of the cached head: the next run fetches it again");
    }
}

std::optional<std::string> digest_of(const fs::path& path) {
    Sha256 state;
    if (!hash_file(state, path)) return std::nullopt;
    return state.finish_hex();
}

// Whether the head cached at `target` is the one the listing names.
bool head_is_listed(const fs::path& target, const Entry& listed, const std::optional<HeadRecord>& rec) {
    if (listed.modified.empty() || listed.size == 0 || !rec || rec->sha256.empty()) return false;
    if (rec->modified != listed.modified || rec->size != listed.size) return false;
    std::error_code ec;
    const auto st = fs::symlink_status(target, ec);
    if (ec || !fs::is_regular_file(st) || fs::file_size(target, ec) != listed.size || ec) return false;
    return digest_of(target) == rec->sha256;
}

}  // namespace

IoResult<fs::path> download_head(const Access& access, std::string_view head_name, const fs::path& cache,
                                 const HeadProgress& progress) {
    {
        std::error_code ec;
        fs::create_directories(cache, ec);
        if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    }
    auto top = access.list("");
    if (!top) return std::unexpected(top.error());

    const Entry* head = nullptr;
    for (const auto& e : *top) {
        if (e.name == head_name) {
            head = &e;
            break;
        }
    }
    if (!head) return std::unexpected(IoError{IoErrorKind::NotFound, 0, "на раздаче нет " + std::string(head_name)});
    if (!plain_component(head_name)) {
        qf::log::warn(kLogTarget, "skipping listed name {}: not a plain file name", qf::text::debug_quote(head_name));
        return std::unexpected(IoError{IoErrorKind::NotFound, 0, "на раздаче нет " + std::string(head_name)});
    }

    std::vector<Item> items;
    items.push_back({std::string(head_name), fs::path(std::string(head_name)), head->size});
    // Beside the head (its sibling folder passed over), then in the sibling
    // folder named like the head without its extension, as on disk.
    const std::string sibling = fs::path(std::string(head_name)).replace_extension().string();
    ModuleWalk modules(access, items);
    if (auto r = modules.walk("", *top, 0, sibling); !r) return std::unexpected(r.error());
    const bool sibling_listed = sibling != head_name && std::any_of(top->begin(), top->end(), [&](const Entry& e) {
        return e.is_dir && e.name == sibling;
    });
    if (sibling_listed) {
        auto inner = modules.list(sibling);
        if (!inner) return std::unexpected(inner.error());
        if (*inner) {
            if (auto r = modules.walk(sibling, **inner, 0, std::nullopt); !r) return std::unexpected(r.error());
        }
    }

    // The cache as discovery will see it holds the share's module folders
    // only, before anything new comes into it.
    {
        std::set<std::string> files;
        for (const auto& it : items) files.insert(it.name);
        CachePrune prune(cache, modules.modules(), files, modules.whole());
        prune.walk("", 0, sibling);
        if (sibling != head_name && plain_component(sibling) && prune.unlinked(sibling))
            prune.walk(sibling, 0, std::nullopt);
    }

    std::uint64_t total = 0;
    for (const auto& it : items) total += it.size;
    std::uint64_t done = 0;
    const fs::path record = record_path(cache, head_name);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (progress) progress(done, total, it.name);
        const fs::path target = cache / it.local;
        const bool is_head = i == 0;
        std::optional<HeadRecord> rec;
        if (is_head) rec = read_record(record);
        if (!is_head || !head_is_listed(target, *head, rec)) {
            if (is_head) {
                // A partial download resumes only from the bytes of this
                // very file of the share: any other is started afresh.
                const bool same = rec && !head->modified.empty() && rec->modified == head->modified &&
                                  rec->size == head->size;
                std::error_code ec;
                if (!same) {
                    fs::remove(temp_path(target, false), ec);
                    fs::remove(temp_path(target, true), ec);
                }
                if (head->modified.empty()) fs::remove(record, ec);
                else write_record(record, HeadRecord{head->size, head->modified, {}});
            }
            const std::uint64_t base = done;
            const std::uint64_t listed = it.size;
            auto r = fetch_watching(access, it.name, target, [&](std::uint64_t got, std::uint64_t) {
                if (progress) progress(base + std::min(got, listed), total, it.name);
            });
            if (!r) return std::unexpected(r.error());
            if (is_head && !head->modified.empty()) {
                if (auto digest = digest_of(target))
                    write_record(record, HeadRecord{head->size, head->modified, *digest});
            }
        }
        done += it.size;
    }
    if (progress) progress(total, total, "");
    return cache / fs::path(std::string(head_name));
}

}  // namespace qf::source::fetched

// The download of a package head and the description files of its module
// folders into a local cache folder.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "qf/common/files.hpp"
#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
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
// to kModuleDepth levels. Hidden folders and files and names that are no
// single plain path component are passed over.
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
                // Hidden names are passed over as hidden folders are: the
                // cache's own files (its book among them) are hidden.
                if (f.name.front() == '.') continue;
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

// The folder part of a cache-relative name ("" for a name at the top).
std::string folder_of(const std::string& rel) {
    const auto slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

// What the head downloads put into the cache folder, kept in it as
// ".qf-cache.toml": the folders they made (".", when they made the cache
// folder itself, stands for all of it), the module folders among what is
// theirs, and the files they fetched. Only what it names is ever removed or
// written over; a user's folder given as the cache keeps everything else.
// It grows before anything new is made and shrinks once a thing is gone,
// so whatever a stopped run left is still named.
struct CacheBook {
    std::set<std::string> folders;
    std::set<std::string> modules;
    std::set<std::string> files;

    bool operator==(const CacheBook&) const = default;

    // Whether `rel` is the cache's own: named, or below a folder it made.
    bool owns(const std::string& rel) const {
        if (folders.contains(".") || files.contains(rel)) return true;
        for (std::string at = rel; !at.empty(); at = folder_of(at))
            if (folders.contains(at) || modules.contains(at)) return true;
        return false;
    }

    // Forgets `rel` and everything named below it.
    void forget(const std::string& rel) {
        for (auto* set : {&folders, &modules, &files}) {
            set->erase(rel);
            for (auto it = set->lower_bound(rel + "/"); it != set->end() && it->starts_with(rel + "/");)
                it = set->erase(it);
        }
    }
};

struct CacheBookText {
    std::vector<std::string> folders;
    std::vector<std::string> modules;
    std::vector<std::string> files;
};

const qf::toml_in::Record<CacheBookText>& toml_record(std::type_identity<CacheBookText>) {
    static const qf::toml_in::Record<CacheBookText> r{
        "CacheBook",
        {qf::toml_in::defaulted("folders", &CacheBookText::folders),
         qf::toml_in::defaulted("modules", &CacheBookText::modules),
         qf::toml_in::defaulted("files", &CacheBookText::files)}};
    return r;
}

constexpr const char* kBookName = ".qf-cache.toml";
constexpr const char* kLockName = ".qf-cache.lock";

// Whether `rel` names one of the cache's own files, which nothing fetched
// may be: its book, its lock, a head's record.
bool cache_own(const std::string& rel) {
    if (rel == kBookName || rel == kLockName) return true;
    return rel.find('/') == std::string::npos && rel.starts_with('.') && ends_with(rel, ".listed");
}

// The book of the cache folder; nullopt when it has none. A name that is
// not a plain relative path (the file was edited) is not taken.
IoResult<std::optional<CacheBook>> read_book(const fs::path& cache) {
    const fs::path path = cache / kBookName;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return std::optional<CacheBook>();
    auto text = qf::read_text_file(path, 4 << 20);
    if (!text) return std::unexpected(text.error());
    auto parsed = qf::toml_in::parse<CacheBookText>(*text);
    if (!parsed)
        return std::unexpected(IoError::invalid_data(
            fmt::format("{}: {}", qf::text::from_utf8_lossy(path.native()), parsed.error().to_string())));
    CacheBook book;
    auto take = [](const std::vector<std::string>& names, std::set<std::string>& into) {
        for (const auto& n : names) {
            if (n == ".") into.insert(n);
            else if (auto safe = qf::safe_relative_name(n); safe && *safe == n && !cache_own(n)) into.insert(n);
        }
    };
    take(parsed->folders, book.folders);
    take(parsed->modules, book.modules);
    take(parsed->files, book.files);
    return std::optional<CacheBook>(std::move(book));
}

IoResult<void> write_book(const fs::path& cache, const CacheBook& book, const CacheKeeping& keeping) {
    qf::toml_out::Table doc;
    doc.set("folders", qf::toml_out::array_of({book.folders.begin(), book.folders.end()}, true));
    doc.set("modules", qf::toml_out::array_of({book.modules.begin(), book.modules.end()}, true));
    doc.set("files", qf::toml_out::array_of({book.files.begin(), book.files.end()}, true));
    const fs::path path = cache / kBookName;
    if (!keeping.write)
        return std::unexpected(IoError::other("no way to keep " + qf::text::from_utf8_lossy(path.native())));
    if (auto w = keeping.write(path, qf::toml_out::render(doc)); !w)
        return std::unexpected(IoError{w.error().kind, w.error().os_errno,
                                       fmt::format("{}: {}", qf::text::from_utf8_lossy(path.native()),
                                                   w.error().to_string())});
    return {};
}

// The real sub-folders of `dir` discovery would look into, sorted: links
// and hidden names passed over.
std::vector<std::string> real_folders(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || passed_over(name)) continue;
        std::error_code e2;
        if (fs::is_directory(it->symlink_status(e2)) && !e2) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The book of a folder that is the installer's own but has none yet (made
// by an older installer, or just now): all of it is the cache's, and its
// module folders are those discovery would take, links not followed.
void adopt(const fs::path& cache, const std::string& rel, unsigned depth, const std::optional<std::string>& pass_over,
           CacheBook& book) {
    const fs::path dir = rel.empty() ? cache : cache / rel;
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(dir / "module.toml", ec))) {
        if (!rel.empty()) book.modules.insert(rel);
        fs::directory_iterator it(dir, ec);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code e2;
            if (ends_with(name, ".toml") && fs::is_regular_file(it->symlink_status(e2)) && !e2)
                book.files.insert(joined(rel, name));
        }
        return;
    }
    if (depth >= kModuleDepth) return;
    for (const auto& name : real_folders(dir)) {
        const std::string inner = joined(rel, name);
        if (pass_over && inner == *pass_over) continue;
        book.folders.insert(inner);
        adopt(cache, inner, depth + 1, pass_over, book);
    }
}

IoError not_its_own(const fs::path& cache, const std::string& rel, bool ru) {
    const std::string folder = qf::text::debug_quote(qf::text::from_utf8_lossy(cache.native()));
    return IoError{IoErrorKind::AlreadyExists, 0,
                   ru ? fmt::format("в папке кэша {} уже есть {}, и её положил туда не установщик: выберите для кэша "
                                    "другую папку",
                                    folder, qf::text::debug_quote(rel))
                      : fmt::format("the cache folder {} already holds {}, which the installer did not put there: "
                                    "choose another folder for the cache",
                                    folder, qf::text::debug_quote(rel))};
}

// Adds to the book what fetching `items` makes in the cache folder, and
// refuses what would write over, or through, anything the cache did not
// put there (a file, a link, or a module folder not of its making) or one
// of the cache's own files.
IoResult<void> plan(const fs::path& cache, const std::vector<Item>& items, const std::set<std::string>& modules,
                    CacheBook& book, bool ru) {
    for (const auto& it : items) {
        const std::string rel = it.local.generic_string();
        if (cache_own(rel))
            return std::unexpected(IoError{
                IoErrorKind::InvalidInput, 0,
                ru ? fmt::format("{} — имя собственного файла кэша: так его не скачать", qf::text::debug_quote(rel))
                   : fmt::format("{} is the name of one of the cache's own files: it cannot be fetched",
                                 qf::text::debug_quote(rel))});
        std::string at;
        bool missing = false;
        for (const auto& part : qf::text::split(rel, '/')) {
            at = joined(at, std::string(part));
            std::error_code ec;
            const auto st = missing ? fs::file_status(fs::file_type::not_found) : fs::symlink_status(cache / at, ec);
            if (!fs::exists(st)) {
                missing = true;
                if (at != rel) book.folders.insert(at);
                continue;
            }
            const bool last = at == rel;
            const bool fits = last ? fs::is_regular_file(st) : fs::is_directory(st);
            if (!fits || (last && !book.owns(at))) return std::unexpected(not_its_own(cache, at, ru));
        }
        const std::string module = folder_of(rel);
        if (!module.empty() && modules.contains(module)) {
            std::error_code ec;
            if (fs::exists(fs::symlink_status(cache / module, ec)) && !book.owns(module))
                return std::unexpected(not_its_own(cache, module, ru));
            book.modules.insert(module);
        }
        book.files.insert(rel);
    }
    return {};
}

void warn_kept(const std::string& rel, const std::error_code& ec) {
    qf::log::warn(kLogTarget, "could not remove {} from the cache folder: {}", qf::text::debug_quote(rel),
                  IoError::from_errno(ec.value()).to_string());
}

// Makes the module folders of the cache folder those the share lists, so
// that discovery, which takes every module folder it finds beside the head,
// opens the package the share serves: a module folder of the cache's own
// the share no longer has is removed whole, with the folders the cache made
// for it that it leaves empty, and a description file (".toml") the cache
// fetched into a listed module folder (or the cache folder itself) that the
// share no longer has. Nothing on the way through a link is touched. When
// the share's folders were not all listed, no module folder is taken for gone.
void prune(const fs::path& cache, const std::set<std::string>& listed_modules, const std::set<std::string>& listed,
           bool whole, CacheBook& book) {
    auto reachable = [&](const std::string& rel) {
        std::error_code ec;
        return check_no_links(cache, rel).has_value() && fs::exists(fs::symlink_status(cache / rel, ec));
    };
    const std::vector<std::string> modules(book.modules.begin(), book.modules.end());
    for (const auto& m : modules) {
        if (!whole || listed_modules.contains(m) || !book.modules.contains(m)) continue;
        std::error_code ec;
        if (reachable(m) && fs::is_directory(fs::symlink_status(cache / m, ec))) {
            fs::remove_all(cache / m, ec);
            if (ec) {
                warn_kept(m, ec);
                continue;
            }
            qf::log::info(kLogTarget, "removed the module folder {}: the share no longer has it",
                          qf::text::debug_quote(m));
        }
        book.forget(m);
        for (std::string up = folder_of(m); !up.empty() && book.folders.contains(up); up = folder_of(up)) {
            if (!reachable(up) || !fs::is_directory(fs::symlink_status(cache / up, ec)) ||
                !fs::remove(cache / up, ec) || ec)
                break;  // not empty
            book.forget(up);
        }
    }
    const std::vector<std::string> files(book.files.begin(), book.files.end());
    for (const auto& f : files) {
        const std::string module = folder_of(f);
        if (!ends_with(f, ".toml") || listed.contains(f)) continue;
        if (!listed_modules.contains(module) && !(module.empty() && whole)) continue;
        std::error_code ec;
        if (reachable(f) && fs::is_regular_file(fs::symlink_status(cache / f, ec))) {
            fs::remove(cache / f, ec);
            if (ec) {
                warn_kept(f, ec);
                continue;
            }
            qf::log::info(kLogTarget, "removed {} from the cache folder: the share no longer has it",
                          qf::text::debug_quote(f));
        }
        book.files.erase(f);
    }
}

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
                                 const HeadProgress& progress, const CacheKeeping& keeping) {
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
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
    // only, before anything new comes into it; what it takes or makes for
    // them is in its book before it is there.
    {
        auto found = read_book(cache);
        if (!found) return std::unexpected(found.error());
        CacheBook book;
        if (*found) {
            book = std::move(**found);
        } else if (keeping.own_folder) {
            book.folders.insert(".");
            adopt(cache, "", 0, sibling, book);
            if (sibling != head_name && plain_component(sibling) &&
                fs::is_directory(fs::symlink_status(cache / sibling, ec))) {
                book.folders.insert(sibling);
                adopt(cache, sibling, 0, std::nullopt, book);
            }
        }
        const CacheBook before = book;
        if (auto p = plan(cache, items, modules.modules(), book, keeping.ru); !p) return std::unexpected(p.error());
        if (!*found || book != before) {
            if (auto w = write_book(cache, book, keeping); !w) return std::unexpected(w.error());
        }
        const CacheBook planned = book;
        std::set<std::string> files;
        for (const auto& it : items) files.insert(it.name);
        prune(cache, modules.modules(), files, modules.whole(), book);
        if (book != planned) {
            if (auto w = write_book(cache, book, keeping); !w) return std::unexpected(w.error());
        }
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

std::expected<CacheHold, CacheHold::Refusal> CacheHold::take(const fs::path& cache, bool ru) {
    const std::string shown = qf::text::from_utf8_lossy(cache.native());
    std::error_code ec;
    const bool existed = fs::exists(cache, ec);
    fs::create_directories(cache, ec);
    if (ec) {
        const IoError e = IoError::from_errno(ec.value());
        return std::unexpected(Refusal{false, IoError{e.kind, e.os_errno, shown + ": " + e.to_string()}});
    }
    const fs::path file = cache / kLockName;
    const std::string file_shown = qf::text::from_utf8_lossy(file.native());
    auto failed = [&](int err) {
        const IoError e = IoError::from_errno(err);
        return std::unexpected(Refusal{false, IoError{e.kind, e.os_errno, file_shown + ": " + e.to_string()}});
    };
    auto not_a_lock = [&](const struct stat& st) {
        const std::string why = !S_ISREG(st.st_mode)
                                    ? (ru ? std::string("это не обычный файл") : std::string("it is not a regular file"))
                                    : (ru ? std::string("у файла есть и другие имена (жёсткие ссылки)")
                                          : std::string("the file has other names too (hard links)"));
        return std::unexpected(Refusal{
            false, IoError{IoErrorKind::AlreadyExists, 0,
                           ru ? fmt::format("{}: {} — это не замок кэша установщика: выберите для кэша другую папку",
                                            file_shown, why)
                              : fmt::format("{}: {}, so it is not the installer's cache lock: choose another folder "
                                            "for the cache",
                                            file_shown, why)}});
    };
    // The lock is a file of one name, of the cache's own: a link is not
    // followed, and a file with another name (a hard link to one of the
    // user's files) is neither written nor taken. A lock file (or folder)
    // that a run leaving the folder removed under this one's open is made
    // again.
    for (int attempt = 0;; ++attempt) {
        constexpr int kOpen = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        bool made = true;
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpen, 0666);
        if (fd < 0 && errno == EEXIST) {
            made = false;
            fd = ::open(file.c_str(), O_RDWR | kOpen);
        }
        // Another user's lock file may be read-only to this one: a read-only
        // descriptor locks as well, it only cannot name its process.
        const bool writable = fd >= 0;
        if (fd < 0 && errno == EACCES) fd = ::open(file.c_str(), O_RDONLY | kOpen);
        if (fd < 0) {
            const int err = errno;
            if (err == ENOENT && attempt < 100) {
                // The folder too went with a run that made it and left it unused.
                fs::create_directories(cache, ec);
                continue;
            }
            return failed(err);
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            return failed(err);
        }
        if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
            ::close(fd);
            return not_a_lock(st);
        }
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            // Held: still the file at the name, with that name alone.
            struct stat now {};
            struct stat named {};
            const bool same = ::fstat(fd, &now) == 0 && ::lstat(file.c_str(), &named) == 0 &&
                              now.st_dev == named.st_dev && now.st_ino == named.st_ino;
            if (!same || now.st_nlink != 1) {
                ::close(fd);
                if (same && now.st_nlink > 1) return not_a_lock(now);
                if (attempt < 100) continue;
                return failed(EBUSY);
            }
            if (writable && ::ftruncate(fd, 0) == 0) (void)qf::pwrite_all(fd, fmt::format("{}\n", ::getpid()), 0);
            return CacheHold(fd, !existed, made, cache);
        }
        const int err = errno;
        if (err != EWOULDBLOCK) {
            ::close(fd);
            return failed(err);
        }
        char buf[32] = {};
        const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        ::close(fd);
        std::string process = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
        process = std::string(qf::text::trim(process.substr(0, process.find('\n'))));
        if (process.empty() ||
            !std::all_of(process.begin(), process.end(), [](char c) { return c >= '0' && c <= '9'; }))
            process = "?";
        return std::unexpected(Refusal{
            true,
            IoError{IoErrorKind::Other, 0,
                    ru ? fmt::format("Папка кэша «{}» занята другим установщиком (процесс {}). Повторите, когда "
                                     "закончит.",
                                     shown, process)
                       : fmt::format("The cache folder \"{}\" is in use by another installer (process {}). Try again "
                                     "once it has finished.",
                                     shown, process)}});
    }
}

void CacheHold::leave_unused() {
    if (fd_ < 0) return;
    std::error_code ec;
    if (made_lock_ && !fs::exists(fs::symlink_status(cache_ / kBookName, ec))) {
        // Removed while still held, and only while it is the file this
        // hold made: a run opening it meanwhile finds it gone once it holds
        // it, and takes the folder afresh.
        const fs::path file = cache_ / kLockName;
        struct stat held {};
        struct stat named {};
        if (::fstat(fd_, &held) == 0 && ::lstat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            ::unlink(file.c_str());
        if (made_) fs::remove(cache_, ec);  // only when empty
    }
    ::close(fd_);
    fd_ = -1;
}

CacheHold::~CacheHold() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace qf::source::fetched

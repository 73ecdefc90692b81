#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "qf/common/files.hpp"
#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/core/install_unpack.hpp"
#include "qf/core/preflight.hpp"
#include "qf/source/lib.hpp"

namespace qf::core::install {

namespace fs = std::filesystem;
using qf::IoError;
using qf::IoResult;
using qf::selfextract::header::ChunkContainer;
using qf::selfextract::header::ChunkMeta;
using qf::selfextract::header::FileMappingEntry;
using qf::selfextract::header::FileMode;

std::string_view module_of(std::string_view p) {
    const auto slash = p.find('/');
    return slash == std::string_view::npos ? p : p.substr(0, slash);
}

std::string_view name_of(std::string_view p) {
    const auto slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

IoError link_refused(const fs::path& where) {
    return IoError{qf::IoErrorKind::InvalidData, ELOOP,
                   fmt::format("refusing to write through {}: not a plain folder", where.string())};
}

// Opens (making when missing) one folder level below `parent` without
// following a link.
IoResult<Fd> open_dir_at(int parent, const std::string& name, const fs::path& shown) {
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(IoError::last_os_error());
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR) return std::unexpected(link_refused(shown));
        return std::unexpected(IoError::from_errno(err));
    }
    return Fd(fd);
}

// The folder that `rel` lies in below `root`, each level opened (and made
// where missing) without following a link; its shown path and `rel`'s last
// name beside it.
struct ParentBeneath {
    Fd dir;
    fs::path shown;
    std::string name;
};
IoResult<ParentBeneath> open_parent_beneath(const fs::path& root, std::string_view rel) {
    auto safe = qf::safe_relative(rel);
    if (!safe || safe->empty())
        return std::unexpected(IoError::invalid_data(fmt::format("unsafe path in the package: {}", rel)));
    std::vector<std::string> parts;
    for (const auto& c : *safe) parts.push_back(c.string());
    const int rfd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rfd < 0) return std::unexpected(IoError::last_os_error());
    ParentBeneath at{Fd(rfd), root, parts.back()};
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at.shown /= parts[i];
        auto next = open_dir_at(at.dir.get(), parts[i], at.shown);
        if (!next) return std::unexpected(next.error());
        at.dir = std::move(*next);
    }
    return at;
}

// Raw and batch files are written to a file of their own in a private
// folder of the unpack (one of the unpack's passes, made for the first such
// file), and renamed over their path below the install folder only once
// their digest matched: what stands at that path stays as it is until then.
// A staged file that is not placed is removed, and the folder goes with the
// unpack (or with the sweep of stale passes, after a crash).
class Staged;

class Staging {
public:
    explicit Staging(const fs::path& install_dir) : install_dir_(install_dir) {}
    Staging(const Staging&) = delete;
    const fs::path& install_dir() const { return install_dir_; }
    Staging& operator=(const Staging&) = delete;

    // A fresh staged file for `rel` (readable too when `readable`), and its
    // descriptor. The folders on the way to `rel` are made or opened now,
    // never through a link, as the file's own would be.
    IoResult<std::pair<Staged, int>> open(std::string_view rel, bool readable);
    void discard(const std::string& name) {
        std::lock_guard lk(mu_);
        if (pass_) ::unlinkat(pass_->fd(), name.c_str(), 0);
    }
    // The private folder goes; nothing is staged any more.
    void end() {
        std::lock_guard lk(mu_);
        pass_.reset();
    }

private:
    friend class Staged;
    IoResult<int> folder() {
        std::lock_guard lk(mu_);
        if (!pass_) {
            auto made = qf::source::PassFolder::make(install_dir_);
            if (!made) return std::unexpected(made.error());
            pass_.emplace(std::move(*made));
        }
        return pass_->fd();
    }

    const fs::path& install_dir_;
    std::mutex mu_;
    std::optional<qf::source::PassFolder> pass_;
    std::atomic<std::uint64_t> next_{0};
};

// A staged file, removed when it ends unless it was placed.
class Staged {
public:
    Staged(Staging& staging, int pass, std::string name, Fd folder, std::string final_name)
        : staging_(&staging), pass_(pass), name_(std::move(name)), folder_(std::move(folder)),
          final_(std::move(final_name)) {}
    Staged(Staged&& o) noexcept
        : staging_(std::exchange(o.staging_, nullptr)), pass_(o.pass_), name_(std::move(o.name_)),
          folder_(std::move(o.folder_)), final_(std::move(o.final_)) {}
    Staged& operator=(Staged&&) = delete;
    ~Staged() {
        if (staging_) staging_->discard(name_);
    }
    // Renames it over its path, in the folder opened for it: a link or a
    // file standing there is replaced, never written through.
    IoResult<void> place() {
        if (::renameat(pass_, name_.c_str(), folder_.get(), final_.c_str()) != 0)
            return std::unexpected(IoError::last_os_error());
        staging_ = nullptr;
        return {};
    }

private:
    Staging* staging_;
    int pass_;
    std::string name_;
    Fd folder_;
    std::string final_;
};

IoResult<std::pair<Staged, int>> Staging::open(std::string_view rel, bool readable) {
    auto at = open_parent_beneath(install_dir_, rel);
    if (!at) return std::unexpected(at.error());
    auto dir = folder();
    if (!dir) return std::unexpected(dir.error());
    std::string name = fmt::format("f{}", next_.fetch_add(1, std::memory_order_relaxed));
    const int access = readable ? O_RDWR : O_WRONLY;
    const int fd = ::openat(*dir, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    return std::pair<Staged, int>{Staged(*this, *dir, std::move(name), std::move(at->dir), std::move(at->name)), fd};
}

// Writes through a buffer of 8192 bytes; blocks at least that long go straight out.
class FileWriter {
public:
    // `kept`: the size of the file written over in place (0 for a new one);
    // what lies past the new end is cut off at `close`.
    FileWriter(int fd, std::uint64_t kept) : fd_(fd), kept_(kept) {}
    ~FileWriter() = default;

    IoResult<void> write(std::string_view data) {
        if (len_ + data.size() > sizeof buf_) {
            if (auto r = flush(); !r) return r;
        }
        if (data.size() >= sizeof buf_) return write_all(data);
        std::memcpy(buf_ + len_, data.data(), data.size());
        len_ += data.size();
        return {};
    }
    IoResult<void> flush() {
        if (len_ == 0) return {};
        auto r = write_all(std::string_view(buf_, len_));
        len_ = 0;
        return r;
    }
    // Sets the permission bits on the open file, never through its name.
    void set_mode(const fs::path& shown, std::optional<std::uint32_t> unix_mode) {
        restore_permissions(fd_.get(), shown, unix_mode);
    }
    IoResult<void> close() {
        if (auto r = flush(); !r) return r;
        if (!qf::settle_size(fd_.get(), pos_, kept_, pos_)) return std::unexpected(IoError::last_os_error());
        out_.done(fd_.get());
        if (::close(fd_.release()) != 0) return std::unexpected(IoError::last_os_error());
        return {};
    }

private:
    IoResult<void> write_all(std::string_view data) {
        if (auto r = qf::write_all(fd_.get(), data); !r) return r;
        out_.wrote(fd_.get(), pos_, data.size());
        pos_ += data.size();
        return {};
    }

    Fd fd_;
    std::uint64_t kept_;
    char buf_[8192];
    std::size_t len_ = 0;
    std::uint64_t pos_ = 0;
    qf::WriteOut out_;
};

// The bytes every write-behind buffer of one unpack may hold at once: a
// few large files decoded side by side share them, so the memory does not
// grow with the number of files in flight. A test's probe sets the bytes,
// sees each block the writers take, and is told what is left when the
// budget ends.
class BehindBudget {
public:
    BehindBudget(std::size_t bytes, std::optional<WriteBehindProbe> probe)
        : left_(probe ? probe->bytes : bytes), probe_(std::move(probe)) {}
    ~BehindBudget() {
        if (probe_ && probe_->at_end) probe_->at_end(left_.load());
    }
    BehindBudget(const BehindBudget&) = delete;
    BehindBudget& operator=(const BehindBudget&) = delete;

    bool take(std::size_t n) {
        std::size_t left = left_.load(std::memory_order_relaxed);
        while (left >= n)
            if (left_.compare_exchange_weak(left, left - n, std::memory_order_relaxed)) return true;
        return false;
    }
    void give(std::size_t n) { left_.fetch_add(n, std::memory_order_relaxed); }
    // On a writer's thread, before it writes a block handed over.
    void before_write() const {
        if (probe_ && probe_->before_write) probe_->before_write();
    }

private:
    std::atomic<std::size_t> left_;
    const std::optional<WriteBehindProbe> probe_;
};

// Writes a large file's decoded blocks on a thread of its own, so that its
// decoder (and the digest of its chunk, taken as the chunk is read) never
// waits on the write: a few buffers go round between the two, each paid
// for from the unpack's budget and paid back when it ends; with none to be
// had and nothing handed over, the block is written on the caller. The
// first failed write ends the writing, and every later block is refused
// with it. Without a thread the blocks are written on the caller.
class WriteBehind {
public:
    static constexpr std::size_t kBuffers = 4;

    WriteBehind(FileWriter& out, BehindBudget& budget) : out_(out), budget_(budget) {
        spare_.reserve(kBuffers);  // the thread gives buffers back without allocating
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ~WriteBehind() { (void)finish(); }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    IoResult<void> write(std::string_view block) {
        if (!thread_.joinable()) return out_.write(block);
        Buffer buf;
        {
            std::unique_lock lk(mu_);
            while (true) {
                if (error_) return std::unexpected(*error_);
                if (!spare_.empty()) {
                    buf = std::move(spare_.back());
                    spare_.pop_back();
                    if (buf.charge() >= block.size()) break;
                    buf = Buffer();  // too small for this block: paid back
                    continue;
                }
                if (held_ < kBuffers && budget_.take(block.size())) {
                    buf = Buffer(budget_, block.size());
                    break;
                }
                if (held_ == 0) {
                    // Nothing handed over: the thread is idle, the block
                    // goes out here.
                    lk.unlock();
                    auto w = out_.write(block);
                    lk.lock();
                    if (!w) error_ = w.error();
                    return w;
                }
                // One of ours comes back once the thread has written it.
                room_.wait(lk);
            }
        }
        buf.bytes.assign(block.data(), block.size());
        {
            std::lock_guard lk(mu_);
            full_.push_back(std::move(buf));
            ++held_;
        }
        work_.notify_one();
        return {};
    }
    // The file is given up: blocks handed over and not yet written are
    // left unwritten.
    void drop() {
        std::lock_guard lk(mu_);
        dropped_ = true;
    }
    // Waits until every block handed over is written (or dropped), and pays
    // the buffers back; the first failure.
    IoResult<void> finish() {
        if (thread_.joinable()) {
            {
                std::lock_guard lk(mu_);
                closing_ = true;
            }
            work_.notify_one();
            thread_.join();
        }
        spare_.clear();
        if (error_) return std::unexpected(*error_);
        return {};
    }

private:
    // Bytes paid for from the budget, paid back when the buffer ends.
    class Buffer {
    public:
        Buffer() = default;
        Buffer(BehindBudget& budget, std::size_t charge) : budget_(&budget), charge_(charge) {
            bytes.reserve(charge);
        }
        Buffer(Buffer&& o) noexcept
            : bytes(std::move(o.bytes)), budget_(std::exchange(o.budget_, nullptr)),
              charge_(std::exchange(o.charge_, 0)) {}
        Buffer& operator=(Buffer&& o) noexcept {
            if (this != &o) {
                pay_back();
                bytes = std::move(o.bytes);
                budget_ = std::exchange(o.budget_, nullptr);
                charge_ = std::exchange(o.charge_, 0);
            }
            return *this;
        }
        ~Buffer() { pay_back(); }
        std::size_t charge() const { return charge_; }

        std::string bytes;

    private:
        void pay_back() {
            bytes = std::string();
            if (budget_) budget_->give(charge_);
            budget_ = nullptr;
            charge_ = 0;
        }

        BehindBudget* budget_ = nullptr;
        std::size_t charge_ = 0;
    };

    void run() {
        std::unique_lock lk(mu_);
        while (true) {
            work_.wait(lk, [&] { return closing_ || !full_.empty(); });
            if (full_.empty()) return;
            Buffer buf = std::move(full_.front());
            full_.pop_front();
            const bool skip = error_.has_value() || dropped_;
            lk.unlock();
            if (!skip) budget_.before_write();
            IoResult<void> w = skip ? IoResult<void>{} : out_.write(buf.bytes);
            lk.lock();
            if (!w && !error_) error_ = w.error();
            spare_.push_back(std::move(buf));
            --held_;
            room_.notify_one();
        }
    }

    FileWriter& out_;
    BehindBudget& budget_;
    std::mutex mu_;
    std::condition_variable work_, room_;
    std::deque<Buffer> full_;
    std::vector<Buffer> spare_;
    std::size_t held_ = 0;  // buffers handed over and not yet back
    std::optional<IoError> error_;
    bool dropped_ = false;
    bool closing_ = false;
    std::thread thread_;
};

std::uint64_t size_of(const qf::source::ArchiveMap& map, const std::string& chunk) {
    auto it = map.chunks.find(chunk);
    return it == map.chunks.end() ? 0 : it->second.size_decompressed;
}

std::string id8(std::string_view id) { return std::string(id.substr(0, 8)); }

bool chosen(std::string_view path, const std::vector<std::string>& modules) {
    if (modules.empty()) return true;
    const auto m = module_of(path);
    return std::find(modules.begin(), modules.end(), m) != modules.end();
}

std::size_t module_index(std::string_view path, const std::vector<std::string>& modules) {
    const auto m = module_of(path);
    auto it = std::find(modules.begin(), modules.end(), m);
    return it == modules.end() ? 0 : static_cast<std::size_t>(it - modules.begin());
}

struct Labels {
    const char* chunk;
    const char* bundle;
    const char* block;
    const char* unpacked;
    const char* installed;
    const char* there;
    const char* assembled;
    const char* kept_out;
};

const Labels& labels(bool ru) {
    static const Labels kRu{"кусок",      "пачка файлов", "блок",      "уже распакован",
                            "уже стоит",  "уже на месте", "уже собран", "не распакован: это папка установщика"};
    static const Labels kEn{"chunk",         "a bundle of files", "block",
                            "already unpacked", "already installed", "already there",
                            "already assembled", "not unpacked: the installer's own folder"};
    return ru ? kRu : kEn;
}

IoError interrupted() { return IoError{qf::IoErrorKind::Interrupted, 0, "install cancelled"}; }

// Removes the file or link standing at `rel` below `root`, if any, never
// going through a link (the folders on the way opened as they stand, none
// made); a folder there stays.
void remove_beneath(const fs::path& root, std::string_view rel) {
    auto safe = qf::safe_relative(rel);
    if (!safe || safe->empty()) return;
    auto dir = qf::open_folder_beneath(root, safe->parent_path(), qf::Missing::Fail);
    if (!dir) return;
    const Fd folder(*dir);
    ::unlinkat(folder.get(), safe->filename().c_str(), 0);
}

bool is_set(const Flag& f) { return f && f->load(); }

}  // namespace

IoResult<int> create_beneath(const fs::path& root, std::string_view rel, std::uint64_t& kept, bool readable) {
    auto at = open_parent_beneath(root, rel);
    if (!at) return std::unexpected(at.error());
    const Fd& dir = at->dir;
    const char* name = at->name.c_str();
    const int access = readable ? O_RDWR : O_WRONLY;
    const int fresh = access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    kept = 0;
    int fd = ::openat(dir.get(), name, fresh, 0666);
    if (fd < 0 && errno == EEXIST) {
        // A plain file with no other name is written over; whatever else
        // stands there (a link, a file that other names share) is removed
        // and never written through.
        fd = qf::open_for_reuse(dir.get(), name, access, kept);
        if (fd < 0) {
            if (::unlinkat(dir.get(), name, 0) != 0 && errno != ENOENT) return std::unexpected(IoError::last_os_error());
            fd = ::openat(dir.get(), name, fresh, 0666);
        }
    }
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP || err == EEXIST) return std::unexpected(link_refused(at->shown / at->name));
        return std::unexpected(IoError::from_errno(err));
    }
    return fd;
}

void restore_permissions(int fd, const fs::path& path, std::optional<std::uint32_t> unix_mode) {
    if (!unix_mode) return;
    const std::uint32_t mode = *unix_mode & 0777;
    // On the file still open: its name may already stand for something else.
    if (::fchmod(fd, mode) != 0) {
        qf::log::warn(kLogTarget, "could not set mode {:o} on {}: {}", mode, path.string(),
                      IoError::last_os_error().to_string());
    }
}

// A file kept in place because its bytes are the package's gets the mode a
// file written afresh would end with: the archive map's or, without one,
// what creating it gives under the process's mask, with the execute bits the
// install's repair gives a fresh program or script. The repair itself looks
// only at files written during the run, and a kept file may be older.
// Listed in `into` when it does not have that mode yet.
void note_kept_mode(int fd, const struct stat& st, const std::string& at, std::optional<std::uint32_t> unix_mode,
                    std::vector<qf::source::KeptFile>& into) {
    std::uint32_t mode = unix_mode ? *unix_mode & 0777 : 0666 & ~static_cast<std::uint32_t>(qf::process_umask());
    if (!unix_mode) {
        unsigned char head[4];
        const ssize_t n = ::pread(fd, head, sizeof head, 0);
        const bool elf = n >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
        const bool script = n >= 2 && head[0] == '#' && head[1] == '!';
        if (elf || script) mode |= 0111;
    }
    if ((st.st_mode & 07777) != mode) into.push_back(qf::source::kept_as(at, st, mode));
}

std::optional<std::string> Destinations::place(std::string_view path) const {
    const auto slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view id = path.substr(0, slash);
    if (runtimes.contains(id)) return std::nullopt;
    auto at = qf::safe_relative_name(path.substr(slash + 1));
    if (!at) return std::nullopt;
    if (auto s = subpaths.find(id); s != subpaths.end() && !s->second.empty()) {
        auto sub = qf::safe_relative_name(s->second);
        if (!sub) return std::nullopt;
        *at = *sub + '/' + *at;
    }
    return at;
}

bool SkipPlan::standing(const std::vector<std::string>& chunks, const std::optional<fs::path>& on_disk,
                        std::optional<std::uint32_t> unix_mode) const {
    if (chunks.empty() || !installed || installed->empty()) return false;
    for (const auto& c : chunks)
        if (!installed->contains(c)) return false;
    if (!on_disk) return false;
    struct stat st {};
    if (::lstat(on_disk->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A file with another name (a hard link the user made) that is to get
    // another mode is written anew, as a compared file with another name
    // is: a mode set on it would be set through every name it has.
    if (unix_mode && st.st_nlink > 1 && (st.st_mode & 07777) != (*unix_mode & 0777)) return false;
    return !(touched && touched->contains(*on_disk));
}

bool SkipPlan::file_present(std::string_view path, const std::vector<std::string>& chunks, const Owners& owners,
                            std::size_t index, std::optional<std::uint32_t> unix_mode) const {
    if (chunks.empty() || !installed || installed->empty() || !resolve) return false;
    auto on_disk = resolve(path);
    if (!standing(chunks, on_disk, unix_mode)) return false;
    auto o = owners.find(on_disk->native());
    return o == owners.end() || o->second >= index;
}

bool SkipPlan::tar_present(const std::map<std::string, FileMappingEntry>& files, const std::string& chunk,
                           const Owners& owners, const std::vector<std::string>& modules) const {
    if (!installed || !installed->contains(chunk)) return false;
    for (const auto& [path, entry] : files) {
        if (entry.chunks.empty() || entry.chunks.front() != chunk) continue;
        if (!file_present(path, entry.chunks, owners, module_index(path, modules))) return false;
    }
    return true;
}

namespace {

bool is_tar_stream(const qf::source::ArchiveMap& map, const FileMappingEntry& e) {
    if (e.mode != FileMode::Stream || e.chunks.empty()) return false;
    auto it = map.chunks.find(e.chunks.front());
    return it != map.chunks.end() && it->second.container == ChunkContainer::Tar;
}

SkipPlan::Owners owners_of(const qf::source::ArchiveMap& map, const SkipPlan& plan,
                           const std::vector<std::string>& modules) {
    // What stays the same from one round to the next is looked at once:
    // each file's place (numbered), and whether the installed release's
    // file stands there. A round then decides as file_present and
    // tar_present would.
    constexpr std::size_t kNone = SIZE_MAX;
    struct File {
        std::size_t index = 0;
        std::size_t place = kNone;  // its place's number
        bool standing = false;
        bool chosen = false;
        const std::string* tar = nullptr;  // the tar chunk it is unpacked from
    };
    std::vector<File> files;
    files.reserve(map.files.size());
    std::unordered_map<std::string, std::size_t> numbers;
    std::vector<const std::string*> places;
    std::map<std::string_view, std::vector<std::size_t>> by_first;  // each chunk's files, by their first chunk
    for (const auto& [path, entry] : map.files) {
        File f;
        f.index = module_index(path, modules);
        f.chosen = chosen(path, modules);
        std::optional<fs::path> at = plan.resolve ? plan.resolve(path) : std::nullopt;
        if (is_tar_stream(map, entry)) f.tar = &entry.chunks.front();
        // A raw or batch file passed over is given the map's mode; a tar's
        // member keeps its own.
        f.standing = plan.standing(entry.chunks, at, f.tar ? std::nullopt : entry.unix_mode);
        if (at) {
            auto [it, fresh] = numbers.emplace(at->native(), places.size());
            if (fresh) places.push_back(&it->first);
            f.place = it->second;
        }
        if (!entry.chunks.empty()) by_first[entry.chunks.front()].push_back(files.size());
        files.push_back(f);
    }
    auto present = [](const File& f, const std::vector<std::size_t>& owners) {
        return f.standing && (owners[f.place] == kNone || owners[f.place] >= f.index);
    };
    std::vector<std::size_t> next(places.size(), kNone);
    while (true) {
        const std::vector<std::size_t> current = next;
        std::map<std::string_view, bool> tar_decided;
        for (const File& f : files) {
            if (!f.chosen) continue;
            bool here;
            if (f.tar) {
                auto d = tar_decided.find(*f.tar);
                if (d == tar_decided.end()) {
                    bool all = plan.installed && plan.installed->contains(*f.tar);
                    if (all)
                        for (const std::size_t k : by_first[*f.tar])
                            if (!present(files[k], current)) {
                                all = false;
                                break;
                            }
                    d = tar_decided.emplace(*f.tar, all).first;
                }
                here = d->second;
            } else {
                here = present(f, current);
            }
            if (here || f.place == kNone) continue;
            next[f.place] = std::min(next[f.place], f.index);
        }
        if (next == current) break;
    }
    SkipPlan::Owners out;
    for (std::size_t k = 0; k < places.size(); ++k)
        if (next[k] != kNone) out.emplace(*places[k], next[k]);
    return out;
}

using Fault = std::optional<qf::source::verify::VerifyError>;

// A failure of the source while it read `chunk`. A full disk, a cancel or an
// interrupted call is passed on as it is; for anything else the chunk is
// looked at, and when it is at fault the error is marked as damaged data and
// the fault kept for the caller.
IoError source_failure(const UnpackSource& source, const std::string& chunk, IoError e, Fault* fault) {
    if (e.stopped_or_full()) return e;
    if (auto f = qf::source::verify::chunk_fault(source, chunk, e)) {
        e.corrupt_data = true;
        if (fault) *fault = std::move(*f);
    }
    return e;
}

// What the unpack keeps about one tar chunk.
struct TarChunk {
    std::vector<const std::string*> members;  // every path the map places in it
    // The folders holding one of its members that are also folders on the
    // way to a raw or batch file: such a file waits for the chunk there.
    std::vector<std::string_view> shared_folders;
};

// The tar chunks of the map, by chunk id. Only the folders on the way to a
// raw or batch file are looked into for shared folders; a package of tar
// chunks alone has none, and its files cost nothing more than their place
// among the members.
std::map<std::string, TarChunk> tar_chunks(const qf::source::ArchiveMap& map) {
    std::map<std::string, TarChunk> out;
    std::set<std::string_view> file_folders;  // every folder above a raw or batch file
    auto is_tar = [&](const FileMappingEntry& entry) -> const std::string* {
        if (entry.mode != FileMode::Stream || entry.chunks.empty()) return nullptr;
        auto it = map.chunks.find(entry.chunks.front());
        return it != map.chunks.end() && it->second.container == ChunkContainer::Tar ? &it->first : nullptr;
    };
    for (const auto& [path, entry] : map.files) {
        if (const std::string* chunk = is_tar(entry)) {
            // Dropped by the unpack: never missing from the game folder.
            if (!qf::source::in_installer_folder(path)) out[*chunk].members.push_back(&path);
            continue;
        }
        std::string_view folder(path);
        for (auto slash = folder.rfind('/'); slash != std::string_view::npos; slash = folder.rfind('/')) {
            folder = folder.substr(0, slash);
            if (!file_folders.insert(folder).second) break;  // and the folders above it too
        }
    }
    // The files right in each such folder: in path order they lie between
    // "<folder>/" and "<folder>0" ('0' follows '/'), each subfolder's files
    // together, and those are passed over in one step.
    for (std::string_view folder : file_folders) {
        std::string key(folder);
        key += '/';
        auto it = map.files.lower_bound(key);
        key.back() = '0';
        const auto end = map.files.lower_bound(key);
        while (it != end) {
            const std::string& path = it->first;
            if (const auto slash = path.find('/', folder.size() + 1); slash != std::string::npos) {
                key.assign(path, 0, slash);
                key += '0';
                it = map.files.lower_bound(key);
                continue;
            }
            if (const std::string* chunk = is_tar(it->second)) {
                auto& folders = out[*chunk].shared_folders;
                if (folders.empty() || folders.back() != folder) folders.push_back(folder);
            }
            ++it;
        }
    }
    return out;
}

bool present_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The first path of `members` that is not on disk below `dir` after its
// chunk was unpacked, nor among those `kept` where they stood. A long name the tar writer cut and the name repair
// could not give back (two names sharing their cut form) stays under its cut
// name and is not missing.
const std::string* first_missing(const fs::path& dir, const std::vector<const std::string*>& members,
                                 const std::vector<std::string>& kept) {
    const std::set<std::string_view> left(kept.begin(), kept.end());  // left where they stood, matching
    for (const std::string* path : members) {
        if (present_no_follow(dir / *path) || left.contains(*path)) continue;
        if (path->size() > 100) {
            std::size_t cut = 100;
            while (cut > 0 && (static_cast<unsigned char>((*path)[cut]) & 0xC0) == 0x80) --cut;
            if (present_no_follow(dir / path->substr(0, cut))) continue;
        }
        return path;
    }
    return nullptr;
}

IoError naming(std::string_view what, const std::string& path, IoError e);

// The file already standing at a raw file's path, opened for reading, when
// it may be left in place should its bytes turn out to be the chunk's: a
// plain file of this user's with no other name and the size the map records
// (the one a killed run placed, or the release before). None otherwise.
std::optional<Fd> same_raw_file(const fs::path& install_dir, std::string_view rel, std::uint64_t size) {
    if (size == 0) return std::nullopt;
    auto at = open_parent_beneath(install_dir, rel);
    if (!at) return std::nullopt;
    const int fd = ::openat(at->dir.get(), at->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Fd same(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
        static_cast<std::uint64_t>(st.st_size) != size)
        return std::nullopt;
    return same;
}

// Copies `len` bytes from `at` of the file `from` (what matched of a file
// compared while its chunk decoded) to `write`, a block at a time, each with
// its offset.
IoResult<void> copy_matched(int from, std::uint64_t at, std::uint64_t len,
                            const std::function<IoResult<void>(std::string_view, std::uint64_t)>& write) {
    const std::span<char> buf = qf::read_back_buffer();
    for (std::uint64_t done = 0; done < len;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), len - done));
        const ssize_t n = ::pread(from, buf.data(), want, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(n < 0 ? IoError::last_os_error() : IoError::from_errno(EIO));
        if (auto w = write(std::string_view(buf.data(), static_cast<std::size_t>(n)), at + done); !w) return w;
        done += static_cast<std::uint64_t>(n);
    }
    return {};
}

// A batch file being written: its pieces are decoded by the pool, each
// written at its offset, and the digest follows the bytes in file order:
// whoever writes a block that lets the hashed prefix grow hashes it (the
// block itself, or what earlier pieces left on disk, read back). At most
// one thread hashes at a time; the others go on writing.
struct BatchFile {
    std::vector<std::uint64_t> offset;  // of each piece, from the map's sizes
    std::vector<std::uint64_t> length;
    std::uint64_t size = 0;

    std::mutex mu;
    bool opened = false;
    Fd fd;
    std::optional<Staged> staged;  // the file the pieces are written to
    // The file standing at the path, compared while `fd` is not open; open
    // until the batch file ends, its time of change when it was opened.
    Fd same;
    timespec same_mtime{};
    std::vector<std::uint64_t> written;  // bytes of each piece on disk so far
    std::size_t front = 0;               // the piece `hashed` lies in
    std::uint64_t hashed = 0;
    bool hashing = false;
    bool restart = false;  // the digest being taken is to start over
    std::atomic<bool> failed{false};
    std::unique_ptr<qf::source::Sha256> sha = std::make_unique<qf::source::Sha256>();

    // The end of the prefix written without a gap, from `hashed` on.
    std::uint64_t written_prefix() {
        while (front < written.size() && written[front] == length[front]) ++front;
        return front < written.size() ? offset[front] + written[front] : size;
    }

    // The staged file, -1 while the file is only compared.
    int fd_now() {
        std::lock_guard lk(mu);
        return fd.get();
    }

    // Whether the file is only compared, not staged (yet).
    bool comparing() {
        std::lock_guard lk(mu);
        return fd.get() < 0 && same.get() >= 0;
    }

    // Counts `n` bytes of piece `k` as landed when the file is still only
    // compared (they are the compared file's); false once it is staged.
    bool count_if_compared(std::size_t k, std::size_t n) {
        std::lock_guard lk(mu);
        if (fd.get() >= 0) return false;
        written[k] += n;
        return true;
    }

    // Stages the file after all (once): what every piece landed so far is
    // copied from the compared file, the rest is written there.
    IoResult<void> stage(Staging& staging, const std::string& rel) {
        std::lock_guard lk(mu);
        if (fd.get() >= 0) return {};
        auto made = staging.open(rel, true);
        if (!made) return std::unexpected(naming("create", rel, made.error()));
        Fd to(made->second);
        staged.emplace(std::move(made->first));
        const auto put = [&](std::string_view block, std::uint64_t at) { return qf::pwrite_all(to.get(), block, at); };
        for (std::size_t k = 0; k < written.size(); ++k)
            if (auto c = copy_matched(same.get(), offset[k], written[k], put); !c)
                return std::unexpected(naming("write", rel, std::move(c.error())));
        fd = std::move(to);
        return {};
    }

    // Records `block` written at `at` in piece `k` (`counted`: already
    // counted as landed) and lets the digest catch up.
    IoResult<void> landed(std::size_t k, std::uint64_t at, std::string_view block, bool counted = false) {
        std::unique_lock lk(mu);
        if (!counted) written[k] += block.size();
        if (hashing) return {};
        hashing = true;
        IoResult<void> r;
        while (r) {
            const std::uint64_t from = hashed, to = written_prefix();
            if (to <= from) break;
            // What landed is in the staged file, or (all of it while the
            // file is compared) in the compared one, which stays open.
            const int src = fd.get() >= 0 ? fd.get() : same.get();
            lk.unlock();
            if (from >= at && to <= at + block.size()) {
                sha->update(block.substr(from - at, to - from));
            } else {
                r = read_into_digest(src, from, to);
            }
            lk.lock();
            if (restart) {
                // A piece is being written again: what was just hashed may
                // be its old bytes.
                start_over();
                continue;
            }
            hashed = to;
        }
        hashing = false;
        return r;
    }

    // Piece `k` is written again from its start: its bytes on disk no longer
    // count, and a digest that took any of them starts over (reading back
    // what the other pieces wrote).
    void rewind(std::size_t k) {
        std::lock_guard lk(mu);
        written[k] = 0;
        if (hashing) {
            restart = true;  // the hashing thread starts over when it looks again
        } else if (hashed > offset[k]) {
            start_over();
        }
    }

private:
    // Under `mu`.
    void start_over() {
        restart = false;
        sha = std::make_unique<qf::source::Sha256>();
        hashed = 0;
        front = 0;
    }

    IoResult<void> read_into_digest(int src, std::uint64_t from, std::uint64_t to) {
        // The worker's one read-back buffer, not one per batch file (many
        // may be in flight at once): every worker may come to hash.
        const std::span<char> back = qf::read_back_buffer();
        while (from < to) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(back.size(), to - from));
            const ssize_t n = ::pread(src, back.data(), want, static_cast<off_t>(from));
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(IoError::last_os_error());
            }
            if (n == 0) return std::unexpected(IoError::other("batch file shorter than what was written to it"));
            sha->update(std::string_view(back.data(), static_cast<std::size_t>(n)));
            from += static_cast<std::uint64_t>(n);
        }
        return {};
    }
};

// One entry of the walk, in path order: a file or tar chunk skipped, or a
// unit the pool writes (a raw file, a tar chunk, or a batch file's pieces).
struct Unit {
    enum class Kind { Skip, Raw, Tar, Batch };
    Kind kind = Kind::Skip;
    const std::string* path = nullptr;  // the archive path (not of a tar chunk)
    // Where that file stands below the install folder: its archive path (in
    // its module's folder, where it is written), or its place while the
    // release's file there is compared with it.
    std::string at;
    // The place of the release's file of that name, when one may stand
    // there to be compared; and whether an earlier unpack may have left the
    // file at its archive path (its module's folder stood before this one).
    std::optional<std::string> place;
    bool own = false;
    const FileMappingEntry* entry = nullptr;
    std::string chunk;                  // of a raw file or tar chunk
    std::string note;                   // a skipped entry's Note
    std::optional<std::uint32_t> unix_mode;
    std::uint64_t size = 0;
    const std::vector<const std::string*>* members = nullptr;  // of a tar chunk
    std::unique_ptr<BatchFile> batch;

    // The cancel flag was clear once everything before it was settled: a
    // cancel coming later does not keep it from being started.
    std::atomic<bool> reached{false};
    bool announced = false;  // its events are sent
    std::size_t outstanding = 0;  // pool tasks not yet ended; guarded by the pool's lock
    bool done = false;            // guarded by the pool's lock
    std::mutex mu;                // the outcome, for a batch file's pieces
    IoResult<void> result;
    bool sink_failed = false;  // the write failed or stopped, not the source
    std::string failed_chunk;  // the chunk the source failed on
    std::uint64_t seen = 0;    // decompressed bytes the tar extraction reported
    const std::string* missing = nullptr;  // a file the tar chunk should have held
    qf::source::WrittenPaths wrote;        // what the tar chunk wrote, while it was little

    // Keeps the first failure of the unit.
    void fail(IoError e, bool sink, const std::string& chunk_id) {
        std::lock_guard lk(mu);
        if (!result) return;
        result = std::unexpected(std::move(e));
        sink_failed = sink;
        failed_chunk = chunk_id;
    }
};

// Work for the pool: a raw file or tar chunk whole, or one batch piece.
struct Task {
    Unit* unit = nullptr;
    std::size_t piece = 0;
    std::uint64_t size = 0;
    std::uint64_t seq = 0;
};

// Raw files, tar chunks and batch pieces are independent of each other: a
// few worker threads (at most one per core) write them while the pipeline
// thread walks the map, keeps the events in path order and settles each
// entry in turn. Large waiting tasks go first, the largest first, so a big
// file is not left as the last thing running. Memory stays bounded by the workers: a
// waiting task holds no buffer.
class UnitPool {
public:
    using Work = std::function<void(Task&)>;

    UnitPool(std::size_t threads, Work work) : work_(std::move(work)) {
        try {
            for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked (none at all: tasks run on the caller).
        }
    }
    ~UnitPool() {
        {
            std::lock_guard lk(mu_);
            closing_ = true;
        }
        jobs_.notify_all();
        for (auto& t : threads_) t.join();
    }
    UnitPool(const UnitPool&) = delete;
    UnitPool& operator=(const UnitPool&) = delete;

    std::size_t threads() const { return threads_.size(); }

    // Hands over every task of `u` (one, or one per batch piece).
    void push(Unit& u, const std::vector<std::uint64_t>& sizes) {
        if (threads_.empty()) {
            for (std::size_t k = 0; k < sizes.size(); ++k) {
                Task t{&u, k, sizes[k], 0};
                work_(t);
            }
            u.done = true;
            return;
        }
        {
            std::lock_guard lk(mu_);
            u.outstanding = sizes.size();
            if (sizes.empty()) u.done = true;
            for (std::size_t k = 0; k < sizes.size(); ++k) {
                queue_.push_back(Task{&u, k, sizes[k], seq_++});
                std::push_heap(queue_.begin(), queue_.end(), later);
            }
        }
        if (sizes.size() == 1) jobs_.notify_one();
        else jobs_.notify_all();
    }
    // True once the unit is done; false when `wait` passed first.
    bool wait(const Unit& u, std::chrono::milliseconds wait) {
        std::unique_lock lk(mu_);
        return finished_.wait_for(lk, wait, [&] { return u.done; });
    }

private:
    // Heap order: large tasks first, the largest first; the rest in the order
    // handed over (path order), so the entry settled next is soon written.
    static constexpr std::uint64_t kLarge = 16ull << 20;
    static std::uint64_t rank(const Task& t) { return t.size >= kLarge ? t.size : 0; }
    static bool later(const Task& a, const Task& b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        return a.seq > b.seq;
    }

    void run() {
        while (true) {
            Task t;
            {
                std::unique_lock lk(mu_);
                jobs_.wait(lk, [&] { return closing_ || !queue_.empty(); });
                if (queue_.empty()) return;
                std::pop_heap(queue_.begin(), queue_.end(), later);
                t = queue_.back();
                queue_.pop_back();
            }
            work_(t);
            bool ended = false;
            {
                std::lock_guard lk(mu_);
                if (--t.unit->outstanding == 0) {
                    t.unit->done = true;
                    ended = true;
                }
            }
            if (ended) finished_.notify_all();
        }
    }

    Work work_;
    std::mutex mu_;
    std::condition_variable jobs_;
    std::condition_variable finished_;
    std::vector<Task> queue_;
    std::uint64_t seq_ = 0;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

std::size_t pool_threads() {
    // Each working thread holds one decoder and its block buffers.
    constexpr std::size_t kMost = 8;
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores == 0 ? 1 : cores, 1, kMost);
}

// A failure to make or write the package's file `path` names it; its kind
// and error number stay (a full disk is still asked about).
IoError naming(std::string_view what, const std::string& path, IoError e) {
    e.message = fmt::format("could not {} {}: {}", what, path, e.message);
    return e;
}

// The file standing where a raw or batch file is compared with (see
// same_raw_file): at its archive path, where an earlier unpack left it, and
// else at its place, the release's file there. `u.at` gets where it stands.
std::optional<Fd> same_file(const fs::path& install_dir, Unit& u, std::uint64_t size) {
    if (u.own)
        if (auto same = same_raw_file(install_dir, *u.path, size)) return same;
    if (u.place)
        if (auto same = same_raw_file(install_dir, *u.place, size)) {
            u.at = *u.place;
            return same;
        }
    return std::nullopt;
}

// Writes piece `k` of a batch file at its offset, opening the file (staged,
// placed once the whole file's digest matched) for the first piece that
// starts.
void write_piece(const UnpackSource& source, Staging& staging, Unit& u, std::size_t k, const Flag& cancel,
                 const std::atomic<bool>& stop, std::atomic<std::uint64_t>& fresh) {
    BatchFile& b = *u.batch;
    const std::string& chunk = u.entry->chunks[k];
    auto stopped = [&] { return stop.load(std::memory_order_relaxed) || is_set(cancel) || b.failed.load(); };
    // The failure is kept before the other pieces are told: a piece that
    // stops on seeing it must not be the one the unit reports.
    auto fail = [&](IoError e, bool sink) {
        u.fail(std::move(e), sink, chunk);
        b.failed.store(true);
    };
    if (stop.load() || b.failed.load() || (is_set(cancel) && !u.reached.load())) {
        fail(interrupted(), true);
        return;
    }
    {
        std::lock_guard lk(b.mu);
        if (!b.opened) {
            b.opened = true;
            // The file standing there is compared first: while every piece
            // matches it, nothing is written (see BatchFile::stage).
            struct stat st {};
            if (auto same = same_file(staging.install_dir(), u, b.size); same && ::fstat(same->get(), &st) == 0) {
                b.same = std::move(*same);
                b.same_mtime = st.st_mtim;
            } else {
                // Readable: the digest may read back what other pieces wrote.
                auto fd = staging.open(*u.path, true);
                if (!fd) {
                    fail(naming("create", *u.path, fd.error()), true);
                    return;
                }
                b.fd = Fd(fd->second);
                b.staged.emplace(std::move(fd->first));
            }
        }
        if (b.fd.get() < 0 && b.same.get() < 0) return;  // another piece failed to open it
    }
    const std::uint64_t start = b.offset[k], length = b.length[k];
    // A piece read as it downloads may turn out damaged or broken off at its
    // end, after its bytes were written: it is written once more from a new
    // download. Bytes counted on the first pass are not counted again.
    std::uint64_t counted = 0;
    for (int pass = 1;; ++pass) {
        std::uint64_t at = start;
        bool sink_failed = false;
        qf::WriteOut out;
        auto r = source.decompress_chunk_following(chunk, [&](std::string_view block) -> IoResult<void> {
            if (stopped()) {
                sink_failed = true;
                return std::unexpected(interrupted());
            }
            if (at - start + block.size() > length) {
                sink_failed = true;
                return std::unexpected(IoError::other(fmt::format(
                    "file {} chunk {} holds more than the {} bytes its map records", *u.path, chunk, length)));
            }
            bool counted_here = false;
            if (b.comparing()) {
                counted_here = qf::file_holds(b.same.get(), block, at) && b.count_if_compared(k, block.size());
                if (!counted_here)
                    if (auto st = b.stage(staging, *u.path); !st) {
                        sink_failed = true;
                        return st;
                    }
            }
            if (!counted_here) {
                const int fd = b.fd_now();
                if (auto w = qf::pwrite_all(fd, block, at); !w) {
                    sink_failed = true;
                    return std::unexpected(naming("write", *u.path, std::move(w.error())));
                }
                out.wrote(fd, at, block.size());
            }
            const std::uint64_t here = at;
            at += block.size();
            if (at - start > counted) {
                fresh.fetch_add(at - start - counted, std::memory_order_relaxed);
                counted = at - start;
            }
            if (auto h = b.landed(k, here, block, counted_here); !h) {
                sink_failed = true;
                return h;
            }
            return {};
        });
        if (!r) {
            if (pass == 1 && qf::source::worth_a_new_download(r.error()) && !sink_failed && !stopped()) {
                qf::log::warn(kLogTarget, "{}: piece {} {} — writing it again from a new download", *u.path, k + 1,
                              r.error().to_string());
                b.rewind(k);
                continue;
            }
            fail(std::move(r.error()), sink_failed);
            return;
        }
        if (const int fd = b.fd_now(); fd >= 0) out.done(fd);
        // A piece that ends short is damaged data, as one that goes on too long is.
        if (at - start != length) fail(qf::source::decoded_too_short(length, at - start), false);
        return;
    }
}

// Raw files from this size on are written behind their decoder.
constexpr std::uint64_t kWriteBehind = 16ull << 20;
// What all their write-behind buffers hold at most, together.
constexpr std::size_t kWriteBehindBytes = 2u << 20;

std::mutex g_probe_mu;
std::optional<WriteBehindProbe> g_probe;

// Writes one raw file or tar chunk on a worker thread; `stop` is the cancel
// flag or the pipeline's own stop, tested before the unit and before every block.
void write_unit(const UnpackSource& source, const fs::path& install_dir, Staging& staging, Unit& u, const Flag& cancel,
                const std::atomic<bool>& stop, std::atomic<std::uint64_t>& fresh,
                qf::source::FolderModes& folder_modes, BehindBudget& budget) {
    if (stop.load() || (is_set(cancel) && !u.reached.load())) {
        u.sink_failed = true;
        u.result = std::unexpected(interrupted());
        return;
    }
    if (u.kind == Unit::Kind::Tar) {
        auto r = source.extract_chunk_to_progress(
            u.chunk, install_dir,
            [&](std::uint64_t n) {
                u.seen += n;
                fresh.fetch_add(n, std::memory_order_relaxed);
            },
            &folder_modes, &u.wrote);
        if (!r) {
            u.result = std::move(r);
            return;
        }
        if (u.members) u.missing = first_missing(install_dir, *u.members, u.wrote.kept);
        if (u.missing) return;
        // A file left at its place, every byte the chunk's: what an earlier
        // unpack left at its archive path must not follow it there.
        if (u.own)
            for (const auto& entry : u.wrote.kept_elsewhere) remove_beneath(install_dir, entry);
        return;
    }
    // A chunk read as it downloads may turn out damaged or broken off at its
    // end, after its bytes were written: the file is then written once more
    // from a new download. Bytes counted on the first pass are not counted
    // again. Each pass writes a staged file of its own, placed over the
    // file's path once the stream ended with its digest matched.
    std::uint64_t counted = 0;
    auto writing = [&](IoError e) { return std::unexpected(naming("write", *u.path, std::move(e))); };
    for (int pass = 1;; ++pass) {
        // The file standing there is compared first: while its bytes are
        // the chunk's, nothing is written; the first that differs stages
        // the file after all, with what matched copied from it.
        std::optional<Fd> same = pass == 1 ? same_file(install_dir, u, u.size) : std::nullopt;
        struct stat before {};
        if (same && ::fstat(same->get(), &before) != 0) same.reset();
        std::optional<Staged> staged;
        std::optional<FileWriter> out;
        // A large file is written behind its decoder; a small one on this thread.
        std::optional<WriteBehind> behind;
        auto stage = [&](std::uint64_t matched) -> IoResult<void> {
            auto fd = staging.open(*u.path, false);
            if (!fd) return std::unexpected(naming("create", *u.path, fd.error()));
            staged.emplace(std::move(fd->first));
            out.emplace(fd->second, 0);
            if (matched > 0)
                if (auto c = copy_matched(same->get(), 0, matched,
                                          [&](std::string_view block, std::uint64_t) { return out->write(block); });
                    !c)
                    return writing(std::move(c.error()));
            same.reset();
            u.at = *u.path;
            if (u.size >= kWriteBehind) behind.emplace(*out, budget);
            return {};
        };
        if (!same)
            if (auto s = stage(0); !s) {
                u.sink_failed = true;
                u.result = std::unexpected(std::move(s.error()));
                return;
            }
        std::uint64_t at = 0;
        auto r = source.decompress_chunk_following(u.chunk, [&](std::string_view block) -> IoResult<void> {
            if (stop.load(std::memory_order_relaxed) || is_set(cancel)) {
                u.sink_failed = true;
                return std::unexpected(interrupted());
            }
            if (same && !(at + block.size() <= u.size && qf::file_holds(same->get(), block, at)))
                if (auto s = stage(at); !s) {
                    u.sink_failed = true;
                    return s;
                }
            if (!same)
                if (auto w = behind ? behind->write(block) : out->write(block); !w) {
                    u.sink_failed = true;
                    return writing(std::move(w.error()));
                }
            at += block.size();
            if (at > counted) {
                fresh.fetch_add(at - counted, std::memory_order_relaxed);
                counted = at;
            }
            return {};
        });
        if (behind) {
            // A file that failed is written again from its start, or not at
            // all: what is still handed over need not reach the disk.
            if (!r) behind->drop();
            auto w = behind->finish();
            if (r && !w) {
                u.sink_failed = true;
                r = writing(std::move(w.error()));
            }
        }
        if (!r) {
            if (pass == 1 && r.error().fetch_again && !u.sink_failed && !stop.load() && !is_set(cancel)) {
                qf::log::warn(kLogTarget, "{}: {} — writing it again from a new download", *u.path,
                              r.error().to_string());
                continue;
            }
            u.result = std::move(r);
            return;
        }
        if (at != u.size) {
            // The stream ended short of the size the map records: damaged
            // data, as one that goes on past it is.
            u.result = std::unexpected(qf::source::decoded_too_short(u.size, at));
            return;
        }
        if (same) {
            // Every byte matched, and the digest: the file stays as it is.
            struct stat st {};
            if (::fstat(same->get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == u.size &&
                st.st_mtim.tv_sec == before.st_mtim.tv_sec && st.st_mtim.tv_nsec == before.st_mtim.tv_nsec) {
                note_kept_mode(same->get(), st, u.at, u.unix_mode, u.wrote.unsettled);
                // Left at its place: what an earlier unpack left at its
                // archive path must not follow it there.
                if (u.own && u.at != *u.path) remove_beneath(install_dir, *u.path);
                return;
            }
            u.sink_failed = true;
            u.result = writing(IoError{qf::IoErrorKind::Other, EAGAIN, "it changed while its bytes were compared"});
            return;
        }
        out->set_mode(install_dir / u.at, u.unix_mode);
        if (auto c = out->close(); !c) {
            u.sink_failed = true;
            u.result = writing(std::move(c.error()));
        } else if (auto p = staged->place(); !p) {
            u.sink_failed = true;
            u.result = std::unexpected(naming("create", *u.path, std::move(p.error())));
        }
        return;
    }
}

// Lets the ledger flush in the background for one unpack; on the way out
// a flush still running is waited for.
class BackgroundFlush {
public:
    explicit BackgroundFlush(resume::Ledger& l) : ledger_(l) { ledger_.flush_in_background(true); }
    ~BackgroundFlush() { ledger_.flush_in_background(false); }
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

private:
    resume::Ledger& ledger_;
};

}  // namespace

void write_behind_probe_for_tests(std::optional<WriteBehindProbe> probe) {
    std::lock_guard lk(g_probe_mu);
    g_probe = std::move(probe);
}

namespace {

// The places of the chosen modules' files where the release's file of that
// name may stand, to be compared with it: only below a folder (or at a
// file) that stands at the top of the install folder, so a fresh install
// looks for none. Where two modules' files meet (one place, or a file at the
// place of the other's folder) neither is compared there: the moves at the
// unpack's end settle them in the modules' order. A place is worked out
// when asked, not kept for every file.
class Places {
public:
    Places(const qf::source::ArchiveMap& map, const std::vector<std::string>& modules, const Placement* place,
           const fs::path& install_dir)
        : place_(place && place->at ? place : nullptr) {
        if (!place_) return;
        std::set<std::string_view> placed;  // the modules with a file at a place that stands
        for (const auto& [path, entry] : map.files) {
            if (!chosen(path, modules)) continue;
            auto at = place_->at(path);
            if (!at || *at == path) continue;
            const std::string_view top = std::string_view(*at).substr(0, at->find('/'));
            auto it = tops_.find(top);
            if (it == tops_.end())
                it = tops_.emplace(std::string(top), present_no_follow(install_dir / std::string(top))).first;
            if (it->second) placed.insert(module_of(path));
        }
        any_ = !placed.empty();
        if (placed.size() > 1) meet_ = meeting(map, modules);
    }

    // Whether any file has a place to be compared at.
    bool any() const { return any_; }

    std::optional<std::string> of(std::string_view path) const {
        if (!any_) return std::nullopt;
        auto at = place_->at(path);
        if (!at || *at == path) return std::nullopt;
        auto top = tops_.find(std::string_view(*at).substr(0, at->find('/')));
        if (top == tops_.end() || !top->second || meet_.contains(path)) return std::nullopt;
        return at;
    }

private:
    // The archive paths whose places another module's files meet.
    std::set<std::string, std::less<>> meeting(const qf::source::ArchiveMap& map,
                                               const std::vector<std::string>& modules) const {
        static constexpr std::string_view kMany = "/";  // no module's name
        auto take = [](std::map<std::string, std::string_view, std::less<>>& by, std::string_view at,
                       std::string_view module) {
            auto [it, fresh] = by.emplace(std::string(at), module);
            if (!fresh && it->second != module) it->second = kMany;
        };
        std::map<std::string, std::string_view, std::less<>> files, folders;  // place → its module, or kMany
        std::vector<std::pair<std::string_view, std::string>> all;
        for (const auto& [path, entry] : map.files) {
            if (!chosen(path, modules)) continue;
            auto at = place_->at(path);
            if (!at || *at == path) continue;
            const std::string_view module = module_of(path);
            take(files, *at, module);
            for (auto slash = at->rfind('/'); slash != std::string::npos; slash = at->rfind('/', slash - 1)) {
                take(folders, std::string_view(*at).substr(0, slash), module);
                if (slash == 0) break;
            }
            all.emplace_back(path, std::move(*at));
        }
        auto others = [](const std::map<std::string, std::string_view, std::less<>>& by, std::string_view at,
                         std::string_view module) {
            auto it = by.find(at);
            return it != by.end() && it->second != module;
        };
        std::set<std::string, std::less<>> out;
        for (const auto& [path, place] : all) {
            const std::string_view module = module_of(path);
            const std::string_view at = place;
            bool meets = others(files, at, module) || others(folders, at, module);
            for (auto slash = at.rfind('/'); !meets && slash != std::string_view::npos && slash > 0;
                 slash = at.rfind('/', slash - 1))
                meets = others(files, at.substr(0, slash), module);
            if (meets) out.emplace(path);
        }
        return out;
    }

    const Placement* place_;
    std::map<std::string, bool, std::less<>> tops_;  // a first component of a place → it stands
    bool any_ = false;
    std::set<std::string, std::less<>> meet_;
};

// One unpack of a version 3 map. Entries are walked in path order and
// planned ahead of the one being settled; the units among them are handed
// to the pool as they are planned. The oldest entry is settled first: its
// events, bytes, credit and ledger entry, or its failure. An entry counts
// only when the cancel flag was still clear once everything before it was
// settled, as if the entries had been written one after the other
// (`reached`: it passed that test).
class Walk {
public:
    Walk(const UnpackSource& source, const fs::path& install_dir, ByteMeter& meter, const Flag& cancel,
         const std::vector<std::string>& modules, bool ru_flag, resume::Ledger& ledger, const SkipPlan* skip,
         Fault* fault, UnpackRoom* room, const Placement* place)
        : source_(source),
          map_(source.archive_map()),
          install_dir_(install_dir),
          meter_(meter),
          cancel_(cancel),
          modules_(modules),
          l_(labels(ru_flag)),
          progress_(meter.progress()),
          ledger_(ledger),
          skip_(skip),
          fault_(fault),
          room_(room),
          owners_(skip ? owners_of(map_, *skip, modules) : SkipPlan::Owners{}),
          places_(map_, modules, place, install_dir),
          kept_(place ? place->kept : nullptr),
          own_(folders_standing(map_, modules, install_dir)),
          tars_(tar_chunks(map_)),
          background_(ledger),
          behind_budget_(budget()),
          it_(map_.files.begin()) {
        // An unpack run again looks at every file it keeps again.
        if (kept_) kept_->clear();
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    IoResult<void> run() {
        // What a pass of an earlier run held back for its check never counts:
        // moved aside at once, deleted beside the unpack.
        sweep_.emplace(install_dir_, [this] { return is_set(cancel_); });
        while (true) {
            plan_ahead();
            if (ahead_.empty()) return finish();
            Unit& u = *ahead_.front();
            if (!u.reached.load()) {
                if (is_set(cancel_)) return leave(std::unexpected(interrupted()));
                u.reached.store(true);
            }
            if (!u.announced) {
                announce(u);
                u.announced = true;
            }
            wait_for(u);
            auto r = settle(u);
            if (!r) return leave(std::move(r));  // the entry is still ahead: counted as left
            ahead_.pop_front();
            ++settled_;
            release_held();
        }
    }

private:
    static constexpr std::size_t kAhead = 1024;

    struct Held {
        Unit* unit;
        std::vector<std::uint64_t> sizes;
        std::uint64_t after;  // position that must be settled first
    };

    static BehindBudget budget() {
        std::lock_guard lk(g_probe_mu);
        return BehindBudget(kWriteBehindBytes, g_probe);
    }

    // ---- places -------------------------------------------------------------

    // The chosen modules whose folders stand in the install folder as the
    // unpack begins: only there can an earlier unpack have left a file.
    static std::set<std::string, std::less<>> folders_standing(const qf::source::ArchiveMap& map,
                                                               const std::vector<std::string>& modules,
                                                               const fs::path& install_dir) {
        std::set<std::string, std::less<>> seen, out;
        for (const auto& [path, entry] : map.files) {
            const std::string_view m = module_of(path);
            if (m.empty() || m.size() == path.size() || !chosen(path, modules) || seen.contains(m)) continue;
            seen.emplace(m);
            if (present_no_follow(install_dir / std::string(m))) out.emplace(m);
        }
        return out;
    }

    // ---- the steps -------------------------------------------------------------

    // Plans entries until enough are ahead, the map ends, an entry fails to
    // plan, or the cancel flag is set.
    void plan_ahead() {
        while (it_ != map_.files.end() && !planned_error_ && ahead_.size() < kAhead && !is_set(cancel_)) plan_one();
    }

    // Nothing is left ahead: the walk ends with what stopped the planning,
    // or done.
    IoResult<void> finish() {
        if (planned_error_) return leave(std::unexpected(std::move(*planned_error_)));
        if (is_set(cancel_) && it_ != map_.files.end()) return leave(std::unexpected(interrupted()));
        // Every file is written: the chunks an earlier run of this install
        // used up go as this run's own did.
        for (const auto& c : carried_) source_.used_earlier(c);
        return leave({});
    }

    // Waits for the unit's pool tasks, passing the bytes on meanwhile.
    void wait_for(Unit& u) {
        if (u.kind == Unit::Kind::Skip) return;
        while (!pool_->wait(u, std::chrono::milliseconds(25))) pump();
        pump();
    }

    // Every way out waits for the units still running; none of them counts.
    IoResult<void> leave(IoResult<void> r) {
        if (!r) stop_.store(true);
        if (!r && room_ && (r.error().os_errno == ENOSPC || r.error().os_errno == EDQUOT)) room_->left = left_to_write();
        for (auto& h : held_) h.unit->kind = Unit::Kind::Skip;  // never handed over: nothing to wait for
        held_.clear();
        while (!ahead_.empty()) {
            if (pool_ && ahead_.front()->kind != Unit::Kind::Skip)
                while (!pool_->wait(*ahead_.front(), std::chrono::milliseconds(25))) {
                }
            ahead_.pop_front();
        }
        fresh_.store(0);
        folder_modes_.apply();
        staging_.end();
        if (sweep_) sweep_->join();
        qf::source::clear_stale_passes(install_dir_);
        return r;
    }

    // What the entries not settled that the walk writes still take on the
    // disk: those ahead whole (written in part or not at all), and the rest
    // of the map as planning them would find it. Each file takes whole
    // blocks. The files standing at their places stay beside the new ones
    // until the unpack has ended and free nothing; only what an earlier
    // unpack left at an archive path is written over in place.
    std::uint64_t left_to_write() const {
        constexpr std::uint64_t kBlock = 4096;
        auto blocks = [](std::uint64_t n) { return (n + kBlock - 1) / kBlock * kBlock; };
        auto on_disk = [&](const std::string& rel) -> std::uint64_t {
            struct stat st {};
            if (::lstat((install_dir_ / rel).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
            return static_cast<std::uint64_t>(st.st_blocks) * 512;
        };
        // What an earlier unpack left at the archive path.
        auto standing = [&](const std::string& path) -> std::uint64_t {
            return own_.contains(module_of(path)) ? on_disk(path) : 0;
        };
        auto tar_old = [&](const std::string& chunk) {
            std::uint64_t old = 0;
            if (auto t = tars_.find(chunk); t != tars_.end())
                for (const std::string* m : t->second.members) old += standing(*m);
            return old;
        };
        auto tar_cost = [&](const std::string& chunk, std::uint64_t size) {
            auto t = tars_.find(chunk);
            return size + (t == tars_.end() ? 1 : t->second.members.size()) * kBlock;
        };
        std::uint64_t added = 0;
        auto entry_takes = [&](std::uint64_t fresh, std::uint64_t old) {
            if (fresh > old) added += fresh - old;
        };
        std::set<std::string> tars;
        for (const auto& u : ahead_) {
            if (u->kind == Unit::Kind::Skip) continue;
            if (u->kind == Unit::Kind::Tar) entry_takes(tar_cost(u->chunk, u->size), tar_old(u->chunk));
            else entry_takes(blocks(u->size), standing(*u->path));
        }
        for (auto it = it_; it != map_.files.end(); ++it) {
            const auto& [path, entry] = *it;
            if (!chosen(path, modules_) || entry.chunks.empty()) continue;
            const bool present = skip_ && skip_->file_present(path, entry.chunks, owners_,
                                                              module_index(path, modules_), entry.unix_mode);
            if (entry.mode == FileMode::Batch) {
                if (ledger_.done.contains(path) || present) continue;
                std::uint64_t size = 0;
                for (const auto& c : entry.chunks) size += size_of(map_, c);
                entry_takes(blocks(size), standing(path));
                continue;
            }
            const std::string& chunk = entry.chunks.front();
            auto meta = map_.chunks.find(chunk);
            if (meta == map_.chunks.end()) continue;
            if (meta->second.container == ChunkContainer::Raw) {
                if (!ledger_.done.contains(path) && !present)
                    entry_takes(blocks(meta->second.size_decompressed), standing(path));
                continue;
            }
            if (tars_met_.contains(chunk) || !tars.insert(chunk).second || ledger_.done.contains(chunk)) continue;
            if (skip_ && skip_->tar_present(map_.files, chunk, owners_, modules_)) continue;
            entry_takes(tar_cost(chunk, meta->second.size_decompressed), tar_old(chunk));
        }
        return added;
    }

    // ---- planning --------------------------------------------------------------

    // Plans the next chosen entry of the map, or notes the error that ends
    // the walk there.
    void plan_one() {
        const auto& [path, entry] = *it_;
        ++it_;
        if (!chosen(path, modules_)) return;
        auto u = std::make_unique<Unit>();
        u->path = &path;
        u->at = path;
        u->place = places_.of(path);
        u->own = own_.contains(module_of(path));
        u->entry = &entry;
        u->unix_mode = entry.unix_mode;
        // Everything before it is settled and the cancel flag was clear.
        if (ahead_.empty()) u->reached.store(true);

        if (entry.mode == FileMode::Batch) return plan_batch(std::move(u));
        if (entry.chunks.empty()) {
            planned_error_ = IoError::other(fmt::format("file {} references missing chunk {}", path, ""));
            return;
        }
        const std::string& chunk = entry.chunks.front();
        auto meta = map_.chunks.find(chunk);
        if (meta == map_.chunks.end()) {
            planned_error_ = IoError::other(fmt::format("file {} references missing chunk {}", path, chunk));
            return;
        }
        u->chunk = chunk;
        u->size = meta->second.size_decompressed;
        if (meta->second.container == ChunkContainer::Raw) return plan_raw(std::move(u));
        plan_tar(std::move(u));
    }

    void plan_batch(std::unique_ptr<Unit> u) {
        const std::string& path = *u->path;
        const FileMappingEntry& entry = *u->entry;
        if (!entry.final_sha256) {
            planned_error_ = IoError::other(fmt::format("file {} has mode=batch without final_sha256", path));
            return;
        }
        std::vector<std::uint64_t> sizes;
        for (const auto& c : entry.chunks) sizes.push_back(size_of(map_, c));
        for (auto s : sizes) u->size += s;
        if (kept_out(*u)) return push_planned(std::move(u));
        const bool in_ledger = ledger_.done.contains(path);
        if (in_ledger) carried_.insert(carried_.end(), entry.chunks.begin(), entry.chunks.end());
        if (in_ledger || (skip_ && skip_->file_present(path, entry.chunks, owners_, module_index(path, modules_),
                                                       entry.unix_mode))) {
            u->note = fmt::format("{} · {}", name_of(path), in_ledger ? l_.assembled : l_.installed);
            if (!in_ledger) note_passed_mode(*u);
            return push_planned(std::move(u));
        }
        u->kind = Unit::Kind::Batch;
        for (const auto& c : u->entry->chunks) source_.will_unpack(c);
        u->batch = std::make_unique<BatchFile>();
        BatchFile& b = *u->batch;
        std::uint64_t at = 0;
        for (auto s : sizes) {
            b.offset.push_back(at);
            b.length.push_back(s);
            at += s;
        }
        b.size = at;
        b.written.assign(sizes.size(), 0);
        push_planned(std::move(u));
        hand_over_when_free(*ahead_.back(), std::move(sizes));
    }

    void plan_raw(std::unique_ptr<Unit> u) {
        const std::string& path = *u->path;
        if (kept_out(*u)) return push_planned(std::move(u));
        const bool in_ledger = ledger_.done.contains(path);
        if (in_ledger) carried_.push_back(u->chunk);
        if (in_ledger || (skip_ && skip_->file_present(path, u->entry->chunks, owners_, module_index(path, modules_),
                                                       u->unix_mode))) {
            u->note = fmt::format("{} · {}", name_of(path), in_ledger ? l_.there : l_.installed);
            if (!in_ledger) note_passed_mode(*u);
            return push_planned(std::move(u));
        }
        u->kind = Unit::Kind::Raw;
        source_.will_unpack(u->chunk);
        push_planned(std::move(u));
        hand_over_when_free(*ahead_.back(), {ahead_.back()->size});
    }

    // A file an update passes over (its chunks are the ones installed, and
    // it stands at its place) whose mode in the new release's map is not
    // the one it has: settled like a file kept in place. Without a mode in
    // the map, what its bytes and the mask give it is what it got before.
    // One reached through a link in the game folder (a folder the user
    // moved elsewhere) is left as it is: nothing is set through a link.
    void note_passed_mode(Unit& u) {
        if (!u.unix_mode || !skip_->resolve) return;
        auto on_disk = skip_->resolve(*u.path);
        if (!on_disk) return;
        struct stat st {};
        if (::lstat(on_disk->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        const std::uint32_t mode = *u.unix_mode & 0777;
        if ((st.st_mode & 07777) == mode) return;
        const fs::path rel = on_disk->lexically_relative(install_dir_);
        if (!qf::check_no_links(install_dir_, rel.parent_path())) return;
        u.wrote.unsettled.push_back(qf::source::kept_as(rel.generic_string(), st, mode));
    }

    // A raw or batch file whose path lies in the installer's folder (its
    // module's folder lands in the game folder) is not written: what is
    // there is the installer's. It is passed over as a file already there.
    bool kept_out(Unit& u) {
        if (!qf::source::in_installer_folder(*u.path)) return false;
        qf::log::warn(kLogTarget, "file {} lies in the installer's folder: not unpacked", qf::text::debug_quote(*u.path));
        u.note = fmt::format("{} · {}", name_of(*u.path), l_.kept_out);
        return true;
    }

    // A tar chunk: written or skipped once, however many files it holds.
    void plan_tar(std::unique_ptr<Unit> u) {
        const std::string chunk = u->chunk;
        if (!tars_met_.insert(chunk).second) return;
        u->path = nullptr;
        const bool in_ledger = ledger_.done.contains(chunk);
        if (in_ledger) carried_.push_back(chunk);
        if (in_ledger || (skip_ && skip_->tar_present(map_.files, chunk, owners_, modules_))) {
            u->note = fmt::format("{} {} · {}", l_.chunk, id8(chunk), in_ledger ? l_.unpacked : l_.installed);
            return push_planned(std::move(u));
        }
        u->kind = Unit::Kind::Tar;
        source_.will_unpack(chunk);
        u->wrote.limit = ledger_.file_list_limit();
        // A file already standing at its archive path (an earlier unpack
        // left it) or at its place (the release's) with the chunk's bytes
        // stays as it is.
        u->wrote.compare_own = u->own;
        u->wrote.defer_kept = true;
        if (auto t = tars_.find(chunk); t != tars_.end()) {
            u->members = &t->second.members;
            if (places_.any())
                u->wrote.compare_at = [this](const std::string& entry) { return places_.of(entry); };
            for (std::string_view folder : t->second.shared_folders) tar_folders_[folder] = planned_;
        }
        push_planned(std::move(u));
        if (auto after = narrowed(planned_ - 1)) held_.push_back(Held{ahead_.back().get(), {ahead_.back()->size}, *after});
        else hand_over(*ahead_.back(), {ahead_.back()->size});
    }

    void push_planned(std::unique_ptr<Unit> u) {
        ahead_.push_back(std::move(u));
        ++planned_;
    }

    // ---- the pool ----------------------------------------------------------------

    void pump() {
        if (const std::uint64_t n = fresh_.exchange(0, std::memory_order_relaxed)) meter_.add(n);
    }

    void hand_over(Unit& u, const std::vector<std::uint64_t>& sizes) {
        if (!pool_)
            pool_ = std::make_unique<UnitPool>(pool_threads(), [this](Task& t) {
                if (t.unit->kind == Unit::Kind::Batch)
                    write_piece(source_, staging_, *t.unit, t.piece, cancel_, stop_, fresh_);
                else
                    write_unit(source_, install_dir_, staging_, *t.unit, cancel_, stop_, fresh_, folder_modes_,
                               behind_budget_);
            });
        pool_->push(u, sizes);
    }

    // A raw or batch file is written only once the tar chunks before it that
    // hold files in one of its folders are settled, so a file never races an
    // earlier chunk for the folders on its way. Only those folders are
    // followed (TarChunk::shared_folders).
    void hand_over_when_free(Unit& u, std::vector<std::uint64_t> sizes) {
        std::optional<std::uint64_t> after = narrowed(planned_ - 1);
        std::string_view folder(*u.path);
        for (auto slash = folder.rfind('/'); slash != std::string_view::npos; slash = folder.rfind('/')) {
            folder = folder.substr(0, slash);
            if (auto t = tar_folders_.find(folder); t != tar_folders_.end() && t->second >= settled_)
                after = std::max(after.value_or(0), t->second);
        }
        if (after) held_.push_back(Held{&u, std::move(sizes), *after});
        else hand_over(u, sizes);
    }

    // With the unpack narrowed to `width` entries at once, an entry at
    // `position` waits until the one `width` before it is settled.
    std::optional<std::uint64_t> narrowed(std::uint64_t position) const {
        const std::size_t width = room_ ? room_->width : 0;
        if (width == 0 || position < settled_ + width) return std::nullopt;
        return position - width;
    }

    void release_held() {
        for (auto h = held_.begin(); h != held_.end();) {
            if (h->after < settled_) {
                hand_over(*h->unit, h->sizes);
                h = held_.erase(h);
            } else {
                ++h;
            }
        }
    }

    // ---- settling ------------------------------------------------------------------

    // The events of an entry, sent when the walk reaches it.
    void announce(const Unit& u) {
        switch (u.kind) {
            case Unit::Kind::Skip: emit(progress_, progress::Note{u.note}); break;
            case Unit::Kind::Raw: {
                const std::string name(name_of(*u.path));
                emit(progress_, progress::Note{fmt::format("{} {} · {} · {}", l_.chunk, id8(u.chunk),
                                                           qf::core::preflight::format_bytes(u.size), name)});
                meter_.chunk(u.chunk, u.size, name);
                break;
            }
            case Unit::Kind::Tar:
                emit(progress_, progress::Note{fmt::format("{} {} · {} · {}", l_.chunk, id8(u.chunk),
                                                           qf::core::preflight::format_bytes(u.size), l_.bundle)});
                meter_.chunk(u.chunk, u.size, l_.bundle);
                break;
            case Unit::Kind::Batch: {
                const std::string name(name_of(*u.path));
                const auto& chunks = u.entry->chunks;
                const std::size_t n = chunks.size();
                for (std::size_t k = 0; k < n; ++k) {
                    emit(progress_, progress::Note{fmt::format("{} {} · {} {}/{} · {}", l_.chunk, id8(chunks[k]),
                                                               l_.block, k + 1, n, name)});
                    meter_.chunk(chunks[k], size_of(map_, chunks[k]),
                                 fmt::format("{} {}/{} · {}", l_.block, k + 1, n, name));
                }
                break;
            }
        }
    }

    // Counts a finished entry (its bytes, its chunks' credit, its ledger
    // entry), or turns its failure into the walk's.
    IoResult<void> settle(Unit& u) {
        if (u.kind == Unit::Kind::Skip) {
            if (auto held = hold_kept(u); !held) return std::unexpected(std::move(held.error()));
            if (!u.chunk.empty()) {
                meter_.tally().credit(u.chunk, UINT64_MAX);
            } else {
                for (const auto& c : u.entry->chunks) meter_.tally().credit(c, UINT64_MAX);  // a batch file
            }
            meter_.add(u.size);
            return {};
        }
        if (!u.result) {
            if (u.sink_failed) return std::move(u.result);
            const std::string& chunk = u.kind == Unit::Kind::Batch ? u.failed_chunk : u.chunk;
            return std::unexpected(source_failure(source_, chunk, std::move(u.result.error()), fault_));
        }
        if (u.missing) {
            auto f = qf::source::verify::chunk_incomplete(source_, u.chunk, *u.missing);
            IoError e = IoError::invalid_data(f.to_string());
            e.corrupt_data = true;
            if (fault_) *fault_ = std::move(f);
            return std::unexpected(std::move(e));
        }
        if (u.kind == Unit::Kind::Batch) return settle_batch(u);
        if (u.kind == Unit::Kind::Tar) meter_.add(u.size > u.seen ? u.size - u.seen : 0);
        meter_.tally().credit(u.chunk, UINT64_MAX);
        // A raw file's unit wrote that file alone; a tar chunk's, what its
        // unpack listed (its files and folders, the folders of its links):
        // a checkpoint of such units syncs those alone. A chunk that wrote
        // more than a checkpoint syncs one by one flushes the file system.
        auto held = hold_kept(u);
        if (!held) return std::unexpected(std::move(held.error()));
        if (*held) return {};
        if (u.kind != Unit::Kind::Tar) ledger_.finished(*u.path, u.size, {u.at});
        else if (u.wrote.over || u.wrote.paths.empty()) ledger_.finished(u.chunk, u.size);
        else ledger_.finished(u.chunk, u.size, std::move(u.wrote.paths));
        return {};
    }

    // The files the unit kept at their places that are still to get their
    // mode (and times): held for the caller to settle once the module
    // folders are moved, the unit then left out of the ledger so that a run
    // ending before that looks at them again; without such a caller, or for
    // a file an earlier unpack left at its archive path, settled now. True
    // when held.
    IoResult<bool> hold_kept(Unit& u) {
        auto& files = u.wrote.unsettled;
        if (files.empty()) return false;
        if (kept_ && !(u.path && files.front().at == *u.path)) {
            std::move(files.begin(), files.end(), std::back_inserter(*kept_));
            files.clear();
            return true;
        }
        auto r = qf::source::settle_kept(install_dir_, files);
        files.clear();
        if (!r) return std::unexpected(std::move(r.error()));
        return false;
    }

    // A batch file whose pieces all landed: held to its digest, cut to its
    // size, given its mode and placed over its path. One that fails goes
    // with its staged file; what stood at its path stays.
    IoResult<void> settle_batch(Unit& u) {
        BatchFile& b = *u.batch;
        if (!b.opened) {
            // No pieces: an empty file.
            auto fd = staging_.open(*u.path, false);
            if (!fd) return std::unexpected(naming("create", *u.path, fd.error()));
            b.fd = Fd(fd->second);
            b.staged.emplace(std::move(fd->first));
        }
        const std::string got = b.sha->finish_hex();
        if (got != *u.entry->final_sha256) {
            b.fd = Fd();
            b.staged.reset();
            return std::unexpected(IoError::other(fmt::format(
                "batch file {} sha256 mismatch after reassembly: expected {}, got {}", *u.path, *u.entry->final_sha256, got)));
        }
        if (b.fd.get() < 0 && b.same.get() >= 0) {
            // Every piece matched the file standing there, and the digest
            // too: it stays as it is.
            struct stat st {};
            if (::fstat(b.same.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != b.size ||
                st.st_mtim.tv_sec != b.same_mtime.tv_sec || st.st_mtim.tv_nsec != b.same_mtime.tv_nsec)
                return std::unexpected(naming(
                    "write", *u.path, IoError{qf::IoErrorKind::Other, EAGAIN, "it changed while its bytes were compared"}));
            note_kept_mode(b.same.get(), st, u.at, u.unix_mode, u.wrote.unsettled);
            b.same = Fd();
            if (u.own && u.at != *u.path) remove_beneath(install_dir_, *u.path);
            for (const auto& c : u.entry->chunks) meter_.tally().credit(c, UINT64_MAX);
            auto held = hold_kept(u);
            if (!held) return std::unexpected(std::move(held.error()));
            if (!*held) ledger_.finished(*u.path, u.size, {u.at});
            return {};
        }
        // Every piece landed (the digest covers them all): the staged file
        // is new, and only a tail never written is filled.
        u.at = *u.path;
        if (!qf::settle_size(b.fd.get(), b.size, 0, b.size))
            return std::unexpected(naming("write", *u.path, IoError::last_os_error()));
        restore_permissions(b.fd.get(), install_dir_ / u.at, u.unix_mode);
        if (::close(b.fd.release()) != 0) return std::unexpected(naming("write", *u.path, IoError::last_os_error()));
        if (auto p = b.staged->place(); !p) return std::unexpected(naming("create", *u.path, std::move(p.error())));
        for (const auto& c : u.entry->chunks) meter_.tally().credit(c, UINT64_MAX);
        ledger_.finished(*u.path, u.size, {u.at});
        return {};
    }

    const UnpackSource& source_;
    const qf::source::ArchiveMap& map_;
    const fs::path& install_dir_;
    ByteMeter& meter_;
    const Flag& cancel_;
    const std::vector<std::string>& modules_;
    const Labels& l_;
    const ProgressSender* progress_;
    resume::Ledger& ledger_;
    const SkipPlan* skip_;
    Fault* fault_;
    UnpackRoom* room_;
    const SkipPlan::Owners owners_;
    // The place of each file of the chosen modules where the release's file
    // of that name may stand.
    const Places places_;
    std::vector<qf::source::KeptFile>* const kept_;
    const std::set<std::string, std::less<>> own_;
    const std::map<std::string, TarChunk> tars_;
    std::set<std::string> tars_met_;
    std::vector<std::string> carried_;  // the chunks of the files the ledger says an earlier run wrote
    const BackgroundFlush background_;

    // What the pool's threads use is made before the pool, so it ends
    // after every writer is gone.
    std::atomic<std::uint64_t> fresh_{0};
    Staging staging_{install_dir_};
    BehindBudget behind_budget_;
    std::atomic<bool> stop_{false};
    // Folder modes of the tar chunks land once every chunk has: a folder one
    // chunk makes read-only may still receive files from another.
    qf::source::FolderModes folder_modes_;
    std::deque<std::unique_ptr<Unit>> ahead_;
    std::vector<Held> held_;
    std::unique_ptr<UnitPool> pool_;

    std::map<std::string, FileMappingEntry>::const_iterator it_;  // the next entry to plan
    std::optional<IoError> planned_error_;                       // what ends the walk once reached
    std::uint64_t planned_ = 0, settled_ = 0;                    // entries, by position in path order
    std::map<std::string_view, std::uint64_t> tar_folders_;      // folder → last tar chunk there, by position
    std::optional<qf::source::StaleSweep> sweep_;                // of what earlier runs left; ends first
};

}  // namespace

IoResult<void> unpack_v3(const UnpackSource& source, const fs::path& install_dir, ByteMeter& meter, const Flag& cancel,
                         const std::vector<std::string>& modules, bool ru_flag, resume::Ledger& ledger,
                         const SkipPlan* skip, Fault* fault, UnpackRoom* room, const Placement* place) {
    Walk walk(source, install_dir, meter, cancel, modules, ru_flag, ledger, skip, fault, room, place);
    return walk.run();
}

}  // namespace qf::core::install

#include "qf/source/lib.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sys/file.h>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "qf/common/files.hpp"
#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "tar_disk.hpp"

namespace fs = std::filesystem;

namespace qf::source {

// ---- SHA-256 ---------------------------------------------------------------

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

namespace {
std::atomic<std::uint64_t> g_hashed{0};
}  // namespace

void Sha256::update(std::string_view bytes) {
    if (bytes.empty()) return;
    EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
    g_hashed.fetch_add(bytes.size(), std::memory_order_relaxed);
}

std::uint64_t hashed_bytes() { return g_hashed.load(std::memory_order_relaxed); }

std::string Sha256::finish_hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(digits[md[i] >> 4]);
        out.push_back(digits[md[i] & 0xf]);
    }
    return out;
}

// ---- readers ---------------------------------------------------------------

IoResult<FileReader> FileReader::open(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    return FileReader(fd, path);
}

IoResult<FileReader> FileReader::open_regular(const fs::path& path, std::uint64_t most) {
    auto fd = qf::open_regular_file(path);
    if (!fd) return std::unexpected(fd.error());
    return FileReader(*fd, path, most);
}

std::optional<FileIdentity> identity_of(const fs::path& path) {
    // An inode number freed is soon given to a new file (a folder removed
    // and made again often gets its old one back): the birth time tells
    // them apart where the file system keeps one.
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
    FileIdentity id{(static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor, st.stx_ino};
    if (st.stx_mask & STATX_BTIME) id.born = {st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
    return id;
}

namespace {

std::string shown(const fs::path& p) { return qf::text::debug_quote(qf::text::from_utf8_lossy(p.native())); }

IoError taken_away_error(std::string message) { return IoError{IoErrorKind::NotFound, ENOENT, std::move(message)}; }

bool absent(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The outermost folder gone of those on the way to `file` (`file`'s own
// folder first); nullopt when its folder stands.
std::optional<fs::path> outermost_gone(const fs::path& file) {
    fs::path gone = file.parent_path();
    if (gone.empty() || !absent(gone)) return std::nullopt;
    while (gone.has_parent_path() && gone.parent_path() != gone && absent(gone.parent_path())) gone = gone.parent_path();
    return gone;
}

std::string folder_gone_text(const fs::path& folder, std::string_view name) {
    return fmt::format("папки {} больше нет: её убрали, пока установщик читал {}", shown(folder), name);
}

}  // namespace

std::optional<TakenAway> folder_taken_away(const fs::path& folder, FileIdentity was, std::string_view name) {
    if (absent(folder)) {
        fs::path gone = folder;
        while (gone.has_parent_path() && gone.parent_path() != gone && absent(gone.parent_path()))
            gone = gone.parent_path();
        return TakenAway{gone, taken_away_error(folder_gone_text(gone, name))};
    }
    const auto now = identity_of(folder);
    if (!now || *now == was) return std::nullopt;
    return TakenAway{folder, taken_away_error(fmt::format("папку {} заменили другой, пока установщик читал {}",
                                                          shown(folder), name))};
}

IoError removed_under_reader(const fs::path& file) {
    if (auto gone = outermost_gone(file)) return taken_away_error(folder_gone_text(*gone, shown(file)));
    return taken_away_error(fmt::format("файла {} больше нет: его убрали, пока установщик читал его", shown(file)));
}

std::optional<IoError> FileReader::lost() const {
    struct stat mine {}, named {};
    if (path_.empty() || ::fstat(fd_, &mine) != 0) return std::nullopt;
    if (::stat(path_.c_str(), &named) == 0) {
        if (mine.st_nlink > 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino) return std::nullopt;
        return taken_away_error(fmt::format("файл {} заменили другим, пока установщик читал его", shown(path_)));
    }
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    return removed_under_reader(path_);
}

FileReader::FileReader(FileReader&& other) noexcept
    : punch_fd_(std::exchange(other.punch_fd_, -1)),
      punched_to_(other.punched_to_),
      once_(std::move(other.once_)),
      fd_(other.fd_),
      left_(other.left_),
      place_(other.place_),
      growth_(std::move(other.growth_)),
      noted_(other.noted_),
      rewinds_(other.rewinds_),
      path_(std::move(other.path_)) {
    other.fd_ = -1;
}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        stop_punching();
        punch_fd_ = std::exchange(other.punch_fd_, -1);
        punched_to_ = other.punched_to_;
        once_ = std::move(other.once_);
        fd_ = other.fd_;
        left_ = other.left_;
        place_ = other.place_;
        growth_ = std::move(other.growth_);
        noted_ = other.noted_;
        rewinds_ = other.rewinds_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

FileReader::~FileReader() {
    if (fd_ >= 0) ::close(fd_);
    stop_punching();
}

void FileReader::punch_behind(const fs::path& path, std::shared_ptr<ReadOnce> once) {
    stop_punching();
    if (fd_ < 0 || !once) return;
    // The name is opened again for writing; it must still be this file.
    const int w = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (w < 0) return;
    struct stat mine {}, named {};
    if (::fstat(fd_, &mine) != 0 || ::fstat(w, &named) != 0 || !S_ISREG(named.st_mode) ||
        mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
        ::close(w);
        return;
    }
    punch_fd_ = w;
    punched_to_ = place_ & ~std::uint64_t{4095};
    once_ = std::move(once);
}

void FileReader::stop_punching() {
    if (punch_fd_ >= 0) ::close(punch_fd_);
    punch_fd_ = -1;
    once_.reset();
}

void FileReader::punch() {
    const std::uint64_t to = place_ & ~std::uint64_t{4095};  // whole pages only
    if (to <= punched_to_ || !once_->take()) {
        if (to > punched_to_) stop_punching();  // shared: its bytes stay
        return;
    }
    if (::fallocate(punch_fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(punched_to_),
                    static_cast<off_t>(to - punched_to_)) != 0) {
        stop_punching();  // a file system that cannot: read on as it is
        return;
    }
    punched_to_ = to;
}

IoResult<std::size_t> FileReader::read_some(char* buf, std::size_t n) {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_));
    if (n == 0) return 0;
    ssize_t got = ::read(fd_, buf, n);
    if (got < 0) return std::unexpected(IoError::last_os_error());
    left_ -= static_cast<std::uint64_t>(got);
    place_ += static_cast<std::uint64_t>(got);
    if (punch_fd_ >= 0 && (place_ - punched_to_ >= kPunchStep || (got == 0 && place_ > punched_to_))) punch();
    return static_cast<std::size_t>(got);
}

IoResult<std::size_t> FileReader::read(char* buf, std::size_t n) {
    if (!growth_) return read_some(buf, n);
    if (n == 0) return 0;
    // A whole request is waited for, as a file on disk would give it, so
    // that a decoder works in whole blocks rather than in what each network
    // read brought; only the download's end gives less.
    const std::uint64_t want = std::min<std::uint64_t>(n, left_);
    while (true) {
        // With all the bytes it may read taken, only the download's end is
        // waited for (a longer download fails its check there).
        const Growth::Seen seen = growth_->wait_beyond(left_ == 0 ? UINT64_MAX : place_ + want - 1);
        if (!noted_ || place_ == 0) {
            noted_ = true;
            rewinds_ = seen.rewinds;
        } else if (seen.rewinds != rewinds_) {
            return std::unexpected(started_over_under_reader());
        }
        if (left_ > 0 && seen.bytes > place_) {
            auto got = read_some(buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, seen.bytes - place_)));
            if (!got || *got > 0) return got;
            // Shorter than what the download wrote: the download writes
            // another file than the one open here when this one was deleted
            // or replaced under its name (its folder with it).
            if (auto gone = lost()) return std::unexpected(std::move(*gone));
            if (seen.ended) {
                if (seen.failure) return std::unexpected(*seen.failure);
                return std::unexpected(IoError::unexpected_eof());  // shorter than its download
            }
            std::this_thread::yield();  // the download started over; its length comes next
            continue;
        }
        if (seen.ended) {
            if (seen.failure) return std::unexpected(*seen.failure);
            return 0;
        }
    }
}

IoResult<std::string> FileReader::read_all() {
    std::string out;
    if (growth_) {
        char buf[64 * 1024];
        while (true) {
            auto got = read(buf, sizeof buf);
            if (!got) return std::unexpected(got.error());
            if (*got == 0) return out;
            out.append(buf, *got);
        }
    }
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), left_)));
    char buf[64 * 1024];
    while (left_ > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, left_));
        ssize_t got = ::read(fd_, buf, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last_os_error());
        }
        if (got == 0) return out;
        left_ -= static_cast<std::uint64_t>(got);
        place_ += static_cast<std::uint64_t>(got);
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

IoResult<std::uint64_t> hash_file(Sha256& state, const fs::path& path, std::uint64_t most) {
    constexpr std::size_t kHashBlock = 256 << 10;
    auto file = FileReader::open_regular(path, most);
    if (!file) return std::unexpected(file.error());
    std::vector<char> block(kHashBlock);
    std::uint64_t added = 0;
    while (true) {
        auto got = file->read(block.data(), block.size());
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return added;
        state.update(std::string_view(block.data(), *got));
        added += *got;
    }
}

void Growth::reach(std::uint64_t bytes) {
    bool wake = false;
    {
        std::lock_guard lk(mu_);
        if (bytes < seen_.bytes) ++seen_.rewinds;
        seen_.bytes = bytes;
        wake = bytes > wanted_;
    }
    if (wake) moved_.notify_all();
}

void Growth::finish(std::uint64_t bytes) {
    {
        std::lock_guard lk(mu_);
        seen_.bytes = bytes;
        seen_.ended = true;
    }
    moved_.notify_all();
}

void Growth::fail(IoError failure) {
    {
        std::lock_guard lk(mu_);
        seen_.ended = true;
        seen_.failure = std::move(failure);
    }
    moved_.notify_all();
}

Growth::Seen Growth::wait_beyond(std::uint64_t place) const {
    std::unique_lock lk(mu_);
    auto there = [&] { return seen_.ended || seen_.bytes > place; };
    if (!there()) {
        ++waiting_;
        wanted_ = std::min(wanted_, place);
        moved_.wait(lk, there);
        if (--waiting_ == 0) wanted_ = UINT64_MAX;
    }
    return seen_;
}

IoResult<std::size_t> MemoryReader::read(char* buf, std::size_t n) {
    std::size_t k = std::min(n, data_.size());
    std::copy_n(data_.data(), k, buf);
    data_.remove_prefix(k);
    return k;
}

IoResult<std::size_t> TappedReader::read(char* buf, std::size_t n) {
    auto got = inner_.read(buf, n);
    if (got && *got > 0 && state_) state_->update(std::string_view(buf, *got));
    return got;
}

IoResult<std::size_t> CountingReader::read(char* buf, std::size_t n) {
    auto got = inner_.read(buf, n);
    if (got && *got > 0 && on_bytes_) on_bytes_(*got);
    return got;
}

struct BlockPipe::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> blocks;
    bool closed = false;
    bool abandoned = false;
};

std::shared_ptr<BlockPipe::State> BlockPipe::make_state() { return std::make_shared<State>(); }

bool BlockPipe::push(std::string_view block) {
    if (block.empty()) return true;  // an empty block would read as the end
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->abandoned || state_->blocks.size() < depth_; });
    if (state_->abandoned) return false;
    state_->blocks.emplace_back(block);
    state_->changed.notify_all();
    return true;
}

void BlockPipe::close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->changed.notify_all();
}

void BlockPipe::abandon() {
    std::lock_guard lock(state_->mutex);
    state_->abandoned = true;
    state_->blocks.clear();
    state_->changed.notify_all();
}

IoResult<std::size_t> BlockPipe::read(char* buf, std::size_t n) {
    if (n == 0) return 0;
    if (pos_ == current_.size()) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->closed || state_->abandoned || !state_->blocks.empty(); });
        if (state_->blocks.empty()) return 0;
        current_ = std::move(state_->blocks.front());
        state_->blocks.pop_front();
        pos_ = 0;
        state_->changed.notify_all();
    }
    const std::size_t k = std::min(n, current_.size() - pos_);
    std::copy_n(current_.data() + pos_, k, buf);
    pos_ += k;
    return k;
}

// ---- zstd ------------------------------------------------------------------

namespace {

constexpr std::string_view kStartedOver = "the download started over under its reader";

IoError zstd_error(std::size_t code) {
    IoError e = IoError::other(fmt::format("zstd: {}", ZSTD_getErrorName(code)));
    e.corrupt_data = true;
    return e;
}

IoError zstd_truncated() {
    return IoError{IoErrorKind::UnexpectedEof, 0, "zstd: incomplete frame (the data ends inside a frame)", true};
}

}  // namespace

IoError started_over_under_reader() {
    IoError e = IoError::other(std::string(kStartedOver));
    e.fetch_again = true;
    return e;
}

bool worth_a_new_download(const IoError& e) {
    return e.fetch_again && (e.corrupt_data || e.message == kStartedOver);
}

IoError decoded_too_long(std::uint64_t most) {
    IoError e = IoError::invalid_data(
        fmt::format("zstd: the data decodes to more than the {} bytes the archive map records", most));
    e.corrupt_data = true;
    return e;
}

IoError decoded_too_short(std::uint64_t declared, std::uint64_t got) {
    IoError e = IoError::invalid_data(
        fmt::format("zstd: the data decodes to {} bytes, fewer than the {} bytes the archive map records", got, declared));
    e.corrupt_data = true;
    return e;
}

ZstdReader::ZstdReader(Reader& inner, std::uint64_t most)
    : inner_(inner), ctx_(ZSTD_createDCtx()), in_buf_(ZSTD_DStreamInSize()), most_(most) {
    if (!ctx_) throw std::bad_alloc();
}

ZstdReader::~ZstdReader() { ZSTD_freeDCtx(ctx_); }

IoResult<std::size_t> ZstdReader::read(char* buf, std::size_t n) {
    if (n == 0) return 0;
    const std::uint64_t room = most_ - decoded_;
    if (room == 0) {
        // At the limit: the stream must end here.
        char probe;
        auto more = decode(&probe, 1);
        if (!more) return more;
        if (*more > 0) return std::unexpected(decoded_too_long(most_));
        return 0;
    }
    auto got = decode(buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, room)));
    if (got) decoded_ += *got;
    return got;
}

IoResult<std::size_t> ZstdReader::decode(char* buf, std::size_t n) {
    ZSTD_outBuffer out{buf, n, 0};
    while (true) {
        if (in_pos_ == in_size_ && !in_eof_) {
            auto got = inner_.read(in_buf_.data(), in_buf_.size());
            if (!got) return std::unexpected(got.error());
            in_pos_ = 0;
            in_size_ = *got;
            if (*got == 0) in_eof_ = true;
        }
        if (in_eof_ && in_pos_ == in_size_ && !in_frame_) return out.pos;
        ZSTD_inBuffer in{in_buf_.data(), in_size_, in_pos_};
        std::size_t before = in.pos;
        std::size_t ret = ZSTD_decompressStream(ctx_, &out, &in);
        in_pos_ = in.pos;
        if (ZSTD_isError(ret)) return std::unexpected(zstd_error(ret));
        in_frame_ = ret != 0;
        if (out.pos > 0) return out.pos;
        if (in_eof_ && in.pos == before) {
            // No input left and the decoder gave nothing more.
            if (in_frame_) return std::unexpected(zstd_truncated());
            return 0;
        }
    }
}

IoResult<void> stream_zstd(const std::shared_ptr<Sha256>& state, Reader& file, const BlockSink& sink,
                           std::uint64_t most) {
    // One such block per chunk being decoded, and the unpack decodes one
    // chunk per core at once: kept small enough that they stay a minor part
    // of the memory.
    constexpr std::size_t kDecodeBlock = 256 << 10;
    TappedReader tap(file, state);
    ZstdReader dec(tap, most);
    std::vector<char> block(kDecodeBlock);
    while (true) {
        auto got = dec.read(block.data(), block.size());
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return {};
        if (auto r = sink(std::string_view(block.data(), *got)); !r) return r;
    }
}

IoResult<std::string> decode_zstd_all(std::string_view data, std::uint64_t most) {
    if (data.empty()) return std::string();  // no frames, as in the streaming decoder
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    std::string out;
    unsigned long long hint = ZSTD_getFrameContentSize(data.data(), data.size());
    if (hint != ZSTD_CONTENTSIZE_UNKNOWN && hint != ZSTD_CONTENTSIZE_ERROR && hint < (1ull << 32) && hint <= most)
        out.reserve(static_cast<std::size_t>(hint));
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    std::vector<char> buf(ZSTD_DStreamOutSize());
    bool in_frame = false;
    while (true) {
        ZSTD_outBuffer o{buf.data(), buf.size(), 0};
        std::size_t before = in.pos;
        std::size_t ret = ZSTD_decompressStream(ctx.get(), &o, &in);
        if (ZSTD_isError(ret)) return std::unexpected(zstd_error(ret));
        in_frame = ret != 0;
        if (o.pos > most - out.size()) return std::unexpected(decoded_too_long(most));
        out.append(buf.data(), o.pos);
        if (in.pos == in.size && o.pos < o.size) {
            if (!in_frame) return out;
            if (o.pos == 0 && in.pos == before) return std::unexpected(zstd_truncated());
        }
    }
}

// ---- tar -------------------------------------------------------------------

bool special_file_type(unsigned type) {
    switch (type & S_IFMT) {
        case S_IFBLK:
        case S_IFCHR:
        case S_IFIFO:
        case S_IFSOCK: return true;
        default: return false;
    }
}

namespace {

constexpr std::size_t kTarReadBlock = 256 * 1024;

struct TarInput {
    Reader* reader;
    std::vector<char> buf;
    std::optional<IoError> error;
};

la_ssize_t tar_read_cb(struct archive* a, void* user, const void** out) {
    auto* in = static_cast<TarInput*>(user);
    auto got = in->reader->read(in->buf.data(), in->buf.size());
    if (!got) {
        in->error = got.error();
        archive_set_error(a, got.error().os_errno ? got.error().os_errno : EIO, "%s",
                          got.error().message.c_str());
        return -1;
    }
    *out = in->buf.data();
    return static_cast<la_ssize_t>(*got);
}

// The reader does all the input and the disk writer all the output: what
// the tar reader itself reports is about the bytes of the archive. Its
// error number says nothing more (it may be left from an earlier call), and
// a text about its own state is not for the user.
IoError archive_failure(struct archive* a, const TarInput& in) {
    if (in.error) return *in.error;  // the reader's own error passes through
    const char* msg = archive_error_string(a);
    std::string_view text = msg ? msg : "";
    if (text.empty() || text.starts_with("INTERNAL ERROR")) text = "the archive is damaged";
    IoError e = IoError::invalid_data(fmt::format("tar: {}", text));
    e.corrupt_data = true;
    return e;
}

// A result of the tar reader that is not a usable header or block.
bool archive_failed(int r) { return r != ARCHIVE_OK && r != ARCHIVE_WARN; }

IoError refused(std::string text) {
    IoError e = IoError::invalid_data(std::move(text));
    e.corrupt_data = true;
    return e;
}

bool special_file(struct archive_entry* entry) { return special_file_type(archive_entry_filetype(entry)); }

std::string_view strip_dot_slash(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    return name;
}

struct ArchiveReadDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

// The destination as an absolute path without symbolic links: the disk
// writer checks for links only below it.
IoResult<fs::path> real_destination(const fs::path& dest) {
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    auto real = fs::canonical(dest, ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    return real;
}

}  // namespace

namespace {

// The parts of a normalised name (see qf::safe_relative_name).
std::vector<std::string> components(std::string_view rel) {
    std::vector<std::string> out;
    for (std::string_view part : qf::text::split(rel, '/')) out.emplace_back(part);
    return out;
}

tar_disk::Times times_of(struct archive_entry* entry) {
    tar_disk::Times t;
    if (archive_entry_atime_is_set(entry)) {
        t.atime_set = true;
        t.atime = timespec{archive_entry_atime(entry), archive_entry_atime_nsec(entry)};
    }
    if (archive_entry_mtime_is_set(entry)) {
        t.mtime_set = true;
        t.mtime = timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    }
    return t;
}

// Copies the entry's data into the open file.
IoResult<void> write_data(struct archive* a, const TarInput& in, tar_disk::Writer& disk, tar_disk::OpenFile& f) {
    while (true) {
        const void* buf = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int rr = archive_read_data_block(a, &buf, &size, &offset);
        if (rr == ARCHIVE_EOF) return {};
        if (archive_failed(rr)) return std::unexpected(archive_failure(a, in));
        if (size == 0) continue;
        if (auto w = disk.write(f, buf, size, offset); !w) return w;
    }
}

}  // namespace

namespace {
IoResult<void> unpack_tar_linking(Reader& reader, const fs::path& dest_in, const EntryFilter& filter,
                                  const StopAfter& stop, FolderModes* later, std::uint64_t most, WrittenPaths* wrote,
                                  const std::string& link_root, const EntryFilter& link_filter);
}  // namespace

IoResult<void> unpack_tar(Reader& reader, const fs::path& dest_in, const EntryFilter& filter, const StopAfter& stop,
                          FolderModes* later, std::uint64_t most, WrittenPaths* wrote) {
    return unpack_tar_linking(reader, dest_in, filter, stop, later, most, wrote, {}, {});
}

namespace {

// The folders of earlier runs' passes a sweep moved aside, by the install
// folder, while they wait for their deletion: a pass that unpacks a file
// one of them holds at the same path takes it and writes over it in place,
// so that its blocks are neither freed nor allocated again.
std::mutex g_stale_mu;
std::map<std::string, std::vector<int>> g_stale;

std::vector<int> stale_roots(const std::string& dest) {
    std::lock_guard lk(g_stale_mu);
    auto it = g_stale.find(dest);
    return it == g_stale.end() ? std::vector<int>{} : it->second;
}

// unpack_tar; with `link_root`, a hard link's target that is none of the
// stream's own entries is looked up there. A hard link whose target
// `link_filter` does not keep is not made.
IoResult<void> unpack_tar_linking(Reader& reader, const fs::path& dest_in, const EntryFilter& filter,
                                  const StopAfter& stop, FolderModes* later, std::uint64_t most, WrittenPaths* wrote,
                                  const std::string& link_root, const EntryFilter& link_filter) {
    auto dest = real_destination(dest_in);
    if (!dest) return std::unexpected(dest.error());
    auto disk = tar_disk::Writer::open(dest->string());
    if (!disk) return std::unexpected(disk.error());
    if (later) disk->defer_modes(&later->kept());
    if (!link_root.empty())
        if (auto r = disk->link_into(link_root); !r) return r;
    // A pass leaves a file whose bytes already stand where it goes in place,
    // and writes a file an earlier run's stale pass holds over that one.
    if (!link_root.empty()) {
        const bool own = !wrote || wrote->compare_own;
        if (own || wrote->compare_at) {
            if (auto r = disk->compare_with(link_root); !r) return r;
            disk->compare_names(own, wrote ? wrote->compare_at : nullptr);
        }
        disk->reuse_from(stale_roots(link_root));
    }

    TarInput in{&reader, std::vector<char>(kTarReadBlock), std::nullopt};
    std::unique_ptr<struct archive, ArchiveReadDeleter> a(archive_read_new());
    if (!a) throw std::bad_alloc();
    archive_read_support_format_tar(a.get());
    if (archive_read_open(a.get(), &in, nullptr, &tar_read_cb, nullptr) != ARCHIVE_OK)
        return std::unexpected(archive_failure(a.get(), in));

    while (true) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // A damaged header (ARCHIVE_RETRY) is no entry: the archive ends here.
        if (archive_failed(r)) return std::unexpected(archive_failure(a.get(), in));

        // The name is normalised once, here ("./a//b" is "a/b"): the filter
        // is asked about it and the entry is written under it. A name that
        // is no safe path is shown to the filter as stored and refused below.
        const char* raw = archive_entry_pathname(entry);
        const std::string_view raw_stripped = strip_dot_slash(raw ? std::string_view(raw) : std::string_view());
        const std::optional<std::string> rel = qf::safe_relative_name(raw_stripped);
        // Messages and the filter see the name as UTF-8 text.
        auto shown = [&] { return qf::text::from_utf8_lossy(raw ? raw : ""); };

        bool keep = true;
        if (filter) {
            if (rel && qf::text::is_utf8(*rel)) keep = filter(*rel);
            else keep = filter(qf::text::from_utf8_lossy(rel ? std::string_view(*rel) : raw_stripped));
        }
        if (keep && (raw_stripped.empty() || raw_stripped == "." || raw_stripped == "./")) keep = false;
        if (keep && special_file(entry)) {
            qf::log::warn("qf_source", "tar entry {} is a device, pipe or socket: not unpacked",
                          qf::text::debug_quote(shown()));
            keep = false;
        }
        if (!keep) {
            if (archive_failed(archive_read_data_skip(a.get())))
                return std::unexpected(archive_failure(a.get(), in));
            continue;
        }

        // The entry's own name must stay below the destination: absolute
        // names and ".." parts are refused. Every entry is then made
        // relative to its folder's handle, and no folder is entered through
        // a symbolic link.
        if (!rel)
            return std::unexpected(refused(
                fmt::format("tar entry {} leads outside the destination folder", qf::text::debug_quote(shown()))));
        const std::vector<std::string> parts = components(*rel);
        const unsigned perm = static_cast<unsigned>(archive_entry_perm(entry)) & 0777;
        const tar_disk::Times times = times_of(entry);
        const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        // The entry's data follows its header block: it cannot end past the
        // end of the stream the map records.
        if (size > 0) {
            const std::uint64_t data_at =
                static_cast<std::uint64_t>(std::max<la_int64_t>(archive_read_header_position(a.get()), 0)) + 512;
            if (static_cast<std::uint64_t>(size) > most || data_at > most - static_cast<std::uint64_t>(size))
                return std::unexpected(refused(fmt::format(
                    "tar entry {} declares {} bytes, more than the {} bytes the archive map records for the whole chunk",
                    qf::text::debug_quote(shown()), size, most)));
        }

        if (const char* link = archive_entry_hardlink(entry)) {
            auto target = qf::safe_relative_name(strip_dot_slash(link));
            if (!target)
                return std::unexpected(refused(
                    fmt::format("tar entry {} links to {} outside the destination folder",
                                qf::text::debug_quote(shown()), qf::text::debug_quote(qf::text::from_utf8_lossy(link)))));
            const std::vector<std::string> to = components(*target);
            // With data the target's name is written too: only a name this
            // unpack wrote before may be given it, never one standing there
            // from elsewhere (the installer's own files among them).
            if (size > 0 && to != parts && !disk->holds(to))
                return std::unexpected(refused(fmt::format(
                    "tar entry {} carries data for a hard link to {}, which is no earlier entry of the archive",
                    qf::text::debug_quote(shown()), qf::text::debug_quote(qf::text::from_utf8_lossy(link)))));
            if (link_filter && !link_filter(*target)) {
                if (archive_failed(archive_read_data_skip(a.get())))
                    return std::unexpected(archive_failure(a.get(), in));
                continue;
            }
            // With data the entry gets a fresh file below, which the target's
            // name then takes too: a link made first would only be replaced.
            if (size <= 0 || to == parts)
                if (auto made = disk->make_hardlink(parts, to); !made) return made;
            // A new name for a file already there (its data is whatever
            // wrote that file's): its folder.
            if (wrote) wrote->add_folder_of(*rel);
            if (size > 0) {
                // The data goes into a fresh file that then takes both
                // names: the linked file may have a name outside too.
                auto f = disk->create_file(parts, perm);
                if (!f) return std::unexpected(f.error());
                auto w = write_data(a.get(), in, *disk, *f);
                if (!w) {
                    tar_disk::Writer::abandon(*f);
                    return w;
                }
                if (auto done = disk->finish_file(*f, static_cast<std::uint64_t>(size), perm, times); !done)
                    return done;
                if (to != parts)
                    if (auto made = disk->make_hardlink(to, parts); !made) return made;
                if (wrote) {
                    wrote->add(*rel);
                    wrote->add_folder_of(*target);
                }
            }
        } else {
            switch (archive_entry_filetype(entry)) {
                case AE_IFDIR:
                    if (auto made = disk->make_dir(parts, perm, times); !made) return made;
                    if (wrote) wrote->add(*rel);
                    break;
                case AE_IFLNK: {
                    const char* to = archive_entry_symlink(entry);
                    if (auto made = disk->make_symlink(parts, to ? to : "", times); !made) return made;
                    if (wrote) wrote->add_folder_of(*rel);  // a link is never opened
                    break;
                }
                default: {
                    auto f = disk->create_file(parts, perm, size > 0 ? static_cast<std::uint64_t>(size) : 0);
                    if (!f) return std::unexpected(f.error());
                    auto w = size > 0 ? write_data(a.get(), in, *disk, *f) : IoResult<void>{};
                    if (!w) {
                        tar_disk::Writer::abandon(*f);
                        return w;
                    }
                    if (auto done = disk->finish_file(*f, size > 0 ? static_cast<std::uint64_t>(size) : 0, perm, times);
                        !done)
                        return done;
                    if (wrote) wrote->add(*rel);
                    break;
                }
            }
        }
        if (stop && stop()) break;
    }
    disk->close();
    return {};
}

}  // namespace

// ---- unpacks held until their check -----------------------------------------

namespace {

constexpr std::string_view kInstallerFolder = ".quenfax";
constexpr std::string_view kPassesFolder = ".quenfax/unpack";

}  // namespace

// ".quenfax" itself or below it, at any depth: a module's folder lands in
// the game folder, or in a folder of its own there.
bool in_installer_folder(std::string_view rel) {
    for (std::string_view part : qf::text::split(rel, '/'))
        if (part == kInstallerFolder) return true;
    return false;
}

namespace {

// A pass folder's name: what kind of pass it is, the process's id, then a
// number of its own. What tells a live pass from a stale one is its lock,
// never the name; the kind says only whether what a stale one holds may be
// taken by a later tar pass.
constexpr std::string_view kTarPass = "tar-";

std::string pass_name(bool tar) {
    static std::atomic<std::uint64_t> next{0};
    return fmt::format("{}{}-{}", tar ? kTarPass : "pass-", ::getpid(), next.fetch_add(1));
}

// Removes `name` in the open folder `dir` with everything it holds, never
// through a link; false when `stopped` said so before it was all gone.
bool remove_tree(int dir, const std::string& name, const std::function<bool()>& stopped) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) return true;
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return true;
    struct stat st {};
    // A folder left without write access is opened up for its owner first.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700) ::fchmod(fd, (st.st_mode & 07777) | 0700);
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return true;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    bool whole = true;
    for (const auto& n : names) {
        if (stopped && stopped()) {
            whole = false;
            break;
        }
        if (!remove_tree(::dirfd(d), n, stopped)) {
            whole = false;
            break;
        }
    }
    ::closedir(d);
    if (whole) ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    return whole;
}

// The folder of passes below `dest`, opened, or -1 when there is none (or a
// link stands on the way to it: not gone through).
int open_passes(const fs::path& dest) {
    const fs::path passes = dest / kPassesFolder;
    const int dir = ::open(passes.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return -1;
    if (!qf::check_no_links(dest, kPassesFolder)) {
        ::close(dir);
        return -1;
    }
    return dir;
}

// Calls `stale` for every entry of the open folder of passes that no running
// unpack holds, with the entry's lock taken (a folder's) for the call.
void each_stale(int passes, const std::function<void(const std::string&)>& stale) {
    const int fd = ::openat(passes, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    for (const auto& name : names) {
        const int entry = ::openat(passes, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A folder a running unpack holds goes on; anything else here is left
        // over (a pass's lock ends with its process).
        if (entry >= 0 && ::flock(entry, LOCK_EX | LOCK_NB) != 0) {
            ::close(entry);
            continue;
        }
        stale(name);
        if (entry >= 0) ::close(entry);
    }
}

}  // namespace

IoResult<void> unpack_tar_checked(Reader& in, const fs::path& dest_in, const EntryFilter& filter, FolderModes* later,
                                  std::uint64_t most, WrittenPaths* wrote, const PassCheck& check) {
    auto dest = real_destination(dest_in);
    if (!dest) return std::unexpected(dest.error());
    auto pass = PassFolder::make(*dest, true);
    if (!pass) return std::unexpected(pass.error());
    const EntryFilter kept = [&](const std::string& name) {
        if (in_installer_folder(name)) {
            qf::log::warn("qf_source", "tar entry {} lies in the installer's folder: not unpacked",
                          qf::text::debug_quote(name));
            return false;
        }
        return !filter || filter(name);
    };
    const EntryFilter linked = [&](const std::string& target) {
        if (!in_installer_folder(target)) return true;
        qf::log::warn("qf_source", "tar entry linking to {}: its target lies in the installer's folder: not unpacked",
                      qf::text::debug_quote(target));
        return false;
    };
    // The pass's folder modes are set for the entries where they land.
    FolderModes own;
    if (auto r = unpack_tar_linking(in, pass->path(), kept, {}, &own, most, wrote, dest->string(), linked); !r)
        return r;
    if (check)
        if (auto r = check(pass->path()); !r) return r;
    const std::string from = pass->path().string(), to = dest->string();
    std::set<std::string> made;
    {
        std::lock_guard lk(own.kept().mutex);
        for (const auto& f : own.kept().by_root[from]) made.insert(f.rel);
    }
    if (auto r = tar_disk::move_entries(from, to, made); !r) return r;
    std::map<std::string, tar_disk::SameFile> same;
    {
        std::lock_guard lk(own.kept().mutex);
        same.swap(own.kept().same);
    }
    if (auto r = tar_disk::keep_same(to, same, wrote && wrote->defer_kept ? &wrote->unsettled : nullptr); !r)
        return r;
    if (wrote) {
        std::set<std::string_view> elsewhere;
        for (const auto& [entry, f] : same) {
            wrote->kept.push_back(entry);
            if (!f.at.empty() && f.at != entry) {
                wrote->kept_elsewhere.push_back(entry);
                elsewhere.insert(entry);
            }
        }
        // A file kept where it stood was not written at its entry's name:
        // there is nothing there to make durable.
        if (!elsewhere.empty())
            std::erase_if(wrote->paths, [&](const std::string& p) { return elsewhere.contains(p); });
    }
    if (later) {
        own.move_root(from, to, *later);
    } else {
        FolderModes here;
        own.move_root(from, to, here);
        here.apply();
    }
    return {};
}

IoResult<PassFolder> PassFolder::make(const fs::path& dest, bool tar) {
    // A sweep may take a folder between its making and its lock, or the
    // folder of passes itself once empty: then another name, another time.
    int err = 0;
    std::string name;
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto passes = qf::open_folder_beneath(dest, kPassesFolder);
        if (!passes) return std::unexpected(passes.error());
        name = pass_name(tar);
        int fd = -1;
        if (::mkdirat(*passes, name.c_str(), 0700) == 0)
            fd = ::openat(*passes, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        err = errno;
        bool held = false;
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Locked: nothing moves it now. Still the folder at its name?
            struct stat own {}, there {};
            held = ::fstat(fd, &own) == 0 && ::fstatat(*passes, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                   own.st_dev == there.st_dev && own.st_ino == there.st_ino;
        }
        ::close(*passes);
        if (held) return PassFolder(dest / kPassesFolder / name, fd);
        if (fd >= 0) {
            ::close(fd);
            err = EAGAIN;
        } else if (err != ENOENT && err != EEXIST) {
            break;
        }
    }
    IoError e = IoError::from_errno(err);
    e.message = fmt::format("tar: Can't create directory {}: {}", (dest / kPassesFolder / name).string(), e.message);
    return std::unexpected(std::move(e));
}

PassFolder::PassFolder(PassFolder&& o) noexcept
    : path_(std::exchange(o.path_, fs::path())), fd_(std::exchange(o.fd_, -1)) {}

PassFolder::~PassFolder() {
    if (fd_ >= 0) ::close(fd_);
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);  // never follows a link
    if (ec) qf::log::warn("qf_source", "could not remove {}: {}", path_.string(), ec.message());
}

void clear_stale_passes(const fs::path& dest) {
    const int passes = open_passes(dest);
    if (passes < 0) return;
    each_stale(passes, [&](const std::string& name) { remove_tree(passes, name, {}); });
    ::close(passes);
    ::rmdir((dest / kPassesFolder).c_str());  // once empty
}

// The names of what a sweep moved aside: the tar passes' folders, kept for
// the unpack's tar passes to take their files from, and the rest.
constexpr std::string_view kKeptForTar = "t";
constexpr std::string_view kNoneWillTake = "o";

struct StaleSweep::State {
    fs::path dest;
    std::string key;
    std::vector<int> roots;  // open while registered
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    std::function<bool()> stopped;
    std::optional<PassFolder> bin;
    std::thread thread;
    bool whole = false;
};

StaleSweep::StaleSweep(const fs::path& dest, std::function<bool()> stopped) : state_(std::make_unique<State>()) {
    state_->dest = dest;
    state_->stopped = std::move(stopped);
    const int passes = open_passes(dest);
    if (passes < 0) return;
    std::vector<std::string> stale;
    each_stale(passes, [&](const std::string& name) { stale.push_back(name); });
    if (stale.empty()) {
        ::close(passes);
        return;
    }
    auto bin = PassFolder::make(dest);
    if (!bin) {
        // No room for a folder of its own: swept here, as before an unpack.
        ::close(passes);
        clear_stale_passes(dest);
        return;
    }
    // A tar pass's folder waits, as a place its files may be taken from,
    // under a name of its own in the sweep's folder; anything else goes at once.
    std::size_t n = 0;
    each_stale(passes, [&](const std::string& name) {
        const bool tar = name.starts_with(kTarPass);
        const std::string to = fmt::format("{}{}", tar ? kKeptForTar : kNoneWillTake, n++);
        if (::renameat(passes, name.c_str(), bin->fd(), to.c_str()) != 0) {
            remove_tree(passes, name, {});
            return;
        }
        if (!tar) return;
        const int fd = ::openat(bin->fd(), to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) state_->roots.push_back(fd);
    });
    ::close(passes);
    state_->bin.emplace(std::move(*bin));
    if (auto real = real_destination(dest); real && !state_->roots.empty()) {
        state_->key = real->string();
        std::lock_guard lk(g_stale_mu);
        auto& roots = g_stale[state_->key];
        roots.insert(roots.end(), state_->roots.begin(), state_->roots.end());
    }
    State* st = state_.get();
    try {
        st->thread = std::thread([st] {
            const int dir = st->bin->fd();
            const auto stopped = [st] { return st->stopped && st->stopped(); };
            // Deletes the sweep's entries whose names begin so; false once stopped.
            const auto sweep = [&](std::string_view kind) {
                std::vector<std::string> names;
                if (DIR* d = ::fdopendir(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
                    while (const dirent* e = ::readdir(d)) {
                        const std::string_view nm = e->d_name;
                        if (nm != "." && nm != ".." && nm.starts_with(kind)) names.emplace_back(nm);
                    }
                    ::closedir(d);
                }
                for (const auto& nm : names)
                    if (stopped() || !remove_tree(dir, nm, st->stopped)) return false;
                return true;
            };
            // What no pass takes goes now, beside the unpack.
            st->whole = sweep(kNoneWillTake);
            if (!st->whole) return;
            // What the unpack's tar passes may still take is deleted once it
            // ends (or at once on the stop): deleting beside it would only
            // make the disk free blocks that are about to be written again.
            {
                std::unique_lock lk(st->mu);
                while (!st->go && !stopped()) st->cv.wait_for(lk, std::chrono::milliseconds(50));
            }
            st->whole = sweep("");
        });
    } catch (const std::system_error&) {
        // No thread: the bin is emptied when the sweep ends.
    }
}

void StaleSweep::join() {
    if (!state_->key.empty()) {
        std::lock_guard lk(g_stale_mu);
        auto& roots = g_stale[state_->key];
        std::erase_if(roots, [&](int fd) { return std::ranges::find(state_->roots, fd) != state_->roots.end(); });
        if (roots.empty()) g_stale.erase(state_->key);
        state_->key.clear();
    }
    for (int fd : state_->roots) ::close(fd);
    state_->roots.clear();
    {
        std::lock_guard lk(state_->mu);
        state_->go = true;
    }
    state_->cv.notify_all();
    if (state_->thread.joinable()) state_->thread.join();
}

StaleSweep::~StaleSweep() {
    join();
    // Stopped before all was gone: the rest waits, unlocked, for a later sweep.
    if (!state_->bin) return;
    if (!state_->whole && state_->stopped && state_->stopped()) {
        state_->bin->leave_behind();
        return;
    }
    state_->bin.reset();
    ::rmdir((state_->dest / kPassesFolder).c_str());  // once empty
}

// ---- folder modes kept for later -------------------------------------------

FolderModes::FolderModes() : kept_(std::make_unique<tar_disk::KeptModes>()) {}

FolderModes::~FolderModes() = default;

void FolderModes::move_root(const std::string& from, const std::string& to, FolderModes& into) {
    std::vector<tar_disk::FolderFixup> moved;
    {
        std::lock_guard lk(kept_->mutex);
        auto it = kept_->by_root.find(from);
        if (it == kept_->by_root.end()) return;
        moved = std::move(it->second);
        kept_->by_root.erase(it);
    }
    std::lock_guard lk(into.kept_->mutex);
    auto& there = into.kept_->by_root[to];
    there.insert(there.end(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
}

void FolderModes::apply() {
    std::map<std::string, std::vector<tar_disk::FolderFixup>> all;
    {
        std::lock_guard lk(kept_->mutex);
        all.swap(kept_->by_root);
    }
    for (auto& [root, fixups] : all) {
        auto disk = tar_disk::Writer::open(root);
        if (!disk) continue;
        disk->add_fixups(std::move(fixups));
        disk->close();
    }
}

// ---- digest check and name repair -----------------------------------------

bool digest_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (low(a[i]) != low(b[i])) return false;
    return true;
}

std::optional<std::string> checked_digest(const ArchiveMap& archive, bool verify, const ChunkId& id) {
    if (!verify || archive.chunks.empty()) return std::nullopt;
    auto it = archive.chunks.find(id);
    if (it == archive.chunks.end()) return std::nullopt;
    return it->second.sha256;
}

IoResult<void> check_digest(const ArchiveMap& archive, bool verify, const ChunkId& id, std::string_view actual) {
    const auto recorded = checked_digest(archive, verify, id);
    if (!recorded || digest_equal(*recorded, actual)) return {};
    IoError e = IoError::invalid_data(fmt::format(
        "chunk {} is corrupt: the package records sha256 {}, the stored bytes hash to {}", id, *recorded, actual));
    e.corrupt_data = true;
    return std::unexpected(std::move(e));
}

std::uint64_t decoded_limit(const ArchiveMap& archive, const ChunkId& id) {
    auto meta = archive.chunks.find(id);
    return meta == archive.chunks.end() ? UINT64_MAX : meta->second.size_decompressed;
}

namespace {

// The bytes of a tar header's name field.
constexpr std::size_t kNameField = 100;

// The longest prefix of at most 100 bytes that does not split a UTF-8
// character.
std::string_view name_key(std::string_view s) {
    std::size_t cut = kNameField;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut);
}

}  // namespace

bool restore_name_tails(const ArchiveMap& archive, const ChunkId& id, const fs::path& dest) {
    // Only a path longer than a tar name can have lost its tail. Each is
    // taken once, even when both the files table and the chunk's own list
    // name it.
    std::vector<std::string> candidates;
    std::set<std::string> seen;
    for (const auto& [path, entry] : archive.files) {
        if (path.size() <= kNameField) continue;
        for (const auto& c : entry.chunks)
            if (c == id) {
                if (seen.insert(path).second) candidates.push_back(path);
                break;
            }
    }
    if (auto it = archive.chunks.find(id); it != archive.chunks.end())
        for (std::string_view f : it->second.files)
            if (f.size() > kNameField && seen.emplace(f).second) candidates.emplace_back(f);

    std::map<std::string_view, std::vector<const std::string*>> groups;
    for (const auto& c : candidates) groups[name_key(c)].push_back(&c);
    bool renamed = false;

    for (const auto& [key, members] : groups) {
        if (members.size() != 1) continue;
        auto full_rel = qf::safe_relative(*members.front());
        auto key_rel = qf::safe_relative(key);
        if (!full_rel || !key_rel) continue;
        if (!qf::check_no_links(dest, *full_rel) || !qf::check_no_links(dest, *key_rel)) continue;
        std::error_code ec;
        fs::path full = dest / *full_rel;
        fs::path cut = dest / *key_rel;
        if (fs::exists(fs::symlink_status(full, ec))) continue;
        if (!fs::is_regular_file(fs::symlink_status(cut, ec))) continue;
        fs::create_directories(full.parent_path(), ec);
        fs::rename(cut, full, ec);
        if (!ec) renamed = true;
    }
    return renamed;
}

}  // namespace qf::source

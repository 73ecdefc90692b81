/*
 * Builds sample packages on disk, together with the tar, zstd, TOML and hash helpers they need,
 * and can produce irregular data as well as regular. build_package writes a head file, then for
 * each module a module.toml, its compressed chunks and a manifest. build_chunk turns tar entries
 * or raw bytes into plain data, compresses and hashes it, and leaves a BuiltChunk and a
 * ChunkRecord behind. manifest_text reads both, so it has to run after the module's last chunk.
 * The first error ends the build, and files written up to then stay on disk.
 */
#include "qf/testkit/package_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

namespace qf::testkit {

namespace fs = std::filesystem;

TarEntry TarEntry::file(std::string name, std::string data, unsigned mode) {
    TarEntry e;
    e.kind = Kind::File;
    e.name = std::move(name);
    e.data = std::move(data);
    e.mode = mode;
    return e;
}

TarEntry TarEntry::dir(std::string name, unsigned mode) {
    TarEntry e;
    e.kind = Kind::Dir;
    e.name = std::move(name);
    e.mode = mode;
    return e;
}

TarEntry TarEntry::symlink(std::string name, std::string target) {
    TarEntry e;
    e.kind = Kind::Symlink;
    e.name = std::move(name);
    e.link = std::move(target);
    e.mode = 0777;
    return e;
}

// The mode keeps TarEntry's default and data stays empty. If a caller fills data in afterwards,
// hand_made_tar writes it as the link's body, while tar_bytes still gives the link size 0.
TarEntry TarEntry::hardlink(std::string name, std::string target) {
    TarEntry e;
    e.kind = Kind::Hardlink;
    e.name = std::move(name);
    e.link = std::move(target);
    return e;
}

TarEntry TarEntry::fifo(std::string name, unsigned mode) {
    TarEntry e;
    e.kind = Kind::Fifo;
    e.name = std::move(name);
    e.mode = mode;
    return e;
}

TarEntry TarEntry::device(std::string name, bool block, unsigned major, unsigned minor, unsigned mode) {
    TarEntry e;
    e.kind = block ? Kind::BlockDevice : Kind::CharDevice;
    e.name = std::move(name);
    e.mode = mode;
    e.dev_major = major;
    e.dev_minor = minor;
    return e;
}

// at() throws std::out_of_range for an unknown module or chunk id, so a mistyped id fails at once
// instead of yielding an empty entry.
const BuiltChunk& BuiltPackage::chunk(const std::string& module, const std::string& id) const {
    return modules.at(module).chunks.at(id);
}

// Writes two lowercase digits per digest byte, high half first, so 0xAF becomes "af" and the 32
// bytes of a SHA-256 digest become 64 characters.
std::string sha256_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(digits[md[i] >> 4]);
        out.push_back(digits[md[i] & 0xf]);
    }
    return out;
}

// Compresses data as one frame, or as several frames back to back when frame_bytes is nonzero and
// smaller than the data. Ten bytes with frame_bytes 4 give frames of 4, 4 and 2 bytes; a zstd
// decoder that reads on past the first frame gets the ten bytes back. Throws std::runtime_error
// when zstd refuses.
std::string zstd_compress(std::string_view data, int level, std::size_t frame_bytes) {
    std::string out;
    auto one = [&](std::string_view piece) {
        // The output grows by the worst case first, so ZSTD_compress can write straight behind the
        // earlier frames, and shrinks to the real size afterwards.
        std::size_t bound = ZSTD_compressBound(piece.size());
        std::size_t at = out.size();
        out.resize(at + bound);
        std::size_t n = ZSTD_compress(out.data() + at, bound, piece.data(), piece.size(), level);
        if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
        out.resize(at + n);
    };
    // Empty data has to take this branch, where it still yields a valid empty frame; the loop
    // below would emit nothing for it.
    if (frame_bytes == 0 || data.size() <= frame_bytes) {
        one(data);
    } else {
        for (std::size_t at = 0; at < data.size(); at += frame_bytes) one(data.substr(at, frame_bytes));
    }
    return out;
}

// Writes a zstd frame by hand that decodes to head, count copies of fill, then tail. A run block
// costs four bytes for up to 128 KiB of output, so a huge decoded size needs neither the memory
// nor the time to compress it. Head and tail are stored uncompressed.
std::string zstd_runs(std::string_view head, char fill, std::uint64_t count, std::string_view tail) {
    constexpr std::uint64_t kMostBlock = 128 * 1024;  // the largest block, with a 128 KiB window
    // Magic, a frame header without content size or checksum, a 128 KiB window.
    std::string out("\x28\xB5\x2F\xFD\x00\x38", 6);
    struct Block {
        int type;  // 0 stored, 1 run
        std::string_view bytes;
        std::uint64_t size;
    };
    std::vector<Block> blocks;
    auto stored = [&](std::string_view data) {
        for (std::size_t at = 0; at < data.size(); at += kMostBlock) {
            const auto piece = data.substr(at, kMostBlock);
            blocks.push_back(Block{0, piece, piece.size()});
        }
    };
    stored(head);
    // A count of 300000 becomes runs of 131072, 131072 and 37856 bytes; a count of 0 adds no
    // block.
    for (std::uint64_t left = count; left > 0;) {
        const std::uint64_t n = std::min(left, kMostBlock);
        blocks.push_back(Block{1, {}, n});
        left -= n;
    }
    stored(tail);
    // A frame must contain a block marked as last, so an entirely empty result still needs one
    // stored block of size 0.
    if (blocks.empty()) blocks.push_back(Block{0, {}, 0});
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto& b = blocks[i];
        // Bit 0 marks the last block, bits 1 and 2 hold the type and the size starts at bit 3,
        // written as three bytes, lowest first. A final run of 131072 bytes gives 0x100003, hence
        // 03 00 10.
        const std::uint32_t header = (i + 1 == blocks.size() ? 1u : 0u) | (static_cast<std::uint32_t>(b.type) << 1) |
                                     (static_cast<std::uint32_t>(b.size) << 3);
        out += static_cast<char>(header & 0xFF);
        out += static_cast<char>((header >> 8) & 0xFF);
        out += static_cast<char>((header >> 16) & 0xFF);
        // A stored block is followed by all its bytes, a run block by the single byte to repeat,
        // although its header states the decoded size.
        if (b.type == 0) out.append(b.bytes);
        else out += fill;
    }
    return out;
}

namespace {

// Write callback for libarchive: user is the std::string given to archive_write_open, and
// returning n reports the whole buffer as taken.
la_ssize_t write_to_string(struct archive*, void* user, const void* buf, size_t n) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
}

IoError archive_failure(struct archive* a, std::string_view what) {
    const char* msg = archive_error_string(a);
    return IoError::other(fmt::format("{}: {}", what, msg ? msg : "unknown tar error"));
}

std::string quote_list(const std::vector<std::string>& items) {
    std::string s = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) s += ", ";
        s += toml_quote(items[i]);
    }
    return s + "]";
}

// Drops everything up to the first dot: "game.textures" gives "textures", "a.b.c" gives "b.c", and
// an id without a dot is kept whole.
std::string local_id(std::string_view id) {
    auto dot = id.find('.');
    return std::string(dot == std::string_view::npos ? id : id.substr(dot + 1));
}

}  // namespace

// Lets libarchive write the entries in the given order. Only File entries contribute their data;
// for the other kinds data is ignored and the size is 0.
IoResult<std::string> tar_bytes(const std::vector<TarEntry>& entries) {
    // Must be declared before the archive handle: on an early return, freeing the handle can still
    // flush through write_to_string into this string.
    std::string out;
    std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
    archive_write_set_format_pax_restricted(a.get());
    if (archive_write_open(a.get(), &out, nullptr, &write_to_string, nullptr) != ARCHIVE_OK)
        return std::unexpected(archive_failure(a.get(), "tar open"));
    for (const auto& e : entries) {
        std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> en(archive_entry_new(),
                                                                               &archive_entry_free);
        archive_entry_copy_pathname(en.get(), e.name.c_str());
        archive_entry_set_mtime(en.get(), e.mtime, 0);
        // A fixed owner keeps the bytes independent of the user who runs the code.
        archive_entry_set_uid(en.get(), 1000);
        archive_entry_set_gid(en.get(), 1000);
        switch (e.kind) {
            case TarEntry::Kind::File:
                archive_entry_set_filetype(en.get(), AE_IFREG);
                archive_entry_set_size(en.get(), static_cast<la_int64_t>(e.data.size()));
                break;
            case TarEntry::Kind::Dir:
                archive_entry_set_filetype(en.get(), AE_IFDIR);
                archive_entry_set_size(en.get(), 0);
                break;
            case TarEntry::Kind::Symlink:
                archive_entry_set_filetype(en.get(), AE_IFLNK);
                archive_entry_copy_symlink(en.get(), e.link.c_str());
                archive_entry_set_size(en.get(), 0);
                break;
            case TarEntry::Kind::Hardlink:
                // libarchive has no separate file type for hard links; the link path set on a
                // regular entry is what makes it one.
                archive_entry_set_filetype(en.get(), AE_IFREG);
                archive_entry_copy_hardlink(en.get(), e.link.c_str());
                archive_entry_set_size(en.get(), 0);
                break;
            case TarEntry::Kind::Fifo:
                archive_entry_set_filetype(en.get(), AE_IFIFO);
                archive_entry_set_size(en.get(), 0);
                break;
            case TarEntry::Kind::CharDevice:
            case TarEntry::Kind::BlockDevice:
                archive_entry_set_filetype(en.get(), e.kind == TarEntry::Kind::BlockDevice ? AE_IFBLK : AE_IFCHR);
                archive_entry_set_rdevmajor(en.get(), e.dev_major);
                archive_entry_set_rdevminor(en.get(), e.dev_minor);
                archive_entry_set_size(en.get(), 0);
                break;
        }
        archive_entry_set_perm(en.get(), e.mode);
        // ARCHIVE_WARN and the milder codes still leave a written header, so only the more severe
        // results, which are lower numbers, stop the build.
        if (archive_write_header(a.get(), en.get()) < ARCHIVE_WARN)
            return std::unexpected(archive_failure(a.get(), "tar header"));
        if (e.kind == TarEntry::Kind::File && !e.data.empty()) {
            if (archive_write_data(a.get(), e.data.data(), e.data.size()) < 0)
                return std::unexpected(archive_failure(a.get(), "tar data"));
        }
    }
    // Closing writes the last padding and the end-of-archive blocks, so out is complete only after
    // this call.
    if (archive_write_close(a.get()) != ARCHIVE_OK) return std::unexpected(archive_failure(a.get(), "tar close"));
    return out;
}

namespace {


// Rounds up to whole 512-byte tar blocks: 0 stays 0, 1 becomes 512, 512 stays 512 and 513 becomes
// 1024.
std::string padded_to_block(std::string data) {
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}

}  // namespace

// Lays out one 512-byte ustar header field by field. Type is the raw type character, and sum_off
// is added to the correct checksum: 0 gives a valid header, other small values one whose checksum
// does not match.
std::string ustar_header(const std::string& name, char type, std::size_t size, unsigned mode, const std::string& link,
                         int sum_off) {
    std::string h(512, '\0');
    // Copies at most width bytes, so a name or link over 100 bytes is cut. Shorter values leave
    // the zero fill behind them, which ends the text or number.
    auto put = [&](std::size_t at, std::size_t width, const std::string& v) {
        std::copy_n(v.data(), std::min(v.size(), width), h.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(0, 100, name);
    put(100, 8, fmt::format("{:07o}", mode));
    // Octal 1750 is 1000, the same owner and group that tar_bytes sets.
    put(108, 8, "0001750");
    put(116, 8, "0001750");
    put(124, 12, fmt::format("{:011o}", size));
    put(136, 12, fmt::format("{:011o}", 1700000000));
    h[156] = type;
    put(157, 100, link);
    put(257, 6, std::string("ustar\0", 6));
    put(263, 2, "00");
    // The checksum is defined over the header with its own eight bytes read as spaces, so they
    // must be filled in before summing and replaced only afterwards.
    std::fill_n(h.begin() + 148, 8, ' ');
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    put(148, 8, fmt::format("{:06o}", sum + static_cast<unsigned>(sum_off)) + std::string("\0 ", 2));
    return h;
}

// Builds a tar without libarchive, so that a hard link can carry a body. Hardlink entries become
// type '1', every other kind is written as a regular file '0' with its data, and the entries'
// mtime is not used.
std::string hand_made_tar(const std::vector<TarEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        if (e.kind == TarEntry::Kind::Hardlink) {
            if (!e.data.empty()) {
                // "<length> size=<n>\n", the length counting itself.
                const std::string tail = fmt::format(" size={}\n", e.data.size());
                // Starts from a one-digit length and counts up until the number fits the record it
                // is part of. For 10 data bytes the tail has 9 characters: 10 would make a record
                // of 11, so the length becomes 11 and the record reads "11 size=10" plus the
                // newline.
                std::size_t len = tail.size() + 1;
                while (fmt::format("{}{}", len, tail).size() != len) ++len;
                const std::string record = fmt::format("{}{}", len, tail);
                // An 'x' header applies to the entry right after it, so it must directly precede
                // the link's own header. The current offset gives each such header a different
                // name.
                out += ustar_header("PaxHeader/" + std::to_string(out.size()), 'x', record.size(), 0644, "");
                out += padded_to_block(record);
            }
            out += ustar_header(e.name, '1', e.data.size(), e.mode, e.link);
        } else {
            out += ustar_header(e.name, '0', e.data.size(), e.mode, "");
        }
        out += padded_to_block(e.data);
    }
    // Two zero blocks mark the end of a tar archive.
    return out + std::string(1024, '\0');
}

std::string toml_quote(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{:04X}", c);
                else
                    out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

// Returns module_toml untouched when it is set, in which case the other fields have no effect on
// the text.
std::string module_toml_text(const ModuleSpec& m) {
    if (m.module_toml) return *m.module_toml;
    std::string s = "schema_version = 1\n\n[module]\n";
    s += fmt::format("id = {}\nname = {}\ntype = {}\nversion = {}\norder = {}\n", toml_quote(m.id),
                     toml_quote(m.name.empty() ? m.id : m.name), toml_quote(m.type), toml_quote(m.version),
                     m.order);
    // Has to come before the [compat] header, or the key would belong to that table. When unset,
    // the key is left out altogether.
    if (m.needs_steam_closed) s += fmt::format("needs_steam_closed = {}\n", *m.needs_steam_closed);
    s += fmt::format("\n[compat]\ntarget_game = {}\nrequires = {}\nconflicts_with = {}\n",
                     toml_quote(m.target_game), quote_list(m.requires_), quote_list(m.conflicts_with));
    s += fmt::format("\n[display]\ngroup = {}\ngroup_optional = {}\nselected_by_default = {}\n",
                     toml_quote(m.group), m.group_optional, m.selected_by_default);
    s += fmt::format("\n[launch]\nlaunch_options = {}\nlaunch_options_append = {}\n",
                     toml_quote(m.launch_options), toml_quote(m.launch_options_append));
    s += fmt::format("\n[content]\nmanifest = {}\n", toml_quote(m.manifest));
    // Follows [content], so bare keys in extra_toml land in that table unless the text opens a
    // table of its own.
    if (!m.extra_toml.empty()) s += "\n" + m.extra_toml + "\n";
    return s;
}

// meta_toml replaces the whole text when set; meta_extra otherwise continues the [modules] table
// unless it starts another.
std::string metadata_toml_text(const PackageSpec& p) {
    if (p.meta_toml) return *p.meta_toml;
    std::string s = "schema_version = 1\n\n[run]\n";
    s += fmt::format("game_id = {}\ngame_name = {}\n", toml_quote(p.game_id), toml_quote(p.game_name));
    s += fmt::format("\n[modules]\nexpected = {}\n", quote_list(p.expected));
    if (!p.meta_extra.empty()) s += "\n" + p.meta_extra + "\n";
    return s;
}

// Joins prefix, an 8-byte marker, the text length, the text, the marker's offset, an end marker
// and the flag. The numbers are 64-bit, lowest byte first. With a 100-byte prefix the offset is
// 100 and the text starts at 116. The last 17 bytes have a fixed layout, so a reader can start
// from the end and find the marker behind a prefix of any length.
std::string head_bytes(std::string_view prefix, std::string_view meta_text, std::uint8_t flag) {
    auto le64 = [](std::string& out, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    std::string out(prefix);
    std::uint64_t offset = out.size();
    // The explicit length keeps the zero bytes inside the marker, at which a plain C string would
    // stop.
    out.append("QFRUN\0\1\0", 8);
    le64(out, meta_text.size());
    out.append(meta_text);
    le64(out, offset);
    out.append("QFRUNEND");
    out.push_back(static_cast<char>(flag));
    return out;
}

IoResult<void> write_file(const fs::path& file, std::string_view data) {
    std::error_code ec;
    // An error here is not returned by itself; if the directory is missing, the open below fails
    // and reports it.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    std::size_t at = 0;
    // write() may take only part of the data, so the loop goes on from where it stopped. Empty
    // data skips it and leaves an empty file.
    while (at < data.size()) {
        ssize_t n = ::write(fd, data.data() + at, data.size() - at);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Taken before close(), which may change errno.
            auto err = IoError::last_os_error();
            ::close(fd);
            return std::unexpected(err);
        }
        at += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return {};
}

IoResult<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(IoError::from_errno(errno ? errno : ENOENT));
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s;
}

// Inverts all eight bits of one byte, so the content is sure to change, and a second call with the
// same offset restores it. The file's size stays the same.
IoResult<void> flip_byte(const fs::path& file, std::uint64_t offset) {
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    unsigned char b = 0;
    if (::pread(fd, &b, 1, static_cast<off_t>(offset)) != 1) {
        ::close(fd);
        return std::unexpected(IoError::other("offset past the end of the file"));
    }
    b ^= 0xff;
    bool ok = ::pwrite(fd, &b, 1, static_cast<off_t>(offset)) == 1;
    ::close(fd);
    if (!ok) return std::unexpected(IoError::last_os_error());
    return {};
}

IoResult<void> cut_short(const fs::path& file, std::uint64_t bytes_removed) {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    // Removing as much as the file holds, or more, leaves it empty; the comparison keeps the
    // unsigned subtraction from wrapping.
    fs::resize_file(file, bytes_removed >= size ? 0 : size - bytes_removed, ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    return {};
}

namespace {

// What the archive map needs of a chunk once its data is gone.
struct ChunkRecord {
    std::string id;
    Container container = Container::Tar;
    std::vector<std::string> tar_files;  // regular files of the tar
    // When set, replaces tar_files in the chunk's own file list, but not in the automatic [files]
    // entries.
    std::optional<std::vector<std::string>> map_files;
    std::optional<std::string> sha256_override;
    // When false the chunk gets no [chunks] entry, yet its tar files can still be listed under
    // [files].
    bool in_map = true;
};

// Writes the [files] tables, then the [chunks] tables. Every id in records that is in the map must
// be in built as well, or at() throws; build_chunk fills the two together.
std::string manifest_text(const ModuleSpec& m, const std::vector<ChunkRecord>& records,
                          const std::map<std::string, BuiltChunk>& built) {
    std::vector<FileSpec> files = m.files;
    if (m.auto_files) {
        std::set<std::string> listed;
        for (const auto& f : files) listed.insert(f.path);
        // Files listed by hand take precedence, and a name found in several chunks is credited
        // only to the first one, because insert() refuses the repeat.
        for (const auto& c : records)
            for (const auto& name : c.tar_files)
                if (listed.insert(name).second) files.push_back(FileSpec{name, {c.id}});
    }
    std::string s = "version = 3\n";
    for (const auto& f : files) {
        // The quoted path is a single TOML key; unquoted, the dots in a name such as "a.txt" would
        // split it into nested tables.
        s += fmt::format("\n[files.{}]\nchunks = {}\nmode = {}\n", toml_quote(f.path), quote_list(f.chunks),
                         toml_quote(f.mode));
        if (f.final_sha256) s += fmt::format("final_sha256 = {}\n", toml_quote(*f.final_sha256));
        if (f.unix_mode) s += fmt::format("unix_mode = {}\n", *f.unix_mode);
    }
    s += "\n[chunks]\n";
    for (const auto& c : records) {
        if (!c.in_map) continue;
        const BuiltChunk& b = built.at(c.id);
        const std::vector<std::string>& listed_files = c.map_files ? *c.map_files : c.tar_files;
        // Each chunk sits in a file of its own, which is why every offset is 0.
        s += fmt::format(
            "\n[chunks.{}]\noffset = 0\nsize_compressed = {}\nsize_decompressed = {}\nsha256 = {}\nfiles = {}\n"
            "container = {}\n",
            toml_quote(c.id), b.size_compressed, b.size_decompressed,
            toml_quote(c.sha256_override ? *c.sha256_override : b.sha256), quote_list(listed_files),
            c.container == Container::Tar ? "\"tar\"" : "\"raw\"");
    }
    return s;
}

// Produces one chunk and its bookkeeping. A ready-made tar wins over entries, and trailing is
// appended to tar data before compression, so it counts towards size_decompressed. Raw chunks
// ignore trailing.
IoResult<void> build_chunk(const ChunkSpec& c, const fs::path& dir, BuiltModule& bm,
                           std::vector<ChunkRecord>& records) {
    std::string plain;
    if (c.container == Container::Tar && c.tar) {
        plain = *c.tar + c.trailing;
    } else if (c.container == Container::Tar) {
        auto t = tar_bytes(c.entries);
        if (!t) return std::unexpected(t.error());
        plain = std::move(*t) + c.trailing;
    } else {
        plain = c.raw;
    }
    std::string packed;
    try {
        packed = zstd_compress(plain, c.level, c.frame_bytes);
    } catch (const std::exception& e) {
        return std::unexpected(IoError::other(e.what()));
    }
    BuiltChunk b;
    b.file = dir / "chunks" / (c.id + ".zst");
    // The hash covers the compressed bytes, as they lie in the file, not the plain data.
    b.sha256 = sha256_hex(packed);
    b.size_compressed = packed.size();
    b.size_decompressed = plain.size();
    // Without the file the chunk is still recorded, so the manifest can describe a chunk that is
    // absent from disk.
    if (c.write_file) {
        if (auto w = write_file(b.file, packed); !w) return std::unexpected(w.error());
    }
    bm.chunks[c.id] = std::move(b);

    // The names come from entries even when c.tar supplied the bytes, and only regular files
    // count; directories and links are left out.
    ChunkRecord r{c.id, c.container, {}, c.map_files, c.sha256_override, c.in_map};
    if (c.container == Container::Tar)
        for (const auto& e : c.entries)
            if (e.kind == TarEntry::Kind::File) r.tar_files.push_back(e.name);
    records.push_back(std::move(r));
    return {};
}

}  // namespace

IoResult<BuiltPackage> build_package(const PackageSpec& spec, const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    BuiltPackage pkg;
    pkg.root = root;
    pkg.head = root / spec.head_name;
    auto head = head_bytes(spec.head_prefix, metadata_toml_text(spec), spec.footer_flag);
    if (auto w = write_file(pkg.head, head); !w) return std::unexpected(w.error());
    fs::permissions(pkg.head, fs::perms(0755), ec);

    // The default module folders live beside the head file, in a directory named like it without
    // the extension: "demo.run" gives "demo". A head_name without an extension would make this the
    // head file itself, and creating a module folder below it would fail.
    const fs::path sibling = fs::path(pkg.head).replace_extension();
    for (const auto& m : spec.modules) {
        BuiltModule bm;
        bm.dir = m.folder ? root / *m.folder : sibling / local_id(m.id);
        fs::create_directories(bm.dir, ec);
        if (ec) return std::unexpected(IoError::from_errno(ec.value()));
        if (auto w = write_file(bm.dir / "module.toml", module_toml_text(m)); !w) return std::unexpected(w.error());

        std::vector<ChunkRecord> records;
        for (const auto& c : m.chunks)
            if (auto r = build_chunk(c, bm.dir, bm, records); !r) return std::unexpected(r.error());
        // Generated chunks follow the listed ones. Each spec is a temporary that is gone before
        // the next is made, so a long series never sits in memory at once.
        for (std::size_t i = 0; m.chunk_generator && i < m.generated_chunks; ++i)
            if (auto r = build_chunk(m.chunk_generator(i), bm.dir, bm, records); !r)
                return std::unexpected(r.error());

        if (m.write_manifest) {
            // An empty name falls back to manifest.toml for the file only; module_toml_text still
            // writes the empty name.
            std::string name = m.manifest.empty() ? "manifest.toml" : m.manifest;
            std::string text = m.manifest_toml ? *m.manifest_toml : manifest_text(m, records, bm.chunks);
            if (auto w = write_file(bm.dir / name, text); !w) return std::unexpected(w.error());
        }
        // The move has to come last, as the manifest reads bm.chunks. A repeated module id
        // replaces the earlier entry.
        pkg.modules[m.id] = std::move(bm);
    }
    return pkg;
}

}  // namespace qf::testkit

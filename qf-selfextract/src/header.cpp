#include "qf/selfextract/header.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "qf/common/text.hpp"

namespace qf::selfextract::header {

namespace tr = qf::toml_in;

// A map of a hundred thousand files holds one of each per file.
static_assert(sizeof(FileMappingEntry) <= 32);

namespace {

struct IdsHash {
    std::size_t operator()(const std::vector<std::string>& ids) const noexcept {
        std::size_t h = ids.size();
        for (const auto& id : ids) h = h * 1099511628211u ^ std::hash<std::string>{}(id);
        return h;
    }
};

// Every distinct list of chunk ids once; lists are never dropped, so the
// pointers stay good for the life of the process.
const std::vector<std::string>* pooled(std::vector<std::string>&& ids) {
    static std::mutex mutex;
    static std::unordered_set<std::vector<std::string>, IdsHash> pool;
    std::lock_guard lock(mutex);
    return &*pool.insert(std::move(ids)).first;
}

const std::vector<std::string>* empty_ids() {
    static const std::vector<std::string>* none = pooled({});
    return none;
}

}  // namespace

ChunkIds::ChunkIds() : list_(empty_ids()) {}
ChunkIds::ChunkIds(std::initializer_list<std::string> ids) : list_(pooled(std::vector<std::string>(ids))) {}
ChunkIds::ChunkIds(const std::vector<std::string>& ids) : list_(pooled(std::vector<std::string>(ids))) {}
ChunkIds::ChunkIds(std::vector<std::string>&& ids) : list_(pooled(std::move(ids))) {}

void ChunkIds::push_back(std::string id) {
    std::vector<std::string> ids = *list_;
    ids.push_back(std::move(id));
    list_ = pooled(std::move(ids));
}

void ChunkIds::clear() { list_ = empty_ids(); }

namespace {

// A path's length, seven bits to a byte, low bits first.
void put_length(std::string& out, std::size_t n) {
    while (n >= 0x80) {
        out.push_back(static_cast<char>((n & 0x7F) | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<char>(n));
}

std::size_t take_length(const char*& at) {
    std::size_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(*at++);
        n |= static_cast<std::size_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return n;
    }
}

}  // namespace

PathList::const_iterator::const_iterator(const char* at, const char* end) : at_(at), end_(end) { decode(); }

// Reads the record at at_ over the path before it.
void PathList::const_iterator::decode() {
    if (at_ == end_) return;
    const char* p = at_;
    const std::size_t shared = take_length(p);
    const std::size_t rest = take_length(p);
    path_.resize(shared);
    path_.append(p, rest);
    next_ = p + rest;
}

PathList::const_iterator& PathList::const_iterator::operator++() {
    at_ = next_;
    decode();
    return *this;
}

PathList::PathList(std::initializer_list<std::string_view> paths) {
    for (auto p : paths) push_back(p);
}

PathList::PathList(const std::vector<std::string>& paths) {
    for (const auto& p : paths) push_back(p);
    bytes_.shrink_to_fit();
}

void PathList::push_back(std::string_view path) {
    const std::size_t shared = std::mismatch(last_.begin(), last_.end(), path.begin(), path.end()).first - last_.begin();
    put_length(bytes_, shared);
    put_length(bytes_, path.size() - shared);
    bytes_.append(path.substr(shared));
    last_.assign(path);
    ++count_;
}

void PathList::clear() {
    bytes_.clear();
    last_.clear();
    count_ = 0;
}

namespace {

// A list kept in its own form, read as the array of strings it is written as.
template <class List>
tr::Result<List> read_strings_as(const ::toml::node& node, tr::Path& path) {
    auto strings = tr::read<std::vector<std::string>>(node, path);
    if (!strings) return std::unexpected(std::move(strings.error()));
    return List(std::move(*strings));
}

}  // namespace

tr::Result<PathList> toml_read(std::type_identity<PathList>, const ::toml::node& node, tr::Path& path) {
    return read_strings_as<PathList>(node, path);
}

tr::Result<ChunkIds> toml_read(std::type_identity<ChunkIds>, const ::toml::node& node, tr::Path& path) {
    return read_strings_as<ChunkIds>(node, path);
}

const tr::Words<FileMode>& toml_words(std::type_identity<FileMode>) {
    static const tr::Words<FileMode> w{"FileMode",
                                       {{"stream", FileMode::Stream}, {"batch", FileMode::Batch}}};
    return w;
}

const tr::Words<ChunkContainer>& toml_words(std::type_identity<ChunkContainer>) {
    static const tr::Words<ChunkContainer> w{
        "ChunkContainer", {{"tar", ChunkContainer::Tar}, {"raw", ChunkContainer::Raw}}};
    return w;
}

const tr::Record<FileMappingEntry>& toml_record(std::type_identity<FileMappingEntry>) {
    static const tr::Record<FileMappingEntry> r{
        "FileMappingEntry",
        {tr::required("chunks", &FileMappingEntry::chunks),
         tr::defaulted("mode", &FileMappingEntry::mode),
         tr::custom<FileMappingEntry>("final_sha256", tr::Presence::Optional,
                                      [](const ::toml::node& n, FileMappingEntry& out, tr::Path& p) -> tr::Result<void> {
                                          auto digest = tr::read<std::string>(n, p);
                                          if (!digest) return std::unexpected(std::move(digest.error()));
                                          out.final_sha256 = std::move(*digest);
                                          return {};
                                      }),
         tr::optional("unix_mode", &FileMappingEntry::unix_mode)}};
    return r;
}

const tr::Record<ChunkMeta>& toml_record(std::type_identity<ChunkMeta>) {
    static const tr::Record<ChunkMeta> r{
        "ChunkMeta",
        {tr::defaulted("offset", &ChunkMeta::offset),
         tr::defaulted("size_compressed", &ChunkMeta::size_compressed),
         tr::required("size_decompressed", &ChunkMeta::size_decompressed),
         tr::required("sha256", &ChunkMeta::sha256),
         tr::defaulted("files", &ChunkMeta::files),
         tr::defaulted("container", &ChunkMeta::container)}};
    return r;
}

const tr::Record<ArchiveMap>& toml_record(std::type_identity<ArchiveMap>) {
    static const tr::Record<ArchiveMap> r{"ArchiveMap",
                                          {tr::required("version", &ArchiveMap::version),
                                           tr::defaulted("files", &ArchiveMap::files),
                                           tr::required("chunks", &ArchiveMap::chunks)}};
    return r;
}

namespace {

// Reads the layout that packers write: `version` at the root, then one
// `[files."path"]` or `[chunks."id"]` table per entry holding plain
// `key = value` lines (basic or literal strings without \u escapes, decimal
// integers, arrays of strings). It builds the records straight from the
// text, with no document tree, which keeps maps of hundreds of thousands of
// files quick and small. Anything else, and anything the general reader
// would refuse or name in an error (unknown or repeated keys, comments,
// missing keys, values out of range), makes it give up with nullopt: the
// general reader then reads the text and gives its own answer.
//
// The text can come in pieces, each ending where a line that starts a table
// begins (or at the end of the text): an entry never spans two pieces, so
// only the piece at hand needs to be in memory.
class PlainLayout {
public:
    // One more piece; false: not this layout (nothing more may be fed).
    bool feed(std::string_view piece) {
        s_ = piece;
        i_ = 0;
        ok_ = ok_ && document();
        return ok_;
    }

    void give_up() { ok_ = false; }

    // After the last piece: the map, or nullopt when the text is not this layout.
    std::optional<ArchiveMap> finish() {
        if (!ok_ || !close() || !version_ || !chunks_table_) return std::nullopt;
        return std::move(map_);
    }

private:
    enum class Table { Root, Files, Chunks, File, Chunk };

    std::string_view s_;
    std::size_t i_ = 0;
    bool ok_ = true;

    // What the pieces so far have read: the map, the table being read, the
    // entry being read and which of its keys were given.
    ArchiveMap map_;
    Table table_ = Table::Root;
    bool version_ = false, files_header_ = false, chunks_header_ = false, chunks_table_ = false;
    std::string key_;
    FileMappingEntry file_;
    ChunkMeta chunk_;
    unsigned given_ = 0;
    std::string text_;
    std::vector<std::string> list_;
    ChunkIds last_ids_;

    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return at_end() ? '\0' : s_[i_]; }

    void blanks() {
        while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    }
    // Blanks and line ends, as arrays may hold them.
    void space() {
        while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' ||
                             (s_[i_] == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n')))
            ++i_;
    }
    // The rest of the line is blank.
    bool line_end() {
        blanks();
        if (at_end()) return true;
        if (s_[i_] == '\n') {
            ++i_;
            return true;
        }
        if (s_[i_] == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
            i_ += 2;
            return true;
        }
        return false;
    }

    static bool control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

    bool string(std::string& out) {
        out.clear();
        const char q = peek();
        if (q != '"' && q != '\'') return false;
        if (s_.substr(i_, 3) == (q == '"' ? std::string_view("\"\"\"") : std::string_view("'''"))) return false;
        ++i_;
        const std::size_t start = i_;
        // The common case: nothing to unescape.
        while (!at_end() && s_[i_] != q && s_[i_] != '\\' && !control(static_cast<unsigned char>(s_[i_]))) ++i_;
        if (at_end()) return false;
        if (s_[i_] == q) {
            out.assign(s_.substr(start, i_ - start));
            ++i_;
            return true;
        }
        if (q == '\'' && s_[i_] == '\\') {
            while (!at_end() && s_[i_] != q && !control(static_cast<unsigned char>(s_[i_]))) ++i_;
            if (at_end() || s_[i_] != q) return false;
            out.assign(s_.substr(start, i_ - start));
            ++i_;
            return true;
        }
        out.assign(s_.substr(start, i_ - start));
        while (!at_end()) {
            const char c = s_[i_];
            if (c == q) {
                ++i_;
                return true;
            }
            if (control(static_cast<unsigned char>(c))) return false;
            if (c != '\\') {
                out += c;
                ++i_;
                continue;
            }
            if (i_ + 1 >= s_.size()) return false;
            switch (s_[i_ + 1]) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case 'b': out += '\b'; break;
                case 't': out += '\t'; break;
                case 'n': out += '\n'; break;
                case 'f': out += '\f'; break;
                case 'r': out += '\r'; break;
                default: return false;  // \u, \U and faults: the general reader
            }
            i_ += 2;
        }
        return false;
    }

    // A decimal integer without sign, underscores or leading zeros, at most max.
    bool integer(std::uint64_t max, std::uint64_t& out) {
        const std::size_t start = i_;
        std::uint64_t v = 0;
        while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') {
            const std::uint64_t d = static_cast<std::uint64_t>(s_[i_] - '0');
            if (v > (max - d) / 10) return false;
            v = v * 10 + d;
            ++i_;
        }
        const std::size_t n = i_ - start;
        if (n == 0 || (n > 1 && s_[start] == '0')) return false;
        out = v;
        return true;
    }

    bool strings(std::vector<std::string>& out) {
        if (peek() != '[') return false;
        ++i_;
        std::string item;
        while (true) {
            space();
            if (peek() == ']') break;
            if (!string(item)) return false;
            out.push_back(item);
            space();
            if (peek() == ',') {
                ++i_;
                continue;
            }
            if (peek() != ']') return false;
            break;
        }
        ++i_;
        return true;
    }

    bool bare_key(std::string_view& out) {
        const std::size_t start = i_;
        while (!at_end()) {
            const char c = s_[i_];
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
                ++i_;
            else
                break;
        }
        out = s_.substr(start, i_ - start);
        return !out.empty();
    }

    bool key_part(std::string& out) {
        if (peek() == '"' || peek() == '\'') return string(out);
        std::string_view bare;
        if (!bare_key(bare)) return false;
        out.assign(bare);
        return true;
    }

    static constexpr std::uint64_t kU32 = 4294967295u;
    static constexpr std::uint64_t kI64 = 9223372036854775807u;

    bool close() {
        if (table_ == Table::File) {
            if (!(given_ & 1)) return false;  // chunks
            auto hint = map_.files.end();
            if (!map_.files.empty() && !(std::prev(hint)->first < key_)) hint = map_.files.lower_bound(key_);
            if (hint != map_.files.end() && hint->first == key_) return false;
            map_.files.emplace_hint(hint, std::move(key_), std::move(file_));
        } else if (table_ == Table::Chunk) {
            if ((given_ & 0b1100) != 0b1100) return false;  // size_decompressed, sha256
            if (!map_.chunks.emplace(std::move(key_), std::move(chunk_)).second) return false;
        }
        file_ = FileMappingEntry{};
        chunk_ = ChunkMeta{};
        given_ = 0;
        return true;
    }

    bool document() {
        while (true) {
            space();
            if (at_end()) break;
            const char c = peek();
            if (c == '[') {
                if (!close()) return false;
                ++i_;
                if (peek() == '[') return false;
                blanks();
                std::string_view top;
                if (!bare_key(top)) return false;
                blanks();
                const bool files = top == "files";
                if (!files && top != "chunks") return false;
                if (peek() == ']') {
                    // Once, and before the entries (the general reader rules on the rest).
                    bool& seen = files ? files_header_ : chunks_header_;
                    if (seen || (files ? !map_.files.empty() || table_ == Table::File
                                       : !map_.chunks.empty() || table_ == Table::Chunk))
                        return false;
                    seen = true;
                    table_ = files ? Table::Files : Table::Chunks;
                } else {
                    if (peek() != '.') return false;
                    ++i_;
                    blanks();
                    if (!key_part(key_)) return false;
                    blanks();
                    if (peek() != ']') return false;
                    table_ = files ? Table::File : Table::Chunk;
                }
                if (!files) chunks_table_ = true;
                ++i_;
                if (!line_end()) return false;
                continue;
            }
            std::string_view name;
            if (!bare_key(name)) return false;
            blanks();
            if (peek() != '=') return false;
            ++i_;
            blanks();
            auto once = [&](unsigned bit) {
                if (given_ & bit) return false;
                given_ |= bit;
                return true;
            };
            std::uint64_t n = 0;
            bool ok = false;
            switch (table_) {
                case Table::Root:
                    if (name != "version" || version_ || !integer(kU32, n)) return false;
                    version_ = true;
                    map_.version = static_cast<std::uint32_t>(n);
                    ok = true;
                    break;
                case Table::Files:
                case Table::Chunks:
                    return false;
                case Table::File:
                    if (name == "chunks") {
                        ok = once(1) && strings(list_);
                        // Neighbouring files mostly name the same chunks.
                        if (last_ids_.ids() != list_) last_ids_ = ChunkIds(std::move(list_));
                        file_.chunks = last_ids_;
                    } else if (name == "mode") {
                        ok = once(2) && string(text_) && (text_ == "stream" || text_ == "batch");
                        file_.mode = text_ == "batch" ? FileMode::Batch : FileMode::Stream;
                    } else if (name == "final_sha256") {
                        ok = once(4) && string(text_);
                        file_.final_sha256 = text_;
                    } else if (name == "unix_mode") {
                        ok = once(8) && integer(kU32, n);
                        file_.unix_mode = static_cast<std::uint32_t>(n);
                    }
                    break;
                case Table::Chunk:
                    if (name == "offset") {
                        ok = once(1) && integer(kI64, chunk_.offset);
                    } else if (name == "size_compressed") {
                        ok = once(2) && integer(kI64, chunk_.size_compressed);
                    } else if (name == "size_decompressed") {
                        ok = once(4) && integer(kI64, chunk_.size_decompressed);
                    } else if (name == "sha256") {
                        ok = once(8) && string(chunk_.sha256);
                    } else if (name == "files") {
                        ok = once(16) && strings(list_);
                        chunk_.files = PathList(list_);
                    } else if (name == "container") {
                        ok = once(32) && string(text_) && (text_ == "tar" || text_ == "raw");
                        chunk_.container = text_ == "raw" ? ChunkContainer::Raw : ChunkContainer::Tar;
                    }
                    break;
            }
            list_.clear();
            if (!ok || !line_end()) return false;
        }
        return true;
    }
};

}  // namespace

tr::Result<ArchiveMap> read_archive_map_toml(std::string_view text) {
    PlainLayout quick;
    if (quick.feed(text))
        if (auto map = quick.finish()) return std::move(*map);
    return tr::parse<ArchiveMap>(text);
}

namespace {

// Where the text read so far may be cut: just after the last line end
// followed by '['; 0 when there is none. The text before `from` is known to
// hold no such place.
std::size_t cut(std::string_view text, std::size_t from) {
    for (std::size_t at = text.size(); at > from;) {
        const std::size_t nl = text.rfind('\n', at - 1);
        if (nl == std::string_view::npos || nl < from) return 0;
        if (nl + 1 < text.size() && text[nl + 1] == '[') return nl + 1;
        at = nl;
    }
    return 0;
}

// Text that is not UTF-8 is decoded before it is read: from_bytes reads it.
bool feed(PlainLayout& layout, std::string_view piece) {
    if (!qf::text::is_utf8(piece)) {
        layout.give_up();
        return false;
    }
    return layout.feed(piece);
}

}  // namespace

qf::IoResult<std::optional<ArchiveMap>> read_archive_map_pieces(const ReadSome& read_some, std::size_t block) {
    block = std::max<std::size_t>(block, 1);
    PlainLayout layout;
    std::string held;
    while (true) {
        const std::size_t before = held.size();
        held.resize(before + block);
        auto got = read_some(held.data() + before, block);
        if (!got) return std::unexpected(got.error());
        held.resize(before + *got);
        if (*got == 0) {
            if (!held.empty() && !feed(layout, held)) return std::nullopt;
            return layout.finish();
        }
        // An entry longer than what is held: read on. What was held before
        // this read has no place to cut (it starts just after the last one).
        const std::size_t at = cut(held, before > 0 ? before - 1 : 0);
        if (at == 0) continue;
        if (!feed(layout, std::string_view(held).substr(0, at))) return std::nullopt;
        held.erase(0, at);
    }
}

tr::Result<ArchiveMap> ArchiveMap::from_bytes(std::string_view bytes) {
    if (qf::text::is_utf8(bytes)) return read_archive_map_toml(bytes);
    return read_archive_map_toml(qf::text::from_utf8_lossy(bytes));
}

std::expected<void, std::string> ArchiveMap::validate() const {
    using qf::text::debug_quote;
    auto fail = [](std::string msg) { return std::unexpected(std::move(msg)); };

    for (const auto& [path, entry] : files) {
        if (entry.chunks.empty())
            return fail(fmt::format("file {} has an empty chunks list", debug_quote(path)));

        switch (entry.mode) {
            case FileMode::Batch: {
                if (!entry.final_sha256)
                    return fail(fmt::format("file {} has mode=batch without final_sha256",
                                            debug_quote(path)));
                for (const std::string& id : entry.chunks) {
                    auto it = chunks.find(id);
                    if (it == chunks.end())
                        return fail(fmt::format("file {} references missing chunk {}",
                                                debug_quote(path), debug_quote(id)));
                    if (it->second.container == ChunkContainer::Tar)
                        return fail(fmt::format(
                            "file {} has mode=batch but chunk {} is container=tar; batch files "
                            "can only reassemble raw-container chunks",
                            debug_quote(path), debug_quote(id)));
                }
                break;
            }
            case FileMode::Stream: {
                if (entry.chunks.size() > 1)
                    return fail(fmt::format(
                        "file {} has mode=stream but {} chunks; stream mode requires exactly 1 "
                        "chunk",
                        debug_quote(path), entry.chunks.size()));
                if (entry.final_sha256)
                    return fail(fmt::format(
                        "file {} has mode=stream with final_sha256; final_sha256 is only valid "
                        "for mode=batch",
                        debug_quote(path)));
                const std::string& id = entry.chunks.front();
                if (!chunks.contains(id))
                    return fail(fmt::format("file {} references missing chunk {}",
                                            debug_quote(path), debug_quote(id)));
                break;
            }
        }
    }
    return {};
}

}  // namespace qf::selfextract::header

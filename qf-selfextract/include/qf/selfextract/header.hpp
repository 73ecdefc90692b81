#pragma once

// The archive map of a module: which files it installs and from which
// chunks each file is produced, plus the consistency check of a map.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qf/common/io_error.hpp"
#include "qf/common/toml_read.hpp"

namespace qf::selfextract::header {

// How a file is produced from its chunks.
enum class FileMode : std::uint8_t {
    Stream,  // exactly one chunk; the default
    Batch,   // reassembled from raw chunks, checked against final_sha256
};

// What a chunk is once decompressed.
enum class ChunkContainer : std::uint8_t {
    Tar,  // a tar archive unpacked under the game folder; the default
    Raw,  // plain file bytes: a whole file or one piece of a batch file
};

// The chunk ids of one file, in file order. Most files of a package name one
// chunk and many name the same one, so each distinct list is kept once per
// process in a shared pool and a file holds a pointer to it: an archive map
// of a hundred thousand files holds a few hundred lists. Reads like a
// const std::vector<std::string> (and converts to one); changing it puts
// the changed list in the pool.
class ChunkIds {
public:
    using value_type = std::string;
    using size_type = std::size_t;
    using const_iterator = std::vector<std::string>::const_iterator;
    using iterator = const_iterator;

    ChunkIds();
    ChunkIds(std::initializer_list<std::string> ids);
    ChunkIds(const std::vector<std::string>& ids);  // NOLINT: reads as the list it holds
    ChunkIds(std::vector<std::string>&& ids);       // NOLINT

    const std::vector<std::string>& ids() const { return *list_; }
    operator const std::vector<std::string>&() const { return *list_; }  // NOLINT

    const_iterator begin() const { return list_->begin(); }
    const_iterator end() const { return list_->end(); }
    const_iterator cbegin() const { return list_->cbegin(); }
    const_iterator cend() const { return list_->cend(); }
    std::size_t size() const { return list_->size(); }
    bool empty() const { return list_->empty(); }
    const std::string& front() const { return list_->front(); }
    const std::string& back() const { return list_->back(); }
    const std::string& operator[](std::size_t i) const { return (*list_)[i]; }

    void push_back(std::string id);
    void clear();

    // Equal lists share their pool entry.
    friend bool operator==(const ChunkIds& a, const ChunkIds& b) { return a.list_ == b.list_; }
    friend bool operator==(const ChunkIds& a, const std::vector<std::string>& b) { return *a.list_ == b; }

private:
    const std::vector<std::string>* list_;
};

// The paths one chunk carries, in file order, packed one after another in
// one buffer, each as the length it shares with the path before it and the
// rest: a chunk of thousands of files in a few folders holds one small
// allocation, not one string per path. Reads like a list of
// std::string_view; a view an iterator gives lasts until it moves on.
class PathList {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        std::string_view operator*() const { return path_; }
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

    private:
        friend class PathList;
        const_iterator(const char* at, const char* end);
        void decode();
        const char* at_ = nullptr;    // the path's record
        const char* next_ = nullptr;  // the record after it
        const char* end_ = nullptr;
        std::string path_;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;

    PathList() = default;
    PathList(std::initializer_list<std::string_view> paths);
    PathList(const std::vector<std::string>& paths);  // NOLINT: reads as the list it holds

    const_iterator begin() const { return const_iterator(bytes_.data(), bytes_.data() + bytes_.size()); }
    const_iterator end() const {
        return const_iterator(bytes_.data() + bytes_.size(), bytes_.data() + bytes_.size());
    }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string front() const { return std::string(*begin()); }

    void push_back(std::string_view path);
    void clear();

    friend bool operator==(const PathList& a, const PathList& b) { return a.bytes_ == b.bytes_; }

private:
    std::string bytes_;
    std::string last_;  // the path pushed last
    std::size_t count_ = 0;
};

// A text most entries lack, kept out of line: one pointer when absent.
// Reads like a std::optional<std::string>.
class OptionalText {
public:
    OptionalText() = default;
    OptionalText(std::nullopt_t) {}  // NOLINT
    OptionalText(std::string text) : text_(std::make_unique<std::string>(std::move(text))) {}  // NOLINT
    OptionalText(const std::optional<std::string>& text) {  // NOLINT
        if (text) text_ = std::make_unique<std::string>(*text);
    }
    OptionalText(const OptionalText& other) : OptionalText(other.text_ ? OptionalText(*other.text_) : OptionalText()) {}
    OptionalText(OptionalText&&) noexcept = default;
    OptionalText& operator=(const OptionalText& other) {
        if (this != &other) *this = OptionalText(other);
        return *this;
    }
    OptionalText& operator=(OptionalText&&) noexcept = default;

    bool has_value() const { return text_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const std::string& operator*() const { return *text_; }
    const std::string* operator->() const { return text_.get(); }

    friend bool operator==(const OptionalText& a, const OptionalText& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const OptionalText& a, std::string_view b) { return a.has_value() && *a == b; }

private:
    std::unique_ptr<std::string> text_;
};

// One value of ArchiveMap::files.
struct FileMappingEntry {
    ChunkIds chunks;  // chunk ids, file order
    FileMode mode = FileMode::Stream;
    OptionalText final_sha256;                // as written
    std::optional<std::uint32_t> unix_mode;   // permission bits to set after writing

    friend bool operator==(const FileMappingEntry&, const FileMappingEntry&) = default;
};

// One value of ArchiveMap::chunks.
struct ChunkMeta {
    std::uint64_t offset = 0;  // kept as read; carries no meaning here
    std::uint64_t size_compressed = 0;
    std::uint64_t size_decompressed = 0;
    std::string sha256;               // of the compressed bytes, as written
    PathList files;                   // paths the chunk carries, file order
    ChunkContainer container = ChunkContainer::Tar;

    friend bool operator==(const ChunkMeta&, const ChunkMeta&) = default;
};

// A module's archive map. Both maps sort by the bytes of their keys.
struct ArchiveMap {
    std::uint32_t version = 0;
    std::map<std::string, FileMappingEntry> files;  // by relative path
    std::map<std::string, ChunkMeta> chunks;        // by chunk id

    // Decodes the bytes as UTF-8 (each ill-formed sequence becomes U+FFFD,
    // so decoding cannot fail) and reads the document. Checks nothing about
    // how the entries fit together; see validate().
    static qf::toml_in::Result<ArchiveMap> from_bytes(std::string_view bytes);

    // Checks that the files and their chunks fit together. Files are taken in
    // the order of `files`; the first failing check gives the one message
    // (an English sentence), success otherwise. Pure: same map, same answer.
    std::expected<void, std::string> validate() const;

    friend bool operator==(const ArchiveMap&, const ArchiveMap&) = default;
};

// The reading of ArchiveMap::from_bytes for text that is already decoded.
qf::toml_in::Result<ArchiveMap> read_archive_map_toml(std::string_view text);

// Reads an archive map from `read_some` (which fills at most n bytes of buf
// and says how many; 0 at the end of the text) a piece at a time, so the
// text of a large map is never held whole: at most about two blocks and the
// longest entry. Reads only the layout packers write, in UTF-8; nullopt
// means the text must be read whole with ArchiveMap::from_bytes, which gives
// the answer (the map or its error) for any text.
using ReadSome = std::function<qf::IoResult<std::size_t>(char* buf, std::size_t n)>;
qf::IoResult<std::optional<ArchiveMap>> read_archive_map_pieces(const ReadSome& read_some,
                                                               std::size_t block = std::size_t{1} << 20);

// TOML reading hooks.
qf::toml_in::Result<ChunkIds> toml_read(std::type_identity<ChunkIds>, const ::toml::node& node,
                                        qf::toml_in::Path& path);
qf::toml_in::Result<PathList> toml_read(std::type_identity<PathList>, const ::toml::node& node,
                                        qf::toml_in::Path& path);
const qf::toml_in::Words<FileMode>& toml_words(std::type_identity<FileMode>);
const qf::toml_in::Words<ChunkContainer>& toml_words(std::type_identity<ChunkContainer>);
const qf::toml_in::Record<FileMappingEntry>& toml_record(std::type_identity<FileMappingEntry>);
const qf::toml_in::Record<ChunkMeta>& toml_record(std::type_identity<ChunkMeta>);
const qf::toml_in::Record<ArchiveMap>& toml_record(std::type_identity<ArchiveMap>);

}  // namespace qf::selfextract::header

#pragma once

// Where the installer's TOML documents go: nowhere (human output instead),
// standard output, or a file replaced atomically.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qf/common/io_error.hpp"

namespace qf::installer {

class OutputMode {
public:
    enum class Kind { None, Stdout, File };

    // Absent: none; exactly "-": standard output; any other text (empty
    // included): that file path.
    static OutputMode from_flag(const std::optional<std::string>& value);
    static OutputMode none() { return OutputMode(); }
    static OutputMode stdout_sink() { return OutputMode(Kind::Stdout, {}); }
    static OutputMode file(std::string path) { return OutputMode(Kind::File, std::move(path)); }

    Kind kind() const { return kind_; }
    bool is_none() const { return kind_ == Kind::None; }
    bool is_stdout() const { return kind_ == Kind::Stdout; }
    const std::string& path() const { return path_; }

    // Serialises an error document (anything with to_toml() giving an
    // expected text) and writes it; with none it does nothing.
    template <class Doc>
    qf::IoResult<void> emit_error(const Doc& doc) const;

    friend bool operator==(const OutputMode&, const OutputMode&) = default;

private:
    OutputMode() = default;
    OutputMode(Kind k, std::string p) : kind_(k), path_(std::move(p)) {}
    Kind kind_ = Kind::None;
    std::string path_;
};

// Writes one finished document, exactly as given: to standard output under
// its lock, or through a temporary ".<name>.tmp.<pid>" (created fresh, never
// through a link at its name, flushed) renamed over the file.
qf::IoResult<void> write_to_sink(const OutputMode& mode, std::string_view document);

// Before a run whose result goes to the sink: whether a document can be
// written there. A file sink's missing folders are made (as the write
// would make them) and the temporary the write uses is created in its
// folder and removed again; a target that is a folder, an empty path, a
// folder that cannot be made (below a file, in /proc) or that takes no new
// file fail with the system's error. Standard output and none pass.
qf::IoResult<void> check_sink(const OutputMode& mode);

namespace detail {
template <class E>
std::string error_text(const E& e) {
    if constexpr (std::is_convertible_v<const E&, std::string_view>) {
        return std::string(std::string_view(e));
    } else {
        return e.to_string();
    }
}
}  // namespace detail

template <class Doc>
qf::IoResult<void> OutputMode::emit_error(const Doc& doc) const {
    if (is_none()) return {};
    auto text = doc.to_toml();
    if (!text) return std::unexpected(qf::IoError::other("error serialize failed: " + detail::error_text(text.error())));
    return write_to_sink(*this, *text);
}

}  // namespace qf::installer

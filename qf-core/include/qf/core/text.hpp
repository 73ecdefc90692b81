#pragma once

// Text files in the encodings packages carry them in (UTF-16 either way round,
// UTF-8 with or without a mark, windows-1251), decoded to UTF-8 for editing and
// written back in the encoding and byte-order mark they came with.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace qf::core::text {

enum class Encoding { Utf16Le, Utf16Be, Utf8Bom, Utf8, Cp1251 };

// "UTF-16 LE", "UTF-16 BE", "UTF-8 BOM", "UTF-8", "CP1251".
std::string_view to_string(Encoding e);

struct Text {
    std::string text;  // UTF-8, without the mark
    std::string bom;   // the mark's bytes exactly as found (possibly none)
    Encoding encoding = Encoding::Utf8;

    // The mark followed by `edited` encoded in this text's encoding.
    std::string bytes(std::string_view edited) const;
};

// Never fails: malformed input becomes U+FFFD, undecodable UTF-8 falls back
// to windows-1251.
Text decode(std::string_view bytes);

}  // namespace qf::core::text

template <>
struct fmt::formatter<qf::core::text::Encoding> : fmt::formatter<std::string_view> {
    auto format(qf::core::text::Encoding e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(qf::core::text::to_string(e), ctx);
    }
};

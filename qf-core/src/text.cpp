/*
 * Turns file bytes into UTF-8 text plus a record of how they were stored, and turns edited text
 * back into bytes of the same kind. decode() looks for a byte order mark first, then for valid
 * UTF-8, and falls back to windows-1251, so it has no failure result. The Text it returns carries
 * the decoded string, the mark's own bytes and the Encoding; Text::bytes() puts that mark in front
 * and encodes by that Encoding. Both UTF-16 and windows-1251 output go through
 * for_each_code_point, which repairs malformed UTF-8 first.
 */
#include "qf/core/text.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include <unicode/utf8.h>

#include "qf/common/text.hpp"

namespace qf::core::text {
namespace {

// windows-1251 bytes 0x80..0xFF as the WHATWG Encoding Standard maps them
// (0x98 is U+0098 there, unlike iconv's table).
constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

constexpr char32_t kReplacement = 0xFFFD;

// Appends one code point as one to four UTF-8 bytes, six payload bits in each trailing byte:
// U+0416 gives 0xC0 | 0x10 and 0x80 | 0x16, that is D0 96. Surrogates are not checked here, so a
// caller has to replace them beforehand.
void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Code points of well-formed UTF-8 (the caller passes lossily repaired text).
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
    // An empty `fixed` means "use s itself". That works because repairing malformed input leaves
    // at least one U+FFFD, so a repaired string is not empty, and an empty s gives no calls either
    // way.
    const std::string fixed = qf::text::is_utf8(s) ? std::string() : qf::text::from_utf8_lossy(s);
    const std::string_view u = fixed.empty() ? s : std::string_view(fixed);
    for (std::size_t i = 0; i < u.size();) {
        UChar32 c = 0;
        // U8_NEXT moves i past the whole sequence, which is why the loop has no increment. It
        // yields a negative value for malformed input; the repair above keeps that from reaching
        // f.
        U8_NEXT(u.data(), i, u.size(), c);
        f(static_cast<char32_t>(c));
    }
}

// The WHATWG UTF-16 decoder: unpaired surrogates and a lone last byte
// become U+FFFD.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
    std::string out;
    out.reserve(bytes.size());
    std::optional<char16_t> lead;
    std::size_t i = 0;
    // Testing i + 1 rather than size() - 1 avoids wrap-around on empty input, and leaves i on the
    // odd last byte if there is one.
    for (; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        const char16_t unit = little_endian ? static_cast<char16_t>(b0 | (b1 << 8))
                                            : static_cast<char16_t>((b0 << 8) | b1);
        if (lead) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // Example: units D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                put_utf8(out, 0x10000 + ((static_cast<char32_t>(*lead) - 0xD800) << 10) +
                                  (unit - 0xDC00));
                lead.reset();
                continue;
            }
            // The waiting lead had no partner. The present unit is not used up by this: it falls
            // through and is judged afresh, as it may be a lead itself.
            put_utf8(out, kReplacement);
            lead.reset();
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) lead = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF) put_utf8(out, kReplacement);
        else put_utf8(out, unit);
    }
    // A waiting lead and an odd last byte together still give a single U+FFFD.
    if (lead || i < bytes.size()) put_utf8(out, kReplacement);
    return out;
}

// Decoding of what follows a UTF-16 mark: a second mark picks the decoder.
std::string decode_after_utf16_mark(std::string_view rest, bool little_endian) {
    // The second mark is dropped from the text, while decode() still reports the encoding and mark
    // bytes of the first one.
    if (rest.starts_with("\xEF\xBB\xBF")) return qf::text::from_utf8_lossy(rest.substr(3));
    if (rest.starts_with("\xFF\xFE")) return decode_utf16(rest.substr(2), true);
    if (rest.starts_with("\xFE\xFF")) return decode_utf16(rest.substr(2), false);
    return decode_utf16(rest, little_endian);
}

void put_utf16(std::string& out, char16_t unit, bool little_endian) {
    const char lo = static_cast<char>(unit & 0xFF);
    const char hi = static_cast<char>(unit >> 8);
    if (little_endian) {
        out.push_back(lo);
        out.push_back(hi);
    } else {
        out.push_back(hi);
        out.push_back(lo);
    }
}

std::string encode_utf16(std::string_view s, bool little_endian) {
    std::string out;
    out.reserve(s.size() * 2);
    for_each_code_point(s, [&](char32_t c) {
        if (c >= 0x10000) {
            // Splits into ten high and ten low bits: U+1F600 leaves v = 0xF600, so the units are
            // D83D and DE00.
            const char32_t v = c - 0x10000;
            put_utf16(out, static_cast<char16_t>(0xD800 + (v >> 10)), little_endian);
            put_utf16(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)), little_endian);
        } else {
            put_utf16(out, static_cast<char16_t>(c), little_endian);
        }
    });
    return out;
}

std::string encode_cp1251(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for_each_code_point(s, [&](char32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            return;
        }
        // A linear search backwards through the decoding table; index k stands for byte 0x80 + k,
        // so U+0410 at index 64 becomes 0xC0.
        for (std::size_t k = 0; k < kCp1251High.size(); ++k) {
            if (kCp1251High[k] == c) {
                out.push_back(static_cast<char>(0x80 + k));
                return;
            }
        }
        // A character the code page lacks is written as a decimal character reference, so U+4E2D
        // becomes "&#20013;". Decoding does not turn it back.
        out += fmt::format("&#{};", static_cast<std::uint32_t>(c));
    });
    return out;
}

std::string decode_cp1251(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        put_utf8(out, b < 0x80 ? char32_t{b} : char32_t{kCp1251High[b - 0x80]});
    }
    return out;
}

}  // namespace

std::string_view to_string(Encoding e) {
    switch (e) {
        case Encoding::Utf16Le: return "UTF-16 LE";
        case Encoding::Utf16Be: return "UTF-16 BE";
        case Encoding::Utf8Bom: return "UTF-8 BOM";
        case Encoding::Utf8: return "UTF-8";
        case Encoding::Cp1251: return "CP1251";
    }
    return "UTF-8";
}

Text decode(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE"))
        return {decode_after_utf16_mark(bytes.substr(2), true), std::string(bytes.substr(0, 2)),
                Encoding::Utf16Le};
    if (bytes.starts_with("\xFE\xFF"))
        return {decode_after_utf16_mark(bytes.substr(2), false), std::string(bytes.substr(0, 2)),
                Encoding::Utf16Be};
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return {qf::text::from_utf8_lossy(bytes.substr(3)), std::string(bytes.substr(0, 3)),
                Encoding::Utf8Bom};
    // This test has to come after the UTF-8 mark's, since the mark is itself valid UTF-8 and would
    // end up inside the text. The empty mark makes bytes() add nothing in front.
    if (qf::text::is_utf8(bytes)) return {std::string(bytes), {}, Encoding::Utf8};
    return {decode_cp1251(bytes), {}, Encoding::Cp1251};
}

std::string Text::bytes(std::string_view edited) const {
    std::string out = bom;
    switch (encoding) {
        case Encoding::Utf16Le: out += encode_utf16(edited, true); break;
        case Encoding::Utf16Be: out += encode_utf16(edited, false); break;
        case Encoding::Utf8Bom:
        // Appended as given, without the repair the other two encoders apply.
        case Encoding::Utf8: out.append(edited); break;
        case Encoding::Cp1251: out += encode_cp1251(edited); break;
    }
    return out;
}

}  // namespace qf::core::text

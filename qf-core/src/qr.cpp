/*
 * Turns a byte string into a QR module grid, and that grid into a square image of three bytes per
 * pixel. plan_runs picks the cheapest split into numeric, alphanumeric and byte runs, segments
 * cuts the text along them, and matrix has qrcodegen encode the result, moving to larger versions
 * while the text does not fit. pixels scales the grid that matrix returns. No state is kept
 * between calls; a text too long or a side too small gives nullopt.
 */
#include "qf/core/qr.hpp"

#include <qrcodegen.hpp>

#include <array>
#include <limits>
#include <stdexcept>
#include <string>

namespace qf::core::qr {

namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

// The view leaves out the literal's closing NUL, so a NUL byte in the text is not taken for
// alphanumeric and ends up in a byte run.
constexpr std::string_view kAlnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

bool is_numeric(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alnum(unsigned char c) { return kAlnum.find(static_cast<char>(c)) != std::string_view::npos; }

const QrSegment::Mode& segment_mode(Mode m) {
    switch (m) {
        case Mode::Numeric: return QrSegment::Mode::NUMERIC;
        case Mode::Alphanumeric: return QrSegment::Mode::ALPHANUMERIC;
        case Mode::Byte: break;
    }
    return QrSegment::Mode::BYTE;
}

std::vector<QrSegment> segments(std::string_view text, int version) {
    std::vector<QrSegment> segs;
    std::size_t pos = 0;
    for (const Run& run : plan_runs(text, version)) {
        // The copy gives makeNumeric and makeAlphanumeric the terminated string they read; byte
        // runs go by length instead, so NULs in them survive.
        const std::string piece(text.substr(pos, run.length));
        pos += run.length;
        switch (run.mode) {
            case Mode::Numeric: segs.push_back(QrSegment::makeNumeric(piece.c_str())); break;
            case Mode::Alphanumeric:
                segs.push_back(QrSegment::makeAlphanumeric(piece.c_str()));
                break;
            case Mode::Byte:
                segs.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(piece.begin(), piece.end())));
                break;
        }
    }
    return segs;
}

}  // namespace

// Costs are counted in sixths of a bit so that numeric (10 bits per 3 digits)
// and alphanumeric (11 bits per 2 characters) runs add up exactly; a run is
// rounded up to whole bits where the mode changes.
std::vector<Run> plan_runs(std::string_view text, int version) {
    // Positions here are the state numbers used below. Byte must stay first: it can code anything,
    // so it gives the other states a real cost before an unreachable one is tried.
    constexpr std::array<Mode, 3> modes{Mode::Byte, Mode::Alphanumeric, Mode::Numeric};
    constexpr long kInf = std::numeric_limits<long>::max() / 4;
    const std::size_t n = text.size();
    if (n == 0) return {};

    // At version 9 a header takes 12 bits for byte, 13 for alphanumeric and 14 for numeric: 72, 78
    // and 84 sixths. "12345" then costs 312, 243 and 184, so numeric wins.
    std::array<long, 3> head{};
    for (std::size_t j = 0; j < modes.size(); ++j)
        head[j] = (4L + segment_mode(modes[j]).numCharCountBits(version)) * 6;

    // from[i][j]: the mode byte i is coded in when the stream stands in mode j after it.
    std::vector<std::array<int, 3>> from(n, std::array<int, 3>{-1, -1, -1});
    std::array<long, 3> prev = head;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::array<long, 3> cur{kInf, kInf, kInf};
        cur[0] = prev[0] + 48;
        from[i][0] = 0;
        if (is_alnum(c)) {
            cur[1] = prev[1] + 33;
            from[i][1] = 1;
        }
        if (is_numeric(c)) {
            cur[2] = prev[2] + 20;
            from[i][2] = 2;
        }
        // Ending a run here and opening one in another mode for what follows.
        const std::array<long, 3> ended = cur;
        for (std::size_t j = 0; j < 3; ++j) {
            for (std::size_t k = 0; k < 3; ++k) {
                if (from[i][k] < 0) continue;
                // One digit, 20 sixths, closes at 24, its real 4 bits; two digits, 40, close at
                // 42, or 7 bits.
                const long cost = (ended[k] + 5) / 6 * 6 + head[j];
                if (from[i][j] < 0 || cost < cur[j]) {
                    cur[j] = cost;
                    from[i][j] = static_cast<int>(k);
                }
            }
        }
        prev = cur;
    }

    std::size_t state = 0;
    for (std::size_t j = 1; j < 3; ++j)
        if (prev[j] < prev[state]) state = j;

    std::vector<Mode> per_byte(n);
    // from[i][state] is the mode of byte i and also the state the stream stood in after byte i -
    // 1, so one variable serves for both.
    for (std::size_t i = n; i-- > 0;) {
        state = static_cast<std::size_t>(from[i][state]);
        per_byte[i] = modes[state];
    }

    std::vector<Run> runs;
    for (Mode m : per_byte) {
        if (!runs.empty() && runs.back().mode == m) ++runs.back().length;
        else runs.push_back(Run{m, 1});
    }
    return runs;
}

std::optional<Grid> matrix(std::string_view text) {
    // The character-count widths change at versions 10 and 27; the best mix
    // of modes is planned once per range, smallest range first.
    constexpr std::array<std::pair<int, int>, 3> ranges{{{1, 9}, {10, 26}, {27, 40}}};
    for (const auto& [lo, hi] : ranges) {
        try {
            // Planning for hi holds for the whole range, as the count widths are equal inside it.
            // The encoder takes the smallest version that fits and throws if none does.
            const QrCode code = QrCode::encodeSegments(segments(text, hi), QrCode::Ecc::MEDIUM, lo,
                                                       hi, -1, /*boostEcl=*/false);
            Grid g;
            g.width = static_cast<std::uint32_t>(code.getSize());
            g.modules.resize(static_cast<std::size_t>(g.width) * g.width);
            for (std::uint32_t y = 0; y < g.width; ++y)
                for (std::uint32_t x = 0; x < g.width; ++x)
                    g.modules[y * g.width + x] =
                        code.getModule(static_cast<int>(x), static_cast<int>(y));
            return g;
        } catch (const qrcodegen::data_too_long&) {
            continue;
        } catch (const std::length_error&) {
            continue;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> pixels(std::string_view text, std::uint32_t side) {
    const auto grid = matrix(text);
    if (!grid) return std::nullopt;
    // Four light modules stay free on each side. With side 300 and a 25-module grid, span is 33, f
    // is 9, e is 3 and origin is 1 + 36 = 37; the odd pixel goes to the right and bottom.
    const std::uint64_t span = grid->width + 8ULL;
    const std::uint64_t f = side / span;
    if (f == 0) return std::nullopt;
    const std::uint64_t e = side - f * span;
    const std::uint64_t origin = e / 2 + 4 * f;
    const std::size_t s = side;

    std::vector<std::uint8_t> buf(3 * s * s, 255);
    for (std::uint32_t r = 0; r < grid->width; ++r) {
        for (std::uint32_t c = 0; c < grid->width; ++c) {
            if (!grid->dark(r, c)) continue;
            const std::size_t x0 = origin + f * c, y0 = origin + f * r;
            for (std::size_t y = y0; y < y0 + f; ++y)
                std::fill_n(buf.begin() + static_cast<std::ptrdiff_t>(3 * (y * s + x0)), 3 * f, 0);
        }
    }
    return buf;
}

}  // namespace qf::core::qr

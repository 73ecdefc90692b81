#pragma once

// QR codes for the finish screen: a text becomes the module grid of a QR code
// (error-correction level M, the smallest version that holds it) and a square
// black-on-white RGB picture of a requested size with a quiet zone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qf::core::qr {

struct Grid {
    std::uint32_t width = 0;   // modules per side: 17 + 4 x version
    std::vector<bool> modules; // width x width, row by row from the top; true = dark

    bool dark(std::uint32_t row, std::uint32_t col) const { return modules[row * width + col]; }
    std::uint32_t version() const { return (width - 17) / 4; }
};

// Nothing when even version 40 at level M cannot hold the text.
std::optional<Grid> matrix(std::string_view text);

// side x side pixels of three bytes (R, G, B), row by row from the top; nothing
// when there is no grid or the side is smaller than the grid plus its quiet zone.
std::optional<std::vector<std::uint8_t>> pixels(std::string_view text, std::uint32_t side);

enum class Mode { Numeric, Alphanumeric, Byte };

struct Run {
    Mode mode = Mode::Byte;
    std::size_t length = 0;  // in bytes of the text
};

// The mix of segment modes that gives the shortest bit stream for the text in
// a symbol of the given version (the character-count widths depend on it).
std::vector<Run> plan_runs(std::string_view text, int version);

}  // namespace qf::core::qr

#pragma once

// QR plates: square black-on-white RGB pictures of a text's QR code.

#include <cstdint>
#include <string_view>
#include <vector>

namespace qf::installer::qr {

// 8-bit RGB, rows from the top; empty (0 x 0) when no plate could be made.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;  // width x height x 3

    bool empty() const { return width == 0 || height == 0; }

    friend bool operator==(const Image&, const Image&) = default;
};

// The plate sizes the finish screen asks for.
inline constexpr std::uint32_t kLinkMouse = 320;
inline constexpr std::uint32_t kLinkGamepad = 440;
inline constexpr std::uint32_t kWallet = 240;

// The text's plate at size x size pixels, or an empty image when the text
// does not fit a QR code or the size is below the code plus its quiet zone.
Image plate(std::string_view text, std::uint32_t size);

}  // namespace qf::installer::qr

/*
 * Checks the square RGB picture that plate makes of a QR code: its size, where the modules land
 * and when it comes back empty. Expected positions are worked out from the width of the core grid,
 * so they hold for whatever width the text needs.
 */
#include "qf/installer/qr.hpp"

#include <gtest/gtest.h>

#include "qf/core/qr.hpp"

namespace {

using qf::installer::qr::plate;

TEST(QrPlate, SizesAndGeometry) {
    const std::string text = "https://example.org/forum";
    const auto grid = qf::core::qr::matrix(text);
    ASSERT_TRUE(grid);
    const std::uint32_t w = grid->width;
    for (std::uint32_t size : {qf::installer::qr::kLinkMouse, qf::installer::qr::kLinkGamepad,
                               qf::installer::qr::kWallet, (w + 8) * 3}) {
        const auto img = plate(text, size);
        ASSERT_EQ(img.width, size);
        ASSERT_EQ(img.height, size);
        ASSERT_EQ(img.rgb.size(), std::size_t(size) * size * 3);
        // The grid gets four white modules on each side, and leftover pixels are split around it.
        // With a width of 29 and a size of 320, f is 320 / 37 = 8, the remainder is 24, and the
        // grid starts at 12 + 32 = 44.
        const std::uint32_t f = size / (w + 8);
        const std::uint32_t start = (size % (w + 8)) / 2 + 4 * f;
        // The top-left finder pattern's corner is dark; the quiet zone is white.
        auto px = [&](std::uint32_t x, std::uint32_t y) { return img.rgb[(std::size_t(y) * size + x) * 3]; };
        EXPECT_EQ(px(start, start), 0);
        EXPECT_EQ(px(start + f - 1, start + f - 1), 0);
        EXPECT_EQ(px(start - 1, start), 255);
        EXPECT_EQ(px(0, 0), 255);
        for (auto byte : img.rgb) ASSERT_TRUE(byte == 0 || byte == 255);
    }
    EXPECT_EQ(plate(text, 320), plate(text, 320));
}

TEST(QrPlate, EmptyWhenItCannotBeMade) {
    const auto grid = qf::core::qr::matrix("a");
    ASSERT_TRUE(grid);
    // One pixel short of a single pixel per module gives no picture; the next size up is the
    // smallest that works.
    EXPECT_TRUE(plate("a", grid->width + 7).empty());
    EXPECT_FALSE(plate("a", grid->width + 8).empty());
    // Even the largest QR code holds fewer than 3000 bytes, so 5000 cannot be encoded.
    EXPECT_TRUE(plate(std::string(5000, 'x'), 440).empty());
    EXPECT_EQ(plate(std::string(5000, 'x'), 440).rgb.size(), 0u);
}

}  // namespace

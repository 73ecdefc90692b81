#include "qf/core/qr.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qr = qf::core::qr;

namespace {

struct Known {
    std::string text;
    std::vector<std::string> rows;  // '1' dark, '0' light
};

// Symbols made by an independent encoder (libqrencode) at level M.
const std::vector<Known>& known() {
    static const std::vector<Known> k = {
    // qrencode -l M: "abc"
    {"abc", {
        "111111100011101111111",
        "100000100110001000001",
        "101110101110001011101",
        "101110101001101011101",
        "101110101010101011101",
        "100000101011001000001",
        "111111101010101111111",
        "000000001100000000000",
        "101111100111001111100",
        "111001011001111000101",
        "010000110100101100010",
        "000010001011111001110",
        "010011101010100100000",
        "000000001000100100101",
        "111111100011010011010",
        "100000101100000110111",
        "101110101101010010100",
        "101110101101111001000",
        "101110101000101100000",
        "100000100001111001000",
        "111111101110100100110",
    }},
    // qrencode -l M: "HELLO WORLD"
    {"HELLO WORLD", {
        "111111100010101111111",
        "100000101110001000001",
        "101110100010101011101",
        "101110100010101011101",
        "101110101011101011101",
        "100000100111001000001",
        "111111101010101111111",
        "000000000000000000000",
        "101010100100100010010",
        "011110001001000010001",
        "000111111101001011000",
        "111101011001110101110",
        "010011110101001110101",
        "000000001010001000101",
        "111111100000100101100",
        "100000100110001101000",
        "101110101100101111111",
        "101110100011010100010",
        "101110101111011101001",
        "100000100001110001011",
        "111111101101011100001",
    }},
    // qrencode -l M: "https://example.com/pay?amount=1234567890123456"
    {"https://example.com/pay?amount=1234567890123456", {
        "11111110010010111101101111111",
        "10000010011000011010101000001",
        "10111010100100010000001011101",
        "10111010110111011110001011101",
        "10111010110000100101101011101",
        "10000010100100010100001000001",
        "11111110101010101010101111111",
        "00000000101000100000000000000",
        "10111110001100111100101111100",
        "00001000100011101011101110001",
        "10110111101010011010110110000",
        "01001000100000100001110101010",
        "10100110011111101101000001100",
        "00110100010000001111011110001",
        "10011011000000010000101111100",
        "01101001000100010000110010010",
        "10011011011010010101000001100",
        "11000100011101011111111110101",
        "10111011110011110100100010100",
        "10001101100101010001100000010",
        "10101111000110111101111110111",
        "00000000100000010000100011111",
        "11111110001110011001101011100",
        "10000010100000111001100010001",
        "10111010111100001100111110101",
        "10111010101111100111110101100",
        "10111010111011010100011111110",
        "10000010000010011010101111010",
        "11111110100100011101011110100",
    }},
    };
    return k;
}

std::string row_of(const qr::Grid& g, std::uint32_t r) {
    std::string s;
    for (std::uint32_t c = 0; c < g.width; ++c) s += g.dark(r, c) ? '1' : '0';
    return s;
}

}  // namespace

TEST(QrMatrix, MatchesKnownEncodings) {
    for (const Known& k : known()) {
        const auto g = qr::matrix(k.text);
        ASSERT_TRUE(g.has_value()) << k.text;
        ASSERT_EQ(g->width, k.rows.size()) << k.text;
        for (std::uint32_t r = 0; r < g->width; ++r) EXPECT_EQ(row_of(*g, r), k.rows[r]) << k.text << " row " << r;
    }
}

TEST(QrMatrix, LevelMWithoutBoostAndSmallestVersion) {
    // An encoder that boosts would code "HELLO WORLD" at level Q; the known
    // symbol above is level M. It needs version 1 only.
    const auto g = qr::matrix("HELLO WORLD");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->version(), 1u);

    // 34 digits fill version 1-M in numeric mode; as bytes they would need version 3.
    const auto digits = qr::matrix(std::string(34, '7'));
    ASSERT_TRUE(digits);
    EXPECT_EQ(digits->width, 21u);
}

TEST(QrMatrix, TooLongGivesNothing) {
    std::string data;
    for (int i = 0; i < 5000; ++i) data += static_cast<char>('a' + i % 26);
    EXPECT_FALSE(qr::matrix(data).has_value());
    EXPECT_FALSE(qr::pixels(data, 4000).has_value());
    // The largest byte payload of version 40-M still fits.
    const auto big = qr::matrix(std::string(2331, 'z'));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width, 177u);
}

TEST(QrRuns, ShortestMixOfModes) {
    using M = qr::Mode;
    auto plan = [](std::string_view t) {
        std::vector<std::pair<M, std::size_t>> out;
        for (const auto& r : qr::plan_runs(t, 5)) out.emplace_back(r.mode, r.length);
        return out;
    };
    using V = std::vector<std::pair<M, std::size_t>>;
    EXPECT_EQ(plan("0123456789"), (V{{M::Numeric, 10}}));
    EXPECT_EQ(plan("HELLO WORLD"), (V{{M::Alphanumeric, 11}}));
    EXPECT_EQ(plan("abc"), (V{{M::Byte, 3}}));
    // A long digit run pays for its own segment; a short one does not.
    EXPECT_EQ(plan("pay?amount=1234567890123456"), (V{{M::Byte, 11}, {M::Numeric, 16}}));
    EXPECT_EQ(plan("a1b"), (V{{M::Byte, 3}}));
    EXPECT_TRUE(plan("").empty());
    // Non-ASCII bytes only go in byte mode.
    EXPECT_EQ(plan("\xd0\xaf"), (V{{M::Byte, 2}}));
}

TEST(QrPixels, ScaleAndQuietZone) {
    const auto g = qr::matrix("abc");
    ASSERT_TRUE(g);
    ASSERT_EQ(g->width, 21u);

    EXPECT_FALSE(qr::pixels("abc", 28).has_value());
    const auto one = qr::pixels("abc", 29);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 3u * 29 * 29);
    for (std::uint32_t r = 0; r < 21; ++r)
        for (std::uint32_t c = 0; c < 21; ++c) {
            const std::size_t at = 3 * ((r + 4) * 29 + (c + 4));
            EXPECT_EQ((*one)[at], g->dark(r, c) ? 0 : 255);
        }

    // side 100: 3 pixels per module, leftover 13 split 6 before and 7 after,
    // so the code spans pixels 18..80.
    const auto px = qr::pixels("abc", 100);
    ASSERT_TRUE(px);
    ASSERT_EQ(px->size(), 3u * 100 * 100);
    int min_dark = 1000, max_dark = -1;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const std::uint8_t* p = px->data() + 3 * (y * 100 + x);
            ASSERT_TRUE((p[0] == 0 && p[1] == 0 && p[2] == 0) || (p[0] == 255 && p[1] == 255 && p[2] == 255));
            if (p[0] == 0) {
                min_dark = std::min({min_dark, x, y});
                max_dark = std::max({max_dark, x, y});
            }
            // Module grid sampled at its top-left pixel of each square.
            if (x >= 18 && x <= 80 && y >= 18 && y <= 80 && (x - 18) % 3 == 0 && (y - 18) % 3 == 0) {
                EXPECT_EQ(p[0] == 0, g->dark((y - 18) / 3, (x - 18) / 3));
            }
        }
    // Finder patterns sit in three corners, so dark pixels touch both ends.
    EXPECT_EQ(min_dark, 18);
    EXPECT_EQ(max_dark, 80);
}

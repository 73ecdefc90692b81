#include <gtest/gtest.h>

#include "qf/core/steam/appid.hpp"

using qf::core::steam::appid::calculate_appid;

TEST(SteamAppId, KnownValues) {
    struct Case {
        const char* exe;
        const char* name;
        std::uint32_t id;
    };
    // Expected ids are zlib's CRC-32 of the lower-cased joined text, top bit set.
    const Case cases[] = {
        {"abc", "", 3039052226U},
        {"\"abc\"", "", 3039052226U},
        {"ABC", "", 3039052226U},
        {"", "", 2147483648U},
        {"\"/home/deck/Games/Game.exe\"", "My Game", 2640190129U},
        {"/home/deck/games/game.exe", "MY GAME", 2640190129U},
        {"/games/Äpfel/run.sh", "ÄPFEL", 3781169581U},
        {"/games/äpfel/run.sh", "äpfel", 3781169581U},
        {"\"", "", 2271391337U},     // a lone quote stays
        {"\"abc", "", 3776585849U},  // a quote at one end only stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calculate_appid(c.exe, c.name), c.id) << c.exe << " / " << c.name;
        EXPECT_LT(static_cast<std::int32_t>(calculate_appid(c.exe, c.name)), 0);
    }
}

// The file-server handle against a real loopback server speaking both styles.

#include <gtest/gtest.h>

#include "../src/http.hpp"
#include "qf/common/log.hpp"
#include "qf/source/fetched.hpp"
#include "qf/testkit/file_server.hpp"

namespace {

using namespace qf::source::fetched;
using qf::testkit::Fault;
using qf::testkit::FileServer;

}  // namespace

namespace qf::source::fetched {
// A style shows as its name in test listings.
inline void PrintTo(SourceKind k, std::ostream* os) {
    *os << (k == SourceKind::SftpgoStyle ? "SftpgoStyle" : "CatalogStyle");
}
}  // namespace qf::source::fetched

namespace {

// Surrounding spaces are dropped and case is folded for ASCII letters only: "CATALOG" matches,
// while the upper-case Cyrillic word does not and gets the default. Empty and unknown words also
// give SftpgoStyle.
TEST(FetchedAccess, StyleFromCommandLine) {
    const std::pair<const char*, SourceKind> cases[] = {
        {" Catalog ", SourceKind::CatalogStyle}, {"КАТАЛОГ", SourceKind::SftpgoStyle},
        {"каталог", SourceKind::CatalogStyle},   {"", SourceKind::SftpgoStyle},
        {"ftp", SourceKind::SftpgoStyle},        {"CATALOG", SourceKind::CatalogStyle},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(source_kind_from_cli(text), kind) << text;
}

// The stream count is held within 1 to 8: 0 is raised to 1, 20 is cut to 8, and 3 stays.
TEST(FetchedAccess, StreamsAreClamped) {
    EXPECT_EQ(Access::fresh("u", "p", "t", SourceKind::SftpgoStyle).with_streams(0).streams(), 1u);
    EXPECT_EQ(Access::fresh("u", "p", "t", SourceKind::SftpgoStyle).with_streams(20).streams(), 8u);
    EXPECT_EQ(Access::fresh("u", "p", "t", SourceKind::SftpgoStyle).with_streams(3).streams(), 3u);
}

// Encoding goes byte by byte, so the two UTF-8 bytes of the Cyrillic letter become %D0%B4. Slashes
// stay, which lets a whole path be passed at once; a space becomes %20, and a real plus becomes
// %2B so that it can't be read as a space.
TEST(FetchedAccess, UrlencodeKeepsSlashesAndEncodesBytes) {
    EXPECT_EQ(urlencode("a b+c/д"), "a%20b%2Bc/%D0%B4");
    EXPECT_EQ(urlencode("Az09-._~/"), "Az09-._~/");
    EXPECT_EQ(urlencode("?&=%"), "%3F%26%3D%25");
}

TEST(FetchedAccess, LinksAndHeadersOfBothStyles) {
    // Both trailing slashes of the base and the one after the folder have to go, or the link would
    // hold doubled slashes. In this style the token travels in the header alone.
    const auto s = Access::fresh("http://h:1//", "/public/Game/", "t k", SourceKind::SftpgoStyle);
    EXPECT_EQ(s.link("chunks/a.zst"), "http://h:1/api/v2/user/files?path=/public/Game/chunks/a.zst");
    ASSERT_EQ(s.headers().size(), 1u);
    EXPECT_EQ(s.headers()[0], (std::pair<std::string, std::string>{"Authorization", "Bearer t k"}));

    const auto c = Access::fresh("http://h:1/", "/public/Game/", "t k", SourceKind::CatalogStyle);
    // Here the token is in the link as well, percent-encoded as t%20k, while the header carries it
    // raw.
    EXPECT_EQ(c.link("chunks/a.zst"), "http://h:1/файл/public/Game/chunks/a.zst?key=t%20k");
    ASSERT_EQ(c.headers().size(), 1u);
    EXPECT_EQ(c.headers()[0], (std::pair<std::string, std::string>{"X-QFI-Token", "t k"}));
}

// Each test gets a fresh server with one user and two queued tokens, so its first successful login
// yields tok-1. The password holds a colon, a space and a non-ASCII letter: Basic credentials are
// split at the first colon, so the later one must survive as part of the password.
struct LoginServer : ::testing::Test {
    FileServer server;
    void SetUp() override {
        server.add_user("ann", "pa:ss wörd");
        server.queue_tokens({"tok-1", "tok-2"});
    }
};

TEST_F(LoginServer, TakeTokenLogsInWithBasic) {
    // The added slash must not reach the request: the path below is compared whole.
    auto t = take_token(server.base_url() + "/", "ann", "pa:ss wörd");
    ASSERT_TRUE(t) << t.error().to_string();
    EXPECT_EQ(*t, "tok-1");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/api/v2/user/token");
    // rfind with position 0 tests for a prefix, here and in the tests below.
    EXPECT_EQ(seen[0].authorization.rfind("Basic ", 0), 0u);
}

TEST_F(LoginServer, TakeTokenRefusedIsPermissionDenied) {
    auto t = take_token(server.base_url(), "ann", "wrong");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, qf::IoErrorKind::PermissionDenied);
    // The user sees the fixed text about withdrawn access, and the password that was tried must
    // not appear in it.
    EXPECT_EQ(t.error().message, revoked_text());
    EXPECT_EQ(t.error().message.rfind("доступ к раздаче отозван — проверьте подписку в ", 0), 0u);
    EXPECT_EQ(t.error().message.find("wrong"), std::string::npos);
}

TEST_F(LoginServer, TakeTokenAnswerWithoutTokenOrNotJsonOrNoServer) {
    // Valid JSON whose token is a number counts as no token at all.
    server.set_login_answer("{\"access_token\": 5}");
    auto no_token = take_token(server.base_url(), "ann", "pa:ss wörd");
    ASSERT_FALSE(no_token);
    EXPECT_EQ(no_token.error().kind, qf::IoErrorKind::Other);
    EXPECT_EQ(no_token.error().message, "раздача не выдала токен");

    // A body that is not JSON gives a decoding error instead, of which only the start is fixed.
    server.set_login_answer("<html>");
    auto not_json = take_token(server.base_url(), "ann", "pa:ss wörd");
    ASSERT_FALSE(not_json);
    EXPECT_EQ(not_json.error().message.rfind("error decoding response body", 0), 0u) << not_json.error().message;

    // Relies on nothing listening on port 1, so that the connection itself fails; the address must
    // stay out of the message.
    auto net = take_token("http://127.0.0.1:1", "ann", "pw");
    ASSERT_FALSE(net);
    EXPECT_EQ(net.error().kind, qf::IoErrorKind::Other);
    EXPECT_EQ(net.error().message.find("127.0.0.1"), std::string::npos) << net.error().message;
}

TEST_F(LoginServer, RenewReplacesTheSharedTokenOnce) {
    server.accept_token("old");
    const Access a = Access::fresh(server.base_url(), "/g", "old", SourceKind::CatalogStyle)
                         .with_renewal(Renewal{"ann", "pa:ss wörd"});
    // Renewing through `a` must show in `copy`, since handles copied from one another use one
    // token.
    const Access copy = a;  // shares the token cell
    // Has to exist before renew() runs, to catch what it logs.
    qf::log::CaptureSink cap;
    const qf::source::http::Client client(std::chrono::seconds(30), std::chrono::seconds(0));
    EXPECT_TRUE(a.renew(client, a.token()));
    EXPECT_EQ(copy.token(), "tok-1");
    EXPECT_TRUE(cap.contains("qf_source::fetched", qf::log::Level::Info, "share access renewed"));
    // The log may say that access was renewed, but no record may hold the new token.
    for (const auto& r : cap.records()) EXPECT_EQ(r.message.find("tok-1"), std::string::npos);
}

TEST_F(LoginServer, RenewWithoutLoginSendsNothingAndSameTokenIsFalse) {
    const qf::source::http::Client client(std::chrono::seconds(30), std::chrono::seconds(0));
    const Access none = Access::fresh(server.base_url(), "/g", "x", SourceKind::SftpgoStyle);
    // With no login given, renew() fails without contacting the server, as the count of 0 shows.
    EXPECT_FALSE(none.renew(client, none.token()));
    EXPECT_EQ(server.logins(), 0u);

    // This handle already holds tok-1, the first token the server gives out. The login takes
    // place, hence the count of 1, but the token is unchanged and renew() returns false.
    const Access same = Access::fresh(server.base_url(), "/g", "tok-1", SourceKind::SftpgoStyle)
                            .with_renewal(Renewal{"ann", "pa:ss wörd"});
    EXPECT_FALSE(same.renew(client, same.token()));
    EXPECT_EQ(server.logins(), 1u);

    qf::log::CaptureSink cap;
    // A refused login also makes renew() return false, and leaves a warning in the log.
    const Access bad = Access::fresh(server.base_url(), "/g", "x", SourceKind::SftpgoStyle)
                           .with_renewal(Renewal{"ann", "nope"});
    EXPECT_FALSE(bad.renew(client, bad.token()));
    EXPECT_TRUE(cap.contains("qf_source::fetched", qf::log::Level::Warn, "access expired, and getting a new one failed"));
}

// Runs its tests once for each style over the same three files, so both listing formats must lead
// to the same entries. The handle starts out empty and is replaced in SetUp with one for the style
// under test.
struct ListingServer : ::testing::TestWithParam<SourceKind> {
    FileServer server;
    Access access = Access::fresh("", "", "", SourceKind::SftpgoStyle);
    void SetUp() override {
        server.accept_token("tok");
        server.put_file("/public/Game/game.run", std::string(10, 'h'));
        server.put_file("/public/Game/game.base/module.toml", "m");
        server.put_file("/public/Game/game.base/chunks/a.zst", "aaaa");
        access = Access::fresh(server.base_url() + "/", "/public/Game/", "tok", GetParam());
    }
};

TEST_P(ListingServer, ListsTopAndSubFolders) {
    // Only the SFTPGo-style listing gives modification times (of files).
    const bool timed = GetParam() == SourceKind::SftpgoStyle;
    auto top = access.list("");
    ASSERT_TRUE(top) << top.error().to_string();
    // Folders are expected with size 0 and no time in either style. The times follow the order of
    // the files in SetUp: game.run, put first, has .000 and module.toml, put second, has .001.
    EXPECT_EQ(*top, (std::vector<Entry>{{"game.base", 0, true, ""},
                                        {"game.run", 10, false, timed ? "2026-01-01T00:00:00.000Z" : ""}}));
    // Slashes around the folder name are accepted. Only direct children are listed: a.zst shows
    // merely through its folder, chunks.
    auto sub = access.list("/game.base/");
    ASSERT_TRUE(sub) << sub.error().to_string();
    EXPECT_EQ(*sub, (std::vector<Entry>{{"chunks", 0, true, ""},
                                        {"module.toml", 1, false, timed ? "2026-01-01T00:00:00.001Z" : ""}}));
}

// The refusal stays hidden from the caller: list() logs in once, takes the new token and asks
// again, and the handle keeps that token afterwards.
TEST_P(ListingServer, RefusedTokenIsRenewedOnceThenListed) {
    server.add_user("ann", "pw");
    server.queue_tokens({"fresh"});
    server.revoke_token("tok");
    const Access a = Access(access).with_renewal(Renewal{"ann", "pw"});
    auto top = a.list("");
    ASSERT_TRUE(top) << top.error().to_string();
    EXPECT_EQ(top->size(), 2u);
    EXPECT_EQ(a.token(), "fresh");
    EXPECT_EQ(server.logins(), 1u);
}

// This handle has no login to renew with, so the 401 comes out as it is, with kind Other and not
// the PermissionDenied of a refused login.
TEST_P(ListingServer, FailuresAreOtherWithoutTheAddress) {
    server.revoke_token("tok");
    auto refused = access.list("");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, qf::IoErrorKind::Other);
    EXPECT_EQ(refused.error().message.rfind("HTTP status 401", 0), 0u) << refused.error().message;
    // Accepted again, so that the next two failures come from the fault and the listing, not from
    // the token.
    server.accept_token("tok");

    server.push_fault(Fault::status_code(503));
    auto busy = access.list("");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message.rfind("HTTP status 503", 0), 0u);

    // Valid JSON of the wrong shape, an object where an array is due. The catalogue style has the
    // token in its link, so a message quoting the link would give it away.
    server.set_listing("/public/Game", "{\"not\":\"an array\"}");
    auto shape = access.list("");
    ASSERT_FALSE(shape);
    EXPECT_EQ(shape.error().message.find("tok"), std::string::npos);
    EXPECT_EQ(shape.error().message.find("127.0.0.1"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothStyles, ListingServer,
                         ::testing::Values(SourceKind::SftpgoStyle, SourceKind::CatalogStyle),
                         [](const auto& info) {
                             // Names the runs by style instead of by index; gtest allows only
                             // letters, digits and underscores in such names.
                             return std::string(info.param == SourceKind::SftpgoStyle ? "SftpgoStyle" : "CatalogStyle");
                         });

// Eight elements go in and five come out: the two without a text name and the bare string are
// dropped, and the rest of the listing still counts.
TEST(FetchedListing, ElementRules) {
    FileServer server;
    server.accept_token("tok");
    server.set_listing("/g", R"([
        {"name": "x.toml", "size": -1, "last_modified": "2026-03-04T05:06:07Z"},
        {"name": "m.a", "mode": 2147484141, "last_modified": 1767225600000},
        {"size": 5},
        {"name": "c", "папка": true},
        {"name": "d", "папка": false, "mode": 2147483648, "last_modified": null},
        {"name": "e", "size": 1.5, "mode": -1, "last_modified": 1.5},
        {"name": 7},
        "plain"
    ])");
    auto l = Access::fresh(server.base_url(), "g", "tok", SourceKind::SftpgoStyle).list("");
    ASSERT_TRUE(l) << l.error().to_string();
    // Order is kept as sent. Sizes -1 and 1.5 become 0. A time given as text or a whole number is
    // kept as text; null and 1.5 give an empty one. A folder is marked by the flag, as in "c", or
    // by mode bit 31: "m.a" has 2147483648 + 493, and "d" has that bit despite its false flag. A
    // mode of -1 is not taken as having the bit, so "e" is a file.
    EXPECT_EQ(*l, (std::vector<Entry>{{"x.toml", 0, false, "2026-03-04T05:06:07Z"},
                                      {"m.a", 0, true, "1767225600000"},
                                      {"c", 0, true, ""},
                                      {"d", 0, true, ""},
                                      {"e", 0, false, ""}}));
}

}  // namespace

namespace {

TEST(FetchedHttp, FollowsAtMostTenRedirects) {
    FileServer server;
    server.accept_token("tok");
    server.put_file("/g/a.bin", "abc");
    const Access a = Access::fresh(server.base_url(), "g", "tok", SourceKind::SftpgoStyle);
    const qf::source::http::Client client(std::chrono::seconds(30), std::chrono::seconds(0));
    auto request = [&] {
        qf::source::http::Request req;
        req.url = a.link("a.bin");
        for (auto& h : a.headers()) req.secret_headers.push_back(h);
        return client.get_text(req);
    };
    // Each queued redirect answers one request, so ten of them and the final answer make 11
    // requests.
    for (int i = 0; i < 10; ++i) server.push_fault(Fault::redirect("/api/v2/user/files?path=/g/a.bin"));
    auto ten = request();
    ASSERT_TRUE(ten) << ten.error();
    EXPECT_EQ(ten->body, "abc");
    EXPECT_EQ(server.requests().size(), 11u);

    // Starts the count anew. With eleven redirects the eleventh answer is already one too many, so
    // the client stops at 11 requests and never sends a twelfth.
    server.clear_requests();
    for (int i = 0; i < 11; ++i) server.push_fault(Fault::redirect("/api/v2/user/files?path=/g/a.bin"));
    auto eleven = request();
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error(), "too many redirects");
    EXPECT_EQ(server.requests().size(), 11u);
}

// A redirect may not lead out of the supported schemes: the client fails with a fixed text that
// does not repeat the target, instead of trying the ftp address.
TEST(FetchedHttp, RedirectToAnotherSchemeIsRefused) {
    FileServer server;
    server.accept_token("tok");
    server.push_fault(Fault::redirect("ftp://127.0.0.1/x"));
    const Access a = Access::fresh(server.base_url(), "g", "tok", SourceKind::SftpgoStyle);
    const qf::source::http::Client client(std::chrono::seconds(30), std::chrono::seconds(0));
    qf::source::http::Request req;
    req.url = a.link("a.bin");
    for (auto& h : a.headers()) req.secret_headers.push_back(h);
    auto r = client.get_text(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "redirect to an unsupported scheme");
}

}  // namespace

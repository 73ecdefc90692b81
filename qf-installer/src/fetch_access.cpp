/*
 * Turns the file server options of the command line into an Access, or into an error for the user.
 * fetch_options_refused() checks that the options belong together and then asks
 * fetch_access_missing() whether there is a way to log in; fetch_access() repeats the login check
 * and builds the result, trading a login for a token where needed. Address and path together
 * decide whether a file server is meant at all, and without both fetch_access() returns an empty
 * optional, not an error.
 */
#include "qf/installer/fetch_access.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qf/common/text.hpp"
#include "qf/core/install.hpp"

namespace qf::installer {

namespace {

// An unset variable and a password that is not UTF-8 both come back empty, and the callers treat
// empty as no password.
std::string password_from_env() {
    const char* p = std::getenv("QF_FETCH_PASS");
    if (!p || !qf::text::is_utf8(p)) return {};
    return p;
}

}  // namespace

std::optional<AppError> fetch_access_missing(const Cli& cli) {
    using namespace qf::source::fetched;
    // Without a complete server there is nothing to log in to; a half-given pair is reported by
    // fetch_options_refused() instead.
    if (!cli.fetch_url || !cli.fetch_path) return std::nullopt;
    if (cli.fetch_token && !cli.fetch_token->empty()) return std::nullopt;
    // Sits after the token check and before the login check, so a user name and password do not
    // satisfy a catalog.
    if (source_kind_from_cli(cli.fetch_style) == SourceKind::CatalogStyle)
        return AppError{"раздача: каталог пускает только по токену — нужен --fetch-token", {},
                        qf::core::ErrorCode::InvalidFlags};
    if (cli.fetch_user && !cli.fetch_user->empty() && !password_from_env().empty()) return std::nullopt;
    return AppError{"раздача: нужен --fetch-token или --fetch-user с паролем в QF_FETCH_PASS", {},
                    qf::core::ErrorCode::InvalidFlags};
}

std::optional<AppError> fetch_options_refused(const Cli& cli) {
    if (!cli.fetch_url || !cli.fetch_path) {
        const bool ru = qf::core::install::russian(cli.lang);
        if (cli.fetch_head) {
            return AppError{ru ? "--fetch-head нужен вместе с --fetch-url и --fetch-path"
                               : "--fetch-head needs --fetch-url and --fetch-path",
                            {}, qf::core::ErrorCode::InvalidFlags};
        }
        // For example, --fetch-url with --fetch-token lists both as given and --fetch-path as
        // missing. With none of the four present no server was asked for and the options pass.
        std::vector<std::string> given;
        if (cli.fetch_url) given.push_back("--fetch-url");
        if (cli.fetch_path) given.push_back("--fetch-path");
        if (cli.fetch_token) given.push_back("--fetch-token");
        if (cli.fetch_user) given.push_back("--fetch-user");
        if (given.empty()) return std::nullopt;
        std::vector<std::string> missing;
        if (!cli.fetch_url) missing.push_back("--fetch-url");
        if (!cli.fetch_path) missing.push_back("--fetch-path");
        const std::string what = fmt::format("{}", fmt::join(given, ", "));
        const std::string lacking = fmt::format("{}", fmt::join(missing, ru ? " и " : " and "));
        return AppError{ru ? fmt::format("раздача: {} без {} не называет раздачу — нужны --fetch-url и --fetch-path "
                                         "вместе",
                                         what, lacking)
                           : fmt::format("file server: {} without {} names no file server — give --fetch-url and "
                                         "--fetch-path together",
                                         what, lacking),
                        {}, qf::core::ErrorCode::InvalidFlags};
    }
    return fetch_access_missing(cli);
}

std::expected<std::optional<qf::source::fetched::Access>, AppError> fetch_access(const Cli& cli) {
    using namespace qf::source::fetched;
    if (!cli.fetch_url || !cli.fetch_path) return std::nullopt;
    const SourceKind style = source_kind_from_cli(cli.fetch_style);
    if (auto missing = fetch_access_missing(cli)) return std::unexpected(std::move(*missing));
    const std::string password = password_from_env();
    // Worked out apart from the token, because a login given next to a token is still kept for
    // renewal below.
    const bool has_login = cli.fetch_user && !cli.fetch_user->empty() && !password.empty();
    std::string token;
    if (cli.fetch_token && !cli.fetch_token->empty()) {
        token = *cli.fetch_token;
    } else if (has_login && style == SourceKind::SftpgoStyle) {
        // Only this style trades user and password for a token here; a failed exchange is an
        // IoError, unlike the InvalidFlags of missing options.
        auto got = take_token(*cli.fetch_url, *cli.fetch_user, password);
        if (!got) return std::unexpected(AppError{"раздача: " + got.error().to_string(), {}, qf::core::ErrorCode::IoError});
        token = std::move(*got);
    } else {
        return std::nullopt;  // not reached: fetch_access_missing refused it
    }
    // Clamped before narrowing, so a huge count cannot wrap to a small one.
    const unsigned streams = static_cast<unsigned>(std::min<std::uint64_t>(cli.fetch_streams, 8));
    Access access = Access::fresh(*cli.fetch_url, *cli.fetch_path, std::move(token), style).with_streams(streams);
    if (has_login) access = std::move(access).with_renewal(Renewal{*cli.fetch_user, password});
    return access;
}

}  // namespace qf::installer

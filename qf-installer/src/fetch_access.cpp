#include "qf/installer/fetch_access.hpp"

#include <algorithm>
#include <cstdlib>

#include "qf/common/text.hpp"

namespace qf::installer {

namespace {

std::string password_from_env() {
    const char* p = std::getenv("QF_FETCH_PASS");
    if (!p || !qf::text::is_utf8(p)) return {};
    return p;
}

}  // namespace

std::optional<AppError> fetch_access_missing(const Cli& cli) {
    using namespace qf::source::fetched;
    if (!cli.fetch_url || !cli.fetch_path) return std::nullopt;
    if (cli.fetch_token && !cli.fetch_token->empty()) return std::nullopt;
    if (source_kind_from_cli(cli.fetch_style) == SourceKind::CatalogStyle)
        return AppError{"раздача: каталог пускает только по токену — нужен --fetch-token", {},
                        qf::core::ErrorCode::InvalidFlags};
    if (cli.fetch_user && !cli.fetch_user->empty() && !password_from_env().empty()) return std::nullopt;
    return AppError{"раздача: нужен --fetch-token или --fetch-user с паролем в QF_FETCH_PASS", {},
                    qf::core::ErrorCode::InvalidFlags};
}

std::expected<std::optional<qf::source::fetched::Access>, AppError> fetch_access(const Cli& cli) {
    using namespace qf::source::fetched;
    if (!cli.fetch_url || !cli.fetch_path) return std::nullopt;
    const SourceKind style = source_kind_from_cli(cli.fetch_style);
    if (auto missing = fetch_access_missing(cli)) return std::unexpected(std::move(*missing));
    const std::string password = password_from_env();
    const bool has_login = cli.fetch_user && !cli.fetch_user->empty() && !password.empty();
    std::string token;
    if (cli.fetch_token && !cli.fetch_token->empty()) {
        token = *cli.fetch_token;
    } else if (has_login && style == SourceKind::SftpgoStyle) {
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

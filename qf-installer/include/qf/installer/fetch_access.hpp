#pragma once

// The file server's access of a run, from the command line: the token of
// --fetch-token, or one taken with --fetch-user and the password in
// QF_FETCH_PASS. Neither the password nor a token reaches a log line or an
// error text.

#include <expected>
#include <optional>

#include "qf/installer/cli.hpp"
#include "qf/installer/road.hpp"
#include "qf/source/fetched.hpp"

namespace qf::installer {

// The access for --fetch-url and --fetch-path (the caller checks both are
// given), with --fetch-streams streams (at most 8) and, when a user and a
// password are given, their login for renewing the token. The token is
// --fetch-token's when it is not empty; otherwise, with a user and a
// password (the SFTPGo-style server's login; the catalogue takes tokens
// only), one is taken from the server now: a refusal or a failure is
// "раздача: <why>" (IO_ERROR). Without a token and a login to take one the
// answer is fetch_access_missing's refusal. nullopt: no --fetch-url or
// --fetch-path.
std::expected<std::optional<qf::source::fetched::Access>, AppError> fetch_access(const Cli& cli);

// With --fetch-url and --fetch-path, the refusal (INVALID_FLAGS) when the
// options cannot give a token: no --fetch-token and no user with a password
// in QF_FETCH_PASS, or the catalogue style (which takes tokens only) without
// --fetch-token. Asks no server. Both roads refuse with it before anything
// is written.
std::optional<AppError> fetch_access_missing(const Cli& cli);

// The one check of both roads (--pack and --fetch-head) on the fetch
// options, before anything is written or asked: options that name no file
// server (any of --fetch-url, --fetch-path, --fetch-token, --fetch-user or
// --fetch-head without both --fetch-url and --fetch-path) are refused with
// INVALID_FLAGS in the language of --lang, naming what is given and what is
// missing; then fetch_access_missing's refusal. nullopt: no fetch option, or
// options that can reach a server.
std::optional<AppError> fetch_options_refused(const Cli& cli);

}  // namespace qf::installer

#pragma once

// The finish screen's links (shown as QR codes) and the wallet address.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::installer::links {

struct LinkSpec {
    std::string label;
    std::string title;  // the label when the line leaves it empty
    std::string url;

    friend bool operator==(const LinkSpec&, const LinkSpec&) = default;
};

// "label | title | url" from one trimmed, non-comment line.
std::optional<LinkSpec> parse_line(std::string_view line);
std::vector<LinkSpec> parse(std::string_view text);

// $QF_LINKS_DIR (when set), links, assets/links, ../assets/links.
std::vector<std::filesystem::path> roots();

// The links of the language ("links.<code>.txt", else "links.en.txt").
std::vector<LinkSpec> load(std::string_view code);

// The first line that is neither empty nor a comment, trimmed.
std::optional<std::string> first_value(std::string_view text);

// The address from "wallet.txt".
std::optional<std::string> load_wallet();

}  // namespace qf::installer::links

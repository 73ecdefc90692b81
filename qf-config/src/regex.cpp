/*
 * Rewrites named groups into RE2's spelling and checks that the result compiles.
 */
#include "qf/config/regex.hpp"

#include <re2/re2.h>

namespace qf::config {

std::string to_re2_syntax(std::string_view p) {
    std::string out;
    // Each renamed group adds one byte, so four fit without growing.
    out.reserve(p.size() + 4);
    std::size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {  // an escape: copy it and the escaped character
            out.append(p.substr(i, 2));
            i += 2;
            continue;
        }
        if (c == '[') {  // a character class: nothing inside is a group
            std::size_t j = i + 1;
            if (j < p.size() && p[j] == '^') ++j;
            if (j < p.size() && p[j] == ']') ++j;  // a leading ']' is literal
            while (j < p.size() && p[j] != ']') {
                if (p[j] == '\\') {
                    // May step past the end after a last backslash; the std::min below brings it
                    // back.
                    j += 2;
                } else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
                    // Skips a whole [:alpha:] so that its ']' does not close the class.
                    const std::size_t end = p.find(":]", j + 2);
                    j = end == std::string_view::npos ? j + 1 : end + 2;
                } else {
                    ++j;
                }
            }
            j = std::min(j + 1, p.size());
            out.append(p.substr(i, j - i));
            i = j;
            continue;
        }
        // "(?<n>a)" becomes "(?P<n>a)". Lookbehinds, "(?<=" and "(?<!", stay as they are, and RE2
        // refuses them.
        if (p.substr(i, 3) == "(?<" && i + 3 < p.size() && p[i + 3] != '=' && p[i + 3] != '!') {
            out += "(?P<";
            i += 3;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

std::expected<void, std::string> check_regex(std::string_view pattern) {
    const std::string translated = to_re2_syntax(pattern);
    RE2::Options opts;
    // The caller gets the error text, so RE2 need not log it too.
    opts.set_log_errors(false);
    const RE2 re(translated, opts);
    if (!re.ok()) return std::unexpected(re.error());
    return {};
}

}  // namespace qf::config

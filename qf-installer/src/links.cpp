/*
 * Finds the list of links for a language and a single wallet line. load() and load_wallet() ask
 * the same places in the same order: the folder named by QF_LINKS_DIR, the texts carried in the
 * package, then the folders of roots(). The first place that yields something usable wins and
 * results are not merged; finding nothing gives an empty result, not an error.
 */
#include "qf/installer/links.hpp"

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/installer/content.hpp"

namespace qf::installer::links {

namespace {

constexpr std::string_view kTarget = "qf_installer::links";
constexpr std::string_view kEnglish = "links.en.txt";
constexpr std::string_view kWallet = "wallet.txt";

// Treats a text without one valid link like an absent text, so the search in load() goes on.
std::optional<std::vector<LinkSpec>> usable(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    auto links = parse(*text);
    if (links.empty()) return std::nullopt;
    return links;
}

}  // namespace

// Parts after the third are ignored, and a bar inside a value cannot be escaped. A blank title is
// replaced by the label, while a blank label or url drops the line.
std::optional<LinkSpec> parse_line(std::string_view line) {
    auto parts = qf::text::split(line, '|');
    if (parts.size() < 3) return std::nullopt;
    LinkSpec link{std::string(qf::text::trim(parts[0])), std::string(qf::text::trim(parts[1])),
                  std::string(qf::text::trim(parts[2]))};
    if (link.label.empty() || link.url.empty()) return std::nullopt;
    if (link.title.empty()) link.title = link.label;
    return link;
}

std::vector<LinkSpec> parse(std::string_view text) {
    std::vector<LinkSpec> links;
    for (auto line : content::content_lines(text))
        if (auto link = parse_line(line)) links.push_back(std::move(*link));
    return links;
}

std::vector<std::filesystem::path> roots() {
    std::vector<std::filesystem::path> folders;
    if (auto dir = content::env_folder("QF_LINKS_DIR")) folders.push_back(*dir);
    folders.emplace_back("links");
    folders.emplace_back("assets/links");
    folders.emplace_back("../assets/links");
    return folders;
}

std::vector<LinkSpec> load(std::string_view code) {
    // A refused code leaves only the English file to look for.
    const auto own = content::language_file("links.", code, ".txt");
    std::vector<std::string> names;
    if (own) names.push_back(*own);
    names.emplace_back(kEnglish);

    if (auto dir = content::env_folder("QF_LINKS_DIR")) {
        // The first readable file is the only one parsed in this step. Since roots() lists the
        // same folder again, the last step still gets to try each name there.
        std::optional<std::string> text;
        for (const auto& name : names)
            if ((text = content::read_utf8(*dir / name))) break;
        if (auto links = usable(std::move(text))) {
            qf::log::info(kTarget, "links: {} carried or explicit", links->size());
            return std::move(*links);
        }
    }

    auto carried = content::carried_text(fmt::format("links.{}.txt", code));
    // English stands in only when the carried text for the language is missing or blank, not when
    // it merely holds no valid link.
    if (!carried) carried = content::carried_text(kEnglish);
    if (auto links = usable(std::move(carried))) {
        qf::log::info(kTarget, "links: {} carried or explicit", links->size());
        return std::move(*links);
    }

    for (const auto& folder : roots()) {
        // The language's own file comes before the English one within a folder, but an English
        // file in an earlier folder beats the own one in a later folder.
        for (const auto& name : names) {
            const auto path = folder / name;
            if (auto links = usable(content::read_utf8(path))) {
                qf::log::info(kTarget, "links: {} from {}", links->size(), path.string());
                return std::move(*links);
            }
        }
    }
    qf::log::info(kTarget, "links: none found");
    return {};
}

std::optional<std::string> first_value(std::string_view text) {
    auto lines = content::content_lines(text);
    if (lines.empty()) return std::nullopt;
    return std::string(lines.front());
}

std::optional<std::string> load_wallet() {
    auto from = [](std::optional<std::string> text) -> std::optional<std::string> {
        if (!text) return std::nullopt;
        return first_value(*text);
    };
    if (auto dir = content::env_folder("QF_LINKS_DIR"))
        if (auto address = from(content::read_utf8(*dir / kWallet))) return address;
    if (auto address = from(content::carried_text(kWallet))) return address;
    for (const auto& folder : roots()) {
        const auto path = folder / kWallet;
        if (auto address = from(content::read_utf8(path))) {
            // Logs where the line came from, not the line itself.
            qf::log::info(kTarget, "wallet: from {}", path.string());
            return address;
        }
    }
    return std::nullopt;
}

}  // namespace qf::installer::links

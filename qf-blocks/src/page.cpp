/*
 * Finds pages by exact id, scanning from the front so the first duplicate wins.
 */
#include "qf/blocks/page.hpp"

namespace qf::blocks::page {

std::size_t find_page(const std::vector<Page>& pages, std::string_view id) {
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i].id == id) return i;
    return pages.size();
}

}  // namespace qf::blocks::page

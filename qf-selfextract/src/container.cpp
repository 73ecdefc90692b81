/*
 * Decides from a file's last kFooterSize bytes alone whether it carries a payload; any failure on
 * the way counts as no.
 */
#include "qf/selfextract/container.hpp"

#include <array>
#include <string_view>

#include "file_reader.hpp"

namespace qf::selfextract::container {

bool carries_payload(const std::filesystem::path& path) noexcept try {
    auto file = detail::ReadOnlyFile::open(path);
    if (!file) return false;
    auto len = file->length();
    // A shorter file would make the offset below wrap around.
    if (!len || *len < kFooterSize) return false;
    std::array<char, kFooterSize> footer{};
    if (!file->read_exact_at(*len - kFooterSize, footer)) return false;
    return std::string_view(footer.data() + 8, 8) == kFooterMagic;
} catch (...) {
    return false;
}

}  // namespace qf::selfextract::container

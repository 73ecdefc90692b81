/*
 * Draws a text as a square picture with three bytes per pixel, or gives an empty Image on failure.
 */
#include "qf/installer/qr.hpp"

#include "qf/core/qr.hpp"

namespace qf::installer::qr {

Image plate(std::string_view text, std::uint32_t size) {
    auto bytes = qf::core::qr::pixels(text, size);
    // The size is widened first, so the product is not cut to 32 bits.
    if (!bytes || bytes->size() != static_cast<std::size_t>(size) * size * 3) return {};
    return Image{size, size, std::move(*bytes)};
}

}  // namespace qf::installer::qr

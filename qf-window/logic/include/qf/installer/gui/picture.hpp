#pragma once

// A picture the window shows: pixels made by the program (a QR plate) or a
// picture file on disk.

#include <filesystem>
#include <utility>

#include "qf/installer/qr.hpp"

namespace qf::installer::gui {

struct Picture {
    qr::Image pixels;            // RGB pixels, or empty
    std::filesystem::path file;  // a picture file, or empty

    Picture() = default;
    Picture(qr::Image image) : pixels(std::move(image)) {}  // NOLINT: a plate is a picture
    explicit Picture(std::filesystem::path path) : file(std::move(path)) {}

    bool empty() const { return pixels.empty() && file.empty(); }

    friend bool operator==(const Picture&, const Picture&) = default;
};

}  // namespace qf::installer::gui

// Writes the files the wizard registers with the desktop at each start (the
// hidden desktop entry, the package file type and both icons) below a data
// folder, laid out as the program lays them out below the user's: the build
// makes them with this for `cmake --install`, which puts them below the
// installed data folder.
//
//   qf-desktop-files <data folder> <icon.png>

#include <cstdio>

#include "qf/common/files.hpp"
#include "qf/installer/desktop.hpp"

namespace desktop = qf::installer::desktop;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qf-desktop-files <data folder> <icon.png>\n");
        return 2;
    }
    const auto icon = qf::read_file_bytes(argv[2]);
    if (!icon || icon->empty()) {
        std::fprintf(stderr, "qf-desktop-files: cannot read %s\n", argv[2]);
        return 1;
    }
    const desktop::Paths p = desktop::paths_in(argv[1]);
    const bool ok = desktop::put_icon(p.app_icon, *icon) != desktop::Write::Failed &&
                    desktop::put_icon(p.mime_icon, *icon) != desktop::Write::Failed &&
                    desktop::put_text(p.desktop_entry, desktop::desktop_entry_text()) != desktop::Write::Failed &&
                    desktop::put_text(p.mime_package, desktop::mime_package_text()) != desktop::Write::Failed;
    if (!ok) {
        std::fprintf(stderr, "qf-desktop-files: cannot write below %s\n", argv[1]);
        return 1;
    }
    return 0;
}

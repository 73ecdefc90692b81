/*
 * Registers an icon, a desktop entry and the package file type in the user's data folder.
 * desk_entry() and mime_entry() follow the same path: paths_in() names the targets, put_icon()
 * writes the picture, put_text() writes the describing file, and the desktop's caches are rebuilt
 * only when that text was really written. Nothing is returned to the caller; a failure is logged
 * and ends the step.
 */
#include "qf/installer/desktop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "qf/common/files.hpp"
#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/process.hpp"
#include "qf/library/atomic.hpp"

namespace qf::installer::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "qf_installer::gui";

// The whole file as bytes; nothing when it cannot be read.
std::optional<std::string> read_bytes(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal can interrupt the read before data arrives; only that error is retried, others
        // discard what was read so far.
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Creates the folder with its parents and replaces the file whole (a new
// file renamed into place, so a link under the name is replaced, not
// written through).
bool replace(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return false;
    return qf::library::atomic::write_atomic(path, bytes).has_value();
}

std::string shown(const fs::path& p) { return p.string(); }

qf::process::Command command(std::string program, std::vector<std::string> args) {
    qf::process::Command c;
    c.program = std::move(program);
    c.args = std::move(args);
    return c;
}

}  // namespace

// Icon is a bare theme name that resolves to the png placed by paths_in(), so both have to use the
// same id. NoDisplay keeps the entry out of menus, while StartupWMClass ties windows of that class
// to it. An edit to this text makes put_text() see a difference and so triggers a rebuild on the
// next run.
std::string desktop_entry_text() {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=QuenFax Installer\n"
        "Icon={0}\n"
        "Exec=true\n"
        "NoDisplay=true\n"
        "StartupWMClass={0}\n",
        kAppId);
}

// The magic rule accepts the marker string starting anywhere from byte 0 to 80, so a package has
// to carry it within that range. The icon name has to match the file stem that paths_in() gives
// the mime icon, or the type is left without its picture.
std::string mime_package_text() {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"{0}\">\n"
        "    <comment>QuenFax game package</comment>\n"
        "    <comment xml:lang=\"ru\">Пакет игры QuenFax</comment>\n"
        "    <sub-class-of type=\"application/x-shellscript\"/>\n"
        "    <magic priority=\"80\">\n"
        "      <match type=\"string\" value=\"# QuenFax Installer\" offset=\"0:80\"/>\n"
        "    </magic>\n"
        "    <icon name=\"{1}\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n",
        kMimeType, kMimeIcon);
}

// mime_dir is the parent of packages because update-mime-database takes the whole mime folder as
// its argument: for a data_dir of /d it gets /d/mime and reads /d/mime/packages.
Paths paths_in(const fs::path& data_dir) {
    const std::string id(kAppId);
    Paths p;
    p.app_icon = data_dir / "icons/hicolor/256x256/apps" / (id + ".png");
    p.desktop_entry = data_dir / "applications" / (id + ".desktop");
    p.mime_icon = data_dir / "icons/hicolor/256x256/mimetypes" / (std::string(kMimeIcon) + ".png");
    p.mime_package = data_dir / "mime/packages" / (id + ".xml");
    p.mime_dir = data_dir / "mime";
    return p;
}

// An icon that is there but cannot be read counts as unchanged and stays; put_text() by contrast
// replaces a text it cannot read.
Write put_icon(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        auto old = read_bytes(path);
        if (!old || *old == bytes) return Write::Unchanged;
    }
    return replace(path, bytes) ? Write::Written : Write::Failed;
}

Write put_text(const fs::path& path, std::string_view text) {
    if (auto old = qf::read_text_file(path); old && *old == text) return Write::Unchanged;
    return replace(path, text) ? Write::Written : Write::Failed;
}

// Removing the KDE icon cache forces it to be built anew. The newer tool is tried before the older
// one and the first success ends the loop; a tool that cannot be run is passed over, and if
// neither works nothing is reported.
void refresh_icon_caches() {
    std::error_code ec;
    const fs::path cache = qf::cache_dir();
    if (fs::is_directory(cache, ec)) fs::remove(cache / "icon-cache.kcache", ec);
    for (const char* tool : {"kbuildsycoca6", "kbuildsycoca5"}) {
        // Output captured and dropped.
        auto ran = qf::process::run(command(tool, {"--noincremental"}));
        if (ran && ran->status.success()) {
            qf::log::info(kTarget, "icon: {} rebuilt the desktop database", tool);
            return;
        }
    }
}

void desk_entry(std::string_view icon_png) {
    const Paths p = paths_in(qf::data_dir());
    // The icon goes first: if the entry were written and the icon then failed, the next run would
    // find the entry unchanged and return before the rebuild.
    if (put_icon(p.app_icon, icon_png) == Write::Failed) {
        qf::log::info(kTarget, "icon: could not write {}", shown(p.app_icon));
        return;
    }
    switch (put_text(p.desktop_entry, desktop_entry_text())) {
        case Write::Unchanged:
            return;
        case Write::Failed:
            qf::log::info(kTarget, "icon: could not write {}", shown(p.desktop_entry));
            return;
        case Write::Written:
            break;
    }
    qf::log::info(kTarget, "icon: desktop entry written to {}", shown(p.desktop_entry));
    refresh_icon_caches();
}

void mime_entry(std::string_view icon_png) {
    const Paths p = paths_in(qf::data_dir());
    if (put_icon(p.mime_icon, icon_png) == Write::Failed) {
        qf::log::info(kTarget, "mime: could not write {}", shown(p.mime_icon));
        return;
    }
    switch (put_text(p.mime_package, mime_package_text())) {
        case Write::Unchanged:
            return;
        case Write::Failed:
            qf::log::info(kTarget, "mime: could not write {}", shown(p.mime_package));
            return;
        case Write::Written:
            break;
    }
    // Its output goes where ours goes.
    auto child = qf::process::Child::spawn(command("update-mime-database", {p.mime_dir.string()}), false, false);
    if (!child) {
        qf::log::info(kTarget, "mime: no update-mime-database ({})", child.error().to_string());
        return;
    }
    // Blocks until the tool ends, so the rebuild below runs against the finished mime database.
    auto status = child->wait();
    if (!status) {
        qf::log::info(kTarget, "mime: no update-mime-database ({})", status.error().to_string());
        return;
    }
    if (!status->success()) {
        qf::log::info(kTarget, "mime: update-mime-database said {}", status->to_string());
        return;
    }
    qf::log::info(kTarget, "mime: {} registered", kMimeType);
    refresh_icon_caches();
}

}  // namespace qf::installer::desktop

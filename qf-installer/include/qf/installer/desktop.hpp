#pragma once

// Tells the desktop about the wizard at each start: the application icon and
// a hidden desktop entry (so its windows get their icon), and the package
// file type with its icon (so file managers show packages as games). Files
// go below the user's data directory and are written only when they differ
// from what is wanted; the desktop's caches are rebuilt only after a write.

#include <filesystem>
#include <string>
#include <string_view>

namespace qf::installer::desktop {

// The wizard's application id: the windows' application id and class, the
// desktop entry's icon and the stem of its file names.
inline constexpr std::string_view kAppId = "io.quenfax.installer";

inline constexpr std::string_view kMimeType = "application/x-quenfax-run";
inline constexpr std::string_view kMimeIcon = "application-x-quenfax-run";

// The texts of the desktop entry and of the shared-MIME package file.
std::string desktop_entry_text();
std::string mime_package_text();

// Where the files go below a data directory.
struct Paths {
    std::filesystem::path app_icon;       // icons/hicolor/256x256/apps/<id>.png
    std::filesystem::path desktop_entry;  // applications/<id>.desktop
    std::filesystem::path mime_icon;      // icons/hicolor/256x256/mimetypes/application-x-quenfax-run.png
    std::filesystem::path mime_package;   // mime/packages/<id>.xml
    std::filesystem::path mime_dir;       // mime
};
Paths paths_in(const std::filesystem::path& data_dir);

// The outcome of one write-if-changed step.
enum class Write { Unchanged, Written, Failed };

// An icon file (bytes): an existing regular file that cannot be read, or
// holds exactly `bytes`, is left alone; anything else is (re)written.
Write put_icon(const std::filesystem::path& path, std::string_view bytes);
// A text file: rewritten unless it reads as UTF-8 and equals `text`.
Write put_text(const std::filesystem::path& path, std::string_view text);

// The application icon and the desktop entry, then the desktop caches when
// the entry was written. `icon_png` is the 256×256 window icon.
void desk_entry(std::string_view icon_png);

// The package file icon and the MIME package file, then the MIME database
// and the desktop caches when the package file was written.
void mime_entry(std::string_view icon_png);

// Deletes the icon cache file and rebuilds the desktop database with
// kbuildsycoca6, else kbuildsycoca5.
void refresh_icon_caches();

}  // namespace qf::installer::desktop

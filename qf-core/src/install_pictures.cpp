// The record of the pictures the installer wrote into Steam's grid folders.

#include <unistd.h>

#include <fmt/format.h>

#include "qf/common/files.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/common/toml_read.hpp"
#include "qf/common/toml_write.hpp"
#include "qf/config/module.hpp"
#include "qf/core/install_steam.hpp"
#include "qf/library/atomic.hpp"

namespace qf::core::install {
namespace fs = std::filesystem;
namespace tr = qf::toml_in;

namespace {

// Written into each file by write and compared for equality in read, so raising it makes files
// with the old number come back as invalid data.
constexpr std::uint32_t kSchemaVersion = 1;
// 4 shifted left by 20 bits is 4,194,304 bytes, the size limit handed to the file reader in read.
constexpr std::uint64_t kMaxSize = 4ull << 20;

struct StoredPicture {
    std::string profile;
    std::string file;
    std::string sha256;
};

struct Stored {
    std::uint32_t schema_version = 0;
    std::vector<StoredPicture> pictures;
};

const tr::Record<StoredPicture>& toml_record(std::type_identity<StoredPicture>) {
    static const tr::Record<StoredPicture> r{"Picture",
                                             {tr::required("profile", &StoredPicture::profile),
                                              tr::required("file", &StoredPicture::file),
                                              tr::required("sha256", &StoredPicture::sha256)}};
    return r;
}

const tr::Record<Stored>& toml_record(std::type_identity<Stored>) {
    // The list is defaulted because write creates it with the first picture: an empty record is
    // stored as the schema version alone and has to parse again.
    static const tr::Record<Stored> r{"Pictures",
                                      {tr::required("schema_version", &Stored::schema_version),
                                       tr::defaulted("pictures", &Stored::pictures)}};
    return r;
}

}  // namespace

fs::path PictureRecord::path_in(const fs::path& install_dir) {
    return install_dir / qf::config::module::kInstallerFolder / "pictures.toml";
}

// A file that is not there counts as an empty record, as before a first install. Other read
// errors, bad TOML and an unknown schema are returned as errors, so the caller can tell "no
// pictures" from "could not tell".
qf::IoResult<PictureRecord> PictureRecord::read(const fs::path& install_dir) {
    const fs::path path = path_in(install_dir);
    auto text = qf::read_text_file_beneath(install_dir, path.lexically_relative(install_dir), kMaxSize);
    if (!text) {
        if (text.error().kind == qf::IoErrorKind::NotFound) return PictureRecord{};
        return std::unexpected(text.error());
    }
    auto parsed = tr::parse<Stored>(*text);
    if (!parsed) return std::unexpected(qf::IoError::invalid_data(parsed.error().to_string()));
    if (parsed->schema_version != kSchemaVersion)
        return std::unexpected(
            qf::IoError::invalid_data(fmt::format("schema {} is not one this installer knows", parsed->schema_version)));
    PictureRecord out;
    // The flat list becomes a map from profile to file to digest. When a profile and file pair
    // occurs twice, the later entry replaces the earlier digest.
    for (auto& p : parsed->pictures) out.profiles[std::move(p.profile)][std::move(p.file)] = std::move(p.sha256);
    return out;
}

qf::IoResult<void> PictureRecord::write(const fs::path& install_dir) const {
    qf::toml_out::Table doc;
    doc.set("schema_version", kSchemaVersion);
    for (const auto& [profile, owned] : profiles) {
        for (const auto& [file, digest] : owned) {
            // Names that are not UTF-8 would make a file no reader accepts.
            if (!qf::text::is_utf8(profile) || !qf::text::is_utf8(file)) continue;
            // One entry per picture, with the profile repeated: a profile owning two files gives
            // two entries.
            doc.push("pictures").set("profile", profile).set("file", file).set("sha256", digest);
        }
    }
    const fs::path folder = path_in(install_dir).parent_path();
    auto dir = qf::open_folder_beneath(install_dir, folder.lexically_relative(install_dir));
    if (!dir) return std::unexpected(dir.error());
    // The result is held in w so that the folder descriptor is closed after a failed write as well
    // as a good one.
    auto w = qf::library::atomic::write_atomic_at(*dir, path_in(install_dir).filename().string(),
                                                  qf::toml_out::render(doc));
    ::close(*dir);
    return w;
}

}  // namespace qf::core::install

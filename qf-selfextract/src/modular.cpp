/*
 * Reads the TOML metadata block of a modular package and gives it back as typed values. open
 * follows the footer at the end of the file to the block, checks magics, flag, offset and size on
 * the way, and hands the text to from_bytes, which parses it with the toml_record tables. text and
 * tips_for then look up entries in the parsed result, so what they return must not outlive it.
 * parse_tips stands apart and turns plain text into a list of tips.
 */
#include "qf/selfextract/modular.hpp"

#include <array>

#include <fmt/format.h>

#include "file_reader.hpp"
#include "qf/common/files.hpp"
#include "qf/common/text.hpp"
#include "qf/selfextract/container.hpp"

namespace qf::selfextract::modular {

namespace tr = qf::toml_in;

// The argument carries only a type, which is what tells the toml_record overloads apart. The table
// is a function-local static: it is built on the first call, and the returned reference stays good
// afterwards. The TOML key "default" maps to default_value because default is a C++ keyword.
const tr::Record<AskedSetting>& toml_record(std::type_identity<AskedSetting>) {
    static const tr::Record<AskedSetting> r{"AskedSetting",
                                            {tr::required("plugin", &AskedSetting::plugin),
                                             tr::required("key", &AskedSetting::key),
                                             tr::required("kind", &AskedSetting::kind),
                                             tr::required("default", &AskedSetting::default_value),
                                             tr::required("label_ru", &AskedSetting::label_ru),
                                             tr::required("label_en", &AskedSetting::label_en)}};
    return r;
}

const tr::Record<RunInfoSection>& toml_record(std::type_identity<RunInfoSection>) {
    static const tr::Record<RunInfoSection> r{
        "RunInfoSection",
        {tr::required("game_id", &RunInfoSection::game_id),
         tr::defaulted("game_name", &RunInfoSection::game_name),
         tr::defaulted("runtime", &RunInfoSection::runtime),
         tr::defaulted("version", &RunInfoSection::version),
         tr::defaulted("scripts", &RunInfoSection::scripts),
         tr::defaulted("settings", &RunInfoSection::settings)}};
    return r;
}

const tr::Record<ModulesSection>& toml_record(std::type_identity<ModulesSection>) {
    static const tr::Record<ModulesSection> r{
        "ModulesSection", {tr::required("expected", &ModulesSection::expected)}};
    return r;
}

const tr::Record<ModularRunMeta>& toml_record(std::type_identity<ModularRunMeta>) {
    static const tr::Record<ModularRunMeta> r{
        "ModularRunMeta",
        {tr::required("schema_version", &ModularRunMeta::schema_version),
         tr::required("run", &ModularRunMeta::run),
         tr::required("modules", &ModularRunMeta::modules),
         tr::defaulted("tips", &ModularRunMeta::tips),
         tr::defaulted("content", &ModularRunMeta::content),
         tr::defaulted("pages", &ModularRunMeta::pages)}};
    return r;
}

// UTF-8 is checked before parsing so that an encoding fault gets its own message instead of a TOML
// one. Errors are plain strings here; open wraps them in an IoError.
std::expected<ModularRunMeta, std::string> ModularRunMeta::from_bytes(std::string_view bytes) {
    if (auto ok = qf::text::validate_utf8(bytes); !ok)
        return std::unexpected("metadata is not valid UTF-8: " + ok.error().to_string());
    auto meta = tr::parse<ModularRunMeta>(bytes);
    if (!meta)
        return std::unexpected("failed to parse modular metadata TOML: " + meta.error().to_string());
    return std::move(*meta);
}

// The view points into the string held in content, so it dies with this object or with a change to
// that entry. A missing key gives nullopt, which keeps it distinct from a key whose text is empty.
std::optional<std::string_view> ModularRunMeta::text(std::string_view key) const {
    auto it = content.find(std::string(key));
    if (it == content.end()) return std::nullopt;
    return std::string_view(it->second);
}

// A missing key and a key with an empty list look the same to the caller: both give an empty span.
// The span borrows from tips.
std::span<const std::string> ModularRunMeta::tips_for(std::string_view key) const {
    auto it = tips.find(std::string(key));
    if (it == tips.end()) return {};
    return it->second;
}

std::vector<std::string> parse_tips(std::string_view text) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    // The BOM goes first because U+FEFF is not White_Space: trim would leave it stuck to the first
    // tip, or keep an otherwise blank first line alive.
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    std::vector<std::string> out;
    // A CR before the LF is White_Space and goes with the trim; a lone CR is
    // inside its line and only goes when it stands at an end.
    for (std::string_view line : qf::text::split(text, '\n')) {
        std::string_view t = qf::text::trim(line);
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

namespace {

constexpr std::string_view kSingleArchiveMessage =
    "Unsupported package format. This installer requires alpha.13+ modular packages (footer "
    "flag=2). The .run you supplied is alpha.12 single-.qfpack (flag=1) \u2014 re-pack it with "
    "the current qf-cli (which defaults to modular).";

qf::IoError invalid(std::string msg) { return qf::IoError::invalid_data(std::move(msg)); }

}  // namespace

qf::IoResult<ModularRunFile> ModularRunFile::open(const std::filesystem::path& path) {
    using namespace qf::selfextract::container;

    auto file = detail::ReadOnlyFile::open(path);
    if (!file) return std::unexpected(std::move(file.error()));

    auto len = file->length();
    if (!len) return std::unexpected(std::move(len.error()));
    const std::uint64_t L = *len;
    // This also keeps L - kFooterSize below from wrapping.
    if (L < kFooterSize) return std::unexpected(invalid("file too small to contain alpha.13 footer"));

    std::array<char, kFooterSize> footer{};
    if (auto r = file->read_exact_at(L - kFooterSize, footer); !r)
        return std::unexpected(std::move(r.error()));
    // Footer layout as read here: bytes 0 to 7 hold the block offset, little-endian, 8 to 15 the
    // magic, and 16 the format flag.
    const std::uint64_t offset = detail::load_u64_le(footer.data());
    if (std::string_view(footer.data() + 8, 8) != kFooterMagic)
        return std::unexpected(invalid("not a QuenFax package (no recognised footer magic)"));
    const auto flag = static_cast<std::uint8_t>(footer[16]);
    // Tested ahead of the general flag check so that a single-archive package gets advice on
    // re-packing, not just a number.
    if (flag == kFlagSingleArchive) return std::unexpected(invalid(std::string(kSingleArchiveMessage)));
    if (flag != kFlagModular)
        return std::unexpected(invalid(fmt::format("unsupported package format flag {}", flag)));
    // L >= 17 here, so L - 16 cannot wrap, while offset + 16 could.
    if (offset > L - kBlockHeadSize)
        return std::unexpected(invalid("magic offset past end of file"));

    std::array<char, kBlockHeadSize> head{};
    if (auto r = file->read_exact_at(offset, std::span(head).first(8)); !r)
        return std::unexpected(std::move(r.error()));
    if (std::string_view(head.data(), 8) != kBlockMagic)
        return std::unexpected(invalid("MAGIC mismatch at metadata offset"));
    if (auto r = file->read_exact_at(offset + 8, std::span(head).subspan(8)); !r)
        return std::unexpected(std::move(r.error()));
    const std::uint64_t size = detail::load_u64_le(head.data() + 8);
    // The size comes from the file, so it is bounded before it decides an allocation.
    if (size > kMaxMetadataSize) return std::unexpected(qf::size_over_limit("modular metadata", size, kMaxMetadataSize));

    // The bound is checked, so the one allocation is at most the limit. The
    // buffer is filled by the read itself; on a short read it is dropped.
    std::string text;
    // Declared outside the callback, which can return only a length, so that the read's error
    // survives it.
    qf::IoResult<void> filled;
    text.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* p, std::size_t n) {
        filled = file->read_exact_at(offset + kBlockHeadSize, std::span(p, n));
        return filled ? n : 0;
    });
    if (!filled) return std::unexpected(std::move(filled.error()));

    auto meta = ModularRunMeta::from_bytes(text);
    if (!meta) return std::unexpected(invalid("bad modular metadata: " + meta.error()));
    return ModularRunFile{path, std::move(*meta)};
}

}  // namespace qf::selfextract::modular

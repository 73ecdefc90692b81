/*
 * Describes how a LocalizedString is read: both fields are required, and the array form follows
 * their order here.
 */
#include "qf/blocks/types.hpp"

namespace qf::blocks::types {

namespace tr = qf::toml_in;

const tr::Record<LocalizedString>& toml_record(std::type_identity<LocalizedString>) {
    static const tr::Record<LocalizedString> r{
        "LocalizedString",
        {tr::required("ru", &LocalizedString::ru), tr::required("en", &LocalizedString::en)}};
    return r;
}

}  // namespace qf::blocks::types

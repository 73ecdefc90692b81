/*
 * Parses small TOML texts into a Holder and checks how its LocalizedString fields come out. A
 * table of cases runs through one parameterized test, each either reading cleanly or failing with
 * a given piece of message. Two further tests look at the values read and at the key path an error
 * carries.
 */
#include "qf/blocks/types.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using qf::blocks::types::LocalizedString;

// A small holder so the text is read as a field, the way package files use it.
struct Holder {
    LocalizedString name;
    std::optional<LocalizedString> description;
};

// Declared in the same namespace as Holder, so argument-dependent lookup on
// std::type_identity<Holder> can find it.
const qf::toml_in::Record<Holder>& toml_record(std::type_identity<Holder>) {
    static const qf::toml_in::Record<Holder> r{
        "Holder",
        {qf::toml_in::required("name", &Holder::name),
         qf::toml_in::optional("description", &Holder::description)}};
    return r;
}

struct Case {
    const char* name;
    const char* text;
    const char* error;  // substring of the message; nullptr: must read
};

class LocalizedCases : public ::testing::TestWithParam<Case> {};
// A case shows as its name in test listings.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

TEST_P(LocalizedCases, ReadsOrFails) {
    const Case& c = GetParam();
    auto r = qf::toml_in::parse<Holder>(c.text);
    if (c.error == nullptr) {
        EXPECT_TRUE(r.has_value()) << r.error().to_string();
    } else {
        // Stops the test on an unexpected success, since r.error() below may only be called when
        // there is no value.
        ASSERT_FALSE(r.has_value()) << "expected: " << c.error;
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().to_string();
    }
}

// Array elements fill ru, then en: two or more are accepted, fewer are refused with the count
// found. An empty table reports ru, the first required field. An optional description may be left
// out, but once given it must be complete.
const Case kCases[] = {
    {"table", "name = { ru = 'Игра', en = 'Game' }\n", nullptr},
    {"header_table", "[name]\nen = 'Game'\nru = 'Игра'\n", nullptr},
    {"only_en_names_ru", "name = { en = 'Game' }\n", "missing field `ru`"},
    {"only_ru_names_en", "name = { ru = 'Игра' }\n", "missing field `en`"},
    {"empty_table_names_ru", "name = {}\n", "missing field `ru`"},
    {"plain_string", "name = 'Game'\n", "expected struct LocalizedString"},
    {"number", "name = 5\n", "expected struct LocalizedString"},
    {"ru_not_text", "name = { ru = 1, en = 'x' }\n", "expected a string"},
    {"array_two", "name = ['а', 'b']\n", nullptr},
    {"array_three", "name = ['а', 'b', 'c']\n", nullptr},
    {"array_one", "name = ['а']\n", "invalid length 1, expected struct LocalizedString with 2 elements"},
    {"array_empty", "name = []\n", "invalid length 0, expected struct LocalizedString with 2 elements"},
    {"optional_given_empty", "name = ['a', 'b']\ndescription = {}\n", "missing field `ru`"},
    {"optional_half", "name = ['a', 'b']\ndescription = { en = 'x' }\n", "missing field `ru`"},
};

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Types, LocalizedCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalizedString, KeepsBothFormsAsWritten) {
    auto r = qf::toml_in::parse<Holder>(
        "name = ['  Игра ', 'Game', 'ignored']\ndescription = { ru = '', en = '' }\n");
    ASSERT_TRUE(r) << r.error().to_string();
    // Outer spaces survive and the third array element is dropped.
    EXPECT_EQ(r->name, (LocalizedString{"  Игра ", "Game"}));
    ASSERT_TRUE(r->description);
    // Two empty texts still make a present description, unlike the absent key below.
    EXPECT_EQ(*r->description, (LocalizedString{"", ""}));

    auto absent = qf::toml_in::parse<Holder>("name = { ru = 'а', en = 'b' }\n");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->description);
}

TEST(LocalizedString, ErrorNamesTheKeyPath) {
    auto r = qf::toml_in::parse<Holder>("name = { ru = 'а', en = false }\n");
    ASSERT_FALSE(r);
    // The path joins the outer key and the field, pointing at the value of the wrong type.
    EXPECT_EQ(r.error().key_path, "name.en");
}

}  // namespace

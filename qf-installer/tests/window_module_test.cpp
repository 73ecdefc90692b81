// The check a carried window module passes before the loader sees it: the
// loader maps what the headers name without asking whether the file holds
// it, so a module cut short anywhere must be refused here. The C library
// this test runs with stands in for a module.

#include <gtest/gtest.h>

#include <link.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>

#include "qf/installer/window_module.hpp"

namespace qf::installer::window_module {
namespace {

// A file that cannot be opened gives an empty string, which the size check in the test catches.
// Stream buffer iterators are used because they skip no whitespace.
std::string bytes_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file of the loaded C library.
std::string c_library() {
    // The callback has no captures, as it must convert to a C function pointer, so the result
    // travels through the void pointer. Returning 0 goes on to the next loaded object and 1 ends
    // the walk. The string stays empty when no name matches.
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("/libc.so") == std::string::npos) return 0;
            *static_cast<std::string*>(out) = name;
            return 1;
        },
        &found);
    return found;
}

TEST(CarriedModule, OnlyAWholeSharedObjectOfThisMachineFits) {
    const std::string library = c_library();
    ASSERT_FALSE(library.empty());
    const std::string whole = bytes_of(library);
    ASSERT_GT(whole.size(), 4096u) << library;
    // The running program's own ELF header is the yardstick for class and machine, so the test
    // needs no fixed architecture.
    std::string header(sizeof(ElfW(Ehdr)), '\0');
    std::ifstream("/proc/self/exe", std::ios::binary).read(header.data(), static_cast<std::streamsize>(header.size()));
    ElfW(Ehdr) eh;
    std::memcpy(&eh, whole.data(), sizeof eh);
    // The cases below change one property at a time, which works only if the starting file is a
    // shared object.
    ASSERT_EQ(eh.e_type, ET_DYN);

    // Overwrites bytes in a copy without changing its length, so offsets and sizes in the headers
    // still hold and only the patched field can be the reason for refusal.
    const auto patched = [&](std::size_t at, std::string_view with) {
        std::string s = whole;
        s.replace(at, with.size(), with);
        return s;
    };
    // Picks whichever class this machine does not have.
    const std::string other_class(1, eh.e_ident[EI_CLASS] == ELFCLASS64 ? char{ELFCLASS32} : char{ELFCLASS64});
    // The field is two bytes, low byte first. 183 for AArch64 and 62 for x86-64 both fit in the
    // low one; the cast is needed because 183 exceeds a signed char.
    const char other_machine[2] = {static_cast<char>(eh.e_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64), 0};
    const char executable[2] = {ET_EXEC, 0};
    struct Case {
        std::string name;
        std::string module;
        std::string error;  // the start of the error; empty: it fits
    };
    // The cuts go from the outside in: 40 bytes are fewer than either ELF header size (52 or 64),
    // the next ends 10 bytes into the program headers, and the last lacks a single byte. For that
    // one the contents must reach the very end of the file: with 2000000 bytes the message says
    // 2000000 reached and 1999999 held.
    const std::vector<Case> cases = {
        {"whole", whole, ""},
        {"empty", "", "it is no ELF file"},
        {"text", std::string(4096, 'x'), "it is no ELF file"},
        {"inside the ELF header", whole.substr(0, 40), "it is cut short: 40 bytes hold no whole ELF header"},
        {"inside the program headers", whole.substr(0, eh.e_phoff + 10), "it is cut short: its contents reach byte "},
        {"half", whole.substr(0, whole.size() / 2), "it is cut short: its contents reach byte "},
        {"one byte short", whole.substr(0, whole.size() - 1),
         "it is cut short: its contents reach byte " + std::to_string(whole.size()) + ", it holds " +
             std::to_string(whole.size() - 1) + " bytes"},
        {"other class", patched(EI_CLASS, other_class), "it is built for another machine (ELF class "},
        {"other machine", patched(offsetof(ElfW(Ehdr), e_machine), std::string_view(other_machine, 2)),
         "it is built for another machine (ELF machine "},
        {"no shared object", patched(offsetof(ElfW(Ehdr), e_type), std::string_view(executable, 2)),
         "it is no shared object (ELF type 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fit = fits(c.module, header);
        if (c.error.empty()) {
            // The message is evaluated only on failure, so error() is not called on a result that
            // holds a value.
            EXPECT_TRUE(fit.has_value()) << fit.error();
        } else {
            // Stops the test here, because reading error() below is valid only when there is no
            // value.
            ASSERT_FALSE(fit.has_value());
            EXPECT_TRUE(fit.error().starts_with(c.error)) << fit.error();
        }
    }
}

}  // namespace
}  // namespace qf::installer::window_module

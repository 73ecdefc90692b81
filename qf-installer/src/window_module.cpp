/*
 * Loads the shared object that holds the installer window out of the running program itself, and
 * registers the two startup roads that call into it. Each road loads on demand: load picks the
 * source, read_carried pulls the module out of an ELF section, fits checks it and load_from_memory
 * gives it to the dynamic loader, while load_file takes one from disk. Both sources end in
 * entries_of, which yields both entry points or an error. Errors travel upward as text in
 * std::expected, and load_reported logs and prints them before the road answers 1.
 */
#include "qf/installer/window_module.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <expected>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/installer/cli_startup.hpp"

// Newer kernels refuse to map a memory file as code unless it was made
// executable (and older ones refuse the flag).
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace qf::installer::window_module {

namespace {

namespace fs = std::filesystem;

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Shdr = ElfW(Shdr);

// Both pointers lead into the loaded module, so they hold only while it stays mapped.
struct Entries {
    WindowEntry window = nullptr;
    ProbeEntry probe = nullptr;
};

std::string errno_text(int e) { return std::generic_category().message(e); }

// A record of type T at `offset` of `bytes`, when it lies wholly inside.
template <class T>
std::optional<T> record_at(std::string_view bytes, std::uint64_t offset) {
    // The subtraction comes after the offset check, so it cannot wrap. With 64 bytes, offset 60
    // and an 8-byte T, 4 bytes remain and the answer is nullopt.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
    T t;
    // Copied and not cast in place, since the bytes at an offset taken from a file need not be
    // aligned for T.
    std::memcpy(&t, bytes.data() + offset, sizeof(T));
    return t;
}

// Whether [offset, offset + count * each) lies inside `size` bytes, without
// overflowing.
bool inside(std::uint64_t size, std::uint64_t offset, std::uint64_t count, std::uint64_t each) {
    if (offset > size) return false;
    // Dividing avoids the product that could overflow. With size 100, offset 40 and count 3, 60 /
    // 3 = 20, so records of 20 bytes fit and records of 21 do not.
    return count == 0 || (size - offset) / count >= each;
}

// The file's own descriptor, closed on every way out.
class Fd {
public:
    // Takes over the descriptor. A negative one is accepted, so a caller can wrap the result of
    // open first and test get() afterwards.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor number twice, and by then the number may belong to
    // another file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Exactly `size` bytes at `offset` of the open file.
std::expected<std::string, std::string> read_at(int fd, std::uint64_t offset, std::uint64_t size) {
    std::string out(size, '\0');
    std::uint64_t done = 0;
    while (done < size) {
        // pread may return fewer bytes than asked, so the loop goes on from what is done; a signal
        // only repeats the step.
        const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_text(errno));
        // Zero means the end of the file came before `size` bytes; the message names the first
        // byte that is not there.
        if (n == 0) return std::unexpected(fmt::format("the file ends at byte {}", offset + done));
        done += static_cast<std::uint64_t>(n);
    }
    return out;
}

// The program file's ELF header and the bytes of its section `name`; an
// error when the file cannot be read or has no such section.
struct Carried {
    // Just the first sizeof(Ehdr) bytes of the program, which is what fits compares the module
    // with.
    std::string program_header;
    std::string module;
};

// load compares an error with this exact text to tell a program without a module from one whose
// module cannot be read, so the text must reach it unchanged.
constexpr std::string_view kNoModule = "the program carries no window module";

// Goes from the ELF header to the section table, then to the name strings, then to the first
// section with the wanted name. A layout that does not add up answers kNoModule, which lets load
// look beside the program; a file that cannot be opened answers with its own text, which does not.
std::expected<Carried, std::string> read_carried(const fs::path& program, std::string_view name) {
    Fd fd(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(fmt::format("cannot open the program file: {}", errno_text(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(fmt::format("cannot read the program file: {}", errno_text(errno)));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    auto head = read_at(fd.get(), 0, sizeof(Ehdr));
    if (!head) return std::unexpected("cannot read the program file's ELF header: " + head.error());
    const auto eh = record_at<Ehdr>(*head, 0);
    const auto no_section = [] { return std::unexpected(std::string(kNoModule)); };
    // A zero e_shoff means there is no section table, and the entry size must be that of Shdr
    // because the table is indexed in steps of sizeof(Shdr) below.
    if (!eh || eh->e_shoff == 0 || eh->e_shentsize != sizeof(Shdr)) return no_section();

    // More sections than the header's fields hold are counted in the first
    // section header (extended numbering).
    std::uint64_t count = eh->e_shnum;
    std::uint64_t names = eh->e_shstrndx;
    if (count == 0 || names == SHN_XINDEX) {
        auto first = read_at(fd.get(), eh->e_shoff, sizeof(Shdr));
        if (!first) return no_section();
        const auto sh0 = record_at<Shdr>(*first, 0);
        // For a file of 70000 sections e_shnum is 0 and sh_size of section 0 holds 70000; the
        // index of the name section moves to sh_link in the same way.
        if (count == 0) count = sh0->sh_size;
        if (names == SHN_XINDEX) names = sh0->sh_link;
    }
    // Must precede the read of the table: it bounds count * sizeof(Shdr) by the file size, and
    // names < count is what makes the later record_at for the name section yield a value.
    if (names >= count || !inside(size, eh->e_shoff, count, sizeof(Shdr))) return no_section();
    auto table = read_at(fd.get(), eh->e_shoff, count * sizeof(Shdr));
    if (!table) return std::unexpected("cannot read the program file's sections: " + table.error());
    const auto names_header = record_at<Shdr>(*table, names * sizeof(Shdr));
    if (!inside(size, names_header->sh_offset, 1, names_header->sh_size)) return no_section();
    auto strings = read_at(fd.get(), names_header->sh_offset, names_header->sh_size);
    if (!strings) return std::unexpected("cannot read the program file's section names: " + strings.error());

    for (std::uint64_t i = 0; i < count; ++i) {
        const auto sh = record_at<Shdr>(*table, i * sizeof(Shdr));
        // substr throws when its start lies past the end, so a name offset outside the string
        // table is skipped first.
        if (sh->sh_name >= strings->size()) continue;
        const std::string_view rest = std::string_view(*strings).substr(sh->sh_name);
        if (rest.substr(0, rest.find('\0')) != name) continue;
        // Only PROGBITS is accepted, as a NOBITS section has a size but no bytes in the file. The
        // first section of that name decides; later ones are not tried.
        if (sh->sh_type != SHT_PROGBITS || sh->sh_size == 0) return no_section();
        auto module = read_at(fd.get(), sh->sh_offset, sh->sh_size);
        if (!module) return std::unexpected("cannot read it from the program file: " + module.error());
        return Carried{std::move(*head), std::move(*module)};
    }
    return no_section();
}

// Hands the bytes to the loader through a file in memory; the file goes
// with its last mapping.
std::expected<void*, std::string> load_from_memory(std::string_view bytes) {
    int raw = ::memfd_create("qf-installer-window.so", MFD_CLOEXEC | MFD_EXEC);
    // EINVAL is how a kernel answers a flag it does not know, so that error alone earns a second
    // try; others go straight to the message.
    if (raw < 0 && errno == EINVAL) raw = ::memfd_create("qf-installer-window.so", MFD_CLOEXEC);
    if (raw < 0) return std::unexpected(fmt::format("cannot make a file in memory for it: {}", errno_text(errno)));
    Fd fd(raw);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(fmt::format("cannot write it to a file in memory: {}", errno_text(errno)));
        done += static_cast<std::size_t>(n);
    }
    // dlopen wants a path, and this one names the open descriptor. It works only while fd is open,
    // so fd must live past the dlopen call.
    const std::string path = fmt::format("/proc/self/fd/{}", fd.get());
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror may return null, and a std::string must not be built from a null pointer.
        const char* why = dlerror();
        return std::unexpected(std::string(why ? why : "unknown error"));
    }
    return handle;
}

// Takes charge of the handle: it is closed when a symbol is missing and left open for good
// otherwise. Both symbols are required even though a road calls just one of them.
std::expected<Entries, std::string> entries_of(void* handle, const std::string& shown) {
    Entries entries;
    entries.window = reinterpret_cast<WindowEntry>(dlsym(handle, kWindowEntry));
    entries.probe = reinterpret_cast<ProbeEntry>(dlsym(handle, kProbeEntry));
    if (!entries.window || !entries.probe) {
        dlclose(handle);
        return std::unexpected(fmt::format("the window module {} lacks its entry points", shown));
    }
    return entries;
}

// dlopen searches the library path for a name without a slash and opens a name with one as a path;
// load uses both forms.
std::expected<Entries, std::string> load_file(const fs::path& file) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return std::unexpected(fmt::format("the window module {} could not be loaded: {}", file.string(),
                                           why ? why : "unknown error"));
    }
    return entries_of(handle, file.string());
}

// Accepts read_carried's result with its error still inside, so an absent module and a bad one are
// reported in the same wording.
std::expected<Entries, std::string> load_carried(const fs::path& program,
                                                std::expected<Carried, std::string> carried) {
    const std::string shown = "carried by " + program.string();
    const auto failed = [&](const std::string& why) {
        return std::unexpected(fmt::format("the window module {} could not be loaded: {}", shown, why));
    };
    if (!carried) return failed(carried.error());
    // Has to run before dlopen: touching a mapped page beyond the end of a cut file raises SIGBUS,
    // which would kill the program where an error text is wanted.
    if (auto ok = fits(carried->module, carried->program_header); !ok) return failed(ok.error());
    auto handle = load_from_memory(carried->module);
    if (!handle) return failed(handle.error());
    return entries_of(*handle, shown);
}

// Bound now, so a missing symbol is an error here and not a crash later; the
// program's own symbols (which it exports) serve the module's references to
// the libraries both carry. Never closed: the window's objects and threads
// may outlive the road's return.
std::expected<Entries, std::string> load(const std::string& file_name) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return load_file(fs::path(file_name));
    // The module the program carries comes first: a file of that name lying
    // in the folder a package head was downloaded to is not ours to run. A
    // file beside the program serves only a program that carries none.
    auto carried = read_carried(self, kCarriedSection);
    // Any other error, such as a failed read, skips the neighbouring file and is reported by
    // load_carried.
    if (!carried && carried.error() == kNoModule) {
        const fs::path beside = self.parent_path() / file_name;
        if (fs::exists(beside, ec)) return load_file(beside);
    }
    return load_carried(self, std::move(carried));
}

std::expected<Entries, std::string> load_reported(const std::string& file_name) {
    auto entries = load(file_name);
    if (!entries) {
        qf::log::error("qf_installer::window", "window: {}", entries.error());
        std::fprintf(stderr, "Error: cannot open the installer window: %s\n", entries.error().c_str());
    }
    return entries;
}

}  // namespace

// The checks build on each other: magic, class and byte order, whole header, machine, type, then
// the extent of the contents. Each reads only bytes that an earlier one has shown to exist.
std::expected<void, std::string> fits(std::string_view module, std::string_view program) {
    const auto own = record_at<Ehdr>(program, 0);
    if (!own) return std::unexpected(std::string("the program's own ELF header is missing"));
    const auto size = static_cast<std::uint64_t>(module.size());
    if (size < SELFMAG || std::memcmp(module.data(), ELFMAG, SELFMAG) != 0)
        return std::unexpected(std::string("it is no ELF file"));
    const auto cut_in_header = [&] {
        return std::unexpected(fmt::format("it is cut short: {} bytes hold no whole ELF header", size));
    };
    // Class and byte order are compared before the whole header is asked for, because a 32-bit
    // header is shorter (52 bytes against 64) and should be named as another machine, not as cut
    // short.
    if (size < EI_NIDENT) return cut_in_header();
    // Goes through unsigned char, since plain char may be signed and would turn large byte values
    // into huge unsigned ones.
    const auto ident = [&](int at) { return static_cast<unsigned>(static_cast<unsigned char>(module[at])); };
    if (ident(EI_CLASS) != own->e_ident[EI_CLASS] || ident(EI_DATA) != own->e_ident[EI_DATA])
        return std::unexpected(fmt::format("it is built for another machine (ELF class {} byte order {}, this "
                                           "program's {} and {})",
                                           ident(EI_CLASS), ident(EI_DATA), own->e_ident[EI_CLASS],
                                           own->e_ident[EI_DATA]));
    const auto eh = record_at<Ehdr>(module, 0);
    if (!eh) return cut_in_header();
    if (eh->e_machine != own->e_machine)
        return std::unexpected(fmt::format("it is built for another machine (ELF machine {}, this program's {})",
                                           eh->e_machine, own->e_machine));
    if (eh->e_type != ET_DYN) return std::unexpected(fmt::format("it is no shared object (ELF type {})", eh->e_type));
    if (eh->e_phentsize != sizeof(Phdr) || eh->e_phnum == 0)
        return std::unexpected(std::string("it has no usable program headers"));

    // Everything the loader or a reader of the file reaches must be there.
    std::uint64_t reach = 0;
    const auto reach_to = [&](std::uint64_t offset, std::uint64_t count, std::uint64_t each) {
        if (!inside(size, offset, count, each)) {
            // Keeps the furthest end among the ranges that do not fit. For a file of 1000 bytes, a
            // segment at 800 with 500 bytes gives 1300.
            reach = std::max(reach, offset + count * each);
            return false;
        }
        return true;
    };
    bool whole = reach_to(eh->e_phoff, eh->e_phnum, sizeof(Phdr));
    // The entries are read only when the table itself fits, which is why ph can be dereferenced
    // unchecked.
    if (whole) {
        for (std::uint64_t i = 0; i < eh->e_phnum; ++i) {
            const auto ph = record_at<Phdr>(module, eh->e_phoff + i * sizeof(Phdr));
            // reach_to stands left of && so that it runs even after an earlier range failed;
            // otherwise reach would stop at the first one. p_filesz is used because zero-filled
            // memory beyond it has no bytes in the file.
            if (ph->p_type != PT_NULL) whole = reach_to(ph->p_offset, 1, ph->p_filesz) && whole;
        }
    }
    // Linkers commonly put the section table at the end of the file, so this notices a cut that
    // leaves the segments whole.
    if (eh->e_shoff != 0) whole = reach_to(eh->e_shoff, eh->e_shnum, eh->e_shentsize) && whole;
    if (!whole)
        return std::unexpected(
            fmt::format("it is cut short: its contents reach byte {}, it holds {} bytes", reach, size));
    return {};
}

// Only registers the roads; nothing is loaded until one is called. The file name is captured by
// value because the roads outlive this call.
void set_roads(const std::string& file_name) {
    startup::set_window_road([file_name](const Cli& cli, const std::optional<std::filesystem::path>& pack) {
        auto entries = load_reported(file_name);
        return entries ? entries->window(&cli, &pack) : 1;
    });
    startup::set_probe_road([file_name] {
        auto entries = load_reported(file_name);
        return entries ? entries->probe() : 1;
    });
}

}  // namespace qf::installer::window_module

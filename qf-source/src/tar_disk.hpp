#pragma once

// The disk side of tar unpacking: every entry is made relative to a folder
// handle, folders are opened once (never through a symbolic link) and kept
// open while entries keep landing in them, and folder modes and times are
// applied when the unpack closes.

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qf/common/files.hpp"
#include "qf/common/io_error.hpp"
#include "qf/source/kept_file.hpp"


namespace qf::source::tar_disk {

// Access and modification times; a missing one takes the unpack's start time,
// and with neither given the times are left as they are.
struct Times {
    bool atime_set = false;
    bool mtime_set = false;
    timespec atime{};
    timespec mtime{};
};

// One regular file being written; closed by the writer's finish_file.
struct OpenFile {
    int fd = -1;
    std::string shown;
    std::uint64_t pos = 0;
    // Written over in place: a plain file of this user's that had no other
    // name, and its size before.
    bool reused = false;
    std::uint64_t old_size = 0;
    qf::WriteOut out;
    // Compared with the file of the same name below the compare root: while
    // every byte so far matched, `fd` is -1 and nothing is written; the
    // first that differs makes the file after all, with what matched copied.
    int same = -1;
    std::vector<std::string> parts;
    unsigned perm = 0;
    std::string same_rel;  // the compared file's name below the compare root, when not the entry's
};

// A file whose bytes already stood below the compare root, left in place,
// by its entry's name: its name there (`at`) when not the entry's own
// (empty: at the entry's name), what it was when compared, and the entry's
// mode and times, for keep_same to set.
using SameFile = KeptFile;

// A folder's mode and times, set when the unpack has landed.
struct FolderFixup {
    std::string rel;  // below the root, components joined with '/'
    unsigned perm;
    Times times;
};

// Fixups handed over by writers, by root, until FolderModes::apply.
struct KeptModes {
    std::mutex mutex;
    std::map<std::string, std::vector<FolderFixup>> by_root;
    // Files left in place below the compare root, by their names there.
    std::map<std::string, SameFile> same;
};

// Sets the mode and times of the files left in place below `root` (given
// without links), each reached without passing through a link; fails naming
// a file that is no longer the one compared. With `defer`, the files left
// elsewhere than at their entry's name are not set: those whose mode or time
// differs from their entry's are listed there.
IoResult<void> keep_same(const std::string& root, const std::map<std::string, SameFile>& same,
                         std::vector<KeptFile>* defer = nullptr);

// Moves every entry of the folder `from` into the folder `to` (both given
// without symbolic links, on one file system), each by a rename: a folder
// missing at `to` goes whole, one standing there takes the entries of its
// namesake; a file or link takes the place of what stands at its name (a
// folder only when empty). A folder named in `made` (components joined
// with '/', below `from`) was an entry of its own and replaces a link or
// file in its way; any other one is only on the way to its entries, and a
// link standing at its name is not gone through (the package's data). No
// link at `to` is followed. What could not be moved stays in `from`.
IoResult<void> move_entries(const std::string& from, const std::string& to, const std::set<std::string>& made);

class Writer {
public:
    // `root` must be an existing folder given without symbolic links.
    static IoResult<Writer> open(const std::string& root);
    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&&) = delete;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    // `parts` are the entry's path components below the root (at least one,
    // none empty, ".", or "..").
    // With `size`, and a compare root, a plain file of this user's of that
    // size with no other name standing at the same place below the compare
    // root is compared first (see OpenFile::same).
    IoResult<OpenFile> create_file(const std::vector<std::string>& parts, unsigned perm,
                                   std::uint64_t size = 0);
    IoResult<void> write(OpenFile& f, const void* data, std::size_t size, std::int64_t offset);
    // Fills the file to `size`, sets its mode and times, closes it.
    IoResult<void> finish_file(OpenFile& f, std::uint64_t size, unsigned perm, const Times& times);
    // Closes a file left unfinished by a failure.
    static void abandon(OpenFile& f);

    IoResult<void> make_dir(const std::vector<std::string>& parts, unsigned perm, const Times& times);
    IoResult<void> make_symlink(const std::vector<std::string>& parts, const std::string& target, const Times& times);
    // A hard link to `target` (components below the root, looked up without
    // making anything and without passing through a link).
    IoResult<void> make_hardlink(const std::vector<std::string>& parts, const std::vector<std::string>& target);

    // Something other than a folder stands at `target` below the root
    // (looked up without making anything and without passing through a
    // link); the link root is not looked into.
    bool holds(const std::vector<std::string>& target);

    // A hard link's target not among the entries below the root is looked
    // up below `root` (an existing folder given without links) instead.
    IoResult<void> link_into(const std::string& root);

    // A file's bytes that already stand at its name below `root` (an
    // existing folder given without links) are not written again; the
    // files left so go to `later` with the folders' modes (defer_modes).
    IoResult<void> compare_with(const std::string& root);
    // Whether an entry is compared with the file at its own name below the
    // compare root, and the name there of the file it is compared with
    // when not that one.
    void compare_names(bool own, std::function<std::optional<std::string>(const std::string&)> at) {
        compare_own_ = own;
        compare_at_ = std::move(at);
    }
    // A file to be made that one of the open folders `roots` holds at the
    // same path (a plain file of this user's with no other name) is moved
    // here and written over in place. The folders must stay open meanwhile.
    void reuse_from(std::vector<int> roots) { reuse_roots_ = std::move(roots); }

    // From now on close() hands the folders' modes and times to `later`
    // instead of setting them.
    void defer_modes(KeptModes* later) { later_ = later; }
    // Fixups to set at close() along with this writer's own.
    void add_fixups(std::vector<FolderFixup> fixups);

    // Applies the folders' modes and times, deepest first; closes the handles.
    // Also done when the writer ends, after a failure too.
    void close();

private:
    using Fixup = FolderFixup;

    Writer(int root_fd, std::string root);
    std::string shown(const std::vector<std::string>& parts, std::size_t count) const;
    // The folder holding the first `count` components (made when missing).
    IoResult<int> folder(const std::vector<std::string>& parts, std::size_t count, bool make);
    // Removes what stands at `name` in `dir` so that an entry can take its place.
    IoResult<void> clear_way(int dir, const std::string& name, bool for_dir, const std::string& where);
    bool times_of_fd(int fd, const Times& t) const;
    bool times_of_link(int dirfd, const std::string& name, const Times& t) const;
    void forget_folders();
    // A handle of the folder holding the hard link's target.
    IoResult<int> link_target_folder(const std::vector<std::string>& target);
    // The file at `parts` below the compare root, opened for reading when it
    // can be left in place with `size` bytes; -1 otherwise.
    int same_candidate(const std::vector<std::string>& parts, std::uint64_t size);
    // `fd` (taken) when it is such a candidate, else -1.
    int same_file_of(int fd, std::uint64_t size);
    // The compared file turned out to differ: made in the pass after all.
    IoResult<void> diverge(OpenFile& f);
    // An entry made at `parts` replaces a file left in place there.
    void forget_same(const std::vector<std::string>& parts);

    int root_fd_ = -1;
    std::string root_;
    timespec start_{};
    mode_t umask_ = 022;
    std::unordered_map<std::string, int> folders_;
    std::unordered_set<std::string> links_made_;  // the links this unpack made, by their paths
    std::vector<Fixup> fixups_;
    KeptModes* later_ = nullptr;
    int link_root_fd_ = -1;
    std::string link_root_;
    int same_root_fd_ = -1;
    bool compare_own_ = true;
    std::function<std::optional<std::string>(const std::string&)> compare_at_;
    std::map<std::string, SameFile> same_;
    std::vector<int> reuse_roots_;
    // Moves the file one of the reuse roots holds at `parts` to `name` in
    // `dir`; false when none does.
    bool take_stale(const std::vector<std::string>& parts, int dir);
};

}  // namespace qf::source::tar_disk

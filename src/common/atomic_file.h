#pragma once
// Files are written beside their target and renamed over it, so a failure never leaves a
// half-written file or destroys the old one. Saves the user asks for pass one check first
// (check_save_target): the application's own files are never replaced, whatever path leads there.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace collector {

// The display text of an operating-system error number, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// Call once at start-up, before any thread exists. Reads the umask, which can only be read by
// setting it, so that new files get the permissions the user asked for; and ignores SIGXFSZ, so
// that a write past the file-size limit (ulimit -f) fails with its error text instead of killing
// the process.
void init_file_writes();

// Permission bits of a new file: 0666 less the umask read at start-up.
mode_t new_file_mode();

// Writes all of `bytes` to `fd`, retrying interrupted and short writes.
Status write_all(int fd, std::string_view bytes);

// Where a save the user chose in a dialog writes, or why it may not:
//  - `chosen` made absolute; when it is a symbolic link, the file the link (or chain of links)
//    names, so that the save replaces that file's content and leaves the link in place;
//  - refused with texts::kSaveTargetIsOwnFile + chosen when that is one of `own_files` (the
//    application's databases, their side files, its settings and logs): an existing file by its
//    device and inode, and any file, there yet or not, by its folder's device and inode and its
//    name, so no spelling of the path, link or mount gets through;
//  - refused with texts::kSaveTargetNotRegular + chosen when something other than a regular file
//    is there (a folder, FIFO or device node, which a rename would replace or a write block on).
Result<std::filesystem::path> check_save_target(const std::filesystem::path& chosen,
                                                std::span<const std::filesystem::path> own_files);

// Writes `bytes` as the whole content of `target`: a temporary file in the target's folder,
// flushed and synced, then renamed over the target. On any failure the old file stays as it was
// and no temporary file is left behind. The temporary file's name fits the folder's name limit
// whatever the target's length, and leftovers of an earlier save of the same target that was
// killed midway are removed first. A replaced file keeps its permissions; a new one gets
// new_file_mode().
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// The same for content written through the temporary file's descriptor: `fill` gets it, open
// for writing at offset 0, and must write the whole content.
Status replace_file_through(const std::filesystem::path& target, const std::function<Status(int fd)>& fill);

// The same for content that another writer produces by path (a database copy, for instance):
// `produce` gets the temporary path, where an empty private file already exists, and must leave
// the whole content there. The producer may make files named the temporary path followed by one
// of `side_suffixes` (a database's "-journal"): their names fit the name limit too, and they are
// removed with the temporary file on failure and with its leftovers.
Status replace_file_with(const std::filesystem::path& target,
                         const std::function<Status(const std::filesystem::path& temporary)>& produce,
                         std::span<const std::string_view> side_suffixes = {});

}  // namespace collector

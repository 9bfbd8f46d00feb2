#pragma once
/// Whole-file reads and copies for the command line, the service and the desktop.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tintora {

/// The bytes of the file at `path`; nothing when it cannot be opened.
std::optional<std::string> read_file(const std::filesystem::path& path);

/// The bytes of a file named from outside (a command-line argument). Only a regular file is read
/// (a device, FIFO or folder is refused without reading from it), and only when it holds at most
/// `max_bytes`, checked before reading. Throws std::invalid_argument with a text naming the path.
std::string read_input_file(const std::filesystem::path& path, std::uint64_t max_bytes);

/// The regular files directly inside `folder`, sorted by name, for a walk over a folder named
/// from outside. A symbolic link is followed only when this user owns it and it leads to a
/// regular file. Every other entry that is not a folder (a link of someone else's, a link in a
/// loop or to nothing, a device, an entry that cannot be examined) is skipped and named through
/// `skipped` with the reason; the walk never throws past its first listing. Throws
/// std::invalid_argument when `folder` itself cannot be listed.
std::vector<std::filesystem::path> regular_files_in(
    const std::filesystem::path& folder, const std::function<void(const std::string&)>& skipped);

/// Copies `from` over `to` and gives the copy the source's access and modification times, like a
/// plain "copy with metadata". Throws std::filesystem::filesystem_error when the copy fails; the
/// times are best effort.
void copy_with_times(const std::filesystem::path& from, const std::filesystem::path& to);

/// Makes what this process writes its user's alone (umask 077), first noting the umask the
/// process was started with for the files saved for the user. Later calls keep the first note.
void keep_files_private();

/// Gives a file or folder saved for the user (a report saved through the window, a command's
/// output) the permissions its user's umask allows: 0666, 0777 for a folder, less that umask
/// (as noted by keep_files_private; 022 when it never ran). Best effort.
void follow_user_umask(const std::filesystem::path& path);

/// follow_user_umask for a folder and everything inside it; links inside are not followed.
void follow_user_umask_within(const std::filesystem::path& folder);

}  // namespace tintora

#pragma once
/// Whole-file reads and copies for the command line, the service and the desktop.
#include <filesystem>
#include <optional>
#include <string>

namespace tintora {

/// The bytes of the file at `path`; nothing when it cannot be opened.
std::optional<std::string> read_file(const std::filesystem::path& path);

/// Copies `from` over `to` and gives the copy the source's access and modification times, like a
/// plain "copy with metadata". Throws std::filesystem::filesystem_error when the copy fails; the
/// times are best effort.
void copy_with_times(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tintora

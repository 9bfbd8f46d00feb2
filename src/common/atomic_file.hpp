#pragma once
/// Files that appear whole or not at all: written under a temporary name in their folder,
/// flushed to the disk and checked, then renamed into place.
#include <filesystem>
#include <string_view>

namespace tintora {

/// Writes `bytes` to `path`. A failure (disk full, file size limit, a folder that cannot be
/// written) throws std::runtime_error naming the file (not its folder) and leaves neither the
/// temporary nor anything under `path`; an existing file at `path` stays as it was. A file in a
/// folder closed to others (no group or other rights) is made readable by its owner only.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

/// True for the temporary names write_file_atomic uses (".<name>.part-<random>").
bool is_partial_file_name(std::string_view name);

}  // namespace tintora

/*
 * Writes a file through a temporary sibling, so a reader of the target path meets the old content
 * or the new, not half of each. The bytes go to a fresh name in the same folder, are flushed and
 * closed, and then a rename puts them in place. Each failed step throws, and the guard object's
 * destructor closes and removes the temporary on the way out. The same name mark serves the check
 * that recognises leftover temporaries.
 */
#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

namespace tintora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartMark = ".part-";

std::string random_suffix() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (std::uint64_t v = rng(), i = 0; i < 12; ++i, v >>= 4) s += hex[v & 15];
    return s;
}

[[noreturn]] void fail(const fs::path& path, const char* step, int err) {
    throw std::runtime_error("cannot write " + path.filename().string() + ": " + step + ": " +
                             std::strerror(err));
}

/// Removes the temporary unless it was renamed into place.
struct PartFile {
    fs::path path;
    int fd = -1;
    bool placed = false;
    ~PartFile() {
        if (fd >= 0) ::close(fd);
        if (!placed) ::unlink(path.c_str());
    }
};

}  // namespace

void write_file_atomic(const fs::path& path, std::string_view bytes) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    struct stat dir{};
    // Mode 0700 counts as closed, 0750 does not; a folder that can't be examined counts as open to
    // others.
    const bool closed_folder = ::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & 077) == 0;
    PartFile part;
    part.path = folder / ("." + path.filename().string() + std::string(kPartMark) + random_suffix());
    part.fd = ::open(part.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                     closed_folder ? 0600 : 0666);
    if (part.fd < 0) fail(path, "open", errno);
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(part.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so it is reported as a full disk instead of
        // looping forever.
        if (n <= 0) fail(path, "write", n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
    if (::fsync(part.fd) != 0) fail(path, "fsync", errno);
    // The guard gives up the descriptor before the close, otherwise its destructor would close the
    // same number twice when this close fails.
    const int fd = std::exchange(part.fd, -1);
    if (::close(fd) != 0) fail(path, "close", errno);
    if (::rename(part.path.c_str(), path.c_str()) != 0) fail(path, "rename", errno);
    part.placed = true;
}

bool is_partial_file_name(std::string_view name) {
    return !name.empty() && name.front() == '.' && name.find(kPartMark) != std::string_view::npos;
}

}  // namespace tintora

/*
 * Reads and copies whole files, lists folders and manages the permissions of what is written.
 * Input named from outside is examined before use, and refusals surface as std::invalid_argument
 * or through the `skipped` callback. The permission functions share one noted umask:
 * keep_files_private should run before follow_user_umask, which otherwise falls back to 022.
 */
#include "common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

namespace tintora {

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    // An empty file sets the fail bit on `ss`, but str() still returns an empty string, so the
    // caller can tell it from a file that did not open.
    ss << in.rdbuf();
    return std::move(ss).str();
}

std::string read_input_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // Non-blocking, so opening a FIFO does not wait for a writer; only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::invalid_argument("cannot read " + path.string() + ": " + std::strerror(errno));
    // Closes the descriptor on each way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // The open descriptor is examined rather than the path, so the file that was checked is the
    // one that gets read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw std::invalid_argument("cannot read " + path.string() + ": not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        throw std::invalid_argument("cannot read " + path.string() + ": larger than " +
                                    std::to_string(max_bytes / 1048576) + " MB");
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    // read may deliver less than was asked for, so the loop goes on until the size noted above is
    // reached. Bytes appended after that are not picked up.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw std::invalid_argument("cannot read " + path.string() + ": " + std::strerror(errno));
        if (n == 0) break;  // shrank while being read
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

std::vector<std::filesystem::path> regular_files_in(
    const std::filesystem::path& folder, const std::function<void(const std::string&)>& skipped) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) throw std::invalid_argument("cannot read the folder " + folder.string() + ": " + ec.message());
    std::vector<fs::path> files;
    for (const fs::directory_iterator end; it != end;) {
        const fs::path path = it->path();
        struct stat link {}, target {};
        // lstat describes the entry itself, so a link shows up as a link and its owner can be
        // checked before stat follows it.
        if (::lstat(path.c_str(), &link) != 0) {
            skipped(path.string() + ": " + std::strerror(errno));
        } else if (S_ISREG(link.st_mode)) {
            files.push_back(path);
        } else if (S_ISLNK(link.st_mode)) {
            // A link to a folder passes all these tests without a report, just as a plain folder
            // does.
            if (link.st_uid != ::geteuid())
                skipped(path.string() + ": a link of another user");
            else if (::stat(path.c_str(), &target) != 0)
                skipped(path.string() + ": " + std::strerror(errno));
            else if (S_ISREG(target.st_mode))
                files.push_back(path);
            else if (!S_ISDIR(target.st_mode))
                skipped(path.string() + ": not a regular file");
        } else if (!S_ISDIR(link.st_mode)) {
            skipped(path.string() + ": not a regular file");
        }
        it.increment(ec);
        // A listing that fails midway ends the walk, but the files found so far are still
        // returned.
        if (ec) {
            skipped(folder.string() + ": listing stopped: " + ec.message());
            break;
        }
    }
    // Directory order is unspecified; sorting gives the same sequence on each run.
    std::sort(files.begin(), files.end());
    return files;
}

void copy_with_times(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    struct stat st {};
    if (::stat(from.c_str(), &st) == 0) {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, to.c_str(), times, 0);
    }
}

namespace {
// -1 means no umask has been noted; a real one is never negative.
std::atomic<int> user_umask{-1};
}  // namespace

void keep_files_private() {
    const mode_t started = ::umask(077);
    int unset = -1;
    // Stores only over -1. A second call gets back the 077 set by the first, which would otherwise
    // replace the user's own umask.
    user_umask.compare_exchange_strong(unset, static_cast<int>(started));
}

void follow_user_umask(const std::filesystem::path& path) {
    const int noted = user_umask.load();
    const mode_t mask = noted < 0 ? 022 : static_cast<mode_t>(noted);
    struct stat st {};
    // chmod follows links, so a link is left out here to keep its target's permissions unchanged.
    // With a mask of 022 a file ends at 0644 and a folder at 0755.
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return;
    ::chmod(path.c_str(), (S_ISDIR(st.st_mode) ? 0777 : 0666) & ~mask);
}

void follow_user_umask_within(const std::filesystem::path& folder) {
    follow_user_umask(folder);
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(folder, ec);
    for (const std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec))
        follow_user_umask(it->path());
}

}  // namespace tintora

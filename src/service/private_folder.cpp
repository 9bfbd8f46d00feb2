/*
 * Makes or accepts the service's upload folder, reads files from it, recognises ids and file names
 * of the service's own form, and clears out old entries. The name checks build on one another:
 * session_of_file relies on is_calibration_id and is_session_id, and sweep_leftovers hands its
 * answer to the caller's callback to learn whether an upload is still needed. The two cleanups
 * judge differently: the sweep weighs owner, age and references, while cleanup_old_temp_files goes
 * by age alone. The functions share no state and look at the file system afresh on each call.
 */
#include "service/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/limits.hpp"
#include "common/log.hpp"

namespace tintora::service {

namespace fs = std::filesystem;

namespace {

/// Creates `dir` with mode 0700 if missing; true when it is then a folder (not a link) owned by
/// this user with no rights for group or others.
bool private_dir(const fs::path& dir) {
    // EEXIST is no failure here: an entry that is already there must pass the same checks below as
    // a folder just made.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st{};
    // lstat describes a link itself, not its target, so a link to a folder fails S_ISDIR.
    if (::lstat(dir.c_str(), &st) != 0) return false;
    // The mask keeps the group and other bits: mode 0750 leaves 050 and is refused, mode 0700
    // leaves 0.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Makes no length check: the caller must ensure that from + n stays within `s`. Upper-case digits
// fail.
bool is_hex_run(const std::string& s, size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    return true;
}

bool old_and_ours(const fs::path& p, const struct stat& st) {
    (void)p;
    // An entry dated in the future has a negative age and so counts as new.
    const auto age = std::chrono::system_clock::now() -
                     std::chrono::system_clock::from_time_t(st.st_mtime);
    return st.st_uid == ::geteuid() && age > kLeftoverAge;
}

}  // namespace

fs::path make_private_folder(const fs::path& wanted) {
    std::error_code ec;
    // The error is dropped on purpose: without a parent folder both private_dir calls fail, and
    // that ends in the throw below.
    fs::create_directories(wanted.parent_path(), ec);
    if (private_dir(wanted)) return wanted;
    // For user 1000, "uploads" becomes "uploads-1000" in the same parent folder.
    const fs::path own = wanted.parent_path() /
                         (wanted.filename().string() + "-" + std::to_string(::geteuid()));
    if (!private_dir(own))
        throw std::runtime_error("no private folder: " + wanted.filename().string() +
                                 " and " + own.filename().string() +
                                 " belong to someone else or are open to others");
    log_line("WARNING: " + wanted.string() +
             " belongs to someone else or is open to others; using " + own.string() + " instead");
    return own;
}

std::optional<std::string> read_served_file(const fs::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the
    // S_ISREG test then turns the pipe away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    std::optional<std::string> out;
    // Type and size are taken from the open descriptor, so they describe the file being read even
    // if the path is renamed meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string data(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        // One read may return fewer bytes than asked for. Bytes added after fstat are left out,
        // and a file that shrank ends the loop early, with resize dropping the unused tail.
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        data.resize(got);
        out = std::move(data);
    }
    ::close(fd);
    return out;
}

bool is_session_id(const std::string& id) {
    // Comes first, so the fixed positions below are in range.
    if (id.size() != 36) return false;
    for (size_t dash : {8u, 13u, 18u, 23u})
        if (id[dash] != '-') return false;
    // The runs 8 + 4 + 4 + 4 + 12 make 32 digits, and the four dashes bring them to 36.
    return is_hex_run(id, 0, 8) && is_hex_run(id, 9, 4) && is_hex_run(id, 14, 4) &&
           is_hex_run(id, 19, 4) && is_hex_run(id, 24, 12);
}

bool is_calibration_id(const std::string& id) {
    return id.size() == 40 && id.compare(0, 4, "cal_") == 0 && is_session_id(id.substr(4));
}

bool is_image_name(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    // Dots and slashes are refused too, so an accepted name has neither a folder part nor an
    // extension.
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::string without_paths(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // A slash starts a path only at the beginning or after one of these separators: "open
        // '/srv/up/a.png'" becomes "open 'a.png'", while "and/or" stays as it is.
        const bool starts = text[i] == '/' &&
                            (i == 0 || std::strchr(" \t[(\"'=:", text[i - 1]) != nullptr);
        if (!starts) {
            out += text[i++];
            continue;
        }
        size_t end = i;
        while (end < text.size() && std::strchr(" \t])\"',", text[end]) == nullptr) ++end;
        const std::string path = text.substr(i, end - i);
        // The piece begins with a slash, so one is always found; a path ending in a slash is cut
        // to nothing.
        const size_t slash = path.find_last_of('/');
        out += path.substr(slash + 1);
        i = end;
    }
    // A half-written file is named as the file it was to become.
    static const std::regex part(R"(\.part-[0-9A-Za-z-]+)");
    return std::regex_replace(out, part, "");
}

std::string session_of_file(const std::string& name) {
    // The name must be longer than the id: a bare id with nothing after it gives "".
    if (name.size() > 40 && name.compare(0, 4, "cal_") == 0 && is_calibration_id(name.substr(0, 40)))
        return name.substr(0, 40);
    if (name.size() > 36 && is_session_id(name.substr(0, 36))) return name.substr(0, 36);
    return {};
}

void sweep_leftovers(const fs::path& temp, const fs::path& uploads,
                     const std::function<bool(const std::string& session)>& referenced) {
    static const char* const kScratch[] = {"tintora_color_", "tintora_fft_", "tintora_glcm_",
                                           "tintora_single_"};
    std::error_code ec;
    // The error_code forms do not throw: a folder that cannot be listed ends its own loop, and the
    // uploads are still swept.
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        bool scratch = false;
        for (const char* prefix : kScratch) scratch = scratch || name.rfind(prefix, 0) == 0;
        struct stat st{};
        if (!scratch || ::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            !old_and_ours(it->path(), st))
            continue;
        // A separate error code, because the loop condition tests `ec` and one failed removal
        // would otherwise end the sweep.
        std::error_code rm;
        fs::remove_all(it->path(), rm);
        if (!rm) log_line("Cleaned up old scratch folder: " + name);
    }
    // Names are gathered first: removing while listing may skip entries.
    std::vector<std::string> doomed;
    for (fs::directory_iterator it(uploads, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat st{};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !old_and_ours(it->path(), st))
            continue;
        const std::string session = session_of_file(name);
        // A half-written file goes even when its session is referenced; the callback is asked only
        // about whole files with a session id.
        if (is_partial_file_name(name) || session.empty() || !referenced(session))
            doomed.push_back(name);
    }
    for (const std::string& name : doomed)
        if (::unlink((uploads / name).c_str()) == 0) log_line("Cleaned up leftover file: " + name);
}

void cleanup_old_temp_files(const fs::path& folder) {
    try {
        const auto now = fs::file_time_type::clock::now();
        const auto max_age = std::chrono::seconds(limits::kUploadMaxAgeHours * 3600LL);
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::error_code ec;
            if (!entry.is_regular_file(ec)) continue;
            const auto mtime = entry.last_write_time(ec);
            // `ec` is tested first because a failed last_write_time returns the smallest time,
            // which must not enter the subtraction.
            if (ec || now - mtime <= max_age) continue;
            const std::string name = entry.path().filename().string();
            // If the file is already gone, remove returns false without an error and neither line
            // is printed.
            if (fs::remove(entry.path(), ec) && !ec) {
                log_line("Cleaned up old temp file: " + name);
            } else if (ec) {
                log_line("Error removing temp file " + name + ": " + ec.message());
            }
        }
    } catch (const std::exception& e) {
        log_line(std::string("Error during temp file cleanup: ") + e.what());
    }
}

}  // namespace tintora::service

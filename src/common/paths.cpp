#include "common/paths.hpp"

#include <cstdlib>
#include <system_error>

namespace tintora {

namespace fs = std::filesystem;

namespace {

bool looks_like_project(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p / "static", ec) && fs::is_directory(p / "templates", ec);
}

}  // namespace

fs::path project_dir() {
    if (const char* env = std::getenv("TINTORA_PROJECT_DIR"); env && *env) return fs::path(env);
    if (looks_like_project(TINTORA_SOURCE_DIR)) return fs::path(TINTORA_SOURCE_DIR);
    if (looks_like_project(TINTORA_INSTALL_DATADIR)) return fs::path(TINTORA_INSTALL_DATADIR);
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (fs::path p = exe.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
            if (looks_like_project(p)) return p;
            if (looks_like_project(p / "share" / "tintora")) return p / "share" / "tintora";
        }
    }
    return fs::current_path(ec);
}

fs::path temp_dir() {
    if (const char* env = std::getenv("TMPDIR"); env && *env) return fs::path(env);
    return fs::path("/tmp");
}

}  // namespace tintora

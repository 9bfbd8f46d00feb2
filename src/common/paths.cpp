#include "common/paths.hpp"

#include <cstdlib>
#include <system_error>

#include <unistd.h>

namespace tintora {

namespace fs = std::filesystem;

namespace {

// XDG base folders count only when absolute; a relative value is ignored and the folder below
// the home folder is used.
fs::path xdg_home(const char* variable, const char* fallback_below_home) {
    if (const char* env = std::getenv(variable); env && *env && fs::path(env).is_absolute())
        return fs::path(env);
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / fallback_below_home;
    return temp_dir() / fallback_below_home;
}

bool looks_like_project(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p / "static", ec) && fs::is_directory(p / "templates", ec);
}

}  // namespace

fs::path project_dir() {
    if (const char* env = std::getenv("TINTORA_PROJECT_DIR"); env && *env) return fs::path(env);
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // An installed program uses its own data, even where the tree it was built from still lies.
    if (!ec && exe.parent_path().filename() == "bin") {
        const fs::path own = exe.parent_path().parent_path() / "share" / "tintora";
        if (looks_like_project(own)) return own;
    }
    if (looks_like_project(TINTORA_SOURCE_DIR)) return fs::path(TINTORA_SOURCE_DIR);
    if (looks_like_project(TINTORA_INSTALL_DATADIR)) return fs::path(TINTORA_INSTALL_DATADIR);
    if (!ec) {
        for (fs::path p = exe.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
            if (looks_like_project(p)) return p;
            if (looks_like_project(p / "share" / "tintora")) return p / "share" / "tintora";
        }
    }
    return fs::current_path(ec);
}

bool is_installed_project(const fs::path& project) {
    fs::path p = project.lexically_normal();
    if (p.filename().empty()) p = p.parent_path();  // a trailing slash
    return p.filename() == "tintora" && p.parent_path().filename() == "share";
}

fs::path user_files_dir(std::string_view name, const fs::path& project) {
    const fs::path old = project / name;
    if (!is_installed_project(project)) {
        // The folder itself when it is there, else the project folder it would be made in.
        std::error_code ec;
        const fs::path probe = fs::exists(old, ec) ? old : project;
        if (::access(probe.c_str(), W_OK | X_OK) == 0) return old;
    }
    return user_data_dir() / name;
}

fs::path temp_dir() {
    if (const char* env = std::getenv("TMPDIR"); env && *env) return fs::path(env);
    return fs::path("/tmp");
}

fs::path user_data_dir() { return xdg_home("XDG_DATA_HOME", ".local/share") / "tintora"; }

fs::path user_config_dir() { return xdg_home("XDG_CONFIG_HOME", ".config") / "tintora"; }

}  // namespace tintora

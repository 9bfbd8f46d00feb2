#include "common/paths.hpp"

#include <cstdlib>
#include <system_error>

namespace tintora {

namespace fs = std::filesystem;

namespace {

// XDG base folders must be absolute; a relative value is ignored as the specification of the
// base directories asks.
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

fs::path user_data_dir() { return xdg_home("XDG_DATA_HOME", ".local/share") / "tintora"; }

fs::path user_config_dir() { return xdg_home("XDG_CONFIG_HOME", ".config") / "tintora"; }

}  // namespace tintora

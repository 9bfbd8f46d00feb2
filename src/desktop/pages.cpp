// The launcher's folders, its URLs and the failure page.
#include <glib.h>

#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "desktop/desktop.hpp"

namespace tintora::desktop {

// Works out where the launcher's files lie, turns a local path into a URL and supplies the page
// for a service that did not come up. The launcher calls desktop_paths first, passes its splash
// page through file_url, and asks for the failure page only if the wait ends without a service.
// Nothing is kept between calls.
DesktopPaths desktop_paths(const fs::path& project) {
    DesktopPaths p;
    p.project_dir = project;
    p.desktop_dir = project / "desktop";
    p.static_dir = project / "static";
    std::error_code ec;
    const fs::path ico = project / "installer" / "tintora.ico";
    // The error_code overload answers false instead of throwing, so a missing or unreadable icon
    // falls back to the logo.
    p.icon = fs::is_regular_file(ico, ec) ? ico : p.static_dir / "images" / "deslogo.png";
    p.splash_html = p.desktop_dir / "splash.html";
    p.thesis_dir = user_files_dir("thesis", project);
    return p;
}

std::string file_url(const fs::path& file) {
    std::error_code ec;
    fs::path abs = fs::absolute(file, ec);
    // A relative path left here is refused by g_filename_to_uri and ends in the exception below.
    if (ec) abs = file;
    GError* error = nullptr;
    std::unique_ptr<gchar, decltype(&g_free)> uri(
        g_filename_to_uri(abs.lexically_normal().c_str(), nullptr, &error), g_free);
    if (!uri) {
        std::string what = error ? error->message : "not a local path";
        if (error) g_error_free(error);
        throw std::invalid_argument("cannot make a file URL of " + file.string() + ": " + what);
    }
    return uri.get();
}

std::string failure_page_html() {
    // Styles are inline because the page is loaded without a base URI and with no service to fetch
    // from.
    return R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Tintora Desktop</title>
<style>
  html, body { margin: 0; height: 100%; }
  body {
    background: #0a0e1a;
    font-family: "Segoe UI", sans-serif;
    font-size: 18px;
    display: flex;
    align-items: center;
    justify-content: center;
    min-height: 100vh;
    text-align: center;
  }
  h2 { color: #e04050; margin: 0; }
  p { color: #8fa8ff; margin: 12px 0 0; line-height: 1.6; }
  code {
    display: block;
    margin-top: 8px;
    font-family: "DejaVu Sans Mono", monospace;
    font-size: 16px;
    color: #c8d4ff;
    background: #141a2e;
    padding: 6px 12px;
    border-radius: 4px;
  }
</style>
</head>
<body>
<div>
  <h2>&#9888; Backend failed to start</h2>
  <p>Please check that all of Tintora's dependencies are installed:
  <code>scripts/install-deps.sh</code></p>
</div>
</body>
</html>
)";
}

bool has_dev_switch(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        // Only the exact word counts; "--dev=1" does not.
        if (argv[i] && std::string_view(argv[i]) == "--dev") return true;
    }
    return false;
}

}  // namespace tintora::desktop

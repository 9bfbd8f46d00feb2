// tintora-desktop [--dev]: the analysis service in one native window.
#include <cstdio>
#include <exception>
#include <string_view>

#include "common/version.hpp"
#include "desktop/desktop.hpp"

int main(int argc, char** argv) {
    // Answered before GTK starts, so they work without a display.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version") {
            std::printf("tintora-desktop %s\n", tintora::kVersion);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::printf(
                "usage: tintora-desktop [--dev]\n"
                "       tintora-desktop --version\n");
            return 0;
        }
    }
    tintora::desktop::LauncherOptions options;
    options.dev = tintora::desktop::has_dev_switch(argc, argv);
    try {
        return tintora::desktop::run_launcher(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

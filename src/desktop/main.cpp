// tintora-desktop [--dev]: the analysis service in one native window.
#include <cstdio>
#include <exception>

#include "desktop/desktop.hpp"

int main(int argc, char** argv) {
    tintora::desktop::LauncherOptions options;
    options.dev = tintora::desktop::has_dev_switch(argc, argv);
    try {
        return tintora::desktop::run_launcher(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

// Every benchmark program keeps the history and profiles its analyses write in a data folder of
// its own, removed at exit, so benchmark runs never fill the user's history. Services the
// benchmarks start inherit it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct OwnDataFolder {
    std::filesystem::path dir;
    OwnDataFolder() {
        if (std::getenv("TINTORA_BENCH_KEEP_DATA_HOME")) return;
        std::error_code ec;
        dir = std::filesystem::temp_directory_path(ec) /
              ("tintora-bench-data-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir, ec);
        if (!ec) ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    ~OwnDataFolder() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

const OwnDataFolder own_data_folder;

}  // namespace

/*
 * Checks the age limit of cleanup_old_temp_files in a folder of this process's own, using
 * back-dated entries on both sides of 24 hours.
 */
#include "service/private_folder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>

using namespace tintora;
using namespace tintora::service;
namespace fs = std::filesystem;

TEST(Cleanup, RemovesOnlyRegularFilesOlderThanADay) {
    const fs::path dir =
        fs::temp_directory_path() / ("tintora-cleanup-" + std::to_string(::getpid()));
    fs::create_directories(dir / "sub");
    const auto now = fs::file_time_type::clock::now();
    auto make = [&](const char* name, std::chrono::seconds age) {
        std::ofstream(dir / name) << "x";
        fs::last_write_time(dir / name, now - age);
    };
    // Five seconds over the limit and sixty under: the younger file has a minute to spare before a
    // slow run could age it past the day.
    make("old.pdf", std::chrono::hours(24) + std::chrono::seconds(5));
    make("young.pdf", std::chrono::hours(24) - std::chrono::seconds(60));
    // Twice the limit, so being a directory is what spares it.
    fs::last_write_time(dir / "sub", now - std::chrono::hours(48));
    cleanup_old_temp_files(dir);
    EXPECT_FALSE(fs::exists(dir / "old.pdf"));
    EXPECT_TRUE(fs::exists(dir / "young.pdf"));
    EXPECT_TRUE(fs::exists(dir / "sub"));
    cleanup_old_temp_files(dir / "missing");  // prints, never throws
    fs::remove_all(dir);
}

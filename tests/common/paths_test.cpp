/*
 * Checks where user data, settings and working files go, by changing the environment and the
 * permissions of a scratch tree. Both tests alter process-wide variables, so they note the old
 * values first and put them back at the end. The lookups read the environment on each call, since
 * changes made between calls show in the next result.
 */
#include "common/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

using namespace tintora;

TEST(Paths, UserFoldersFollowXdgAndFallBackBelowHome) {
    struct Env { const char* name; const char* old; };
    const Env saved[] = {{"XDG_DATA_HOME", std::getenv("XDG_DATA_HOME")},
                         {"XDG_CONFIG_HOME", std::getenv("XDG_CONFIG_HOME")},
                         {"HOME", std::getenv("HOME")}};
    // The texts are copied because setenv may invalidate what getenv returned. The old pointers
    // are later only tested for null, which tells an unset variable from an empty one.
    const std::string old_values[] = {saved[0].old ? saved[0].old : "", saved[1].old ? saved[1].old : "",
                                      saved[2].old ? saved[2].old : ""};
    setenv("HOME", "/home/op", 1);
    setenv("XDG_DATA_HOME", "/data/x", 1);
    // A relative path is ignored, so the settings folder falls back to .config below HOME.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(user_data_dir(), std::filesystem::path("/data/x/tintora"));
    EXPECT_EQ(user_config_dir(), std::filesystem::path("/home/op/.config/tintora"));
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(user_data_dir(), std::filesystem::path("/home/op/.local/share/tintora"));
    for (int i = 0; i < 3; ++i) {
        if (saved[i].old) setenv(saved[i].name, old_values[i].c_str(), 1);
        else unsetenv(saved[i].name);
    }
}

TEST(Paths, UserFilesStayInAWritableTreeElseGoToTheDataHome) {
    namespace fs = std::filesystem;
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string old_value = old ? old : "";
    const fs::path root = fs::temp_directory_path() / ("tintora-paths-" + std::to_string(::getpid()));
    // Process numbers are reused, so a tree left by an earlier run may still be there.
    fs::remove_all(root);
    const fs::path tree = root / "checkout", installed = root / "usr" / "share" / "tintora";
    fs::create_directories(tree);
    fs::create_directories(installed);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

    EXPECT_EQ(user_files_dir("thesis", tree), tree / "thesis");
    // An installed folder is never written, even where its permissions would allow it.
    EXPECT_EQ(user_files_dir("thesis", installed), root / "data" / "tintora" / "thesis");
    // With a trailing slash the last path component is empty, yet the folder must still be
    // recognised as installed.
    EXPECT_EQ(user_files_dir("thesis", installed.string() + "/"), root / "data" / "tintora" / "thesis");
    EXPECT_TRUE(is_installed_project(installed));
    EXPECT_FALSE(is_installed_project(tree));
    // The folder name has to match as a whole, not just by its beginning.
    EXPECT_FALSE(is_installed_project(root / "share" / "tintora-old"));
    if (::geteuid() != 0) {  // permission bits do not stop root
        fs::permissions(tree, fs::perms::owner_write, fs::perm_options::remove);
        // This needs tree/thesis to be absent: the first call above named the folder without
        // creating it, or it would be used as an existing writable one.
        EXPECT_EQ(user_files_dir("thesis", tree), root / "data" / "tintora" / "thesis");
        // Created before the write bit goes, as nothing can be added to the parent afterwards.
        fs::create_directories(root / "open" / "thesis");
        fs::permissions(root / "open", fs::perms::owner_write, fs::perm_options::remove);
        // An existing writable folder inside a read-only tree keeps being used.
        EXPECT_EQ(user_files_dir("thesis", root / "open"), root / "open" / "thesis");
        // Without the write bits, remove_all could not delete the entries of these folders.
        fs::permissions(tree, fs::perms::owner_write, fs::perm_options::add);
        fs::permissions(root / "open", fs::perms::owner_write, fs::perm_options::add);
    }
    if (old) setenv("XDG_DATA_HOME", old_value.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    fs::remove_all(root);
}

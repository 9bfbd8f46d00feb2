/*
 * Checks the file helpers against real files in uniquely named folders below the temp directory,
 * each removed at the end of its test. One test follows permissions from the process umask to
 * saved files, one reads and copies bytes with their times, and one reads capped input and walks a
 * folder. The umask is shared by the whole process, so the first test puts the old one back when
 * it is done.
 */
#include "common/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "common/ids.hpp"

using namespace tintora;

TEST(Files, WhatIsSavedForTheUserFollowsTheUmaskTheProcessStartedWith) {
    namespace fs = std::filesystem;
    // 027 stands for the user's own mask. As the first note is the one kept, an earlier
    // keep_files_private call in this process would have noted another mask and changed the modes
    // expected below.
    const mode_t before = ::umask(027);
    tintora::keep_files_private();
    tintora::keep_files_private();  // a second call keeps the first note
    // umask returns the mask it replaces, so this reads the current value and leaves it at 077.
    EXPECT_EQ(::umask(077), 077u);  // the process's own files stay private
    const fs::path dir = fs::temp_directory_path() / ("tintora-umask-" + tintora::uuid_v4());
    fs::create_directories(dir / "out");
    std::ofstream(dir / "out" / "report.pdf") << "%PDF";
    auto mode = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        // Drops the file type bits, leaving only the permissions to compare.
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(dir / "out" / "report.pdf"), 0600u);
    tintora::follow_user_umask(dir / "out" / "report.pdf");
    tintora::follow_user_umask(dir / "out");
    // 0666 without the bits of 027 is 0640; for the folder below, 0777 gives 0750.
    EXPECT_EQ(mode(dir / "out" / "report.pdf"), 0640u);
    EXPECT_EQ(mode(dir / "out"), 0750u);
    // Only regular files and folders; a link is left as it is, and so is what it leads to.
    std::ofstream(dir / "other") << "x";
    // Starts at 0600, so following the link would show up as 0640.
    fs::permissions(dir / "other", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(dir / "other", dir / "link");
    tintora::follow_user_umask(dir / "link");
    EXPECT_EQ(mode(dir / "other"), 0600u);
    fs::remove_all(dir);
    ::umask(before);
}

TEST(Files, ReadAndCopyKeepBytesAndTimes) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tintora_files_" + uuid_v4());
    fs::create_directories(dir);
    // The length is given because the text holds a NUL, which would otherwise end it after one
    // byte.
    const std::string bytes("a\0b\r\n", 5);
    std::ofstream(dir / "a.bin", std::ios::binary) << bytes;
    EXPECT_EQ(read_file(dir / "a.bin"), bytes);
    EXPECT_EQ(read_file(dir / "missing"), std::nullopt);
    // Thirty hours back, so a copy stamped with the current time cannot match by chance.
    const auto old_time = fs::last_write_time(dir / "a.bin") - std::chrono::hours(30);
    fs::last_write_time(dir / "a.bin", old_time);
    copy_with_times(dir / "a.bin", dir / "b.bin");
    EXPECT_EQ(read_file(dir / "b.bin"), bytes);
    EXPECT_EQ(fs::last_write_time(dir / "b.bin"), old_time);
    // A missing source throws here, whereas read_file above answers it with nullopt.
    EXPECT_THROW(copy_with_times(dir / "missing", dir / "c.bin"), fs::filesystem_error);
    fs::remove_all(dir);
}

TEST(Files, InputFilesAreRegularAndSizeCappedAndFolderWalksSkipWhatTheyCannotUse) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tintora-walk-" + tintora::uuid_v4());
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "a.png") << "12345";
    fs::create_symlink(dir / "loop", dir / "loop");
    fs::create_symlink(dir / "a.png", dir / "b.png");
    fs::create_symlink(dir / "missing", dir / "c.png");
    // Opening a FIFO for reading normally waits for a writer, so it has to be refused without
    // blocking.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    // The cap is inclusive: five bytes pass with a cap of 5 and are refused with 4.
    EXPECT_EQ(tintora::read_input_file(dir / "a.png", 5), "12345");
    for (const fs::path& refused : {dir / "a.png", dir / "fifo", fs::path("/dev/zero"), dir / "sub", dir / "none"}) {
        // Only a.png gets a cap below its size. The others have 1000, so they are refused for what
        // they are and not for their length; /dev/zero would never end.
        const std::uint64_t cap = refused == dir / "a.png" ? 4 : 1000;
        EXPECT_THROW(tintora::read_input_file(refused, cap), std::invalid_argument) << refused;
    }
    std::vector<std::string> skipped;
    const auto files = tintora::regular_files_in(dir, [&](const std::string& why) { skipped.push_back(why); });
    // The link to a regular file is kept under its own name, and the order counts in this
    // comparison. The subfolder is left out without a report, as the three reports below show.
    EXPECT_EQ(files, (std::vector<fs::path>{dir / "a.png", dir / "b.png"}));
    EXPECT_EQ(skipped.size(), 3u) << "the loop, the dangling link and the FIFO";
    EXPECT_THROW(tintora::regular_files_in(dir / "none", [](const std::string&) {}), std::invalid_argument);
    fs::remove_all(dir);
}

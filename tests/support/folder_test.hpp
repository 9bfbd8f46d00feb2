#pragma once
// A GoogleTest fixture with a fresh folder per test, for suites that write files (PDFs, charts).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include <unistd.h>

namespace tintora::testing_support {

/// `dir_` is "<system temp>/<prefix><test name>_<pid>", created before the test and removed
/// after it (the pid keeps parallel runs of the same test, e.g. two build trees, apart).
class FolderTest : public ::testing::Test {
  protected:
    explicit FolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               (prefix_ + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;

  private:
    std::string prefix_;
};

}  // namespace tintora::testing_support

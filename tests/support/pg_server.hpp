#pragma once
// The throwaway PostgreSQL server of the tests (tests/support/pg_cluster.sh), started by ctest's
// fixture or by scripts/test.sh, which passes its URL in TINTORA_TEST_DATABASE_URL.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "storage/database_url.hpp"
#include "storage/sql.hpp"

namespace tintora::test {

/// The URL of the tests' server (its maintenance database); throws when none was started.
std::string test_server_url();

/// A new, empty database on `server_url` (default: the tests' server), as a URL.
std::string fresh_database(const std::string& server_url = "");

/// The target of each engine for one test: SQLite in `folder`, or a fresh PostgreSQL database
/// (its local queue in `folder`).
storage::Target target_for(storage::Engine engine, const std::filesystem::path& folder);

/// The engine's name as the name of a test run once per engine.
inline std::string engine_label(const ::testing::TestParamInfo<storage::Engine>& info) {
    return storage::engine_name(info.param);
}

/// A server of one test's own, for tests that stop it (pg_cluster.sh in a temporary folder).
class ScratchServer {
  public:
    ScratchServer();
    ~ScratchServer();
    ScratchServer(const ScratchServer&) = delete;
    ScratchServer& operator=(const ScratchServer&) = delete;
    const std::string& url() const { return url_; }
    void stop();
    void start();

  private:
    std::filesystem::path dir_;
    std::string url_;
};

}  // namespace tintora::test

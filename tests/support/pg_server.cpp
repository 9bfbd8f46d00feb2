/*
 * Supplies tests with PostgreSQL databases. A server URL comes from the environment or from a file
 * in the build folder, a uniquely named database is created through it, and the same URL comes
 * back with that name in place. Starting, killing and removing a separate server is left to a
 * shell script, whose non-zero exit becomes an exception.
 */
#include "support/pg_server.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/files.hpp"
#include "common/ids.hpp"
#include "storage/engines.hpp"

namespace tintora::test {

namespace fs = std::filesystem;

namespace {

const fs::path kScript = fs::path(TINTORA_SOURCE_DIR) / "tests" / "support" / "pg_cluster.sh";

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

/// `url` with its database name replaced.
std::string with_database(const std::string& url, const std::string& name) {
    const auto q = url.find('?');
    // The query is cut off first, so a slash inside it is not taken for the one before the
    // database name: with name t_1, h/postgres?x=/y becomes h/t_1?x=/y.
    const std::string base = url.substr(0, q);
    const auto slash = base.rfind('/');
    return base.substr(0, slash + 1) + name + (q == std::string::npos ? "" : url.substr(q));
}

void run_script(const std::string& args) {
    const std::string cmd = "'" + kScript.string() + "' " + args + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("pg_cluster.sh " + args + " failed");
}

}  // namespace

std::string test_server_url() {
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("TINTORA_TEST_DATABASE_URL"); env && *env) return env;
    const auto url = read_file(fs::path(TINTORA_BINARY_DIR) / "pg-cluster" / "url");
    if (!url || trimmed(*url).empty())
        throw std::runtime_error("No test database server: run ctest (its fixture starts one) or "
                                 "set TINTORA_TEST_DATABASE_URL");
    return trimmed(*url);
}

std::string fresh_database(const std::string& server_url) {
    const std::string server = server_url.empty() ? test_server_url() : server_url;
    std::string name = "t_" + uuid_v4();
    // The name goes into CREATE DATABASE unquoted, where a hyphen would be a syntax error.
    for (char& c : name)
        if (c == '-') c = '_';
    auto admin = storage::open_postgresql(server);
    admin->run_script("CREATE DATABASE " + name);
    return with_database(server, name);
}

storage::Target target_for(storage::Engine engine, const fs::path& folder) {
    storage::Target t;
    t.engine = engine;
    t.folder = folder;
    if (engine == storage::Engine::postgresql) t.url = fresh_database();
    return t;
}

ScratchServer::ScratchServer() : dir_(fs::temp_directory_path() / ("tintora_pg_" + uuid_v4())) {
    run_script("start '" + dir_.string() + "'");
    url_ = with_database(trimmed(read_file(dir_ / "url").value_or("")), "postgres");
}

// A failed removal is swallowed, because an exception leaving a destructor would terminate the
// test program.
ScratchServer::~ScratchServer() {
    try {
        run_script("remove '" + dir_.string() + "'");
    } catch (...) {
    }
}

void ScratchServer::stop() { run_script("kill '" + dir_.string() + "'"); }
// Leaves url_ as the constructor read it, so the restarted server has to answer at the same
// address.
void ScratchServer::start() { run_script("start '" + dir_.string() + "'"); }

}  // namespace tintora::test

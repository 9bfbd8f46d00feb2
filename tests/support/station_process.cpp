/*
 * Spawns the program as a child process with a merged environment and a log file, and tracks it
 * through pid_. A positive pid_ means a child that has not been waited for yet; wait() and ended()
 * reset it to -1 once the child is reaped, so no later signal can reach an unrelated process that
 * reuses the number.
 */
#include "support/station_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tintora::test_support {

namespace fs = std::filesystem;

std::string tintora_program() { return std::string(TINTORA_BINARY_DIR) + "/src/tintora"; }

std::map<std::string, std::string> station_env(const std::string& url, const std::string& name,
                                               const fs::path& home) {
    fs::create_directories(home / "tmp");
    return {{"TINTORA_DATABASE_URL", url},
            {"TINTORA_STATION", name},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"TMPDIR", (home / "tmp").string()}};
}

TintoraProcess::TintoraProcess(const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& vars, const fs::path& log) {
    std::vector<std::string> env;
    for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        // Inherited entries that vars also names are skipped, so each override appears once:
        // TMPDIR=/a is dropped when vars holds TMPDIR.
        if (!vars.count(kv.substr(0, kv.find('=')))) env.push_back(kv);
    }
    // These arrays point into the strings of env and all, so both vectors must be complete before
    // the pointers are taken and stay untouched until the spawn.
    std::vector<char*> envp, argv;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    const std::string program = tintora_program();
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Actions run in the order added: stderr is copied from stdout after the log is opened there,
    // so both share one file offset.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

TintoraProcess::~TintoraProcess() {
    if (pid_ > 0) signal_and_wait(SIGKILL);
}

int TintoraProcess::signal_and_wait(int sig) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    return wait();
}

int TintoraProcess::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // An exit with 3 gives 3; death by a signal gives -1, as does calling this with no child left.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TintoraProcess::ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    // WNOHANG returns 0 while the child runs. Once it is reaped here its status is dropped, so a
    // later wait() gives -1.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
}

}  // namespace tintora::test_support

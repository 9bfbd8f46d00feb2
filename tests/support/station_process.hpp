#pragma once
// `tintora` run as a station would run it: a process of its own with its own environment.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tintora::test_support {

/// The program under test.
std::string tintora_program();

/// A station's environment: the database at `url`, the station `name`, and data and temporary
/// folders of its own under `home` (made here).
std::map<std::string, std::string> station_env(const std::string& url, const std::string& name,
                                               const std::filesystem::path& home);

/// `tintora ARGS` with `vars` over the test's own environment; both output streams go to `log`.
/// Spawned, not forked: the test program has threads of its own. Killed when it goes.
class TintoraProcess {
  public:
    TintoraProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars,
                   const std::filesystem::path& log);
    ~TintoraProcess();
    TintoraProcess(const TintoraProcess&) = delete;
    TintoraProcess& operator=(const TintoraProcess&) = delete;
    /// Sends `sig` and waits; the exit status (-1 when killed by a signal).
    int signal_and_wait(int sig);
    /// Waits for the end; the exit status (-1 when killed by a signal).
    int wait();
    /// True once the process has ended (it is then waited for).
    bool ended();
    bool running() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

}  // namespace tintora::test_support

#pragma once
/// What work in progress has on disk, for a process that must end before that work unwinds (a
/// shutdown whose grace ran out): each piece registers its scratch folder or its files for the
/// time it works, and remove_unfinished_work() deletes whatever is still registered.
#include <filesystem>
#include <string>

namespace tintora {

/// Registers `folder` (removed whole) or, with a `prefix`, the files of `folder` whose names
/// start with it (or with "." + it, half-written ones), for its lifetime.
class UnfinishedWork {
  public:
    explicit UnfinishedWork(std::filesystem::path folder, std::string prefix = "");
    ~UnfinishedWork();
    UnfinishedWork(const UnfinishedWork&) = delete;
    UnfinishedWork& operator=(const UnfinishedWork&) = delete;

  private:
    unsigned long long id_;
};

/// Deletes what every live UnfinishedWork names; called just before the process ends early.
void remove_unfinished_work();

}  // namespace tintora

/*
 * Keeps one process-wide table of the scratch folders and files that running work has on disk. An
 * UnfinishedWork object adds its entry when built and takes it out when destroyed;
 * remove_unfinished_work deletes from disk whatever the table still names. All three hold the same
 * mutex, so work that finishes during the removal waits in its destructor.
 */
#include "common/exit_cleanup.hpp"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace tintora {

namespace fs = std::filesystem;

namespace {

struct Registry {
    std::mutex mu;
    unsigned long long next = 0;
    std::map<unsigned long long, std::pair<fs::path, std::string>> entries;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

UnfinishedWork::UnfinishedWork(fs::path folder, std::string prefix) {
    std::lock_guard lock(registry().mu);
    id_ = registry().next++;
    registry().entries.emplace(id_, std::make_pair(std::move(folder), std::move(prefix)));
}

UnfinishedWork::~UnfinishedWork() {
    std::lock_guard lock(registry().mu);
    registry().entries.erase(id_);
}

void remove_unfinished_work() {
    std::lock_guard lock(registry().mu);
    std::error_code ec;
    for (const auto& [id, entry] : registry().entries) {
        const auto& [folder, prefix] = entry;
        if (prefix.empty()) {
            // The error-code overload does not throw on a file system error, so one stubborn
            // folder does not keep the remaining entries from being tried.
            fs::remove_all(folder, ec);
            continue;
        }
        // Names are gathered before anything is deleted, because it is unspecified whether a
        // directory iterator notices entries removed during its walk.
        std::vector<fs::path> doomed;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind(prefix, 0) == 0 || name.rfind("." + prefix, 0) == 0)
                doomed.push_back(it->path());
        }
        for (const fs::path& p : doomed) fs::remove(p, ec);
    }
}

}  // namespace tintora

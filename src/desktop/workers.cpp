// The window's worker threads: each ended one is joined when the next starts, the rest when the
// window has closed.
#include "desktop/desktop.hpp"

namespace tintora::desktop {

Workers::~Workers() {
    close();
    std::unique_lock lock(mu_);
    for (Entry& e : threads_) {
        if (!e.thread.joinable()) continue;
        // The handle is moved out and the lock dropped before joining, because an ending worker
        // needs mu_ to set done; joining with it held would never return.
        std::thread t = std::move(e.thread);
        lock.unlock();
        t.join();
        lock.lock();
    }
}

void Workers::reap_locked() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        if (it->thread.joinable()) it->thread.join();  // it has returned already
        it = threads_.erase(it);
    }
}

bool Workers::start(std::function<void()> work) {
    std::lock_guard lock(mu_);
    if (closing_) return false;
    reap_locked();
    Entry& e = threads_.emplace_back();
    // start still holds mu_ here, so a worker that returns at once cannot set done before its
    // handle is stored. It keeps a reference to its entry, so threads_ must not move elements when
    // others come or go.
    e.thread = std::thread([this, &e, work = std::move(work)] {
        work();
        std::lock_guard done(mu_);
        e.done = true;
        ended_.notify_all();
    });
    return true;
}

void Workers::close() {
    closing_ = true;
}

bool Workers::join(std::chrono::milliseconds grace) {
    std::unique_lock lock(mu_);
    const bool all = ended_.wait_for(lock, grace, [this] {
        for (const Entry& e : threads_)
            if (!e.done) return false;
        return true;
    });
    // Workers still busy after the grace keep their entries; the destructor waits for those
    // without a limit.
    reap_locked();
    return all;
}

int Workers::running() const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const Entry& e : threads_) n += e.done ? 0 : 1;
    return n;
}

}  // namespace tintora::desktop

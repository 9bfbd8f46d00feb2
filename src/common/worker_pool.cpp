#include "common/worker_pool.hpp"

#include <dlfcn.h>

#include <atomic>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

#include "common/stop_point.hpp"

namespace {

/// The first failure of a loop or task set, kept until every part has run.
class FirstFailure {
  public:
    void record() {
        std::lock_guard lock(mu_);
        if (!first_) first_ = std::current_exception();
    }
    void rethrow() const {
        if (first_) std::rethrow_exception(first_);
    }

  private:
    std::mutex mu_;
    std::exception_ptr first_;
};

}  // namespace

// Stripes, the random generator's hand-over and the failure rule are those of OpenCV's own
// TBB loop, so every loop computes what it computed before; only the process-wide "one loop
// at a time" flag is gone.
void cv::parallel_for_(const cv::Range& range, const cv::ParallelLoopBody& body, double nstripes) {
    if (range.empty()) return;
    // Each loop is a stop point of the work that runs it, and its stripes carry the check on.
    const tintora::StopCheck* const check = tintora::current_stop_check();
    if (check) {
        tintora::stop_point();
        check->headway();
    }
#ifdef TINTORA_THREAD_SANITIZER
    // ThreadSanitizer cannot follow TBB's hand-overs: under it every loop runs on its calling
    // thread, as OpenCV's own loop does there, and what is checked is this program's threading.
    (void)nstripes;
    return body(range);
#endif
    const int len = range.end - range.start;
    if (cv::getNumThreads() <= 1 || len <= 1) return body(range);
    const int stripes = cvRound(nstripes <= 0 ? len : std::min(std::max(nstripes, 1.), double(len)));
    if (stripes == 1) return body(range);

    const cv::RNG rng = cv::theRNG();
    std::atomic<bool> rng_used{false};
    FirstFailure failure;
    auto stripe_start = [&](int s) {
        return s >= stripes ? range.end
                            : static_cast<int>(range.start +
                                               (static_cast<std::uint64_t>(s) * len + stripes / 2) /
                                                   stripes);
    };
    tbb::parallel_for(tbb::blocked_range<int>(0, stripes), [&](const tbb::blocked_range<int>& sr) {
        cv::theRNG() = rng;
        const tintora::StopScope scope(check);
        try {
            tintora::stop_point();
            body(cv::Range(stripe_start(sr.begin()), stripe_start(sr.end())));
        } catch (...) {
            failure.record();
        }
        if (!(cv::theRNG() == rng)) rng_used = true;
    });
    if (rng_used) {
        cv::theRNG() = rng;
        cv::theRNG().next();
    }
    failure.rethrow();
}

namespace tintora {

int worker_count() { return cv::getNumThreads(); }

bool shared_pool_active() {
    using Loop = void (*)(const cv::Range&, const cv::ParallelLoopBody&, double);
    const Loop ours = &cv::parallel_for_;
    void* const found = ::dlsym(RTLD_DEFAULT, "_ZN2cv13parallel_for_ERKNS_5RangeERKNS_16ParallelLoopBodyEd");
    return found == reinterpret_cast<void*>(ours);
}

void run_together(const std::vector<std::function<void()>>& tasks) {
    std::vector<std::exception_ptr> failures(tasks.size());
    const StopCheck* const check = current_stop_check();
    auto run = [&](size_t i) {
        const StopScope scope(check);
        try {
            stop_point();
            tasks[i]();
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
#ifdef TINTORA_THREAD_SANITIZER
    // ThreadSanitizer cannot follow TBB's hand-overs: plain threads, so our own threading is
    // what it checks.
    std::vector<std::future<void>> running;
    for (size_t i = 0; i < tasks.size(); ++i) running.push_back(std::async(std::launch::async, run, i));
    for (auto& r : running) r.wait();
#else
    tbb::task_group group;
    for (size_t i = 1; i < tasks.size(); ++i) group.run([&run, i] { run(i); });
    if (!tasks.empty()) run(0);
    group.wait();
#endif
    for (const auto& f : failures)
        if (f) std::rethrow_exception(f);
}

struct TaskGroup::Impl {
    const StopCheck* check = current_stop_check();
#ifdef TINTORA_THREAD_SANITIZER
    std::mutex mu;
    std::vector<std::thread> threads;
#else
    tbb::task_group group;
#endif
};

TaskGroup::TaskGroup() : impl_(std::make_unique<Impl>()) {}

TaskGroup::~TaskGroup() { wait(); }

void TaskGroup::run(std::function<void()> task) {
    auto work = [check = impl_->check, task = std::move(task)] {
        const StopScope scope(check);
        task();
    };
#ifdef TINTORA_THREAD_SANITIZER
    std::lock_guard lock(impl_->mu);
    impl_->threads.emplace_back(std::move(work));
#else
    impl_->group.run(std::move(work));
#endif
}

void TaskGroup::wait() {
#ifdef TINTORA_THREAD_SANITIZER
    // Threads started meanwhile are joined too; a second wait finds nothing left to join.
    for (;;) {
        std::thread t;
        {
            std::lock_guard lock(impl_->mu);
            if (impl_->threads.empty()) break;
            t = std::move(impl_->threads.back());
            impl_->threads.pop_back();
        }
        t.join();
    }
#else
    impl_->group.wait();
#endif
}

}  // namespace tintora

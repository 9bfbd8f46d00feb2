#include "service/admission.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "common/limits.hpp"
#include "common/untrusted.hpp"

namespace tintora::service {

namespace {

// The thread answers a request (defer_release_to_reply), and what its response leaves to do.
thread_local bool reply_pending = false;
thread_local bool release_due = false;

/// Peak bytes of one analysis: a fixed part (charts, reports, fonts, the documents' buffers)
/// and a part per pixel of its two pictures, from the resident high-water mark of
/// `tintora analyze` (every section on) above the 69 MB the process holds before it, taken at
/// the end of each step of the step clock (freed memory stays mapped, so each figure holds the
/// steps before it).
///
///   step                          4000 × 3000 pair   640 × 480 pair
///   decode                        +85 MB             +2 MB     the two BGR pictures, 3.5 B/px
///   colour, pattern beside it     +610 MB            +154 MB   grey, structure and Lab
///                                                              pictures, SSIM bands, spectra
///   rest of the pattern unit      +0–60 MB           +0        difference, boundary pictures
///   receipt, cover, merge, images +0–4 MB            +0        in buffers already held
///   in all (five runs, 12 MP)     700–805 MB         156 MB
///
/// 144 MB + 28 B/px covers both sizes (816 MB at 12 MP, 161 MB at VGA), so three 12 MP
/// analyses fit the largest budget side by side. A batch piece whose reference side was
/// prepared once needs less by what the prepared side holds (156 MB at 12 MP, charged once for
/// the batch; see piece_cost): the prepared side and one piece peak where one whole analysis
/// does.
constexpr std::uint64_t kBytesPerPixel = 28;
constexpr std::uint64_t kFixedBytes = 144ull << 20;

}  // namespace

AdmissionLimits default_admission_limits() {
    AdmissionLimits l;
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    const std::uint64_t phys =
        pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : (8ull << 30);
    l.budget_bytes = std::min(phys / limits::kAnalysisMemoryDivisor, limits::kMaxAnalysisBudgetBytes);
    l.max_waiting = limits::kMaxWaitingAnalyses;
    l.retry_after_s = limits::kBusyRetrySeconds;
    return l;
}

AdmissionTicket::~AdmissionTicket() {
    if (gate_) gate_->leave(cost_, analysis_);
}

std::optional<AdmissionTicket> AdmissionGate::enter(std::uint64_t cost) {
    std::unique_lock lock(mu_);
    // Admitted alone, it would still take more memory than the service may use.
    if (cost > limits_.budget_bytes) return std::nullopt;
    if (waiting_ >= limits_.max_waiting &&
        !(waiting_ == 0 && (running_ == 0 || in_use_ + cost <= limits_.budget_bytes)))
        return std::nullopt;
    const std::uint64_t number = next_number_++;
    ++waiting_;
    // First come, first served: a large analysis is not overtaken by a stream of small ones.
    cv_.wait(lock, [&] {
        return serving_ == number && (running_ == 0 || in_use_ + cost <= limits_.budget_bytes);
    });
    --waiting_;
    ++serving_;
    ++running_;
    in_use_ += cost;
    high_water_ = std::max(high_water_, in_use_);
    lock.unlock();
    cv_.notify_all();  // the next in line may fit as well
    return AdmissionTicket(this, cost, true);
}

AdmissionTicket AdmissionGate::charge(std::uint64_t cost) {
    std::lock_guard lock(mu_);
    in_use_ += cost;
    high_water_ = std::max(high_water_, in_use_);
    return AdmissionTicket(this, cost, false);
}

void AdmissionGate::leave(std::uint64_t cost, bool analysis) {
    bool idle = false;
    {
        std::lock_guard lock(mu_);
        in_use_ -= cost;
        if (analysis) --running_;
        idle = running_ == 0 && waiting_ == 0;
    }
    cv_.notify_all();
    // The heap keeps freed pictures for the next step to reuse while analyses run; once none
    // runs, it all goes back to the system (after the reply, when one is being answered here).
    if (!idle) return;
    if (reply_pending) {
        release_due = true;
        return;
    }
    release_free_memory();
}

std::optional<std::string> AdmissionGate::over_budget(std::uint64_t cost) const {
    const std::uint64_t budget = limits().budget_bytes;
    if (cost <= budget) return std::nullopt;
    auto mb = [](std::uint64_t b) { return std::to_string((b + (1u << 20) - 1) >> 20); };
    return "The pictures need an estimated " + mb(cost) +
           " MB to analyse, more than the service's memory budget of " + mb(budget) + " MB";
}

AdmissionLimits AdmissionGate::limits() const {
    std::lock_guard lock(mu_);
    return limits_;
}

void AdmissionGate::set_limits(AdmissionLimits limits) {
    {
        std::lock_guard lock(mu_);
        limits_ = limits;
    }
    cv_.notify_all();
}

std::size_t AdmissionGate::running() const {
    std::lock_guard lock(mu_);
    return running_;
}

std::size_t AdmissionGate::waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
}

std::uint64_t AdmissionGate::in_use() const {
    std::lock_guard lock(mu_);
    return in_use_;
}

std::uint64_t AdmissionGate::high_water() const {
    std::lock_guard lock(mu_);
    return high_water_;
}

AdmissionGate& analysis_gate() {
    static AdmissionGate gate(default_admission_limits());
    return gate;
}

std::optional<std::uint64_t> header_pixels(std::string_view b) {
    const std::optional<PictureSize> size = picture_size(b);
    if (!size) return std::nullopt;
    return static_cast<std::uint64_t>(size->width) * static_cast<std::uint64_t>(size->height);
}

std::uint64_t analysis_cost(std::initializer_list<std::string_view> pictures) {
    std::uint64_t pixels = 0;
    // Unknown formats count one pixel per byte: uncompressed files come out above their true
    // size, which errs on the side of waiting.
    for (std::string_view img : pictures) pixels += header_pixels(img).value_or(img.size());
    return kFixedBytes + pixels * kBytesPerPixel;
}

std::uint64_t analysis_cost(const std::optional<std::string>& ref,
                            const std::optional<std::string>& sample) {
    return analysis_cost({ref ? std::string_view(*ref) : std::string_view(),
                          sample ? std::string_view(*sample) : std::string_view()});
}

void release_free_memory() {
    malloc_trim(0);
}

void defer_release_to_reply() {
    reply_pending = true;
}

void after_reply() {
    reply_pending = false;
    if (!release_due) return;
    release_due = false;
    // Another analysis may have started meanwhile; it gives the memory back when it ends.
    if (analysis_gate().running() == 0) release_free_memory();
}

void tune_allocator() {
    // An analysis allocates and frees picture-sized buffers hundreds of times. Mapped on their
    // own (glibc maps anything above 32 MB) or trimmed from the heap's top on free, each comes
    // back as fresh pages: about a million page faults and a third of all CPU time in the kernel
    // for a 12-megapixel pair. One heap that neither maps nor trims reuses them instead;
    // release_free_memory() hands the free pages back when no analysis runs.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    mallopt(M_ARENA_MAX, 1);
}

namespace {

std::atomic<bool> per_core{false};

}  // namespace

void heaps_for_small_pictures() {
    mallopt(M_ARENA_MAX, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    per_core = true;
}

bool heaps_per_core() { return per_core; }

}  // namespace tintora::service

#pragma once
/// The admission gate of the analysis service: analyses start only while their estimated memory
/// fits the service's budget; beyond it they wait in a bounded queue (first come, first served),
/// and beyond the queue they are turned away ("Service busy", with a Retry-After hint).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tintora::service {

struct AdmissionLimits {
    std::uint64_t budget_bytes = 0;  ///< estimated memory of the analyses running at once
    std::size_t max_waiting = 0;     ///< analyses queued beyond the budget before refusing
    int retry_after_s = 5;           ///< the hint sent with a refusal
};

/// The machine's default: a quarter of its memory for running analyses (at most 2.5 GB), and a
/// queue of 12 (the service's request threads must outnumber running plus waiting analyses).
AdmissionLimits default_admission_limits();

class AdmissionGate;

/// A place among the running analyses; gives its share of the budget back when it ends.
class AdmissionTicket {
  public:
    AdmissionTicket() = default;
    AdmissionTicket(AdmissionTicket&& o) noexcept
        : gate_(o.gate_), cost_(o.cost_), analysis_(o.analysis_) {
        o.gate_ = nullptr;
    }
    AdmissionTicket& operator=(AdmissionTicket&&) = delete;
    ~AdmissionTicket();

  private:
    friend class AdmissionGate;
    AdmissionTicket(AdmissionGate* gate, std::uint64_t cost, bool analysis)
        : gate_(gate), cost_(cost), analysis_(analysis) {}
    AdmissionGate* gate_ = nullptr;
    std::uint64_t cost_ = 0;
    bool analysis_ = true;  ///< a running analysis, not memory held beside them (charge)
};

class AdmissionGate {
  public:
    explicit AdmissionGate(AdmissionLimits limits) : limits_(limits) {}

    /// Waits until `cost` fits the budget and returns its ticket; nullopt when the queue is
    /// already full or `cost` exceeds the whole budget (see over_budget), which could never fit.
    std::optional<AdmissionTicket> enter(std::uint64_t cost);

    /// Counts `cost` as in use at once, fitting or not: memory that is already held beside the
    /// analyses (a batch's prepared reference), which later ones must make room for. It is not
    /// an analysis: one alone still runs, whatever is charged.
    AdmissionTicket charge(std::uint64_t cost);

    /// Nothing when `cost` fits within the whole budget; otherwise the refusal (status 413)
    /// naming the estimate and the budget.
    std::optional<std::string> over_budget(std::uint64_t cost) const;

    AdmissionLimits limits() const;
    /// Changes the limits; analyses already admitted keep their place.
    void set_limits(AdmissionLimits limits);
    std::size_t running() const;
    std::size_t waiting() const;
    /// The sum of the running estimates and the charges now.
    std::uint64_t in_use() const;
    /// The largest sum of running estimates seen so far.
    std::uint64_t high_water() const;

  private:
    friend class AdmissionTicket;
    void leave(std::uint64_t cost, bool analysis);

    AdmissionLimits limits_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t in_use_ = 0, high_water_ = 0;
    std::size_t running_ = 0, waiting_ = 0;
    std::uint64_t next_number_ = 0, serving_ = 0;  // queue order
};

/// The service's one gate for two-image and single-image analyses.
AdmissionGate& analysis_gate();

/// Width × height as the picture's header declares it (`picture_size`, the reader the decoding
/// checks use); nullopt for a header it cannot read.
std::optional<std::uint64_t> header_pixels(std::string_view bytes);

/// Estimated peak memory of one analysis of pictures given as encoded files.
std::uint64_t analysis_cost(const std::optional<std::string>& ref,
                            const std::optional<std::string>& sample);
std::uint64_t analysis_cost(std::initializer_list<std::string_view> pictures);

/// Returns freed heap memory to the system (after a burst the service would otherwise keep it).
void release_free_memory();

/// On the calling thread, from now until after_reply(): an analysis that ends with none other
/// running leaves the freed memory to after_reply() instead of giving it back at once (for the
/// 800 MB of a 12 MP pair, 0.1-0.2 s the reply would wait for). The routes call it.
void defer_release_to_reply();
/// Called once a response has been sent: gives back what an analysis on this thread left for
/// it, and ends defer_release_to_reply().
void after_reply();

/// Allocator settings for programs that analyse large pictures; call once at start.
void tune_allocator();

/// Pictures of up to this many pixels: each of their analysis's buffers fits well within one
/// of glibc's 64 MB thread heaps.
inline constexpr std::uint64_t kSmallPicturePixels = 2'000'000;

/// For a program about to analyse only pictures up to kSmallPicturePixels, several at once (a
/// batch of small pieces): a heap per core instead of tune_allocator's one. With one heap the
/// analyses' threads queue for its lock (a 20-piece VGA batch spent 13 of its 45 CPU-seconds
/// in the kernel, waking them). glibc fixes the number of heaps when a second thread first
/// allocates, so this takes effect only before then, and changes nothing afterwards.
void heaps_for_small_pictures();
/// Whether heaps_for_small_pictures was asked for in this process.
bool heaps_per_core();

}  // namespace tintora::service

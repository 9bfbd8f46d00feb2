// The admission gate: budget, queue order, refusal, and the 503 reply over real HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <future>
#include <thread>
#include <vector>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "common/cli_args.hpp"
#include "common/json.hpp"
#include "service/admission.hpp"
#include "service/batch.hpp"
#include "support/service_harness.hpp"
#include "support/weave.hpp"

using namespace tintora;
using namespace tintora::service;
using namespace tintora::test_support;
using namespace std::chrono_literals;

namespace {

/// Waits (bounded) until `pred` holds.
template <class P>
bool eventually(P pred) {
    for (int i = 0; i < 2000 && !pred(); ++i) std::this_thread::sleep_for(5ms);
    return pred();
}

std::string encoded(const char* ext, cv::Size size) {
    std::vector<uchar> buf;
    EXPECT_TRUE(cv::imencode(ext, cv::Mat(size, CV_8UC3, cv::Scalar(10, 20, 30)), buf));
    return {buf.begin(), buf.end()};
}

/// The first bytes of a PNG file of that size: all the admission estimate reads.
std::string png_header(std::uint32_t w, std::uint32_t h) {
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (std::uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xFF);
    return b;
}

}  // namespace

TEST(AdmissionGate, RunsWhatFitsQueuesTheRestInOrderAndRefusesBeyondTheQueue) {
    AdmissionGate gate({100, 2, 7});
    auto a = gate.enter(50);
    ASSERT_TRUE(a);
    std::vector<int> order;
    std::mutex mu;
    // 60 does not fit beside 50; 45 would, but it came later and waits its turn. Once 60 runs,
    // 45 no longer fits beside it, so the order of the two is the gate's and not the threads'.
    auto big = std::async(std::launch::async, [&] {
        auto t = gate.enter(60);
        std::lock_guard lock(mu);
        order.push_back(60);
        return t.has_value();
    });
    ASSERT_TRUE(eventually([&] { return gate.waiting() == 1; }));
    auto small = std::async(std::launch::async, [&] {
        auto t = gate.enter(45);
        std::lock_guard lock(mu);
        order.push_back(45);
        return t.has_value();
    });
    ASSERT_TRUE(eventually([&] { return gate.waiting() == 2; }));
    EXPECT_FALSE(gate.enter(1)) << "the queue is full";
    EXPECT_EQ(gate.running(), 1u);
    { auto gone = std::move(*a); }
    EXPECT_TRUE(big.get());
    EXPECT_TRUE(small.get());
    EXPECT_EQ(order, (std::vector<int>{60, 45}));
    EXPECT_EQ(gate.running(), 0u);
    EXPECT_EQ(gate.high_water(), 60u);
}

TEST(AdmissionGate, ChargedMemoryIsInUseButNotARunningAnalysis) {
    AdmissionGate gate({100, 2, 7});
    std::optional<AdmissionTicket> held(gate.charge(70));
    EXPECT_EQ(gate.in_use(), 70u);
    EXPECT_EQ(gate.running(), 0u);
    // An analysis alone always runs, whatever is charged; the next one must fit beside both.
    auto first = gate.enter(50);
    ASSERT_TRUE(first);
    auto second = std::async(std::launch::async, [&] { return gate.enter(20).has_value(); });
    ASSERT_TRUE(eventually([&] { return gate.waiting() == 1; }));
    held.reset();
    EXPECT_TRUE(second.get());
    EXPECT_EQ(gate.high_water(), 120u);
    { auto gone = std::move(*first); }
    EXPECT_EQ(gate.in_use(), 0u);
    EXPECT_EQ(gate.running(), 0u);
}

TEST(AdmissionGate, AnAnalysisLargerThanTheWholeBudgetIsRefused) {
    AdmissionGate gate({100 << 20, 4, 5});
    EXPECT_FALSE(gate.enter(500 << 20)) << "it could never fit, not even alone";
    EXPECT_EQ(gate.over_budget(500 << 20),
              "The pictures need an estimated 500 MB to analyse, more than the service's memory "
              "budget of 100 MB");
    EXPECT_EQ(gate.over_budget(100 << 20), std::nullopt);
    EXPECT_EQ(gate.running(), 0u);
    EXPECT_EQ(gate.waiting(), 0u);
    EXPECT_TRUE(gate.enter(100 << 20));
}

TEST(AdmissionGate, PictureSizesComeFromTheFileHeaders) {
    const cv::Size size(123, 45);
    // The header reader is the decoding checks' own: every format they read counts its pixels
    // (a compressed TIFF by its byte size would be charged far less than it needs).
    for (const char* ext : {".png", ".jpg", ".bmp", ".webp", ".tif", ".ppm"}) {
        SCOPED_TRACE(ext);
        EXPECT_EQ(header_pixels(encoded(ext, size)), 123u * 45u);
    }
    EXPECT_EQ(header_pixels("not a picture"), std::nullopt);
    EXPECT_EQ(header_pixels(encoded(".png", size).substr(0, 10)), std::nullopt);
    // Larger pictures cost more; an unknown format counts by its byte size.
    EXPECT_GT(analysis_cost(encoded(".png", {400, 300}), std::nullopt),
              analysis_cost(encoded(".png", {40, 30}), std::nullopt));
    EXPECT_EQ(analysis_cost(std::string(1000, 'x'), std::nullopt),
              analysis_cost(encoded(".png", {100, 10}), std::nullopt));
}

TEST(AdmissionGate, BatchJobsFollowTheBudgetAndTheCores) {
    AdmissionGate& gate = analysis_gate();
    const AdmissionLimits saved = gate.limits();
    struct Restore {
        AdmissionGate& gate;
        AdmissionLimits limits;
        ~Restore() { gate.set_limits(limits); }
    } restore{gate, saved};
    auto jobs_for = [&](std::uint32_t w, std::uint32_t h, int pieces, std::uint64_t budget) {
        gate.set_limits({budget, saved.max_waiting, saved.retry_after_s});
        BatchRequest req;
        req.reference_bytes = png_header(w, h);
        for (int i = 0; i < pieces; ++i) req.samples.push_back({"p.png", {}, png_header(w, h)});
        return automatic_batch_jobs(req);
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int by_cores = static_cast<int>((cores + 3) / 4), small_by_cores = static_cast<int>((cores + 1) / 2);
    const std::uint64_t twelve_mp_pair = analysis_cost({png_header(4000, 3000), png_header(4000, 3000)});
    EXPECT_EQ(jobs_for(4000, 3000, 6, 2 * twelve_mp_pair + 1), std::min(2, by_cores));
    EXPECT_EQ(jobs_for(4000, 3000, 6, twelve_mp_pair / 2), 1) << "never fewer than one";
    if (!heaps_per_core())
        EXPECT_EQ(jobs_for(640, 480, 20, 2560ull << 20), std::min(20, by_cores)) << "one heap";
    // With a heap per core, small pieces run up to half the cores; large ones keep a quarter.
    heaps_for_small_pictures();
    EXPECT_EQ(jobs_for(640, 480, 20, 2560ull << 20), std::min(20, small_by_cores));
    EXPECT_EQ(jobs_for(4000, 3000, 6, 2 * twelve_mp_pair + 1), std::min(2, by_cores));
    EXPECT_EQ(jobs_for(640, 480, 1, 2560ull << 20), 1) << "never more than the pieces";
    // Three 12-megapixel analyses fit the service's largest budget side by side.
    EXPECT_LE(3 * twelve_mp_pair, 2560ull << 20);
}

TEST(AdmissionGate, APreparedReferenceIsChargedOnceAndSparesEachPiece) {
    AdmissionGate& gate = analysis_gate();
    ASSERT_EQ(gate.in_use(), 0u);
    const auto pair = make_weave_pair({320, 240});
    const std::string ref = png_bytes(pair.ref), sample = png_bytes(pair.sample);
    for (const char* mode : {"direct", "ai_smart_match"}) {
        SCOPED_TRACE(mode);
        BatchReference batch;
        batch.bytes = ref;
        batch.settings_text = Json{{"thresholds", default_thresholds()}, {"alignment_mode", mode}}.dump();
        const std::uint64_t whole = piece_cost(batch, sample);
        EXPECT_EQ(whole, analysis_cost({ref, sample}));
        batch.prepared = prepare_batch_reference(batch);
        ASSERT_TRUE(batch.prepared);
        const PreparedBytes bytes = prepared_bytes(*batch.prepared);
        // The reference's pictures and what the units keep of it: well over its BGR pixels.
        EXPECT_GT(bytes.held, 320u * 240u * 3u * 2u);
        EXPECT_EQ(gate.in_use(), bytes.held) << "charged while it lives";
        // Alignment may replace the reference: then a piece is spared only the decode.
        if (std::string(mode) == "direct") EXPECT_EQ(bytes.spared, bytes.held);
        else EXPECT_LT(bytes.spared, bytes.held);
        EXPECT_EQ(piece_cost(batch, sample), whole - bytes.spared);
        batch.prepared.reset();
        EXPECT_EQ(gate.in_use(), 0u);
    }
}

TEST(AdmissionGate, AnAnsweringThreadGivesFreedMemoryBackAfterTheReply) {
#if defined(__SANITIZE_ADDRESS__) || defined(TINTORA_THREAD_SANITIZER)
    GTEST_SKIP() << "the sanitizer's own allocator neither keeps nor trims as glibc's does";
#endif
    tune_allocator();  // as the service runs: freed memory stays mapped until given back
    auto resident_mb = [] {
        long pages = 0, resident = 0;
        std::ifstream("/proc/self/statm") >> pages >> resident;
        return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
    };
    // An analysis's pictures, freed when it ends.
    auto analyse = [] {
        const auto ticket = analysis_gate().enter(1);
        ASSERT_TRUE(ticket);
        std::unique_ptr<char[]> pictures(new char[300u << 20]);
        for (size_t i = 0; i < (300u << 20); i += 4096) pictures[i] = static_cast<char>(i >> 12);
        volatile char seen = pictures[(200u << 20) + 4096];
        (void)seen;
    };
    ASSERT_EQ(analysis_gate().running(), 0u);
    const long before = resident_mb();
    defer_release_to_reply();
    analyse();
    EXPECT_GT(resident_mb(), before + 250);  // kept while the reply is sent
    after_reply();
    EXPECT_LT(resident_mb(), before + 50);
    // Elsewhere (a batch's thread) the last analysis gives it back as it ends.
    analyse();
    EXPECT_LT(resident_mb(), before + 50);
}

TEST(AdmissionGate, TheServiceAnswersBusyWithRetryAfterAndRunsWhatWaited) {
    ServiceRunner service;
    const auto pair = make_weave_pair({128, 96});
    const httplib::MultipartFormDataItems form = {
        file_part("ref_image", png_bytes(pair.ref), "ref.png"),
        file_part("sample_image", png_bytes(pair.sample), "sample.png"),
        text_part("settings", Json{{"thresholds", default_thresholds()}}.dump()),
        text_part("region_data", "{}")};
    AdmissionGate& gate = analysis_gate();
    // The service's own limits come back afterwards for the suites that run after this one.
    struct Restore {
        AdmissionGate& gate;
        AdmissionLimits limits;
        ~Restore() { gate.set_limits(limits); }
    } restore{gate, gate.limits()};
    // Room for exactly one analysis of the form, taken, and no one may wait.
    const std::uint64_t one = analysis_cost(png_bytes(pair.ref), png_bytes(pair.sample));
    gate.set_limits({one, 0, 9});
    auto held = gate.enter(one);
    ASSERT_TRUE(held);
    for (const char* route : {"/api/analyze", "/api/alignment/preview"}) {
        SCOPED_TRACE(route);
        auto refused = service.client().Post(route, form);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 503);
        EXPECT_EQ(refused->get_header_value("Retry-After"), "9");
        EXPECT_EQ(Json::parse(refused->body), (Json{{"error", "Service busy"}}));
    }

    gate.set_limits({one, 1, 9});
    auto waited = std::async(std::launch::async, [&] {
        auto res = service.client().Post("/api/analyze", form);
        return res ? res->status : -1;
    });
    ASSERT_TRUE(eventually([&] { return gate.waiting() == 1; }));
    { auto gone = std::move(*held); }
    EXPECT_EQ(waited.get(), 200);
    EXPECT_EQ(gate.running(), 0u);
}

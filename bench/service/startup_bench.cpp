// The service from start to its first accepted connection (all libraries linked in).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "../bench_support.hpp"
#include "common/net.hpp"
#include "service/service.hpp"

namespace {

using tintora::bench::free_port;

// Only whether the connection is accepted matters, so the socket is closed at once.
bool connects(int port) {
    const int fd = tintora::connect_loopback(port);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// Each iteration starts a service on a newly chosen port in its own thread and polls until it
// answers. The 200 µs pause between attempts bounds the resolution.
void BM_StartToFirstConnection(benchmark::State& state) {
    for (auto _ : state) {
        const int port = free_port();
        const auto t0 = std::chrono::steady_clock::now();
        std::thread service([port] { tintora::service::run_service({"127.0.0.1", port}); });
        while (!connects(port)) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        // The stop comes before the join, which waits for run_service to return. Both fall after
        // t1 and are not measured.
        tintora::service::stop_service();
        service.join();
    }
}

}  // namespace

BENCHMARK(BM_StartToFirstConnection)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

#pragma once
/// The bounds on what one request may ask of the service, in one place: every limit that guards
/// the service against a request that would run for hours or take all memory is named here.
#include <cstddef>
#include <cstdint>

namespace tintora::limits {

/// Nesting depth of posted JSON (settings, region, calibration records). The front end sends
/// three or four levels; 64 leaves room while keeping every recursive walk shallow.
inline constexpr int kMaxJsonDepth = 64;

/// Decoded pixels per picture, read from the file header before decoding. 100 MP is well above
/// the largest camera frames (about 50 MP) and keeps one decoded picture near 300 MB.
inline constexpr std::int64_t kMaxPicturePixels = 100'000'000;

/// Colour sampling points drawn (`region_count`) and posted (`sampling_points`); the settings
/// table carries them as the request limits of those two keys.
inline constexpr std::int64_t kMaxRegionCount = 1000;
inline constexpr std::int64_t kMaxSamplingPoints = 1000;

/// Corner points of a posted polygon region.
inline constexpr std::int64_t kMaxPolygonPoints = 10'000;

/// Bytes of one request body; a larger one is answered 413.
inline constexpr std::uint64_t kMaxRequestBytes = 104'857'600;

/// Bytes of one file named on the command line (a picture, settings, a region), checked before
/// it is read: the same bound as one posted request.
inline constexpr std::uint64_t kMaxInputFileBytes = kMaxRequestBytes;

/// Memory for the analyses running at once: this share of the machine's memory, at most
/// kMaxAnalysisBudgetBytes. Beyond it at most kMaxWaitingAnalyses wait; more are turned away
/// with a hint to retry after kBusyRetrySeconds.
inline constexpr std::uint64_t kAnalysisMemoryDivisor = 4;
inline constexpr std::uint64_t kMaxAnalysisBudgetBytes = 2560ull << 20;
inline constexpr std::size_t kMaxWaitingAnalyses = 12;
inline constexpr int kBusyRetrySeconds = 5;

/// Files in the upload folder older than this are removed by the sweep, which runs once per
/// kUploadSweepSeconds.
inline constexpr int kUploadMaxAgeHours = 24;
inline constexpr int kUploadSweepSeconds = 3600;

/// Seconds a client has to send one whole request (headers and body). 100 MiB over loopback
/// takes well under a second; the margin covers a loaded machine.
inline constexpr int kRequestReadSeconds = 60;

/// Connections one client address may hold open at once; more are refused at once.
inline constexpr int kMaxConnectionsPerClient = 32;

/// Threads kept for connections from the service's own address (the page): connections from
/// all other addresses together may use the rest.
inline constexpr int kThreadsForOwnAddress = 16;

/// Threads serving connections: well above the per-client cap's share of slow clients, so the
/// pages and downloads stay served while some connections dawdle.
inline constexpr int kServiceThreads = 64;

/// Memory the pattern unit's steps may hold at once beyond the pictures they read, as the sum of
/// the peaks its lanes declare (each step measured alone; together they overlap less). Up to
/// about 6 MP its six lanes (the structural analysis, phase correlation then Fourier analysis,
/// the texture analysis, and the three similarity methods) all run side by side; at 12 MP the
/// three similarity methods wait for the first three and then run together, which keeps the
/// peak of a 12 MP analysis near 0.8 GB (everything at once took it past 1.07 GB, past the
/// admission estimate).
inline constexpr std::uint64_t kPatternSideBySideBytes = 720ull << 20;

}  // namespace tintora::limits

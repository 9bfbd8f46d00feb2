#pragma once
/// The bounds on what one request may ask of the service, in one place: every limit that guards
/// the service against a request that would run for hours or take all memory is named here.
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

/// Bytes of one file named on the command line (a picture, settings, a region), checked before
/// it is read: the same bound as one posted request.
inline constexpr std::uint64_t kMaxInputFileBytes = 104'857'600;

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

}  // namespace tintora::limits

#pragma once
/// Identifiers and the process-wide random source.
#include <random>
#include <string>
#include <vector>

namespace tintora {

/// A fresh random UUID, version 4, in its 36-character lower-case text form.
std::string uuid_v4();

/// A random generator seeded from entropy, one per thread (so no lock and no shared state).
std::mt19937_64& thread_rng();

/// Largest sampling seed: seeds stay exact in JSON readers that hold numbers as doubles.
inline constexpr unsigned long long kMaxSamplingSeed = (1ULL << 53) - 1;

/// A fresh sampling seed from the system's entropy source, 0 to kMaxSamplingSeed.
unsigned long long entropy_seed();

/// A uniform integer from a to b inclusive (a <= b). Unlike std::uniform_int_distribution, whose
/// output the standard leaves to each library, this gives the same number on every platform for
/// the same generator state (rejection sampling on the generator's 64-bit output).
int uniform_int(std::mt19937_64& rng, int a, int b);

/// The report ID for an analysis whose time-stamped ID is `base` ("TNTR_%y%m%d_%H%M%S"): `base`
/// itself for the first analysis of that second, then `base` + "_2", "_3", … for later ones in
/// this process or among `taken` (the IDs already kept elsewhere, such as the history). Safe on
/// any thread; two calls never return the same ID within a process.
std::string claim_report_id(const std::string& base, const std::vector<std::string>& taken = {});

}  // namespace tintora

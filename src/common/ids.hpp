#pragma once
/// Identifiers and the process-wide random source.
#include <random>
#include <string>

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

}  // namespace tintora

#pragma once
/// Identifiers and the process-wide random source.
#include <random>
#include <string>

namespace tintora {

/// A fresh random UUID, version 4, in its 36-character lower-case text form.
std::string uuid_v4();

/// A random generator seeded from entropy, one per thread (so no lock and no shared state).
std::mt19937_64& thread_rng();

}  // namespace tintora

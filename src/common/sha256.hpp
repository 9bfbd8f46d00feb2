#pragma once
/// SHA-256 (FIPS 180-4) of a byte string, for fingerprints of the analysed pictures.
#include <string>
#include <string_view>

namespace tintora {

/// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace tintora

#pragma once
/// A fast deflate coder for filtered picture rows: runs of a repeated byte become matches at
/// distance 1 (what zlib's run-length strategy finds), everything else literals, all in one
/// block with Huffman codes made for the data. Several times faster than zlib at its fastest
/// level on such data, at a similar size; any inflater reads it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tintora::service {

/// Appends the raw deflate data (no zlib wrapper) of `data` to `out`, ended on a byte boundary:
/// a final block when `last`, else followed by an empty stored block, so that the data of
/// consecutive parts can be joined into one stream. A match never reaches back before `data`.
void run_deflate(const std::uint8_t* data, std::size_t size, bool last,
                 std::vector<std::uint8_t>& out);

}  // namespace tintora::service

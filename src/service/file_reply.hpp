#pragma once
/// Files sent as replies: streamed from the open file (never read whole into memory) or from the
/// one copy of a stored file, and cut to the ranges a Range header asks for, a few at most.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tintora::service {

/// Ranges one request may ask for once overlapping and adjacent ones are merged; a request for
/// more gets the whole file (a Range header is only ever a hint).
inline constexpr std::size_t kMaxRanges = 8;

/// One range of bytes, both ends inclusive.
struct ByteRange {
    std::uint64_t first = 0, last = 0;
    bool operator==(const ByteRange&) const = default;
};

/// What a Range header asks of a file of `size` bytes.
struct RangePlan {
    enum class Answer { Whole, Partial, Unsatisfiable } answer = Answer::Whole;
    std::vector<ByteRange> ranges;  ///< sorted, disjoint, not adjacent, within the file (Partial)
};

/// Reads a Range header ("bytes=0-99,200-,-50"). Malformed text, another unit, or more than
/// `max_ranges` ranges after merging give Whole; ranges that all lie beyond the end give
/// Unsatisfiable (416). The header is read in one pass with no more than `max_ranges` * 2 + 1
/// ranges kept at once, so a long header costs no memory.
RangePlan plan_ranges(std::string_view header, std::uint64_t size,
                      std::size_t max_ranges = kMaxRanges);

/// Answers with the regular file at `path`, opened without following a link, streamed from the
/// file and cut to the request's ranges (206, one part or multipart/byteranges; 416 when none
/// can be served). False, with nothing answered, when there is no such file.
bool reply_file(const httplib::Request& req, httplib::Response& res,
                const std::filesystem::path& path, const std::string& content_type);

/// Answers with `data` (a file kept in a database), cut to the request's ranges as reply_file's
/// are; the ranges are sent from the one copy.
void reply_bytes(const httplib::Request& req, httplib::Response& res, std::string data,
                 const std::string& content_type);

}  // namespace tintora::service

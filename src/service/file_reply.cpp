/*
 * Answers HTTP requests with a file's bytes, whole or cut to the ranges of a Range header.
 * reply_file and reply_bytes each wrap their data in a Source, a function that sends a given
 * stretch of it, and hand it to reply_ranged. That asks plan_ranges for a sorted, merged list and
 * sets either a fixed body or a content provider that calls the source. The providers run after
 * the route has returned, so what they need is captured by value or held through a shared_ptr.
 */
#include "service/file_reply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>

#include <httplib.h>

namespace tintora::service {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

/// A decimal number of at most 18 digits (so it cannot overflow); nothing otherwise.
std::optional<std::uint64_t> number(std::string_view s) {
    // Eighteen nines stay below 2^63, so the sum below always fits; leading zeros count toward the
    // 18.
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

/// Adds `r` to the sorted, merged list: overlapping and adjacent ranges become one.
void merge_into(std::vector<ByteRange>& list, ByteRange r) {
    // The first range not starting before r marks the place that keeps the list sorted. With 0-9
    // and 20-29 present, 10-19 goes between them, joins 0-9 as 0-19, then takes in 20-29 because
    // 19 + 1 reaches 20, leaving 0-29.
    auto it = std::lower_bound(list.begin(), list.end(), r,
                               [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    it = list.insert(it, r);
    // Merge with the one before, then swallow those after that touch it.
    if (it != list.begin() && std::prev(it)->last + 1 >= it->first) {
        auto before = std::prev(it);
        before->last = std::max(before->last, it->last);
        // Erasing invalidates iterators from the erased place on; before lies ahead of it and
        // stays usable.
        it = list.erase(it);
        it = before;
    }
    auto next = std::next(it);
    // One wide range can cover several later ones, hence a loop here, while a single look back is
    // enough because the list had gaps between its ranges already.
    while (next != list.end() && it->last + 1 >= next->first) {
        it->last = std::max(it->last, next->last);
        next = list.erase(next);
    }
}

/// The open file behind a streamed reply, closed when the reply is done with it.
struct OpenFile {
    // Stays -1 after a failed open, so the destructor closes only a real descriptor. The struct is
    // shared through a pointer, since a copy would close the same descriptor twice.
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

/// Copies bytes [from, from + length) of the file into the sink in pieces.
bool send_bytes(const OpenFile& file, std::uint64_t from, std::uint64_t length, httplib::DataSink& sink) {
    char buf[64 * 1024];
    while (length > 0) {
        const size_t want = static_cast<size_t>(std::min<std::uint64_t>(length, sizeof buf));
        // pread takes its own offset and leaves the file position alone, so ranges can be read in
        // any order without seeking.
        const ssize_t n = ::pread(file.fd, buf, want, static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the file shrank: the reply breaks off rather than lie
        if (!sink.write(buf, static_cast<size_t>(n))) return false;
        from += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Both ends are inclusive, as in ByteRange: the first 100 bytes of 250 give "bytes 0-99/250".
std::string content_range(const ByteRange& r, std::uint64_t size) {
    return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" +
           std::to_string(size);
}

}  // namespace

// Walks the comma-separated specs once, merging each into the plan as it is read. A return of
// whole discards the ranges gathered so far, so one malformed spec turns the entire header into a
// request for the full file.
RangePlan plan_ranges(std::string_view header, std::uint64_t size, std::size_t max_ranges) {
    RangePlan whole;
    header = trimmed(header);
    constexpr std::string_view unit = "bytes=";
    // With size 0 there is no last byte, and size - 1 below would wrap around.
    if (header.size() < unit.size() || size == 0) return whole;
    for (size_t i = 0; i < unit.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != unit[i]) return whole;
    header.remove_prefix(unit.size());

    RangePlan plan;
    plan.answer = RangePlan::Answer::Partial;
    bool any = false;
    while (true) {
        const size_t comma = header.find(',');
        const std::string_view spec = trimmed(header.substr(0, comma));
        // Empty items, as in "0-1,,5-6", are skipped rather than treated as malformed.
        if (!spec.empty()) {
            const size_t dash = spec.find('-');
            if (dash == std::string_view::npos) return whole;
            const std::string_view a = trimmed(spec.substr(0, dash)), b = trimmed(spec.substr(dash + 1));
            std::optional<ByteRange> r;
            if (a.empty()) {  // the last n bytes
                const auto n = number(b);
                if (!n) return whole;
                // For 200 bytes "-50" gives 150-199, and "-500" is cut to 0-199. "-0" is well
                // formed but asks for nothing, so it adds no range.
                if (*n > 0) r = ByteRange{size - std::min(*n, size), size - 1};
            } else {
                const auto first = number(a);
                const auto last = b.empty() ? std::optional<std::uint64_t>() : number(b);
                if (!first || (!b.empty() && (!last || *last < *first))) return whole;
                // An end past the file is cut to its last byte: "150-999" of 200 bytes becomes
                // 150-199. A start at or past the size adds no range but still counts as a valid
                // spec.
                if (*first < size) r = ByteRange{*first, last ? std::min(*last, size - 1) : size - 1};
            }
            any = true;
            if (r) {
                merge_into(plan.ranges, *r);
                // Counted after merging, so ten specs that all overlap count as one range.
                if (plan.ranges.size() > max_ranges) return whole;
            }
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    if (!any) return whole;
    // Valid specs were read but none touched the file, for example "500-600" of 200 bytes.
    if (plan.ranges.empty()) plan.answer = RangePlan::Answer::Unsatisfiable;
    return plan;
}

namespace {

/// Sends bytes [from, from + length) of the reply's source into the sink.
using Source = std::function<bool(std::uint64_t from, std::uint64_t length, httplib::DataSink& sink)>;

/// Answers with `size` bytes from `source`, cut to the request's ranges.
void reply_ranged(const httplib::Request& req, httplib::Response& res, std::uint64_t size,
                  const std::string& content_type, Source source) {
    // The ranges are served here from the source; the server's own handling would build the
    // whole multipart body in memory, once per range asked for.
    const RangePlan plan = req.has_header("Range")
                               ? plan_ranges(req.get_header_value("Range"), size)
                               : RangePlan{};
    // Only the server's parsed list is emptied, so it does not cut the already cut body again; the
    // header itself was read above.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.set_header("Accept-Ranges", "bytes");
    if (plan.answer == RangePlan::Answer::Unsatisfiable) {
        res.status = 416;
        // The star stands in for a range, so the client still learns the real size.
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        res.set_content(R"({"error":"Range not satisfiable"})", "application/json");
        return;
    }
    if (plan.answer == RangePlan::Answer::Whole && size == 0) {
        res.status = 200;
        res.set_content("", content_type);
        return;
    }
    if (plan.answer == RangePlan::Answer::Whole) {
        res.status = 200;
        res.set_content_provider(
            static_cast<size_t>(size), content_type,
            [source](size_t offset, size_t length, httplib::DataSink& sink) {
                return source(offset, length, sink);
            });
        return;
    }
    res.status = 206;
    if (plan.ranges.size() == 1) {
        const ByteRange r = plan.ranges.front();
        res.set_header("Content-Range", content_range(r, size));
        res.set_content_provider(
            static_cast<size_t>(r.last - r.first + 1), content_type,
            [source, r](size_t offset, size_t length, httplib::DataSink& sink) {
                // The provider's offset counts within the reply body, so it is shifted by the
                // start of the range.
                return source(r.first + offset, length, sink);
            });
        return;
    }
    // multipart/byteranges: each part's head, then its bytes, then the closing line.
    static const std::string boundary = "tintora-byteranges-5f0c2a";
    struct Part {
        std::string head;
        ByteRange range;
    };
    // Shared, so copies of the provider use one list, which lives as long as the last of them.
    auto parts = std::make_shared<std::vector<Part>>();
    std::uint64_t total = 0;
    for (const ByteRange& r : plan.ranges) {
        Part p{"--" + boundary + "\r\nContent-Type: " + content_type +
                   "\r\nContent-Range: " + content_range(r, size) + "\r\n\r\n",
               r};
        // The 2 is the line break after each part's bytes. The total must match what the provider
        // sends to the byte, since it is announced as the body's length.
        total += p.head.size() + (r.last - r.first + 1) + 2;
        parts->push_back(std::move(p));
    }
    const std::string tail = "--" + boundary + "--\r\n";
    total += tail.size();
    res.set_content_provider(
        static_cast<size_t>(total), "multipart/byteranges; boundary=" + boundary,
        [source, parts, tail](size_t offset, size_t length, httplib::DataSink& sink) {
            // The server asks for the body in order; each call sends what lies at `offset`.
            std::uint64_t at = 0;
            const std::uint64_t end = offset + length;
            // Lays one piece at position at in the virtual body and sends only its overlap with
            // [offset, end). With a 90-byte head and a 10-byte range, offset 95 and length 3 skip
            // the head and send 3 bytes from byte 5 of the range. at advances even when nothing is
            // sent, so later pieces keep their places.
            auto piece = [&](std::uint64_t piece_size, auto&& send) {
                const std::uint64_t from = std::max<std::uint64_t>(at, offset);
                const std::uint64_t to = std::min<std::uint64_t>(at + piece_size, end);
                bool ok = true;
                if (from < to) ok = send(from - at, to - from);
                at += piece_size;
                return ok;
            };
            auto text = [&](const std::string& s) {
                return piece(s.size(), [&](std::uint64_t off, std::uint64_t n) {
                    return sink.write(s.data() + off, static_cast<size_t>(n));
                });
            };
            for (const Part& p : *parts) {
                if (at >= end) break;
                if (!text(p.head)) return false;
                const std::uint64_t n = p.range.last - p.range.first + 1;
                if (!piece(n, [&](std::uint64_t off, std::uint64_t len) {
                        return source(p.range.first + off, len, sink);
                    }))
                    return false;
                if (!text("\r\n")) return false;
            }
            // The closing line is tried only if the requested stretch reaches beyond the last
            // part.
            return at >= end || text(tail);
        });
}

}  // namespace

bool reply_file(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& path,
                const std::string& content_type) {
    auto file = std::make_shared<OpenFile>();
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; O_NOFOLLOW refuses
    // a link as the last path component.
    file->fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    // The type is checked on the open descriptor, not the path, so it describes the very file that
    // will be sent. On failure the shared_ptr closes whatever was opened.
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    reply_ranged(req, res, static_cast<std::uint64_t>(st.st_size), content_type,
                 [file](std::uint64_t from, std::uint64_t length, httplib::DataSink& sink) {
                     return send_bytes(*file, from, length, sink);
                 });
    return true;
}

void reply_bytes(const httplib::Request& req, httplib::Response& res, std::string data,
                 const std::string& content_type) {
    // The bytes are moved in once and kept alive by the source, however many ranges are sent.
    auto held = std::make_shared<const std::string>(std::move(data));
    reply_ranged(req, res, held->size(), content_type,
                 [held](std::uint64_t from, std::uint64_t length, httplib::DataSink& sink) {
                     constexpr std::uint64_t kPiece = 64 * 1024;
                     while (length > 0) {
                         // 150000 bytes go out as 65536, 65536 and 18928.
                         const auto n = std::min(length, kPiece);
                         if (!sink.write(held->data() + from, static_cast<size_t>(n))) return false;
                         from += n;
                         length -= n;
                     }
                     return true;
                 });
}

}  // namespace tintora::service

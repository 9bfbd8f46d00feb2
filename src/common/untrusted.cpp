/*
 * Screens text and picture bytes by reading only as much as a verdict needs; no picture is decoded
 * here. JSON text passes json_too_deep before either parse function lets the library read it. The
 * picture checks lean on picture_size, which picks a format by its leading bytes and leaves JPEG,
 * TIFF and PNM to helpers of their own. An empty result means that no size was found:
 * picture_header_unreadable turns that into true, while picture_too_large lets it pass, so a
 * caller needs both answers before decoding. No state is kept between calls.
 */
#include "common/untrusted.hpp"

#include <cctype>

#include "common/bytes.hpp"

namespace tintora {

namespace {

bool starts_with(std::string_view b, std::string_view magic) {
    return b.size() >= magic.size() && b.substr(0, magic.size()) == magic;
}

/// JPEG: the first start-of-frame segment (SOF0..SOF15 except DHT, JPG and DAC) holds the size.
/// Bytes between segments are skipped up to the next 0xFF, as the decoder itself does.
std::optional<PictureSize> jpeg_size(std::string_view b) {
    // Offset 2 skips the FF D8 that picture_size has already matched. From there the walk goes
    // from segment to segment, so marker-like bytes inside a segment's content are stepped over.
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (static_cast<unsigned char>(b[at]) != 0xFF) {
            ++at;
            continue;
        }
        const unsigned marker = static_cast<unsigned char>(b[at + 1]);
        // Only one byte is skipped: in FF FF C0 the second FF is the one that begins the marker.
        if (marker == 0xFF || marker == 0x00) {  // fill byte, or a stuffed zero
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        const size_t len = be16(b, at + 2);
        // The length counts its own two bytes, so 0 and 1 are impossible. A length of 16 moves the
        // walk on by 18, marker included.
        if (len < 2) return std::nullopt;
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                         marker != 0xCC;
        if (sof) {
            // Marker, length and one precision byte take five bytes; then height comes before
            // width, two bytes each, which is why nine bytes must be present.
            if (at + 9 > b.size()) return std::nullopt;
            return PictureSize{be16(b, at + 7), be16(b, at + 5)};
        }
        at += 2 + len;
    }
    return std::nullopt;
}

/// TIFF: the first image directory's ImageWidth (256) and ImageLength (257) entries.
std::optional<PictureSize> tiff_size(std::string_view b) {
    const bool le = b[0] == 'I';
    auto u16 = [&](size_t at) { return le ? le16(b, at) : be16(b, at); };
    auto u32 = [&](size_t at) { return le ? le32(b, at) : be32(b, at); };
    if (b.size() < 8) return std::nullopt;
    const size_t ifd = u32(4);
    if (ifd + 2 > b.size()) return std::nullopt;
    const size_t count = u16(ifd);
    PictureSize s;
    for (size_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the two-byte count: with the directory at 8, entry 1 starts
        // at 22. An entry cut off by the end of the data stops the loop, and what was found so far
        // still counts.
        const size_t e = ifd + 2 + 12 * i;
        if (e + 12 > b.size()) break;
        const unsigned tag = u16(e), type = u16(e + 2);
        // Type 3 is a 16-bit value at the start of the four-byte field. In a big-endian file a
        // width of 640 is stored as 02 80 00 00, which read as 32 bits would give 41943040.
        const std::int64_t value = type == 3 ? u16(e + 8) : u32(e + 8);
        if (tag == 256) s.width = value;
        if (tag == 257) s.height = value;
    }
    if (s.width == 0 && s.height == 0) return std::nullopt;
    return s;
}

/// PNM (P1..P6): width and height are the first two numbers after the magic, comments skipped.
std::optional<PictureSize> pnm_size(std::string_view b) {
    size_t at = 2;
    std::int64_t v[2] = {0, 0};
    for (auto& n : v) {
        while (at < b.size()) {
            if (b[at] == '#') {
                while (at < b.size() && b[at] != '\n') ++at;
            } else if (std::isspace(static_cast<unsigned char>(b[at]))) {
                ++at;
            } else {
                break;
            }
        }
        if (at >= b.size() || !std::isdigit(static_cast<unsigned char>(b[at]))) return std::nullopt;
        while (at < b.size() && std::isdigit(static_cast<unsigned char>(b[at]))) {
            n = n * 10 + (b[at++] - '0');
            // Tested after each digit, so n is at most 2^40 before the next multiplication and ten
            // times that still fits in 64 bits, however long the run of digits.
            if (n > (std::int64_t{1} << 40)) return std::nullopt;
        }
    }
    return PictureSize{v[0], v[1]};
}

}  // namespace

// Counts open brackets outside strings and stops at the first one past the limit: {"a":[1]}
// reaches depth 2, so a limit of 1 gives true at the square bracket. The text need not be valid
// JSON; finding syntax errors is left to the parser.
bool json_too_deep(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets behind it stay uncounted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

Json parse_posted_json(std::string_view text) {
    if (json_too_deep(text))
        throw Json::parse_error::create(101, 0, "JSON nested too deep", nullptr);
    return Json::parse(text);
}

Json parse_posted_json_or_discarded(std::string_view text) {
    if (json_too_deep(text)) return Json(Json::value_t::discarded);
    // The last argument turns exceptions off, so malformed text also comes back as a discarded
    // value, the same answer as for text nested too deep.
    return Json::parse(text, nullptr, false);
}

bool valid_utf8(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        // cp gathers the payload bits, and min is the smallest code point that needs this many
        // bytes. E2 82 AC starts with cp 2, then becomes 0x82 and 0x20AC, which is above 0x800 and
        // so accepted.
        std::uint32_t cp = 0, min = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (i + static_cast<size_t>(len) > n) return false;
        for (int k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // C0 80 decodes to 0, below the two-byte minimum of 0x80, and is refused as overlong; ED
        // A0 80 decodes to 0xD800, a surrogate.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<size_t>(len);
    }
    return true;
}

std::optional<PictureSize> picture_size(std::string_view b) {
    if (starts_with(b, "\x89PNG\r\n\x1a\n")) {
        // Eight signature bytes, a four-byte chunk length and a four-byte chunk name precede the
        // width at 16 and the height at 20.
        if (b.size() < 24) return std::nullopt;
        return PictureSize{be32(b, 16), be32(b, 20)};
    }
    if (starts_with(b, "\xFF\xD8")) return jpeg_size(b);
    if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) {
        if (b.size() < 10) return std::nullopt;
        return PictureSize{le16(b, 6), le16(b, 8)};
    }
    if (starts_with(b, "BM")) {
        if (b.size() < 26) return std::nullopt;
        if (le32(b, 14) == 12) return PictureSize{le16(b, 18), le16(b, 20)};  // OS/2 header
        // A negative height means rows stored top-down; either sign counts by its size.
        const std::int64_t w = static_cast<std::int32_t>(le32(b, 18));
        const std::int64_t h = static_cast<std::int32_t>(le32(b, 22));
        return PictureSize{w < 0 ? -w : w, h < 0 ? -h : h};
    }
    if (starts_with(b, "RIFF") && b.size() >= 30 && b.substr(8, 4) == "WEBP") {
        const std::string_view chunk = b.substr(12, 4);
        // VP8X stores each side less one in 24 bits, so the 1 is added back.
        if (chunk == "VP8X") return PictureSize{le24(b, 24) + 1, le24(b, 27) + 1};
        if (chunk == "VP8 ")
            return PictureSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
        if (chunk == "VP8L" && b.size() >= 25) {
            const std::uint32_t bits = le32(b, 21);
            // Two 14-bit fields, each one less than the side: 7848575 is 479 * 16384 + 639 and
            // gives 640 x 480.
            return PictureSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
        }
        return std::nullopt;
    }
    // The explicit length of 4 is needed because these signatures contain a zero byte, at which a
    // plain literal would be cut short.
    if (starts_with(b, std::string_view("II*\0", 4)) || starts_with(b, std::string_view("MM\0*", 4)))
        return tiff_size(b);
    if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' &&
        std::isspace(static_cast<unsigned char>(b[2])))
        return pnm_size(b);
    return std::nullopt;
}

bool picture_header_unreadable(std::string_view b) {
    // DICOM ("DICM" after a 128-byte preamble, which may itself look like another format): its
    // reader asserts, ending the process, on malformed files, and the service has no use for it.
    const bool dicom = b.size() >= 132 && b.substr(128, 4) == "DICM";
    return dicom || !picture_size(b);
}

bool picture_format_unsupported(std::string_view b) {
    // A size that can be read settles the answer, so the signatures below are compared only when
    // picture_size found nothing. A PNG cut short matches none of them and also gives false.
    if (picture_size(b)) return false;
    return starts_with(b, "#?RADIANCE") || starts_with(b, "#?RGBE") ||
           starts_with(b, "\x76\x2f\x31\x01") ||                          // OpenEXR
           starts_with(b, std::string_view("\0\0\0\x0cjP  \r\n\x87\n", 12)) ||  // JPEG 2000 file
           starts_with(b, "\xFF\x4F\xFF\x51") ||                          // JPEG 2000 stream
           starts_with(b, "PF\n") || starts_with(b, "Pf\n") || starts_with(b, "P7") ||
           starts_with(b, "\x59\xA6\x6A\x95") ||                          // Sun raster
           (b.size() >= 132 && b.substr(128, 4) == "DICM") ||
           (b.size() >= 12 && b.substr(4, 4) == "ftyp");                  // HEIF, AVIF
}

std::optional<std::string> picture_too_large(std::string_view bytes, const std::string& what) {
    const auto size = picture_size(bytes);
    if (!size) return std::nullopt;
    // Each side is below 2^32; dividing instead of multiplying keeps clear of overflow.
    if (size->width == 0 || size->height <= limits::kMaxPicturePixels / size->width)
        return std::nullopt;
    return what + " is too large: " + std::to_string(size->width) + " x " +
           std::to_string(size->height) + " pixels, the limit is " +
           std::to_string(limits::kMaxPicturePixels / 1'000'000) + " megapixels";
}

}  // namespace tintora

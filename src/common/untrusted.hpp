#pragma once
/// Checks on data that comes from outside (posted forms, uploaded pictures) made before the
/// data is handed to a library that would trust it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/limits.hpp"

namespace tintora {

/// True when the JSON text nests arrays or objects deeper than `max_depth`. A plain scan (no
/// recursion, strings skipped), so any text can be checked before it is parsed.
bool json_too_deep(std::string_view text, int max_depth = limits::kMaxJsonDepth);

/// The one reader of outside JSON (posted fields, files named on the command line, records read
/// back from disk): throws Json::parse_error when the text is malformed or nested deeper than
/// kMaxJsonDepth. Every walk over what it returns (serialising included) is therefore shallow.
Json parse_posted_json(std::string_view text);

/// The same reader giving a discarded value (`is_discarded()`) instead of throwing.
Json parse_posted_json_or_discarded(std::string_view text);

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points beyond
/// U+10FFFF): names from outside are checked before they reach a record or a file.
bool valid_utf8(std::string_view text);

/// Width and height of a picture as its file header states them.
struct PictureSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

/// The size a PNG, JPEG, GIF, BMP, WebP, TIFF or PNM file declares in its header; nothing for
/// other formats or a header too short to read.
std::optional<PictureSize> picture_size(std::string_view bytes);

/// True for a file whose size its header does not give: a format other than those above, or one
/// of them cut short. Such a file is never decoded (a decoder might find a huge size further on).
bool picture_header_unreadable(std::string_view bytes);

/// True for a picture in a format the decoder knows but whose size the header check does not
/// read (Radiance HDR, OpenEXR, JPEG 2000, PFM, PAM, Sun raster, DICOM, HEIF/AVIF): it is refused
/// as "Unsupported image format" instead of decoded.
bool picture_format_unsupported(std::string_view bytes);

/// Nothing when the picture may be decoded; otherwise the refusal text, naming `what` ("Sample
/// image"), the declared size and the limit.
std::optional<std::string> picture_too_large(std::string_view bytes, const std::string& what);

}  // namespace tintora

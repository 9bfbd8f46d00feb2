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

/// Parses posted JSON; throws Json::parse_error when it is malformed or nested too deep.
Json parse_posted_json(std::string_view text);

/// Width and height of a picture as its file header states them.
struct PictureSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

/// The size a PNG, JPEG, GIF, BMP, WebP, TIFF or PNM file declares in its header; nothing for
/// other formats or a header too short to read.
std::optional<PictureSize> picture_size(std::string_view bytes);

/// True for a file that starts like one of the formats above but whose header gives no size:
/// a decoder might still find one further on, so such a file is not decoded at all.
bool picture_header_unreadable(std::string_view bytes);

/// Nothing when the picture may be decoded; otherwise the refusal text, naming `what` ("Sample
/// image"), the declared size and the limit.
std::optional<std::string> picture_too_large(std::string_view bytes, const std::string& what);

}  // namespace tintora

#pragma once
/// The bounds on the work one analysis request may ask for (common/limits.hpp names them),
/// checked on the parsed records before any unit runs.
#include <optional>
#include <string>

#include "common/json.hpp"

namespace tintora::service {

/// Nothing when the settings and region stay within the limits and every setting that takes
/// only its choices holds one of them; otherwise the refusal text.
std::optional<std::string> request_over_limits(const Json& settings, const Json& region);

/// Nothing when a picture of `width` x `height` can go through the analysis; otherwise the
/// refusal text naming `what` ("Sample image").
std::optional<std::string> picture_too_small(int width, int height, const std::string& what);

}  // namespace tintora::service

#pragma once
/// The status of a measured value against its two bounds, and its word.
#include <optional>
#include <string>
#include <string_view>

namespace tintora {

enum class Status { Pass, Conditional, Fail };

/// Which way a value improves: a score grows, a colour difference shrinks.
enum class Better { Higher, Lower };

/// The one rule for every status. A score (higher is better) passes at or above `pass` and is
/// conditional at or above `conditional`; a difference (lower is better) passes below `pass`
/// and is conditional up to and including `conditional`. Anything else (NaN too) fails.
Status classify(double value, double pass, double conditional, Better better);

/// "PASS", "CONDITIONAL" or "FAIL".
std::string status_word(Status status);

/// The status of an exact status word; nullopt for any other text.
std::optional<Status> parse_status(std::string_view word);

}  // namespace tintora

#pragma once
/// The verdict types: the status of a measured value against its two bounds, the decision on a
/// sample, and their words. Every document and reply takes these enums; the words appear only
/// here and in the translation table.
#include <optional>
#include <string>
#include <string_view>

namespace tintora {

/// The status of one measured value (a region, a method, a unit).
enum class Status { Pass, Conditional, Fail };

/// The decision on a sample from its colour and pattern statuses.
enum class Decision { Accept, Conditional, Reject };

/// Which way a value improves: a score grows, a colour difference shrinks.
enum class Better { Higher, Lower };

/// The one rule for every status. A score (higher is better) passes at or above `pass` and is
/// conditional at or above `conditional`; a difference (lower is better) passes below `pass`
/// and is conditional up to and including `conditional`. Anything else (NaN too) fails.
Status classify(double value, double pass, double conditional, Better better);

/// A check without a conditional band: Pass when within its bound, else Fail.
Status pass_or_fail(bool within);

/// The one rule for two statuses together: Pass when both pass, Fail when either fails, else
/// Conditional.
Status combine(Status a, Status b);

/// The decision of a combined status: Pass accepts, Fail rejects, Conditional stays so.
Decision decision_of(Status combined);

/// The decision on a sample: `decision_of(combine(color, pattern))`.
Decision decide(Status color, Status pattern);

/// "PASS", "CONDITIONAL" or "FAIL".
std::string status_word(Status status);

/// "ACCEPT", "CONDITIONAL" or "REJECT".
std::string decision_word(Decision decision);

/// The status of an exact status word; nullopt for any other text.
std::optional<Status> parse_status(std::string_view word);

/// The status of a status word in any letter case ("pass", "Conditional"); nullopt otherwise.
std::optional<Status> parse_status_any_case(std::string_view word);

/// The decision of an exact decision word; nullopt for any other text.
std::optional<Decision> parse_decision(std::string_view word);

}  // namespace tintora

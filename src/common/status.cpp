/*
 * Turns measured values into verdicts and verdicts into words. A value is classified against two
 * bounds, two statuses are combined with the worse one winning, and the result maps to a decision.
 * The parsers compare against the same word functions that write the words, so reading and writing
 * stay in step.
 */
#include "common/status.hpp"

namespace tintora {

// The bounds are treated differently by direction. With Higher, pass 90 and conditional 80, a
// value of 90 passes and 80 is conditional. With Lower, pass 2 and conditional 3, a value of
// exactly 2 is already conditional, as is 3. NaN makes each comparison false and so reaches Fail.
Status classify(double value, double pass, double conditional, Better better) {
    if (better == Better::Higher) {
        if (value >= pass) return Status::Pass;
        if (value >= conditional) return Status::Conditional;
        return Status::Fail;
    }
    if (value < pass) return Status::Pass;
    if (value <= conditional) return Status::Conditional;
    return Status::Fail;
}

Status pass_or_fail(bool within) {
    return within ? Status::Pass : Status::Fail;
}

Status combine(Status a, Status b) {
    if (a == Status::Pass && b == Status::Pass) return Status::Pass;
    if (a == Status::Fail || b == Status::Fail) return Status::Fail;
    // Neither failed and not both passed, so at least one is Conditional.
    return Status::Conditional;
}

Decision decision_of(Status combined) {
    switch (combined) {
        case Status::Pass:
            return Decision::Accept;
        case Status::Conditional:
            return Decision::Conditional;
        case Status::Fail:
            break;
    }
    // Fail leaves the switch and lands here, so the fallback is the strictest decision.
    return Decision::Reject;
}

Decision decide(Status color, Status pattern) {
    return decision_of(combine(color, pattern));
}

std::string status_word(Status status) {
    switch (status) {
        case Status::Pass:
            return "PASS";
        case Status::Conditional:
            return "CONDITIONAL";
        case Status::Fail:
            break;
    }
    return "FAIL";
}

std::string decision_word(Decision decision) {
    switch (decision) {
        case Decision::Accept:
            return "ACCEPT";
        case Decision::Conditional:
            return "CONDITIONAL";
        case Decision::Reject:
            break;
    }
    return "REJECT";
}

std::optional<Status> parse_status(std::string_view word) {
    for (Status s : {Status::Pass, Status::Conditional, Status::Fail})
        if (word == status_word(s)) return s;
    return std::nullopt;
}

std::optional<Status> parse_status_any_case(std::string_view word) {
    std::string upper(word);
    // Only ASCII letters are raised, whatever the locale; "Pass" becomes "PASS" and then needs an
    // exact match.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return parse_status(upper);
}

std::optional<Decision> parse_decision(std::string_view word) {
    for (Decision d : {Decision::Accept, Decision::Conditional, Decision::Reject})
        if (word == decision_word(d)) return d;
    return std::nullopt;
}

}  // namespace tintora

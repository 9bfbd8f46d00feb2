#include "common/status.hpp"

namespace tintora {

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

std::optional<Status> parse_status(std::string_view word) {
    if (word == "PASS") return Status::Pass;
    if (word == "CONDITIONAL") return Status::Conditional;
    if (word == "FAIL") return Status::Fail;
    return std::nullopt;
}

}  // namespace tintora

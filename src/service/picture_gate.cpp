/*
 * Checks posted pictures from their bytes before any decoding, then asks the admission gate for a
 * place. The first failed check writes its reply on `res` and ends the work, so a caller that gets
 * true or no ticket must not answer again.
 */
#include "service/picture_gate.hpp"

#include <httplib.h>

#include "common/untrusted.hpp"
#include "service/replies.hpp"

namespace tintora::service {

namespace {

std::uint64_t cost_of(const std::vector<PostedPicture>& pictures) {
    // The estimate is additive: the fixed part once, each picture by its pixels.
    std::uint64_t cost = analysis_cost({});
    // Subtracting the empty estimate keeps the fixed part from counting once per picture: with a
    // fixed part of 10 and pictures estimated alone at 15 and 17, the sum is 10 + 5 + 7 = 22.
    for (const PostedPicture& p : pictures) cost += analysis_cost({p.bytes}) - analysis_cost({});
    return cost;
}

}  // namespace

bool pictures_refused(httplib::Response& res, const std::vector<PostedPicture>& pictures) {
    for (const PostedPicture& p : pictures) {
        if (p.bytes.empty()) continue;
        if (picture_format_unsupported(p.bytes)) {
            reply_error(res, 400, "Unsupported image format");
            return true;
        }
        if (auto refusal = picture_too_large(p.bytes, p.what)) {
            reply_error(res, 400, *refusal);
            return true;
        }
    }
    if (auto refusal = analysis_gate().over_budget(cost_of(pictures))) {
        reply_error(res, 413, *refusal);
        return true;
    }
    return false;
}

std::optional<AdmissionTicket> admit_pictures(httplib::Response& res,
                                              const std::vector<PostedPicture>& pictures) {
    if (pictures_refused(res, pictures)) return std::nullopt;
    AdmissionGate& gate = analysis_gate();
    defer_release_to_reply();
    auto ticket = gate.enter(cost_of(pictures));
    // Unlike the 413, this refusal can pass with time, hence the retry delay.
    if (!ticket) {
        res.set_header("Retry-After", std::to_string(gate.limits().retry_after_s));
        reply_error(res, 503, "Service busy");
    }
    return ticket;
}

}  // namespace tintora::service

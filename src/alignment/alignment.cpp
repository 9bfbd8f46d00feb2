/*
 * Runs a requested alignment mode and turns its failure into an ordinary result, so callers handle
 * one type in both cases. The posted text is looked up in the mode table, the options are checked
 * against what that mode takes, and the mode then runs; an exception on the way is logged and
 * replaced by an unaligned copy of the sample. Two measures compare a pair of images by
 * correlation and by brightness, and the preview function turns a finished result into Base64 PNG
 * texts. The functions here share no mutable state.
 */
#include "alignment/alignment.hpp"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/image_codecs.hpp"
#include <opencv2/imgproc.hpp>

#include "alignment/image_ops.hpp"
#include "common/base64.hpp"
#include "common/log.hpp"
#include "common/numbers.hpp"
#include "common/settings.hpp"

namespace tintora::alignment {

namespace {

// Options each mode takes; anything else is refused (and ends in the error fallback).
void check_options(std::string_view mode, const Json& options,
                   std::initializer_list<std::string_view> accepted) {
    // Null counts as no options, while a list or a text is refused. With an empty `accepted` list
    // any key at all is refused.
    if (options.is_null()) return;
    if (!options.is_object()) throw std::invalid_argument("alignment options must be a record");
    for (const auto& [key, value] : options.items()) {
        bool ok = false;
        for (auto a : accepted) ok = ok || key == a;
        if (!ok) {
            throw std::invalid_argument(std::string(mode) + " got an unexpected option '" + key +
                                        "'");
        }
    }
}

// `mode` is the text as posted, so a failing request for an unknown id reports that id and not
// "direct". `applied` keeps its default of false.
AlignmentResult error_fallback(const cv::Mat& sample_img, std::string_view mode,
                               const std::string& what) {
    AlignmentResult r;
    r.aligned_sample = sample_img.clone();
    r.transform_matrix = cv::Mat::eye(3, 3, CV_64F);
    r.method = std::string(mode);
    r.metrics.kind = AlignmentMetrics::Kind::kRefused;
    r.metrics.reason = "Error: " + what;
    return r;
}

}  // namespace

// The match is exact, including case: "Direct" gives none, which apply_alignment then runs as
// direct.
std::optional<AlignmentMode> parse_alignment_mode(std::string_view mode_id) {
    for (const auto& m : kAlignmentModes)
        if (m.id == mode_id) return m.mode;
    return std::nullopt;
}

const AlignmentModeInfo& mode_info(AlignmentMode mode) {
    for (const auto& m : kAlignmentModes)
        if (m.mode == mode) return m;
    // Reached only by a value outside the table; the first row is the direct mode.
    return kAlignmentModes[0];
}

AlignmentResult apply_alignment(const cv::Mat& ref_img, const cv::Mat& sample_img,
                                std::string_view mode, const Json& region_data,
                                const Json& options) {
    try {
        // Parsing and the option checks sit inside the try, so a refused option ends in the same
        // fallback as a failing mode.
        const AlignmentMode parsed = parse_alignment_mode(mode).value_or(AlignmentMode::kDirect);
        if (parsed == AlignmentMode::kAiSmartMatch) {
            check_options(mode, options, {});
            return align_ai_smart_match(ref_img, sample_img, region_data);
        }
        if (parsed == AlignmentMode::kBestch) {
            // Null options pass this check, so the next step tests for an object before it looks
            // up the key.
            check_options(mode, options, {"force_low_similarity"});
            bool force = options.is_object() &&
                         is_truthy(options.value("force_low_similarity", Json(false)));
            return align_bestch(ref_img, sample_img, region_data, force);
        }
        check_options(mode, options, {});
        return align_direct(ref_img, sample_img, region_data);
    } catch (const std::exception& e) {
        std::string what = e.what();
        log_trace("[ImageAlignment] Error in " + std::string(mode) + ": " + what, "apply_alignment",
                  what);
        return error_fallback(sample_img, mode, what);
    } catch (...) {
        log_trace("[ImageAlignment] Error in " + std::string(mode) + ": unknown error",
                  "apply_alignment", "unknown error");
        return error_fallback(sample_img, mode, "unknown error");
    }
}

AlignmentResult align_direct(const cv::Mat& /*ref_img*/, const cv::Mat& sample_img,
                             const Json& /*region_data*/) {
    AlignmentResult r;
    r.aligned_sample = sample_img.clone();
    r.transform_matrix = cv::Mat::eye(3, 3, CV_64F);
    r.method = "direct";
    r.metrics.kind = AlignmentMetrics::Kind::kDirect;
    r.metrics.description = "No alignment applied — direct pixel comparison";
    return r;
}

double compute_alignment_quality(const cv::Mat& ref_img, const cv::Mat& aligned_img) {
    cv::Mat r = detail::gray_of(ref_img);
    cv::Mat a = detail::gray_of(aligned_img);
    if (r.empty() || a.empty()) throw std::invalid_argument("alignment quality of an empty image");
    if (a.size() != r.size()) {
        // Converting before the resize keeps the interpolated values from being rounded to whole
        // gray levels. The reference is converted too because `dot` needs both images in the same
        // type.
        r.convertTo(r, CV_64F);
        a.convertTo(a, CV_64F);
        cv::resize(a, a, r.size());
    }
    // Sums of the raw gray values: exact for 8-bit input and the same normalised
    // cross-correlation as centring first.
    const double n = static_cast<double>(r.total());
    // For gray values r = {0, 2} and a = {1, 3}: n = 2, sr = 2, sa = 4, so srr = 4 - 2 = 2, saa =
    // 10 - 8 = 2 and sra = 6 - 4 = 2. The result is 2 / 2 = 1, as a constant offset does not lower
    // the correlation.
    const double sr = cv::sum(r)[0], sa = cv::sum(a)[0];
    const double srr = r.dot(r) - sr * sr / n;
    const double saa = a.dot(a) - sa * sa / n;
    const double sra = r.dot(a) - sr * sa / n;
    // Rounding can leave the spread of a flat image slightly below zero, which the square root
    // must not see. The test after it avoids dividing by that near-zero spread.
    const double denom = std::sqrt(std::max(0.0, srr) * std::max(0.0, saa));
    if (denom < 1e-10) return 0.0;
    return sra / denom;
}

double analyze_lighting_difference(const cv::Mat& ref_img, const cv::Mat& sample_img) {
    cv::Mat r = detail::gray_of(ref_img);
    cv::Mat s = detail::gray_of(sample_img);
    if (r.empty() || s.empty())
        throw std::invalid_argument("lighting difference of an empty image");
    if (s.size() != r.size()) {
        s.convertTo(s, CV_64F);
        cv::resize(s, s, r.size());
    }
    const double mr = cv::mean(r)[0];
    // The reference mean is the divisor below, so a black reference has to leave here.
    if (mr < 1e-10) return 0.0;
    const double ms = cv::mean(s)[0];
    // Negative means a darker sample: means of 100 and 95 give -5.0.
    return round_to((ms - mr) / mr * 100.0, 2);
}

std::string img_to_base64(const cv::Mat& image) {
    std::vector<uchar> png;
    if (!codecs::imencode(".png", image, png)) throw std::runtime_error("PNG encoding failed");
    return base64_encode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

PreviewImages preview_images(const cv::Mat& ref_img, const AlignmentResult& result) {
    PreviewImages out;
    out.ref_source = img_to_base64(detail::first_three(ref_img));
    // The method name alone is not enough: the error fallback of a "bestch" request carries that
    // name but no cropped reference, and takes the general path below.
    if (result.method == "bestch" && result.ref_cropped) {
        out.ref_cropped = img_to_base64(detail::first_three(*result.ref_cropped));
        out.aligned = img_to_base64(detail::first_three(result.aligned_sample));
        return out;
    }
    cv::Mat aligned = detail::first_three(result.aligned_sample);
    // A direct result keeps the sample's own size, so an 800×600 sample against a 640×480
    // reference is shown at 640×480. Only the preview is resized, not the result.
    if (aligned.size() != ref_img.size()) {
        cv::Mat resized;
        cv::resize(aligned, resized, ref_img.size());
        aligned = resized;
    }
    out.aligned = img_to_base64(aligned);
    return out;
}

}  // namespace tintora::alignment

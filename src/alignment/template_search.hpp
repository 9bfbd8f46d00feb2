#pragma once
/// The template strategy's scale-and-position search (normalised correlation coefficient,
/// TM_CCOEFF_NORMED), with matchTemplate or through the frequency domain.
#include <vector>

#include <opencv2/core.hpp>

#include "alignment/alignment.hpp"

namespace tintora::alignment::detail {

/// Best match: the correlation, the template scale and the template's top-left corner in
/// unpadded search coordinates (may be negative). `score` stays −1 when no scale fits.
struct TemplateMatch {
    double score = -1.0;
    double scale = 1.0;
    cv::Point location{0, 0};
};

/// `n` evenly spaced values from `lo` to `hi`, both included (i·step + lo, the last set to hi).
std::vector<double> linspace(double lo, double hi, int n);

/// Border pad of the search image: the larger of 30 and a fifth of the template's larger side.
int template_pad(cv::Size template_size);

/// Templates whose larger side exceeds this are searched through the frequency domain under
/// kAuto.
inline constexpr int kExhaustiveMaxSide = 640;

/// Correlates the template, resized to each scale, over the search image padded by
/// `template_pad` (replicated border). Scales whose template is not smaller than the padded
/// search image, or is below 10 pixels, are skipped. A strictly greater score replaces the best,
/// so the first scale wins a tie.
TemplateMatch search_template_scales(const cv::Mat& template_gray, const cv::Mat& search_gray,
                                     const std::vector<double>& scales, TemplateSearch mode);

}  // namespace tintora::alignment::detail

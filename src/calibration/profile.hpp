#pragma once
/// Camera calibration profiles: a colour correction fitted to a photographed 24-patch chart,
/// stored as versioned JSON files in the user's data folder and applied to pictures taken under
/// the same camera and light.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration/reference_chart.hpp"
#include "common/json.hpp"

namespace tintora::calibration {

inline constexpr int kProfileVersion = 1;
/// A fit whose mean residual ΔE00 exceeds this is kept but marked poor.
inline constexpr double kPoorResidual = 5.0;

/// 3 × 3 matrix on linearised values: lin = rgb^gamma per channel, out = sRGB(lin · matrix)
/// (rows of the matrix weight R, G, B of the row vector lin).
struct CorrectionModel {
    std::string type = "3x3";
    std::string linearization = "gamma";
    double gamma = 2.2;
    cv::Matx33d matrix = cv::Matx33d::eye();
};

/// The corrected sRGB colour (0..1) of a camera colour (0..1).
Triple apply_model(const CorrectionModel& model, const Triple& rgb01);

/// Corrects an 8-bit BGR picture in place.
void apply_model(const CorrectionModel& model, cv::Mat& bgr);

struct PatchResult {
    Triple measured_rgb{};   ///< as photographed, 0..255
    Triple corrected_rgb{};  ///< after the correction, 0..255
    Triple expected_rgb{};   ///< the reference's sRGB value, 0..255
    Triple measured_lab{};   ///< CIELAB of the corrected colour
    Triple expected_lab{};   ///< CIELAB of the reference
    double de00 = 0.0;       ///< residual ΔE2000
};

struct CalibrationProfile {
    std::string name;
    std::string created;  ///< local date and time, "YYYY-MM-DD HH:MM:SS"
    CorrectionModel model;
    std::array<cv::Point2f, 4> corners{};  ///< the chart outline in the photo, pixels
    cv::Size image_size;
    std::array<PatchResult, kPatchCount> patches{};
    double mean_de00 = 0.0, max_de00 = 0.0;
    double uncorrected_mean_de00 = 0.0;  ///< the chart as photographed, before the correction
    bool poor = false;
};

/// The chart found in a photo: its outline and the mean colour of each patch (R, G, B, 0..1).
struct ChartDetection {
    std::array<cv::Point2f, 4> corners{};
    cv::Size image_size;
    std::array<Triple, kPatchCount> patch_rgb{};
};

/// Looks for a 24-patch chart in an 8-bit BGR photo; nullopt when none is found.
std::optional<ChartDetection> detect_chart(const cv::Mat& bgr);

/// Fits the correction to the detected patches and measures its residuals.
CalibrationProfile fit_profile(const ChartDetection& chart, std::string name, std::string created);

Json profile_to_json(const CalibrationProfile& p);
/// Reads a profile file's record; throws std::runtime_error when it is not a usable profile.
CalibrationProfile profile_from_json(const Json& j);

/// The short record a list of profiles shows.
Json profile_summary(const CalibrationProfile& p);

}  // namespace tintora::calibration

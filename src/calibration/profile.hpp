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

/// Version 2 records the model chosen by cross-validation and the fit's quality; version 1
/// profiles (gamma + 3 × 3) are read and applied as they always were.
inline constexpr int kProfileVersion = 2;
/// A fit whose residual ΔE00 exceeds this is kept but marked poor.
inline constexpr double kPoorResidual = 5.0;
/// A fit whose cross-validated residual is at most this is "good" (else "fair").
inline constexpr double kGoodResidual = 2.0;
/// Flare (veiling glare lifts the dark patches): the photographed black patch lighter than this
/// L*. Its reference is L* 20.6; a clean camera photographs it within a few units of that.
inline constexpr double kFlareBlackL = 30.0;
/// A channel of the white patch at or above this (0..1), or of the black patch at or below
/// kClippedBlack, was clipped by the camera: those patches no longer tell the tone curve.
inline constexpr double kClippedWhite = 0.99;
inline constexpr double kClippedBlack = 0.01;

/// A colour correction on linearised values: lin = curve(rgb) per channel, out = sRGB(lin ·
/// matrix + offset) (rows of the matrix weight R, G, B of the row vector lin).
/// - "affine": a 3 × 4 fit (matrix and offset); the sRGB curve as its linearisation represents
///   an sRGB camera exactly (identity matrix, no offset).
/// - "3x3": the version 1 model, gamma and matrix without offset.
/// - "none": no correction (the chart was photographed as well as any fit could correct it).
struct CorrectionModel {
    std::string type = "3x3";
    std::string linearization = "gamma";  ///< "gamma" (rgb^gamma) or "srgb" (the sRGB curve)
    double gamma = 2.2;
    cv::Matx33d matrix = cv::Matx33d::eye();
    cv::Vec3d offset{0.0, 0.0, 0.0};
};

/// The corrected sRGB colour (0..1) of a camera colour (0..1).
Triple apply_model(const CorrectionModel& model, const Triple& rgb01);

/// Corrects an 8- or 16-bit BGR picture in place.
void apply_model(const CorrectionModel& model, cv::Mat& bgr);

/// A short description of the model for reports and logs, e.g. "affine 3×4, sRGB curve",
/// "3×3, gamma 2.20", "none".
std::string model_description(const CorrectionModel& model);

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
    /// Leave-one-patch-out residual of the model (each patch judged by a fit without it); the
    /// uncorrected residual when the model is "none".
    double cv_mean_de00 = 0.0;
    double black_l = 0.0;  ///< L* of the photographed black patch (flare)
    std::string quality = "good";  ///< "good", "fair" or "poor"
    /// Why the fit is poor: "clipped_white", "clipped_black", "flare", "residual".
    std::vector<std::string> quality_reasons;
    bool poor = false;  ///< quality == "poor"
};

/// The chart found in a photo: its outline and the mean colour of each patch (R, G, B, 0..1).
struct ChartDetection {
    std::array<cv::Point2f, 4> corners{};
    cv::Size image_size;
    std::array<Triple, kPatchCount> patch_rgb{};
};

/// Looks for a 24-patch chart in an 8-bit BGR photo; nullopt when none is found.
std::optional<ChartDetection> detect_chart(const cv::Mat& bgr);

/// Fits the correction to the detected patches: affine fits on the sRGB curve and on gammas 1.0
/// to 3.0, the one with the least leave-one-patch-out residual, and no correction at all when
/// the chart as photographed is not worse than that. Measures the residuals and the quality.
CalibrationProfile fit_profile(const ChartDetection& chart, std::string name, std::string created);

Json profile_to_json(const CalibrationProfile& p);
/// Reads a profile file's record; throws std::runtime_error when it is not a usable profile.
CalibrationProfile profile_from_json(const Json& j);

/// The short record a list of profiles shows.
Json profile_summary(const CalibrationProfile& p);

}  // namespace tintora::calibration

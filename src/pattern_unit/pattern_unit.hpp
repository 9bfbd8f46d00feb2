#pragma once
/// The pattern unit: does the weave or print structure of a sample match the reference,
/// independently of colour? One entry point, `analyze_and_generate`, runs the enabled analyses
/// (three similarity methods with difference boundaries, structural difference, Fourier and
/// texture analysis), combines the method scores into a composite and a status, writes the
/// pattern PDF and returns `PatternResults` (the service's reply renders them:
/// service/pattern_reply.hpp).
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "common/analysis_context.hpp"
#include "common/analysis_settings.hpp"
#include "common/json.hpp"
#include "common/local_time.hpp"
#include "common/status.hpp"
#include "pattern_unit/boundaries.hpp"
#include "pattern_unit/pattern_report.hpp"
#include "pattern_unit/pattern_summary.hpp"
#include "pattern_unit/fourier_texture.hpp"
#include "pattern_unit/similarity.hpp"
#include "pattern_unit/steps.hpp"
#include "pattern_unit/structural_difference.hpp"
#include "reports/page_kit.hpp"

namespace tintora::pattern_unit {

/// Method names, in the order of `PatternResults::scores`.
inline constexpr const char* kMethodSsim = "Structural SSIM";
inline constexpr const char* kMethodGradient = "Gradient Similarity";
inline constexpr const char* kMethodPhase = "Phase Correlation";
inline constexpr const char* kMethodStructural = "Structural Match";

/// Weight of every method in the composite score. The composite is the weighted sum of the
/// scores present, not their mean: three perfect scores give 75.
inline constexpr double kMethodWeight = 0.25;

/// A temporary folder removed (with its files) when the last owner lets it go (the report kit's).
using TempFolder = reports::TempFolder;

/// Fourier results of the unit: the sample's and the reference's analyses and the spectrum
/// chart of the sample. The top-level values are the sample's. The records carry no
/// `log_magnitude`: the sample's spectrum is kept as what its chart shows and let go, and the
/// reference's is never drawn.
struct FourierResults {
    /// "fft_spectrum.png" in a temporary folder, once `draw_pattern_charts` drew it
    std::filesystem::path spectrum_img_path;
    SpectrumView spectrum;   ///< what the chart draws of the sample's spectrum
    cv::Mat spectrum_chart;  ///< that chart's pixels (BGR), for the report
    std::vector<FourierPeak> peaks;
    FourierAnalysis sample;
    std::optional<FourierAnalysis> ref;
    double fundamental_period = 0.0;
    double dominant_orientation = 0.0;
    double anisotropy = 1.0;
};

/// Texture results of the unit. The chart paths are set by `draw_pattern_charts`.
struct GlcmResults {
    std::optional<GlcmAnalysis> ref;
    std::optional<GlcmAnalysis> sample;
    std::filesystem::path comparison_img_path;  ///< "glcm_comparison.png" (bar chart)
    std::filesystem::path heatmap_img_path;     ///< "glcm_heatmap.png" (the two matrices)
    cv::Mat comparison_chart, heatmap_chart;    ///< those charts' pixels (BGR), for the report
};

/// A full-size result picture, handed over as soon as its step has made it: a scored method's
/// difference picture (blue-green-red, as in `diff_images`) or one of the two boundary pictures
/// of the gradient or phase method (red-green-blue, as in BoundaryResult).
struct ResultPicture {
    enum class Kind { Difference, Outlined, Filled };
    Kind kind;
    const char* method;      ///< kMethodSsim, kMethodGradient or kMethodPhase
    const cv::Mat& picture;  ///< the pixels the results keep, unchanged from now on
};
/// Told of each result picture on the thread of the step that made it; must not block.
using PictureSink = std::function<void(const ResultPicture&)>;

/// What `analyze_patterns` returns. Every member is always present (optionals are the
/// record's nulls).
///
/// The chart PNGs named by `fourier_results->spectrum_img_path` and the two GLCM paths (drawn by
/// `draw_pattern_charts`) live in temporary folders owned by `chart_folders`: they exist while
/// any copy of this record lives and are removed with the last copy. Copy or write what you need (the service's result
/// images) before letting the record go.
struct PatternResults {
    /// Method name → score 0..100, in the order SSIM, gradient, phase, structural; only the
    /// methods that ran and were scored.
    std::vector<std::pair<std::string, double>> scores;
    double composite_score = 0.0;
    Status final_status = Status::Fail;  ///< the composite against the global pattern threshold
    /// Method name → difference picture (8-bit BGR), for the scored SSIM, gradient and phase
    /// methods. Service image name: the method name in lower case, blanks as "_".
    std::vector<std::pair<std::string, cv::Mat>> diff_images;
    std::optional<BoundaryResult> grad_boundary;   ///< whenever gradient similarity ran
    std::optional<BoundaryResult> phase_boundary;  ///< whenever phase correlation ran
    std::optional<StructuralResults> structural_results;
    std::optional<FourierResults> fourier_results;
    std::optional<GlcmResults> glcm_results;
    std::vector<std::shared_ptr<const TempFolder>> chart_folders;
    /// With a picture sink (analyze_patterns' `pictures`) the full-size pictures above are let
    /// go as soon as they are handed over (their entries stay, empty): these are the report's
    /// copies of them, as it places them, by kind and method.
    std::map<std::pair<ResultPicture::Kind, std::string>, std::shared_ptr<const pdf::Image>> placed;

    /// How long each step that ran took, in the order of the unit's step table.
    std::vector<StepTime> step_times;

    /// The score of `method`, or nullopt when it was not scored.
    std::optional<double> score(const std::string& method) const;
};

/// What the unit computes from the reference alone, made once for the pieces of a batch. It
/// applies only to the very picture it was made from (`source`, the same pixels in memory):
/// for any other reference the unit computes its own.
struct PreparedReference {
    cv::Mat source;
    cv::Mat gray;       ///< gray picture of the composited reference
    cv::Mat structure;  ///< its structure picture (empty when no similarity method runs)
    std::optional<FourierAnalysis> fourier;  ///< without `log_magnitude`; when "fourier" is on
    std::optional<GlcmAnalysis> glcm;        ///< when "glcm" is on
    std::optional<StructuralReference> structural;  ///< of `gray`, for samples of its size

    bool serves(const cv::Mat& ref) const {
        return !source.empty() && ref.data == source.data && ref.size() == source.size() &&
               ref.type() == source.type() && ref.step == source.step;
    }
};

/// The reference side of the analyses `settings` enable. A step that fails here is left out
/// (each piece then runs it, and reports its failure, on its own).
PreparedReference prepare_reference(const cv::Mat& ref, const AnalysisSettings& settings);


/// Every enabled analysis, the composite and the final status, without the charts and the PDF.
/// `prepared` (when it serves `ref`) stands in for the reference's own steps. The steps run side
/// by side as far as `limits::kPatternSideBySideBytes` allows. `pictures`, when given, is told
/// of every picture `diff_images`, `grad_boundary` and `phase_boundary` would hold, as it is
/// made; the results keep the report's copies of them instead (`placed`).
PatternResults analyze_patterns(const cv::Mat& ref, const cv::Mat& sample,
                                const AnalysisSettings& settings,
                                const PreparedReference* prepared = nullptr,
                                const PictureSink& pictures = {});

/// Draws the Fourier spectrum chart and the two texture charts of `results` (those present) into
/// temporary folders held by `results.chart_folders`, labelled in the report language. A chart
/// that cannot be drawn is logged ("Error in ...") and its section is left out, as a failed
/// analysis is.
void draw_pattern_charts(PatternResults& results, const AnalysisSettings& settings);
/// What the unit hands to its caller and takes from it while it runs.
struct Handoffs {
    /// Told of each full-size result picture as it is made (see analyze_patterns).
    PictureSink pictures;
    /// Asked at the report step for the input photographs as placed (made beside the unit and
    /// shared with other documents); without it the report makes its own.
    std::function<PlacedInputs()> placed_inputs;
};

/// What the pattern unit hands on: its report, its results and their summary (the record the
/// report was written from, for the reply and the other documents to render too).
struct PatternAnalysis {
    std::filesystem::path report;
    PatternResults results;
    PatternSummary summary;
};

/// Runs the pattern unit on a reference and a sample region image (8-bit BGR or BGRA, any
/// sizes; neither is modified) and writes the pattern PDF at `pdf_path`: the report step draws
/// the charts (draw_pattern_charts), summarises the results once (summarize_pattern) and renders
/// that summary.
/// `context`: the report's ID, time, operator, work details and standard. `is_combined`: the PDF
/// will be merged into the full report (adds the pattern section banner).
/// `handoffs` (optional) passes results on as they are made and takes what was made beside it.
/// Failures of the similarity methods, the boundaries and the report propagate; failures of the
/// structural, Fourier and texture steps are logged ("Error in ...") and leave them out.
PatternAnalysis analyze_and_generate(
    const cv::Mat& ref, const cv::Mat& sample, const AnalysisSettings& settings,
    const AnalysisContext& context, const std::filesystem::path& pdf_path,
    bool is_combined = false, const PreparedReference* prepared = nullptr,
    const Handoffs& handoffs = {});

/// The unit's composite status: Pass at or above the global pattern threshold
/// (`global_pattern_threshold`, else `global_threshold`, else 75.0), Conditional at or above
/// 15 below it, else Fail.
Status judge_composite(double composite, const AnalysisSettings& config);

}  // namespace tintora::pattern_unit


#pragma once
/// The pattern analysis report: an A4 PDF with a title page summarising every pattern score,
/// one section per method, the difference boundaries, the structural difference analysis, the
/// Fourier and texture analyses and the findings, in English or Turkish.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "common/analysis_context.hpp"
#include "common/analysis_settings.hpp"
#include "common/json.hpp"
#include "common/local_time.hpp"
#include "pattern_unit/pattern_summary.hpp"
#include "pdf/pdf.hpp"
#include "reports/page_kit.hpp"

namespace tintora::pattern_unit {

struct PatternResults;

/// The report's status bar: `width` × 28 pt in the status colour, with "Executive Summary:
/// <status>" in the report language, white bold 12 pt, centred.
class ExecutiveSummaryHeader : public reports::SummaryBar {
  public:
    ExecutiveSummaryHeader(Status status, double width, std::string lang = "en");
};

/// The banner that opens the pattern part of the merged report: `width` × 72 pt, a rounded
/// light-blue panel with a blue bar along its bottom, the section title and its subtitle.
class PatternSectionBanner : public pdf::Block {
  public:
    explicit PatternSectionBanner(double width, std::string lang = "en");
    pdf::Size wrap(double avail_width, double avail_height) override;
    void draw(cairo_t* cr, double x, double y) override;
    static constexpr double kHeight = 72;

  private:
    double width_;
    std::string lang_;
};

/// The two input photographs as the report places them, made once by the caller and shared with
/// other documents (the receipt's thumbnails); a null one is made from its picture.
struct PlacedInputs {
    std::shared_ptr<const pdf::Image> ref, sample;
};

/// The block of an input photograph as the report places it (a 3.2 × 2.5 inch box), reduced and
/// encoded now: the picture it holds is what the report embeds, its pixel size that of `picture`.
/// nullptr for an empty picture.
std::shared_ptr<pdf::Image> placed_input(const cv::Mat& picture);

/// The blocks of a method's difference picture (blue-green-red) and of a boundary picture
/// (red-green-blue) as the report places them, reduced now to what it embeds.
std::shared_ptr<pdf::Image> placed_difference(const cv::Mat& picture);
std::shared_ptr<pdf::Image> placed_boundary(const cv::Mat& picture);

/// Writes the pattern PDF at `output_path` from the unit's results, rendering the method
/// statuses, the composite status and the findings of `summary` (summarize_pattern of `results`
/// under `config`). A scored method without its own bounds is judged against the global pattern
/// threshold and 15 below it, as the reply judges it. The report ID, time, operator, work
/// details and standard are the context's. Throws std::runtime_error when the PDF cannot be
/// written.
void write_pattern_report(const cv::Mat& ref_img, const cv::Mat& sample_img,
                          const PatternResults& results, const PatternSummary& summary,
                          const std::filesystem::path& output_path, const AnalysisSettings& config,
                          const AnalysisContext& context, bool is_combined,
                          const PlacedInputs& placed = {});

}  // namespace tintora::pattern_unit

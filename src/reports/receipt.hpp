#pragma once
/// The settings receipt: a one-page, receipt-like record of the settings an analysis ran with,
/// the report sections switched on, thumbnails of the processed pictures and the headline result.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/analysis_context.hpp"
#include "common/analysis_settings.hpp"
#include "common/json.hpp"
#include "common/status.hpp"
#include "common/version.hpp"
#include "pdf/pdf.hpp"

namespace tintora::reports {

/// A labelled picture for the receipt ("Reference", "Sample"); a null block is skipped.
struct ReceiptImage {
    std::string label;
    /// As made by bgr_to_pdf_image; the thumbnail is made from its picture, which may be a
    /// reduced copy (its pixel size, the picture's as given, keeps the proportions).
    std::shared_ptr<const pdf::Image> block;
};

/// What the receipt prints besides the settings.
struct ReceiptData {
    std::vector<ReceiptImage> processed_images;  ///< shown 32 mm wide, proportions kept
    double color_score = 0;                      ///< dual mode, one decimal
    double pattern_score = 0;                    ///< dual mode, one decimal
    double overall_score = 0;                    ///< dual mode, one decimal
    std::optional<Decision> decision;            ///< dual mode; none prints "PENDING"
    Json color_points;                           ///< accepted, not printed
    Json pattern_points;                         ///< accepted, not printed
    std::string software_version = kVersion;     ///< header
    std::string mode = "dual";                   ///< "single" for the single-image layout
};

/// Writes the receipt PDF to `pdf_path`: the header and footer name the context's report ID,
/// operator, date and time. Missing settings print their defaults; a malformed one
/// (a non-numeric `timezone_offset`, a non-text entry in `test_illuminants`, a `thresholds` or
/// `pattern_settings` that is not a record) throws std::invalid_argument; an unwritable path
/// throws std::runtime_error.
void generate_receipt(const std::filesystem::path& pdf_path, const Json& settings,
                      const AnalysisContext& context, const ReceiptData& data);
/// The same from the typed settings of an analysis (its sampling seed printed when known).
void generate_receipt(const std::filesystem::path& pdf_path, const AnalysisSettings& settings,
                      const AnalysisContext& context, const ReceiptData& data);

/// A setting value as the receipt prints it: integers without decimals, reals in their shortest
/// form with ".0" when whole (2.0, 0.1), texts as they are.
std::string receipt_value(const Json& value);

}  // namespace tintora::reports

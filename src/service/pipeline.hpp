#pragma once
/// The road of one analysis, from the posted form to the reply record. The HTTP route and the
/// `tintora analyze` command both call run_analysis.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "color_unit/color_types.hpp"
#include "common/json.hpp"
#include "common/status.hpp"

namespace tintora::storage {
class Connection;
}

namespace tintora::service {

class Progress;
struct PreparedReference;

/// What one analysis found, typed: a batch's row and a queued piece's record are made of it.
/// The figures are the reply's: rounded as it rounds them, absent where it has no number.
struct AnalysisFigures {
    std::string session_id, report_id;
    /// The two-image verdict (none in single-image mode).
    std::optional<Decision> decision;
    std::optional<Status> color_status, pattern_status;
    std::optional<double> color_score, pattern_score;
    std::optional<double> mean_de00, mean_de_cmc;  ///< to 4 places
    std::optional<double> listing_de, ending_de;   ///< the shade uniformity's, when it ran
    std::string shade_number;                      ///< "" without regions
    std::optional<color_unit::Triple> ref_lab, sam_lab;  ///< the regions' mean CIELAB, 4 places
};

/// A completed analysis: its reply record and its figures.
struct AnalysisOutcome {
    Json reply;
    AnalysisFigures figures;
};

/// What one analysis receives: the encoded image files as posted and the two JSON texts.
struct AnalysisInput {
    std::optional<std::string> ref_image;     ///< encoded file bytes; nullopt when not posted
    std::optional<std::string> sample_image;  ///< encoded file bytes; nullopt when not posted
    std::string settings_text = "{}";         ///< the `AnalysisSettings` JSON text
    std::string region_text = "{}";           ///< the `RegionData` JSON text
    bool single_image_mode = false;
    /// Where the analysis writes its files (named by its session id); empty: upload_folder().
    std::filesystem::path output_folder;
    /// The posted file names of the pictures (kept in the history).
    std::string ref_name, sample_name;
    /// Whether the completed analysis is kept in the history, and in which folder (empty: the
    /// user's data folder); `batch_id` ties the pieces of one batch together.
    bool record_history = true;
    std::filesystem::path history_folder;
    std::string batch_id;
    /// Told of every stage; its cancel stops the analysis at the next stage, with the files of
    /// the analysis removed. May be null.
    Progress* progress = nullptr;
    /// A calibration profile file to apply (the command line's --profile FILE); empty: the
    /// settings' `calibration_profile`, if any, names a stored profile.
    std::filesystem::path calibration_file;
    /// A stored standard (its code, or the id of one of its versions) to judge the sample
    /// against instead of a posted reference: resolve_standard puts its picture, region and
    /// bounds in place of `ref_image`, `region_text` and the posted bounds.
    std::string standard;
    bool standard_resolved = false;
    /// Runs in the transaction of the history record with the analysis's figures (a queued piece
    /// marked done); a failure there leaves the analysis unrecorded, and never in the local queue.
    std::function<void(storage::Connection&, const AnalysisFigures&)> record_within;
    /// The reference side already analysed (prepare_reference of an input with the same
    /// reference, settings, region and calibration file); any other input ignores it.
    std::shared_ptr<const PreparedReference> reference;
};

/// A refusal of the input with its HTTP status (400) and the exact reply text.
class AnalysisRejected : public std::invalid_argument {
  public:
    AnalysisRejected(int status, const std::string& message)
        : std::invalid_argument(message), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

/// Puts the stored standard `input.standard` names in place of a posted reference (picture,
/// name, region, bounds; see AnalysisInput::standard). Throws AnalysisRejected: 404 "Standard
/// not found", 409 for a retired standard. Does nothing without a standard.
void resolve_standard(AnalysisInput& input);

/// Where a part of an analysis's merged report lies in it: pages `first` to `last`, 1-based.
struct MergedPart {
    std::string kind;  ///< "color" or "pattern"
    int first = 0, last = 0;
};

/// The colour and pattern reports' pages in the merged report of the analysis `session_id`
/// whose files lie in `folder`, read from those files; a part that lends the merged report no
/// page is left out. Throws std::runtime_error when a file cannot be read.
std::vector<MergedPart> merged_parts(const std::filesystem::path& folder, const std::string& session_id);

/// The reference side of `like` (decoded, cropped, calibrated, and what the colour and pattern
/// units compute from it alone), made once for many pieces against one reference: each
/// piece's outputs are those of its own whole analysis. Nothing when the reference side cannot
/// be made (single-image mode, an unresolved standard, input the analysis refuses): each piece
/// then meets its refusal on its own.
std::shared_ptr<const PreparedReference> prepare_reference(const AnalysisInput& like);

/// The memory a prepared reference holds, and what it spares each piece it serves: all of it,
/// unless the pieces' alignment may replace the reference (then only the decoded pictures).
struct PreparedBytes {
    std::uint64_t held = 0, spared = 0;
};
PreparedBytes prepared_bytes(const PreparedReference& prepared);

/// Runs one whole analysis and returns its reply record and figures. Throws AnalysisRejected for the
/// checked input errors (missing images, bad JSON, undecodable images) and any other exception
/// for failures after that (the route answers those with 500 and the failure's text), and
/// AnalysisCancelled (progress.hpp) when its progress record was cancelled.
AnalysisOutcome run_analysis(const AnalysisInput& input);

}  // namespace tintora::service

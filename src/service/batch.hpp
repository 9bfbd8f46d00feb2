#pragma once
/// One standard against many pieces: every sample is analysed against the same reference with
/// the same settings, each into a folder of its own, and the pieces are sorted into shade groups.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/csv.hpp"
#include "color_unit/color_types.hpp"
#include "common/json.hpp"
#include "service/pipeline.hpp"

namespace tintora::service {

/// One piece to analyse: a file on disk, or bytes already in memory (then `path` is unused).
struct BatchSample {
    std::string name;  ///< the file name shown in the rows
    std::filesystem::path path;
    std::optional<std::string> bytes;
};

/// What a batch receives.
struct BatchRequest {
    std::string batch_id;  ///< empty: a fresh UUID
    std::string reference_name;
    std::string reference_bytes;
    std::vector<BatchSample> samples;
    std::string settings_text = "{}";
    std::string region_text = "{}";
    std::optional<unsigned long long> seed;  ///< posted as `sampling_seed` for every piece
    std::filesystem::path out_dir;           ///< one sub-folder per piece and the batch files
    int jobs = 0;                            ///< pieces analysed at once; 0: automatic_batch_jobs
    bool record_history = true;
    std::filesystem::path history_folder;    ///< empty: the user's data folder
    std::string standard;  ///< a stored standard judged against instead of the reference
};

/// One row of the batch: the piece's verdict, or its error.
struct BatchRow {
    int piece = 0;  ///< 1-based, in the order given
    std::string file;
    std::string decision, color_status, pattern_status;
    std::optional<double> color_score, pattern_score, mean_de00, mean_de_cmc;
    /// Shade within the piece (`sections` → `uniformity`): listing and ending differences.
    std::optional<double> listing_de, ending_de;
    std::string shade_number, shade_group, report_id, session_id, error;
    std::optional<color_unit::Triple> ref_lab, sam_lab;  ///< the regions' mean CIELAB
    std::string folder;                         ///< the piece's sub-folder name
    cv::Mat thumbnail;                          ///< a small BGR picture of the piece
};

/// The batch as it ends.
struct BatchResult {
    std::string batch_id;
    std::string reference;
    double shade_tolerance = 1.0;
    bool uniformity = false;  ///< the rows carry listing and ending (columns after the others)
    std::vector<BatchRow> rows;
    cv::Mat reference_thumbnail;
    std::string summary_pdf;  ///< file name in out_dir; empty when it could not be made
};

/// What every piece of one batch shares: the reference (or the resolved standard's picture) with
/// its name, the settings (with the batch's seed), region and standard, and the reference side
/// analysed once for all of them (see prepare_batch_reference).
struct BatchReference {
    std::string name, bytes;
    std::string settings_text = "{}", region_text = "{}";
    std::string standard;
    std::string batch_id;
    std::shared_ptr<const PreparedReference> prepared;
};

/// The analysis input of one piece, writing into `dir`; the history fields stay the defaults.
AnalysisInput piece_input(const BatchReference& batch, std::string sample_bytes,
                          const std::string& sample_name, const std::filesystem::path& dir);

/// The reference side of the batch, within the memory budget (a reference alone costs what one
/// picture of an analysis does); nothing when it does not fit, or cannot be made. What it holds
/// stays charged to the memory budget for as long as it lives (see charged_reference).
std::shared_ptr<const PreparedReference> prepare_batch_reference(const BatchReference& batch);

/// `prepared` (may be null) with the memory it holds charged to the analyses' budget until its
/// last user lets it go.
std::shared_ptr<const PreparedReference> charged_reference(std::shared_ptr<const PreparedReference> prepared);

/// The estimated memory of one piece against `batch`: that of its whole analysis, less what the
/// prepared reference (charged once for every piece) spares it.
std::uint64_t piece_cost(const BatchReference& batch, std::string_view sample_bytes);

/// Pieces analysed at once when none is asked for: as many as the memory budget holds for the
/// largest of the first pieces (beside `prepared`, when given), and no more than half the cores
/// for pieces up to kSmallPicturePixels with a heap per core (heaps_for_small_pictures), a
/// quarter otherwise (beyond that the pieces' own parallel loops already fill the machine, and
/// more jobs only add memory).
int automatic_batch_jobs(const BatchRequest& request, const PreparedReference* prepared = nullptr);

/// Pixels of the largest picture among the reference and the first pieces (as
/// automatic_batch_jobs looks at them); nullopt when one of them does not say.
std::optional<std::uint64_t> largest_picture_pixels(const BatchRequest& request);

/// Called after each piece: pieces done, pieces in all, the row just finished.
using BatchProgress = std::function<void(int done, int total, const BatchRow& row)>;

/// Analyses every sample against the reference, writes `batch.csv`, `batch.json` and the
/// summary PDF into `out_dir`, and returns the rows. A piece that fails keeps its error in its
/// row; a cancelled batch marks the pieces not started as cancelled. Throws
/// std::invalid_argument when the reference cannot be decoded.
BatchResult run_batch(const BatchRequest& request, const BatchProgress& progress = {},
                      const std::atomic<bool>* cancel = nullptr);

/// The CSV of the rows (header `piece,file,decision,...,error`, RFC 4180, CRLF).
std::string batch_csv(const BatchResult& batch, const CsvForm& form = {});

/// `{"batch_id", "reference", "pieces": [...]}` with the CSV's fields per piece.
Json batch_json(const BatchResult& batch);

/// One row as JSON (the CSV's fields).
Json batch_row_json(const BatchRow& row);

/// The row as it is kept in the shared queue: the CSV's fields and the regions' mean CIELAB
/// (for the shade groups), read back by batch_row_from_record (without its thumbnail).
Json batch_row_record(const BatchRow& row);
BatchRow batch_row_from_record(const Json& record);

/// The verdict fields of a row from the figures of its analysis.
void fill_batch_row(BatchRow& row, const AnalysisFigures& figures);

/// The settings text with `sampling_seed` set to `seed` (unchanged without one, or when the
/// text is not a record).
std::string settings_with_seed(const std::string& text, const std::optional<unsigned long long>& seed);

/// Sorts the measured rows into shade groups (ΔE CMC within `shade_tolerance`).
void assign_shade_groups(BatchResult& batch);

/// Writes the summary PDF into `dir`; its file name, or empty when it could not be made.
std::string write_batch_summary(const BatchResult& batch, const std::filesystem::path& dir,
                                const std::string& lang, double offset);

/// A small BGR picture of an encoded file (empty when it cannot be decoded).
cv::Mat batch_thumbnail(const std::string& bytes);

}  // namespace tintora::service

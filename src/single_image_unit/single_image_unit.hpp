#pragma once
/// Single-image mode: one sample measured on its own at a few sampling points (RGB, XYZ, CIELAB,
/// CMYK under the primary illuminant) and reported in a PDF without a verdict; plus the result
/// images and the reply of the service's single-image mode.
///
/// Every function takes the typed settings of the analysis (`AnalysisSettings`, read once by
/// the service).
/// For the analysis pipeline (single-image mode, after the crop), in one call:
///     Json reply = single_image_unit::run_single_image_mode(proc.sample, settings, folder,
///                                                           sid, report_id, timestamp);
/// which makes the report, the receipt beside it, the result images from the report's charts
/// (`SharedCharts`) and the reply.
/// Chart files of a run live in a folder of their own, so two analyses that share a report ID
/// (it changes once a second) never touch each other's files.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "color_unit/color_summary.hpp"
#include "color_unit/color_types.hpp"
#include "color_unit/sampling.hpp"
#include "color_unit/uniformity.hpp"
#include "common/analysis_settings.hpp"
#include "common/json.hpp"
#include "common/local_time.hpp"
#include "common/version.hpp"
#include "pattern_unit/fourier_texture.hpp"

namespace tintora::single_image_unit {

using color_unit::SamplingPoint;
using color_unit::Triple;

/// Version printed on the report's cover.
inline constexpr const char* kSoftwareVersion = kVersion;

/// One sampling point measured in the sample.
struct PointMeasurement {
    int id = 0;                    ///< point number, from 1
    std::array<int, 2> pos{};      ///< the point (x, y) in full-image pixels
    Triple rgb{};                  ///< mean colour of the patch, R, G, B on 0..255, not rounded
    Triple xyz{};                  ///< XYZ adapted to the primary illuminant, 0..100
    Triple lab{};                  ///< CIELAB against the primary illuminant's white
    std::array<double, 4> cmyk{};  ///< rgb_to_cmyk of the mean colour, 0..1
};

/// How well the cells of a sampling grid pin the sample's colour down. With no reference in
/// this mode, each cell is compared with the cells' mean colour (the mean of their CIELAB).
struct GridRepeatability {
    std::vector<double> cell_de00;  ///< ΔE2000 (1:1:1) of each cell from the mean colour
    color_unit::Repeatability de00;  ///< mean, spread and 95 % interval of cell_de00
    Triple mean_lab{};               ///< the cells' mean CIELAB (primary illuminant)
    Triple sd_lab{};                 ///< sample standard deviation (n − 1) of L*, a*, b*
    /// 95 % interval of each mean, mean ± t(0.975, n − 1) · sd / √n; the mean for one cell.
    Triple ci_low{}, ci_high{};
};

/// The repeatability of grid cells measured by `measure_grid` (at least one).
GridRepeatability grid_repeatability(const std::vector<PointMeasurement>& cells);

/// The grid records of the single-image reply: `repeatability` (cells, mean_de00, sd_de00,
/// ci95_de00 as in dual mode, of the cells' ΔE2000 from their mean colour, and mean_lab,
/// sd_lab, ci95_lab) and `grid_cells` (per cell: id, pos, its outline box and size in
/// full-image pixels, rgb, lab and de00 from the mean colour).
Json grid_reply(const std::vector<PointMeasurement>& cells, const color_unit::SamplingGrid& grid,
                const GridRepeatability& repeatability);

/// What `analyze_and_generate` returns.
struct SingleImageResult {
    std::filesystem::path output_path;           ///< the report written
    std::vector<SamplingPoint> points;           ///< the points measured, full-image pixels
    std::vector<PointMeasurement> measurements;  ///< one per point, in point order
    /// Shade within the piece, when `sections` → `uniformity` asks for it.
    std::optional<color_unit::Uniformity> uniformity;
    /// The cells measured under `sampling_mode` "grid" (points are their centres), else null.
    std::shared_ptr<color_unit::SamplingGrid> grid;
    /// With the grid and at least one cell: how well the cells agree.
    std::optional<GridRepeatability> repeatability;
};

/// Grid sampling of the sample: the region tiled into `region_count` equal-area cells (the
/// colour unit's rule), each measured over all of its pixels like a disk (floating-point mean,
/// XYZ and CIELAB under the primary illuminant); the points are the cells' centres.
struct GridMeasurement {
    std::shared_ptr<color_unit::SamplingGrid> grid;
    std::vector<SamplingPoint> points;
    std::vector<PointMeasurement> measurements;
};
GridMeasurement measure_grid(const cv::Mat& sample, const AnalysisSettings& settings);

/// The colour unit's point test and random draw, shared so both units place points alike.
using color_unit::is_point_valid;
using color_unit::make_points_strict;

/// The points of a single-image analysis: the valid entries of `sampling_points` (records with
/// "x", "y", "isManual" or [x, y] lists; anything else is (0, 0); invalid ones dropped silently)
/// cut to `region_count`, then random points from `make_points_strict` up to `region_count`,
/// drawn with the settings' `draw_seed` when it is set. `sampling_mode` has no effect here
/// ("grid" is measured by `measure_grid` instead).
/// `img_w` × `img_h` is the sample's size (the default of `original_width` /
/// `original_height`). Throws std::invalid_argument for a `region_count` that is not a number
/// or an integer text (`Setting<long long>::converted`), or a region lacking a field of its
/// shape.
std::vector<SamplingPoint> choose_points(const AnalysisSettings& settings, int img_w, int img_h);

/// Measures each point on `sample` (8- or 16-bit BGR or BGRA): the point moved into crop coordinates
/// (minus `crop_offset_x`/`crop_offset_y`) and clamped into the image (the disk is cut by the
/// border, not moved inward); the mean of the disk of radius max(12, ⌊0.04 · min(h, w)⌋) over
/// pixels with alpha above 0, or the centre pixel when none; XYZ adapted to
/// `primary_illuminant` and CIELAB against its white (D65 for a name not in WHITE_POINTS).
std::vector<PointMeasurement> measure_points(const cv::Mat& sample,
                                             const std::vector<SamplingPoint>& points,
                                             const AnalysisSettings& settings);

/// Spectral proxy of one colour (R, G, B in 0..1): one solid red line labelled "Sample";
/// 7 × 3 in at 300 dpi, trimmed to its content.
void plot_single_spectral_proxy(const Triple& mean_rgb, const std::filesystem::path& path);

/// The charts the single-image report and the result images share, each made once on threads
/// of its own while the caller goes on (the report lays out its first pages meanwhile): the
/// Fourier analysis of the sample with its spectrum chart and the RGB histogram chart; with
/// `with_images` also the result images' own pictures (drawn again only where their title
/// differs from the report's, and for a sample whose transparency the report composites).
/// The sample's pixels must stay unchanged while the object lives; its destructor waits for
/// the work and removes the files.
class SharedCharts {
  public:
    SharedCharts(const cv::Mat& sample, const AnalysisSettings& settings, bool with_images);
    ~SharedCharts();
    SharedCharts(const SharedCharts&) = delete;
    SharedCharts& operator=(const SharedCharts&) = delete;

    /// A chart file, or the failure that stopped it (`file` empty, `error` its text).
    struct Chart {
        std::optional<std::filesystem::path> file;
        std::string error;
    };
    /// The Fourier analysis with the report's spectrum chart; on failure `chart.error` holds
    /// the failure of the analysis or of the chart.
    struct Fourier {
        pattern_unit::FourierAnalysis analysis;
        Chart chart;
    };
    /// The report's histogram chart ("hist_single.png", the report's title); waits for it.
    const Chart& report_histogram();
    /// The report's Fourier analysis and spectrum chart ("fft_spectrum_single.png"); waits.
    const Fourier& report_fourier();
    /// Result image "histogram_single", "spectral_single" or "fourier_single" (`with_images`
    /// only); waits for it.
    const Chart& image(std::string_view name);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Writes the single-image report (A4 PDF) to `out_path`: cover, colour tables and the Lab bar
/// chart (when there are measurements), the sample with its points marked, the spectral chart
/// (when `spectral_plot_path` names an existing file), the RGB histogram, the Fourier analysis
/// and the findings, each as the settings' `sections` allow; with grid cells their list and
/// repeatability after the colour tables. Chart files live in folders of
/// this call only and are removed afterwards. The PDF appears at `out_path` only when complete.
/// The histogram and Fourier blocks print their failure and are left out; any other failure
/// throws.
void write_single_report(const cv::Mat& sample_img, const std::vector<PointMeasurement>& measurements,
                   const std::vector<SamplingPoint>& points, const std::filesystem::path& out_path,
                   const AnalysisSettings& settings, const AnalysisContext& context,
                   const std::optional<std::filesystem::path>& spectral_plot_path,
                   SharedCharts* charts = nullptr,
                   const color_unit::Uniformity* uniformity = nullptr,
                   const color_unit::SamplingGrid* grid = nullptr,
                   const GridRepeatability* repeatability = nullptr);

/// The single-image unit's entry point: chooses and measures the points, draws the spectral
/// proxy of their mean colour ("spectral_{report_id}.png" in a run folder beside `output_path`),
/// writes the report and removes the chart. `sample_img_bgr`: the (cropped) sample, 8-bit, 3 or
/// 4 channels; throws std::invalid_argument for anything else. Failures propagate. `charts`:
/// the shared charts of this sample when the caller also writes its result images (made for
/// this call otherwise). `fine_sample`: the sample's 16-bit twin, if any, read for the colour
/// when `lab_precision` "exact" is posted. `sampling_mode` "grid" measures grid cells.
SingleImageResult analyze_and_generate(const cv::Mat& sample_img_bgr,
                                       const AnalysisSettings& settings,
                                       const AnalysisContext& context,
                                       const std::filesystem::path& output_path,
                                       SharedCharts* charts = nullptr,
                                       const cv::Mat& fine_sample = cv::Mat());

/// The result images of single-image mode, written as `folder`/{session_id}_img_{name}.png:
/// "histogram_single", "spectral_single" (mean colour of every pixel, alpha not consulted) and
/// "fourier_single". Returns name → "/api/report_image/{session_id}/{name}" for each image
/// written; a failing image prints "Error saving single …: " with the failure and is left out.
/// With `charts` (made `with_images` from the same sample) the pictures are taken from it.
Json save_single_image_visualizations(const std::string& session_id, const cv::Mat& sample_img_proc,
                                      const AnalysisSettings& settings,
                                      const std::filesystem::path& folder,
                                      SharedCharts* charts = nullptr);

/// The settings receipt of single-image mode: one thumbnail ("Sample", at most 200 × 200 pt),
/// operator = settings `operator` (default "Operator"), mode "single", no scores; the sampling
/// seed is printed when the settings carry the one the points were drawn with.
void generate_single_receipt(const std::filesystem::path& receipt_path,
                             const AnalysisSettings& settings, const AnalysisContext& context,
                             const cv::Mat& sample_img_proc);

/// The decision of a single-image analysis: nothing was compared.
inline constexpr const char* kSingleImageDecision = "COMPLETE";

/// The single-image form of the analysis reply: success, decision kSingleImageDecision, the three scores
/// 0, pdf_url, receipt_url, report_size ("x.xx MB" of `report_pdf`), single_image_mode,
/// session_id, report_id, report_date, report_time, operator, images, fn_full (ID + "T" +
/// "_TR"/"_EN" + ".pdf") and fn_receipt (ID + "_AYARLAR" + suffix + ".pdf").
Json build_single_reply(const AnalysisContext& context, const AnalysisSettings& settings,
                        const std::filesystem::path& report_pdf, const Json& images);

/// What a caller of `run_single_image_mode` may add to the run.
struct SingleImageRun {
    cv::Mat fine_sample;  ///< the sample's 16-bit twin, read for exact CIELAB (empty: none)
    /// Called as each step ends ("single-image report", "receipt", "images"); may throw to stop
    /// the run (the receipt is waited for first).
    std::function<void(std::string_view step)> step_done;
    Json reply_keys = Json::object();  ///< added to the reply before the measured keys
};

/// The points' measurements for the reply (`single_measurements`): `illuminant` (the primary
/// one, of XYZ and CIELAB) and `points`, one record per point in point order with `id`, `pos`
/// and `rgb`, `xyz`, `lab`, `cmyk` unrounded.
Json measurements_json(const SingleImageResult& measured, const AnalysisSettings& settings);

/// Single-image mode after the crop, in order: the report (the context's `files.report`), the
/// receipt (`files.receipt`), the result images and the reply, all in the context's folder.
/// Failures of the report or the receipt propagate; the images never fail the call.
Json run_single_image_mode(const cv::Mat& sample_img_proc, const AnalysisSettings& settings,
                           const AnalysisContext& context, const SingleImageRun& run = {});

}  // namespace tintora::single_image_unit

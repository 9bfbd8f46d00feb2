/*
 * Turns one finished colour analysis into a PDF and a set of chart PNGs. A private builder first
 * starts the charts and photo overlays in the background, then appends page blocks to one story in
 * reading order, collecting each picture at the place where it is printed. The images, results,
 * summary and options are shared by reference between the builder and its background tasks, so
 * they must stay unchanged and alive until those tasks end. The PDF is written from the story, and
 * after that the chart files are waited for. An outer entry point runs the analysis and the
 * summary before the report and cares for the chart folder.
 */
#include "color_unit/color_report.hpp"

#include "reports/work_details.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "color_unit/color_charts.hpp"
#include "color_unit/color_summary.hpp"
#include "color_unit/colorimetry.hpp"
#include "color_unit/comparison.hpp"
#include "color_unit/grid_sampling.hpp"
#include "color_unit/illuminants.hpp"
#include "color_unit/sampling.hpp"
#include "color_unit/shade_direction.hpp"
#include "color_unit/shade_report.hpp"
#include "color_unit/textile_report.hpp"
#include "common/numbers.hpp"
#include "common/settings.hpp"
#include "common/stop_point.hpp"
#include "pdf/pdf.hpp"
#include "reports/colour_management.hpp"
#include "reports/findings.hpp"
#include "reports/page_kit.hpp"
#include "reports/recommendations.hpp"
#include "reports/translations.hpp"

namespace tintora::color_unit {

namespace {

namespace fs = std::filesystem;
namespace kit = reports;
using pdf::Align;
using pdf::BlockPtr;
using pdf::Color;
using pdf::VAlign;

// Sizes in this file are written in inches and multiplied by this factor on their way to the PDF
// layer.
constexpr double kIn = pdf::kInch;
constexpr double kFrameWidth = kit::FRAME_WIDTH;  // 495.28

// Every key of the report's configuration, read once with this reader's defaults.
struct ReportOptions {
    // Section switches by key; `build()` and the blocks ask them before printing, and
    // `start_charts` must ask the same ones.
    Sections sections;
    // The value "Operator" doubles as "nobody named": `details_table` prints a translatable word
    // for it, while another name is printed as it stands.
    std::string operator_name = "Operator";
    double timezone_offset = 3.0;
    int crop_offset_x = 0;
    int crop_offset_y = 0;
    std::string lang = "en";
    bool merged_page_numbers = false;  ///< the page numbers are drawn over the merged report
    bool translate_all = false;        ///< Turkish reports translate the kept English texts too
    // Only printed, on the cover and in the details table; the figures come ready from the results
    // and the summary, so changing it here alters no number.
    std::string primary_illuminant = "D65";
    std::vector<std::pair<std::string, std::string>> colour_rows;  ///< profile and calibration

    // Asks with true as the fallback, so sections asked through here are opt-out. `build()` asks
    // for the textile tolerances with false directly, which makes that section opt-in.
    bool on(std::string_view key) const { return sections.on(key, true); }
};

// A crop offset as whole pixels; values beyond any picture size are held at a bound instead of
// overflowing the conversion.
int pixel_offset(double v) {
    // The check has to come before the clamp: NaN compares false with both bounds, would pass
    // through `std::clamp` unchanged, and converting it to int is undefined.
    if (!std::isfinite(v)) throw std::invalid_argument("crop offset is not a finite number");
    // Cuts toward zero, so 12.9 becomes 12 and -12.9 becomes -12. The bound of 1e9 fits a 32-bit
    // int, so 1e12 ends as 1000000000.
    return static_cast<int>(std::clamp(std::trunc(v), -1e9, 1e9));
}

// Collects settings and context into one plain value that the builder reads from several threads
// without locking, as nothing writes to it afterwards. The order in which rows are appended to
// `colour_rows` is the order in which they appear at the end of the cover's details table.
ReportOptions read_options(const AnalysisSettings& cfg, const AnalysisContext& context) {
    ReportOptions o;
    o.sections = cfg.report.sections;
    o.operator_name = context.operator_name;
    o.timezone_offset = cfg.report.timezone_offset.value;
    o.crop_offset_x = pixel_offset(cfg.sampling.crop_offset_x.get());
    o.crop_offset_y = pixel_offset(cfg.sampling.crop_offset_y.get());
    o.merged_page_numbers = cfg.report.merged_page_numbers.value;
    o.translate_all = cfg.report.translate_all.value;
    // Narrows the language to "tr" or "en". It must be set before the calls below, which pass it
    // on to get their labels and values in the report's language.
    o.lang = reports::is_turkish(cfg.report.report_lang.value) ? "tr" : "en";
    o.primary_illuminant = cfg.report.primary_illuminant.value;
    o.colour_rows = reports::colour_management_rows(context.color_management, o.lang);
    for (auto& row : reports::lab_precision_rows(cfg, o.lang)) o.colour_rows.push_back(std::move(row));
    for (auto& row : reports::work_detail_rows(cfg, context, o.lang)) o.colour_rows.push_back(std::move(row));
    for (auto& row : reports::standard_rows(context, o.lang)) o.colour_rows.push_back(std::move(row));
    // A draft standard adds one more row, with the notice as its label and the state as its value;
    // an empty notice means there is nothing to tell and adds no row.
    if (const std::string notice = reports::draft_standard_notice(context, o.lang); !notice.empty())
        o.colour_rows.emplace_back(notice, reports::Translator(o.lang)("standard_state_draft"));
    return o;
}

std::string f2(double v) {
    return fixed(v, 2);
}

using TextRows = std::vector<std::vector<std::string>>;

// The kit's table from rows of plain text (cells print exactly as given).
std::shared_ptr<pdf::Table> text_table(const TextRows& rows, std::vector<double> widths) {
    // Builds each row of cells from an iterator range, which converts string by string. The widths
    // are given per column, so a caller that adds a column to its rows must add a width too.
    std::vector<std::vector<pdf::Cell>> cells;
    cells.reserve(rows.size());
    for (const auto& row : rows) cells.emplace_back(row.begin(), row.end());
    return kit::make_table(std::move(cells), std::move(widths));
}

// Builds the story of one report.
class ReportBuilder {
  public:
    // The pictures, results, summary and options are kept as references, so the caller must keep
    // them alive for as long as the builder exists, including the time its background tasks run.
    // The folder, report id and timestamp are copies of its own.
    ReportBuilder(const cv::Mat& ref, const cv::Mat& sample, const ColorResults& res,
                  const ColorSummary& summary, const ReportOptions& opt, const fs::path& temp_dir,
                  std::string report_id, LocalDateTime ts)
        : ref_(ref),
          sample_(sample),
          res_(res),
          sum_(summary),
          o_(opt),
          temp_dir_(temp_dir),
          report_id_(std::move(report_id)),
          ts_(ts),
          tr_(opt.lang, opt.translate_all) {}

    // Fills `story_` from front to back, so the order of the calls is the order of the pages.
    // Charts are started first to be drawn while the tables are laid out. Call it once: the story
    // is moved out at the end, and the photo future it reads can be taken only one time.
    // `finish_charts` has to follow before the chart files are used.
    std::vector<BlockPtr> build() {
        // Without sampled regions there are no rows to list or average, and `lab_scatter_chart`
        // and `lab_bars_chart` throw on an empty list, so the sections built on regions are left
        // out.
        const bool regions = !res_.reg_stats.empty();
        start_charts(regions);
        cover();
        visual_comparison();
        // All three conditions are needed: `standard_tolerance` dereferences both the judgement
        // and the tolerance without asking again, and draws its chart from the first check.
        if (sum_.standard && sum_.standard_tolerance && !sum_.standard->checks.empty()) standard_tolerance();
        if (o_.on("color_spaces") && regions) color_metrics();
        if (o_.on("diff_metrics") && regions) difference_metrics();
        if (o_.sections.on("textile_tolerances", false) && regions)
            for (BlockPtr& b : textile_tolerance_blocks(res_, o_.lang, method() == "cmc"))
                add(std::move(b));
        if (res_.print)
            for (BlockPtr& b : print_color_blocks(*res_.print, o_.lang)) add(std::move(b));
        if (res_.uniformity)
            for (BlockPtr& b : uniformity_blocks(*res_.uniformity, o_.lang)) add(std::move(b));
        if (o_.on("illuminant_analysis") && regions) illuminants();
        if (o_.on("visualizations")) visualizations();
        if (o_.on("recommendations_color")) recommendations();
        return std::move(story_);
    }

  private:
    // The charts and the two overlays depend on nothing but the inputs, and each chart is drawn
    // on a figure of its own, so all of them are made side by side while the tables are laid
    // out; each is collected (and its failure rethrown) where the report places it. A chart's
    // pixels go into the report as drawn; its file is written beside (the result images copy
    // it). The heat map of two full-size photographs is by far the slowest.
    void start_charts(bool regions) {
        // One after the other, so only one full-size copy exists at a time.
        photos_ = async_stoppable([this] {
            BlockPtr ref = overlay_photo(ref_);
            return std::pair{ref, overlay_photo(sample_)};
        });
        // The conditions from here on mirror those under which the sections call `collect_chart`.
        // A section that asks for a chart not launched here ends the report with a logic_error, so
        // change both places together.
        if (!o_.on("visualizations")) return;
        // Each chart ends as its picture block at exactly w × h inches (stretched, not fitted),
        // reduced and encoded for the file on the chart's own thread.
        // `map`: a map of the pictures under a title and a colour bar, stored like a photograph
        // (see kit::mark_as_map).
        auto launch = [this](const char* file, double w_in, double h_in,
                             std::function<Chart()> make, bool map = false) {
            // A chart has two results: its picture block, handed over through this promise, and
            // the end of its task, held in `done`. The promise sits in a shared_ptr because a
            // promise can only be moved, while the task must also work where callables are copied.
            auto block = std::make_shared<std::promise<BlockPtr>>();
            // `std::map` keeps references to its elements valid when others are inserted, so `run`
            // stays good while later charts are added. Only the launching thread touches the map;
            // the task itself works with the promise and its captured values.
            ChartRun& run = charts_[file];
            run.block = block->get_future().share();
            run.done = async_stoppable([this, file, w_in, h_in, make, block, map] {
                // Declared outside the try block because the same pixels are needed once more
                // below, for the PNG file.
                cv::Mat drawn;
                try {
                    Chart chart = make();
                    drawn = render_chart(chart);
                    cv::Mat bgr;
                    cv::cvtColor(drawn, bgr, cv::COLOR_BGRA2BGR);  // what the PNG file holds
                    auto image = std::make_shared<pdf::Image>(std::move(bgr), w_in * kIn,
                                                              h_in * kIn, pdf::Fit::Stretch);
                    if (map) kit::mark_as_map(*image);
                    image->encode_now();
                    // Handing the block over before the PNG is written lets the page layout go on
                    // without waiting for the disk.
                    block->set_value(std::move(image));
                } catch (...) {
                    // A drawing failure goes both ways: through the promise to the section that
                    // collects the chart, and by the rethrow into `done`. Without the first, the
                    // section would see only a broken promise in place of the real error.
                    block->set_exception(std::current_exception());
                    throw;
                }
                // Past this point the block has already been delivered, so a failure to write the
                // file shows up in `done` alone and is reported by `finish_charts`.
                write_chart_png(drawn, temp_dir_ / file);
            });
        };
        // The texts inside the charts stay English unless every text is to be Turkish.
        ChartTexts texts;
        // Both structs start with their English defaults, which is what the charts get when the
        // condition below does not hold.
        LabAxisLabels axes;
        if (tr_.all_turkish()) {
            // Filled by position, so the order must follow the members of `ChartTexts`: reference,
            // sample, wavelength, intensity, spectral title, value, count. Swapping two would
            // still compile and put the wrong words on the chart.
            texts = {t("reference"), t("sample"), t("chart_wavelength"), t("chart_intensity"),
                     t("chart_spectral_title"), t("value"), t("count")};
            axes = {t("chart_a_axis"), t("chart_b_axis")};
        }
        // `lab_block` collects these two charts. It runs under the same switches, with regions
        // present, and asks for "visualizations" itself.
        if (regions && o_.on("color_spaces") && o_.on("lab")) {
            const std::string ref = t("reference"), sam = t("sample");
            // The labels are captured by value because the task can still run after this scope has
            // ended and its local strings are gone.
            launch("lab_scatter.png", 4.5, 3.5, [this, ref, sam, axes] {
                return lab_scatter_chart(res_.reg_stats, ref, sam, t("lab_scatter_title"), axes);
            });
            launch("lab_bars.png", 4.5, 2.8, [this, ref, sam] {
                return lab_bars_chart(res_.reg_stats, ref, sam, t("lab_components_mean"));
            });
        }
        if (regions && o_.on("spectral")) {
            launch("spec.png", 6, 2.6,
                   [ref = sum_.means.ref_rgb01, sam = sum_.means.sam_rgb01, texts] {
                       return spectral_proxy_chart(ref, sam, texts);
            });
        }
        if (o_.on("histograms")) {
            launch("hist_dual.png", 6.5, 2.5, [this, texts] {
                return rgb_histograms_dual_chart(ref_, sample_, t("ref_rgb_histogram"),
                                                 t("sample_rgb_histogram"), texts);
            });
        }
        if (o_.on("visual_diff")) {
            // The distance map is computed inside the task as well, so the calling thread does not
            // wait for it. The true at the end marks the picture as a map, which is stored like a
            // photograph instead of like line art.
            launch("hm.png", 6, 3, [this] {
                return heatmap_chart(lab_distance_map(ref_, sample_),
                                     tr_.kept("de_heatmap", "ΔE Heatmap"));
            }, true);
        }
    }

    // The finished chart `file`.
    BlockPtr collect_chart(const char* file) {
        // Looks the name up with `find`, because `operator[]` would add an empty entry whose
        // future is not valid. The `get` waits until the chart is drawn, not until its file is
        // written, and rethrows a drawing failure. As the future is a shared one, a chart may be
        // collected more than once.
        auto it = charts_.find(file);
        if (it == charts_.end()) throw std::logic_error(std::string("chart not drawn: ") + file);
        return it->second.block.get();
    }

  public:
    /// Waits for the chart files; a chart that could not be written fails the report.
    void finish_charts() {
        // `get` makes a future invalid, so the check lets this be called again without harm. The
        // first failure met, in order of file name, is thrown and leaves the later charts unasked.
        for (auto& [file, run] : charts_)
            if (run.done.valid()) run.done.get();
    }

  private:
    std::string t(std::string_view key) const { return tr_(key); }
    // Null blocks are dropped here, so a helper may return nothing instead of a block.
    void add(BlockPtr b) {
        if (b) story_.push_back(std::move(b));
    }
    // Adds blocks that are to stay on one page, so a heading is not parted from its table. With
    // "rgb" off and "lab" on, for instance, the pending "color_metrics" heading lands above the
    // first Lab table; later groups find no heading pending and print without one.
    void group(std::vector<BlockPtr> blocks) {
        // A pending section heading goes on top of the first group that follows it.
        if (pending_heading_) {
            blocks.insert(blocks.begin(), std::move(pending_heading_));
            pending_heading_.reset();
        }
        add(pdf::keep_together(std::move(blocks)));
    }
    BlockPtr h1(std::string_view text) const { return pdf::text_paragraph(text, kit::StyleH1); }
    BlockPtr h2(std::string_view text) const { return pdf::text_paragraph(text, kit::StyleH2); }
    BlockPtr small(std::string_view text) const {
        return pdf::text_paragraph(text, kit::StyleSmall);
    }

    // ---- cover page ------------------------------------------------------------------------

    const std::string& method() const { return sum_.verdict.method; }
    // The ΔE2000 verdict is a status line of its own unless the ΔE CMC or a CSI method governs.
    bool de00_governs() const {
        // Any method key other than these three counts as ΔE2000, so a new method with a verdict
        // of its own has to be added here as well as in `score_lines`.
        return method() != "cmc" && method() != "csi" && method() != "csi2000";
    }
    Status cover_verdict() const { return sum_.verdict.status; }
    double de_score() const { return sum_.verdict.de_score; }
    // Taken from the status of the similarity index itself, which `score_lines` uses when that
    // index is the headline figure.
    Color csi_color() const { return kit::color_of(sum_.csi_status); }

    // The summary bar and the score lines read the same verdict, so the cover's colour and its
    // numbers tell one story. The page break at the end makes the visual comparison start on a new
    // page.
    void cover() {
        kit::add_cover_head(story_, t("color_report_title"), t("cover_company"),
                            t("cover_subtitle"),
                            t("primary_illuminant") + ": " + o_.primary_illuminant, kit::KIT_COLOR,
                            pdf::Fit::Stretch);
        add(pdf::spacer(0.4 * kIn));
        add(details_table());
        add(pdf::spacer(0.4 * kIn));
        add(std::make_shared<kit::SummaryBar>(cover_verdict(), kFrameWidth, o_.lang));
        add(pdf::spacer(0.1 * kIn));
        score_lines();
        add(pdf::spacer(0.15 * kIn));
        add(de_overview_table());
        add(pdf::page_break());
    }

    // The two grey stripes below are set by row number, 1 for the time and 3 for the illuminant.
    // Further rows therefore belong after the fixed ones, as the colour rows do; inserting one
    // near the top would move the stripes to the wrong lines.
    BlockPtr details_table() const {
        std::vector<std::vector<pdf::Cell>> rows{
            {t("details"), ""},
            {t("generated_on"), format_time(ts_, "%Y-%m-%d %H:%M:%S")},
            {t("operator"), o_.operator_name == "Operator" ? tr_.kept("operator", o_.operator_name)
                                                          : o_.operator_name},
            {t("primary_illuminant"), o_.primary_illuminant},
            {t("report_id"), report_id_},
            {t("software_version"), std::string(kit::SOFTWARE_VERSION)},
        };
        for (const auto& [label, value] : o_.colour_rows) rows.push_back({label, value});
        auto table = std::make_shared<pdf::Table>(std::move(rows),
                                                  std::vector<double>{2.0 * kIn, 3.0 * kIn});
        pdf::TableStyle s;
        // Cells are addressed as {column, row} counted from 0, with -1 for the last one, so {0, 0}
        // to {-1, 0} is the heading row and {0, 1} to {-1, -1} is everything below it.
        s.background({0, 0}, {-1, 0}, Color::hex("#BDC3C7"))
            .text_color({0, 0}, {-1, 0}, pdf::colors::black)
            .font({0, 0}, {-1, 0}, pdf::fonts().bold, 10)
            .top_padding({0, 0}, {-1, 0}, 6)
            .bottom_padding({0, 0}, {-1, 0}, 6)
            .font({0, 1}, {-1, -1}, pdf::fonts().regular, 9)
            .left_padding({0, 1}, {-1, -1}, 5)
            .right_padding({0, 1}, {-1, -1}, 5)
            .background({0, 1}, {-1, 1}, pdf::colors::whitesmoke)
            .background({0, 3}, {-1, 3}, pdf::colors::whitesmoke)
            .grid({0, 0}, {-1, -1}, 0.25, Color::hex("#CCCCCC"))
            .valign({0, 0}, {-1, -1}, VAlign::Middle);
        table->set_style(s);
        table->h_align = Align::Center;
        return table;
    }

    // Prints the governing method's figure in large type and the others in small type below. The
    // styles are copies, so the changes made here do not reach other paragraphs that use the
    // shared ones.
    void score_lines() {
        pdf::ParagraphStyle primary = pdf::default_styles().heading2;
        primary.font_name = pdf::fonts().bold;
        primary.alignment = Align::Center;
        primary.font_size = 14;
        primary.space_after = 4;
        pdf::ParagraphStyle secondary = kit::StyleSmall;
        secondary.alignment = Align::Center;
        secondary.font_size = 9;
        secondary.space_after = 6;

        std::string line1, line2;
        const std::string csi = f2(res_.csi_value);
        // One branch for each method, the last serving ΔE2000. Here the colour follows the index's
        // own status, while the other branches use the cover verdict. An index of 92.5 prints as
        // "92.50 / 100".
        if (method() == "csi") {
            primary.text_color = csi_color();
            line1 = t("color_similarity_index") + ": " + csi + " / 100";
            line2 = "ΔE2000 " + t("average") + ": " + f2(res_.mean_de00) + " (" +
                    tr_.kept("score", "Score") + ": " + fixed(de_score(), 1) + ")";
        } else if (method() == "csi2000") {
            primary.text_color = kit::color_of(cover_verdict());
            line1 = "CSI2000: " + fixed(sum_.verdict.score, 1) + " / 100";
            line2 = "CSI: " + csi + " | ΔE2000 " + tr_.kept("score", "Score") + ": " +
                    fixed(de_score(), 1);
        } else if (method() == "cmc") {
            const std::string& label = sum_.verdict.label;
            primary.text_color = kit::color_of(cover_verdict());
            line1 = label + " " + t("score") + ": " + fixed(sum_.verdict.score, 1) + " / 100";
            line2 = label + " " + t("average") + ": " + f2(res_.textile.mean_de_cmc) + " | " +
                    t("color_similarity_index") + ": " + csi + " / 100";
        } else {
            primary.text_color = kit::color_of(cover_verdict());
            line1 = "ΔE2000 " + tr_.kept("score", "Score") + ": " + fixed(de_score(), 1) + " / 100";
            line2 = t("color_similarity_index") + ": " + csi + " / 100";
        }
        add(pdf::text_paragraph(line1, primary));
        add(pdf::text_paragraph(line2, secondary));
    }

    // The order of the series fixes the rows: ΔE76 is 1, ΔE94 is 2 and ΔE2000 is 3. With the
    // status in column 5, the cell coloured below is {5, 3}; reordering the series would colour
    // another one.
    BlockPtr de_overview_table() const {
        std::vector<std::vector<std::string>> rows{
            {tr_.kept("metric", "Metric"), t("average"), t("std_dev"), t("minimum"), t("maximum"),
             t("status")}};
        const DeStatistics& d = sum_.de_stats;
        const std::pair<const char*, const SeriesStats*> series[] = {
            {"ΔE76", &d.de76}, {"ΔE94", &d.de94}, {"ΔE2000", &d.de00}};
        for (const auto& [name, stats] : series) {
            std::vector<std::string> row{name};
            if (sum_.measured) {
                for (double v : {stats->mean, stats->std, stats->min, stats->max})
                    row.push_back(f2(v));
            } else {
                // Without a measurement the four statistics are dashes, so that zeros are not read
                // as a perfect match. Four is the number of columns between the name and the
                // status.
                row.insert(row.end(), 4, "-");
            }
            // Under another governing tolerance the ΔE2000 verdict is information only.
            row.push_back(stats != &d.de00 ? ""
                          : de00_governs() ? tr_.kept_status(res_.overall_status)
                                           : t("informational"));
            rows.push_back(std::move(row));
        }
        auto table =
            text_table(rows, {1.2 * kIn, 1.0 * kIn, 1.0 * kIn, 1.0 * kIn, 1.0 * kIn, 1.5 * kIn});
        pdf::TableStyle s;
        s.background({0, 0}, {-1, 0}, Color::hex("#BDC3C7"));
        if (de00_governs())
            s.background({5, 3}, {5, 3}, kit::color_of(res_.overall_status))
                .text_color({5, 3}, {5, 3}, pdf::colors::white)
                .font({5, 3}, {5, 3}, pdf::fonts().bold);
        table->set_style(s);
        return table;
    }

    // ---- A: visual comparison --------------------------------------------------------------

    // A photograph with the sampling circles, fitted into the overlay box, reduced at once to the
    // pixels the file embeds (the full-size copy goes right away) and encoded. The circles are
    // drawn on a clear layer over the plain photograph, which the pattern part shows too.
    BlockPtr overlay_photo(const cv::Mat& img) const {
        // A picture that cannot be turned into a block gives null here, which is passed on as an
        // empty photo instead of going on to the marks.
        auto photo = kit::bgr_to_pdf_image(img, 3.2 * kIn, 2.5 * kIn);
        if (!photo) return nullptr;
        photo->encode_now();
        // Overlay points in crop coordinates, not clamped.
        std::vector<SamplingPoint> pts;
        // The points are shifted by the crop offset to fit the picture shown: with an offset of
        // (120, 80), a point at (500, 300) is drawn at (380, 220). A point left of or above the
        // crop gets negative coordinates.
        for (const SamplingPoint& p : res_.points)
            pts.push_back({p.x - o_.crop_offset_x, p.y - o_.crop_offset_y, p.is_manual});
        // The layer has the photograph's full size, so the marks can be placed in its pixel
        // coordinates. All four channels are zero, alpha included, which leaves it transparent
        // wherever nothing is drawn.
        const cv::Mat clear(img.size(), CV_8UC4, cv::Scalar::all(0));
        // Grid sampling shows its cells and leaves `pts` unused; otherwise each point gets a
        // circle with the sampling radius `r`.
        return kit::marked_photo(photo, res_.grid ? overlay_cells(clear, *res_.grid)
                                                  : overlay_circles(clear, pts, res_.r));
    }

    void visual_comparison() {
        // Waits for both overlays and rethrows a failure from making them. The future can be read
        // only once, so this block can be printed only once per report.
        const auto [ref_photo, sam_photo] = photos_.get();

        pdf::ParagraphStyle caption = kit::StyleSmall;
        caption.font_name = pdf::fonts().bold;
        caption.alignment = Align::Center;
        std::vector<std::vector<pdf::Cell>> rows{
            {pdf::Cell(ref_photo), pdf::Cell(sam_photo)},
            {pdf::Cell(pdf::text_paragraph(t("reference"), caption)),
             pdf::Cell(pdf::text_paragraph(t("sample"), caption))}};
        auto table = std::make_shared<pdf::Table>(std::move(rows),
                                                  std::vector<double>{3.5 * kIn, 3.5 * kIn});
        pdf::TableStyle s;
        s.align({0, 0}, {-1, -1}, Align::Center).valign({0, 0}, {-1, -1}, VAlign::Middle);
        table->set_style(s);
        group({h1(t("visual_comparison")), table, pdf::spacer(0.2 * kIn)});
    }

    // Against a stored standard: where the sample falls in the standard's tolerance, under
    // each of its illuminants.
    void standard_tolerance() {
        const Tolerance& tol = *sum_.standard_tolerance;
        const ToleranceJudgement& j = *sum_.standard;
        // Drawn here on the calling thread, not among the launched charts, so it leaves no PNG
        // file behind. The picture shows the first check only, while the table below has a row for
        // every check.
        Chart chart = tr_.all_turkish() ? tolerance_chart(tol, j.checks.front(), t("standard_tolerance_title"), "ΔL*, ΔC*, ΔH*")
                                        : tolerance_chart(tol, j.checks.front());
        cv::Mat bgr;
        cv::cvtColor(render_chart(chart), bgr, cv::COLOR_BGRA2BGR);
        auto picture = std::make_shared<pdf::Image>(std::move(bgr), 6.4 * kIn, 3.0 * kIn, pdf::Fit::Contain);
        // Builds the text of one difference; `i` picks ΔL*, ΔC* or ΔH* as 0, 1 or 2. A value of
        // 0.42 against a limit of 1 reads "0.42 / 1.00" with the word for within or beyond in
        // brackets; where no limit is set, the value stands alone.
        auto limit = [&](size_t i, double value, const ToleranceCheck& c) {
            std::string text = f2(value);
            if (tol.box[i])
                text += " / " + f2(*tol.box[i]) + " (" + t(c.within[i] == false ? "standard_beyond" : "standard_within") + ")";
            return text;
        };
        std::vector<std::vector<std::string>> rows{
            {t("standard_illuminant"), tolerance_label(tol), "ΔL*", "ΔC*", "ΔH*", t("status")}};
        for (const ToleranceCheck& c : j.checks)
            rows.push_back({c.illuminant, f2(c.delta_e) + " / " + f2(tol.pass) + " / " + f2(tol.conditional),
                            limit(0, c.delta_lch[0], c), limit(1, c.delta_lch[1], c), limit(2, c.delta_lch[2], c),
                            tr_.kept_status(c.status)});
        auto table = text_table(rows, {0.9 * kIn, 1.6 * kIn, 1.2 * kIn, 1.2 * kIn, 1.2 * kIn, 0.9 * kIn});
        pdf::TableStyle s;
        s.align({0, 0}, {-1, -1}, Align::Center);
        for (std::size_t i = 0; i < j.checks.size(); ++i) {
            // Row 0 is the heading, so check `i` stands in table row `i` + 1.
            const int row = static_cast<int>(i) + 1;
            s.text_color({5, row}, {5, row}, kit::color_of(j.checks[i].status));
        }
        table->set_style(s);
        group({h1(t("standard_tolerance_title")), picture, small(t("standard_ellipse_caption")),
               pdf::spacer(0.1 * kIn), table, pdf::spacer(0.2 * kIn)});
    }

    // ---- B: colour metrics -----------------------------------------------------------------

    void color_metrics() {
        // The heading is held back instead of added, since it is not yet known which of the four
        // blocks below are switched on. `group` puts it on top of the first that prints.
        pending_heading_ = h1(t("color_metrics"));
        if (o_.on("rgb")) rgb_block();
        if (o_.on("lab")) lab_block();
        if (o_.on("xyz")) xyz_block();
        if (o_.on("cmyk")) cmyk_block();
        pending_heading_.reset();  // none of the sub-blocks printed: no heading either
    }

    void rgb_block() {
        const std::string R = t("reference"), S = t("sample");
        std::vector<std::vector<std::string>> rows{
            {t("region"), t("point"), R + " R", S + " R", R + " G", S + " G", R + " B", S + " B"}};
        for (const RegionRecord& r : res_.reg_stats) {
            // The conversion drops the fraction and does not round, so 127.9 prints as 127.
            auto whole = [](double v) { return std::to_string(static_cast<long long>(v)); };
            rows.push_back({std::to_string(r.id),
                            "(" + std::to_string(r.pos[0]) + ", " + std::to_string(r.pos[1]) + ")",
                            whole(r.ref.rgb255[0]), whole(r.sam.rgb255[0]), whole(r.ref.rgb255[1]),
                            whole(r.sam.rgb255[1]), whole(r.ref.rgb255[2]),
                            whole(r.sam.rgb255[2])});
        }
        std::vector<double> widths{0.6 * kIn, 1.2 * kIn};
        widths.insert(widths.end(), 6, 0.8 * kIn);
        auto table = text_table(rows, widths);
        pdf::TableStyle s;
        // Reference and sample stand side by side for each channel, so each tint covers two
        // columns: 2 and 3 for R, 4 and 5 for G, 6 and 7 for B. Row 1 as the start leaves the
        // heading untinted.
        s.background({2, 1}, {3, -1}, kit::BG_LIGHT_RED)
            .background({4, 1}, {5, -1}, kit::BG_LIGHT_GREEN)
            .background({6, 1}, {7, -1}, kit::BG_LIGHT_BLUE);
        table->set_style(s);
        group({h2(t("rgb_values")), table, pdf::spacer(0.15 * kIn)});
    }

    // Prints the mean Lab values with their differences, the check against the bounds, a text
    // drawn from that check and, if wanted, the two Lab charts. The numbers come from the
    // summary's `LabCheck`; what is computed here is chroma and hue angle for display.
    void lab_block() {
        const LabCheck& lab = sum_.lab;
        const Triple& ref = lab.mean_ref;
        const Triple& sam = lab.mean_sam;
        const Triple& thr = lab.bounds;
        const Triple& diff = lab.delta;

        {
            const std::string names[3] = {t("lab_row_lightness"), t("lab_row_red_green"),
                                          t("lab_row_yellow_blue")};
            std::vector<std::vector<std::string>> rows{{t("component"), t("reference"), t("sample"),
                                                        t("difference"), t("interpretation")}};
            for (int i = 0; i < 3; ++i)
                rows.push_back({names[i], f2(ref[i]), f2(sam[i]), fixed_signed(diff[i]),
                                interpret_lab_diff(diff[i], thr[i], o_.lang)});
            // Chroma and hue: the reference's and the sample's C* and hue angle, ΔC* and ΔH*.
            const ShadeDirection& d = lab.direction;
            // Picks the word for a signed difference. Within the noise bound on either side it
            // gives "-", so that a tiny change is not named as a direction.
            auto word = [&](const char* up, const char* down, double v) {
                return std::fabs(v) > kDirectionNoiseBound
                           ? t(std::string("direction_") + (v > 0 ? up : down))
                           : std::string("-");
            };
            // Chroma is the length of the (a*, b*) vector: a* = 3 and b* = 4 give 5.00. ΔC* is
            // taken from the shade direction and not worked out again from the rounded texts.
            rows.push_back({t("lab_row_chroma"), f2(std::hypot(ref[1], ref[2])),
                            f2(std::hypot(sam[1], sam[2])), fixed_signed(d.dC),
                            word("brighter", "duller", d.dC)});
            std::string hue_word = "-";
            // The direction's words cover more than hue, so this keeps the one that begins with
            // "hue_"; `rfind` with position 0 tests just the start of the word. With no such word
            // the dash stays.
            for (const std::string& w : d.words)
                if (w.rfind("hue_", 0) == 0) hue_word = t("direction_" + w);
            // The two middle cells are angles in degrees, but the difference is ΔH*, a distance in
            // Lab units. It need not equal one angle minus the other.
            rows.push_back({t("lab_row_hue"), hue_angle(ref), hue_angle(sam), fixed_signed(d.dH),
                            hue_word});
            auto table = text_table(rows, {1.5 * kIn, 1.2 * kIn, 1.2 * kIn, 1.0 * kIn, 1.5 * kIn});
            group({h2(t("lab_detailed_analysis")), table, pdf::spacer(0.06 * kIn),
                   pdf::text_paragraph(direction_sentence(d, o_.lang), kit::StyleBody),
                   pdf::spacer(0.15 * kIn)});
        }

        // One bound with its measured value, shared by the table and the text below so that both
        // name the same failures.
        struct Check {
            std::string name;
            double value, threshold;
            bool pass;
        };
        // The pass flags come from the summary and are not decided again here, so the report
        // cannot disagree with it. The differences are made absolute because the bounds limit
        // their size, whatever the sign.
        const std::vector<Check> checks{
            {"ΔL*", std::fabs(diff[0]), thr[0], lab.within[0]},
            {"Δa*", std::fabs(diff[1]), thr[1], lab.within[1]},
            {"Δb*", std::fabs(diff[2]), thr[2], lab.within[2]},
            {t("overall_magnitude"), lab.magnitude, lab.magnitude_bound, lab.magnitude_within}};
        // Under the ΔE CMC method the Lab bounds are information beside the verdict, not one.
        const bool lab_informs = method() == "cmc";
        {
            std::vector<std::vector<std::string>> rows{
                {t("parameter"), t("threshold"), t("actual_value"),
                 t(lab_informs ? "for_information" : "status")}};
            for (const Check& c : checks)
                rows.push_back({c.name, "≤ " + fixed(c.threshold, 1), f2(c.value),
                                lab_informs ? t(c.pass ? "within_bound" : "over_bound")
                                            : tr_.status(pass_or_fail(c.pass))});
            auto table = text_table(rows, {1.8 * kIn, 1.2 * kIn, 1.2 * kIn, 1.5 * kIn});
            pdf::TableStyle s;
            // The 4 must match the number of entries in `checks`. When the bounds only inform, no
            // cell is coloured, as a red or green cell would look like a verdict.
            for (int i = 0; i < 4 && !lab_informs; ++i) {
                s.background({3, i + 1}, {3, i + 1}, kit::color_of(pass_or_fail(checks[i].pass)))
                    .text_color({3, i + 1}, {3, i + 1}, pdf::colors::white)
                    .font({3, i + 1}, {3, i + 1}, pdf::fonts().bold);
            }
            table->set_style(s);
            group({h2(t("lab_quality_assessment")), table, pdf::spacer(0.15 * kIn)});
        }
        {
            std::string text;
            std::vector<std::string> failed;
            // Each failed bound becomes a phrase such as "ΔL* (1.53 > 1.0)", with the value to two
            // decimals and the bound to one; the loop further down joins them with commas.
            for (const Check& c : checks)
                if (!c.pass)
                    failed.push_back(c.name + " (" + f2(c.value) + " > " + fixed(c.threshold, 1) +
                                     ")");
            if (failed.empty()) {
                text = t("within_tight_tol");
            } else {
                text = t("lab_fail_prefix");
                for (std::size_t i = 0; i < failed.size(); ++i) text += (i ? ", " : "") + failed[i];
                text += ". " + t("lab_review_action");
                // Only the text about exceeded bounds gets this prefix, to keep it from reading as
                // a rejection when ΔE CMC decides.
                if (lab_informs) text = t("for_information") + ": " + text;
            }
            group({h2(t("lab_recommendations")), pdf::text_paragraph(text, kit::StyleBody),
                   pdf::spacer(0.15 * kIn)});
        }

        // The charts exist only if "visualizations" was on when they were launched, so this test
        // must stay in front of both `collect_chart` calls.
        if (o_.on("visualizations")) {
            group({h2(t("lab_visualizations")), collect_chart("lab_scatter.png"),
                   pdf::spacer(0.1 * kIn)});
            group({collect_chart("lab_bars.png"), pdf::spacer(0.15 * kIn)});
        }
    }

    // The hue angle h_ab in degrees (0..360), "-" for a colour without chroma.
    static std::string hue_angle(const Triple& lab) {
        // With a* and b* both exactly zero there is no direction to measure; `atan2` would return
        // 0 and the report would show it as a real hue.
        if (lab[1] == 0.0 && lab[2] == 0.0) return "-";
        // `atan2` gives -180 to 180 degrees, and negative angles are moved up by a full turn: a* =
        // -1 and b* = -1 give -135, printed as 225.0°.
        double h = std::atan2(lab[2], lab[1]) * 180.0 / M_PI;
        if (h < 0) h += 360.0;
        return fixed(h, 1) + "°";
    }

    // Writes the sign out for positive values and zero too, so 1.5 becomes "+1.50" and 0 becomes
    // "+0.00". The sign is read from the formatted text, which already carries a minus where one
    // is due.
    static std::string fixed_signed(double v) {
        std::string s = fixed(v, 2);
        if (s[0] != '-') s.insert(s.begin(), '+');
        return s;
    }

    void xyz_block() {
        const std::string R = t("reference"), S = t("sample");
        std::vector<std::vector<std::string>> rows{
            {t("region"), R + " X", R + " Y", R + " Z", S + " X", S + " Y", S + " Z"}};
        for (const RegionRecord& r : res_.reg_stats)
            rows.push_back({std::to_string(r.id), f2(r.ref.xyz[0]), f2(r.ref.xyz[1]),
                            f2(r.ref.xyz[2]), f2(r.sam.xyz[0]), f2(r.sam.xyz[1]),
                            f2(r.sam.xyz[2])});
        // The region column first, then six equal ones for X, Y and Z of the reference and of the
        // sample.
        std::vector<double> widths{0.8 * kIn};
        widths.insert(widths.end(), 6, 1.0 * kIn);
        group({h2(t("xyz_values")), text_table(rows, widths), pdf::spacer(0.15 * kIn)});
    }

    void cmyk_block() {
        const std::string R = t("reference"), S = t("sample");
        std::vector<std::vector<std::string>> rows{{t("region"), R + " C", R + " M", R + " Y",
                                                    R + " K", S + " C", S + " M", S + " Y",
                                                    S + " K"}};
        for (const RegionRecord& r : res_.reg_stats) {
            std::vector<std::string> row{std::to_string(r.id)};
            // The inks are stored as fractions and printed in percent: 0.253 becomes 25.3.
            // Reference values come first, then the sample's, as in the heading.
            for (double v : r.ref.cmyk) row.push_back(fixed(v * 100.0, 1));
            for (double v : r.sam.cmyk) row.push_back(fixed(v * 100.0, 1));
            rows.push_back(std::move(row));
        }
        std::vector<double> widths{0.6 * kIn};
        widths.insert(widths.end(), 8, 0.8 * kIn);
        group({h2(t("cmyk_values")), text_table(rows, widths), pdf::spacer(0.2 * kIn)});
    }

    // ---- C: difference metrics -------------------------------------------------------------

    void difference_metrics() {
        {
            std::vector<std::vector<std::string>> rows{
                {t("region"), "ΔE76", "ΔE94", "ΔE2000", t("status")}};
            for (const RegionRecord& r : res_.reg_stats)
                rows.push_back(
                    {std::to_string(r.id), f2(r.de76), f2(r.de94), f2(r.de00),
                     tr_.kept_status(r.status)});
            auto table = text_table(rows, {1.0 * kIn, 1.5 * kIn, 1.5 * kIn, 1.5 * kIn, 1.5 * kIn});
            pdf::TableStyle s;
            // The colours are set by row number, so this loop must run over the regions in the
            // same order as the one that filled the table.
            for (std::size_t i = 0; i < res_.reg_stats.size(); ++i) {
                const int row = static_cast<int>(i) + 1;
                s.background({4, row}, {4, row}, kit::color_of(res_.reg_stats[i].status))
                    .text_color({4, row}, {4, row}, pdf::colors::white);
            }
            table->set_style(s);
            group({h1(t("diff_metrics")), table, pdf::spacer(0.2 * kIn)});
        }
        {
            std::vector<std::vector<std::string>> rows{
                {t("metric"), t("average"), t("std_dev"), t("minimum"), t("maximum"), t("status")}};
            const DeStatistics& d = sum_.de_stats;
            const std::pair<std::string, const SeriesStats*> series[] = {
                {t("de_76_label"), &d.de76},
                {t("de_94_label"), &d.de94},
                {t("de_2000_label"), &d.de00}};
            for (const auto& [name, st] : series) {
                // Comparing addresses finds the ΔE2000 series without relying on its translated
                // name. Its row carries the overall status only while ΔE2000 governs; the other
                // rows are marked as information.
                rows.push_back({name, f2(st->mean), f2(st->std), f2(st->min), f2(st->max),
                                st == &d.de00 && de00_governs()
                                    ? tr_.status(res_.overall_status)
                                    : t("informational")});
            }
            auto table = text_table(
                rows, {1.5 * kIn, 0.9 * kIn, 0.9 * kIn, 0.9 * kIn, 0.9 * kIn, 1.2 * kIn});
            pdf::TableStyle s;
            // The condition matches the one that filled the cell, so a cell that says
            // "informational" is not painted as a verdict. Row 3 is ΔE2000 because it is the third
            // series.
            if (de00_governs())
                s.background({5, 3}, {5, 3}, kit::color_of(res_.overall_status))
                    .text_color({5, 3}, {5, 3}, pdf::colors::white)
                    .font({5, 3}, {5, 3}, pdf::fonts().bold);
            table->set_style(s);
            const std::string metric = de00_governs() ? "ΔE2000" : sum_.verdict.label;
            group({h2(t("de_summary_statistics")), small(t("decision_metric") + ": " + metric),
                   table, pdf::spacer(0.2 * kIn)});
        }
        // Set only when the summary has repeatability figures; `repeatability` dereferences them
        // without a further test.
        if (sum_.repeatability) repeatability();
    }

    // Grid sampling: how well the cells pin the mean down.
    void repeatability() {
        const Repeatability& r = *sum_.repeatability;
        const std::vector<std::vector<std::string>> rows{
            {t("parameter"), t("value")},
            {t("grid_cells"), std::to_string(r.cells)},
            {t("mean_de00_cells"), f2(r.mean)},
            {t("sd_de00_cells"), f2(r.sd)},
            {t("ci95_mean_de00"), f2(r.ci_low) + " – " + f2(r.ci_high)}};
        auto table = text_table(rows, {3.2 * kIn, 2.0 * kIn});
        pdf::TableStyle s;
        // Starts at row 1, so the heading keeps the table's own alignment and only the parameter
        // names below it move to the left.
        s.align({0, 1}, {0, -1}, Align::Left);
        table->set_style(s);
        group({h2(t("repeatability")), small(t("repeatability_note")), table,
               pdf::spacer(0.2 * kIn)});
    }

    // ---- D: illuminants --------------------------------------------------------------------

    void illuminants() {
        // Under the ΔE CMC method each row is judged by its mean ΔE CMC, shown beside the others.
        const bool cmc = method() == "cmc";
        // Heading, rows and widths each get one extra column under ΔE CMC, placed before the
        // status. All three must change together, and `col` below with them.
        std::vector<std::string> head{t("illuminant"), tr_.kept("mean_de2000", "Mean ΔE2000"),
                                      t("csi")};
        if (cmc) head.push_back(t("mean_de_cmc") + " " + sum_.verdict.label);
        head.push_back(t("status"));
        std::vector<std::vector<std::string>> rows{head};
        for (const IlluminantRow& row : sum_.report_illuminants) {
            std::vector<std::string> cells{row.name, f2(row.mean_de00), f2(row.csi)};
            if (cmc) cells.push_back(f2(row.mean_de_cmc));
            cells.push_back(tr_.kept_status(row.status));
            rows.push_back(std::move(cells));
        }
        auto table = text_table(rows, cmc ? std::vector<double>{1.5 * kIn, 1.5 * kIn, 1.2 * kIn,
                                                                1.6 * kIn, 1.2 * kIn}
                                          : std::vector<double>{2.0 * kIn, 2.0 * kIn, 1.5 * kIn,
                                                                1.5 * kIn});
        // Position of the status column: 4 with the extra ΔE CMC column, 3 without it.
        const int col = cmc ? 4 : 3;
        pdf::TableStyle s;
        s.align({0, 0}, {-1, -1}, Align::Center);
        for (std::size_t i = 0; i < sum_.report_illuminants.size(); ++i) {
            const int row = static_cast<int>(i) + 1;
            const Status status = sum_.report_illuminants[i].status;
            s.text_color({col, row}, {col, row}, kit::color_of(status));
            // A pass is set in bold as well as in colour; other statuses get the colour alone.
            if (status == Status::Pass) s.font({col, row}, {col, row}, pdf::fonts().bold);
        }
        table->set_style(s);
        group({pdf::spacer(0.3 * kIn), h1(t("illuminant_analysis")),
               small(t("illuminant_analysis") + " - " +
                     (cmc ? sum_.verdict.label : t("color_similarity_index"))),
               pdf::spacer(0.1 * kIn), table, pdf::spacer(0.3 * kIn)});
    }

    // ---- E: visualizations -----------------------------------------------------------------

    void visualizations() {
        add(pdf::spacer(0.3 * kIn));
        pending_heading_ = h1(t("visualizations"));
        // Repeats the condition under which "spec.png" was launched. Without regions that chart
        // was not started, and collecting it would throw.
        if (o_.on("spectral") && !res_.reg_stats.empty()) {
            group({h2(t("spectral_analysis_proxy")), small(t("spectral_proxy_note")),
                   collect_chart("spec.png"), pdf::spacer(0.2 * kIn)});
        }
        if (o_.on("histograms")) {
            // `pdf::paragraph` reads markup, needed here for the italics, so the translated text
            // is escaped first; otherwise a "<" or "&" in it would be taken for markup.
            pdf::ParagraphStyle note = kit::StyleSmall;
            group(
                {h2(t("histograms_title")), collect_chart("hist_dual.png"),
                 pdf::spacer(0.1 * kIn),
                 pdf::paragraph("<i>" + pdf::escape(t("histogram_interpretation")) + "</i>", note),
                 pdf::spacer(0.2 * kIn)});
        }
        if (o_.on("visual_diff")) {
            group({h2(t("visual_diff_analysis")), collect_chart("hm.png"),
                   pdf::spacer(0.5 * kIn)});
        }
        // No sub-block printed: the heading stands alone.
        if (pending_heading_) add(std::move(pending_heading_));
    }

    // ---- F: findings -----------------------------------------------------------------------

    void recommendations() {
        // The findings come from the summary alone, so they rest on the same figures as the pages
        // before. The title uses a translator of its own, because it is kept in the
        // recommendations' text domain.
        add(pdf::spacer(0.3 * kIn));
        const reports::Recommendations& rec = color_findings(sum_);
        for (BlockPtr& b : reports::findings_blocks(
                 rec.findings, rec.conclusion_text, rec.conclusion_status,
                 reports::Translator(o_.lang, false, reports::TextDomain::Recommendations)("title_recommendations"), o_.lang, o_.translate_all))
            add(std::move(b));
    }

    // These four and the options are borrowed, not owned, and the background tasks read them
    // through `this`. For that reason the builder must not be moved or copied while a task runs.
    const cv::Mat& ref_;
    const cv::Mat& sample_;
    const ColorResults& res_;
    const ColorSummary& sum_;
    const ReportOptions& o_;
    fs::path temp_dir_;
    std::string report_id_;
    LocalDateTime ts_;
    reports::Translator tr_;
    std::vector<BlockPtr> story_;
    // A section heading waiting for its first block; null when none is due. `group` uses it up,
    // and the section that set it clears or prints what is left, so it does not slip into the next
    // section.
    BlockPtr pending_heading_;
    struct ChartRun {
        std::shared_future<BlockPtr> block;  ///< the chart as drawn, ready for the file
        std::future<void> done;              ///< drawn and its file written
    };
    // Declared last so that they are destroyed first: a chart or overlay still running when
    // another block fails is waited for before the images and records it reads go away.
    std::map<std::string, ChartRun> charts_;
    std::future<std::pair<BlockPtr, BlockPtr>> photos_;
};

}  // namespace

// Checks its inputs before any task is started, so a bad call fails without leaving files. The
// chart PNGs go to `temp_dir` and the PDF to `out_path`, which is also returned.
fs::path write_color_report(const cv::Mat& ref_img_bgr, const cv::Mat& sample_img_bgr,
                            const ColorResults& analysis_data, const ColorSummary& summary,
                            const fs::path& out_path, const AnalysisSettings& config,
                            const AnalysisContext& context, const fs::path& temp_dir) {
    if (ref_img_bgr.empty() || sample_img_bgr.empty())
        throw std::invalid_argument("Invalid image inputs");
    if (out_path.empty()) throw std::invalid_argument("colour report needs an output path");
    // Must be declared before the builder, which keeps a reference to it: locals are destroyed in
    // reverse order, so the options outlive the builder and the tasks it may still be waiting for.
    const ReportOptions opt = read_options(config, context);
    const LocalDateTime& ts = context.timestamp;

    ReportBuilder builder(ref_img_bgr, sample_img_bgr, analysis_data, summary, opt, temp_dir,
                          context.report_id, ts);
    const std::vector<BlockPtr> story = builder.build();

    // The report prints page numbers of its own unless they are to be drawn over the merged report
    // later; otherwise pages would carry two numbers.
    pdf::Document doc =
        kit::make_document(kit::make_header_footer(ts, std::nullopt, opt.lang, kit::KIT_COLOR,
                                                     !opt.merged_page_numbers));
    doc.title = reports::Translator(opt.lang)("color_report_title");
    doc.author = "Corvanta";

    kit::build_into_place(doc, out_path, story);
    // Comes after the PDF, so a chart file that cannot be written makes the call throw although
    // the PDF has been built. It must also come before the return, since the caller may copy or
    // delete the chart folder right afterwards.
    builder.finish_charts();
    return out_path;
}

// Gives the file name under which `start_charts` saves a chart. The names on the right must match
// those passed to `launch`, or a caller would look for a file that is not there. The comparison is
// exact, and an unknown name gives an empty string.
std::string report_chart_file(std::string_view image_name) {
    static const std::pair<std::string_view, const char*> kFiles[] = {
        {"spectral", "spec.png"},
        {"histograms", "hist_dual.png"},
        {"lab_scatter", "lab_scatter.png"},
        {"lab_bars", "lab_bars.png"}};
    for (const auto& [name, file] : kFiles)
        if (name == image_name) return file;
    return "";
}

// Runs analysis, summary and report in that order, each step working on the result of the one
// before. The returned value holds the results, the summary and the report's path; errors from any
// step pass through to the caller.
ColorAnalysis analyze_and_generate(
    const cv::Mat& ref_image, const cv::Mat& sample_image, const AnalysisSettings& config,
    const AnalysisContext& context, const fs::path& output_path, const fs::path& chart_dir,
    const FinePictures& fine, const PreparedReference* prepared) {
    if (ref_image.empty() || sample_image.empty())
        throw std::invalid_argument("Invalid image inputs");
    ColorAnalysis out;
    out.results = analyze_color(ref_image, sample_image, config, fine, prepared);
    out.summary = summarize_color(out.results, config, context);
    // Charts in a folder of their own, removed afterwards, unless the caller keeps them.
    std::optional<kit::TempFolder> own;
    // The temporary folder exists only when no chart folder was given. It lives until this
    // function returns, which is late enough because `write_color_report` waits for its chart
    // files.
    if (chart_dir.empty()) own.emplace("tintora_color_");
    // The report gets the sample picture kept in the results, not the one passed in, so that
    // photos, histograms and heat map show the picture that goes with the analysis.
    write_color_report(ref_image, out.results.modified_sample, out.results, out.summary,
                       output_path, config, context, own ? own->path() : chart_dir);
    out.report = output_path;
    return out;
}

}  // namespace tintora::color_unit

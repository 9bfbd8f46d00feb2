// The single-image report (`write_single_report`).
#include <cmath>
#include <stdexcept>
#include <utility>

#include "charts/charts.hpp"
#include "color_unit/color_charts.hpp"
#include "color_unit/grid_sampling.hpp"
#include "color_unit/shade_report.hpp"
#include "common/log.hpp"
#include "common/numbers.hpp"
#include "pattern_unit/fourier_texture.hpp"
#include "pdf/pdf.hpp"
#include "reports/colour_management.hpp"
#include "reports/findings.hpp"
#include "reports/page_kit.hpp"
#include "reports/recommendations.hpp"
#include "reports/translations.hpp"
#include "single_image_unit/single_image_unit.hpp"
#include "single_image_unit/deferred_block.hpp"
#include "single_image_unit/work_dir.hpp"

namespace tintora::single_image_unit {

namespace fs = std::filesystem;
namespace kit = tintora::reports;
namespace cu = tintora::color_unit;
using pdf::BlockPtr;
using pdf::CellRef;

namespace {

// PDF lengths are in points, 72 to the inch. Sizes in this code are written in inches and
// multiplied by this, so a spacer of 0.5 * kIn is 36 points high.
constexpr double kIn = 72.0;
// The header subtitle stays English in both languages.
constexpr const char* kHeaderSubtitle = "Single Image Analysis Report";

// Text lookup for one report: the language and the translator built from it. Members are
// initialised in declaration order, so l is moved into lang first and t is then built from lang,
// not from the emptied parameter. Blocks laid out later hold references to this object, so it must
// outlive the build of the document.
struct Texts {
    std::string lang;
    kit::Translator t;
    Texts(std::string l, bool translate_all) : lang(std::move(l)), t(lang, translate_all) {}
    std::string operator()(std::string_view key) const { return t(key); }
};

std::string d2(double v) {
    return fixed(v, 2);
}

// Population statistics of one component over the measurements.
struct Stats {
    double mean = 0, stdev = 0, min = 0, max = 0;
};
// Two passes over component k of the Lab values: the first finds mean, minimum and maximum, the
// second sums squared distances from the finished mean. ms must not be empty, as the first element
// is read and the sums are divided by the size. The divisor is n, not n - 1: for 50 and 52 the
// mean is 51 and the deviation is sqrt(2 / 2) = 1, where n - 1 would give 1.41.
Stats stats_of(const std::vector<PointMeasurement>& ms, int k) {
    Stats s;
    // Both limits start at a measured value and not at 0, because a* and b* can be negative: with
    // -5 and -3 a maximum that started at 0 would stay there.
    s.min = s.max = ms.front().lab[k];
    for (const auto& m : ms) {
        s.mean += m.lab[k];
        s.min = std::min(s.min, m.lab[k]);
        s.max = std::max(s.max, m.lab[k]);
    }
    s.mean /= static_cast<double>(ms.size());
    for (const auto& m : ms) s.stdev += (m.lab[k] - s.mean) * (m.lab[k] - s.mean);
    s.stdev = std::sqrt(s.stdev / static_cast<double>(ms.size()));
    return s;
}

std::vector<double> inches(std::initializer_list<double> w) {
    std::vector<double> out;
    for (double v : w) out.push_back(v * kIn);
    return out;
}

// Takes the size in inches and converts it to points here, so callers pass plain inches, without
// kIn.
BlockPtr image_file(const fs::path& path, double w_in, double h_in) {
    auto img = pdf::Image::from_file(path, w_in * kIn, h_in * kIn, pdf::Fit::Stretch);
    img->h_align = pdf::Align::Center;
    return img;
}

// Works on a copy, so the shared StyleSmall is not changed for the other paragraphs that use it.
pdf::ParagraphStyle italic_small() {
    pdf::ParagraphStyle s = kit::StyleSmall;
    s.italic = true;
    return s;
}

// The cover's subtitle: 9/12 grey #7F8C8D, regular, left, italic.
pdf::ParagraphStyle cover_subtitle_style() {
    pdf::ParagraphStyle s = kit::StyleSmall;
    s.name = "CoverSubtitle";
    s.font_size = 9;
    s.leading = 12;
    s.text_color = pdf::Color::hex("#7F8C8D");
    s.font_name = kit::PDF_FONT_REGULAR;
    s.alignment = pdf::Align::Left;
    s.italic = true;
    return s;
}

std::shared_ptr<pdf::Table> details_table(const Texts& t, const LocalDateTime& ts,
                                          const std::string& op, const std::string& illuminant,
                                          const std::string& report_id,
                                          const AnalysisSettings& settings,
                                          const AnalysisContext& context) {
    // The first row is the heading and the next five are fixed. The rows for colour management and
    // Lab precision are appended after them, as many as those functions return, so the length of
    // the table is not known in advance.
    std::vector<std::vector<pdf::Cell>> rows = {
        {t("details"), ""},          {t("generated_on"), format_time(ts, "%Y-%m-%d %H:%M:%S")},
        {t("operator"), op},         {t("primary_illuminant"), illuminant},
        {t("report_id"), report_id}, {t("software_version"), kSoftwareVersion},
    };
    for (const auto& [label, value] : kit::colour_management_rows(context.color_management, t.lang))
        rows.push_back({label, value});
    for (const auto& [label, value] : reports::lab_precision_rows(settings, t.lang))
        rows.push_back({label, value});
    auto table = std::make_shared<pdf::Table>(std::move(rows), inches({2.0, 3.0}));
    pdf::TableStyle st;
    // Cells are addressed as {column, row} and -1 stands for the last one, so {0, 0} to {-1, 0} is
    // the whole heading row and {0, 1} to {-1, -1} is everything below it, including the appended
    // rows.
    st.background({0, 0}, {-1, 0}, kit::NEUTRAL_L)
        .text_color({0, 0}, {-1, 0}, pdf::colors::black)
        .font({0, 0}, {-1, 0}, kit::PDF_FONT_BOLD, 10)
        .top_padding({0, 0}, {-1, 0}, 6)
        .bottom_padding({0, 0}, {-1, 0}, 6)
        .font({0, 1}, {-1, -1}, kit::PDF_FONT_REGULAR, 9)
        .left_padding({0, 1}, {-1, -1}, 5)
        .right_padding({0, 1}, {-1, -1}, 5);
    // With the heading as row 0, these are the generation time, the illuminant and the software
    // version. Appended rows start at 6 and get no stripe.
    for (int row : {1, 3, 5}) st.background({0, row}, {-1, row}, pdf::colors::whitesmoke);
    st.grid({0, 0}, {-1, -1}, 0.25, pdf::Color::hex("#CCCCCC"))
        .valign({0, 0}, {-1, -1}, pdf::VAlign::Middle);
    table->set_style(st);
    table->h_align = pdf::Align::Center;
    return table;
}

// The Lab means with one standard deviation as error bars, 5 × 3 in at 150 dpi.
void plot_lab_bar(const std::vector<PointMeasurement>& ms, const std::string& title,
                  const fs::path& path) {
    namespace ch = tintora::charts;
    std::vector<double> means, errs;
    // k runs over L*, a* and b* in the order of the lab array; the bar colours and tick labels
    // below follow the same order and must change with it.
    for (int k = 0; k < 3; ++k) {
        const Stats s = stats_of(ms, k);
        means.push_back(s.mean);
        errs.push_back(s.stdev);
    }
    ch::Figure fig(5, 3);
    auto& ax = fig.axes();
    ax.bar({0, 1, 2}, means,
           {.colors = {ch::Color::hex("#3498DB"), ch::Color::hex("#E74C3C"),
                       ch::Color::hex("#F1C40F")},
            .width = 0.5,
            .edge_color = ch::Color::parse("white"),
            .edge_width = 0.5,
            .yerr = errs,
            .capsize = 4});
    ax.set_xticks({0, 1, 2}, {"L*", "a*", "b*"});
    ax.set_title(title, {.size = 11, .bold = true});
    ax.grid({.axis = ch::Which::Y, .alpha = 0.15});
    fig.tight_layout();
    fig.save_png(path, {.dpi = 150, .tight_bbox = true});
}

// The story under construction, with the one-time "Visualizations" heading.
class Story {
  public:
    explicit Story(const Texts& t) : t_(t) {}
    void add(BlockPtr b) { blocks_.push_back(std::move(b)); }
    // The blocks of a group are meant to stay on one page, so that a heading does not part from
    // the table or picture under it.
    void group(std::vector<BlockPtr> blocks) { add(pdf::keep_together(std::move(blocks))); }
    /// Puts the "Visualizations" heading at the front of `blocks` if it has not been used yet.
    void with_visualizations_heading(std::vector<BlockPtr>& blocks) {
        // The exchange in take_visualizations_heading sets the flag and hands back its old value,
        // so the first call sees false and returns true, and later calls return false. Call this
        // before the blocks go to group(), since the heading has to be inside the same group as
        // its first picture.
        if (take_visualizations_heading())
            blocks.insert(blocks.begin(), pdf::text_paragraph(t_("visualizations"), kit::StyleH1));
    }
    /// True when the "Visualizations" heading is still to be printed (it is then taken).
    bool take_visualizations_heading() { return !std::exchange(viz_heading_used_, true); }
    std::vector<BlockPtr>& blocks() { return blocks_; }

  private:
    const Texts& t_;
    std::vector<BlockPtr> blocks_;
    bool viz_heading_used_ = false;
};

// The cover is laid out from top to bottom in the order of these calls and ends with a page break,
// so whatever the report adds next starts on a new page.
void add_cover(Story& story, const Texts& t, const LocalDateTime& ts, const std::string& op,
               const std::string& illuminant, const std::string& report_id,
               const AnalysisSettings& settings, const AnalysisContext& context) {
    story.add(pdf::spacer(0.5 * kIn));
    // Without a logo both the picture and the gap under it are left out, so the title moves up.
    if (auto logo = kit::pick_logo()) {
        auto img = pdf::Image::from_file(*logo, 2.0 * kIn, 2.0 * kIn, pdf::Fit::Stretch);
        img->h_align = pdf::Align::Center;
        story.add(img);
        story.add(pdf::spacer(0.3 * kIn));
    }
    story.add(pdf::text_paragraph(t("single_image_title"), kit::StyleTitle));
    story.add(pdf::spacer(0.15 * kIn));
    story.add(pdf::text_paragraph(t("cover_company"), kit::StyleH2));
    story.add(pdf::spacer(0.08 * kIn));
    story.add(pdf::text_paragraph(t("cover_subtitle"), cover_subtitle_style()));
    story.add(pdf::spacer(0.2 * kIn));
    story.add(kit::badge(t("primary_illuminant") + ": " + illuminant, kit::BLUE1));
    story.add(pdf::spacer(0.4 * kIn));
    story.add(details_table(t, ts, op, illuminant, report_id, settings, context));
    story.add(pdf::page_break());
}

// Adds the tables of the colour sections that are switched on, in the order RGB, Lab, XYZ, CMYK.
// ms must not be empty, since the Lab part calls stats_of. The file at lab_bar_path is written
// only when the Lab and the visualizations sections are both on.
void add_color_values(Story& story, const Texts& t, const std::vector<PointMeasurement>& ms,
                      const Sections& sections, const std::string& illuminant,
                      const fs::path& lab_bar_path) {
    auto on = [&](const char* key) { return sections.on(key, true); };
    // Shared by the lambdas below through capture by reference. The first table that is shown puts
    // the section heading in its own group and sets this, whichever section it belongs to; if all
    // four colour sections are off, no heading is printed.
    bool metrics_heading_used = false;
    auto heading_block = [&](std::vector<BlockPtr>& blocks) {
        if (metrics_heading_used) return;
        blocks.insert(blocks.begin(), pdf::text_paragraph(t("color_metrics"), kit::StyleH1));
        metrics_heading_used = true;
    };
    // One titled table of per-point values; the first table shown carries the section heading.
    auto values_table = [&](const std::string& title, std::vector<std::vector<pdf::Cell>> rows,
                            std::vector<double> widths, double space_in) {
        std::vector<BlockPtr> g = {pdf::text_paragraph(title, kit::StyleH2),
                                   kit::make_table(std::move(rows), std::move(widths)),
                                   pdf::spacer(space_in * kIn)};
        // The heading goes in before the group is handed over, so that it stays with the first
        // table; after the move g must not be used.
        heading_block(g);
        story.group(std::move(g));
    };
    // Point number and three values to two decimals, titled "<name> Values (<illuminant>)".
    auto triple_table = [&](const std::string& name, const char* a, const char* b, const char* c,
                            auto triple_of, double space_in) {
        // triple_of picks the three values of a point, which lets Lab and XYZ share this table.
        // Its result must be indexable from 0 to 2, in the order of the headings a, b and c.
        std::vector<std::vector<pdf::Cell>> rows = {{"Pt", a, b, c}};
        for (const auto& m : ms) {
            const auto v = triple_of(m);
            rows.push_back({std::to_string(m.id), d2(v[0]), d2(v[1]), d2(v[2])});
        }
        values_table(name + " " + t("values_heading") + " (" + illuminant + ")", std::move(rows),
                     inches({0.6, 1.2, 1.2, 1.2}), space_in);
    };

    if (on("rgb")) {
        // The English heading is the fixed word Position; in other languages the column uses the
        // translation of "point".
        std::vector<std::vector<pdf::Cell>> rows = {
            {t("region"), t.lang == "en" ? std::string("Position") : t("point"), "R", "G", "B"}};
        // Channels are cut to whole numbers and not rounded, so 127.9 is shown as 127.
        for (const auto& m : ms)
            rows.push_back({std::to_string(m.id),
                            "(" + std::to_string(m.pos[0]) + ", " + std::to_string(m.pos[1]) + ")",
                            std::to_string(static_cast<long long>(std::trunc(m.rgb[0]))),
                            std::to_string(static_cast<long long>(std::trunc(m.rgb[1]))),
                            std::to_string(static_cast<long long>(std::trunc(m.rgb[2])))});
        // Put together here and not through values_table, because the column tints need a handle
        // on the table itself.
        auto table = kit::make_table(std::move(rows), inches({0.6, 1.2, 0.9, 0.9, 0.9}));
        pdf::TableStyle st;
        // Columns 2, 3 and 4 hold R, G and B. The tint starts at row 1, which leaves the heading
        // row as it is and relies on at least one measurement.
        st.background({2, 1}, {2, -1}, kit::BG_LIGHT_RED)
            .background({3, 1}, {3, -1}, kit::BG_LIGHT_GREEN)
            .background({4, 1}, {4, -1}, kit::BG_LIGHT_BLUE);
        table->set_style(st);
        std::vector<BlockPtr> g = {pdf::text_paragraph(t("rgb_values"), kit::StyleH2), table,
                                   pdf::spacer(0.15 * kIn)};
        heading_block(g);
        story.group(std::move(g));
    }
    if (on("lab")) {
        triple_table(
            "Lab*", "L*", "a*", "b*", [](const PointMeasurement& m) { return m.lab; }, 0.1);
        {
            // One row per component over all points, so there are three rows below the heading
            // however many points were measured.
            std::vector<std::vector<pdf::Cell>> rows = {
                {t("component"), t("average"), t("std_dev"), t("minimum"), t("maximum")}};
            const std::string names[3] = {t("lab_row_lightness"), t("lab_row_red_green"),
                                          t("lab_row_yellow_blue")};
            for (int k = 0; k < 3; ++k) {
                const Stats s = stats_of(ms, k);
                rows.push_back({names[k], d2(s.mean), d2(s.stdev), d2(s.min), d2(s.max)});
            }
            // Goes straight to the story: the Lab* table above has been through values_table, so
            // the section heading is already taken by now.
            story.group({pdf::text_paragraph(t("lab_detailed_analysis"), kit::StyleH2),
                         kit::make_table(std::move(rows), inches({1.5, 0.9, 0.9, 0.9, 0.9})),
                         pdf::spacer(0.1 * kIn)});
        }
        if (on("visualizations")) {
            // The chart has to be written first, because the block below loads the picture from
            // this path.
            plot_lab_bar(ms, t("lab_components_mean"), lab_bar_path);
            story.group({pdf::text_paragraph(t("lab_visualizations"), kit::StyleH2),
                         image_file(lab_bar_path, 4.5, 2.5), pdf::spacer(0.15 * kIn)});
        }
    }
    if (on("xyz")) {
        triple_table(
            "XYZ", "X", "Y", "Z", [](const PointMeasurement& m) { return m.xyz; }, 0.15);
    }
    if (on("cmyk")) {
        // Four values per point do not fit triple_table, so the rows are built here and only the
        // layout is shared.
        std::vector<std::vector<pdf::Cell>> rows = {{"Pt", "C", "M", "Y", "K"}};
        for (const auto& m : ms)
            rows.push_back(
                {std::to_string(m.id), d2(m.cmyk[0]), d2(m.cmyk[1]), d2(m.cmyk[2]), d2(m.cmyk[3])});
        values_table(t("cmyk_values"), std::move(rows), inches({0.6, 1.0, 1.0, 1.0, 1.0}), 0.2);
    }
}

// Grid sampling: the cells with their outline boxes, and how well they agree.
void add_grid_cells(Story& story, const Texts& t, const std::vector<PointMeasurement>& ms,
                    const cu::SamplingGrid& grid, const GridRepeatability& r) {
    std::vector<std::vector<pdf::Cell>> rows = {
        {t("region"), t("cell_outline_box"), t("pixels"), "L*", "a*", "b*", t("de00_from_mean")}};
    // The offset is added to the corner of each box but not to its size: with an offset of 100, 50
    // a box at 40, 25 of 30 × 30 is listed as (140, 75, 30 × 30).
    const cv::Point o = grid.offset;
    // Row i joins measurement i, cell i and r.cell_de00[i], so the three lists must be in the same
    // order. The loop ends with the shorter of ms and grid.cells; r.cell_de00 has to reach at
    // least that far.
    for (std::size_t i = 0; i < ms.size() && i < grid.cells.size(); ++i) {
        const cu::GridCell& c = grid.cells[i];
        rows.push_back({std::to_string(ms[i].id),
                        "(" + std::to_string(c.box.x + o.x) + ", " + std::to_string(c.box.y + o.y) +
                            ", " + std::to_string(c.box.width) + " × " +
                            std::to_string(c.box.height) + ")",
                        std::to_string(c.pixels), d2(ms[i].lab[0]), d2(ms[i].lab[1]),
                        d2(ms[i].lab[2]), d2(r.cell_de00[i])});
    }
    std::vector<BlockPtr> head = {pdf::text_paragraph(t("grid_cell_list"), kit::StyleH2)};
    story.add(pdf::keep_together(std::move(head)));
    // The list has one row per cell and can be long, so it is added on its own and not in a
    // keep-together group like the short table of figures below.
    story.add(kit::make_table(std::move(rows), inches({0.5, 1.9, 0.8, 0.7, 0.7, 0.7, 1.2})));
    story.add(pdf::spacer(0.15 * kIn));

    std::vector<std::vector<pdf::Cell>> figures = {
        {t("parameter"), t("value")},
        {t("grid_cells"), std::to_string(r.de00.cells)},
        {t("mean_de00_from_mean"), d2(r.de00.mean)},
        {t("sd_de00_from_mean"), d2(r.de00.sd)},
        {t("ci95_mean_de00"), d2(r.de00.ci_low) + " – " + d2(r.de00.ci_high)}};
    const char* names[3] = {"L*", "a*", "b*"};
    // Each line shows a mean with its interval in brackets, such as 52.10 (51.80 – 52.40), taken
    // from entry k of the three arrays in r.
    for (int k = 0; k < 3; ++k)
        figures.push_back({std::string(names[k]) + ": " + t("ci95_of_mean"),
                           d2(r.mean_lab[k]) + " (" + d2(r.ci_low[k]) + " – " + d2(r.ci_high[k]) +
                               ")"});
    story.group({pdf::text_paragraph(t("repeatability"), kit::StyleH2),
                 pdf::text_paragraph(t("single_repeatability_note"), kit::StyleSmall),
                 kit::make_table(std::move(figures), inches({3.4, 2.2})), pdf::spacer(0.2 * kIn)});
}

// The picture shows either the grid's cells or the sampling circles, depending on whether a grid
// is given. The points are in coordinates from before the crop, so they are shifted by the crop
// offset first; the grid is passed on as it is.
void add_marked_sample(Story& story, const Texts& t, const cv::Mat& sample,
                       const std::vector<SamplingPoint>& points, const SamplingOptions& sampling,
                       const cu::SamplingGrid* grid) {
    // The offset is cut towards zero to whole pixels: with 100.6 the shift is 100, and a point at
    // x = 150 is drawn at 50.
    const int off_x = static_cast<int>(std::trunc(sampling.crop_offset_x.get()));
    const int off_y = static_cast<int>(std::trunc(sampling.crop_offset_y.get()));
    std::vector<SamplingPoint> crop_points;
    for (const auto& p : points) crop_points.push_back({p.x - off_x, p.y - off_y, p.is_manual});
    // The empty case is tested first, so neither overlay nor sampling_radius is given a picture
    // without pixels; an empty Mat goes on to the conversion below.
    const cv::Mat marked = sample.empty() ? cv::Mat()
                           : grid         ? cu::overlay_cells(sample, *grid)
                                          : cu::overlay_circles(sample, crop_points,
                                                                cu::sampling_radius(sample.rows, sample.cols));
    auto image = kit::bgr_to_pdf_image(marked, 6 * kIn, 4.5 * kIn);
    if (!image) return;  // the heading then goes with the next block that uses it
    image->h_align = pdf::Align::Center;
    std::vector<BlockPtr> g = {image, pdf::text_paragraph(t("sample_with_points"), kit::StyleSmall),
                               pdf::spacer(0.15 * kIn)};
    story.with_visualizations_heading(g);
    story.group(std::move(g));
}

// The histogram block, laid out once its chart (drawn beside the pages before it) is there.
void add_histogram(Story& story, const Texts& t, SharedCharts& charts) {
    // Decided now, while the story is put in order, because the lambda below runs only at layout,
    // after the later blocks have been added. The lambda keeps the answer and does not need the
    // story.
    const bool heading = story.take_visualizations_heading();
    // t and charts are captured by reference and used during doc.build, so both must still exist
    // then. heading is captured by value, as it is a local of this function.
    story.add(std::make_shared<DeferredBlocks>([&t, &charts, heading] {
        std::vector<BlockPtr> g;
        try {
            const SharedCharts::Chart& chart = charts.report_histogram();
            // A chart without a file carries its reason in error. Throwing it here sends it
            // through the same log entry as any other exception in this block.
            if (!chart.file) throw std::runtime_error(chart.error);
            g = {pdf::text_paragraph(t("histograms_title"), kit::StyleH2),
                 image_file(*chart.file, 5.5, 3.0), pdf::spacer(0.1 * kIn),
                 pdf::text_paragraph(t("histogram_interpretation_single"), italic_small()),
                 pdf::spacer(0.15 * kIn)};
            if (heading)
                g.insert(g.begin(), pdf::text_paragraph(t("visualizations"), kit::StyleH1));
        } catch (const std::exception& e) {
            log_trace(std::string("Error in Single Image RGB Histogram: ") + e.what(),
                      "single_image_unit::write_single_report (histogram)", e.what());
            // A failed histogram costs only this block: the empty list adds nothing and the rest
            // of the report is still built.
            return std::vector<BlockPtr>{};
        }
        return std::vector<BlockPtr>{pdf::keep_together(std::move(g))};
    }));
}

// The Fourier pages, laid out once the analysis (run beside the pages before it) is there.
void add_fourier(Story& story, const Texts& t, SharedCharts& charts) {
    story.add(std::make_shared<DeferredBlocks>([&t, &charts] {
        std::vector<BlockPtr> out;
        try {
            const SharedCharts::Fourier& fourier = charts.report_fourier();
            // Checked before anything is added, so a failed analysis leaves no page break and thus
            // no empty page.
            if (!fourier.chart.file) throw std::runtime_error(fourier.chart.error);
            const pattern_unit::FourierAnalysis& fda = fourier.analysis;
            const fs::path& path = *fourier.chart.file;
            out.push_back(pdf::page_break());
            // If the picture is not on the disk, only the spectrum block is left out; peaks and
            // metrics come from the analysis in memory and still follow.
            if (fs::exists(path)) {
                out.push_back(pdf::keep_together(
                    {pdf::text_paragraph(t("fourier_title"), kit::StyleH1), pdf::spacer(0.05 * kIn),
                     pdf::text_paragraph(t("fourier_subtitle"), italic_small()),
                     pdf::spacer(0.15 * kIn),
                     pdf::text_paragraph(t("fft_spectrum_title"), kit::StyleH2),
                     image_file(path, 5.0, 3.8), pdf::spacer(0.15 * kIn)}));
            }
            // Without peaks the table would be a bare heading row, so it is skipped. Labels count
            // from 1: the first entry is P1.
            if (!fda.peaks.empty()) {
                std::vector<std::vector<pdf::Cell>> rows = {
                    {t("peak"), t("radius"), t("angle_deg"), t("magnitude")}};
                for (std::size_t i = 0; i < fda.peaks.size(); ++i)
                    rows.push_back({"P" + std::to_string(i + 1), d2(fda.peaks[i].radius),
                                    d2(fda.peaks[i].angle), d2(fda.peaks[i].magnitude)});
                out.push_back(pdf::keep_together(
                    {pdf::text_paragraph(t("fourier_peaks_title"), kit::StyleH2),
                     kit::make_table(std::move(rows), inches({1.0, 1.5, 1.5, 1.5})),
                     pdf::spacer(0.2 * kIn)}));
            }
            std::vector<std::vector<pdf::Cell>> rows = {
                {t("metric"), t("value")},
                {t("fundamental_period"), d2(fda.fundamental_period)},
                {t("dominant_orientation"), d2(fda.dominant_orientation)},
                {t("anisotropy_ratio"), d2(fda.anisotropy)}};
            out.push_back(pdf::keep_together(
                {pdf::text_paragraph(t("fourier_metrics_title"), kit::StyleH2),
                 kit::make_table(std::move(rows), inches({2.5, 2.0})), pdf::spacer(0.2 * kIn)}));
        } catch (const std::exception& e) {
            log_trace(std::string("Error in Single Image Fourier analysis: ") + e.what(),
                      "single_image_unit::write_single_report (fourier)", e.what());
        }
        return out;  // what was added before a failure stays
    }));
}

void add_recommendations(Story& story, const Texts& t, const std::vector<PointMeasurement>& ms) {
    std::vector<kit::PointMeasurement> input;
    // The recommendations have their own measurement type, filled here with just the Lab and RGB
    // values; ids, positions, XYZ and CMYK are not passed on.
    for (const auto& m : ms) input.push_back({m.lab, m.rgb});
    const kit::Recommendations rec = kit::generate_single_image_recommendations(input, t.lang);
    // The findings' heading must not stay alone at the foot of a page.
    story.add(std::make_shared<pdf::CondPageBreak>(2.5 * kIn));
    story.add(pdf::spacer(0.3 * kIn));
    // The blocks are moved out of the returned list, which lives until the loop ends. The title
    // belongs to the Recommendations text domain, so it is looked up with a translator of its own
    // and not with t.
    for (auto& b :
         kit::findings_blocks(rec.findings, rec.conclusion_text, rec.conclusion_status,
                                           kit::Translator(t.lang, false, kit::TextDomain::Recommendations)("title_single_rec"), t.lang,
                                           t.t.all_turkish()))
        story.add(std::move(b));
}

}  // namespace

// Puts the story together in reading order, then lays it out as a PDF. Optional input that is
// missing drops its own blocks, not the report: this holds for uniformity, grid, repeatability,
// the spectral plot and empty measurements. The texts and charts that deferred blocks refer to,
// and the folder with the Lab chart, have to stay alive until doc.build returns.
void write_single_report(const cv::Mat& sample_img, const std::vector<PointMeasurement>& measurements,
                   const std::vector<SamplingPoint>& points, const fs::path& out_path,
                   const AnalysisSettings& settings, const AnalysisContext& context,
                   const std::optional<fs::path>& spectral_plot_path, SharedCharts* charts,
                   const color_unit::Uniformity* uniformity, const color_unit::SamplingGrid* grid,
                   const GridRepeatability* repeatability) {
    const std::string& illuminant = settings.report.primary_illuminant.value;
    const Texts t(settings.report.report_lang.value, settings.report.translate_all.value);
    const LocalDateTime& timestamp = context.timestamp;
    const std::string& report_id = context.report_id;
    const std::string& given_operator = context.operator_name;
    // Only the exact text "Operator" goes through the translator; any other name is printed as it
    // was given.
    const std::string op =
        given_operator == "Operator" ? t.t.kept("operator", given_operator) : given_operator;
    const Sections& sections = settings.report.sections;
    auto on = [&](const char* key) { return sections.on(key, true); };
    // The histogram and Fourier charts are drawn while the pages before them are laid out.
    std::optional<SharedCharts> own;
    // A caller with no charts to share passes null, and the report then makes its own. own is
    // declared at function level because charts points into it and the deferred blocks read it
    // during the build.
    if (!charts) charts = &own.emplace(sample_img, settings, false);

    // The Lab bar chart lives in a folder of this call only (the report ID is not unique).
    WorkDir run(run_dir_beside(out_path, report_id));
    // safe_name keeps the ID to a single file name: A/12 becomes A_12. The folder is deleted when
    // run goes out of scope, which is after the build, at the end of this function.
    const fs::path lab_bar = run.path() / ("lab_bar_" + safe_name(report_id) + ".png");

    Story story(t);
    add_cover(story, t, timestamp, op, illuminant, report_id, settings, context);
    if (!measurements.empty())
        add_color_values(story, t, measurements, sections, illuminant, lab_bar);
    // The table needs the cells and their statistics together, so one without the other adds
    // nothing.
    if (grid && repeatability && !measurements.empty())
        add_grid_cells(story, t, measurements, *grid, *repeatability);
    // Not tied to a section switch. It comes before the spectral and histogram blocks, so it has
    // the first claim on the "Visualizations" heading.
    add_marked_sample(story, t, sample_img, points, settings.sampling, grid);
    if (uniformity)
        for (BlockPtr& b : color_unit::uniformity_blocks(*uniformity, t.lang)) story.add(std::move(b));
    // The optional is tested before it is dereferenced, and the file after that; a path to a file
    // that does not exist leaves the block out.
    if (on("spectral") && spectral_plot_path && fs::exists(*spectral_plot_path)) {
        std::vector<BlockPtr> g = {pdf::text_paragraph(t("spectral_analysis_proxy"), kit::StyleH2),
                                   image_file(*spectral_plot_path, 6.0, 2.5),
                                   pdf::spacer(0.15 * kIn)};
        story.with_visualizations_heading(g);
        story.group(std::move(g));
    }
    // These two calls only queue their blocks; the results are fetched from charts when doc.build
    // lays the pages out.
    if (on("histograms")) add_histogram(story, t, *charts);
    if (on("fourier")) add_fourier(story, t, *charts);
    if (on("recommendations_color") && !measurements.empty())
        add_recommendations(story, t, measurements);

    pdf::Document doc = kit::make_document(
        kit::make_header_footer(timestamp, t.t.kept("single_image_title", kHeaderSubtitle), t.lang));
    doc.title = t("single_image_title");
    // Built beside the target and renamed, so a reader never sees a half-written report.
    fs::path partial = out_path;
    // The suffix is added to the file name itself, so report.pdf becomes report.pdf.part- plus a
    // random ID in the same folder. This keeps the rename within one folder, and two runs with the
    // same target do not share a partial file.
    partial += ".part-" + uuid_v4();
    try {
        doc.build(partial, story.blocks());
        // Replaces a report that already exists at out_path.
        fs::rename(partial, out_path);
    } catch (...) {
        // The error code takes up a failure to delete, so the caller gets the exception that
        // stopped the build or the rename and not one from the cleanup.
        std::error_code ec;
        fs::remove(partial, ec);
        throw;
    }
}

}  // namespace tintora::single_image_unit

/*
 * Builds the pattern comparison report as a list of PDF blocks and writes it to a file. The entry
 * point at the end copies the settings into one options struct, lets a builder append the pages in
 * reading order, then passes the finished list to a document with a header and footer. Each
 * section checks its own switch and its own results, and adds nothing when either is missing.
 * Pictures can be prepared ahead by the placed_ functions; the builder copies such a block if it
 * is given one and otherwise makes it from the pixels, in a box of the same size.
 */
#include "pattern_unit/pattern_report.hpp"

#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "common/numbers.hpp"
#include "common/settings.hpp"
#include "pattern_unit/pattern_unit.hpp"
#include "reports/findings.hpp"
#include "reports/page_kit.hpp"
#include "reports/recommendations.hpp"
#include "reports/translations.hpp"
#include "reports/work_details.hpp"

namespace tintora::pattern_unit {

namespace {

namespace fs = std::filesystem;
namespace kit = reports;
using pdf::Align;
using pdf::BlockPtr;
using pdf::Cell;
using pdf::CellRef;
using pdf::Color;
using pdf::VAlign;

// Sizes below are written in inches and multiplied by this when a block is made.
constexpr double kIn = pdf::kInch;
constexpr double kPageWidth = kit::FRAME_WIDTH;  // A4 less both margins
// Cell references are {column, row}, and -1 means the last one, so {-1, 0} ends the header row and
// kLast is the bottom right cell whatever the table's size.
constexpr CellRef kFirst{0, 0};
constexpr CellRef kLast{-1, -1};

const Color kHeaderBlue = Color::hex("#3498DB");
const Color kRule = Color::hex("#BDC3C7");
const Color kCompositeRow = Color::hex("#F0F0F0");

// Every configuration key the report reads, with this reader's defaults.
struct ReportOptions {
    Sections sections;
    std::string operator_name = "Operator";
    double timezone_offset = 3.0;
    std::string primary_illuminant = "D65";
    std::string lang = "en";
    bool merged_page_numbers = false;  ///< the page numbers are drawn over the merged report
    bool translate_all = false;        ///< Turkish reports translate the kept English texts too
    std::vector<std::pair<std::string, std::string>> detail_rows;  ///< work details, standard

    // The default is passed on to the section switches. texture_section is the one caller here
    // that passes false; the other sections use true.
    bool on(std::string_view key, bool def = true) const { return sections.on(key, def); }
};

// Gathers what the report needs from the settings and the context, so the builder reads neither.
// The detail rows keep this order in the printed table: work details, rows about the standard,
// then the draft notice.
ReportOptions read_options(const AnalysisSettings& cfg, const AnalysisContext& context) {
    ReportOptions o;
    o.sections = cfg.report.sections;
    o.operator_name = context.operator_name;
    o.timezone_offset = cfg.report.timezone_offset.value;
    o.primary_illuminant = cfg.report.primary_illuminant.value;
    o.merged_page_numbers = cfg.report.merged_page_numbers.value;
    o.translate_all = cfg.report.translate_all.value;
    o.lang = cfg.report.report_lang.value;
    // The row helpers get plain "tr" or "en", while o.lang keeps the configured value for the
    // translators. Both choices are literals, so the view cannot dangle.
    const std::string_view lang = reports::is_turkish(o.lang) ? "tr" : "en";
    o.detail_rows = reports::work_detail_rows(cfg, context, lang);
    for (auto& row : reports::standard_rows(context, lang)) o.detail_rows.push_back(std::move(row));
    // The notice is the label and the translated draft state is the value. An empty notice adds no
    // row.
    if (const std::string notice = reports::draft_standard_notice(context, lang); !notice.empty())
        o.detail_rows.emplace_back(notice, reports::Translator(lang)("standard_state_draft"));
    return o;
}

// ASCII and the Turkish letters in capitals (dotted i becomes plain I, independent of the
// locale).
std::string upper(std::string_view s) {
    // The Turkish letters take two bytes each in UTF-8, so they are matched as strings before the
    // single-byte step: "sonuç" becomes "SONUÇ".
    static const std::pair<std::string_view, std::string_view> kPairs[] = {
        {"ç", "Ç"}, {"ğ", "Ğ"}, {"ı", "I"}, {"ö", "Ö"}, {"ş", "Ş"}, {"ü", "Ü"}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool done = false;
        for (const auto& [lo, up] : kPairs) {
            // Near the end of the text substr returns a shorter piece, which simply fails to
            // match, so no length check is needed.
            if (s.substr(i, lo.size()) == lo) {
                out += up;
                i += lo.size();
                done = true;
                break;
            }
        }
        if (done) continue;
        // Bytes outside a to z are copied as they are, which keeps other UTF-8 characters whole.
        const char c = s[i++];
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

// 1234567 → "1,234,567".
std::string thousands(long long n) {
    // The sign is taken off first so that it is not counted as a digit: -1234 becomes "1,234" and
    // gets its minus back at the end.
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the number of digits left, this one included, is a
        // multiple of 3. In 1234567 that happens at i = 1 (6 left) and i = 4 (3 left). The test i
        // > 0 stops "123456" from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

// A photograph (the inputs, the outlined samples, the difference maps) fitted into a box.
BlockPtr picture(const cv::Mat& img, double w_in, double h_in, bool assume_bgr = true) {
    // No image comes back as a null pointer, and an empty spacer then takes its place, so the
    // callers can put the result into a table cell or the story without a test.
    auto image = kit::bgr_to_pdf_image(img, w_in * kIn, h_in * kIn, assume_bgr);
    if (!image) return pdf::spacer(0);
    return image;
}

// These boxes are shared with placed_input, placed_difference and placed_boundary. Keep one set of
// constants for both paths, or a block prepared ahead would be fitted to another size than one
// made here.
constexpr double kInputW = 3.2, kInputH = 2.5;  // inches
constexpr double kDifferenceW = 4.5, kDifferenceH = 2.5, kBoundaryW = 3.2, kBoundaryH = 2.3;

// An input photograph: the block made before (a copy, so that each document draws its own), else
// one from the picture.
BlockPtr input_picture(const cv::Mat& img, const std::shared_ptr<const pdf::Image>& placed) {
    if (placed) return std::make_shared<pdf::Image>(*placed);
    return picture(img, kInputW, kInputH);
}

// A method's difference map, stored as a map (see kit::mark_as_map).
BlockPtr map_picture(const cv::Mat& img, double w_in, double h_in) {
    auto image = kit::bgr_to_pdf_image(img, w_in * kIn, h_in * kIn);
    // Tested before mark_as_map, which needs a real image to work on.
    if (!image) return pdf::spacer(0);
    kit::mark_as_map(*image);
    return image;
}

// A result picture: its copy made when the unit handed it over, else from the picture.
BlockPtr result_picture(const PatternResults& res, ResultPicture::Kind kind, const std::string& method,
                        const cv::Mat& img) {
    // Prepared blocks are looked up by kind and method together, since a boundary method has an
    // outlined and a filled picture besides its difference map. An entry that holds null counts as
    // absent and falls through to the pixels.
    if (auto it = res.placed.find({kind, method}); it != res.placed.end() && it->second)
        return std::make_shared<pdf::Image>(*it->second);
    if (kind == ResultPicture::Kind::Difference) return map_picture(img, kDifferenceW, kDifferenceH);
    // The boundary pictures are already in red-green-blue order, hence false; read as BGR, the red
    // contour would come out blue.
    return picture(img, kBoundaryW, kBoundaryH, false);
}

// A figure drawn in this process is placed from its pixels; its PNG is read only without them.
// `maps`: a figure made of difference maps (a few small titles over them), stored like a
// photograph (see kit::mark_as_map); plots stay lossless.
BlockPtr png_picture(const cv::Mat& pixels, const std::vector<std::uint8_t>& bytes, double w_in,
                     double h_in, bool maps = false) {
    // Fitted, not stretched: a panel row keeps its proportions and never leaves the frame.
    const double w = std::min(w_in * kIn, kPageWidth), h = h_in * kIn;
    std::shared_ptr<pdf::Image> image;
    if (!pixels.empty()) {
        image = std::make_shared<pdf::Image>(pixels, w, h, pdf::Fit::Contain);
    } else {
        // A view of the PNG bytes as characters, the form from_bytes takes; the vector keeps
        // ownership.
        const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        image = pdf::Image::from_bytes(data, w, h, pdf::Fit::Contain);
    }
    if (maps) kit::mark_as_map(*image);
    return image;
}

// `map`: a chart whose plot is a picture (the Fourier spectrum), stored like the map figures.
BlockPtr chart_file(const cv::Mat& pixels, const fs::path& path, double w_in, double h_in,
                    bool map = false) {
    // The pixels are preferred, and the path is opened only when they are empty.
    std::shared_ptr<pdf::Image> image =
        !pixels.empty()
            ? std::make_shared<pdf::Image>(pixels, w_in * kIn, h_in * kIn, pdf::Fit::Contain)
            : pdf::Image::from_file(path, w_in * kIn, h_in * kIn, pdf::Fit::Contain);
    if (map) kit::mark_as_map(*image);
    return image;
}

// Widths come in inches and are scaled in the function's own copy. The align argument places the
// whole table on the page; the alignment of text inside cells is set through the table style.
std::shared_ptr<pdf::Table> table(std::vector<std::vector<Cell>> rows,
                                  std::vector<double> widths_in, Align align = Align::Center) {
    for (double& w : widths_in) w *= kIn;
    auto t = std::make_shared<pdf::Table>(std::move(rows), std::move(widths_in));
    t->h_align = align;
    return t;
}

// Style shared by the Fourier peak, Fourier metric and texture property tables.
pdf::TableStyle data_table_style() {
    // Expects row 0 to be the header and the data to start at row 1. Centring starts at column 1,
    // which leaves the labels in column 0 at their default alignment. Since the ranges end at -1,
    // the same style fits tables with different numbers of rows and columns.
    pdf::TableStyle s;
    s.background(kFirst, {-1, 0}, kHeaderBlue)
        .text_color(kFirst, {-1, 0}, pdf::colors::white)
        .font(kFirst, {-1, 0}, kit::PDF_FONT_BOLD)
        .font({0, 1}, kLast, kit::PDF_FONT_REGULAR)
        .font_size(kFirst, kLast, 9)
        .grid(kFirst, kLast, 0.5, kRule)
        .align({1, 0}, kLast, Align::Center)
        .background({0, 1}, kLast, kit::WHITESMOKE);
    return s;
}

// Holds the state of one report while its sections are added. Use one builder per document:
// story() gives the collected blocks away, so the object is spent after that call.
class Builder {
  public:
    Builder(const cv::Mat& ref, const cv::Mat& sample, const PatternResults& res,
            const PatternSummary& summary, const ReportOptions& opt, std::string report_id,
            LocalDateTime ts, bool combined, const PlacedInputs& placed)
        : ref_(ref),
          sample_(sample),
          placed_(placed),
          res_(res),
          sum_(summary),
          o_(opt),
          tr_(opt.lang, opt.translate_all),
          report_id_(std::move(report_id)),
          ts_(ts),
          combined_(combined),
          final_status_(summary.composite_status) {}

    // A method's name ("Structural SSIM"), in Turkish when every text is to be Turkish.
    std::string method_text(const std::string& name) const { return kit::method_label(name, tr_); }

    // The structural verdict ("IDENTICAL" … "DIFFERENT"), kept in English unless every text is
    // to be Turkish.
    std::string verdict_text(const std::string& verdict) const {
        // With full Turkish off, the verdict is printed as it came. Otherwise it is turned into a
        // translation key in lower case with spaces as underscores: "IDENTICAL" looks up
        // "verdict_identical". Renaming a verdict therefore also needs a new key.
        if (!tr_.all_turkish()) return verdict;
        std::string key = "verdict_";
        for (char c : verdict) key += c == ' ' ? '_' : static_cast<char>(std::tolower(c));
        return tr_(key, verdict);
    }

    // The order of the calls is the order in the document. The title page comes first and closes
    // its own page, so the banner of a combined report opens the next one.
    std::vector<BlockPtr> story() {
        title_page();
        if (combined_) {
            add(std::make_shared<PatternSectionBanner>(kPageWidth, o_.lang));
            add(pdf::spacer(0.35 * kIn));
        }
        input_images();
        method_sections();
        boundary_sections();
        structural_section();
        fourier_section();
        texture_section();
        findings();
        // A member is not moved by a plain return, so std::move is needed to avoid copying the
        // list.
        return std::move(story_);
    }

  private:
    void add(BlockPtr b) { story_.push_back(std::move(b)); }

    // Returns a pointer into the summary's own list, or null when the summary has no row for the
    // method. method_sections uses null as the sign to leave the method out.
    const MethodRow* method_row(std::string_view method) const {
        for (const MethodRow& m : sum_.methods)
            if (m.name == method) return &m;
        return nullptr;
    }

    void title_page() {
        // Writes straight into story_ instead of returning blocks, so it has to run before the
        // first add() for the cover head to stay on top.
        kit::add_cover_head(story_, tr_("pattern_report_title"), tr_("cover_company"),
                            tr_("cover_subtitle"),
                            tr_("primary_illuminant") + ": " + o_.primary_illuminant,
                            kit::KIT_PATTERN, pdf::Fit::Contain);
        add(pdf::spacer(0.4 * kIn));
        details_table();
        add(pdf::spacer(0.4 * kIn));
        add(std::make_shared<ExecutiveSummaryHeader>(final_status_, kPageWidth, o_.lang));
        add(pdf::spacer(0.15 * kIn));
        summary_table();
        add(pdf::page_break());
    }

    void details_table() {
        // These rows have fixed places: header 0, time 1, operator 2, report id 3, software
        // version 4. The operator's default word "Operator" goes through the translator, while a
        // real name is printed exactly as entered.
        std::vector<std::vector<Cell>> rows{{tr_("details"), ""},
                                            {tr_("generated_on"), format_time(ts_, "%Y-%m-%d %H:%M:%S")},
                                            {tr_("operator"), o_.operator_name == "Operator"
                                                                  ? tr_.kept("operator", o_.operator_name)
                                                                  : o_.operator_name},
                                            {tr_("report_id"), report_id_},
                                            {tr_("software_version"), std::string(kit::SOFTWARE_VERSION)}};
        // Appended after the fixed rows so that their indexes, used by the shading below, do not
        // shift.
        for (const auto& [label, value] : o_.detail_rows) rows.push_back({label, value});
        auto t = table(std::move(rows), {2.0, 3.0});
        pdf::TableStyle s;
        // The last two rules shade row 1 (time) and row 3 (report id) by number. A new row placed
        // above them would move the shading to the wrong lines.
        s.background(kFirst, {-1, 0}, kRule)
            .text_color(kFirst, {-1, 0}, pdf::colors::black)
            .font(kFirst, {-1, 0}, kit::PDF_FONT_BOLD, 10)
            .font({0, 1}, kLast, kit::PDF_FONT_REGULAR, 9)
            .left_padding({0, 1}, kLast, 5)
            .right_padding({0, 1}, kLast, 5)
            .grid(kFirst, kLast, 0.25, Color{0.8, 0.8, 0.8, 1})
            .valign(kFirst, kLast, VAlign::Middle)
            .background({0, 1}, {-1, 1}, kit::WHITESMOKE)
            .background({0, 3}, {-1, 3}, kit::WHITESMOKE);
        t->set_style(s);
        add(t);
    }

    // Prints a header, one row per method and the composite as the last row. The weights are fixed
    // text, "25" per method and "100" for the composite, so a change in the weighting or in the
    // number of methods must be made here too.
    void summary_table() {
        std::vector<std::vector<Cell>> rows = {
            {tr_.kept("metric", "Metric"), tr_("score") + " (%)",
             tr_.kept("weight_percent", "Weight (%)"), tr_("status")}};
        // Collected in the same order as the table rows, without the header, to colour the status
        // column afterwards.
        std::vector<Status> statuses;
        for (const MethodRow& m : sum_.methods) {
            rows.push_back(
                {method_text(m.name), fixed(m.score, 1), "25", tr_.kept_status(m.status)});
            statuses.push_back(m.status);
        }
        rows.push_back({tr_("pattern_composite_score"), fixed(sum_.composite, 1), "100",
                        tr_.status(final_status_)});
        statuses.push_back(final_status_);
        auto t = table(std::move(rows), {2.2, 1.0, 1.0, 1.0}, Align::Left);
        pdf::TableStyle s;
        // The composite row is addressed as row -1, so it is found whatever the number of methods.
        // Its bold font comes after the regular font of the body, which covers the same cells;
        // keep that order.
        s.background(kFirst, {-1, 0}, kHeaderBlue)
            .text_color(kFirst, {-1, 0}, pdf::colors::white)
            .font(kFirst, {-1, 0}, kit::PDF_FONT_BOLD, 9)
            .align(kFirst, {-1, 0}, Align::Center)
            .font({0, 1}, kLast, kit::PDF_FONT_REGULAR, 9)
            .align({1, 1}, kLast, Align::Center)
            .grid(kFirst, kLast, 0.5, kRule)
            .background({0, -1}, kLast, kCompositeRow)
            .font({0, -1}, kLast, kit::PDF_FONT_BOLD, 9);
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            // The header takes row 0, so statuses[i] belongs to row i + 1. With four methods the
            // composite is statuses[4] in row 5. Column 3 holds the status text.
            const int row = static_cast<int>(i) + 1;
            s.text_color({3, row}, {3, row}, kit::color_of(statuses[i]));
        }
        t->set_style(s);
        add(t);
    }

    void input_images() {
        pdf::ParagraphStyle label = kit::StyleSmall;
        // Pictures are in the first row and their captions in the second, so each caption stays
        // centred under its own column. The captions are escaped because paragraph() reads its
        // text as markup, here for the bold tags.
        auto t =
            table({{input_picture(ref_, placed_.ref), input_picture(sample_, placed_.sample)},
                   {pdf::paragraph("<b>" + pdf::escape(tr_("reference")) + "</b>", label),
                    pdf::paragraph("<b>" + pdf::escape(tr_("sample")) + "</b>", label)}},
                  {3.5, 3.5});
        // Kept together so that the heading cannot be left alone at the foot of a page.
        add(pdf::keep_together({pdf::text_paragraph(tr_("pattern_input_images"), kit::StyleH1),
                                pdf::spacer(0.2 * kIn), t, pdf::spacer(0.3 * kIn)}));
    }

    void method_sections() {
        // Each inner list is a group that ends with one page break: SSIM by itself, then phase and
        // gradient together. The second string is the section switch for that method.
        const std::vector<std::vector<std::pair<const char*, const char*>>> groups = {
            {{kMethodSsim, "ssim"}}, {{kMethodPhase, "phase"}, {kMethodGradient, "gradient"}}};
        for (const auto& group : groups) {
            bool printed = false;
            for (const auto& [method, flag] : group) {
                const MethodRow* row = method_row(method);
                if (!row || !o_.on(flag)) continue;
                const std::optional<double> score = row->score;
                std::vector<BlockPtr> block = {
                    pdf::text_paragraph(method_text(method), kit::StyleH1),
                    pdf::paragraph(
                        "<b>" + tr_("similarity_score") + "</b>: " + fixed(*score, 2) + "%",
                        kit::StyleBody),
                    kit::badge(tr_.kept_status(row->status), kit::color_of(row->status),
                               kit::KIT_PATTERN),
                    pdf::spacer(0.1 * kIn),
                    pdf::text_paragraph(tr_("difference_visualization"), kit::StyleH2)};
                // The images are searched by method name, and each match is added. Without a match
                // the score and badge are still printed.
                for (const auto& [name, img] : res_.diff_images) {
                    if (name == method)
                        block.push_back(
                            result_picture(res_, ResultPicture::Kind::Difference, name, img));
                }
                block.push_back(pdf::spacer(0.3 * kIn));
                // The score, the badge and the map move to the next page as one unit.
                add(pdf::keep_together(std::move(block)));
                printed = true;
            }
            // Only a group that printed something ends its page; otherwise a report with both
            // methods switched off would get a blank page.
            if (printed) add(pdf::page_break());
        }
    }

    void boundary_sections() {
        // Pointers to the optional results keep the tuple from copying them along with their
        // pictures.
        const std::tuple<const char*, const char*, const std::optional<BoundaryResult>*> items[] = {
            {kMethodPhase, "phase_boundary", &res_.phase_boundary},
            {kMethodGradient, "gradient_boundary", &res_.grad_boundary}};
        for (const auto& [method, flag, result] : items) {
            // The pointer itself is never null, so one star reaches the optional and tests whether
            // the method produced a boundary. The two stars in the next line then reach the
            // result.
            if (!o_.on(flag) || !*result) continue;
            const BoundaryResult& b = **result;
            const pdf::ParagraphStyle& small = kit::StyleSmall;
            // Both pictures are asked for by kind and method, so copies prepared ahead are used
            // when there are some. The captions are in the first row here, above the pictures.
            auto pictures = table({{pdf::text_paragraph(tr_("red_contour"), small),
                                    pdf::text_paragraph(tr_("filled_region"), small)},
                                   {result_picture(res_, ResultPicture::Kind::Outlined, method,
                                                   b.contoured),
                                    result_picture(res_, ResultPicture::Kind::Filled, method,
                                                   b.filled)}},
                                  {3.4, 3.4});
            auto metrics =
                table({{tr_("metric"), tr_("value")},
                       {tr_("binary_similarity"), fixed(b.binary_similarity, 2) + "%"},
                       {tr_("weighted_similarity"), fixed(b.weighted_similarity, 2) + "%"}},
                      {2.5, 2.0});
            pdf::TableStyle s;
            s.background(kFirst, {-1, 0}, kRule)
                .font(kFirst, {-1, 0}, kit::PDF_FONT_BOLD)
                .font({0, 1}, kLast, kit::PDF_FONT_REGULAR)
                .font_size(kFirst, kLast, 9)
                .grid(kFirst, kLast, 0.5, kRule);
            metrics->set_style(s);
            // Pictures and figures stay on one page, so the similarity values can be read next to
            // the regions they describe.
            add(pdf::keep_together(
                {pdf::text_paragraph(method_text(method) + " - " + tr_("boundary_detection"),
                                     kit::StyleH1),
                 pictures, pdf::spacer(0.2 * kIn),
                 pdf::text_paragraph(tr_("detection_metrics"), kit::StyleH2), metrics}));
            add(pdf::spacer(0.3 * kIn));
        }
    }

    // Shows the multi-panel figure, then the single difference figure, then a table with the
    // verdict. The figures are optional; the verdict table is printed whenever the section is.
    void structural_section() {
        if (!o_.on("structural") || !res_.structural_results) return;
        const StructuralResults& s = *res_.structural_results;
        add(pdf::spacer(0.3 * kIn));
        std::vector<BlockPtr> head = {
            pdf::text_paragraph(tr_("structural_difference_analysis"), kit::StyleTitle),
            pdf::spacer(0.15 * kIn),
            pdf::text_paragraph(tr_("difference_visualization_multi"), kit::StyleH1)};
        // The PNG bytes decide whether the figure appears, even though png_picture prefers the
        // pixels. A result with pixels but no bytes is left out, and the same goes for the single
        // figure below.
        if (!s.subplot_raw.empty()) head.push_back(png_picture(s.subplot_chart, s.subplot_raw, 7.0, 2.3, true));
        head.push_back(pdf::spacer(0.15 * kIn));
        add(pdf::keep_together(std::move(head)));
        if (!s.diff_raw.empty()) {
            // A table of one cell, wider than the 5 inch figure, is used only to centre it.
            auto frame = table({{png_picture(s.diff_chart, s.diff_raw, 5.0, 4.0, true)}}, {6.2});
            pdf::TableStyle centred;
            centred.align(kFirst, kLast, Align::Center);
            frame->set_style(centred);
            add(frame);
            add(pdf::spacer(0.3 * kIn));
        }

        // Verdicts other than the two extremes share the "roughly equal" mark. The comparison uses
        // the English verdict, before translation, so the mark does not depend on the language.
        const std::string mark = s.verdict == "IDENTICAL"   ? "✓ "
                                 : s.verdict == "DIFFERENT" ? "✗ "
                                                            : "≈ ";
        auto t = table({{tr_.kept("metric", "Metric"), tr_("value")},
                        {tr_("changed_pixels"), thousands(s.changed_pixels)},
                        {tr_("similarity_score"), fixed(s.similarity_score, 2) + "%"},
                        {upper(tr_("result")), mark + verdict_text(s.verdict)}},
                       {2.5, 3.0});
        pdf::TableStyle st;
        // The last rule colours a single cell, column 1 of the last row, which holds the verdict.
        // Keep the result as the last row, or the colour moves to another value.
        st.background(kFirst, {-1, 0}, kHeaderBlue)
            .text_color(kFirst, {-1, 0}, pdf::colors::white)
            .font(kFirst, kLast, kit::PDF_FONT_BOLD, 10)
            .align(kFirst, kLast, Align::Left)
            .top_padding(kFirst, kLast, 8)
            .bottom_padding(kFirst, kLast, 8)
            .grid(kFirst, kLast, 0.5, kRule)
            .background({0, 1}, kLast, kit::WHITESMOKE)
            .text_color({1, -1}, {1, -1}, Color::hex(s.verdict_color));
        t->set_style(st);
        add(pdf::keep_together({pdf::text_paragraph(tr_("conclusion"), kit::StyleH1), t}));
    }

    // Needs a sample analysis, while the spectrum, the peaks and the reference are optional. The
    // title is printed even when there is no spectrum, because the metric table follows in either
    // case.
    void fourier_section() {
        if (!o_.on("fourier") || !res_.fourier_results) return;
        const FourierResults& f = *res_.fourier_results;
        add(pdf::spacer(0.3 * kIn));
        std::vector<BlockPtr> head = {
            pdf::text_paragraph(tr_("fourier_title"), kit::StyleTitle), pdf::spacer(0.1 * kIn),
            pdf::paragraph("<i>" + pdf::escape(tr_("fourier_subtitle")) + "</i>", kit::StyleSmall),
            pdf::spacer(0.15 * kIn)};
        // With an error code exists() reports a failure as false instead of throwing, so an
        // unreadable path costs the report one chart and not the whole document.
        std::error_code ec;
        // The file has to exist even if chart_file will draw from the pixels, so the path decides
        // whether the chart is shown.
        if (!f.spectrum_img_path.empty() && fs::exists(f.spectrum_img_path, ec)) {
            head.push_back(pdf::text_paragraph(tr_("fft_spectrum_title"), kit::StyleH1));
            head.push_back(chart_file(f.spectrum_chart, f.spectrum_img_path, 5.0, 3.8, true));
            head.push_back(pdf::spacer(0.15 * kIn));
        }
        add(pdf::keep_together(std::move(head)));

        if (!f.peaks.empty()) {
            std::vector<std::vector<Cell>> rows = {
                {tr_("peak"), tr_("radius"), tr_("angle_deg"), tr_("magnitude")}};
            // Peaks are numbered from 1 in the order of the results: the first one is P1.
            for (std::size_t i = 0; i < f.peaks.size(); ++i) {
                const FourierPeak& p = f.peaks[i];
                rows.push_back({"P" + std::to_string(i + 1), fixed(p.radius, 2), fixed(p.angle, 2),
                                fixed(p.magnitude, 2)});
            }
            auto t = table(std::move(rows), {1.0, 1.5, 1.5, 1.5}, Align::Left);
            t->set_style(data_table_style());
            add(pdf::keep_together({pdf::text_paragraph(tr_("fourier_peaks_title"), kit::StyleH1),
                                    t, pdf::spacer(0.2 * kIn)}));
        }

        std::vector<std::vector<Cell>> rows;
        // Pointers to members let one list drive both table layouts, so a new metric is added in
        // one place and appears for the reference and the sample alike.
        const std::pair<const char*, double FourierAnalysis::*> metrics[] = {
            {"fundamental_period", &FourierAnalysis::fundamental_period},
            {"dominant_orientation", &FourierAnalysis::dominant_orientation},
            {"anisotropy_ratio", &FourierAnalysis::anisotropy}};
        std::vector<double> widths;
        // With a reference the table has three columns, without one only two. The widths are set
        // in the same branch because their number has to match the columns.
        if (f.ref) {
            rows.push_back({tr_("metric"), tr_("reference"), tr_("sample")});
            for (const auto& [key, member] : metrics) {
                rows.push_back({tr_(key), fixed((*f.ref).*member, 2), fixed(f.sample.*member, 2)});
            }
            widths = {2.5, 1.5, 1.5};
        } else {
            rows.push_back({tr_("metric"), tr_("value")});
            for (const auto& [key, member] : metrics) {
                rows.push_back({tr_(key), fixed(f.sample.*member, 2)});
            }
            widths = {2.5, 2.0};
        }
        auto t = table(std::move(rows), widths);
        t->set_style(data_table_style());
        add(pdf::keep_together(
            {pdf::text_paragraph(tr_("fourier_metrics_title"), kit::StyleH1), t}));
    }

    // Starts from a default of off, unlike the other sections. The property table comes first,
    // then the two charts if their files exist, and the closing note is printed in either case.
    void texture_section() {
        if (!o_.on("glcm", false) || !res_.glcm_results) return;
        const GlcmResults& g = *res_.glcm_results;
        add(pdf::spacer(0.3 * kIn));
        std::vector<std::vector<Cell>> rows = {
            {tr_("glcm_property"), tr_("reference"), tr_("sample")}};
        // Stands in for a side that was not analysed, so the table keeps both columns and prints
        // the default values of GlcmProperties there.
        const GlcmProperties none;
        const auto ref = (g.ref ? g.ref->properties : none).items();
        const auto sam = (g.sample ? g.sample->properties : none).items();
        // The sample is read by the reference's index and its names are not compared. This relies
        // on items() returning the same properties in the same order for both sides.
        for (std::size_t i = 0; i < ref.size(); ++i) {
            std::string key = std::string("glcm_") + ref[i].first;
            // tolower is undefined for negative values, so each character is made unsigned first.
            // A property named "Contrast" would look up "glcm_contrast".
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            rows.push_back({tr_(key), fixed(ref[i].second, 4), fixed(sam[i].second, 4)});
        }
        auto t = table(std::move(rows), {2.5, 1.5, 1.5}, Align::Left);
        t->set_style(data_table_style());
        add(pdf::keep_together(
            {pdf::text_paragraph(tr_("glcm_title"), kit::StyleTitle), pdf::spacer(0.1 * kIn),
             pdf::paragraph("<i>" + pdf::escape(tr_("glcm_subtitle")) + "</i>", kit::StyleSmall),
             pdf::spacer(0.15 * kIn),
             pdf::text_paragraph(tr_("glcm_comparison_title"), kit::StyleH1), t,
             pdf::spacer(0.15 * kIn)}));
        std::error_code ec;
        if (!g.comparison_img_path.empty() && fs::exists(g.comparison_img_path, ec)) {
            add(chart_file(g.comparison_chart, g.comparison_img_path, 5.5, 2.8));
            add(pdf::spacer(0.2 * kIn));
        }
        // The heading is tied to its chart, so neither is printed without the other.
        if (!g.heatmap_img_path.empty() && fs::exists(g.heatmap_img_path, ec)) {
            add(pdf::keep_together({pdf::text_paragraph(tr_("glcm_heatmap_title"), kit::StyleH1),
                                    chart_file(g.heatmap_chart, g.heatmap_img_path, 6.0, 2.5),
                                    pdf::spacer(0.15 * kIn)}));
        }
        add(pdf::paragraph("<i>" + pdf::escape(tr_("glcm_interpretation")) + "</i>",
                           kit::StyleSmall));
    }

    void findings() {
        if (!o_.on("recommendations_pattern")) return;
        add(pdf::spacer(0.3 * kIn));
        // Derived from the summary alone, so the advice rests on the same scores and statuses as
        // the table on the title page.
        const kit::Recommendations& rec = pattern_findings(sum_);
        // The title comes from the recommendations text domain, which tr_ was not set up for, so a
        // separate translator is made for it. The blocks are moved one by one into the story.
        for (auto& b : kit::findings_blocks(
                 rec.findings, rec.conclusion_text, rec.conclusion_status,
                 kit::Translator(o_.lang, false, kit::TextDomain::Recommendations)("title_recommendations"), o_.lang, o_.translate_all)) {
            add(std::move(b));
        }
    }

    // This and the five reference members after it are borrowed, not copied. The images, results,
    // summary, options and placed blocks must live until story() has returned.
    const cv::Mat& ref_;
    const cv::Mat& sample_;
    const PlacedInputs& placed_;
    const PatternResults& res_;
    const PatternSummary& sum_;
    const ReportOptions& o_;
    kit::Translator tr_;
    std::string report_id_;
    LocalDateTime ts_;
    bool combined_;
    // The summary's composite status, used for both the headline bar and the composite row so that
    // the two cannot disagree.
    Status final_status_;
    // Blocks in page order. It grows through add() and the cover helper and is moved out by
    // story().
    std::vector<BlockPtr> story_;
};

}  // namespace

ExecutiveSummaryHeader::ExecutiveSummaryHeader(Status status, double width, std::string lang)
    : SummaryBar(status, width, std::move(lang)) {}

// The language is stored because the texts are translated when the banner is drawn, not when it is
// made.
PatternSectionBanner::PatternSectionBanner(double width, std::string lang)
    : width_(width), lang_(std::move(lang)) {}

// Ignores the space on offer and reports a fixed size, so the width given to the constructor has
// to fit the frame; story() passes the full frame width.
pdf::Size PatternSectionBanner::wrap(double, double) {
    return {width_, kHeight};
}

// Draws with (x, y) as the top left corner and y growing downwards, so y + kHeight is the bottom
// edge. The background goes first because the strip and the texts lie on top of it. Save and
// restore keep the colours set here from leaking into the next block.
void PatternSectionBanner::draw(cairo_t* cr, double x, double y) {
    const kit::Translator tr(lang_);
    cairo_save(cr);
    pdf::set_color(cr, Color::hex("#D6E4F0"));
    pdf::rounded_rectangle(cr, x, y, width_, kHeight, 6);
    cairo_fill(cr);
    pdf::set_color(cr, Color::hex("#2980B9"));
    cairo_rectangle(cr, x, y + kHeight - 4, width_, 4);
    // cairo_fill also clears the path, so the strip above did not include the rounded background
    // again.
    cairo_fill(cr);
    // Baselines 38 and 16 pt above the bottom edge.
    pdf::draw_text(cr, tr("pattern_section_banner"), x + width_ / 2, y + kHeight - 38,
                   kit::PDF_FONT_BOLD, 22, Color::hex("#2C3E50"), Align::Center);
    pdf::draw_text(cr, tr("pattern_section_subtitle"), x + width_ / 2, y + kHeight - 16,
                   kit::PDF_FONT_REGULAR, 11, Color::hex("#5A7A9B"), Align::Center);
    cairo_restore(cr);
}

// Prepares a difference map for the same box and with the same marking as map_picture, then
// shrinks it to what is embedded. Null is passed on when there is no image, and result_picture
// treats a null entry as absent.
std::shared_ptr<pdf::Image> placed_difference(const cv::Mat& picture) {
    auto block = kit::bgr_to_pdf_image(picture, kDifferenceW * kIn, kDifferenceH * kIn);
    if (!block) return block;
    kit::mark_as_map(*block);
    block->shrink_to_embedded();
    return block;
}

std::shared_ptr<pdf::Image> placed_boundary(const cv::Mat& picture) {
    // Reduced as it is made (a red-green-blue picture).
    return kit::bgr_to_pdf_image(picture, kBoundaryW * kIn, kBoundaryH * kIn, false);
}

// Encodes the block at once, while it can still be changed; input_picture takes a prepared block
// through a pointer to const and copies it. A missing image gives null, for which input_picture
// falls back to the pixels.
std::shared_ptr<pdf::Image> placed_input(const cv::Mat& picture) {
    auto block = kit::bgr_to_pdf_image(picture, kInputW * kIn, kInputH * kIn);
    if (block) block->encode_now();
    return block;
}

// Runs the steps in a fixed order: options, blocks, document settings, then the file. Nothing is
// caught here, so a failure in a section reaches the caller before the output is written.
void write_pattern_report(const cv::Mat& ref_img, const cv::Mat& sample_img,
                          const PatternResults& results, const PatternSummary& summary,
                          const fs::path& output_path, const AnalysisSettings& config,
                          const AnalysisContext& context, bool is_combined,
                          const PlacedInputs& placed) {
    // Must stay a named local, because the builder keeps a reference to it.
    const ReportOptions opt = read_options(config, context);
    const LocalDateTime& ts = context.timestamp;
    Builder builder(ref_img, sample_img, results, summary, opt, context.report_id, ts, is_combined,
                    placed);
    const std::vector<BlockPtr> story = builder.story();
    // The report draws its own page numbers unless they are to be drawn over the merged report
    // later, which would print two numbers on a page.
    pdf::Document doc =
        kit::make_document(kit::make_header_footer(ts, std::nullopt, opt.lang, kit::KIT_PATTERN,
                                                     !opt.merged_page_numbers));
    doc.title = kit::Translator(opt.lang)("pattern_report_title");
    doc.author = std::string(kit::COMPANY_NAME);
    doc.build(output_path, story);
}

}  // namespace tintora::pattern_unit

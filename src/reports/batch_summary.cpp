/*
 * Builds the PDF summary of a batch: a header with the reference picture, counts per decision, a
 * table of the pieces, and scatter charts of their colour differences. generate_batch_summary
 * collects these as blocks in a story, in page order, and passes it on to be built into the target
 * path. The helpers read the same const BatchSummary and share one Translator, so the labels come
 * out in one language. A row with a non-empty error is treated as failed throughout: it has its
 * own count, a message instead of scores, and no point in the charts.
 */
#include "reports/batch_summary.hpp"

#include <algorithm>
#include <map>

#include "charts/charts.hpp"
#include "common/numbers.hpp"
#include "reports/page_kit.hpp"
#include "reports/translations.hpp"

namespace tintora::reports {

namespace ch = tintora::charts;

namespace {

// Leaves room for cell padding in the 42-wide thumbnail column of pieces_table.
constexpr double kThumbSide = 34;

// A missing value prints as a dash, which keeps it distinct from a measured zero.
std::string number_or_dash(const std::optional<double>& v, int decimals) {
    return v ? fixed(*v, decimals) : std::string("-");
}

/// The decision word of `lang`; a word that is no decision prints as it came.
std::string decision_text(const std::string& word, const Translator& tr) {
    const std::optional<Decision> d = parse_decision(word);
    return d ? tr.decision(*d) : word;
}

pdf::Color decision_colour(const std::string& word) {
    const std::optional<Decision> d = parse_decision(word);
    // Uses the same parse as decision_text, so a word that prints untranslated also gets the
    // neutral colour.
    return d ? color_of(*d) : NEUTRAL;
}

pdf::BlockPtr thumbnail_block(const cv::Mat& picture, double side) {
    // A missing picture still yields a block, so the cell and its column stay in place.
    if (picture.empty()) return pdf::spacer(1);
    return bgr_to_pdf_image(picture, side, side);
}

std::shared_ptr<pdf::Table> header_table(const BatchSummary& s, const Translator& tr) {
    std::vector<std::vector<pdf::Cell>> rows = {
        {tr("batch_id"), s.batch_id},
        {tr("batch_standard"), s.reference_name},
        {tr("generated_on"), format_time(s.timestamp, "%Y-%m-%d %H:%M:%S")},
        {tr("batch_pieces"), std::to_string(s.rows.size())},
        {tr("batch_tolerance"), "\u0394E CMC(2:1) \u2264 " + fixed(s.shade_tolerance, 2)},
    };
    // The columns add up to 360, which fits the 370-wide cell that holds this table in the page
    // head.
    auto table = std::make_shared<pdf::Table>(std::move(rows), std::vector<double>{130, 230});
    pdf::TableStyle st;
    // Style ranges run from one {column, row} to another, and -1 means the last one; {0, 0} to {0,
    // -1} is the whole label column.
    st.font({0, 0}, {0, -1}, PDF_FONT_BOLD, 9)
        .font({1, 0}, {1, -1}, PDF_FONT_REGULAR, 9)
        .text_color({0, 0}, {0, -1}, NEUTRAL_DARK)
        .grid({0, 0}, {-1, -1}, 0.4, NEUTRAL_L)
        .valign({0, 0}, {-1, -1}, pdf::VAlign::Middle);
    table->set_style(st);
    return table;
}

std::shared_ptr<pdf::Table> counts_table(const BatchSummary& s, const Translator& tr) {
    int accept = 0, conditional = 0, reject = 0, failed = 0;
    for (const auto& r : s.rows) {
        // The error is checked first, so a failed piece is never counted under a decision too. A
        // row with neither an error nor a known decision word enters none of the four counts,
        // which can then add up to less than the number of pieces.
        if (!r.error.empty()) ++failed;
        else if (const auto d = parse_decision(r.decision)) {
            switch (*d) {
                case Decision::Accept:
                    ++accept;
                    break;
                case Decision::Conditional:
                    ++conditional;
                    break;
                case Decision::Reject:
                    ++reject;
                    break;
            }
        }
    }
    auto table = make_table({{tr.decision(Decision::Accept),
                              tr.decision(Decision::Conditional),
                              tr.decision(Decision::Reject), tr("batch_errors")},
                             {std::to_string(accept), std::to_string(conditional),
                              std::to_string(reject), std::to_string(failed)}},
                            {90, 90, 90, 90}, pdf::Align::Center, 10);
    pdf::TableStyle st;
    // Row 1 holds the numbers, and the column indexes follow the order of the headings above;
    // reordering those means changing these as well.
    st.text_color({0, 1}, {0, 1}, color_of(Decision::Accept))
        .text_color({1, 1}, {1, 1}, color_of(Decision::Conditional))
        .text_color({2, 1}, {2, 1}, color_of(Decision::Reject))
        .font({0, 1}, {-1, 1}, PDF_FONT_BOLD, 12);
    table->set_style(st);
    return table;
}

std::shared_ptr<pdf::Table> pieces_table(const BatchSummary& s, const Translator& tr) {
    std::vector<std::vector<pdf::Cell>> rows = {{"#", "", tr("batch_file"), tr("batch_decision"),
                                                 tr("color_score"), tr("pattern_score"),
                                                 tr("batch_mean_de00"), tr("batch_shade_number"),
                                                 tr("batch_shade_group")}};
    // Filled while the rows are added, because the styling depends on each row's result, and
    // applied once the table exists.
    pdf::TableStyle st;
    for (size_t i = 0; i < s.rows.size(); ++i) {
        const auto& r = s.rows[i];
        // Row 0 is the heading, so piece i sits in table row i + 1.
        const int row = static_cast<int>(i) + 1;
        if (!r.error.empty()) {
            rows.push_back({std::to_string(r.piece), pdf::Cell(thumbnail_block(r.thumbnail, kThumbSide)),
                            r.file, tr("batch_errors") + ": " + r.error});
            // The message starts in column 3 and spans the rest of the row, which is why a failed
            // row supplies only four cells.
            st.span({3, row}, {-1, row}).text_color({3, row}, {3, row}, RED).align({3, row}, {3, row}, pdf::Align::Left);
            continue;
        }
        rows.push_back({std::to_string(r.piece), pdf::Cell(thumbnail_block(r.thumbnail, kThumbSide)),
                        r.file, decision_text(r.decision, tr), number_or_dash(r.color_score, 2),
                        number_or_dash(r.pattern_score, 2), number_or_dash(r.mean_de00, 2),
                        r.shade_number.empty() ? "-" : r.shade_number,
                        r.shade_group.empty() ? "-" : r.shade_group});
        st.text_color({3, row}, {3, row}, decision_colour(r.decision))
            .font({3, row}, {3, row}, PDF_FONT_BOLD);
    }
    // Nine widths for the nine headings, 495 in total, the same as the 370 + 125 of the page head.
    auto table = make_table(std::move(rows), {22, 42, 115, 66, 50, 50, 50, 50, 50}, pdf::Align::Center, 8);
    st.align({2, 1}, {2, -1}, pdf::Align::Left);
    table->set_style(st);
    return table;
}

/// Δa*–Δb* of every piece, and ΔL* by piece, coloured by shade group.
cv::Mat difference_chart(const BatchSummary& s, const Translator& tr) {
    std::map<std::string, std::vector<const BatchSummaryRow*>> by_group;
    // Holds pointers into s.rows, which stay valid because s is not changed during the call.
    // Pieces without a group collect under the empty key.
    for (const auto& r : s.rows)
        if (r.error.empty() && r.delta_lab) by_group[r.shade_group].push_back(&r);
    // The empty picture tells generate_batch_summary to print a sentence instead of a chart.
    if (by_group.empty()) return {};
    ch::Figure fig(7.2, 3.0, 1, 2);
    auto& ab = fig.axes(0, 0);
    auto& dl = fig.axes(0, 1);
    size_t k = 0;
    std::vector<double> all_pieces;
    for (const auto& [group, members] : by_group) {
        std::vector<double> da, db, piece, dL;
        for (const auto* r : members) {
            // delta_lab is ordered L, a, b: index 1 goes to the horizontal axis, index 2 to the
            // vertical one, and index 0 to the lightness chart.
            da.push_back((*r->delta_lab)[1]);
            db.push_back((*r->delta_lab)[2]);
            piece.push_back(r->piece);
            all_pieces.push_back(r->piece);
            dL.push_back((*r->delta_lab)[0]);
        }
        // One colour serves a group in both charts, and the cycle starts again when there are more
        // groups than colours. The map is sorted, so colours follow the order of the group names,
        // not that of the pieces.
        const ch::Color color = ch::default_cycle()[k++ % ch::default_cycle().size()];
        const std::string label = group.empty() ? "-" : tr("batch_shade_group") + " " + group;
        ab.scatter(da, db, {.color = color, .size = 30, .label = label, .zorder = 3});
        // Carries no label, as only the left chart has a legend and the colours match.
        dl.scatter(piece, dL, {.color = color, .size = 30, .zorder = 3});
    }
    const ch::RefLineOptions zero{.color = ch::Color::hex("#BDC3C7"), .width = 0.6, .style = ch::LineStyle::Dashed};
    ab.axhline(0, zero);
    ab.axvline(0, zero);
    dl.axhline(0, zero);
    ab.set_xlabel("\u0394a*");
    ab.set_ylabel("\u0394b*");
    ab.set_title("\u0394a* / \u0394b*", {.size = 10, .bold = true});
    // Whole piece numbers on the axis while they fit.
    if (all_pieces.size() <= 20) {
        // The numbers were gathered group by group, so groups holding 1, 3 and 2 give 1, 3, 2;
        // sorting puts the ticks in axis order.
        std::sort(all_pieces.begin(), all_pieces.end());
        std::vector<std::string> labels;
        for (double p : all_pieces) labels.push_back(std::to_string(static_cast<int>(p)));
        dl.set_xticks(all_pieces, labels);
    }
    dl.set_xlabel(tr("batch_piece"));
    dl.set_ylabel("\u0394L*");
    dl.set_title(tr("batch_lightness_by_piece"), {.size = 10, .bold = true});
    ab.legend({.font_size = 7});
    ab.grid({.alpha = 0.2});
    dl.grid({.alpha = 0.2});
    fig.tight_layout();
    // The tight crop makes the final pixel size depend on the content, so the caller has to take
    // the proportions from the picture itself.
    return fig.render({.dpi = 200, .tight_bbox = true});
}

}  // namespace

int generate_batch_summary(const std::filesystem::path& path, const BatchSummary& s) {
    const Translator tr(s.lang);
    std::vector<pdf::BlockPtr> story;
    story.push_back(pdf::text_paragraph(tr("batch_summary_title"), StyleTitle));
    story.push_back(pdf::spacer(8));
    // An outer table of one row puts the details and the reference picture side by side.
    auto head = std::make_shared<pdf::Table>(
        std::vector<std::vector<pdf::Cell>>{
            {pdf::Cell(header_table(s, tr)), pdf::Cell(thumbnail_block(s.reference_thumbnail, 110))}},
        std::vector<double>{370, 125});
    pdf::TableStyle head_style;
    // Zero padding lets the nested table and the picture use the full width of their cells.
    head_style.valign({0, 0}, {-1, -1}, pdf::VAlign::Middle).padding({0, 0}, {-1, -1}, 0);
    head->set_style(head_style);
    story.push_back(head);
    story.push_back(pdf::spacer(10));
    story.push_back(pdf::text_paragraph(tr("batch_counts"), StyleH1));
    story.push_back(counts_table(s, tr));
    story.push_back(pdf::spacer(10));
    story.push_back(pdf::text_paragraph(tr("batch_pieces"), StyleH1));
    story.push_back(pieces_table(s, tr));
    story.push_back(pdf::spacer(6));
    story.push_back(pdf::text_paragraph(tr("batch_grouping_rule"), StyleSmall));
    const cv::Mat chart = difference_chart(s, tr);
    story.push_back(pdf::spacer(10));
    story.push_back(pdf::text_paragraph(tr("batch_scatter_title"), StyleH1));
    if (chart.empty()) {
        story.push_back(pdf::text_paragraph(tr("batch_no_pieces_measured"), StyleBody));
    } else {
        // The height follows from the rendered picture: 1400 by 560 pixels at a width of 500 gives
        // 500 * 560 / 1400 = 200. Since w is a double and comes first, no integer division takes
        // place.
        const double w = FRAME_WIDTH, h = w * chart.rows / chart.cols;
        story.push_back(std::make_shared<pdf::Image>(chart, w, h, pdf::Fit::Contain));
    }
    const pdf::Document doc =
        make_document(make_header_footer(s.timestamp, tr("batch_summary_title"), s.lang));
    // The result of the build is returned to the caller unchanged.
    return build_into_place(doc, path, story);
}

}  // namespace tintora::reports

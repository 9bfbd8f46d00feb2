/*
 * Lays out the textile figures of a colour comparison as two groups of report blocks: a table per
 * region, then a verdict table with its notes. Nothing is measured or judged here; the values come
 * ready from ColorResults, and most of the wording goes through a translator for the requested
 * language. Both tables are built as rows of strings that text_table turns into cells. The verdict
 * table is styled by cell position, so its row order and its styling must change together.
 */
#include "color_unit/textile_report.hpp"

#include <cmath>
#include <memory>
#include <string>

#include "common/numbers.hpp"
#include "reports/page_kit.hpp"
#include "reports/translations.hpp"

namespace tintora::color_unit {

namespace {

namespace kit = reports;
constexpr double kIn = pdf::kInch;

// Whole numbers lose their fraction, 2.0 becoming "2", while 0.5 stays "0.5". The 1e15 bound keeps
// the cast to long long in range; larger values, infinities and NaN go to shortest_repr.
std::string number_text(double v) {
    return v == std::trunc(v) && std::abs(v) < 1e15 ? std::to_string(static_cast<long long>(v))
                                                    : shortest_repr(v);
}

std::shared_ptr<pdf::Table> text_table(const std::vector<std::vector<std::string>>& rows,
                                       std::vector<double> widths) {
    std::vector<std::vector<pdf::Cell>> cells;
    for (const auto& row : rows) cells.emplace_back(row.begin(), row.end());
    return kit::make_table(std::move(cells), std::move(widths));
}

}  // namespace

std::string weights_text(std::initializer_list<double> weights) {
    std::string out;
    // The separator is added only once something has been written, so {2, 1, 1} gives "2:1:1" and
    // an empty list gives an empty string.
    for (double w : weights) out += (out.empty() ? "" : ":") + number_text(w);
    return out;
}

std::vector<pdf::BlockPtr> textile_tolerance_blocks(const ColorResults& res, std::string_view lang,
                                                    bool decision_metric) {
    std::vector<pdf::BlockPtr> out;
    const TextileSummary& tx = res.textile;
    // Without regions the mean is 0 and the shade number empty, so a table would show figures that
    // were not measured.
    if (!tx.has_regions) return out;
    const reports::Translator t(lang);
    const TextileOptions& o = tx.options;
    const std::string cmc = cmc_label(o.cmc);

    // Per region.
    std::vector<std::vector<std::string>> rows{{t("region"), cmc, t("de94_textile"), "ΔE*ab",
                                                t("grey_scale_grade"), t("grey_scale_step")}};
    for (const RegionRecord& r : res.reg_stats)
        rows.push_back({std::to_string(r.id), fixed(r.de_cmc, 2), fixed(r.de94_textile, 2),
                        fixed(r.de76, 2), fixed(r.grey.grade, 2), r.grey.step});
    // One width for each of the six header columns above, 6.6 inches in total; a new column needs
    // a width here too.
    auto regions =
        text_table(rows, {0.8 * kIn, 1.3 * kIn, 1.2 * kIn, 1.0 * kIn, 1.3 * kIn, 1.0 * kIn});
    // Grouped so that the heading and introduction are not parted from their table.
    out.push_back(pdf::keep_together({pdf::text_paragraph(t("textile_tolerances"), kit::StyleH1),
                                      pdf::text_paragraph(t("textile_intro"), kit::StyleSmall),
                                      pdf::spacer(0.1 * kIn), regions, pdf::spacer(0.2 * kIn)}));

    // The verdict and what it was judged with.
    const std::string status = t.status(tx.cmc_status);
    // Row 0 is the header, row 1 the mean and row 2 either the status or the figure for
    // information. Both forms of row 2 fill one row, so the rows after it keep their places.
    std::vector<std::vector<std::string>> summary{
        {t("parameter"), t("value")},
        {t("mean_de_cmc") + " " + cmc, fixed(tx.mean_de_cmc, 2)},
        // The ΔE CMC status is a status line only while it governs the verdict; otherwise the
        // figure is shown for information.
        decision_metric ? std::vector<std::string>{t("cmc_status"), status}
                        : std::vector<std::string>{t("for_information"),
                                                   cmc + " " + fixed(tx.mean_de_cmc, 2)},
        {t("cmc_bounds"), t.status(Status::Pass) + " < " + fixed(o.cmc_pass, 2) +
                              ", " + t.status(Status::Conditional) + " ≤ " +
                              fixed(o.cmc_conditional, 2)},
        {t("cmc_weights"), weights_text({o.cmc.l, o.cmc.c})},
        {t("de2000_weights"), weights_text({o.de2000.kL, o.de2000.kC, o.de2000.kH})},
        {t("shade_number"), tx.shade_number},
        {t("shade_step"), number_text(o.shade_step)},
        {t("grey_scale_grade") + " (ΔE*ab " + fixed(tx.magnitude, 2) + ")",
         fixed(tx.grey.grade, 2) + " (" + tx.grey.step + ")"},
    };
    auto table = text_table(summary, {3.2 * kIn, 3.0 * kIn});
    pdf::TableStyle s;
    // Positions are column first, then row, and −1 is the last one: this covers the label column
    // below the header.
    s.align({0, 1}, {0, -1}, pdf::Align::Left);
    // Column 1 of row 2 holds the status word only when ΔE CMC decides the verdict. Otherwise the
    // same cell holds a plain figure, which must not carry a verdict colour. A row inserted above
    // it would shift the colour onto the wrong cell.
    if (decision_metric)
        s.background({1, 2}, {1, 2}, kit::color_of(tx.cmc_status))
            .text_color({1, 2}, {1, 2}, pdf::colors::white)
            .font({1, 2}, {1, 2}, pdf::fonts().bold);
    table->set_style(s);
    std::vector<pdf::BlockPtr> tail{pdf::text_paragraph(t("textile_verdict"), kit::StyleH2)};
    if (decision_metric)
        tail.push_back(pdf::text_paragraph(t("decision_metric") + ": " + cmc, kit::StyleSmall));
    tail.push_back(table);
    tail.push_back(pdf::spacer(0.1 * kIn));
    tail.push_back(pdf::text_paragraph(t("shade_number_note"), kit::StyleSmall));
    tail.push_back(pdf::text_paragraph(t("grey_scale_note"), kit::StyleSmall));
    tail.push_back(pdf::spacer(0.2 * kIn));
    out.push_back(pdf::keep_together(std::move(tail)));
    return out;
}

}  // namespace tintora::color_unit

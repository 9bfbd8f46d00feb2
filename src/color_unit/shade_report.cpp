/*
 * Lays out two report sections as lists of PDF blocks in reading order: the colours of a print,
 * and the shade uniformity of a piece. Both functions first build the text of a table, hand it to
 * make_table, and then set a style that colours single cells. Style coordinates count the heading
 * as row 0, so data row i is styled at i + 1, and text and style have to follow the same row and
 * column order. Missing measurements are non-finite numbers and print as a dash.
 */
#include "color_unit/shade_report.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/numbers.hpp"
#include "common/status.hpp"
#include "reports/page_kit.hpp"
#include "reports/translations.hpp"

namespace tintora::color_unit {

namespace {

namespace kit = reports;
constexpr double kIn = pdf::kInch;

std::string value_or_dash(double v, int decimals) {
    return std::isfinite(v) ? fixed(v, decimals) : "–";
}

std::string lab_text(const Triple& lab) {
    // L* alone marks a missing colour. The values go on separate lines, in the order the column
    // heading names them.
    if (!std::isfinite(lab[0])) return "–";
    return fixed(lab[0], 2) + "\n" + fixed(lab[1], 2) + "\n" + fixed(lab[2], 2);
}

pdf::Color rgb_color(const Triple& rgb255) {
    // NaN passes through clamp unchanged and has no defined int value, so a colour that may be
    // missing is tested before the call, as print_color_blocks does for the sample.
    const auto c = [](double v) { return static_cast<int>(std::clamp(std::round(v), 0.0, 255.0)); };
    return pdf::Color::rgb255(c(rgb255[0]), c(rgb255[1]), c(rgb255[2]));
}

// A plus is added to values above zero; zero stays bare and a minus comes from fixed. The test
// uses the unrounded value, so 0.001 at two decimals prints as +0.00.
std::string signed_text(double v, int decimals) {
    return (v > 0 ? "+" : "") + fixed(v, decimals);
}

/// Green at 0, amber at the tolerance, red from twice the tolerance on.
pdf::Color heat(double de, double tolerance) {
    // An unmeasured cell gets a neutral grey, which cannot be mistaken for a step of the scale.
    if (!std::isfinite(de)) return pdf::colors::whitesmoke;
    // The scale puts the tolerance at 0.5. With a tolerance of 1.0, a difference of 0.5 gives
    // 0.25, halfway from green to amber; 1.5 gives 0.75, halfway from amber to red; 2.0 and above
    // give full red. The tolerance divides here, so it must be above zero.
    const double t = std::clamp(de / (2.0 * tolerance), 0.0, 1.0);
    const pdf::Color g = pdf::Color::rgb255(0xD5, 0xF5, 0xE3),
                     y = pdf::Color::rgb255(0xFC, 0xE4, 0x9C),
                     r = pdf::Color::rgb255(0xF1, 0x94, 0x8A);
    const auto mix = [](const pdf::Color& a, const pdf::Color& b, double f) {
        return pdf::Color{a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, 1.0};
    };
    return t < 0.5 ? mix(g, y, t * 2.0) : mix(y, r, (t - 0.5) * 2.0);
}

// Both corners of each range are the same cell, so the style touches nothing else. The text itself
// is put there by the table's rows.
void status_cell(pdf::TableStyle& s, int col, int row, Status st) {
    s.background({col, row}, {col, row}, kit::color_of(st))
        .text_color({col, row}, {col, row}, pdf::colors::white)
        .font({col, row}, {col, row}, pdf::fonts().bold);
}

// Bounds of 2 and 5 read as the pass word with "< 2.00", then the conditional word with "≤ 5.00".
std::string bounds_text(double pass, double conditional, const reports::Translator& t) {
    return t.status(Status::Pass) + " < " + fixed(pass, 2) + ", " +
           t.status(Status::Conditional) + " ≤ " + fixed(conditional, 2);
}

}  // namespace

std::vector<pdf::BlockPtr> print_color_blocks(const PrintAnalysis& print, std::string_view lang) {
    const reports::Translator t(lang);
    std::vector<pdf::BlockPtr> out;
    // The ΔE00 column is printed in either case, so the scoring method gets a column of its own
    // when its label differs. The comparison is on text: the literal has to match what
    // ShadeDifference::label returns, or the same figure would appear twice.
    const bool other_method = print.method_label != "ΔE2000";

    std::vector<std::vector<pdf::Cell>> rows;
    std::vector<pdf::Cell> head = {"#",
                                   t("reference"),
                                   t("sample"),
                                   t("reference") + "\nL* a* b*",
                                   t("sample") + "\nL* a* b*",
                                   t("print_ref_area"),
                                   t("print_sam_area"),
                                   t("print_area_change"),
                                   "ΔE00"};
    std::vector<double> widths = {0.3, 0.65, 0.65, 0.8, 0.8, 0.6, 0.6, 0.6, 0.5};
    // The optional column goes in before the status in the heading, the widths and, further down,
    // each row; the three must stay in step. The widths add up to 6.35 inches without it and 6.90
    // with it.
    if (other_method) {
        head.emplace_back(print.method_label);
        widths.push_back(0.55);
    }
    head.emplace_back(t("status"));
    widths.push_back(0.85);
    // Scaled from inches after the last width is added, so that none is left unconverted.
    for (double& w : widths) w *= kIn;
    rows.push_back(head);
    for (const PrintColor& c : print.colors) {
        // The swatch cells carry no text because their colour is painted later as the cell
        // background. A colour the sample lacks gets a dash instead.
        std::vector<pdf::Cell> r = {std::to_string(c.index),
                                    "",
                                    std::isfinite(c.sam_lab[0]) ? "" : "–",
                                    lab_text(c.ref_lab),
                                    lab_text(c.sam_lab),
                                    fixed(c.ref_share, 2) + " %",
                                    fixed(c.sam_share, 2) + " %",
                                    signed_text(c.share_change, 2),
                                    value_or_dash(c.de00, 2)};
        if (other_method) r.emplace_back(value_or_dash(c.method_de, 2));
        r.emplace_back(t.status(c.status));
        rows.push_back(std::move(r));
    }
    auto table = kit::make_table(std::move(rows), widths, pdf::Align::Center, 8.0);
    pdf::TableStyle s;
    // The status is the last column: 9 without the method column, 10 with it.
    const int status_col = static_cast<int>(widths.size()) - 1;
    for (std::size_t i = 0; i < print.colors.size(); ++i) {
        const PrintColor& c = print.colors[i];
        const int row = static_cast<int>(i) + 1;
        // The record's index counts from 1 and print_index_color from 0, so colour 1 takes entry
        // 0.
        const cv::Vec3b idx = print_index_color(c.index - 1);
        s.background({0, row}, {0, row}, pdf::Color::rgb255(idx[0], idx[1], idx[2]))
            .text_color({0, row}, {0, row}, pdf::colors::white)
            .font({0, row}, {0, row}, pdf::fonts().bold)
            .background({1, row}, {1, row}, rgb_color(c.ref_rgb255));
        // Without a sample colour the cell keeps its plain background behind the dash.
        if (std::isfinite(c.sam_rgb255[0]))
            s.background({2, row}, {2, row}, rgb_color(c.sam_rgb255));
        status_cell(s, status_col, row, c.status);
    }
    table->set_style(s);

    const std::string count = std::to_string(print.colors.size()) + " " +
                              t(print.automatic ? "print_count_auto" : "print_count_fixed");
    out.push_back(pdf::keep_together(
        {pdf::text_paragraph(t("print_colors_title"), kit::StyleH1),
         pdf::text_paragraph(t("print_colors_intro"), kit::StyleSmall),
         pdf::text_paragraph(t("print_colors_found") + ": " + count + " · " + print.method_label +
                                 ": " +
                                 bounds_text(print.bounds.pass, print.bounds.conditional, t),
                             kit::StyleSmall),
         pdf::spacer(0.1 * kIn), table, pdf::spacer(0.15 * kIn)}));

    // The verdict line and the painted region.
    std::vector<pdf::BlockPtr> tail;
    // A negative worst means there is no colour to name, so the verdict line is left out and the
    // map still follows. The test also has to come before the cast, which would turn -1 into a
    // huge index.
    if (print.worst >= 0) {
        const PrintColor& w = print.colors[static_cast<std::size_t>(print.worst)];
        tail.push_back(pdf::text_paragraph(
            t("print_verdict") + ": " + t.status(print.status) +
                " (" + t("print_colour") + " " + std::to_string(w.index) + ", " +
                print.method_label + " " + value_or_dash(w.method_de, 2) + ")",
            kit::StyleBody));
    }
    tail.push_back(pdf::text_paragraph(t("print_index_map"), kit::StyleH2));
    // If no image comes back, the heading is printed without a picture.
    if (auto img = kit::bgr_to_pdf_image(paint_print_index(print.index_map), 4.5 * kIn, 3.0 * kIn)) {
        // Flat colours with sharp edges: kept exact, and Flate stores them small.
        img->set_encoding(pdf::Image::Encoding::Lossless);
        tail.push_back(img);
    }
    tail.push_back(pdf::spacer(0.2 * kIn));
    out.push_back(pdf::keep_together(std::move(tail)));
    return out;
}

std::vector<pdf::BlockPtr> uniformity_blocks(const Uniformity& u, std::string_view lang) {
    const reports::Translator t(lang);
    std::vector<pdf::BlockPtr> out;
    // One tolerance serves the heat colours and the pass bound of the three figures, so a cell at
    // full amber sits exactly on the pass bound.
    const double tol = u.options.tolerance;

    // The cells as a heat map: one row of the table per row along the length.
    std::vector<std::vector<pdf::Cell>> grid;
    // The two outer bands share one word, which also labels the pair of side differences in the
    // listing row below.
    const std::string side = t("uniformity_side"), centre = t("uniformity_centre");
    grid.push_back({"", side, centre, side});
    for (int row = 0; row < u.rows; ++row) {
        std::vector<pdf::Cell> r = {t("uniformity_row") + " " + std::to_string(row + 1)};
        for (int band = 0; band < 3; ++band) {
            const std::size_t i = static_cast<std::size_t>(row) * 3 + band;
            const Triple& lab = u.cells[i];
            // A finite L* lets the cell's ΔE be printed as well, without a test of its own, so the
            // two have to be present or missing together.
            r.emplace_back(std::isfinite(lab[0])
                               ? "L* " + fixed(lab[0], 2) + "  a* " + fixed(lab[1], 2) + "  b* " +
                                     fixed(lab[2], 2) + "\nΔE " + fixed(u.cell_de[i], 2)
                               : "–");
        }
        grid.push_back(std::move(r));
    }
    auto heat_map = kit::make_table(std::move(grid), {0.9 * kIn, 1.9 * kIn, 1.9 * kIn, 1.9 * kIn},
                                    pdf::Align::Center, 8.0);
    // The heading row and the column of row names shift the cells by one: row 0, band 2 is table
    // column 3, row 1.
    pdf::TableStyle hs;
    for (int row = 0; row < u.rows; ++row)
        for (int band = 0; band < 3; ++band)
            hs.background({band + 1, row + 1}, {band + 1, row + 1},
                          heat(u.cell_de[static_cast<std::size_t>(row) * 3 + band], tol));
    heat_map->set_style(hs);

    const std::string direction =
        t(u.options.vertical ? "uniformity_selvedge_vertical" : "uniformity_selvedge_horizontal");
    out.push_back(pdf::keep_together(
        {pdf::text_paragraph(t("uniformity_title"), kit::StyleH1),
         pdf::text_paragraph(t("uniformity_intro"), kit::StyleSmall),
         pdf::text_paragraph(direction + " · " + std::to_string(u.rows) + " " +
                                 t("uniformity_rows_along") + " · " + u.method_label,
                             kit::StyleSmall),
         pdf::spacer(0.1 * kIn), heat_map, pdf::spacer(0.15 * kIn)}));

    // The three figures.
    std::vector<std::vector<pdf::Cell>> figures = {
        {t("parameter"), u.method_label, t("threshold"), t("status")},
        {t("uniformity_listing") + "\n(" + side + " " + value_or_dash(u.side_de[0], 2) + " / " +
             value_or_dash(u.side_de[1], 2) + ")",
         value_or_dash(u.listing, 2), bounds_text(tol, u.options.conditional(), t),
         t.status(u.listing_status)},
        {t("uniformity_ending"), value_or_dash(u.ending, 2),
         bounds_text(tol, u.options.conditional(), t),
         t.status(u.ending_status)},
        {t("uniformity_max_cell"), value_or_dash(u.max_cell, 2),
         bounds_text(tol, u.options.conditional(), t),
         t.status(u.cell_status)},
    };
    auto table = kit::make_table(std::move(figures), {2.4 * kIn, 1.0 * kIn, 2.1 * kIn, 1.1 * kIn},
                                 pdf::Align::Center, 8.6);
    pdf::TableStyle s;
    // Starts at row 1, so the heading cell keeps the centring given to make_table.
    s.align({0, 1}, {0, -1}, pdf::Align::Left);
    // These row numbers repeat the order of the figures above: listing, ending, largest cell.
    // Reordering those rows without these calls would put a status colour behind the wrong word.
    status_cell(s, 3, 1, u.listing_status);
    status_cell(s, 3, 2, u.ending_status);
    status_cell(s, 3, 3, u.cell_status);
    table->set_style(s);
    out.push_back(pdf::keep_together(
        {pdf::text_paragraph(t("uniformity_figures"), kit::StyleH2), table, pdf::spacer(0.1 * kIn),
         pdf::text_paragraph(t("uniformity_note"), kit::StyleSmall), pdf::spacer(0.2 * kIn)}));
    return out;
}

}  // namespace tintora::color_unit

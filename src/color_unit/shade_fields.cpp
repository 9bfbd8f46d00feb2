/*
 * Turns a finished print analysis or uniformity measurement into JSON records. Small helpers round
 * the numbers and write null where a measurement is not finite, and the public functions arrange
 * the results into lists and objects. Nothing is measured or judged here: statuses arrive decided
 * and leave as words.
 */
#include "color_unit/shade_fields.hpp"

#include <algorithm>
#include <cmath>

#include "common/numbers.hpp"
#include "common/status.hpp"

namespace tintora::color_unit {

namespace {

// JSON has no NaN or infinity, so a non-finite value goes out as null.
Json rounded(double v, int decimals) {
    return std::isfinite(v) ? Json(round_to(v, decimals)) : Json();
}

Json triple(const Triple& t, int decimals) {
    // The first component stands for the whole colour: when it is not finite, one null replaces
    // the array.
    if (!std::isfinite(t[0])) return Json();
    return Json::array(
        {round_to(t[0], decimals), round_to(t[1], decimals), round_to(t[2], decimals)});
}

Json rgb(const Triple& t) {
    if (!std::isfinite(t[0])) return Json();
    Json out = Json::array();
    // Rounded, then clamped before the cast, because converting a double outside int's range is
    // undefined; 256.2 gives 255 and -3.0 gives 0.
    for (double v : t) out.push_back(static_cast<int>(std::clamp(std::round(v), 0.0, 255.0)));
    return out;
}

// Unlike triple, this nulls components one by one, so an unmeasured cell stays an object with its
// three keys.
Json lab_record(const Triple& lab) {
    return {{"L", rounded(lab[0], 2)}, {"a", rounded(lab[1], 2)}, {"b", rounded(lab[2], 2)}};
}

}  // namespace

Json print_colors_json(const PrintAnalysis& print) {
    Json list = Json::array();
    // The shares go to round_to without the finite test that the differences get, so they have to
    // be numbers even for a colour the sample lacks.
    for (const PrintColor& c : print.colors)
        list.push_back({{"index", c.index},
                        {"ref_lab", triple(c.ref_lab, 2)},
                        {"sam_lab", triple(c.sam_lab, 2)},
                        {"ref_rgb", rgb(c.ref_rgb255)},
                        {"sam_rgb", rgb(c.sam_rgb255)},
                        {"ref_share", round_to(c.ref_share, 2)},
                        {"sam_share", round_to(c.sam_share, 2)},
                        {"share_change", round_to(c.share_change, 2)},
                        {"de00", rounded(c.de00, 4)},
                        {"method_de", rounded(c.method_de, 4)},
                        {"status", status_word(c.status)}});
    return list;
}

Json print_summary_json(const PrintAnalysis& print) {
    // worst is a position counted from 0, negative when there is none; the reply counts from 1, so
    // position 0 goes out as 1.
    return {{"count", print.colors.size()},
            {"automatic", print.automatic},
            {"method_label", print.method_label},
            {"pass", print.bounds.pass},
            {"conditional", print.bounds.conditional},
            {"status", status_word(print.status)},
            {"worst", print.worst < 0 ? Json() : Json(print.worst + 1)}};
}

Json uniformity_json(const Uniformity& u) {
    Json cells = Json::array();
    for (int row = 0; row < u.rows; ++row) {
        Json r = Json::array();
        for (int band = 0; band < 3; ++band) {
            // Cells are stored row by row, three bands to a row: row 2, band 1 is entry 7 in both
            // cells and cell_de.
            const std::size_t i = static_cast<std::size_t>(row) * 3 + band;
            Json cell = lab_record(u.cells[i]);
            cell["de"] = rounded(u.cell_de[i], 4);
            r.push_back(std::move(cell));
        }
        cells.push_back(std::move(r));
    }
    Json bands = Json::array();
    for (const Triple& b : u.bands) bands.push_back(lab_record(b));
    return {{"selvedge", u.options.vertical ? "vertical" : "horizontal"},
            {"rows", u.rows},
            {"method_label", u.method_label},
            {"tolerance", u.options.tolerance},
            {"conditional", u.options.conditional()},
            {"cells", cells},
            {"bands", bands},
            {"side_de", Json::array({rounded(u.side_de[0], 4), rounded(u.side_de[1], 4)})},
            {"listing_de", rounded(u.listing, 4)},
            {"listing_status", status_word(u.listing_status)},
            {"ending_de", rounded(u.ending, 4)},
            {"ending_status", status_word(u.ending_status)},
            {"max_cell_de", rounded(u.max_cell, 4)},
            {"max_cell_status", status_word(u.cell_status)}};
}

}  // namespace tintora::color_unit

/*
 * Renders finished colour results as JSON tables for the reply. Values and verdicts arrive already
 * computed in ColorResults or ColorSummary; the code here rounds them, names them and picks which
 * keys appear, but judges nothing again. The builders share no state and can be called in any
 * order. Those that need measured regions test for them first and return an empty object, or null
 * values where the keys must stay present.
 */
#include "service/reply.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "color_unit/colorimetry.hpp"
#include "color_unit/grid_sampling.hpp"
#include "color_unit/illuminants.hpp"
#include "color_unit/textile_tolerances.hpp"
#include "common/log.hpp"
#include "common/numbers.hpp"
#include "common/settings.hpp"
#include "common/status.hpp"

namespace tintora::service {

namespace cu = tintora::color_unit;

namespace {

// The factor is applied before rounding, which keeps the digits: 0.1234 with factor 100 and 2
// decimals gives 12.34, where rounding first would give 12.
Json rounded(const auto& values, int decimals, double factor = 1.0) {
    Json out = Json::array();
    for (double v : values) out.push_back(round_to(v * factor, decimals));
    return out;
}

Json rgb_ints(const cu::Triple& rgb255) {
    Json out = Json::array();
    // Rounding comes before the clamp and the cast: 127.6 becomes 128, 255.4 becomes 255 and -3
    // becomes 0.
    for (double v : rgb255) out.push_back(static_cast<int>(std::clamp(round_to(v, 0), 0.0, 255.0)));
    return out;
}

}  // namespace

Json color_regions(const cu::ColorResults& color) {
    Json list = Json::array();
    for (const auto& reg : color.reg_stats) {
        Json e;
        e["id"] = reg.id;
        e["pos"] = {reg.pos[0], reg.pos[1]};
        e["radius"] = reg.ref.r;
        e["de76"] = round_to(reg.de76, 4);
        e["de94"] = round_to(reg.de94, 4);
        e["de00"] = round_to(reg.de00, 4);
        e["status"] = status_word(reg.status);
        e["ref_lab"] = rounded(reg.ref.lab, 2);
        e["sam_lab"] = rounded(reg.sam.lab, 2);
        e["ref_rgb"] = rgb_ints(reg.ref.rgb255);
        e["sam_rgb"] = rgb_ints(reg.sam.rgb255);
        e["ref_xyz"] = rounded(reg.ref.xyz, 4);
        e["sam_xyz"] = rounded(reg.sam.xyz, 4);
        // The factor turns fractions into percentages, so 0.25 is sent as 25.
        e["ref_cmyk"] = rounded(reg.ref.cmyk, 2, 100.0);
        e["sam_cmyk"] = rounded(reg.sam.cmyk, 2, 100.0);
        e["ref_rgb_std"] = rounded(reg.ref.rgb_std, 4);
        e["sam_rgb_std"] = rounded(reg.sam.rgb_std, 4);
        e["delta_e_cmc"] = round_to(reg.de_cmc, 4);
        e["delta_e_94_textile"] = round_to(reg.de94_textile, 4);
        e["grey_scale"] = reg.grey.grade;
        e["grey_scale_step"] = reg.grey.step;
        // Without a grid the record has no "cell" key. With one, ids must run from 1 in the order
        // of the cells, since id 1 reads cells[0] and the index is not checked. The boxes are
        // relative to the grid's own origin: a box at x = 40 with an offset of 100 is sent as 140.
        if (color.grid) {
            // The cell's outline box and size, full-image pixels.
            const cu::GridCell& c = color.grid->cells[static_cast<size_t>(reg.id - 1)];
            const cv::Point o = color.grid->offset;
            e["cell"] = {{"x", c.box.x + o.x}, {"y", c.box.y + o.y}, {"w", c.box.width},
                         {"h", c.box.height}, {"pixels", c.pixels}};
        }
        list.push_back(std::move(e));
    }
    return list;
}

Json lab_analysis(const cu::ColorSummary& summary) {
    if (!summary.measured) return Json::object();
    const cu::LabCheck& c = summary.listed_lab;
    auto word = [](bool within) { return status_word(pass_or_fail(within)); };
    auto lab = [](const cu::Triple& v) {
        return Json{{"L", round_to(v[0], 4)}, {"a", round_to(v[1], 4)}, {"b", round_to(v[2], 4)}};
    };
    Json out;
    out["mean_ref"] = lab(c.mean_ref);
    out["mean_sam"] = lab(c.mean_sam);
    // The differences and the magnitude are passed on as computed, not taken again from the
    // rounded means above, so they stay the values that belong to the `within` flags.
    out["delta_L"] = c.delta[0];
    out["delta_a"] = c.delta[1];
    out["delta_b"] = c.delta[2];
    out["magnitude"] = c.magnitude;
    out["thresholds"] = {
        {"dL", c.bounds[0]}, {"da", c.bounds[1]}, {"db", c.bounds[2]}, {"magnitude", c.magnitude_bound}};
    if (summary.verdict.method == "cmc") {
        // Another tolerance governs: the Lab bounds are information, not a verdict.
        auto side = [](bool within) { return within ? "within" : "over"; };
        out["for_information"] = {{"dL", side(c.within[0])},
                                  {"da", side(c.within[1])},
                                  {"db", side(c.within[2])},
                                  {"magnitude", side(c.magnitude_within)}};
        // Returning here leaves "status" out altogether, so a reader of the reply has to check
        // which of the two keys is present.
        return out;
    }
    out["status"] = {{"dL", word(c.within[0])},
                     {"da", word(c.within[1])},
                     {"db", word(c.within[2])},
                     {"magnitude", word(c.magnitude_within)}};
    return out;
}

Json shade_direction_json(const cu::ColorSummary& summary, const std::string& lang) {
    if (!summary.measured) return Json::object();
    const cu::ShadeDirection& d = summary.listed_lab.direction;
    Json out;
    out["dL"] = round_to(d.dL, 4);
    out["da"] = round_to(d.da, 4);
    out["db"] = round_to(d.db, 4);
    out["dC"] = round_to(d.dC, 4);
    out["dH"] = round_to(d.dH, 4);
    // The bound is sent along with the differences so that a reader can see why a small one has no
    // direction word.
    out["noise_bound"] = cu::kDirectionNoiseBound;
    out["words"] = d.words;
    out["text"] = cu::direction_sentence(d, lang);
    return out;
}

Json de_statistics(const cu::ColorSummary& summary) {
    if (!summary.measured) return Json::object();
    const cu::DeStatistics& d = summary.listed_de_stats;
    auto stats = [](const cu::SeriesStats& s) {
        return Json{{"mean", round_to(s.mean, 4)},
                    {"std", round_to(s.std, 4)},
                    {"min", round_to(s.min, 4)},
                    {"max", round_to(s.max, 4)}};
    };
    return {{"de76", stats(d.de76)}, {"de94", stats(d.de94)}, {"de00", stats(d.de00)},
            {"cmc", stats(d.cmc)}};
}

Json illuminant_data(const cu::ColorSummary& summary) {
    // The list lives outside the try block, so rows finished before a failure are still returned;
    // the row that failed is left out, because it is appended only once complete.
    Json list = Json::array();
    try {
        for (const cu::IlluminantRow& row : summary.illuminants) {
            Json e{{"illuminant", row.name},
                   {"mean_de00", round_to(row.mean_de00, 4)},
                   {"csi", round_to(row.csi, 2)},
                   {"status", status_word(row.status)}};
            // Under the ΔE CMC method the row's status is its mean ΔE CMC against the bounds.
            if (summary.verdict.method == "cmc") e["mean_de_cmc"] = round_to(row.mean_de_cmc, 4);
            list.push_back(std::move(e));
        }
    } catch (const std::exception& e) {
        log_line(std::string("Error computing illuminant data for frontend: ") + e.what());
    }
    return list;
}

Json color_sampling_points(const cu::ColorResults& color) {
    Json list = Json::array();
    for (const auto& p : color.points)
        list.push_back({{"x", p.x}, {"y", p.y}, {"is_manual", p.is_manual}});
    return list;
}

Json color_averages(const cu::ColorSummary& summary) {
    if (!summary.measured) return Json::object();
    const cu::RegionMeans& m = summary.means;
    auto lab = [](const cu::Triple& v) {
        // Three bare numbers in braces make a JSON array, whereas the name and value pairs in the
        // return below make an object.
        return Json{round_to(v[0], 2), round_to(v[1], 2), round_to(v[2], 2)};
    };
    auto rgb = [](const cu::Triple& v) {
        return Json{static_cast<int>(round_to(v[0], 0)), static_cast<int>(round_to(v[1], 0)),
                    static_cast<int>(round_to(v[2], 0))};
    };
    return {{"ref_lab", lab(m.ref_lab)},
            {"sam_lab", lab(m.sam_lab)},
            {"ref_rgb", rgb(m.ref_rgb255)},
            {"sam_rgb", rgb(m.sam_rgb255)}};
}

Json repeatability(const cu::ColorSummary& summary) {
    // Null, not an empty object, marks a measurement without this record.
    if (!summary.repeatability) return nullptr;
    const cu::Repeatability& r = *summary.repeatability;
    return {{"cells", r.cells},
            {"mean_de00", round_to(r.mean, 4)},
            {"sd_de00", round_to(r.sd, 4)},
            {"ci95_de00", {round_to(r.ci_low, 4), round_to(r.ci_high, 4)}}};
}

Json textile_top_level(const cu::ColorResults& color) {
    const cu::TextileSummary& t = color.textile;
    // The keys are written even without regions, so the reply keeps the same shape and only the
    // values turn null.
    if (!t.has_regions)
        return {
            {"shade_number", nullptr}, {"grey_scale_grade", nullptr}, {"grey_scale_step", nullptr}};
    return {{"shade_number", t.shade_number},
            {"grey_scale_grade", t.grey.grade},
            {"grey_scale_step", t.grey.step}};
}

std::string size_text(const std::string& path) {
    std::error_code ec;
    // The error-code overload does not throw; on failure it returns the largest integer value, so
    // `ec` has to be tested before the number is used. A file of 1572864 bytes gives 1.50 MB, and
    // one of 1000 bytes gives 0.00 MB.
    const auto bytes = std::filesystem::file_size(path, ec);
    const double mb = ec ? 0.0 : static_cast<double>(bytes) / 1048576.0;
    return fixed(mb, 2) + " MB";
}

}  // namespace tintora::service

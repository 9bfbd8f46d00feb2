#include "service/reply.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "color_unit/colorimetry.hpp"
#include "color_unit/illuminants.hpp"
#include "color_unit/textile_tolerances.hpp"
#include "common/log.hpp"
#include "common/numbers.hpp"
#include "common/settings.hpp"
#include "common/status.hpp"

namespace tintora::service {

namespace cu = tintora::color_unit;

namespace {

Json rounded(const auto& values, int decimals, double factor = 1.0) {
    Json out = Json::array();
    for (double v : values) out.push_back(round_to(v * factor, decimals));
    return out;
}

Json rgb_ints(const cu::Triple& rgb255) {
    Json out = Json::array();
    for (double v : rgb255) out.push_back(static_cast<int>(std::clamp(round_to(v, 0), 0.0, 255.0)));
    return out;
}

double clamp100(double v) {
    return std::clamp(v, 0.0, 100.0);
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

std::string csi_status(double csi, double good, double warn) {
    return status_word(classify(csi, good, warn, Better::Higher));
}

}  // namespace

ColorVerdict color_verdict(const cu::ColorResults& color, const AnalysisSettings& settings) {
    ColorVerdict v;
    v.method = settings.color.scoring_method.value;
    const double de_score = clamp100(100.0 - 10.0 * color.mean_de00);
    const double good = settings.color.csi_good.converted();
    const double warn = settings.color.csi_warn.converted();
    if (v.method == "csi") {
        v.score = clamp100(color.csi_value);
        v.status = csi_status(v.score, good, warn);
        v.label = "CSI";
    } else if (v.method == "cmc") {
        const cu::TextileSummary& t = color.textile;
        v.score = clamp100(100.0 - 10.0 * t.mean_de_cmc);
        v.status = t.cmc_status;
        v.label = cu::cmc_label(t.options.cmc);
    } else if (v.method == "csi2000") {
        v.score = clamp100((color.csi_value + de_score) / 2.0);
        v.status = csi_status(v.score, good, warn);
        v.label = "CSI2000";
    } else {
        v.score = de_score;
        v.status = color.overall_status.empty() ? "FAIL" : color.overall_status;
        v.label = "DeltaEP2000%";
    }
    // Nothing measured is never a pass, whatever the method.
    if (color.reg_stats.empty()) v.status = status_word(Status::Fail);
    return v;
}

std::string decide(const std::string& color_status, const std::string& pattern_status) {
    if (color_status == "PASS" && pattern_status == "PASS") return "ACCEPT";
    if (color_status == "FAIL" || pattern_status == "FAIL") return "REJECT";
    return "CONDITIONAL";
}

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
        e["status"] = reg.status;
        e["ref_lab"] = rounded(reg.ref.lab, 2);
        e["sam_lab"] = rounded(reg.sam.lab, 2);
        e["ref_rgb"] = rgb_ints(reg.ref.rgb255);
        e["sam_rgb"] = rgb_ints(reg.sam.rgb255);
        e["ref_xyz"] = rounded(reg.ref.xyz, 4);
        e["sam_xyz"] = rounded(reg.sam.xyz, 4);
        e["ref_cmyk"] = rounded(reg.ref.cmyk, 2, 100.0);
        e["sam_cmyk"] = rounded(reg.sam.cmyk, 2, 100.0);
        e["ref_rgb_std"] = rounded(reg.ref.rgb_std, 4);
        e["sam_rgb_std"] = rounded(reg.sam.rgb_std, 4);
        e["delta_e_cmc"] = round_to(reg.de_cmc, 4);
        e["delta_e_94_textile"] = round_to(reg.de94_textile, 4);
        e["grey_scale"] = reg.grey.grade;
        e["grey_scale_step"] = reg.grey.step;
        list.push_back(std::move(e));
    }
    return list;
}

Json lab_analysis(const Json& regions, const AnalysisSettings& settings) {
    if (!regions.is_array() || regions.empty()) return Json::object();
    const ColorOptions& c = settings.color;
    const double t_l = c.lab_dl.converted(), t_a = c.lab_da.converted(),
                 t_b = c.lab_db.converted(), t_m = c.lab_magnitude.converted();
    double ref[3] = {0, 0, 0}, sam[3] = {0, 0, 0};
    for (const auto& r : regions) {
        for (int k = 0; k < 3; ++k) {
            ref[k] += r["ref_lab"][k].get<double>();
            sam[k] += r["sam_lab"][k].get<double>();
        }
    }
    const double n = static_cast<double>(regions.size());
    for (int k = 0; k < 3; ++k) ref[k] /= n, sam[k] /= n;
    const double dl = round_to(sam[0] - ref[0], 4), da = round_to(sam[1] - ref[1], 4),
                 db = round_to(sam[2] - ref[2], 4);
    const double mag = round_to(std::sqrt(dl * dl + da * da + db * db), 4);
    auto pass = [](double d, double t) { return std::abs(d) <= t ? "PASS" : "FAIL"; };
    Json out;
    out["mean_ref"] = {
        {"L", round_to(ref[0], 4)}, {"a", round_to(ref[1], 4)}, {"b", round_to(ref[2], 4)}};
    out["mean_sam"] = {
        {"L", round_to(sam[0], 4)}, {"a", round_to(sam[1], 4)}, {"b", round_to(sam[2], 4)}};
    out["delta_L"] = dl;
    out["delta_a"] = da;
    out["delta_b"] = db;
    out["magnitude"] = mag;
    out["thresholds"] = {{"dL", t_l}, {"da", t_a}, {"db", t_b}, {"magnitude", t_m}};
    out["status"] = {{"dL", pass(dl, t_l)},
                     {"da", pass(da, t_a)},
                     {"db", pass(db, t_b)},
                     {"magnitude", mag <= t_m ? "PASS" : "FAIL"}};
    return out;
}

Json de_statistics(const Json& regions) {
    if (!regions.is_array() || regions.empty()) return Json::object();
    Json out;
    for (const char* key : {"de76", "de94", "de00", "cmc"}) {
        std::vector<double> v;
        const char* field = std::string_view(key) == "cmc" ? "delta_e_cmc" : key;
        for (const auto& r : regions) v.push_back(r[field].get<double>());
        double mean = 0.0;
        for (double x : v) mean += x;
        mean /= static_cast<double>(v.size());
        double var = 0.0;
        for (double x : v) var += (x - mean) * (x - mean);
        var /= static_cast<double>(v.size());
        out[key] = {{"mean", round_to(mean, 4)},
                    {"std", round_to(std::sqrt(var), 4)},
                    {"min", round_to(*std::min_element(v.begin(), v.end()), 4)},
                    {"max", round_to(*std::max_element(v.begin(), v.end()), 4)}};
    }
    return out;
}

Json illuminant_data(const cu::ColorResults& color, const AnalysisSettings& settings) {
    Json list = Json::array();
    try {
        const auto& requested = settings.report.test_illuminants.value;
        for (const auto& raw : requested) {
            const cu::IlluminantRow* row = cu::find_illuminant_row(color.illuminants, trim(raw));
            if (!row) continue;
            list.push_back({{"illuminant", row->name},
                            {"mean_de00", round_to(row->mean_de00, 4)},
                            {"csi", round_to(row->csi, 2)},
                            {"status", status_word(row->status)}});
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

Json color_averages(const cu::ColorResults& color) {
    if (color.reg_stats.empty()) return Json::object();
    double rl[3] = {0, 0, 0}, sl[3] = {0, 0, 0}, rr[3] = {0, 0, 0}, sr[3] = {0, 0, 0};
    for (const auto& reg : color.reg_stats) {
        for (int k = 0; k < 3; ++k) {
            rl[k] += reg.ref.lab[k], sl[k] += reg.sam.lab[k];
            rr[k] += reg.ref.rgb255[k], sr[k] += reg.sam.rgb255[k];
        }
    }
    const double n = static_cast<double>(color.reg_stats.size());
    auto lab = [n](const double* s) {
        return Json{round_to(s[0] / n, 2), round_to(s[1] / n, 2), round_to(s[2] / n, 2)};
    };
    auto rgb = [n](const double* s) {
        return Json{static_cast<int>(round_to(s[0] / n, 0)),
                    static_cast<int>(round_to(s[1] / n, 0)),
                    static_cast<int>(round_to(s[2] / n, 0))};
    };
    return {{"ref_lab", lab(rl)}, {"sam_lab", lab(sl)}, {"ref_rgb", rgb(rr)}, {"sam_rgb", rgb(sr)}};
}

Json textile_top_level(const cu::ColorResults& color) {
    const cu::TextileSummary& t = color.textile;
    if (!t.has_regions)
        return {
            {"shade_number", nullptr}, {"grey_scale_grade", nullptr}, {"grey_scale_step", nullptr}};
    return {{"shade_number", t.shade_number},
            {"grey_scale_grade", t.grey.grade},
            {"grey_scale_step", t.grey.step}};
}

std::string size_text(const std::string& path) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    const double mb = ec ? 0.0 : static_cast<double>(bytes) / 1048576.0;
    return fixed(mb, 2) + " MB";
}

}  // namespace tintora::service

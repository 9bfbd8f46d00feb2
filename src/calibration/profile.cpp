#include "calibration/profile.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>
#include <opencv2/mcc.hpp>

#include "color_unit/colorimetry.hpp"
#include "common/numbers.hpp"

namespace tintora::calibration {

namespace {

/// Photos are searched for the chart at most this large (longer side, pixels).
constexpr int kDetectSide = 2000;

Json triple_json(const Triple& t, int decimals) {
    return Json::array({round_to(t[0], decimals), round_to(t[1], decimals), round_to(t[2], decimals)});
}

Triple triple_of(const Json& j) {
    if (!j.is_array() || j.size() != 3) throw std::runtime_error("a colour needs three numbers");
    return {j[0].get<double>(), j[1].get<double>(), j[2].get<double>()};
}

Triple scaled(const Triple& t, double f) {
    return {t[0] * f, t[1] * f, t[2] * f};
}

void measure(CalibrationProfile& p, const ChartDetection& chart) {
    double sum = 0.0, sum_raw = 0.0, mx = 0.0;
    for (int i = 0; i < kPatchCount; ++i) {
        PatchResult& r = p.patches[static_cast<size_t>(i)];
        const Triple& raw = chart.patch_rgb[static_cast<size_t>(i)];
        const Triple corrected = apply_model(p.model, raw);
        const Triple expected = reference_srgb(i);
        r.measured_rgb = scaled(raw, 255.0);
        r.corrected_rgb = scaled(corrected, 255.0);
        r.expected_rgb = scaled(expected, 255.0);
        r.measured_lab = srgb_lab(corrected);
        r.expected_lab = srgb_lab(expected);
        r.de00 = color_unit::deltaE2000(r.expected_lab, r.measured_lab);
        sum_raw += color_unit::deltaE2000(r.expected_lab, srgb_lab(raw));
        sum += r.de00;
        mx = std::max(mx, r.de00);
    }
    p.mean_de00 = sum / kPatchCount;
    p.max_de00 = mx;
    p.uncorrected_mean_de00 = sum_raw / kPatchCount;
    p.poor = p.mean_de00 > kPoorResidual;
}

}  // namespace

Triple apply_model(const CorrectionModel& m, const Triple& rgb01) {
    cv::Vec3d lin;
    for (int c = 0; c < 3; ++c) lin[c] = std::pow(std::clamp(rgb01[static_cast<size_t>(c)], 0.0, 1.0), m.gamma);
    Triple out{};
    for (int c = 0; c < 3; ++c) {
        const double v = lin[0] * m.matrix(0, c) + lin[1] * m.matrix(1, c) + lin[2] * m.matrix(2, c);
        out[static_cast<size_t>(c)] = srgb_encode(v);
    }
    return out;
}

void apply_model(const CorrectionModel& m, cv::Mat& bgr) {
    CV_Assert(bgr.type() == CV_8UC3);
    std::array<float, 256> lin{};
    for (int v = 0; v < 256; ++v) lin[static_cast<size_t>(v)] = static_cast<float>(std::pow(v / 255.0, m.gamma));
    constexpr int kSteps = 65535;
    static const std::vector<uchar> encode = [] {
        std::vector<uchar> e(kSteps + 1);
        for (int i = 0; i <= kSteps; ++i)
            e[static_cast<size_t>(i)] = cv::saturate_cast<uchar>(srgb_encode(double(i) / kSteps) * 255.0);
        return e;
    }();
    float w[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) w[r][c] = static_cast<float>(m.matrix(r, c));
    cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            uchar* px = bgr.ptr(y);
            for (int x = 0; x < bgr.cols; ++x, px += 3) {
                const float R = lin[px[2]], G = lin[px[1]], B = lin[px[0]];
                for (int c = 0; c < 3; ++c) {
                    const float v = std::clamp(R * w[0][c] + G * w[1][c] + B * w[2][c], 0.0f, 1.0f);
                    px[2 - c] = encode[static_cast<size_t>(std::lround(v * kSteps))];
                }
            }
        }
    });
}

std::optional<ChartDetection> detect_chart(const cv::Mat& bgr) {
    if (bgr.empty() || bgr.type() != CV_8UC3) return std::nullopt;
    const double scale = std::min(1.0, double(kDetectSide) / std::max(bgr.cols, bgr.rows));
    cv::Mat small = bgr;
    if (scale < 1.0) cv::resize(bgr, small, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::Ptr<cv::mcc::CCheckerDetector> detector = cv::mcc::CCheckerDetector::create();
    if (!detector->process(small, cv::mcc::MCC24, 1)) return std::nullopt;
    cv::Ptr<cv::mcc::CChecker> checker = detector->getBestColorChecker();
    if (!checker) return std::nullopt;
    const std::vector<cv::Point2f> box = checker->getBox();
    const cv::Mat rgb = checker->getChartsRGB();  // rows: patch × (R, G, B); column 1: mean
    if (box.size() != 4 || rgb.rows != 3 * kPatchCount || rgb.cols < 2) return std::nullopt;
    ChartDetection d;
    d.image_size = bgr.size();
    for (int i = 0; i < 4; ++i) d.corners[static_cast<size_t>(i)] = box[static_cast<size_t>(i)] * (1.0 / scale);
    cv::Mat means;
    rgb.col(1).convertTo(means, CV_64F);
    for (int i = 0; i < kPatchCount; ++i)
        for (int c = 0; c < 3; ++c)
            d.patch_rgb[static_cast<size_t>(i)][static_cast<size_t>(c)] = means.at<double>(3 * i + c) / 255.0;
    // The detector also finds grids in fabrics: a real chart has a grey row that darkens step by
    // step from white to black, whatever the light.
    auto grey = [&](int i) {
        const Triple& t = d.patch_rgb[static_cast<size_t>(i)];
        return (t[0] + t[1] + t[2]) / 3.0;
    };
    for (int i = 18; i < 23; ++i)
        if (grey(i) <= grey(i + 1) + 0.01) return std::nullopt;
    if (grey(18) - grey(23) < 0.25) return std::nullopt;
    return d;
}

CalibrationProfile fit_profile(const ChartDetection& chart, std::string name, std::string created) {
    cv::Mat src(kPatchCount, 1, CV_64FC3), dst(kPatchCount, 1, CV_64FC3);
    for (int i = 0; i < kPatchCount; ++i) {
        const Triple& s = chart.patch_rgb[static_cast<size_t>(i)];
        const Triple d = reference_srgb(i);
        src.at<cv::Vec3d>(i) = {s[0], s[1], s[2]};
        dst.at<cv::Vec3d>(i) = {d[0], d[1], d[2]};
    }
    CalibrationProfile best;
    best.name = std::move(name);
    best.created = std::move(created);
    best.corners = chart.corners;
    best.image_size = chart.image_size;
    bool have = false;
    // The camera's tone curve is unknown: the gamma whose fit leaves the least residual wins.
    for (int step = 0; step <= 12; ++step) {
        const double gamma = 1.0 + 0.15 * step;
        CalibrationProfile p = best;
        try {
            cv::ccm::ColorCorrectionModel fit(src, dst, cv::ccm::COLOR_SPACE_sRGB);
            fit.setColorSpace(cv::ccm::COLOR_SPACE_sRGB);
            fit.setCCM_TYPE(cv::ccm::CCM_3x3);
            fit.setLinear(cv::ccm::LINEARIZATION_GAMMA);
            fit.setLinearGamma(gamma);
            fit.run();
            const cv::Mat ccm = fit.getCCM();
            if (ccm.rows != 3 || ccm.cols != 3) continue;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) p.model.matrix(r, c) = ccm.at<double>(r, c);
        } catch (const cv::Exception&) {
            continue;
        }
        p.model.gamma = gamma;
        measure(p, chart);
        if (!std::isfinite(p.mean_de00)) continue;
        if (!have || p.mean_de00 < best.mean_de00) best = p;
        have = true;
    }
    if (!have) throw std::runtime_error("The colour correction could not be fitted");
    return best;
}

Json profile_to_json(const CalibrationProfile& p) {
    Json matrix = Json::array();
    for (int r = 0; r < 3; ++r)
        matrix.push_back({p.model.matrix(r, 0), p.model.matrix(r, 1), p.model.matrix(r, 2)});
    Json corners = Json::array();
    for (const auto& c : p.corners) corners.push_back({round_to(c.x, 1), round_to(c.y, 1)});
    Json patches = Json::array();
    for (int i = 0; i < kPatchCount; ++i) {
        const PatchResult& r = p.patches[static_cast<size_t>(i)];
        patches.push_back({{"index", i + 1},
                           {"name", std::string(reference_patches()[static_cast<size_t>(i)].name)},
                           {"measured_rgb", triple_json(r.measured_rgb, 2)},
                           {"corrected_rgb", triple_json(r.corrected_rgb, 2)},
                           {"expected_rgb", triple_json(r.expected_rgb, 2)},
                           {"measured_lab", triple_json(r.measured_lab, 2)},
                           {"expected_lab", triple_json(r.expected_lab, 2)},
                           {"de00", round_to(r.de00, 4)}});
    }
    return {{"format", "tintora-calibration-profile"},
            {"version", kProfileVersion},
            {"name", p.name},
            {"created", p.created},
            {"model",
             {{"type", p.model.type},
              {"linearization", p.model.linearization},
              {"gamma", p.model.gamma},
              {"matrix", matrix}}},
            {"chart",
             {{"type", "24-patch"},
              {"corners", corners},
              {"image_size", {{"width", p.image_size.width}, {"height", p.image_size.height}}}}},
            {"patches", patches},
            {"mean_de00", round_to(p.mean_de00, 4)},
            {"max_de00", round_to(p.max_de00, 4)},
            {"uncorrected_mean_de00", round_to(p.uncorrected_mean_de00, 4)},
            {"poor", p.poor}};
}

CalibrationProfile profile_from_json(const Json& j) {
    try {
        if (!j.is_object() || j.value("format", "") != "tintora-calibration-profile")
            throw std::runtime_error("not a calibration profile");
        if (j.value("version", 0) != kProfileVersion)
            throw std::runtime_error("unknown profile version " + j.value("version", Json(0)).dump());
        CalibrationProfile p;
        p.name = j.at("name").get<std::string>();
        p.created = j.value("created", "");
        const Json& m = j.at("model");
        p.model.type = m.at("type").get<std::string>();
        p.model.linearization = m.at("linearization").get<std::string>();
        if (p.model.type != "3x3" || p.model.linearization != "gamma")
            throw std::runtime_error("unknown correction model");
        p.model.gamma = m.at("gamma").get<double>();
        if (!(p.model.gamma > 0.0 && p.model.gamma < 10.0)) throw std::runtime_error("bad gamma");
        const Json& mx = m.at("matrix");
        for (int r = 0; r < 3; ++r) {
            const Triple row = triple_of(mx.at(static_cast<size_t>(r)));
            for (int c = 0; c < 3; ++c) {
                if (!std::isfinite(row[static_cast<size_t>(c)])) throw std::runtime_error("bad matrix");
                p.model.matrix(r, c) = row[static_cast<size_t>(c)];
            }
        }
        if (const Json* chart = j.contains("chart") ? &j["chart"] : nullptr) {
            const Json& cs = chart->value("corners", Json::array());
            for (size_t i = 0; i < 4 && i < cs.size(); ++i)
                p.corners[i] = {cs[i].at(0).get<float>(), cs[i].at(1).get<float>()};
            const Json& sz = chart->value("image_size", Json::object());
            p.image_size = {sz.value("width", 0), sz.value("height", 0)};
        }
        const Json& ps = j.value("patches", Json::array());
        for (size_t i = 0; i < ps.size() && i < kPatchCount; ++i) {
            PatchResult& r = p.patches[i];
            r.measured_rgb = triple_of(ps[i].at("measured_rgb"));
            r.corrected_rgb = triple_of(ps[i].at("corrected_rgb"));
            r.expected_rgb = triple_of(ps[i].at("expected_rgb"));
            r.measured_lab = triple_of(ps[i].at("measured_lab"));
            r.expected_lab = triple_of(ps[i].at("expected_lab"));
            r.de00 = ps[i].at("de00").get<double>();
        }
        p.mean_de00 = j.value("mean_de00", 0.0);
        p.max_de00 = j.value("max_de00", 0.0);
        p.uncorrected_mean_de00 = j.value("uncorrected_mean_de00", 0.0);
        p.poor = j.value("poor", false);
        return p;
    } catch (const Json::exception& e) {
        throw std::runtime_error(std::string("damaged calibration profile: ") + e.what());
    }
}

Json profile_summary(const CalibrationProfile& p) {
    return {{"name", p.name},
            {"created", p.created},
            {"mean_de00", round_to(p.mean_de00, 4)},
            {"max_de00", round_to(p.max_de00, 4)},
            {"poor", p.poor}};
}

}  // namespace tintora::calibration

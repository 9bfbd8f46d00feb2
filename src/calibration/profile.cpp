/*
 * Builds, applies and stores a colour correction derived from a photographed 24-patch chart.
 * detect_chart yields mean camera colours from 0 to 1; fit_profile tries several tone curves, each
 * followed by an affine map in linear light, and keeps the one that predicts left-out patches
 * best, or no correction when that does not help. The chosen model runs through apply_model, once
 * for single colours and once for whole images by lookup tables, and the two must agree on curve,
 * matrix orientation and offset. The JSON functions write a fitted profile and read it back,
 * including the older version 1 form. Patches are indexed from 0 throughout, with the grey row at
 * 18 (white) to 23 (black).
 */
#include "calibration/profile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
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

// Elements that are not numbers make get throw a Json exception, which profile_from_json turns
// into its own error text.
Triple triple_of(const Json& j) {
    if (!j.is_array() || j.size() != 3) throw std::runtime_error("a colour needs three numbers");
    return {j[0].get<double>(), j[1].get<double>(), j[2].get<double>()};
}

Triple scaled(const Triple& t, double f) {
    return {t[0] * f, t[1] * f, t[2] * f};
}

// Clamping comes first because a negative base with a fractional gamma would give NaN. With gamma
// 2.0 a value of 0.5 becomes 0.25. Any curve name other than "srgb" is taken as a power curve.
double linearize(const CorrectionModel& m, double v) {
    v = std::clamp(v, 0.0, 1.0);
    return m.linearization == "srgb" ? srgb_decode(v) : std::pow(v, m.gamma);
}

/// The photographed chart's residuals under the profile's model, and the fit's quality.
void measure(CalibrationProfile& p, const ChartDetection& chart) {
    double sum = 0.0, sum_raw = 0.0, mx = 0.0;
    for (int i = 0; i < kPatchCount; ++i) {
        PatchResult& r = p.patches[static_cast<size_t>(i)];
        const Triple& raw = chart.patch_rgb[static_cast<size_t>(i)];
        const Triple corrected = apply_model(p.model, raw);
        const Triple expected = reference_srgb(i);
        // Colours are stored on a 0 to 255 scale, while the model and the Lab conversion work on 0
        // to 1.
        r.measured_rgb = scaled(raw, 255.0);
        r.corrected_rgb = scaled(corrected, 255.0);
        r.expected_rgb = scaled(expected, 255.0);
        // Despite its name this is the Lab value of the corrected colour, which is what the
        // patch's ΔE00 compares. The uncorrected colour enters only through sum_raw.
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
}

/// The quality word and its reasons from the photographed white and black patches and the
/// cross-validated residual.
void judge(CalibrationProfile& p, const ChartDetection& chart) {
    const Triple& white = chart.patch_rgb[18];
    const Triple& black = chart.patch_rgb[23];
    p.black_l = srgb_lab(black)[0];
    p.quality_reasons.clear();
    // One channel at its limit is enough: the brightest channel of white and the darkest of black
    // are tested, as a clipped channel has lost the colour ratio the fit relies on.
    if (*std::max_element(white.begin(), white.end()) >= kClippedWhite)
        p.quality_reasons.push_back("clipped_white");
    if (*std::min_element(black.begin(), black.end()) <= kClippedBlack)
        p.quality_reasons.push_back("clipped_black");
    if (p.black_l > kFlareBlackL) p.quality_reasons.push_back("flare");
    if (p.cv_mean_de00 > kPoorResidual) p.quality_reasons.push_back("residual");
    // A single reason makes the profile poor, however small the residual is; good and fair differ
    // by the residual alone.
    p.poor = !p.quality_reasons.empty();
    p.quality = p.poor ? "poor" : p.cv_mean_de00 <= kGoodResidual ? "good" : "fair";
}

/// Weighted least squares of the affine map from linear camera values to linear reference
/// values over the patches `use` (each output channel its own regression). The weights follow
/// the slope of CIELAB's cube root, so dark patches count as much as the eye sees them.
bool fit_affine(const std::array<cv::Vec3d, kPatchCount>& lin,
                const std::array<cv::Vec3d, kPatchCount>& target, const std::vector<int>& use,
                CorrectionModel& m) {
    const int n = static_cast<int>(use.size());
    // One row per patch and four unknowns: three channel coefficients and a constant. Fits here
    // use 23 or 24 patches, so the system is overdetermined.
    cv::Mat a(n, 4, CV_64F), b(n, 1, CV_64F), x;
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < n; ++k) {
            const size_t i = static_cast<size_t>(use[static_cast<size_t>(k)]);
            // The weight is (target + 0.02) to the power -2/3. A target of 0.98 weighs 1, one of
            // 0.02 about 8.5, and 0 about 13.6; the added 0.02 keeps it finite for black.
            // Multiplying both sides of the equation by it scales that patch's residual.
            const double w = 1.0 / std::cbrt(std::pow(target[i][c] + 0.02, 2.0));
            for (int j = 0; j < 3; ++j) a.at<double>(k, j) = w * lin[i][j];
            a.at<double>(k, 3) = w;
            b.at<double>(k) = w * target[i][c];
        }
        if (!cv::solve(a, b, x, cv::DECOMP_SVD)) return false;
        // Rows of the matrix stand for input channels and columns for output channels, the
        // orientation both apply_model paths and the JSON form use. Transposing it in one place
        // would mix up the channels.
        for (int j = 0; j < 3; ++j) m.matrix(j, c) = x.at<double>(j);
        m.offset[c] = x.at<double>(3);
    }
    return true;
}

/// The camera colours linearised by `m`'s curve, and the reference colours in linear light.
void linear_patches(const ChartDetection& chart, const CorrectionModel& m,
                    std::array<cv::Vec3d, kPatchCount>& lin, std::array<cv::Vec3d, kPatchCount>& target) {
    // Only the camera side depends on the candidate's curve. The reference is sRGB by definition
    // and is decoded with that curve for every candidate.
    for (size_t i = 0; i < kPatchCount; ++i) {
        const Triple ref = reference_srgb(static_cast<int>(i));
        for (int c = 0; c < 3; ++c) {
            lin[i][c] = linearize(m, chart.patch_rgb[i][static_cast<size_t>(c)]);
            target[i][c] = srgb_decode(ref[static_cast<size_t>(c)]);
        }
    }
}

/// Mean ΔE00 of each patch corrected by a fit made without it; +inf when a fit fails.
double leave_one_out(const ChartDetection& chart, CorrectionModel m) {
    std::array<cv::Vec3d, kPatchCount> lin, target;
    // The curve stays fixed during the rounds, so the linear values are computed once and each
    // round only changes which patches take part.
    linear_patches(chart, m, lin, target);
    double sum = 0.0;
    std::vector<int> use;
    for (int out = 0; out < kPatchCount; ++out) {
        use.clear();
        for (int i = 0; i < kPatchCount; ++i)
            if (i != out) use.push_back(i);
        if (!fit_affine(lin, target, use, m)) return std::numeric_limits<double>::infinity();
        const Triple corrected = apply_model(m, chart.patch_rgb[static_cast<size_t>(out)]);
        sum += color_unit::deltaE2000(srgb_lab(reference_srgb(out)), srgb_lab(corrected));
    }
    return sum / kPatchCount;
}

}  // namespace

Triple apply_model(const CorrectionModel& m, const Triple& rgb01) {
    // The colour comes back untouched, without even the clamping that linearize would apply.
    if (m.type == "none") return rgb01;
    cv::Vec3d lin;
    for (int c = 0; c < 3; ++c) lin[c] = linearize(m, rgb01[static_cast<size_t>(c)]);
    Triple out{};
    for (int c = 0; c < 3; ++c) {
        // A row vector times the matrix, plus the offset. Linear input (0.5, 0.2, 0.1) with column
        // (1.2, -0.1, 0.0) and offset 0.01 gives 0.6 - 0.02 + 0 + 0.01 = 0.59.
        const double v = lin[0] * m.matrix(0, c) + lin[1] * m.matrix(1, c) + lin[2] * m.matrix(2, c) +
                         m.offset[c];
        out[static_cast<size_t>(c)] = srgb_encode(v);
    }
    return out;
}

namespace {

/// The sRGB encoding of linear values 0..1 in 65535 steps, as 8- or 16-bit values.
template <class T>
const std::vector<T>& encode_table() {
    constexpr int kSteps = 65535;
    // Built on the first call for each value type and shared from then on; C++ makes the
    // initialisation of a local static safe between threads.
    static const std::vector<T> table = [] {
        std::vector<T> e(kSteps + 1);
        // The largest value of T sets the scale, so the last entry is 255 for 8 bits and 65535 for
        // 16 bits. saturate_cast rounds to the nearest value.
        const double full = std::numeric_limits<T>::max();
        for (int i = 0; i <= kSteps; ++i)
            e[static_cast<size_t>(i)] = cv::saturate_cast<T>(srgb_encode(double(i) / kSteps) * full);
        return e;
    }();
    return table;
}

template <class T>
void correct_pixels(const CorrectionModel& m, cv::Mat& bgr) {
    constexpr int kSteps = 65535;
    const double full = std::numeric_limits<T>::max();
    // One entry for each possible channel value, 256 or 65536, so pixels can index the table
    // directly and the costly curve is not evaluated per pixel.
    std::vector<float> lin(static_cast<size_t>(full) + 1);
    for (size_t v = 0; v < lin.size(); ++v) lin[v] = static_cast<float>(linearize(m, v / full));
    // Fetched before the parallel loop, so the workers only read a finished table.
    const std::vector<T>& encode = encode_table<T>();
    float w[3][3], off[3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) w[r][c] = static_cast<float>(m.matrix(r, c));
    for (int c = 0; c < 3; ++c) off[c] = static_cast<float>(m.offset[c]);
    cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            T* px = bgr.ptr<T>(y);
            for (int x = 0; x < bgr.cols; ++x, px += 3) {
                // All three channels are read before any is written, because the pixel is
                // corrected in place and each output depends on all inputs. Memory order is B, G,
                // R, while the model counts R, G, B.
                const float R = lin[px[2]], G = lin[px[1]], B = lin[px[0]];
                for (int c = 0; c < 3; ++c) {
                    // The clamp also keeps the table index within 0 to 65535. A value of 0.25
                    // gives 16383.75 and takes entry 16384.
                    const float v = std::clamp(R * w[0][c] + G * w[1][c] + B * w[2][c] + off[c], 0.0f, 1.0f);
                    // Output channel 0 is red, which sits at px[2]; blue, channel 2, goes to
                    // px[0].
                    px[2 - c] = encode[static_cast<size_t>(std::lround(v * kSteps))];
                }
            }
        }
    });
}

}  // namespace

// Changes the matrix in place, so every cv::Mat that shares its data sees the corrected pixels.
// The type is checked even when the model does nothing.
void apply_model(const CorrectionModel& m, cv::Mat& bgr) {
    CV_Assert(bgr.type() == CV_8UC3 || bgr.type() == CV_16UC3);
    if (m.type == "none") return;
    if (bgr.depth() == CV_8U) correct_pixels<uchar>(m, bgr);
    else correct_pixels<ushort>(m, bgr);
}

// Gives texts such as "affine 3×4, sRGB curve" or "3×3, gamma 2.20".
std::string model_description(const CorrectionModel& m) {
    if (m.type == "none") return "none";
    const std::string curve = m.linearization == "srgb" ? "sRGB curve" : "gamma " + fixed(m.gamma, 2);
    return (m.type == "affine" ? "affine 3×4, " : "3×3, ") + curve;
}

std::optional<ChartDetection> detect_chart(const cv::Mat& bgr) {
    if (bgr.empty() || bgr.type() != CV_8UC3) return std::nullopt;
    // Never enlarges. A 6000 × 4000 photo gets a scale of 1/3 and is searched at about 2000 ×
    // 1333.
    const double scale = std::min(1.0, double(kDetectSide) / std::max(bgr.cols, bgr.rows));
    cv::Mat small = bgr;
    // The smaller size forces resize to allocate a new buffer, so `small` stops sharing pixels
    // with the input and the input stays intact.
    if (scale < 1.0) cv::resize(bgr, small, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::Ptr<cv::mcc::CCheckerDetector> detector = cv::mcc::CCheckerDetector::create();
    if (!detector->process(small, cv::mcc::MCC24, 1)) return std::nullopt;
    cv::Ptr<cv::mcc::CChecker> checker = detector->getBestColorChecker();
    if (!checker) return std::nullopt;
    const std::vector<cv::Point2f> box = checker->getBox();
    const cv::Mat rgb = checker->getChartsRGB();  // rows: patch × (R, G, B); column 1: mean
    // Checked before anything is indexed below: four corners, and 72 rows for 24 patches of three
    // channels.
    if (box.size() != 4 || rgb.rows != 3 * kPatchCount || rgb.cols < 2) return std::nullopt;
    ChartDetection d;
    d.image_size = bgr.size();
    // Corners are scaled back to the full photo: with a scale of 1/3, (500, 300) becomes (1500,
    // 900).
    for (int i = 0; i < 4; ++i) d.corners[static_cast<size_t>(i)] = box[static_cast<size_t>(i)] * (1.0 / scale);
    cv::Mat means;
    // Each patch takes three rows, so green of patch 18 is row 3 * 18 + 1 = 55. Dividing by 255
    // gives the 0 to 1 range used by the model.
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
    // Each of the five steps must fall by more than 0.01, so equal neighbours reject the find, as
    // does a row running from dark to light.
    for (int i = 18; i < 23; ++i)
        if (grey(i) <= grey(i + 1) + 0.01) return std::nullopt;
    // Small steps alone are not enough: five drops of 0.02 pass the loop but add up to 0.10, short
    // of the 0.25 needed between white and black.
    if (grey(18) - grey(23) < 0.25) return std::nullopt;
    return d;
}

CalibrationProfile fit_profile(const ChartDetection& chart, std::string name, std::string created) {
    CalibrationProfile p;
    p.name = std::move(name);
    p.created = std::move(created);
    p.corners = chart.corners;
    p.image_size = chart.image_size;
    // Candidate curves: the sRGB curve (an sRGB camera is then the identity), and gammas for
    // cameras and booths with other tone curves. The fit judged best on patches it has not
    // seen wins; a fit's own residual would favour the most flexible model.
    std::vector<CorrectionModel> candidates;
    CorrectionModel srgb;
    srgb.type = "affine";
    srgb.linearization = "srgb";
    candidates.push_back(srgb);
    // Gammas run from 1.0 to 3.0 in steps of 0.1; step 12 is 2.2. With the sRGB curve this makes
    // 22 candidates, each fitted once per left-out patch.
    for (int step = 0; step <= 20; ++step) {
        CorrectionModel g;
        g.type = "affine";
        g.gamma = 1.0 + 0.1 * step;
        candidates.push_back(g);
    }
    double best_cv = std::numeric_limits<double>::infinity();
    CorrectionModel best;
    for (const CorrectionModel& m : candidates) {
        const double cv = leave_one_out(chart, m);
        // The strict comparison lets the earlier candidate win a tie, so the sRGB curve is
        // preferred to an equally good gamma. An infinite score from a failed fit can never win.
        if (cv < best_cv) best_cv = cv, best = m;
    }
    if (!std::isfinite(best_cv)) throw std::runtime_error("The colour correction could not be fitted");
    std::array<cv::Vec3d, kPatchCount> lin, target;
    linear_patches(chart, best, lin, target);
    std::vector<int> all(kPatchCount);
    for (int i = 0; i < kPatchCount; ++i) all[static_cast<size_t>(i)] = i;
    // The rounds of leave_one_out worked on a copy, so `best` has only its curve so far. The final
    // matrix and offset come from all patches.
    if (!fit_affine(lin, target, all, best)) throw std::runtime_error("The colour correction could not be fitted");
    p.model = best;
    measure(p, chart);
    p.cv_mean_de00 = best_cv;
    // A correction must earn its place: when the chart as photographed is not worse than what
    // the fit does to unseen patches, the pictures are left as they are.
    if (p.uncorrected_mean_de00 <= best_cv) {
        // For example, an uncorrected mean of 3.0 against 3.2 for unseen patches drops the
        // correction, and so does a tie. The fresh model also discards the fitted matrix and
        // offset.
        p.model = CorrectionModel{};
        p.model.type = "none";
        p.model.linearization = "srgb";
        p.model.gamma = 1.0;
        // The patch results still describe the dropped fit. Measuring again with type "none" makes
        // corrected equal measured, and the mean equal to the uncorrected mean.
        measure(p, chart);
        // Without a fit there is nothing to cross-validate, so the plain error of the photo takes
        // its place and judge grades that.
        p.cv_mean_de00 = p.uncorrected_mean_de00;
    }
    judge(p, chart);
    return p;
}

// Gamma, matrix and offset are written unrounded, because a profile read back must correct pixels
// as before. Residuals, corners and patch colours are for reporting and are rounded.
Json profile_to_json(const CalibrationProfile& p) {
    Json matrix = Json::array();
    for (int r = 0; r < 3; ++r)
        matrix.push_back({p.model.matrix(r, 0), p.model.matrix(r, 1), p.model.matrix(r, 2)});
    Json corners = Json::array();
    for (const auto& c : p.corners) corners.push_back({round_to(c.x, 1), round_to(c.y, 1)});
    Json patches = Json::array();
    for (int i = 0; i < kPatchCount; ++i) {
        const PatchResult& r = p.patches[static_cast<size_t>(i)];
        // The index counts from 1 in the JSON, while the code counts from 0. Reading goes by array
        // position and ignores it.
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
              {"matrix", matrix},
              {"offset", {p.model.offset[0], p.model.offset[1], p.model.offset[2]}}}},
            {"chart",
             {{"type", "24-patch"},
              {"corners", corners},
              {"image_size", {{"width", p.image_size.width}, {"height", p.image_size.height}}}}},
            {"patches", patches},
            {"mean_de00", round_to(p.mean_de00, 4)},
            {"max_de00", round_to(p.max_de00, 4)},
            {"uncorrected_mean_de00", round_to(p.uncorrected_mean_de00, 4)},
            {"cv_mean_de00", round_to(p.cv_mean_de00, 4)},
            {"black_patch_L", round_to(p.black_l, 2)},
            {"quality", p.quality},
            {"quality_reasons", p.quality_reasons},
            {"poor", p.poor}};
}

// Accepts version 1 and the current version. Model fields are required and validated, as they
// drive the correction; chart, patches and residuals are optional and fall back to defaults. Json
// exceptions are reworded at the end, while the runtime_errors thrown here pass through unchanged.
CalibrationProfile profile_from_json(const Json& j) {
    try {
        if (!j.is_object() || j.value("format", "") != "tintora-calibration-profile")
            throw std::runtime_error("not a calibration profile");
        // A missing version reads as 0 and is rejected.
        const int version = j.value("version", 0);
        if (version != 1 && version != kProfileVersion)
            throw std::runtime_error("unknown profile version " + j.value("version", Json(0)).dump());
        CalibrationProfile p;
        p.name = j.at("name").get<std::string>();
        p.created = j.value("created", "");
        const Json& m = j.at("model");
        p.model.type = m.at("type").get<std::string>();
        p.model.linearization = m.at("linearization").get<std::string>();
        // Version 1 knew a single model, a 3x3 matrix with a gamma curve; later ones allow three
        // types and two curves. Unknown names must be stopped here, since linearize would treat
        // any unknown curve as a gamma.
        const bool known = version == 1 ? p.model.type == "3x3" && p.model.linearization == "gamma"
                                        : (p.model.type == "3x3" || p.model.type == "affine" ||
                                           p.model.type == "none") &&
                                              (p.model.linearization == "gamma" ||
                                               p.model.linearization == "srgb");
        if (!known) throw std::runtime_error("unknown correction model");
        p.model.gamma = m.at("gamma").get<double>();
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!(p.model.gamma > 0.0 && p.model.gamma < 10.0)) throw std::runtime_error("bad gamma");
        const Json& mx = m.at("matrix");
        for (int r = 0; r < 3; ++r) {
            const Triple row = triple_of(mx.at(static_cast<size_t>(r)));
            for (int c = 0; c < 3; ++c) {
                if (!std::isfinite(row[static_cast<size_t>(c)])) throw std::runtime_error("bad matrix");
                p.model.matrix(r, c) = row[static_cast<size_t>(c)];
            }
        }
        // Other models have no offset to read and keep the default one.
        if (version > 1 && p.model.type == "affine") {
            const Triple off = triple_of(m.at("offset"));
            for (int c = 0; c < 3; ++c) {
                if (!std::isfinite(off[static_cast<size_t>(c)])) throw std::runtime_error("bad offset");
                p.model.offset[c] = off[static_cast<size_t>(c)];
            }
        }
        if (const Json* chart = j.contains("chart") ? &j["chart"] : nullptr) {
            const Json& cs = chart->value("corners", Json::array());
            // At most four corners are taken; further ones are ignored and missing ones keep their
            // defaults.
            for (size_t i = 0; i < 4 && i < cs.size(); ++i)
                p.corners[i] = {cs[i].at(0).get<float>(), cs[i].at(1).get<float>()};
            const Json& sz = chart->value("image_size", Json::object());
            p.image_size = {sz.value("width", 0), sz.value("height", 0)};
        }
        const Json& ps = j.value("patches", Json::array());
        // Surplus patches are ignored and absent ones stay at their defaults, but a patch that is
        // present must have all its fields or the profile counts as damaged.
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
        if (version == 1) {
            // Fitted before cross-validation: its own residual is all there is to judge it by.
            p.cv_mean_de00 = p.mean_de00;
            // The residual is the one reason that can be given for a poor version 1 profile, as
            // its quality rested on nothing else.
            if (p.poor) p.quality_reasons = {"residual"};
            p.quality = p.poor ? "poor" : p.mean_de00 <= kGoodResidual ? "good" : "fair";
        } else {
            // Fields that may be absent are filled from what was read above: the fit's own mean
            // for the cross-validated one, and `poor` for the quality word.
            p.cv_mean_de00 = j.value("cv_mean_de00", p.mean_de00);
            p.black_l = j.value("black_patch_L", 0.0);
            p.quality_reasons = j.value("quality_reasons", std::vector<std::string>{});
            p.quality = j.value("quality", p.poor ? "poor" : "good");
        }
        return p;
    } catch (const Json::exception& e) {
        throw std::runtime_error(std::string("damaged calibration profile: ") + e.what());
    }
}

// A short form of profile_to_json for listings: the matrix, chart position and patches are left
// out, and the model is given as readable text. It cannot be read back as a profile.
Json profile_summary(const CalibrationProfile& p) {
    return {{"name", p.name},
            {"created", p.created},
            {"mean_de00", round_to(p.mean_de00, 4)},
            {"max_de00", round_to(p.max_de00, 4)},
            {"model", model_description(p.model)},
            {"cv_mean_de00", round_to(p.cv_mean_de00, 4)},
            {"quality", p.quality},
            {"quality_reasons", p.quality_reasons},
            {"poor", p.poor}};
}

}  // namespace tintora::calibration

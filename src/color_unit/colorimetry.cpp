/*
 * Converts colours and measures their differences, one colour at a time in double precision or a
 * whole picture in parallel strips of single precision. A single colour goes from linearised sRGB
 * to XYZ and then, against a white point, to CIELAB, whose triples the difference formulas take.
 * The picture path follows the same steps with table lookups and folds the white into its matrix.
 * Both paths carry their own copy of the sRGB matrix and the CIE bend, so a change to one must be
 * made in the other or their results drift apart. The last functions share one background task
 * that makes OpenCV build its 8-bit Lab tables.
 */
#include "color_unit/colorimetry.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <numbers>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/matx.hpp>
#include <opencv2/imgproc.hpp>

namespace tintora::color_unit {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double k25Pow7 = 6103515625.0;  // 25^7

double linearise(double v) {
    return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
}

// The straight line near zero makes black come out exactly: t = 0 gives 16/116, and 116 · 16/116 −
// 16 is L* = 0.
double lab_f(double t) {
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}

cv::Vec3d to_vec(const Triple& t) {
    return {t[0], t[1], t[2]};
}

}  // namespace

// The pointer refers into the constant table, so it stays valid for the whole run and the caller
// does not own it.
const Triple* find_white_point(std::string_view name) {
    for (const auto& wp : WHITE_POINTS)
        if (wp.name == name) return &wp.xyz;
    return nullptr;
}

Triple srgb_to_xyz(const Triple& rgb01) {
    const double r = linearise(rgb01[0]), g = linearise(rgb01[1]), b = linearise(rgb01[2]);
    return {(0.4124564 * r + 0.3575761 * g + 0.1804375 * b) * 100.0,
            (0.2126729 * r + 0.7151522 * g + 0.072175 * b) * 100.0,
            (0.0193339 * r + 0.119192 * g + 0.9503041 * b) * 100.0};
}

std::array<double, 4> rgb_to_cmyk(const Triple& rgb01) {
    const double k = 1.0 - std::max({rgb01[0], rgb01[1], rgb01[2]});
    // Returning early keeps the divisions by 1 − k away from zero. Above the limit, (0.5, 0.25,
    // 0.25) has k = 0.5 and gives C = 0, M = 0.5, Y = 0.5.
    if (k >= 0.999) return {0.0, 0.0, 0.0, 1.0};
    return {(1.0 - rgb01[0] - k) / (1.0 - k), (1.0 - rgb01[1] - k) / (1.0 - k),
            (1.0 - rgb01[2] - k) / (1.0 - k), k};
}

Triple adapt_to_illuminant(const Triple& xyz_d65, std::string_view target_illuminant) {
    const Triple* target = find_white_point(target_illuminant);
    if (!target) return xyz_d65;
    const cv::Matx33d ma(0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296);
    // The source white is the table's first entry, so D65 must stay first; the Lab conversions
    // rely on that position too.
    const cv::Vec3d src = ma * to_vec(WHITE_POINTS[0].xyz);
    const cv::Vec3d dst = ma * to_vec(*target);
    const cv::Matx33d scale =
        cv::Matx33d::diag({dst[0] / src[0], dst[1] / src[1], dst[2] / src[2]});
    // Read from the right: into cone responses, scaled by the ratio of the whites, and back to
    // XYZ. The D65 white itself thus lands on the target white.
    const cv::Vec3d out = ma.inv() * scale * ma * to_vec(xyz_d65);
    return {out[0], out[1], out[2]};
}

Triple xyz_to_lab(const Triple& xyz, const Triple& white_point) {
    const double fx = lab_f(xyz[0] / (100.0 * white_point[0]));
    const double fy = lab_f(xyz[1] / (100.0 * white_point[1]));
    const double fz = lab_f(xyz[2] / (100.0 * white_point[2]));
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double deltaE76(const Triple& lab1, const Triple& lab2) {
    const double dl = lab1[0] - lab2[0], da = lab1[1] - lab2[1], db = lab1[2] - lab2[2];
    return std::sqrt(dl * dl + da * da + db * db);
}

double deltaE94(const Triple& lab1, const Triple& lab2, double kL, double kC, double kH, double K1,
                double K2) {
    const double dl = lab1[0] - lab2[0];
    const double c1 = std::hypot(lab1[1], lab1[2]);
    const double c2 = std::hypot(lab2[1], lab2[2]);
    const double dc = c1 - c2;
    const double da = lab1[1] - lab2[1], db = lab1[2] - lab2[2];
    // Rounding can make the hue term a hair negative for near-neutral pairs.
    const double dh2 = std::max(0.0, da * da + db * db - dc * dc);
    const double sl = 1.0, sc = 1.0 + K1 * c1, sh = 1.0 + K2 * c1;
    const double tl = dl / (kL * sl), tc = dc / (kC * sc), th = std::sqrt(dh2) / (kH * sh);
    return std::sqrt(tl * tl + tc * tc + th * th);
}

double deltaE2000(const Triple& lab1, const Triple& lab2, double kL, double kC, double kH) {
    const double L1 = lab1[0], a1 = lab1[1], b1 = lab1[2];
    const double L2 = lab2[0], a2 = lab2[1], b2 = lab2[2];

    const double c_bar = (std::hypot(a1, b1) + std::hypot(a2, b2)) / 2.0;
    const double c_bar7 = std::pow(c_bar, 7);
    // G stretches a* by up to half for near-neutral pairs and fades towards 0 as the mean chroma
    // grows; at a mean chroma of 25 it is about 0.146.
    const double G = 0.5 * (1.0 - std::sqrt(c_bar7 / (c_bar7 + k25Pow7)));

    const double a1p = (1.0 + G) * a1, a2p = (1.0 + G) * a2;
    const double c1p = std::hypot(a1p, b1), c2p = std::hypot(a2p, b2);
    auto hue = [](double b, double ap) {
        double h = std::atan2(b, ap) / kDeg;
        h = std::fmod(h, 360.0);
        return h < 0.0 ? h + 360.0 : h;
    };
    const double h1p = hue(b1, a1p), h2p = hue(b2, a2p);

    const double dLp = L2 - L1;
    const double dCp = c2p - c1p;
    const double cprod = c1p * c2p;
    double dhp = 0.0;
    if (cprod != 0.0) {
        dhp = h2p - h1p;
        // Takes the short way round the hue circle: from 350° to 10° the raw difference −340
        // becomes +20.
        if (std::abs(dhp) > 180.0) dhp += (h2p <= h1p) ? 360.0 : -360.0;
    }
    const double dHp = 2.0 * std::sqrt(cprod) * std::sin(dhp / 2.0 * kDeg);

    const double Lbp = (L1 + L2) / 2.0;
    const double Cbp = (c1p + c2p) / 2.0;
    double hbp;
    if (cprod == 0.0) {
        hbp = h1p + h2p;  // one hue is undefined: the sum stands for the other
    } else if (std::abs(h1p - h2p) > 180.0) {
        // A plain average of 350° and 10° would be 180°, the opposite hue; here the sum 360 gives
        // 0°. For 340° and 10° the sum 350 gives 355°.
        hbp = (h1p + h2p < 360.0) ? (h1p + h2p + 360.0) / 2.0 : (h1p + h2p - 360.0) / 2.0;
    } else {
        hbp = (h1p + h2p) / 2.0;
    }

    const double T = 1.0 - 0.17 * std::cos((hbp - 30.0) * kDeg) +
                     0.24 * std::cos(2.0 * hbp * kDeg) + 0.32 * std::cos((3.0 * hbp + 6.0) * kDeg) -
                     0.20 * std::cos((4.0 * hbp - 63.0) * kDeg);
    const double dtheta = 30.0 * std::exp(-std::pow((hbp - 275.0) / 25.0, 2));
    const double cbp7 = std::pow(Cbp, 7);
    const double Rc = 2.0 * std::sqrt(cbp7 / (cbp7 + k25Pow7));
    const double l50 = (Lbp - 50.0) * (Lbp - 50.0);
    const double Sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
    const double Sc = 1.0 + 0.045 * Cbp;
    const double Sh = 1.0 + 0.015 * Cbp * T;
    const double Rt = -std::sin(2.0 * dtheta * kDeg) * Rc;

    const double tl = dLp / (kL * Sl), tc = dCp / (kC * Sc), th = dHp / (kH * Sh);
    // The last term couples chroma and hue and can be negative. It matters around a mean hue of
    // 275°, where dtheta peaks, and at high chroma.
    return std::sqrt(tl * tl + tc * tc + th * th + Rt * tc * th);
}

Triple exact_lab(const Triple& rgb01) {
    return xyz_to_lab(srgb_to_xyz(rgb01), WHITE_POINTS[0].xyz);
}

namespace {

/// Linear-light value of every code of an 8- or 16-bit channel.
const std::vector<float>& linear_table(int depth) {
    static const auto build = [](int codes) {
        std::vector<float> t(static_cast<std::size_t>(codes));
        for (int i = 0; i < codes; ++i)
            t[static_cast<std::size_t>(i)] =
                static_cast<float>(linearise(static_cast<double>(i) / (codes - 1)));
        return t;
    };
    // Both tables are built on the first call, whatever the depth, and initialised once even if
    // threads race. Any depth but CV_8U gets the 16-bit table, so the caller must check the depth
    // first.
    static const std::vector<float> t8 = build(256), t16 = build(65536);
    return depth == CV_8U ? t8 : t16;
}

/// Linear-light values of a strip's channels (alpha included, weighed by nothing later).
cv::Mat linear_of(const cv::Mat& src, const std::vector<float>& lin) {
    if (src.depth() == CV_8U) {
        cv::Mat out;
        // The cast only satisfies the cv::Mat constructor: the header wraps the table without
        // copying, and the lookup just reads it.
        cv::LUT(src, cv::Mat(1, 256, CV_32F, const_cast<float*>(lin.data())), out);
        return out;
    }
    const int cn = src.channels();
    cv::Mat out(src.size(), CV_32FC(cn));
    for (int y = 0; y < src.rows; ++y) {
        const ushort* p = src.ptr<ushort>(y);
        float* o = out.ptr<float>(y);
        for (int i = 0; i < src.cols * cn; ++i) o[i] = lin[p[i]];
    }
    return out;
}

/// CIELAB of a strip of rows in OpenCV's vector routines: the matrix products by cv::transform
/// and the cube roots by cv::pow, the few dark values below the CIE bend by its straight line.
void lab_strip(const cv::Mat& src, cv::Mat dst, const std::vector<float>& lin) {
    const int cn = src.channels();
    // sRGB → XYZ rows divided by the D65 white, in B, G, R column order, so the ratios X/Xn,
    // Y/Yn, Z/Zn come out directly.
    const Triple& w = WHITE_POINTS[0].xyz;
    cv::Mat to_ratio(3, cn, CV_32F, cv::Scalar(0));
    const double rows[3][3] = {{0.4124564 / w[0], 0.3575761 / w[0], 0.1804375 / w[0]},
                               {0.2126729, 0.7151522, 0.072175},
                               {0.0193339 / w[2], 0.119192 / w[2], 0.9503041 / w[2]}};
    // Column 2 − c turns the R, G, B coefficients into B, G, R order. With four channels the last
    // column stays 0, which is how alpha drops out.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) to_ratio.at<float>(r, 2 - c) = static_cast<float>(rows[r][c]);
    cv::Mat ratio;
    cv::transform(linear_of(src, lin), ratio, to_ratio);
    // A one-channel view of the same data, because cv::countNonZero takes a single channel and
    // each ratio needs its own dark test.
    const cv::Mat flat = ratio.reshape(1);
    cv::Mat f;
    cv::pow(flat, 1.0 / 3.0, f);
    const cv::Mat dark = flat <= 0.008856f;
    if (cv::countNonZero(dark) > 0) {
        cv::Mat line;
        flat.convertTo(line, CV_32F, 7.787, 16.0 / 116.0);
        line.copyTo(f, dark);
    }
    // The fourth column is an added constant, so only L* gets the −16.
    const cv::Matx34f to_lab(0.0f, 116.0f, 0.0f, -16.0f,  //
                             500.0f, -500.0f, 0.0f, 0.0f,  //
                             0.0f, 200.0f, -200.0f, 0.0f);
    cv::transform(f.reshape(3), dst, to_lab);
}

}  // namespace

cv::Mat lab_image_exact(const cv::Mat& bgr) {
    if (bgr.empty() || bgr.channels() < 3 || (bgr.depth() != CV_8U && bgr.depth() != CV_16U))
        throw std::invalid_argument("lab_image_exact needs an 8- or 16-bit BGR or BGRA picture");
    cv::Mat lab(bgr.size(), CV_32FC3);
    const std::vector<float>& lin = linear_table(bgr.depth());
    // Strips of a few rows keep each step's temporaries in the cache.
    constexpr int kStrip = 8;
    // The strip count is rounded up: 20 rows make 3 strips, the last with 4 rows. Each strip
    // writes only its own rows, so no locking is needed.
    cv::parallel_for_(cv::Range(0, (bgr.rows + kStrip - 1) / kStrip), [&](const cv::Range& r) {
        for (int s = r.start; s < r.end; ++s) {
            const cv::Range rows(s * kStrip, std::min(bgr.rows, (s + 1) * kStrip));
            lab_strip(bgr.rowRange(rows), lab.rowRange(rows), lin);
        }
    });
    return lab;
}

namespace {

const std::shared_future<void>& lab_tables() {
    // Joined when the program ends (the future of std::async waits for its thread).
    static const std::shared_future<void> made = std::async(std::launch::async, [] {
                                                     const cv::Mat px(1, 1, CV_8UC3, cv::Scalar::all(0));
                                                     cv::Mat lab;
                                                     cv::cvtColor(px, lab, cv::COLOR_BGR2Lab);
                                                 }).share();
    return made;
}

}  // namespace

LabTablesStarted prepare_lab_tables() {
    (void)lab_tables();
    return {};
}

LabTablesStarted::~LabTablesStarted() { wait_for_lab_tables(); }

// Starts the build itself if nothing has yet, so it may be called without prepare_lab_tables.
void wait_for_lab_tables() { lab_tables().wait(); }

}  // namespace tintora::color_unit

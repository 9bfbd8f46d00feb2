/*
 * Rates how well a sample matches its reference under light sources other than the one the check
 * ran in. Each picture pair is compared pixel by pixel at quarter size: B, G and R codes become
 * adapted XYZ through lookup tables, then CIELAB under the illuminant's white, and the mean
 * distance becomes a CSI. `illuminant_csi` shrinks full pictures itself, while `illuminant_rows`
 * takes reduced ones and adds mean differences over the regions already measured. A status for
 * each row then follows from the judging method. The tables are built anew for each CSI and
 * nothing is kept between calls.
 */
#include "color_unit/illuminants.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "color_unit/colorimetry.hpp"
#include "color_unit/textile_tolerances.hpp"

namespace tintora::color_unit {

namespace {

// Strips surrounding white space and leaves inner spaces alone. A string of nothing but white
// space gives an empty one.
std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

// The adapted XYZ of every 8-bit value of one channel (B, G or R) with the others at 0. Both
// conversions are linear after the per-channel decoding, so a pixel's adapted XYZ is the sum of
// its three channel entries.
using ChannelTable = std::array<Triple, 256>;

// Needs 768 conversions, however large the picture, where converting directly would take one per
// pixel. The first index follows the byte order of a BGR pixel, so `p[0]` looks up `t[0]`.
std::array<ChannelTable, 3> adapted_tables(std::string_view illuminant) {
    std::array<ChannelTable, 3> t{};
    for (int v = 0; v < 256; ++v) {
        const double x = v / 255.0;
        t[0][v] = adapt_to_illuminant(srgb_to_xyz({0.0, 0.0, x}), illuminant);  // blue
        t[1][v] = adapt_to_illuminant(srgb_to_xyz({0.0, x, 0.0}), illuminant);  // green
        t[2][v] = adapt_to_illuminant(srgb_to_xyz({x, 0.0, 0.0}), illuminant);  // red
    }
    return t;
}

// Alpha is dropped after the resize, so the pixel loop can step 3 bytes at a time. A 400 × 300
// picture becomes 100 × 75.
cv::Mat quarter(const cv::Mat& img) {
    cv::Mat small;
    cv::resize(img, small, cv::Size(), 0.25, 0.25);
    if (small.channels() == 4) cv::cvtColor(small, small, cv::COLOR_BGRA2BGR);
    return small;
}

// A picture without alpha comes back as a header on the same pixels, not a copy, so the result
// must not be written to.
cv::Mat first_three(const cv::Mat& img) {
    if (img.channels() != 4) return img;
    cv::Mat bgr;
    cv::cvtColor(img, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// The CSI under `illuminant` of two quarter-size BGR pictures.
double csi_of_quarters(const cv::Mat& a, const cv::Mat& b, std::string_view illuminant) {
    // `a` and `b` must share one size and hold 3 channels of 8 bits: the loop below walks both
    // with one x and checks nothing.
    const Triple* white = find_white_point(illuminant);
    if (!white) throw std::invalid_argument("unknown illuminant");
    // Without pixels the mean below would be 0 / 0.
    if (a.empty()) return 100.0;
    const auto tables = adapted_tables(illuminant);
    auto lab_of = [&](const uchar* p) {
        // For B, G, R = 10, 20, 30 the X value is `tables[0][10][0] + tables[1][20][0] +
        // tables[2][30][0]`.
        Triple xyz{};
        for (int k = 0; k < 3; ++k)
            xyz[k] = tables[0][p[0]][k] + tables[1][p[1]][k] + tables[2][p[2]][k];
        return xyz_to_lab(xyz, *white);
    };
    // One slot per row: the threads share no accumulator, and adding the slots in row order
    // afterwards gives the same rounding however the rows were split.
    std::vector<double> row_sums(static_cast<size_t>(a.rows), 0.0);
    cv::parallel_for_(cv::Range(0, a.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uchar* p = a.ptr<uchar>(y);
            const uchar* q = b.ptr<uchar>(y);
            double sum = 0.0;
            for (int x = 0; x < a.cols; ++x, p += 3, q += 3) {
                const Triple la = lab_of(p), lb = lab_of(q);
                const double d0 = la[0] - lb[0], d1 = la[1] - lb[1], d2 = la[2] - lb[2];
                sum += std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
            }
            row_sums[static_cast<size_t>(y)] = sum;
        }
    });
    double total = 0.0;
    for (double s : row_sums) total += s;
    const double mean = total / (static_cast<double>(a.rows) * a.cols);
    // A mean distance of 12 gives 88. Distances can exceed 100, which would turn the index
    // negative without the clamp.
    return std::clamp(100.0 * (1.0 - mean / 100.0), 0.0, 100.0);
}

}  // namespace

double illuminant_csi(const cv::Mat& ref_bgr, const cv::Mat& sample_bgr,
                      std::string_view illuminant) {
    // The name is checked before any resizing, so an unknown one fails at once.
    if (!find_white_point(illuminant)) throw std::invalid_argument("unknown illuminant");
    if (ref_bgr.empty() || sample_bgr.empty() || ref_bgr.depth() != CV_8U ||
        sample_bgr.depth() != CV_8U || ref_bgr.size() != sample_bgr.size())
        throw std::invalid_argument("illuminant_csi needs two 8-bit images of the same size");
    return csi_of_quarters(quarter(ref_bgr), quarter(sample_bgr), illuminant);
}

std::vector<IlluminantRow> illuminant_rows(const ColorResults& res, const cv::Mat& ref_quarter,
                                           const cv::Mat& sample_quarter,
                                           const std::string& primary,
                                           const std::vector<std::string>& requested,
                                           const IlluminantJudging& judging) {
    // Both pictures are later read through byte pointers at the same coordinates, so another depth
    // or size would read wrong or foreign memory.
    if (ref_quarter.depth() != CV_8U || sample_quarter.depth() != CV_8U ||
        ref_quarter.size() != sample_quarter.size())
        throw std::invalid_argument("illuminant rows need two 8-bit pictures of the same size");
    const cv::Mat a = first_three(ref_quarter), b = first_three(sample_quarter);
    std::vector<IlluminantRow> rows;
    for (const std::string& entry : requested) {
        // Trimming comes before the duplicate test, so "D65" and " D65 " yield one row, placed
        // where the first of them stood.
        const std::string name = trimmed(entry);
        const Triple* white = find_white_point(name);
        if (!white) continue;
        if (std::any_of(rows.begin(), rows.end(),
                        [&](const IlluminantRow& r) { return r.name == name; }))
            continue;
        IlluminantRow row;
        row.name = name;
        if (name == primary) {
            // The regions were already judged under the primary illuminant; the unit's own CSI
            // is a D65 index, so another primary takes the CSI under its own white.
            row.mean_de00 = res.mean_de00;
            row.mean_de_cmc = res.textile.mean_de_cmc;
            row.csi = name == "D65" ? res.csi_value : csi_of_quarters(a, b, name);
        } else {
            // The regions' stored XYZ are adapted again, so no picture is measured a second time.
            // The weights are the ones in the unit's textile options, which keeps these means
            // comparable with the primary row.
            for (const RegionRecord& reg : res.reg_stats) {
                const Triple ref = xyz_to_lab(adapt_to_illuminant(reg.ref.xyz, name), *white);
                const Triple sam = xyz_to_lab(adapt_to_illuminant(reg.sam.xyz, name), *white);
                row.mean_de00 += deltaE2000_weighted(ref, sam, res.textile.options.de2000);
                row.mean_de_cmc += deltaE_cmc(ref, sam, res.textile.options.cmc);
            }
            // Without regions both means stay at 0 instead of becoming NaN.
            if (!res.reg_stats.empty()) {
                row.mean_de00 /= static_cast<double>(res.reg_stats.size());
                row.mean_de_cmc /= static_cast<double>(res.reg_stats.size());
            }
            row.csi = csi_of_quarters(a, b, name);
        }
        const TextileOptions& textile = res.textile.options;
        if (judging.method == "cmc") {
            row.status = classify(row.mean_de_cmc, textile.cmc_pass, textile.cmc_conditional,
                                  Better::Lower);
        } else if (judging.method == "csi" || judging.method == "csi2000") {
            // Brings the difference onto the 0..100 scale of the CSI, where higher is better. A
            // mean ΔE00 of 1.5 scores 85, and with a CSI of 95 "csi2000" judges 90.
            const double de_score = std::clamp(100.0 - 10.0 * row.mean_de00, 0.0, 100.0);
            const double score = judging.method == "csi" ? row.csi : (row.csi + de_score) / 2.0;
            row.status = classify(score, judging.csi_good, judging.csi_warn, Better::Higher);
        } else {
            // Fixed bounds: the CSI settings of the verdict do not apply to this table.
            row.status = classify(row.csi, 90.0, 70.0, Better::Higher);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The pointer refers into `rows` and dies with the vector or when it reallocates. The comparison
// is exact, so `name` must be trimmed already.
const IlluminantRow* find_illuminant_row(const std::vector<IlluminantRow>& rows,
                                         std::string_view name) {
    for (const auto& r : rows)
        if (r.name == name) return &r;
    return nullptr;
}

}  // namespace tintora::color_unit

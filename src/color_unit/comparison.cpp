/*
 * Compares a sample picture's colour with a reference's and turns the differences into verdicts.
 * Two routes run side by side: Lab statistics of small regions, placed as points or grid cells,
 * give colour differences region by region, while a pixel-by-pixel Lab distance on quarter-size
 * pictures gives one similarity index. analyze_color joins them in one ColorResults, filled in
 * order: the regions are placed on the reference, the sample is brought to its size, and the
 * measuring and the index then rely on matching pixel positions. A PreparedReference can supply
 * the reference's quarter-size picture, so that it need not be computed for each sample.
 */
#include "color_unit/comparison.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "color_unit/colorimetry.hpp"
#include "color_unit/grid_sampling.hpp"
#include "color_unit/illuminants.hpp"
#include "color_unit/print_colors.hpp"
#include "color_unit/shade_difference.hpp"
#include "color_unit/uniformity.hpp"
#include "color_unit/sampling.hpp"
#include "common/log.hpp"
#include "color_unit/textile_tolerances.hpp"
#include "common/settings.hpp"
#include "reports/translations.hpp"

namespace tintora::color_unit {

namespace {

// A three-channel picture comes back as a header on the same pixels, so the result must only be
// read. Any other count goes to the BGRA conversion, which makes cv::cvtColor throw on a single
// channel.
cv::Mat first_three(const cv::Mat& img) {
    if (img.channels() == 3) return img;
    cv::Mat out;
    cv::cvtColor(img, out, cv::COLOR_BGRA2BGR);
    return out;
}

}  // namespace

cv::Mat lab_distance_map(const cv::Mat& a_bgr, const cv::Mat& b_bgr) {
    if (a_bgr.empty() || b_bgr.empty() || a_bgr.size() != b_bgr.size())
        throw std::invalid_argument("lab_distance_map needs two images of the same size");
    const cv::Mat a = first_three(a_bgr), b = first_three(b_bgr);
    cv::Mat out(a.rows, a.cols, CV_32F);
    wait_for_lab_tables();
    // Strips of rows converted and compared in one pass: no whole-image Lab or float copies.
    const int strip = std::max(1, std::min(a.rows, (1 << 16) / std::max(1, a.cols)));
    // A strip holds about 65536 pixels. With 1000 columns and 200 rows it is 65 rows high, which
    // makes (200 + 64) / 65 = 4 strips, the last one 5 rows high. Strips write separate rows of
    // `out`, so they need no lock.
    cv::parallel_for_(cv::Range(0, (a.rows + strip - 1) / strip), [&](const cv::Range& r) {
        // Declared outside the loop so that strips of equal size reuse the same buffers.
        cv::Mat la, lb;
        for (int s = r.start; s < r.end; ++s) {
            const cv::Range rows(s * strip, std::min(a.rows, (s + 1) * strip));
            cv::cvtColor(a.rowRange(rows), la, cv::COLOR_BGR2Lab);
            cv::cvtColor(b.rowRange(rows), lb, cv::COLOR_BGR2Lab);
            for (int y = 0; y < la.rows; ++y) {
                float* d = out.ptr<float>(rows.start + y);
                if (la.depth() == CV_8U && lb.depth() == CV_8U) {
                    // Exact: squares and sums of byte differences fit a float's integer range.
                    const uchar* p = la.ptr<uchar>(y);
                    const uchar* q = lb.ptr<uchar>(y);
                    for (int x = 0; x < la.cols; ++x, p += 3, q += 3) {
                        // The bytes widen to int before subtracting, so negative differences
                        // survive. The largest sum is 3 · 255² = 195075, well below the 2^24 up to
                        // which a float holds whole numbers exactly.
                        const int d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
                        d[x] = std::sqrt(static_cast<float>(d0 * d0 + d1 * d1 + d2 * d2));
                    }
                } else {
                    // Other depths are compared as floats, row by row. convertTo does not rescale
                    // here, so the distance is in the units cv::cvtColor gave: for float pictures
                    // that is true CIELAB, not the 8-bit encoding.
                    cv::Mat fa, fb;
                    la.row(y).convertTo(fa, CV_32F);
                    lb.row(y).convertTo(fb, CV_32F);
                    const float* p = fa.ptr<float>();
                    const float* q = fb.ptr<float>();
                    for (int x = 0; x < la.cols; ++x, p += 3, q += 3) {
                        const float d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
                        d[x] = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
                    }
                }
            }
        }
    });
    return out;
}

namespace {

// Sides are rounded after scaling, and each must come to at least one pixel, as cv::resize throws
// on an empty size. Reference and sample must both pass through here for their pixels to
// correspond.
cv::Mat quarter(const cv::Mat& img) {
    cv::Mat small;
    cv::resize(img, small, cv::Size(), 0.25, 0.25);
    return small;
}

// A mean distance of 12.5 gives 87.5. Distances can exceed 100 (black against white is 255 in the
// 8-bit encoding), hence the lower clamp.
double csi_of_quarters(const cv::Mat& small_ref, const cv::Mat& small_sam) {
    const double m = cv::mean(lab_distance_map(small_ref, small_sam))[0];
    return std::clamp(100.0 * (1.0 - m / 100.0), 0.0, 100.0);
}

}  // namespace

// Pictures whose quarters differ in size make lab_distance_map throw. analyze_color takes the same
// steps itself, because it passes the quarters on to the illuminant table.
double compute_csi(const cv::Mat& ref_bgr, const cv::Mat& sample_bgr) {
    return csi_of_quarters(quarter(ref_bgr), quarter(sample_bgr));
}

// An empty picture gives an empty `source`, for which serves() is false, so analyze_color then
// computes the quarter itself.
PreparedReference prepare_reference(const cv::Mat& ref_img_bgr) {
    PreparedReference p;
    if (ref_img_bgr.empty()) return p;
    p.quarter = quarter(ref_img_bgr);
    // Shares the pixels instead of copying them, which is what lets serves() recognise the picture
    // by its address. Changing those pixels in place afterwards would leave `quarter` out of date
    // without serves() noticing.
    p.source = ref_img_bgr;
    return p;
}

ColorResults analyze_color(const cv::Mat& ref_img_bgr, const cv::Mat& sample_img_bgr,
                           const AnalysisSettings& settings, const FinePictures& fine,
                           const PreparedReference* prepared) {
    if (ref_img_bgr.empty() || sample_img_bgr.empty())
        throw std::invalid_argument("analyze_color needs two images");
    ColorResults res;
    const int h = ref_img_bgr.rows, w = ref_img_bgr.cols;
    res.r = sampling_radius(h, w);

    // Points, or the cells of the grid (whose centroids stand for the points).
    const bool grid_mode = settings.sampling.mode.value == "grid";
    // Points are kept in coordinates of the uncropped picture, while the pictures here are
    // cropped. A centroid at 40.6 with an offset of 100 is stored as 141, and the region loop
    // subtracts the 100 again before measuring.
    const int off_x = static_cast<int>(settings.sampling.crop_offset_x.get());
    const int off_y = static_cast<int>(settings.sampling.crop_offset_y.get());
    if (grid_mode) {
        const long long wanted = settings.sampling.region_count.get();
        // The count is clamped before it is narrowed to int; 65535 is the most that 16-bit labels
        // can tell apart with 0 kept for "no cell". A region with fewer pixels than that count
        // yields one cell per pixel.
        auto grid = std::make_shared<SamplingGrid>(make_sampling_grid(
            region_mask(ref_img_bgr, settings.sampling.region_geometry, off_x, off_y),
            static_cast<int>(std::clamp<long long>(wanted, 0, 65535))));
        grid->offset = {off_x, off_y};
        if (grid->cells.empty() && wanted > 0) log_line("ERROR: No valid points for analysis.");
        long long r_sum = 0;
        for (const GridCell& c : grid->cells) {
            res.points.push_back({static_cast<int>(std::lround(c.cx)) + off_x,
                                  static_cast<int>(std::lround(c.cy)) + off_y, false});
            r_sum += c.radius_equivalent();
        }
        // The reported radius becomes the mean over the cells, rounded down: 10, 11 and 11 give 32
        // / 3 = 10. Without cells the radius from sampling_radius stays.
        if (!grid->cells.empty())
            res.r = static_cast<int>(r_sum / static_cast<long long>(grid->cells.size()));
        // Stored even when it has no cells, since the code below tells grid mode by this pointer.
        res.grid = std::move(grid);
    } else {
        res.points = choose_points(settings.sampling, w, h);
    }

    // Size matching (a channel-count difference alone is left as it is).
    if (sample_img_bgr.size() != ref_img_bgr.size()) {
        cv::resize(sample_img_bgr, res.modified_sample, ref_img_bgr.size());
    } else {
        // Shares the caller's pixels; nothing is copied when the sizes already agree.
        res.modified_sample = sample_img_bgr;
    }

    // The pictures the regions are measured on: the 16-bit twins where there are some.
    const bool fine_ref = !fine.ref.empty() && fine.ref.size() == ref_img_bgr.size();
    // The twin is checked against the sample as passed in, before any resizing. A twin of another
    // size is ignored and the 8-bit picture is measured instead.
    const bool fine_sample = !fine.sample.empty() && fine.sample.size() == sample_img_bgr.size();
    const cv::Mat& measured_ref = fine_ref ? fine.ref : ref_img_bgr;
    cv::Mat measured_sample = res.modified_sample;
    // Until here measured_sample shares its pixels with res.modified_sample. The twin's 16-bit
    // type differs from the 8-bit one, so cv::resize allocates a new buffer and leaves
    // res.modified_sample as it was.
    if (fine_sample && fine.sample.size() != ref_img_bgr.size())
        cv::resize(fine.sample, measured_sample, ref_img_bgr.size());
    else if (fine_sample)
        measured_sample = fine.sample;

    // Thresholds.
    const ColorOptions& c = settings.color;
    const double pass = c.verdict_pass.get();
    const double conditional = c.verdict_conditional.get();
    const double global = c.global_threshold_de.get();
    const TextileOptions textile = read_textile_options(c);
    const std::string& method = c.scoring_method.value;
    const double csi_good = method == "csi" || method == "csi2000" ? c.csi_good.get() : 0.0;
    const double csi_warn = method == "csi" || method == "csi2000" ? c.csi_warn.get() : 0.0;
    const LabPrecision precision = c.exact_lab() ? LabPrecision::Exact : LabPrecision::EightBit;
    // Under a primary illuminant other than D65 every region is judged by its XYZ adapted to that
    // illuminant, in CIELAB under its white (as the other illuminants' rows are).
    const std::string& primary = settings.report.primary_illuminant.value;
    // Null means no adaptation: `judged` then keeps the Lab values as measured.
    const Triple* primary_white = primary == "D65" ? nullptr : find_white_point(primary);
    // Takes the statistics by value and replaces only `lab`; `xyz` keeps the measured values.
    auto judged = [&](RegionStats s) {
        if (primary_white) s.lab = xyz_to_lab(adapt_to_illuminant(s.xyz, primary), *primary_white);
        return s;
    };

    // Regions: the grid's cells measured in one pass per picture, or a disk per point.
    std::vector<RegionStats> ref_cells, sam_cells;
    if (res.grid) {
        ref_cells = measure_cells(measured_ref, *res.grid, precision);
        sam_cells = measure_cells(measured_sample, *res.grid, precision);
    }
    int id = 0;
    double sum = 0.0;
    for (const auto& p : res.points) {
        // A point outside the crop is moved to its nearest edge pixel: with w = 200 and an offset
        // of 100, x = 310 becomes 210 and then 199. rec.pos below keeps the point as chosen.
        const int x = std::clamp(p.x - off_x, 0, w - 1);
        const int y = std::clamp(p.y - off_y, 0, h - 1);
        RegionRecord rec;
        rec.pos = {p.x, p.y};
        // `id` is still the zero-based index here and grows only at rec.id, after both lookups.
        // This works because the points were added in the order of the grid's cells.
        rec.ref = judged(res.grid ? ref_cells[id] : region_stats(measured_ref, x, y, res.r, precision));
        rec.sam = judged(res.grid ? sam_cells[id]
                                  : region_stats(measured_sample, x, y, res.r, precision));
        rec.id = ++id;
        rec.de76 = deltaE76(rec.ref.lab, rec.sam.lab);
        rec.de94 = deltaE94(rec.ref.lab, rec.sam.lab);
        rec.de00 = deltaE2000_weighted(rec.ref.lab, rec.sam.lab, textile.de2000);
        // Stands unless the method is CMC or a CSI one, whose branch below replaces it. Under CSI
        // a ΔE00 of 1.2 scores 88, and 10 or more scores 0.
        rec.status = classify(rec.de00, pass, conditional, Better::Lower);
        rec.de_cmc = deltaE_cmc(rec.ref.lab, rec.sam.lab, textile.cmc);
        // One tolerance governs: under the ΔE CMC method each region is judged by it too, under
        // the CSI methods by its own CSI (as an illuminant row's: 100 − 10 · ΔE00).
        if (method == "cmc")
            rec.status = classify(rec.de_cmc, textile.cmc_pass, textile.cmc_conditional,
                                  Better::Lower);
        else if (method == "csi" || method == "csi2000")
            rec.status = classify(std::clamp(100.0 - 10.0 * rec.de00, 0.0, 100.0), csi_good,
                                  csi_warn, Better::Higher);
        rec.de94_textile = deltaE94_textile(rec.ref.lab, rec.sam.lab);
        rec.grey = grey_scale_of(rec.de76);
        // Summed whatever the method, so the mean and the overall verdict rest on ΔE00 even where
        // the regions are judged by CMC or CSI.
        sum += rec.de00;
        res.reg_stats.push_back(std::move(rec));
    }

    // Mean and overall verdict (against global_threshold_de, not the per-region bound).
    res.mean_de00 = res.reg_stats.empty() ? 0.0 : sum / static_cast<double>(res.reg_stats.size());
    // Nothing measured is never a pass.
    res.overall_status = res.reg_stats.empty()
                             ? Status::Fail
                             : classify(res.mean_de00, pass, global, Better::Lower);
    res.textile = summarize_textile(res.reg_stats, textile);

    // CSI over the whole images; the quarter-size pictures serve every illuminant's CSI too.
    const cv::Mat small_ref = prepared && prepared->serves(ref_img_bgr) ? prepared->quarter : quarter(ref_img_bgr);
    // Taken from the resized sample, so that its size equals small_ref's, as lab_distance_map
    // demands.
    const cv::Mat small_sam = quarter(res.modified_sample);
    res.csi_value = csi_of_quarters(small_ref, small_sam);

    // Colour by colour for a print; shade within the sample piece.
    const PrintOptions print = read_print_options(c);
    if (print.enabled) {
        // The same rule goes into the bounds and the analysis, so print colours are judged by
        // bounds chosen for the difference they are measured with.
        const ShadeDifference rule = scoring_difference(c, textile);
        res.print = analyze_print(measured_ref, measured_sample, print, rule,
                                  scoring_bounds(c, textile, rule));
    }
    const UniformityOptions uniformity = read_uniformity_options(settings);
    if (uniformity.enabled)
        res.uniformity =
            analyze_uniformity(measured_sample, uniformity, uniformity_difference(c, textile));

    // The illuminant table of the report and the reply, computed once.
    try {
        // A std::exception here is logged and the rest of the result is still returned; one thrown
        // by the earlier steps reaches the caller.
        res.illuminants =
            illuminant_rows(res, small_ref, small_sam,
                            settings.report.primary_illuminant.value,
                            settings.report.test_illuminants.value,
                            {method, csi_good, csi_warn});
    } catch (const std::exception& e) {
        log_line(std::string("Error computing illuminant data: ") + e.what());
    }
    return res;
}

std::string interpret_lab_diff(double value, double threshold, std::string_view lang) {
    const double a = std::abs(value);
    const reports::Translator tr(lang);
    if (a < 0.25 * threshold) return tr("negligible", "Negligible");
    if (a < threshold) return tr("noticeable", "Noticeable");
    if (a < 2.0 * threshold) return tr("significant", "Significant");
    return tr("critical", "Critical");
}

}  // namespace tintora::color_unit

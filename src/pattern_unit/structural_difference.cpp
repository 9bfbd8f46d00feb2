#include "pattern_unit/structural_difference.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "charts/charts.hpp"
#include "common/worker_pool.hpp"
#include "pattern_unit/fourier_texture.hpp"
#include "pattern_unit/image_ops.hpp"
#include "pattern_unit/similarity.hpp"
#include "pattern_unit/spectrum.hpp"

namespace tintora::pattern_unit {

namespace {

// Detector weights of the vote; a pixel is changed when the truncated sum exceeds kVoteThreshold.
constexpr double kWeightIntensity = 0.25;
constexpr double kWeightEdges = 0.20;
constexpr double kWeightGradient = 0.25;
constexpr double kWeightFrequency = 0.15;
constexpr double kWeightSsim = 0.15;
constexpr int kVoteThreshold = 100;
// Changed areas smaller than this are noise.
constexpr int kMinComponentArea = 50;
constexpr int kChartDpi = 150;
// About the pixel size of one panel of the three-panel picture and of the changed-area picture.
constexpr int kPanelPixels = 1000;
constexpr int kPicturePixels = 1600;

cv::Mat binary_above(const cv::Mat& u8, int thr) {
    cv::Mat out;
    cv::threshold(u8, out, thr, 255, cv::THRESH_BINARY);
    return out;
}

cv::Mat open_close(const cv::Mat& m, const cv::Mat& k, bool close = true) {
    cv::Mat out;
    cv::morphologyEx(m, out, cv::MORPH_OPEN, k);
    if (close) cv::morphologyEx(out, out, cv::MORPH_CLOSE, k);
    return out;
}

// |z| of a block of transformed columns (row j = column xb + j) into `out`, row by row of the
// output (the block is small and cached; the picture is not).
void store_magnitudes(const cv::Mat& block, int xb, cv::Mat& out) {
    for (int y = 0; y < out.rows; ++y) {
        double* m = out.ptr<double>(y) + xb;
        for (int j = 0; j < block.rows; ++j) {
            const double* s = block.ptr<double>(j) + 2 * y;
            m[j] = std::sqrt(s[0] * s[0] + s[1] * s[1]);
        }
    }
}

// |F| of an 8-bit image's 2-D transform on the columns 0..W/2 (the other half of a real
// image's magnitude spectrum is its point mirror), CV_64F.
cv::Mat half_magnitude(const cv::Mat& gray) {
    const RowSpectrum rows = real_row_spectrum(gray);
    const int half = gray.cols / 2 + 1;
    cv::Mat mag(gray.rows, half, CV_64F);
    column_spectrum(rows, 0, half, [&](int xb, const cv::Mat& block) {
        store_magnitudes(block, xb, mag);
    });
    return mag;
}

// Detector D's amplitude |IDFT(| |F1| − |F2| |)|, min-max normalised to 8 bits. The difference
// of two magnitude spectra is real and point-symmetric, and the inverse transform of such a
// sequence is its forward transform divided by the pixel count, a factor the normalisation
// removes. So it runs as one more real transform, whose rows are made from the half-plane
// difference on the fly: the complex spectra are never held whole, nor the second magnitude
// (its columns are taken from the first as they come).
// `e1_magnitude`: half_magnitude(e1) when already known.
cv::Mat frequency_amplitude_u8(const cv::Mat& e1, const cv::Mat& e2, const cv::Mat* e1_magnitude) {
    const int h = e1.rows, w = e1.cols, half = w / 2 + 1;
    cv::Mat diff = e1_magnitude ? cv::Mat(h, half, CV_64F) : half_magnitude(e1);
    {
        // cv::absdiff's |a − b| of the two magnitudes.
        const cv::Mat& a = e1_magnitude ? *e1_magnitude : diff;
        const RowSpectrum rows2 = real_row_spectrum(e2);
        column_spectrum(rows2, 0, half, [&](int xb, const cv::Mat& block) {
            for (int y = 0; y < h; ++y) {
                const double* pa = a.ptr<double>(y) + xb;
                double* d = diff.ptr<double>(y) + xb;
                for (int j = 0; j < block.rows; ++j) {
                    const double* s = block.ptr<double>(j) + 2 * y;
                    d[j] = std::abs(pa[j] - std::sqrt(s[0] * s[0] + s[1] * s[1]));
                }
            }
        });
    }
    RowSpectrum rows = real_row_spectrum(h, w, [&](int y0, cv::Mat& strip) {
        for (int y = y0; y < y0 + strip.rows; ++y) {
            const double* d = diff.ptr<double>(y);
            const double* mirror = diff.ptr<double>((h - y) % h);
            double* out = strip.ptr<double>(y - y0);
            for (int x = 0; x < half && x < w; ++x) out[x] = d[x];
            for (int x = half; x < w; ++x) out[x] = mirror[w - x];
        }
    });
    diff.release();
    // The amplitude of a real sequence's transform is point-symmetric too: half of the columns
    // are transformed and the others read from their mirror. Its extremes are those of the
    // half, and it is scaled as normalize_to_u8 scales it.
    cv::Mat amp(h, half, CV_64F);
    column_spectrum(rows, 0, half, [&](int xb, const cv::Mat& block) {
        store_magnitudes(block, xb, amp);
    });
    rows.rows.release();
    const auto [lo, hi] = parallel_extremes(amp);
    const auto [scale, shift] = minmax_scale(lo, hi, 255.0);
    cv::Mat out(h, w, CV_8UC1);
    cv::parallel_for_(cv::Range(0, h), [&, scale = scale, shift = shift](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const double* a = amp.ptr<double>(y);
            const double* mirror = amp.ptr<double>((h - y) % h);
            uchar* o = out.ptr<uchar>(y);
            for (int x = 0; x < half && x < w; ++x) o[x] = truncate_u8(a[x] * scale + shift);
            for (int x = half; x < w; ++x) o[x] = truncate_u8(mirror[w - x] * scale + shift);
        }
    });
    return out;
}

// A picture larger than the panel it is drawn in is area-averaged to about the panel's pixel
// size first, as plotting libraries resample data before colour-mapping; the axes are hidden, so
// only the look counts, and a 12-megapixel mask then costs one pass instead of three.
cv::Mat for_display(const cv::Mat& img, int max_side) {
    const int side = std::max(img.cols, img.rows);
    if (side <= max_side) return img;
    const double f = static_cast<double>(max_side) / side;
    cv::Mat src = img, out;
    if (img.depth() == CV_8U && img.channels() == 1) img.convertTo(src, CV_32F);
    cv::resize(src, out,
               cv::Size(std::max(1, static_cast<int>(img.cols * f)),
                        std::max(1, static_cast<int>(img.rows * f))),
               0, 0, cv::INTER_AREA);
    return out;
}

charts::SaveOptions chart_save_options() {
    charts::SaveOptions save;
    save.dpi = kChartDpi;
    save.tight_bbox = true;
    return save;
}

// A rendered chart as the report places it and as its PNG file holds it.
struct ChartPicture {
    cv::Mat bgr;
    std::vector<std::uint8_t> png;
};

ChartPicture chart_picture(const charts::Figure& fig) {
    ChartPicture c;
    const cv::Mat drawn = fig.render(chart_save_options());
    c.png = charts::Figure::encode_rendered(drawn);
    cv::cvtColor(drawn, c.bgr, cv::COLOR_BGRA2BGR);
    return c;
}

ChartPicture three_panel_png(const DetectorMasks& d, const cv::Mat& combined,
                             const cv::Mat& filtered) {
    charts::Figure fig(18, 6, 1, 3);
    const std::pair<const cv::Mat*, const char*> panels[] = {
        {&d.gradient, "Gradient Magnitude Diff"},
        {&combined, "Combined (All Methods)"},
        {&filtered, "Noise Filtered"}};
    // The three shrinks are the chart's largest work: side by side.
    cv::Mat shown[3];
    run_together({[&] { shown[0] = for_display(*panels[0].first, kPanelPixels); },
                  [&] { shown[1] = for_display(*panels[1].first, kPanelPixels); },
                  [&] { shown[2] = for_display(*panels[2].first, kPanelPixels); }});
    int col = 0;
    for (const auto& [mat, title] : panels) {
        auto& ax = fig.axes(0, col);
        charts::ImageOptions hot;
        hot.cmap = charts::Colormap::Hot;
        hot.vmin = 0.0;
        hot.vmax = 255.0;
        ax.imshow(std::move(shown[col++]), hot);
        charts::TitleOptions t;
        t.size = 14;
        t.bold = true;
        ax.set_title(title, t);
        ax.set_axis_off();
    }
    fig.tight_layout();
    return chart_picture(fig);
}

ChartPicture changed_area_png(const cv::Mat& filtered) {
    cv::Mat rgb(filtered.size(), CV_8UC3, cv::Scalar(0, 0, 0));
    rgb.setTo(cv::Scalar(255, 0, 0), filtered);
    charts::Figure fig(10, 8);
    auto& ax = fig.axes();
    charts::ImageOptions picture;
    picture.order = charts::ChannelOrder::Rgb;
    ax.imshow(for_display(rgb, kPicturePixels), picture);
    ax.set_axis_off();
    fig.tight_layout();
    return chart_picture(fig);
}

}  // namespace

cv::Mat vote_detectors(const DetectorMasks& m) {
    const cv::Size size = m.intensity.size();
    for (const cv::Mat* x : {&m.intensity, &m.edges, &m.gradient, &m.frequency, &m.ssim}) {
        if (x->size() != size || x->type() != CV_8UC1) {
            throw std::invalid_argument("vote_detectors: masks must be 8-bit and of one size");
        }
    }
    cv::Mat out(size, CV_8UC1);
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uchar *a = m.intensity.ptr<uchar>(y), *b = m.edges.ptr<uchar>(y),
                        *c = m.gradient.ptr<uchar>(y), *d = m.frequency.ptr<uchar>(y),
                        *e = m.ssim.ptr<uchar>(y);
            uchar* o = out.ptr<uchar>(y);
            for (int x = 0; x < size.width; ++x) {
                const double v = kWeightIntensity * a[x] + kWeightEdges * b[x] +
                                 kWeightGradient * c[x] + kWeightFrequency * d[x] +
                                 kWeightSsim * e[x];
                o[x] = static_cast<int>(v) > kVoteThreshold ? 255 : 0;
            }
        }
    });
    return out;
}

DetectorMasks run_detectors(const cv::Mat& e1, const cv::Mat& e2,
                            const StructuralReference* prepared) {
    const cv::Mat k3 = cv::Mat::ones(3, 3, CV_8U);
    DetectorMasks d;
    // The frequency detector first and alone: its spectra are the largest intermediates (beside
    // the other four the 12 MP analysis peaked about 45 MB higher). The other four hold a few
    // 8-bit pictures each and run side by side.
    d.frequency = open_close(
        binary_above(frequency_amplitude_u8(e1, e2, prepared ? &prepared->magnitude : nullptr), 30), k3, false);
    run_together({
        [&] {
            cv::Mat diff;
            cv::absdiff(e1, e2, diff);
            d.intensity = open_close(binary_above(diff, 30), k3);
        },
        [&] {
            cv::Mat c1, c2, ediff;
            if (prepared) c1 = prepared->edges;
            else cv::Canny(e1, c1, 50, 150);
            cv::Canny(e2, c2, 50, 150);
            cv::absdiff(c1, c2, ediff);
            cv::dilate(ediff, d.edges, k3, cv::Point(-1, -1), 2);
        },
        [&] {
            cv::Mat gdiff;
            cv::absdiff(prepared ? prepared->gradient : sobel_magnitude_u8(e1), sobel_magnitude_u8(e2), gdiff);
            d.gradient = open_close(binary_above(gdiff, 40), k3);
        },
        [&] { d.ssim = open_close(binary_above(ssim_picture(e1, e2).inverted, 200), k3); },
    });
    return d;
}

std::pair<std::string, std::string> structural_verdict(double score) {
    if (score >= 99.9) return {"IDENTICAL", "#27AE60"};
    if (score >= 99.0) return {"VERY SIMILAR", "#F39C12"};
    if (score >= 95.0) return {"SIMILAR", "#F39C12"};
    return {"DIFFERENT", "#E74C3C"};
}

StructuralResults structural_difference_analysis(const cv::Mat& ref, const cv::Mat& sample,
                                                 const StructuralOptions& options) {
    for (const cv::Mat* m : {&ref, &sample}) {
        if (m->empty() || m->depth() != CV_8U || (m->channels() != 3 && m->channels() != 4)) {
            throw std::invalid_argument(
                "structural_difference_analysis: expected 8-bit images with 3 or 4 channels");
        }
    }
    const cv::Size work(std::min(ref.cols, sample.cols), std::min(ref.rows, sample.rows));
    auto gray_at_work_size = [&](const cv::Mat& img) {
        cv::Mat sized = img, gray;
        if (img.size() != work) cv::resize(img, sized, work);
        cv::cvtColor(sized, gray, sized.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        return gray;
    };
    return structural_difference_of_grays(gray_at_work_size(ref), gray_at_work_size(sample),
                                          options);
}

StructuralReference prepare_structural_reference(const cv::Mat& ref_gray) {
    StructuralReference p;
    if (ref_gray.empty() || ref_gray.type() != CV_8UC1) return p;
    cv::createCLAHE(2.0, cv::Size(8, 8))->apply(ref_gray, p.equalised);
    run_together({[&] { p.magnitude = half_magnitude(p.equalised); },
                  [&] { cv::Canny(p.equalised, p.edges, 50, 150); },
                  [&] { p.gradient = sobel_magnitude_u8(p.equalised); }});
    p.gray = ref_gray;
    return p;
}

StructuralResults structural_difference_of_grays(const cv::Mat& ref_gray,
                                                 const cv::Mat& sample_gray,
                                                 const StructuralOptions& options,
                                                 const StructuralReference* prepared) {
    if (ref_gray.empty() || ref_gray.type() != CV_8UC1 || sample_gray.size() != ref_gray.size() ||
        sample_gray.type() != CV_8UC1) {
        throw std::invalid_argument(
            "structural_difference_analysis: expected two 8-bit gray pictures of one size");
    }
    const cv::Size work = ref_gray.size();
    auto equalised = [&](const cv::Mat& gray) {
        cv::Mat eq;
        cv::createCLAHE(2.0, cv::Size(8, 8))->apply(gray, eq);
        return eq;
    };
    if (prepared && !(prepared->gray.data == ref_gray.data && prepared->gray.size() == ref_gray.size() &&
                      prepared->gray.step == ref_gray.step))
        prepared = nullptr;
    const cv::Mat e1 = prepared ? prepared->equalised : equalised(ref_gray), e2 = equalised(sample_gray);

    DetectorMasks d = run_detectors(e1, e2, prepared);
    const cv::Mat k5 = cv::Mat::ones(5, 5, CV_8U);
    const cv::Mat combined = open_close(vote_detectors(d), k5);
    // Of the masks only the gradient one is drawn.
    for (cv::Mat* m : {&d.intensity, &d.edges, &d.frequency, &d.ssim}) m->release();

    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(combined, labels, stats, centroids, 8, CV_32S);
    std::vector<uchar> keep(static_cast<std::size_t>(n), 0);
    for (int i = 1; i < n; ++i) {
        keep[static_cast<std::size_t>(i)] =
            stats.at<int>(i, cv::CC_STAT_AREA) >= kMinComponentArea ? 255 : 0;
    }
    cv::Mat filtered(work, CV_8UC1);
    cv::parallel_for_(cv::Range(0, work.height), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const int* l = labels.ptr<int>(y);
            uchar* f = filtered.ptr<uchar>(y);
            for (int x = 0; x < work.width; ++x) f[x] = keep[static_cast<std::size_t>(l[x])];
        }
    });
    labels.release();

    StructuralResults res;
    res.total_pixels = static_cast<long long>(work.width) * work.height;
    res.changed_pixels = cv::countNonZero(filtered);
    res.change_percentage =
        static_cast<double>(res.changed_pixels) / static_cast<double>(res.total_pixels) * 100.0;
    res.similarity_score = std::max(0.0, 100.0 - res.change_percentage);
    std::tie(res.verdict, res.verdict_color) = structural_verdict(res.similarity_score);
    if (options.render_pictures) {
        // Two charts, each drawn on one thread: side by side.
        ChartPicture subplot, diff;
        run_together({[&] { subplot = three_panel_png(d, combined, filtered); },
                      [&] { diff = changed_area_png(filtered); }});
        res.subplot_raw = std::move(subplot.png);
        res.subplot_chart = std::move(subplot.bgr);
        res.diff_raw = std::move(diff.png);
        res.diff_chart = std::move(diff.bgr);
    }
    res.changed_mask = std::move(filtered);
    return res;
}

}  // namespace tintora::pattern_unit

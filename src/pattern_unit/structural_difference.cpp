#include "pattern_unit/structural_difference.hpp"

#include <algorithm>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "charts/charts.hpp"
#include "pattern_unit/fourier_texture.hpp"
#include "pattern_unit/image_ops.hpp"
#include "pattern_unit/similarity.hpp"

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

cv::Mat spectrum_magnitude(const cv::Mat& gray) {
    cv::Mat spectrum;
    {
        cv::Mat g64;
        gray.convertTo(g64, CV_64F);
        spectrum = dft2(g64);
    }
    return complex_magnitude(spectrum);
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

std::vector<std::uint8_t> three_panel_png(const DetectorMasks& d, const cv::Mat& combined,
                                          const cv::Mat& filtered) {
    charts::Figure fig(18, 6, 1, 3);
    const std::pair<const cv::Mat*, const char*> panels[] = {
        {&d.gradient, "Gradient Magnitude Diff"},
        {&combined, "Combined (All Methods)"},
        {&filtered, "Noise Filtered"}};
    int col = 0;
    for (const auto& [mat, title] : panels) {
        auto& ax = fig.axes(0, col++);
        charts::ImageOptions hot;
        hot.cmap = charts::Colormap::Hot;
        hot.vmin = 0.0;
        hot.vmax = 255.0;
        ax.imshow(for_display(*mat, kPanelPixels), hot);
        charts::TitleOptions t;
        t.size = 14;
        t.bold = true;
        ax.set_title(title, t);
        ax.set_axis_off();
    }
    fig.tight_layout();
    return fig.png_bytes(chart_save_options());
}

std::vector<std::uint8_t> changed_area_png(const cv::Mat& filtered) {
    cv::Mat rgb(filtered.size(), CV_8UC3, cv::Scalar(0, 0, 0));
    rgb.setTo(cv::Scalar(255, 0, 0), filtered);
    charts::Figure fig(10, 8);
    auto& ax = fig.axes();
    charts::ImageOptions picture;
    picture.order = charts::ChannelOrder::Rgb;
    ax.imshow(for_display(rgb, kPicturePixels), picture);
    ax.set_axis_off();
    fig.tight_layout();
    return fig.png_bytes(chart_save_options());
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

DetectorMasks run_detectors(const cv::Mat& e1, const cv::Mat& e2) {
    const cv::Mat k3 = cv::Mat::ones(3, 3, CV_8U);
    DetectorMasks d;

    cv::Mat diff;
    cv::absdiff(e1, e2, diff);
    d.intensity = open_close(binary_above(diff, 30), k3);

    cv::Mat c1, c2, ediff;
    cv::Canny(e1, c1, 50, 150);
    cv::Canny(e2, c2, 50, 150);
    cv::absdiff(c1, c2, ediff);
    cv::dilate(ediff, d.edges, k3, cv::Point(-1, -1), 2);

    cv::Mat gdiff;
    cv::absdiff(normalize_to_u8(sobel_magnitude(e1)), normalize_to_u8(sobel_magnitude(e2)), gdiff);
    d.gradient = open_close(binary_above(gdiff, 40), k3);

    cv::Mat mdiff;
    cv::absdiff(spectrum_magnitude(e1), spectrum_magnitude(e2), mdiff);
    const cv::Mat amp = complex_magnitude(dft2(mdiff, true));
    d.frequency = open_close(binary_above(normalize_to_u8(amp), 30), k3, false);

    const SsimResult s = structural_similarity(e1, e2);
    cv::Mat inv;
    cv::subtract(cv::Scalar::all(255), to_u8_truncated(s.map, 255.0), inv);
    d.ssim = open_close(binary_above(inv, 200), k3);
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
    auto equalised = [&](const cv::Mat& img) {
        cv::Mat sized = img, gray, eq;
        if (img.size() != work) cv::resize(img, sized, work);
        cv::cvtColor(sized, gray, sized.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        cv::createCLAHE(2.0, cv::Size(8, 8))->apply(gray, eq);
        return eq;
    };
    const cv::Mat e1 = equalised(ref), e2 = equalised(sample);

    const DetectorMasks d = run_detectors(e1, e2);
    const cv::Mat k5 = cv::Mat::ones(5, 5, CV_8U);
    const cv::Mat combined = open_close(vote_detectors(d), k5);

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

    StructuralResults res;
    res.total_pixels = static_cast<long long>(work.width) * work.height;
    res.changed_pixels = cv::countNonZero(filtered);
    res.change_percentage =
        static_cast<double>(res.changed_pixels) / static_cast<double>(res.total_pixels) * 100.0;
    res.similarity_score = std::max(0.0, 100.0 - res.change_percentage);
    std::tie(res.verdict, res.verdict_color) = structural_verdict(res.similarity_score);
    if (options.render_pictures) {
        res.subplot_raw = three_panel_png(d, combined, filtered);
        res.diff_raw = changed_area_png(filtered);
    }
    res.changed_mask = std::move(filtered);
    return res;
}

}  // namespace tintora::pattern_unit

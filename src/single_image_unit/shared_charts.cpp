// The charts the single-image report and the result images share, made once beside the report.
#include <future>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "color_unit/color_charts.hpp"
#include "common/stop_point.hpp"
#include "reports/translations.hpp"
#include "single_image_unit/single_image_unit.hpp"
#include "single_image_unit/work_dir.hpp"

namespace tintora::single_image_unit {

namespace fs = std::filesystem;
namespace pu = tintora::pattern_unit;

namespace {

// Titles of the result images (always English).
constexpr const char* kImageHistogramTitle = "Sample RGB Histogram";
constexpr const char* kImageSpectrumTitle = "2D FFT Power Spectrum";

cv::Mat first_three_channels(const cv::Mat& img) {
    if (img.channels() != 4) return img;
    cv::Mat bgr;
    cv::cvtColor(img, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// Composited over black a picture is its own first three channels when nothing in it is
// transparent: the report's Fourier analysis is then the result image's too.
bool opaque(const cv::Mat& img) {
    if (img.channels() != 4) return true;
    cv::Mat alpha;
    cv::extractChannel(img, alpha, 3);
    double lowest = 0;
    cv::minMaxLoc(alpha, &lowest);
    return lowest == 255;
}

// Runs `draw(path)` into `chart`, keeping the failure's text instead of throwing.
template <class F>
void make_chart(SharedCharts::Chart& chart, const fs::path& path, F&& draw) {
    try {
        draw(path);
        chart.file = path;
    } catch (const std::exception& e) {
        chart.error = e.what();
    }
}

}  // namespace

struct SharedCharts::Impl {
    cv::Mat sample;  // shares the caller's pixels
    bool with_images = false;
    bool report_histogram = true, report_fourier = true;
    std::string histogram_title, spectrum_title;  // the report's

    // Folders of the report's charts (names of the report's own) and of the result images.
    std::optional<WorkDir> hist_dir, fft_dir, image_dir;

    Chart hist_chart;
    Fourier fourier;
    Chart image_histogram, image_spectral, image_fourier;

    // The report's charts first; a result image that differs from them is drawn after its
    // report chart, so the report never waits for it.
    std::shared_future<void> histogram_work, fourier_work;
    std::future<void> image_histogram_work, image_fourier_work, spectral_work;

    void draw_report_histogram() {
        make_chart(hist_chart, hist_dir->path() / "hist_single.png", [&](const fs::path& p) {
            color_unit::plot_rgb_histogram(sample, p, histogram_title);
        });
    }

    void draw_image_histogram() {
        // The histogram counts every pixel, transparent ones too, so the chart differs from
        // the report's only by its title.
        if (report_histogram && !histogram_blocked && histogram_title == kImageHistogramTitle) {
            histogram_work.wait();
            image_histogram = hist_chart;
            return;
        }
        make_chart(image_histogram, image_dir->path() / "histogram_single.png",
                   [&](const fs::path& p) {
                       color_unit::plot_rgb_histogram(first_three_channels(sample), p,
                                                      kImageHistogramTitle);
                   });
    }

    void analyse_fourier() {
        try {
            fourier.analysis = pu::fourier_domain_analysis(sample);
        } catch (const std::exception& e) {
            fourier_failure = e.what();
            return;
        }
        if (report_fourier && !fourier_blocked)
            make_chart(fourier.chart, fft_dir->path() / "fft_spectrum_single.png",
                       [&](const fs::path& p) {
                           pu::plot_fft_spectrum(fourier.analysis, p, spectrum_title);
                       });
    }

    void draw_image_fourier() {
        fourier_work.wait();  // one spectrum in memory at a time
        const fs::path path = image_dir->path() / "fourier_single.png";
        if (!opaque(sample)) {
            // The result image analyses the colour channels as they are, transparent or not.
            make_chart(image_fourier, path, [&](const fs::path& p) {
                pu::plot_fft_spectrum(pu::fourier_domain_analysis(first_three_channels(sample)), p);
            });
        } else if (fourier_failure) {
            image_fourier.error = *fourier_failure;
        } else if (report_fourier && !fourier_blocked && spectrum_title == kImageSpectrumTitle) {
            image_fourier = fourier.chart;
        } else {
            make_chart(image_fourier, path,
                       [&](const fs::path& p) { pu::plot_fft_spectrum(fourier.analysis, p); });
        }
    }

    void draw_spectral() {
        make_chart(image_spectral, image_dir->path() / "spectral_single.png",
                   [&](const fs::path& p) {
                       if (sample.empty()) throw std::invalid_argument("empty sample image");
                       // Every pixel counts, transparent ones included.
                       const cv::Scalar mean = cv::mean(sample);
                       plot_single_spectral_proxy(
                           {mean[2] / 255.0, mean[1] / 255.0, mean[0] / 255.0}, p);
                   });
    }

    std::optional<std::string> fourier_failure;
    bool histogram_blocked = false, fourier_blocked = false, images_blocked = false;

    template <class Work>
    static void wait(Work& work) {
        if (work.valid()) work.wait();
    }
};

SharedCharts::SharedCharts(const cv::Mat& sample, const AnalysisSettings& settings,
                           bool with_images)
    : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.sample = sample;
    m.with_images = with_images;
    const Sections& sections = settings.report.sections;
    m.report_histogram = sections.on("histograms", true);
    m.report_fourier = sections.on("fourier", true);
    const std::string& lang = settings.report.report_lang.value;
    m.histogram_title = reports::Translator(lang)("sample_rgb_histogram");
    m.spectrum_title = reports::Translator(lang)("fft_spectrum_title");
    // A folder that cannot be made fails its charts only, as their drawing would.
    auto folder = [](std::optional<WorkDir>& dir, const char* prefix,
                     std::initializer_list<Chart*> charts) {
        try {
            dir.emplace(fresh_temp_dir(prefix));
            return true;
        } catch (const std::exception& e) {
            for (Chart* c : charts) c->error = e.what();
            return false;
        }
    };
    if (m.report_histogram && !folder(m.hist_dir, "tintora_single_hist_", {&m.hist_chart}))
        m.histogram_blocked = true;
    if (m.report_fourier && !folder(m.fft_dir, "tintora_single_fft_", {&m.fourier.chart}))
        m.fourier_blocked = true;
    if (with_images && !folder(m.image_dir, "tintora_single_images_",
                               {&m.image_histogram, &m.image_spectral, &m.image_fourier}))
        m.images_blocked = true;
    // Each on a thread of its own; their loops run on the shared worker pool.
    auto start = [](auto work) { return async_stoppable(std::move(work)); };
    if ((m.report_fourier && !m.fourier_blocked) || (with_images && !m.images_blocked))
        m.fourier_work = start([&m] { m.analyse_fourier(); }).share();
    if (m.report_histogram && !m.histogram_blocked)
        m.histogram_work = start([&m] { m.draw_report_histogram(); }).share();
    if (with_images && !m.images_blocked) {
        m.image_fourier_work = start([&m] { m.draw_image_fourier(); });
        m.image_histogram_work = start([&m] { m.draw_image_histogram(); });
        m.spectral_work = start([&m] { m.draw_spectral(); });
    }
}

SharedCharts::~SharedCharts() {
    // The work refers to the folders: it ends before they go.
    Impl& m = *impl_;
    Impl::wait(m.image_fourier_work);
    Impl::wait(m.image_histogram_work);
    Impl::wait(m.spectral_work);
    Impl::wait(m.fourier_work);
    Impl::wait(m.histogram_work);
}

const SharedCharts::Chart& SharedCharts::report_histogram() {
    if (!impl_->report_histogram) throw std::logic_error("the report histogram was not asked for");
    Impl::wait(impl_->histogram_work);
    return impl_->hist_chart;
}

const SharedCharts::Fourier& SharedCharts::report_fourier() {
    Impl& m = *impl_;
    if (!m.report_fourier) throw std::logic_error("the report spectrum was not asked for");
    Impl::wait(m.fourier_work);
    if (m.fourier_failure && !m.fourier_blocked) m.fourier.chart.error = *m.fourier_failure;
    return m.fourier;
}

const SharedCharts::Chart& SharedCharts::image(std::string_view name) {
    Impl& m = *impl_;
    if (!m.with_images) throw std::logic_error("result images were not asked for");
    if (name == "histogram_single") {
        Impl::wait(m.image_histogram_work);
        return m.image_histogram;
    }
    if (name == "spectral_single") {
        Impl::wait(m.spectral_work);
        return m.image_spectral;
    }
    if (name == "fourier_single") {
        Impl::wait(m.image_fourier_work);
        return m.image_fourier;
    }
    throw std::invalid_argument("no result image " + std::string(name));
}

}  // namespace tintora::single_image_unit

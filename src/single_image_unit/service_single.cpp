// The service side of single-image mode: result images, receipt and reply.
#include <algorithm>
#include <cmath>
#include <future>

#include <opencv2/imgproc.hpp>

#include "color_unit/color_charts.hpp"
#include "color_unit/grid_sampling.hpp"
#include "color_unit/shade_fields.hpp"
#include "common/atomic_file.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/numbers.hpp"
#include "common/stop_point.hpp"
#include "pattern_unit/fourier_texture.hpp"
#include "reports/page_kit.hpp"
#include "reports/receipt.hpp"
#include "reports/translations.hpp"
#include "single_image_unit/single_image_unit.hpp"

namespace tintora::single_image_unit {

namespace fs = std::filesystem;

namespace {

// Drops the alpha channel without blending, so transparent pixels keep their stored colours. A
// picture without four channels is returned as it is, sharing its pixels with the caller, so the
// result must not be drawn into.
cv::Mat first_three_channels(const cv::Mat& img) {
    if (img.channels() != 4) return img;
    cv::Mat bgr;
    cv::cvtColor(img, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

}  // namespace

// Writes the three result images and returns their addresses by name. Each image stands alone: one
// that fails is logged and has no entry in the result, and the others are still made.
Json save_single_image_visualizations(const std::string& session_id, const cv::Mat& sample_img_proc,
                                      const AnalysisSettings& settings, const fs::path& folder,
                                      SharedCharts* charts) {
    (void)settings;  // no image of this mode depends on a setting
    Json images = Json::object();
    // Common frame of the three images. With shared charts the finished file is copied and `draw`
    // is never called; without them `draw` makes the image straight at its final path.
    auto step = [&](const char* name, const char* error_line, auto&& draw) {
        const fs::path path = folder / (session_id + "_img_" + name + ".png");
        try {
            if (charts) {
                // Drawn beside the report already: written into place whole.
                const SharedCharts::Chart& chart = charts->image(name);
                // A chart without a file failed while being drawn; throwing its kept text sends it
                // through the same log line as a failure here.
                if (!chart.file) throw std::runtime_error(chart.error);
                const std::optional<std::string> bytes = read_file(*chart.file);
                if (!bytes) throw std::runtime_error("cannot read " + chart.file->filename().string());
                write_file_atomic(path, *bytes);
            } else {
                draw(path);
            }
            // Set last, so an address is only handed out for an image that was written.
            images[name] = "/api/report_image/" + session_id + "/" + name;
        } catch (const std::exception& e) {
            log_line(std::string(error_line) + e.what());
        }
    };
    step("histogram_single", "Error saving single histogram: ", [&](const fs::path& p) {
        color_unit::plot_rgb_histogram(first_three_channels(sample_img_proc), p,
                                       "Sample RGB Histogram");
    });
    step("spectral_single", "Error saving single spectral: ", [&](const fs::path& p) {
        if (sample_img_proc.empty()) throw std::invalid_argument("empty sample image");
        // Every pixel counts, transparent ones included.
        const cv::Scalar mean = cv::mean(sample_img_proc);
        // OpenCV keeps the channels as blue, green, red, so they are turned round and scaled to
        // 0..1: a mean of (51, 102, 255) is passed as {1.0, 0.4, 0.2}.
        plot_single_spectral_proxy({mean[2] / 255.0, mean[1] / 255.0, mean[0] / 255.0}, p);
    });
    step("fourier_single", "Error saving single fourier: ", [&](const fs::path& p) {
        const auto fda =
            pattern_unit::fourier_domain_analysis(first_three_channels(sample_img_proc));
        pattern_unit::plot_fft_spectrum(fda, p);
    });
    return images;
}

// Fills the receipt data with the sample as its only picture and the mode "single".
void generate_single_receipt(const fs::path& receipt_path, const AnalysisSettings& settings,
                             const AnalysisContext& context, const cv::Mat& sample_img_proc) {
    reports::ReceiptData data;
    data.processed_images.push_back(
        {"Sample", reports::bgr_to_pdf_image(sample_img_proc, 200, 200)});
    data.mode = "single";
    data.software_version = kSoftwareVersion;
    reports::generate_receipt(receipt_path, settings, context, data);
}

// Builds the basic reply. The three scores are fixed at 0 because this mode has no second picture
// to compare with; the caller adds the measured parts afterwards.
Json build_single_reply(const AnalysisContext& context, const AnalysisSettings& settings,
                        const fs::path& report_pdf, const Json& images) {
    const std::string& session_id = context.session_id;
    const std::string& report_id = context.report_id;
    std::error_code ec;
    const auto bytes = fs::file_size(report_pdf, ec);
    // A report whose size cannot be read is shown as 0 MB instead of failing the finished run;
    // otherwise 2621440 bytes / 1048576 gives 2.5 MB.
    const double mb = ec ? 0.0 : static_cast<double>(bytes) / 1048576.0;
    const std::string suffix = reports::language_suffix(context.lang);
    Json r;
    r["success"] = true;
    r["decision"] = kSingleImageDecision;
    r["color_score"] = 0;
    r["pattern_score"] = 0;
    r["overall_score"] = 0;
    r["pdf_url"] = "/api/download_report/merged/" + session_id;
    r["receipt_url"] = "/api/download_receipt/" + session_id;
    r["report_size"] = fixed(mb, 2) + " MB";
    r["single_image_mode"] = true;
    r["session_id"] = session_id;
    r["report_id"] = report_id;
    r["report_date"] = context.report_date;
    r["report_time"] = context.report_time;
    r["operator"] = context.operator_name;
    // The reply carries an object here in any case, so a reader can look up names without first
    // checking for null.
    r["images"] = images.is_object() ? images : Json::object();
    r["fn_full"] = report_id + "T" + suffix + ".pdf";
    r["fn_receipt"] = report_id + "_AYARLAR" + suffix + ".pdf";
    return r;
}

Json measurements_json(const SingleImageResult& measured, const AnalysisSettings& settings) {
    // Unrounded, so the window rounds them exactly as the report does.
    auto values = [](const auto& v) {
        // Started as an array so that no values give [] and not null; the same holds for the
        // points below.
        Json out = Json::array();
        for (double x : v) out.push_back(x);
        return out;
    };
    Json points = Json::array();
    for (const PointMeasurement& m : measured.measurements)
        points.push_back({{"id", m.id},
                          {"pos", {m.pos[0], m.pos[1]}},
                          {"rgb", values(m.rgb)},
                          {"xyz", values(m.xyz)},
                          {"lab", values(m.lab)},
                          {"cmyk", values(m.cmyk)}});
    return {{"illuminant", settings.report.primary_illuminant.value}, {"points", std::move(points)}};
}

// Joins the measured cells with the grid they were sampled on. The lists `cells`, `grid.cells` and
// `r.cell_de00` run in parallel, so index i must mean the same cell in all three.
Json grid_reply(const std::vector<PointMeasurement>& cells, const color_unit::SamplingGrid& grid,
                const GridRepeatability& r) {
    auto triple = [](const Triple& t, int digits) {
        return Json::array({round_to(t[0], digits), round_to(t[1], digits), round_to(t[2], digits)});
    };
    Json ci = Json::array();
    // Adds one [low, high] pair per channel, in the channel order of mean_lab.
    for (int k = 0; k < 3; ++k) ci.push_back({round_to(r.ci_low[k], 4), round_to(r.ci_high[k], 4)});
    Json out;
    out["repeatability"] = {{"cells", r.de00.cells},
                            {"mean_de00", round_to(r.de00.mean, 4)},
                            {"sd_de00", round_to(r.de00.sd, 4)},
                            {"ci95_de00", {round_to(r.de00.ci_low, 4), round_to(r.de00.ci_high, 4)}},
                            {"mean_lab", triple(r.mean_lab, 4)},
                            {"sd_lab", triple(r.sd_lab, 4)},
                            {"ci95_lab", ci}};
    Json list = Json::array();
    const cv::Point o = grid.offset;
    // Stops at the shorter of the two lists; cell_de00 is not part of this check and must be at
    // least as long.
    for (size_t i = 0; i < cells.size() && i < grid.cells.size(); ++i) {
        const PointMeasurement& m = cells[i];
        const color_unit::GridCell& c = grid.cells[i];
        Json rgb = Json::array();
        // Rounded first and clamped after, so 255.6 becomes 256 and then 255, and the result
        // always fits an 8-bit channel.
        for (double v : m.rgb) rgb.push_back(static_cast<int>(std::clamp(round_to(v, 0), 0.0, 255.0)));
        list.push_back({{"id", m.id},
                        {"pos", {m.pos[0], m.pos[1]}},
                        {"cell",
                         {{"x", c.box.x + o.x}, {"y", c.box.y + o.y}, {"w", c.box.width},
                          {"h", c.box.height}, {"pixels", c.pixels}}},
                        {"rgb", rgb},
                        {"lab", triple(m.lab, 2)},
                        {"de00", round_to(r.cell_de00[i], 4)}});
    }
    out["grid_cells"] = std::move(list);
    return out;
}

// Runs the whole mode: charts and receipt start in the background, the report is made on this
// thread, and then the receipt, images and reply follow in that order. The steps are reported in
// the same fixed order, whichever background work ends first.
Json run_single_image_mode(const cv::Mat& sample_img_proc, const AnalysisSettings& settings,
                           const AnalysisContext& context, const SingleImageRun& run) {
    const auto done = [&](std::string_view step) {
        // The callback is optional, and calling an empty std::function would throw.
        if (run.step_done) run.step_done(step);
    };
    const fs::path& report = context.files.report;
    // The result images and the receipt are made beside the report; a failure of the report
    // still comes first.
    SharedCharts charts(sample_img_proc, settings, true);
    auto receipt = async_stoppable([&] {
        generate_single_receipt(context.files.receipt, settings, context, sample_img_proc);
    });
    const SingleImageResult measured =
        analyze_and_generate(sample_img_proc, settings, context, report, &charts, run.fine_sample);
    done("single-image report");
    // Waits for the receipt and rethrows its failure, if any, so no reply is built without a
    // receipt.
    receipt.get();
    done("receipt");
    const Json images = save_single_image_visualizations(context.session_id, sample_img_proc,
                                                         settings, context.files.folder, &charts);
    done("images");
    Json reply = build_single_reply(context, settings, report, images);
    // Keys of the run replace basic ones of the same name, and the measured parts added below
    // would in turn replace those of the run.
    reply.update(run.reply_keys);
    if (measured.uniformity) reply["uniformity"] = color_unit::uniformity_json(*measured.uniformity);
    if (settings.report.single_measurements.value) reply["measurements"] = measurements_json(measured, settings);
    // Both are needed, as each cell is sent with its own difference from the repeatability
    // figures.
    if (measured.grid && measured.repeatability)
        reply.update(grid_reply(measured.measurements, *measured.grid, *measured.repeatability));
    return reply;
}

}  // namespace tintora::single_image_unit

#include "pattern_unit/pattern_unit.hpp"

#include <future>
#include <system_error>

#include "common/log.hpp"
#include "common/settings.hpp"
#include "pattern_unit/pattern_report.hpp"
#include "reports/translations.hpp"

namespace tintora::pattern_unit {

namespace {

Json make_default_config() {
    Json thresholds = Json::object();
    for (const char* m : {kMethodSsim, kMethodGradient, kMethodPhase, kMethodStructural}) {
        thresholds[m] = {{"pass", 85.0}, {"conditional", 70.0}};
    }
    Json sections = Json::object();
    for (const char* k :
         {"ssim", "gradient", "phase", "structural", "fourier", "glcm", "gradient_boundary",
          "phase_boundary", "summary", "conclusion", "recommendation"}) {
        sections[k] = true;
    }
    return Json{{"operator", "Operator"},
                {"timezone_offset", 3},
                {"thresholds", thresholds},
                {"global_threshold", 75.0},
                {"gradient_boundary_sensitivity", 5},
                {"phase_boundary_sensitivity", 5},
                {"sections", sections}};
}

double sensitivity_of(const Setting<double>& s) {
    return s.present ? sensitivity_from_json(s.posted) : BOUNDARY_DEFAULT_SENSITIVITY;
}

// Logs a caught failure of an optional step the way the console log expects.
void log_step_failure(const char* headline, const char* where, const std::exception& e) {
    log_trace(std::string(headline) + e.what(), where, e.what());
}

struct FourierStep {
    FourierResults results;
    std::shared_ptr<const TempFolder> folder;
};

FourierStep fourier_step(const cv::Mat& ref, const cv::Mat& sample) {
    auto folder = std::make_shared<const TempFolder>("tintora_fft_");
    auto ref_future = std::async(std::launch::async, [&] { return fourier_domain_analysis(ref); });
    FourierResults f;
    f.sample = fourier_domain_analysis(sample);
    f.spectrum_img_path = folder->path() / "fft_spectrum.png";
    plot_fft_spectrum(f.sample, f.spectrum_img_path);
    f.ref = ref_future.get();
    f.peaks = f.sample.peaks;
    f.fundamental_period = f.sample.fundamental_period;
    f.dominant_orientation = f.sample.dominant_orientation;
    f.anisotropy = f.sample.anisotropy;
    return {std::move(f), std::move(folder)};
}

struct GlcmStep {
    GlcmResults results;
    std::shared_ptr<const TempFolder> folder;
};

GlcmStep glcm_step(const cv::Mat& ref, const cv::Mat& sample, const std::string& lang) {
    auto folder = std::make_shared<const TempFolder>("tintora_glcm_");
    GlcmResults g;
    g.ref = glcm_texture_analysis(ref);
    g.sample = glcm_texture_analysis(sample);
    const reports::Translator tr = reports::get_translator(lang);
    g.comparison_img_path = folder->path() / "glcm_comparison.png";
    g.heatmap_img_path = folder->path() / "glcm_heatmap.png";
    plot_glcm_comparison(*g.ref, *g.sample, g.comparison_img_path, &tr);
    plot_glcm_heatmaps(g.ref->glcm_matrix, g.sample->glcm_matrix, g.heatmap_img_path);
    return {std::move(g), std::move(folder)};
}

}  // namespace

const Json DEFAULT_CONFIG = make_default_config();

std::optional<double> PatternResults::score(const std::string& method) const {
    for (const auto& [name, value] : scores) {
        if (name == method) return value;
    }
    return std::nullopt;
}

const Json& choose_config(const Json& settings) {
    if (settings.is_object() && !settings.empty()) return settings;
    return DEFAULT_CONFIG;
}

std::string composite_status(double composite, const Json& config) {
    return composite_status(composite, read_analysis_settings(config));
}

std::string composite_status(double composite, const AnalysisSettings& config) {
    return status_word(judge_composite(composite, config));
}

Status judge_composite(double composite, const AnalysisSettings& config) {
    const double g = config.pattern.global_lenient();
    return classify(composite, g, g - 15.0, Better::Higher);
}

PatternResults analyze_patterns(const cv::Mat& ref, const cv::Mat& sample, const Json& settings) {
    return analyze_patterns(ref, sample, read_analysis_settings(choose_config(settings)));
}

PatternResults analyze_patterns(const cv::Mat& ref, const cv::Mat& sample,
                                const AnalysisSettings& cfg) {
    // Checked before any step starts, so that bad input fails once, clearly, and no optional
    // step logs a failure of its own for it.
    for (const auto& [img, name] : {std::pair{&ref, "reference"}, std::pair{&sample, "sample"}}) {
        if (img->empty() || img->depth() != CV_8U ||
            (img->channels() != 3 && img->channels() != 4)) {
            throw std::invalid_argument(std::string("pattern unit: the ") + name +
                                        " must be a non-empty 8-bit image with 3 or 4 channels");
        }
    }
    const Sections& sections = cfg.report.sections;
    auto on = [&](const char* key, bool def = true) { return sections.on(key, def); };
    const double grad_sens = sensitivity_of(cfg.pattern.gradient_boundary_sensitivity);
    const double phase_sens = sensitivity_of(cfg.pattern.phase_boundary_sensitivity);

    // While a summary, conclusion or recommendations are wanted, every method must be scored.
    const bool dependants = on("recommendations_pattern") || on("conclusion") || on("summary");
    const bool run_ssim = on("ssim") || dependants;
    const bool score_gradient = on("gradient") || dependants;
    const bool run_gradient = score_gradient || on("gradient_boundary");
    const bool score_phase = on("phase") || dependants;
    const bool run_phase = score_phase || on("phase_boundary");
    const bool run_structural = on("structural") || on("recommendations_pattern") || dependants;

    // The steps are independent of each other: they run side by side (OpenCV's own parallel
    // loops share one task scheduler), and their results are gathered in the fixed order below.
    auto structural = std::async(std::launch::async, [&]() -> std::optional<StructuralResults> {
        if (!run_structural) return std::nullopt;
        try {
            return structural_difference_analysis(ref, sample);
        } catch (const std::exception& e) {
            log_step_failure(
                "Error in structural difference analysis: ", "structural_difference_analysis", e);
            return std::nullopt;
        }
    });
    auto fourier = std::async(std::launch::async, [&]() -> std::optional<FourierStep> {
        if (!on("fourier")) return std::nullopt;
        try {
            return fourier_step(ref, sample);
        } catch (const std::exception& e) {
            log_step_failure("Error in Fourier domain analysis: ", "fourier_domain_analysis", e);
            return std::nullopt;
        }
    });
    auto texture = std::async(std::launch::async, [&]() -> std::optional<GlcmStep> {
        if (!on("glcm", false)) return std::nullopt;
        try {
            return glcm_step(ref, sample, cfg.report.report_lang.value);
        } catch (const std::exception& e) {
            log_step_failure("Error in GLCM texture analysis: ", "glcm_texture_analysis", e);
            return std::nullopt;
        }
    });

    cv::Mat ref_gray, sam_gray;
    if (run_ssim || run_gradient || run_phase) {
        auto sam_future =
            std::async(std::launch::async, [&] { return preprocess_to_structure(sample); });
        ref_gray = preprocess_to_structure(ref);
        sam_gray = sam_future.get();
    }
    // Phase correlation is one long serial transform: start it first, beside the rest.
    auto phase_score = std::async(std::launch::async, [&]() -> double {
        return score_phase ? phase_correlation_score(ref_gray, sam_gray) : 0.0;
    });
    auto phase = std::async(
        std::launch::async, [&]() -> std::optional<std::pair<MethodResult, BoundaryResult>> {
            if (!run_phase) return std::nullopt;
            MethodResult m = phase_difference(ref_gray, sam_gray);
            BoundaryResult b = create_phase_red_boundaries(sample, m.record, phase_sens);
            return std::pair{std::move(m), std::move(b)};
        });
    auto ssim = std::async(std::launch::async, [&]() -> std::optional<MethodResult> {
        if (!run_ssim) return std::nullopt;
        return ssim_from_structure(ref_gray, sam_gray);
    });
    std::optional<MethodResult> gradient;
    std::optional<BoundaryResult> grad_boundary;
    if (run_gradient) {
        gradient = gradient_from_structure(ref_gray, sam_gray);
        grad_boundary = create_gradient_red_boundaries(sample, gradient->record, grad_sens);
    }

    PatternResults res;
    int active = 0;
    if (auto m = ssim.get()) {
        res.scores.emplace_back(kMethodSsim, m->score);
        res.diff_images.emplace_back(kMethodSsim, std::move(m->diff_image));
        ++active;
    }
    if (gradient) {
        res.grad_boundary = std::move(grad_boundary);
        if (score_gradient) {
            res.scores.emplace_back(kMethodGradient, gradient->score);
            res.diff_images.emplace_back(kMethodGradient, std::move(gradient->diff_image));
            ++active;
        }
    }
    const double phase_value = phase_score.get();
    if (auto p = phase.get()) {
        res.phase_boundary = std::move(p->second);
        if (score_phase) {
            res.scores.emplace_back(kMethodPhase, phase_value);
            res.diff_images.emplace_back(kMethodPhase, std::move(p->first.diff_image));
            ++active;
        }
    }
    if (auto s = structural.get()) {
        res.scores.emplace_back(kMethodStructural, s->similarity_score);
        res.structural_results = std::move(*s);
        ++active;
    }
    if (auto f = fourier.get()) {
        res.fourier_results = std::move(f->results);
        res.chart_folders.push_back(std::move(f->folder));
    }
    if (auto g = texture.get()) {
        res.glcm_results = std::move(g->results);
        res.chart_folders.push_back(std::move(g->folder));
    }

    res.composite_score = 0.0;
    if (active > 0) {
        for (const auto& [name, value] : res.scores) res.composite_score += value * kMethodWeight;
    }
    res.final_status = judge_composite(res.composite_score, cfg);
    return res;
}

std::pair<std::filesystem::path, PatternResults> analyze_and_generate(
    const cv::Mat& ref, const cv::Mat& sample, const Json& settings,
    const std::filesystem::path& pdf_path, const std::optional<std::string>& report_id,
    const std::optional<LocalDateTime>& timestamp, bool is_combined) {
    PatternAnalysis run =
        analyze_and_generate(ref, sample, read_analysis_settings(choose_config(settings)),
                             pdf_path, report_id, timestamp, is_combined);
    return {std::move(run.report), std::move(run.results)};
}

PatternAnalysis analyze_and_generate(const cv::Mat& ref, const cv::Mat& sample,
                                     const AnalysisSettings& settings,
                                     const std::filesystem::path& pdf_path,
                                     const std::optional<std::string>& report_id,
                                     const std::optional<LocalDateTime>& timestamp,
                                     bool is_combined) {
    PatternAnalysis out;
    out.results = analyze_patterns(ref, sample, settings);
    out.summary = summarize_pattern(out.results, settings);
    generate_pdf_headless(ref, sample, out.results, out.summary, pdf_path, settings, report_id,
                          timestamp, is_combined);
    out.report = pdf_path;
    return out;
}

}  // namespace tintora::pattern_unit

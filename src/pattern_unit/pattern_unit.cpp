#include "pattern_unit/pattern_unit.hpp"

#include <system_error>

#include "common/ids.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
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
    for (const char* k : {"ssim", "gradient", "phase", "structural", "fourier", "glcm",
                          "gradient_boundary", "phase_boundary", "summary", "conclusion",
                          "recommendation"}) {
        sections[k] = true;
    }
    return Json{{"operator", "Unknown"},
                {"timezone_offset", 3},
                {"thresholds", thresholds},
                {"global_threshold", 75.0},
                {"gradient_boundary_sensitivity", 5},
                {"phase_boundary_sensitivity", 5},
                {"sections", sections}};
}

double sensitivity_of(const Json& cfg, const char* key) {
    const Json* v = find_key(cfg, key);
    return v ? sensitivity_from_json(*v) : BOUNDARY_DEFAULT_SENSITIVITY;
}

// Logs a caught failure of an optional step the way the console log expects.
void log_step_failure(const char* headline, const char* where, const std::exception& e) {
    log_trace(std::string(headline) + e.what(), where, e.what());
}

}  // namespace

const Json DEFAULT_CONFIG = make_default_config();

TempFolder::TempFolder(const std::string& prefix) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::filesystem::path p = temp_dir() / (prefix + uuid_v4().substr(0, 8));
        std::error_code ec;
        if (std::filesystem::create_directory(p, ec)) {
            path_ = std::move(p);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder in " + temp_dir().string());
}

TempFolder::~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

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
    const double g = read_number_lenient(config, "global_threshold", 75.0);
    return determine_status(composite, g, g - 15.0);
}

PatternResults analyze_patterns(const cv::Mat& ref, const cv::Mat& sample, const Json& settings) {
    const Json& cfg = choose_config(settings);
    const Json sections = read_object(cfg, "sections");
    auto on = [&](const char* key, bool def = true) { return read_truthy(sections, key, def); };
    const double grad_sens = sensitivity_of(cfg, "gradient_boundary_sensitivity");
    const double phase_sens = sensitivity_of(cfg, "phase_boundary_sensitivity");

    // While a summary, conclusion or recommendations are wanted, every method must be scored.
    const bool dependants = on("recommendations_pattern") || on("conclusion") || on("summary");
    const bool run_ssim = on("ssim") || dependants;
    const bool score_gradient = on("gradient") || dependants;
    const bool run_gradient = score_gradient || on("gradient_boundary");
    const bool score_phase = on("phase") || dependants;
    const bool run_phase = score_phase || on("phase_boundary");
    const bool run_structural = on("structural") || on("recommendations_pattern") || dependants;

    PatternResults res;
    int active = 0;
    cv::Mat ref_gray, sam_gray;
    if (run_ssim || run_gradient || run_phase) {
        ref_gray = preprocess_to_structure(ref);
        sam_gray = preprocess_to_structure(sample);
    }
    if (run_ssim) {
        MethodResult m = method1_from_structure(ref_gray, sam_gray);
        res.scores.emplace_back(kMethodSsim, m.score);
        res.diff_images.emplace_back(kMethodSsim, std::move(m.diff_image));
        ++active;
    }
    if (run_gradient) {
        MethodResult m = method3_from_structure(ref_gray, sam_gray);
        res.grad_boundary = create_gradient_red_boundaries(sample, m.record, grad_sens);
        if (score_gradient) {
            res.scores.emplace_back(kMethodGradient, m.score);
            res.diff_images.emplace_back(kMethodGradient, std::move(m.diff_image));
            ++active;
        }
    }
    if (run_phase) {
        MethodResult m = method6_from_structure(ref_gray, sam_gray);
        res.phase_boundary = create_phase_red_boundaries(sample, m.record, phase_sens);
        if (score_phase) {
            res.scores.emplace_back(kMethodPhase, m.score);
            res.diff_images.emplace_back(kMethodPhase, std::move(m.diff_image));
            ++active;
        }
    }
    if (run_structural) {
        try {
            StructuralResults s = structural_difference_analysis(ref, sample);
            res.scores.emplace_back(kMethodStructural, s.similarity_score);
            res.structural_results = std::move(s);
            ++active;
        } catch (const std::exception& e) {
            log_step_failure("Error in structural difference analysis: ",
                             "structural_difference_analysis", e);
        }
    }
    if (on("fourier")) {
        try {
            auto folder = std::make_shared<const TempFolder>("tintora_fft_");
            FourierResults f;
            f.sample = fourier_domain_analysis(sample);
            f.ref = fourier_domain_analysis(ref);
            f.spectrum_img_path = folder->path() / "fft_spectrum.png";
            plot_fft_spectrum(f.sample, f.spectrum_img_path);
            f.peaks = f.sample.peaks;
            f.fundamental_period = f.sample.fundamental_period;
            f.dominant_orientation = f.sample.dominant_orientation;
            f.anisotropy = f.sample.anisotropy;
            res.fourier_results = std::move(f);
            res.chart_folders.push_back(std::move(folder));
        } catch (const std::exception& e) {
            log_step_failure("Error in Fourier domain analysis: ", "fourier_domain_analysis", e);
        }
    }
    if (on("glcm", false)) {
        try {
            auto folder = std::make_shared<const TempFolder>("tintora_glcm_");
            GlcmResults g;
            g.ref = glcm_texture_analysis(ref);
            g.sample = glcm_texture_analysis(sample);
            const reports::Translator tr =
                reports::get_translator(read_string_any(cfg, "report_lang", "en"));
            g.comparison_img_path = folder->path() / "glcm_comparison.png";
            g.heatmap_img_path = folder->path() / "glcm_heatmap.png";
            plot_glcm_comparison(*g.ref, *g.sample, g.comparison_img_path, &tr);
            plot_glcm_heatmaps(g.ref->glcm_matrix, g.sample->glcm_matrix, g.heatmap_img_path);
            res.glcm_results = std::move(g);
            res.chart_folders.push_back(std::move(folder));
        } catch (const std::exception& e) {
            log_step_failure("Error in GLCM texture analysis: ", "glcm_texture_analysis", e);
        }
    }

    res.composite_score = 0.0;
    if (active > 0) {
        for (const auto& [name, value] : res.scores) res.composite_score += value * kMethodWeight;
    }
    res.final_status = composite_status(res.composite_score, cfg);
    return res;
}

std::pair<std::filesystem::path, PatternResults> analyze_and_generate(
    const cv::Mat& ref, const cv::Mat& sample, const Json& settings,
    const std::filesystem::path& pdf_path, const std::optional<std::string>& report_id,
    const std::optional<LocalDateTime>& timestamp, bool is_combined) {
    PatternResults res = analyze_patterns(ref, sample, settings);
    generate_pdf_headless(ref, sample, res, pdf_path, choose_config(settings), report_id,
                          timestamp, is_combined);
    return {pdf_path, std::move(res)};
}

}  // namespace tintora::pattern_unit

#include "pattern_unit/pattern_unit.hpp"

#include <future>
#include <system_error>

#include "common/log.hpp"
#include "common/settings.hpp"
#include "common/stop_point.hpp"
#include "common/worker_pool.hpp"
#include "pattern_unit/image_ops.hpp"
#include "pattern_unit/pattern_report.hpp"
#include "reports/translations.hpp"

namespace tintora::pattern_unit {

namespace {

// Pictures up to this size run the unit's steps side by side; larger ones one after the other
// (at 12 MP the spectral steps alone hold about 200 MB at a time).
constexpr double kSideBySidePixels = 3.0e6;

// Logs a caught failure of an optional step the way the console log expects.
void log_step_failure(const char* headline, const char* where, const std::exception& e) {
    log_trace(std::string(headline) + e.what(), where, e.what());
}

struct FourierStep {
    FourierResults results;
    std::shared_ptr<const TempFolder> folder;
};

// The sample's analysis and chart first, then the reference's: one image-sized spectrum at a
// time. Only the sample's spectrum is drawn, and once drawn it is let go.
FourierStep fourier_step(const cv::Mat& ref_gray, const cv::Mat& sample_gray,
                         const FourierAnalysis* ref_done) {
    auto folder = std::make_shared<const TempFolder>("tintora_fft_");
    FourierResults f;
    f.sample = fourier_from_gray(sample_gray);
    f.spectrum_img_path = folder->path() / "fft_spectrum.png";
    const SpectrumView view = spectrum_view(f.sample.log_magnitude);
    f.sample.log_magnitude.release();
    // The chart (drawn on one thread) beside the reference's analysis.
    if (ref_done) {
        f.ref = *ref_done;
        f.spectrum_chart = plot_fft_spectrum(view, f.sample.peaks, f.spectrum_img_path);
    } else {
        run_together({[&] { f.spectrum_chart = plot_fft_spectrum(view, f.sample.peaks, f.spectrum_img_path); },
                      [&] { f.ref = fourier_from_gray(ref_gray, FourierOptions{.log_magnitude = false}); }});
    }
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

GlcmStep glcm_step(const cv::Mat& ref_gray, const cv::Mat& sample_gray, const std::string& lang,
                   const GlcmAnalysis* ref_done) {
    auto folder = std::make_shared<const TempFolder>("tintora_glcm_");
    GlcmResults g;
    g.ref = ref_done ? *ref_done : glcm_from_gray(ref_gray);
    g.sample = glcm_from_gray(sample_gray);
    const reports::Translator tr = reports::get_translator(lang);
    g.comparison_img_path = folder->path() / "glcm_comparison.png";
    g.heatmap_img_path = folder->path() / "glcm_heatmap.png";
    run_together({[&] { g.comparison_chart = plot_glcm_comparison(*g.ref, *g.sample, g.comparison_img_path, &tr); },
                  [&] { g.heatmap_chart = plot_glcm_heatmaps(g.ref->glcm_matrix, g.sample->glcm_matrix,
                                                             g.heatmap_img_path); }});
    return {std::move(g), std::move(folder)};
}

}  // namespace

std::optional<double> PatternResults::score(const std::string& method) const {
    for (const auto& [name, value] : scores) {
        if (name == method) return value;
    }
    return std::nullopt;
}

Status judge_composite(double composite, const AnalysisSettings& config) {
    const double g = config.pattern.global_lenient();
    return classify(composite, g, g - kPatternConditionalBand, Better::Higher);
}

PreparedReference prepare_reference(const cv::Mat& ref, const AnalysisSettings& cfg) {
    PreparedReference p;
    if (ref.empty() || ref.depth() != CV_8U || (ref.channels() != 3 && ref.channels() != 4)) return p;
    p.gray = gray_of(ref, "pattern unit");
    const Sections& sections = cfg.report.sections;
    run_together({[&] { p.structure = structure_from_gray(p.gray); },
                  [&] {
                      if (!sections.on("fourier", true)) return;
                      try {
                          p.fourier = fourier_from_gray(p.gray, FourierOptions{.log_magnitude = false});
                      } catch (const std::exception&) {
                      }
                  },
                  [&] {
                      try {
                          p.structural = prepare_structural_reference(p.gray);
                      } catch (const std::exception&) {
                      }
                  },
                  [&] {
                      if (!sections.on("glcm", false)) return;
                      try {
                          p.glcm = glcm_from_gray(p.gray);
                      } catch (const std::exception&) {
                      }
                  }});
    p.source = ref;
    return p;
}

PatternResults analyze_patterns(const cv::Mat& ref, const cv::Mat& sample,
                                const AnalysisSettings& cfg, const PreparedReference* prepared) {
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
    const double grad_sens = cfg.pattern.gradient_boundary_sensitivity.value;
    const double phase_sens = cfg.pattern.phase_boundary_sensitivity.value;

    // While a summary, conclusion or recommendations are wanted, every method must be scored.
    const bool dependants = on("recommendations_pattern") || on("conclusion") || on("summary");
    const bool run_ssim = on("ssim") || dependants;
    const bool score_gradient = on("gradient") || dependants;
    const bool run_gradient = score_gradient || on("gradient_boundary");
    const bool score_phase = on("phase") || dependants;
    const bool run_phase = score_phase || on("phase_boundary");
    const bool run_structural = on("structural") || on("recommendations_pattern") || dependants;

    // One gray picture per image serves every step (4-channel images composited over black).
    const PreparedReference* prep = prepared && prepared->serves(ref) ? prepared : nullptr;
    const cv::Mat ref_gray = prep ? prep->gray : gray_of(ref, "pattern unit");
    const cv::Mat sam_gray = gray_of(sample, "pattern unit");
    cv::Mat ref_s, sam_s;
    if (run_ssim || run_gradient || run_phase) {
        ref_s = prep && !prep->structure.empty() ? prep->structure : structure_from_gray(ref_gray);
        sam_s = structure_from_gray(sam_gray);
    }
    // Phase correlation is one long serial transform: it runs beside everything else. The other
    // steps form lanes: the structural and the Fourier analysis (the largest intermediates), the
    // similarity methods (whose pictures are kept) and the texture analysis. Small pictures run
    // them all side by side; large ones the spectral steps and the similarity methods one after
    // the other, each
    // step spread over the workers by the parallel loops, so that only one step's image-sized
    // intermediates exist at a time.
    auto phase_score = async_stoppable(
        [&]() -> double { return score_phase ? phase_correlation_score(ref_s, sam_s) : 0.0; });
    // Waits for the phase score however this function leaves.
    struct Join {
        std::future<double>& f;
        ~Join() {
            if (f.valid()) f.wait();
        }
    } join{phase_score};

    std::optional<StructuralResults> structural;
    std::optional<FourierStep> fourier;
    auto structural_step = [&] {
        if (!run_structural) return;
        try {
            // The gray pictures are the structural analysis's own when no resizing or alpha
            // channel is involved.
            const bool same = ref.channels() == 3 && sample.channels() == 3 &&
                              ref.size() == sample.size();
            structural = same ? structural_difference_of_grays(ref_gray, sam_gray, {},
                                                               prep && prep->structural ? &*prep->structural : nullptr)
                              : structural_difference_analysis(ref, sample);
        } catch (const std::exception& e) {
            log_step_failure("Error in structural difference analysis: ",
                             "structural_difference_analysis", e);
        }
    };
    auto fourier_lane = [&] {
        if (!on("fourier")) return;
        try {
            fourier = fourier_step(ref_gray, sam_gray, prep && prep->fourier ? &*prep->fourier : nullptr);
        } catch (const std::exception& e) {
            log_step_failure("Error in Fourier domain analysis: ", "fourier_domain_analysis", e);
        }
    };
    auto spectral_lane = [&] {
        structural_step();
        fourier_lane();
    };
    std::optional<MethodResult> ssim;
    std::optional<MethodResult> gradient;
    std::optional<BoundaryResult> grad_boundary;
    std::optional<MethodResult> phase;
    std::optional<BoundaryResult> phase_bound;
    auto similarity_lane = [&] {
        if (run_ssim) ssim = ssim_from_structure(ref_s, sam_s);
        if (run_gradient) {
            gradient = gradient_from_structure(ref_s, sam_s);
            grad_boundary = create_gradient_red_boundaries(sample, gradient->record, grad_sens);
            gradient->record = {};
        }
        if (run_phase) {
            phase = phase_difference(ref_s, sam_s);
            phase_bound = create_phase_red_boundaries(sample, phase->record, phase_sens);
            phase->record = {};
        }
    };
    std::optional<GlcmStep> texture;
    auto texture_lane = [&] {
        if (!on("glcm", false)) return;
        try {
            texture = glcm_step(ref_gray, sam_gray, cfg.report.report_lang.value,
                                prep && prep->glcm ? &*prep->glcm : nullptr);
        } catch (const std::exception& e) {
            log_step_failure("Error in GLCM texture analysis: ", "glcm_texture_analysis", e);
        }
    };
    if (static_cast<double>(ref.total()) + static_cast<double>(sample.total()) <=
        2.0 * kSideBySidePixels) {
        run_together({structural_step, fourier_lane, similarity_lane, texture_lane});
    } else {
        // The texture analysis holds little: it always runs beside.
        run_together({spectral_lane, texture_lane});
        similarity_lane();
    }

    PatternResults res;
    int active = 0;
    if (ssim) {
        res.scores.emplace_back(kMethodSsim, ssim->score);
        res.diff_images.emplace_back(kMethodSsim, std::move(ssim->diff_image));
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
    if (phase) {
        res.phase_boundary = std::move(phase_bound);
        if (score_phase) {
            res.scores.emplace_back(kMethodPhase, phase_value);
            res.diff_images.emplace_back(kMethodPhase, std::move(phase->diff_image));
            ++active;
        }
    }
    if (structural) {
        res.scores.emplace_back(kMethodStructural, structural->similarity_score);
        res.structural_results = std::move(*structural);
        ++active;
    }
    if (fourier) {
        res.fourier_results = std::move(fourier->results);
        res.chart_folders.push_back(std::move(fourier->folder));
    }
    if (texture) {
        res.glcm_results = std::move(texture->results);
        res.chart_folders.push_back(std::move(texture->folder));
    }

    res.composite_score = 0.0;
    if (active > 0) {
        for (const auto& [name, value] : res.scores) res.composite_score += value * kMethodWeight;
    }
    res.final_status = judge_composite(res.composite_score, cfg);
    return res;
}

PatternAnalysis analyze_and_generate(const cv::Mat& ref, const cv::Mat& sample,
                                     const AnalysisSettings& settings,
                                     const std::filesystem::path& pdf_path,
                                     const std::optional<std::string>& report_id,
                                     const std::optional<LocalDateTime>& timestamp,
                                     bool is_combined, const PreparedReference* prepared) {
    PatternAnalysis out;
    out.results = analyze_patterns(ref, sample, settings, prepared);
    out.summary = summarize_pattern(out.results, settings);
    write_pattern_report(ref, sample, out.results, out.summary, pdf_path, settings, report_id,
                         timestamp, is_combined);
    out.report = pdf_path;
    return out;
}

}  // namespace tintora::pattern_unit

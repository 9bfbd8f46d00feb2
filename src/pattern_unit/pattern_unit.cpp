#include "pattern_unit/pattern_unit.hpp"

#include <mutex>
#include <stdexcept>

#include "common/limits.hpp"
#include "common/settings.hpp"
#include "common/worker_pool.hpp"
#include "pattern_unit/image_ops.hpp"
#include "pattern_unit/pattern_report.hpp"
#include "pattern_unit/steps.hpp"
#include "reports/translations.hpp"

namespace tintora::pattern_unit {

namespace {

// What the steps of one run hand to each other.
struct Run {
    const cv::Mat& ref;
    const cv::Mat& sample;
    const AnalysisSettings& cfg;
    const PreparedReference* prep;  // the reference side made once for a batch, or nullptr
    // Which parts run: while a summary, conclusion or recommendations are wanted, every method
    // must be scored.
    bool run_ssim = false, score_gradient = false, run_gradient = false;
    bool score_phase = false, run_phase = false, run_structural = false;
    bool run_fourier = false, run_glcm = false;

    // One gray picture per image serves every step (4-channel images composited over black).
    cv::Mat ref_gray, sam_gray;
    cv::Mat ref_s, sam_s;  // structure images of the three similarity methods
    double phase_score = 0.0;
    std::optional<MethodResult> ssim, gradient, phase;
    std::optional<BoundaryResult> grad_boundary, phase_boundary;
    std::optional<StructuralResults> structural;
    std::optional<FourierResults> fourier;
    std::optional<GlcmResults> glcm;
    const PictureSink* sink = nullptr;  // told of the result pictures as they are made
    std::mutex placed_mu;
    std::map<std::pair<ResultPicture::Kind, std::string>, std::shared_ptr<const pdf::Image>> placed;

    // Hands a finished picture to the sink (`kept`: the results would hold it) and keeps the
    // report's copy of it instead: the full-size pixels go once the sink has written them.
    void offer(ResultPicture::Kind kind, const char* method, cv::Mat& picture, bool kept = true) {
        if (!sink || !kept) return;
        (*sink)(ResultPicture{kind, method, picture});
        auto copy = kind == ResultPicture::Kind::Difference ? placed_difference(picture)
                                                            : placed_boundary(picture);
        picture.release();
        const std::lock_guard lock(placed_mu);
        placed[{kind, method}] = std::move(copy);
    }
    void offer(const char* method, BoundaryResult& b) {
        offer(ResultPicture::Kind::Outlined, method, b.contoured);
        offer(ResultPicture::Kind::Filled, method, b.filled);
    }

    Run(const cv::Mat& r, const cv::Mat& s, const AnalysisSettings& c,
        const PreparedReference* prepared)
        : ref(r), sample(s), cfg(c), prep(prepared && prepared->serves(r) ? prepared : nullptr) {
        const Sections& sections = cfg.report.sections;
        auto on = [&](const char* key, bool def = true) { return sections.on(key, def); };
        const bool dependants = on("recommendations_pattern") || on("conclusion") || on("summary");
        run_ssim = on("ssim") || dependants;
        score_gradient = on("gradient") || dependants;
        run_gradient = score_gradient || on("gradient_boundary");
        score_phase = on("phase") || dependants;
        run_phase = score_phase || on("phase_boundary");
        run_structural = on("structural") || on("recommendations_pattern") || dependants;
        run_fourier = on("fourier");
        run_glcm = on("glcm", false);
    }
};

// The sample's spectrum is reduced to what its chart shows and let go before the reference's
// is made (unless it was made before): one image-sized spectrum at a time.
FourierResults fourier_of(const cv::Mat& ref_gray, const cv::Mat& sample_gray,
                          const FourierAnalysis* ref_done) {
    FourierResults f;
    f.sample = fourier_from_gray(sample_gray);
    f.spectrum = spectrum_view(f.sample.log_magnitude);
    f.sample.log_magnitude.release();
    f.ref = ref_done ? *ref_done : fourier_from_gray(ref_gray, FourierOptions{.log_magnitude = false});
    f.peaks = f.sample.peaks;
    f.fundamental_period = f.sample.fundamental_period;
    f.dominant_orientation = f.sample.dominant_orientation;
    f.anisotropy = f.sample.anisotropy;
    return f;
}

// The steps' peaks beyond the pictures they read, bytes per pixel of the reference, each step
// measured alone at 12 MP (a fresh process each): the phase correlation holds two padded float
// planes, the structural analysis its detector masks and the spectra of its frequency detector,
// the Fourier analysis one spectrum, each similarity method its difference picture and record
// (and, for gradient and phase, the boundary pictures).
constexpr double kPhaseBytes = 12, kStructuralBytes = 39, kFourierBytes = 16, kTextureBytes = 2;
constexpr double kSsimBytes = 11, kGradientBytes = 25, kPhaseDifferenceBytes = 20;

// The unit's step table. The gray pictures, then the structure images (the bilateral filter
// only when a similarity method reads them), then the analyses in six lanes: the structural
// analysis (the longest), phase correlation and then the Fourier analysis (both short once
// spread over the workers), the texture analysis, and the three similarity methods (whose
// pictures are kept) each in a lane of its own. In that order, so that when the lanes do not
// all fit the budget the similarity methods wait together and then run side by side.
std::vector<Stage> step_table(Run& r) {
    const bool structure = r.run_ssim || r.run_gradient || r.run_phase;
    const double grad_sens = r.cfg.pattern.gradient_boundary_sensitivity.value;
    const double phase_sens = r.cfg.pattern.phase_boundary_sensitivity.value;
    return {
        {{{.name = "reference gray picture",
           .run = [&r] { r.ref_gray = r.prep ? r.prep->gray : gray_of(r.ref, "pattern unit"); }}},
         {{.name = "sample gray picture",
           .run = [&r] { r.sam_gray = gray_of(r.sample, "pattern unit"); }}}},
        {{{.name = "reference structure image",
           .enabled = structure,
           .run =
               [&r] {
                   r.ref_s = r.prep && !r.prep->structure.empty()
                                 ? r.prep->structure
                                 : structure_from_gray(r.ref_gray);
               }}},
         {{.name = "sample structure image",
           .enabled = structure,
           .run = [&r] { r.sam_s = structure_from_gray(r.sam_gray); }}}},
        {{{.name = "structural difference",
           .enabled = r.run_structural,
           .run =
               [&r] {
                   // The gray pictures are the structural analysis's own when no resizing or
                   // alpha channel is involved.
                   const bool same = r.ref.channels() == 3 && r.sample.channels() == 3 &&
                                     r.ref.size() == r.sample.size();
                   const StructuralReference* ref_done =
                       r.prep && r.prep->structural ? &*r.prep->structural : nullptr;
                   r.structural =
                       same ? structural_difference_of_grays(r.ref_gray, r.sam_gray, {}, ref_done)
                            : structural_difference_analysis(r.ref, r.sample);
               },
           .bytes_per_pixel = kStructuralBytes,
           .failure_headline = "Error in structural difference analysis: ",
           .failure_where = "structural_difference_analysis"}},
         {{.name = "phase correlation",
           .enabled = r.score_phase,
           .run = [&r] { r.phase_score = phase_correlation_score(r.ref_s, r.sam_s); },
           .bytes_per_pixel = kPhaseBytes},
          {.name = "fourier",
           .enabled = r.run_fourier,
           .run =
               [&r] {
                   r.fourier = fourier_of(r.ref_gray, r.sam_gray,
                                          r.prep && r.prep->fourier ? &*r.prep->fourier : nullptr);
               },
           .bytes_per_pixel = kFourierBytes,
           .failure_headline = "Error in Fourier domain analysis: ",
           .failure_where = "fourier_domain_analysis"}},
         {{.name = "texture",
           .enabled = r.run_glcm,
           .run =
               [&r] {
                   GlcmResults g;
                   g.ref = r.prep && r.prep->glcm ? *r.prep->glcm : glcm_from_gray(r.ref_gray);
                   g.sample = glcm_from_gray(r.sam_gray);
                   r.glcm = std::move(g);
               },
           .bytes_per_pixel = kTextureBytes,
           .failure_headline = "Error in GLCM texture analysis: ",
           .failure_where = "glcm_texture_analysis"}},
         {{.name = "structural similarity",
           .enabled = r.run_ssim,
           .run =
               [&r] {
                   r.ssim = ssim_from_structure(r.ref_s, r.sam_s);
                   r.offer(ResultPicture::Kind::Difference, kMethodSsim, r.ssim->diff_image);
               },
           .bytes_per_pixel = kSsimBytes}},
         {{.name = "gradient similarity",
           .enabled = r.run_gradient,
           .run =
               [&r, grad_sens] {
                   r.gradient = gradient_from_structure(r.ref_s, r.sam_s);
                   r.grad_boundary =
                       create_gradient_red_boundaries(r.sample, r.gradient->record, grad_sens);
                   r.gradient->record = {};
                   r.offer(ResultPicture::Kind::Difference, kMethodGradient,
                           r.gradient->diff_image, r.score_gradient);
                   r.offer(kMethodGradient, *r.grad_boundary);
               },
           .bytes_per_pixel = kGradientBytes}},
         {{.name = "phase difference",
           .enabled = r.run_phase,
           .run =
               [&r, phase_sens] {
                   r.phase = phase_difference(r.ref_s, r.sam_s);
                   r.phase_boundary =
                       create_phase_red_boundaries(r.sample, r.phase->record, phase_sens);
                   r.phase->record = {};
                   r.offer(ResultPicture::Kind::Difference, kMethodPhase, r.phase->diff_image,
                           r.score_phase);
                   r.offer(kMethodPhase, *r.phase_boundary);
               },
           .bytes_per_pixel = kPhaseDifferenceBytes}}},
    };
}

// The results in the record's order: SSIM, gradient, phase, structural.
PatternResults assemble(Run& r) {
    PatternResults res;
    int active = 0;
    if (r.ssim) {
        res.scores.emplace_back(kMethodSsim, r.ssim->score);
        res.diff_images.emplace_back(kMethodSsim, std::move(r.ssim->diff_image));
        ++active;
    }
    if (r.gradient) {
        res.grad_boundary = std::move(r.grad_boundary);
        if (r.score_gradient) {
            res.scores.emplace_back(kMethodGradient, r.gradient->score);
            res.diff_images.emplace_back(kMethodGradient, std::move(r.gradient->diff_image));
            ++active;
        }
    }
    if (r.phase) {
        res.phase_boundary = std::move(r.phase_boundary);
        if (r.score_phase) {
            res.scores.emplace_back(kMethodPhase, r.phase_score);
            res.diff_images.emplace_back(kMethodPhase, std::move(r.phase->diff_image));
            ++active;
        }
    }
    if (r.structural) {
        res.scores.emplace_back(kMethodStructural, r.structural->similarity_score);
        res.structural_results = std::move(*r.structural);
        ++active;
    }
    res.placed = std::move(r.placed);
    res.fourier_results = std::move(r.fourier);
    res.glcm_results = std::move(r.glcm);
    res.composite_score = 0.0;
    if (active > 0) {
        for (const auto& [name, value] : res.scores) res.composite_score += value * kMethodWeight;
    }
    res.final_status = judge_composite(res.composite_score, r.cfg);
    return res;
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
                                const AnalysisSettings& cfg, const PreparedReference* prepared,
                                const PictureSink& pictures) {
    // Checked before any step starts, so that bad input fails once, clearly, and no optional
    // step logs a failure of its own for it.
    for (const auto& [img, name] : {std::pair{&ref, "reference"}, std::pair{&sample, "sample"}}) {
        if (img->empty() || img->depth() != CV_8U ||
            (img->channels() != 3 && img->channels() != 4)) {
            throw std::invalid_argument(std::string("pattern unit: the ") + name +
                                        " must be a non-empty 8-bit image with 3 or 4 channels");
        }
    }
    Run r(ref, sample, cfg, prepared);
    r.sink = pictures ? &pictures : nullptr;
    std::vector<StepTime> times = run_stages(step_table(r), static_cast<double>(ref.total()),
                                             limits::kPatternSideBySideBytes);
    PatternResults res = assemble(r);
    res.step_times = std::move(times);
    return res;
}

void draw_pattern_charts(PatternResults& results, const AnalysisSettings& settings) {
    // A chart that cannot be drawn leaves its section out, as a failed analysis does.
    bool spectrum_drawn = false, glcm_drawn = false;
    // The steps run after the blocks below have closed, so whatever they use lives out here.
    const reports::Translator tr(settings.report.report_lang.value);
    Stage charts;
    if (results.fourier_results) {
        FourierResults& f = *results.fourier_results;
        auto folder = std::make_shared<const TempFolder>("tintora_fft_");
        f.spectrum_img_path = folder->path() / "fft_spectrum.png";
        results.chart_folders.push_back(std::move(folder));
        charts.push_back({{.name = "spectrum chart",
                           .run =
                               [&] {
                                   f.spectrum_chart =
                                       plot_fft_spectrum(f.spectrum, f.peaks, f.spectrum_img_path);
                                   spectrum_drawn = true;
                               },
                           .failure_headline = "Error in Fourier domain analysis: ",
                           .failure_where = "fourier_domain_analysis"}});
    }
    if (results.glcm_results) {
        GlcmResults& g = *results.glcm_results;
        auto folder = std::make_shared<const TempFolder>("tintora_glcm_");
        g.comparison_img_path = folder->path() / "glcm_comparison.png";
        g.heatmap_img_path = folder->path() / "glcm_heatmap.png";
        results.chart_folders.push_back(std::move(folder));
        charts.push_back({{.name = "texture charts",
                           .run =
                               [&] {
                                   run_together(
                                       {[&] {
                                            g.comparison_chart = plot_glcm_comparison(
                                                *g.ref, *g.sample, g.comparison_img_path, &tr);
                                        },
                                        [&] {
                                            g.heatmap_chart = plot_glcm_heatmaps(
                                                g.ref->glcm_matrix, g.sample->glcm_matrix,
                                                g.heatmap_img_path);
                                        }});
                                   glcm_drawn = true;
                               },
                           .failure_headline = "Error in GLCM texture analysis: ",
                           .failure_where = "glcm_texture_analysis"}});
    }
    for (StepTime& t : run_stages({charts}, 0.0, limits::kPatternSideBySideBytes))
        results.step_times.push_back(std::move(t));
    if (!spectrum_drawn) results.fourier_results.reset();
    if (!glcm_drawn) results.glcm_results.reset();
}

PatternAnalysis analyze_and_generate(const cv::Mat& ref, const cv::Mat& sample,
                                     const AnalysisSettings& settings,
                                     const AnalysisContext& context,
                                     const std::filesystem::path& pdf_path,
                                     bool is_combined, const PreparedReference* prepared,
                                     const Handoffs& handoffs) {
    PatternAnalysis out;
    out.results = analyze_patterns(ref, sample, settings, prepared, handoffs.pictures);
    // The report step: its charts, the summary the documents render, the PDF.
    draw_pattern_charts(out.results, settings);
    out.summary = summarize_pattern(out.results, settings);
    write_pattern_report(ref, sample, out.results, out.summary, pdf_path, settings, context,
                         is_combined,
                         handoffs.placed_inputs ? handoffs.placed_inputs() : PlacedInputs{});
    out.report = pdf_path;
    return out;
}

}  // namespace tintora::pattern_unit

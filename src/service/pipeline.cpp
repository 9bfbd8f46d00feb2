#include "service/pipeline.hpp"

#include "color_unit/sampling.hpp"
#include "common/exit_cleanup.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <future>
#include <set>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "alignment/alignment.hpp"
#include "calibration/embedded_profile.hpp"
#include "calibration/store.hpp"
#include "color_unit/color_report.hpp"
#include "color_unit/colorimetry.hpp"
#include "color_unit/comparison.hpp"
#include "color_unit/region_colour.hpp"
#include "color_unit/shade_fields.hpp"
#include "common/analysis_settings.hpp"
#include "common/ids.hpp"
#include "common/local_time.hpp"
#include "common/log.hpp"
#include "common/numbers.hpp"
#include "common/settings.hpp"
#include "common/sha256.hpp"
#include "common/stop_point.hpp"
#include "common/untrusted.hpp"
#include "common/version.hpp"
#include "common/worker_pool.hpp"
#include "history/history.hpp"
#include "pattern_unit/pattern_unit.hpp"
#include "pdf/merge.hpp"
#include "reports/cover.hpp"
#include "reports/page_kit.hpp"
#include "reports/receipt.hpp"
#include "reports/recommendations.hpp"
#include "reports/translations.hpp"
#include "service/alignment_reply.hpp"
#include "service/history_hook.hpp"
#include "service/pattern_reply.hpp"
#include "service/progress.hpp"
#include "service/region.hpp"
#include "service/replies.hpp"
#include "service/reply.hpp"
#include "service/request_limits.hpp"
#include "service/result_images.hpp"
#include "service/service.hpp"
#include "single_image_unit/single_image_unit.hpp"
#include "standards/standards.hpp"

namespace tintora::service {

namespace fs = std::filesystem;
namespace cu = tintora::color_unit;
namespace pu = tintora::pattern_unit;

struct PreparedReference {
    // What it was made from: only an input with the same reads it.
    std::string ref_image, settings_text, region_text;
    fs::path calibration_file;
    bool standard_resolved = false;

    cv::Mat decoded;   ///< the whole decoded picture
    cv::Mat ref, ref16;  ///< cropped and calibrated; the 16-bit twin empty for 8-bit files
    std::string profile;
    std::optional<calibration::CalibrationProfile> calib;
    std::string digest;  ///< of the posted file, for the history
    pu::PreparedReference pattern;
    cu::PreparedReference colour;
    bool direct = true;  ///< no alignment: the pieces' reference stays this one

    bool serves(const AnalysisInput& in) const {
        return !in.single_image_mode && in.ref_image && *in.ref_image == ref_image &&
               in.settings_text == settings_text && in.region_text == region_text &&
               in.calibration_file == calibration_file && in.standard_resolved == standard_resolved;
    }
};

namespace {

/// About 7,000 years in hours: keeps the local date inside the years 1 to 9999.
constexpr double kMaxOffsetHours = 24.0 * 365.0 * 7000.0;

struct Records {
    Json settings;
    Json region;
};

struct Images {
    cv::Mat ref;
    cv::Mat sample;
    /// 16-bit twins of the pictures the colour unit measures on, while they show the same
    /// pixels (empty for 8-bit files, and once a step changed the 8-bit pictures alone).
    cv::Mat ref16, sample16;
    std::string ref_profile, sample_profile;  ///< colour profile each picture was read with
};

struct Alignment {
    std::string mode;
    /// Absent when no mode ran ("direct", or the mode failed outright).
    std::optional<alignment::AlignmentMetrics> metrics;
};

using Files = AnalysisFiles;

/// The names the reports are offered for download under (the history keeps them so too).
struct DownloadNames {
    std::string full, color, pattern, receipt;
};

DownloadNames download_names(const std::string& report_id, const std::string& suffix, bool single) {
    if (single) return {report_id + "T" + suffix + ".pdf", "", "", report_id + "_AYARLAR" + suffix + ".pdf"};
    return {report_id + suffix + ".pdf", report_id + "R" + suffix + ".pdf",
            report_id + "D" + suffix + ".pdf", report_id + "_AYARLAR" + suffix + ".pdf"};
}

/// Removes every file of a session unless the analysis came through: a failed analysis leaves
/// nothing under its names (its reply is an error, so no one can ask for them).
class SessionFilesGuard {
  public:
    SessionFilesGuard(fs::path folder, std::string sid)
        : folder_(std::move(folder)), sid_(std::move(sid)) {}
    ~SessionFilesGuard() {
        if (kept_) return;
        std::error_code ec;
        std::vector<fs::path> doomed;
        for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind(sid_, 0) == 0 || name.rfind("." + sid_, 0) == 0)
                doomed.push_back(it->path());
        }
        for (const auto& p : doomed) fs::remove(p, ec);
    }
    SessionFilesGuard(const SessionFilesGuard&) = delete;
    SessionFilesGuard& operator=(const SessionFilesGuard&) = delete;
    void keep() { kept_ = true; }

  private:
    fs::path folder_;
    std::string sid_;
    bool kept_ = false;
};

/// Scores and decision of the two-image mode.
struct Verdict {
    cu::ColorVerdict color;
    pu::PatternVerdict pattern;
    double overall = 0.0;
    Decision decision = Decision::Reject;
};

/// The step timer: prints how long each step of one analysis took.
class StepClock {
  public:
    explicit StepClock(std::string tag) : tag_(std::move(tag)) {}
    void done(std::string_view step) {
        const auto now = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        log_line("[Analysis] " + tag_ + " " + std::string(step) + ": " + fixed(s, 3) + " s");
    }
    void retag(std::string tag) { tag_ = std::move(tag); }

  private:
    std::string tag_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

void check_presence(const AnalysisInput& in) {
    const bool sample = in.sample_image.has_value();
    if (in.single_image_mode) {
        if (!sample) throw AnalysisRejected(400, "Missing sample image");
    } else if (!sample || !in.ref_image.has_value()) {
        throw AnalysisRejected(400, "Missing images");
    }
}

Records parse_records(const AnalysisInput& in) {
    Records r;
    try {
        r.settings = parse_posted_json(in.settings_text);
        r.region = parse_posted_json(in.region_text);
    } catch (const Json::exception&) {
        throw AnalysisRejected(400, "Invalid JSON data");
    }
    if (auto refusal = request_over_limits(r.settings, r.region))
        throw AnalysisRejected(400, *refusal);
    return r;
}

calibration::DecodedPicture decode(const std::optional<std::string>& bytes, const char* label) {
    // A header that hides its size is not decoded: the decoder might find a huge one later.
    if (!bytes || bytes->empty() || picture_header_unreadable(*bytes)) return {};
    try {
        calibration::DecodedPicture pic = calibration::decode_picture(*bytes, label);
        if (!pic.bgr16.empty()) pic.color_profile += ", 16-bit";
        return pic;
    } catch (const calibration::PictureRefused& e) {
        throw AnalysisRejected(400, e.what());
    }
}

/// Refuses a picture whose header declares more pixels than may be decoded, or which decodes
/// smaller than the methods can measure.
void check_picture_size(const std::optional<std::string>& bytes, const std::string& what) {
    if (!bytes) return;
    if (picture_format_unsupported(*bytes)) throw AnalysisRejected(400, "Unsupported image format");
    if (auto refusal = picture_too_large(*bytes, what)) throw AnalysisRejected(400, *refusal);
}

void check_decoded_size(const cv::Mat& img, const std::string& what) {
    if (auto refusal = picture_too_small(img.cols, img.rows, what))
        throw AnalysisRejected(400, *refusal);
}

Images decode_images(const AnalysisInput& in, const PreparedReference* prepared) {
    // A prepared reference was decoded and checked when it was made.
    const bool decode_reference = !in.single_image_mode && !prepared;
    check_picture_size(in.sample_image, "Sample image");
    if (decode_reference) check_picture_size(in.ref_image, "Reference image");
    // Both pictures decode side by side; the sample's result is still judged first.
    std::future<calibration::DecodedPicture> ref;
    if (decode_reference)
        ref = async_stoppable([&] { return decode(in.ref_image, "reference"); });
    Images img;
    if (prepared) {
        img.ref = prepared->decoded;
        img.ref_profile = prepared->profile;
    }
    calibration::DecodedPicture sample = decode(in.sample_image, "sample");
    img.sample = sample.bgr;
    img.sample16 = sample.bgr16;
    img.sample_profile = sample.color_profile;
    if (ref.valid()) {
        calibration::DecodedPicture r = ref.get();
        img.ref = r.bgr;
        img.ref16 = r.bgr16;
        img.ref_profile = r.color_profile;
    }
    if (img.sample.empty()) throw AnalysisRejected(400, "Invalid sample image format");
    if (!in.single_image_mode && img.ref.empty())
        throw AnalysisRejected(400, "Invalid reference image format");
    check_decoded_size(img.sample, "Sample image");
    if (decode_reference) check_decoded_size(img.ref, "Reference image");
    return img;
}

/// The calibration profile the settings name (`calibration_profile`), if any.
std::optional<calibration::CalibrationProfile> calibration_of(const AnalysisSettings& settings,
                                                              const fs::path& file) {
    const std::string& name = settings.calibration.profile.value;
    if (name.empty() && file.empty()) return std::nullopt;
    try {
        return file.empty() ? calibration::load_profile(name) : calibration::load_profile_file(file);
    } catch (const calibration::BadProfileName&) {
        throw AnalysisRejected(400, "Invalid profile name");
    } catch (const calibration::ProfileNotFound&) {
        throw AnalysisRejected(400, "Calibration profile not found");
    } catch (const std::exception& e) {
        throw AnalysisRejected(400, std::string("Calibration profile unusable: ") + e.what());
    }
}

/// Applies the camera calibration to the cropped pictures and their 16-bit twins (copies: the
/// decoded ones stay). A profile whose model is "none" leaves them as they are.
void calibrate_pictures(std::initializer_list<cv::Mat*> pictures,
                        const calibration::CalibrationProfile& profile) {
    if (profile.model.type == "none") return;
    for (cv::Mat* m : pictures) {
        if (m->empty()) continue;
        *m = m->clone();
        if (m->channels() == 3) {
            calibration::apply_model(profile.model, *m);
            continue;
        }
        // A cropped picture keeps its alpha channel: the colours are corrected beside it.
        cv::Mat colour, alpha;
        cv::extractChannel(*m, alpha, 3);
        cv::cvtColor(*m, colour, cv::COLOR_BGRA2BGR);
        calibration::apply_model(profile.model, colour);
        std::vector<cv::Mat> planes;
        cv::split(colour, planes);
        planes.push_back(alpha);
        cv::merge(planes, *m);
    }
}

/// The reference side comes calibrated when it was prepared.
void calibrate_images(Images& proc, const calibration::CalibrationProfile& profile, bool reference) {
    if (reference) calibrate_pictures({&proc.ref, &proc.sample, &proc.ref16, &proc.sample16}, profile);
    else calibrate_pictures({&proc.sample, &proc.sample16}, profile);
}

/// What the reports say about colour management: a record only when a picture carried a
/// profile or a calibration applies (null otherwise: no colour-management lines).
Json colour_management(const Images& decoded, bool single,
                       const std::optional<calibration::CalibrationProfile>& calib) {
    const bool embedded = decoded.sample_profile != calibration::kAssumedSrgb ||
                          (!single && decoded.ref_profile != calibration::kAssumedSrgb);
    if (!embedded && !calib) return nullptr;
    Json cm = Json::object();
    if (embedded) {
        if (!single) cm["ref_profile"] = decoded.ref_profile;
        cm["sample_profile"] = decoded.sample_profile;
    }
    if (calib)
        cm["calibration"] = {{"name", calib->name},
                             {"mean_de00", calib->mean_de00},
                             {"model", calibration::model_description(calib->model)},
                             {"model_type", calib->model.type},
                             {"linearization", calib->model.linearization},
                             {"gamma", calib->model.gamma},
                             {"cv_mean_de00", round_to(calib->cv_mean_de00, 4)},
                             {"quality", calib->quality},
                             {"quality_reasons", calib->quality_reasons},
                             {"black_patch_L", round_to(calib->black_l, 2)}};
    return cm;
}

/// The sample's exact region colour under the standard's illuminants (the colour summary judges
/// it against the standard's own).
Json sample_means_for(const Json& standard, const cv::Mat& sample) {
    const auto tolerance = cu::tolerance_from_json(standard.value("tolerance", Json::object()));
    return cu::region_colour_means(
        cu::region_colour_to_json(cu::measure_region_colour(sample, tolerance.illuminants)));
}

/// The work details that were given (customer, order, article, lot, piece); empty when none.
Json work_details_json(const AnalysisSettings& settings) {
    Json out = Json::object();
    const LotOptions& lot = settings.lot;
    for (const auto& [key, value] : {std::pair{"customer", &lot.customer.value}, {"order", &lot.order.value},
                                     {"article", &lot.article.value}, {"lot", &lot.lot.value},
                                     {"piece", &lot.piece.value}})
        if (!value->empty()) out[key] = *value;
    return out;
}

/// The reply's record of the standard judged against (null without one).
Json standard_reply(const AnalysisContext& context, const cu::ColorSummary& color) {
    const Json& record = context.standard;
    if (!record.is_object() || !color.standard) return nullptr;
    Json out = {{"code", record.value("code", "")},
                {"name", record.value("name", "")},
                {"version", record.value("version", 0)},
                {"state", record.value("state", "")},
                {"approved_by", record.value("approved_by", "")},
                {"approved_at", record.value("approved_at", "")},
                {"zone", record.value("zone", utc_offset_name(standards::kLibraryOffsetHours))},
                {"tolerance", record.value("tolerance", Json::object())},
                {"judgement", cu::judgement_to_json(*color.standard)}};
    if (out["state"] == "draft")
        out["notice"] = reports::Translator(context.turkish() ? "tr" : "en")("draft_standard_notice");
    return out;
}

Images crop_images(const Images& decoded, const Json& region, bool single,
                   const PreparedReference* prepared) {
    if (prepared) {
        // The reference side was cropped (and calibrated) as it was prepared.
        Images out = region_applies(region) ? crop_images(decoded, region, true, nullptr) : decoded;
        out.ref_profile = decoded.ref_profile;
        out.ref = prepared->ref;
        out.ref16 = prepared->ref16;
        return out;
    }
    if (!region_applies(region)) return decoded;
    Images out;
    out.ref_profile = decoded.ref_profile;
    out.sample_profile = decoded.sample_profile;
    out.sample = crop_image(decoded.sample, region);
    if (!single) out.ref = crop_image(decoded.ref, region);
    if (!decoded.sample16.empty()) out.sample16 = crop_image(decoded.sample16, region);
    if (!single && !decoded.ref16.empty()) out.ref16 = crop_image(decoded.ref16, region);
    check_decoded_size(out.sample, "Selected region");
    return out;
}

Alignment align_images(Images& proc, const AnalysisSettings& settings, const Json& region) {
    Alignment a{settings.alignment.mode.value, std::nullopt};
    if (a.mode == "direct") return a;
    try {
        alignment::AlignmentResult res =
            alignment::apply_alignment(proc.ref, proc.sample, a.mode, region);
        if (res.metrics.applied) {
            proc.sample = res.aligned_sample;
            if (res.ref_cropped && !res.ref_cropped->empty()) proc.ref = *res.ref_cropped;
            // The moved pictures are measured as aligned, at 8 bits.
            proc.ref16.release();
            proc.sample16.release();
        }
        a.metrics = res.metrics;
    } catch (const std::exception& e) {
        log_trace(std::string("Alignment preprocessing error: ") + e.what(), "align_images",
                  e.what());
    }
    return a;
}

/// The report IDs of one second already in the history the analysis is kept in. A history that
/// cannot be read gives none here; recording the analysis reports that failure.
std::vector<std::string> kept_report_ids(const AnalysisInput& input, const std::string& base) {
    if (!input.record_history) return {};
    try {
        const history::Database db(history_target(input));
        return db.report_ids_from(base);
    } catch (const std::exception&) {
        return {};
    }
}

/// Fills the identity, times and files of the context (its colour, standard and picture names
/// were filled as the steps before worked them out).
void identify(AnalysisContext& id, const AnalysisSettings& settings, const AnalysisInput& input,
              const fs::path& folder) {
    id.session_id = uuid_v4();
    const double offset = settings.report.timezone_offset.value;
    // A calendar date must come out (years 1 to 9999); "nan" or a huge offset cannot give one.
    if (!std::isfinite(offset) || std::abs(offset) > kMaxOffsetHours)
        throw std::invalid_argument("timezone_offset is out of range");
    id.timestamp = local_now(offset);
    // Analyses in the same second get "_2", "_3", …: no two share an ID or a download name.
    const std::string base = "TNTR_" + format_time(id.timestamp, "%y%m%d_%H%M%S");
    id.report_id = claim_report_id(base, kept_report_ids(input, base));
    id.report_date = format_time(id.timestamp, "%Y-%m-%d");
    id.report_time = format_time(id.timestamp, "%H:%M:%S");
    id.lang = settings.report.report_lang.value;
    id.operator_name = settings.report.operator_name.value;
    id.files = analysis_files(folder, id.session_id);
}

Verdict score_and_decide(const cu::ColorSummary& color, const pu::PatternSummary& pattern) {
    Verdict v;
    v.color = color.verdict;
    v.pattern = pattern.verdict;
    v.overall = (v.color.score + v.pattern.score) / 2.0;
    v.decision = decide(v.color.status, v.pattern.status);
    return v;
}

/// The receipt's thumbnails, made from the photographs as the pattern report placed them.
std::vector<reports::ReceiptImage> thumbnails(const pu::PlacedInputs& placed) {
    return {{"Reference", placed.ref}, {"Sample", placed.sample}};
}

void write_receipt(const AnalysisSettings& settings, const AnalysisContext& id,
                   std::vector<reports::ReceiptImage> images, const Verdict& v) {
    reports::ReceiptData data;
    data.processed_images = std::move(images);
    data.color_score = v.color.score;
    data.pattern_score = v.pattern.score;
    data.overall_score = v.overall;
    data.decision = v.decision;
    data.software_version = kVersion;
    reports::generate_receipt(id.files.receipt, settings, id, data);
}

void write_cover(const AnalysisSettings& settings, const AnalysisContext& id, const Verdict& v) {
    reports::generate_unified_cover(id.files.cover, settings, id,
                                    reports::CoverScore{v.color.score, v.color.status, v.color.label},
                                    reports::CoverScore{v.pattern.score, v.pattern.status,
                                                        v.pattern.label});
}

/// Cover, then the colour and pattern reports without their own first pages. With
/// `merged_page_numbers` the reports were drawn without page numbers: the merged report gets
/// "Page x of N" over its whole length, and each part its own "Page k of n".
std::vector<pdf::MergeInput> merge_inputs(const Files& files) {
    return {{files.cover, 0}, {files.color, 1}, {files.pattern, 1}};
}

void merge_reports(const Files& files, const AnalysisSettings& settings) {
    if (!settings.report.merged_page_numbers.value) {
        pdf::merge_pdfs(files.report, merge_inputs(files));
        return;
    }
    const pdf::PageCallback footer = reports::page_of_total_footer(settings.report.report_lang.value);
    pdf::merge_pdfs(files.report, merge_inputs(files), footer);
    pdf::overlay_pdf_pages(files.color, footer);
    pdf::overlay_pdf_pages(files.pattern, footer);
}

/// Colour and pattern findings; a failure prints its line and leaves what was built.
struct Findings {
    reports::Recommendations color, pattern;
};

Findings findings_of(const cu::ColorSummary& color, const pu::PatternSummary& pattern,
                     const AnalysisSettings& settings) {
    Findings f;
    try {
        f.color = cu::color_findings(color);
        // The reply has always read the global threshold strictly here: a malformed one leaves
        // the pattern findings out.
        (void)settings.pattern.global();
        f.pattern = pu::pattern_findings(pattern);
    } catch (const std::exception& e) {
        log_line(std::string("Error generating recommendations for frontend: ") + e.what());
    }
    return f;
}

/// Runs one of the reply's optional table steps: a failure prints `line` + its text.
template <class F>
Json optional_table(const char* line, Json empty, F&& build) {
    try {
        return build();
    } catch (const std::exception& e) {
        log_line(std::string(line) + e.what());
        return empty;
    }
}

Json size_record(const cv::Mat& m) {
    return {{"width", m.cols}, {"height", m.rows}};
}

/// The alignment mode the reply and the history name: as posted, "direct" when not posted.
Json alignment_echo(const AnalysisSettings& settings) {
    return settings.alignment.mode.shown;
}

std::optional<double> finite(double v) {
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

/// The history's record of an analysis: what was posted, the identity and the reports. The
/// figures are the reply's: rounded as it rounds them, absent where it has no number.
history::Entry history_entry(const AnalysisInput& input, const AnalysisSettings& settings,
                             const AnalysisContext& id) {
    const Files& files = id.files;
    history::Entry e = history::entry_for(settings, input.settings_text, input.single_image_mode,
                                          input.ref_name, input.sample_name);
    e.session_id = id.session_id;
    e.report_id = id.report_id;
    e.created_at = id.report_date + " " + id.report_time;
    e.operator_name = id.operator_name;
    const DownloadNames names =
        download_names(id.report_id, reports::language_suffix(id.lang), input.single_image_mode);
    e.reports = {{"merged", files.report, names.full},
                 {"color", files.color, names.color},
                 {"pattern", files.pattern, names.pattern},
                 {"receipt", files.receipt, names.receipt}};
    return e;
}

/// What the two-image analysis found, into its history record.
void add_verdict(history::Entry& e, const AnalysisSettings& settings, const AnalysisContext& context,
                 const cu::ColorResults& color, const cu::ColorSummary& summary, const Verdict& v) {
    if (const Json mode = alignment_echo(settings); mode.is_string()) e.alignment = mode.get<std::string>();
    e.color_score = finite(v.color.score);
    e.pattern_score = finite(v.pattern.score);
    e.color_status = status_word(v.color.status);
    e.pattern_status = status_word(v.pattern.status);
    e.decision = decision_word(v.decision);
    e.mean_de00 = finite(round_to(color.mean_de00, 4));
    if (summary.measured) e.mean_de_cmc = finite(round_to(summary.listed_de_stats.cmc.mean, 4));
    if (color.textile.has_regions) e.shade_number = color.textile.shade_number;
    const Json& record = context.standard;
    if (record.is_object() && summary.standard) {
        e.standard_code = record.value("code", "");
        e.standard_version = record.value("version", 0);
        e.standard_state = record.value("state", "");
    }
}

/// The figures of a two-image analysis, as its reply gives them.
AnalysisFigures figures_of(const AnalysisContext& id, const cu::ColorResults& color,
                           const cu::ColorSummary& summary, const Verdict& v) {
    AnalysisFigures f;
    f.session_id = id.session_id;
    f.report_id = id.report_id;
    f.decision = v.decision;
    f.color_status = v.color.status;
    f.pattern_status = v.pattern.status;
    f.color_score = finite(v.color.score);
    f.pattern_score = finite(v.pattern.score);
    f.mean_de00 = finite(round_to(color.mean_de00, 4));
    if (summary.measured) {
        f.mean_de_cmc = finite(round_to(summary.listed_de_stats.cmc.mean, 4));
        auto lab = [](const cu::Triple& t) -> std::optional<cu::Triple> {
            const cu::Triple r{round_to(t[0], 4), round_to(t[1], 4), round_to(t[2], 4)};
            if (!std::isfinite(r[0]) || !std::isfinite(r[1]) || !std::isfinite(r[2])) return std::nullopt;
            return r;
        };
        f.ref_lab = lab(summary.listed_lab.mean_ref);
        f.sam_lab = lab(summary.listed_lab.mean_sam);
    }
    if (color.uniformity) {
        f.listing_de = finite(round_to(color.uniformity->listing, 4));
        f.ending_de = finite(round_to(color.uniformity->ending, 4));
    }
    if (color.textile.has_regions) f.shade_number = color.textile.shade_number;
    return f;
}

struct ReplyInputs {
    const AnalysisContext& id;
    const AnalysisSettings& settings;
    const Images& decoded;
    const Images& proc;
    const Alignment& align;
    const cu::ColorResults& color;
    const cu::ColorSummary& color_summary;
    const pu::PatternResults& pattern;
    const pu::PatternSummary& pattern_summary;
    const Verdict& verdict;
    const Json& images;  ///< the result images' record, written before the reply's tables
};

/// The two-image reply: its tables derived first, then the keys in their reply order.
Json build_reply(const ReplyInputs& in) {
    const std::string& sid = in.id.session_id;
    const AnalysisSettings& settings = in.settings;
    // Regions, Lab means, pattern details.
    const Json regions = color_regions(in.color);
    const Json lab = lab_analysis(in.color_summary);
    const Json details = pattern_details_json(in.pattern_summary);
    const Json& images = in.images;
    // The remaining tables.
    const Json structural = structural_meta_json(in.pattern);
    const Json de_stats = de_statistics(in.color_summary);
    const Json illuminants = illuminant_data(in.color_summary);
    const Findings findings = findings_of(in.color_summary, in.pattern_summary, settings);
    const Json fourier = optional_table("Error extracting fourier data: ", Json::object(),
                                        [&] { return fourier_data_json(in.pattern); });
    const Json glcm = optional_table("Error extracting GLCM data: ", Json::object(),
                                     [&] { return glcm_data_json(in.pattern); });
    const Json points = optional_table("Error extracting color sampling points: ", Json::array(),
                                       [&] { return color_sampling_points(in.color); });
    const Json averages = optional_table("Error computing color averages: ", Json::object(),
                                         [&] { return color_averages(in.color_summary); });

    const Verdict& v = in.verdict;
    Json r;
    r["success"] = true;
    r["session_id"] = sid;
    r["color_score"] = v.color.score;
    r["pattern_score"] = v.pattern.score;
    r["overall_score"] = v.overall;
    r["decision"] = decision_word(v.decision);
    r["pdf_url"] = "/api/download_report/merged/" + sid;
    r["receipt_url"] = "/api/download_receipt/" + sid;
    r["color_report_url"] = "/api/download_report/color/" + sid;
    r["pattern_report_url"] = "/api/download_report/pattern/" + sid;
    r["report_size"] = size_text(in.id.files.report.string());
    r["color_report_size"] = size_text(in.id.files.color.string());
    r["pattern_report_size"] = size_text(in.id.files.pattern.string());
    r["report_id"] = in.id.report_id;
    r["report_date"] = in.id.report_date;
    r["report_time"] = in.id.report_time;
    r["operator"] = in.id.operator_name;
    r["mean_de00"] = round_to(in.color.mean_de00, 4);
    r["csi_value"] = round_to(in.color.csi_value, 2);
    r["color_scoring_method"] = settings.color.scoring_method.shown;
    r["color_method_label"] = v.color.label;
    r["pattern_scoring_method"] = v.pattern.scoring_method;
    r["pattern_method_label"] = v.pattern.label;
    r["color_status"] = status_word(v.color.status);
    r["pattern_status"] = status_word(v.pattern.status);
    r["color_regions"] = regions;
    r["pattern_scores"] = pattern_scores_json(in.pattern_summary);
    r["pattern_composite"] = pattern_composite(in.pattern_summary);
    r["pattern_final_status"] = status_word(v.pattern.status);
    r["images"] = images;
    r["structural_meta"] = structural;
    r["de_statistics"] = de_stats;
    r["illuminant_data"] = illuminants;
    r["color_findings"] = reports::findings_to_json(findings.color.findings);
    r["color_conclusion_text"] = findings.color.conclusion_text;
    r["color_conclusion_status"] = findings.color.conclusion_status;
    r["pattern_findings"] = reports::findings_to_json(findings.pattern.findings);
    r["pattern_conclusion_text"] = findings.pattern.conclusion_text;
    r["pattern_conclusion_status"] = findings.pattern.conclusion_status;
    r["color_averages"] = averages;
    r["alignment_mode"] = alignment_echo(settings);
    r["alignment_metrics"] = in.align.metrics ? alignment_metrics_json(*in.align.metrics)
                                               : Json{{"applied", false}, {"method", "direct"}};
    r["fourier_data"] = fourier;
    r["glcm_data"] = glcm;
    r["color_sampling_radius"] = in.color.r;
    r["color_sampling_points"] = points;
    r["color_sampling_count"] = points.size();
    r["lab_analysis"] = lab;
    r["pattern_details"] = details;
    r["image_dimensions"] = {{"ref", size_record(in.decoded.ref)},
                             {"sample", size_record(in.decoded.sample)},
                             {"processed_ref", size_record(in.proc.ref)},
                             {"processed_sample", size_record(in.proc.sample)}};
    const DownloadNames names = download_names(in.id.report_id, reports::language_suffix(in.id.lang), false);
    r["fn_full"] = names.full;
    r["fn_color"] = names.color;
    r["fn_pattern"] = names.pattern;
    r["fn_receipt"] = names.receipt;
    r["color_profile"] = {{"ref", in.id.ref_profile}, {"sample", in.id.sample_profile}};
    if (const Json& cm = in.id.color_management; cm.is_object() && cm.contains("calibration"))
        r["calibration_profile"] = cm["calibration"];
    r["sampling_seed"] = settings.sampling.draw_seed.value_or(0);
    r.update(textile_top_level(in.color));
    r["shade_direction"] = shade_direction_json(in.color_summary, in.id.lang);
    // Grid sampling only, so replies of the other modes keep their keys.
    if (in.color.grid) r["repeatability"] = repeatability(in.color_summary);
    if (Json standard = standard_reply(in.id, in.color_summary); !standard.is_null()) {
        r["standard_state"] = standard["state"];
        r["standard"] = std::move(standard);
    }
    if (Json work = work_details_json(settings); !work.empty()) r["work_details"] = std::move(work);
    if (in.color.print) {
        r["color_mode"] = "print";
        r["print_colors"] = cu::print_colors_json(*in.color.print);
        r["print_summary"] = cu::print_summary_json(*in.color.print);
    }
    if (in.color.uniformity) r["uniformity"] = cu::uniformity_json(*in.color.uniformity);
    return r;
}

/// A stage boundary of the analysis (the cancel point too); the stage's headway moves the bar
/// toward `until`.
void enter(Progress* p, const char* stage, double fraction, double until) {
    if (stopping()) throw ServiceStopping();
    if (p) p->stage_within(stage, fraction, until);
}

/// Removes every file of one analysis (all are named by its session) from its folder.
void remove_session_files(const fs::path& folder, const std::string& sid) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().rfind(sid, 0) == 0) fs::remove(entry.path(), ec);
    }
}

/// Removes the files of a cancelled analysis when the cancel unwinds past it. Made before the
/// units start, so it runs after the pattern unit's thread was waited for.
class CancelCleanup {
  public:
    CancelCleanup(fs::path folder, std::string sid, Progress* progress)
        : folder_(std::move(folder)), sid_(std::move(sid)), progress_(progress) {}
    ~CancelCleanup() {
        if (!progress_ || std::uncaught_exceptions() <= unwinding_ ||
            !progress_->cancel_requested())
            return;
        remove_session_files(folder_, sid_);
        log_line("[Analysis] " + sid_ + " cancelled");
    }
    CancelCleanup(const CancelCleanup&) = delete;
    CancelCleanup& operator=(const CancelCleanup&) = delete;

  private:
    fs::path folder_;
    std::string sid_;
    Progress* progress_;
    int unwinding_ = std::uncaught_exceptions();
};

/// Single-image mode after the identity: report, receipt, result images, reply.
Json run_single(const Images& proc, const AnalysisSettings& settings, const AnalysisContext& id,
                StepClock& clock, Progress* progress) {
    enter(progress, "reports", 0.3, 0.8);
    single_image_unit::SingleImageRun run;
    run.fine_sample = proc.sample16;
    run.step_done = [&](std::string_view step) {
        clock.done(step);
        if (step == "receipt") enter(progress, "images", 0.8, 0.98);
    };
    run.reply_keys["color_profile"] = {{"sample", id.sample_profile}};
    if (const Json& cm = id.color_management; cm.is_object() && cm.contains("calibration"))
        run.reply_keys["calibration_profile"] = cm["calibration"];
    run.reply_keys["sampling_seed"] = settings.sampling.draw_seed.value_or(0);
    return single_image_unit::run_single_image_mode(proc.sample, settings, id, run);
}

}  // namespace

void resolve_standard(AnalysisInput& in) {
    if (in.single_image_mode) in.standard.clear();  // one picture: nothing to judge against
    if (in.standard.empty() || in.standard_resolved) return;
    history::Database db(history_target(in));
    const auto found = standards::find_standard(db, in.standard);
    if (!found) throw AnalysisRejected(404, "Standard not found");
    if (found->state == standards::State::Retired)
        throw AnalysisRejected(409, "Standard is retired");
    in.ref_image = standards::standard_picture(db, found->picture_sha256);
    in.ref_name = found->picture_name;
    in.region_text = found->region.dump();
    Json posted = Json::parse(in.settings_text, nullptr, false);
    // Unreadable settings stay as posted and are refused as such by the analysis.
    if (!posted.is_discarded() && (posted.is_object() || posted.is_null()))
        in.settings_text = standards::settings_for_standard(posted, *found).dump();
    in.standard_resolved = true;
}

namespace {

AnalysisOutcome analysis_steps(const AnalysisInput& input) {
    StepClock clock("request");
    Progress* const progress = input.progress;
    // Presence checks of the image fields.
    check_presence(input);
    // The colour tables of the process are built beside the decoding.
    const cu::LabTablesStarted lab_tables = cu::prepare_lab_tables();
    // The settings and region records.
    Records rec = parse_records(input);
    // Only the service writes the record of a standard.
    if (!input.standard_resolved && rec.settings.is_object()) rec.settings.erase("standard");
    if (rec.settings.is_object()) rec.settings.erase("picture_names");
    // A reference side prepared for this input stands in for its decoding, crop and calibration.
    const PreparedReference* const prepared =
        input.reference && input.reference->serves(input) ? input.reference.get() : nullptr;
    // Decoding: the sample first, then the reference.
    enter(progress, "decoding", 0.02, 0.1);
    Images decoded = decode_images(input, prepared);
    clock.done("decode");
    // The history's digests of the posted files are computed beside the analysis.
    UploadDigests digests(input, prepared ? prepared->digest : std::string());
    // Region geometry and crop offsets, written into the settings.
    enter(progress, "region", input.single_image_mode ? 0.15 : 0.1, 0.15);
    const cv::Mat& full = input.single_image_mode ? decoded.sample : decoded.ref;
    write_region_keys(rec.settings, region_keys(rec.region, full.size()));
    // The typed settings record every later step reads, with the seed of the sampling points.
    AnalysisSettings cfg = read_analysis_settings(rec.settings);
    resolve_sampling_seed(cfg.sampling);
    // Nothing to measure is refused, not scored as a perfect match.
    if (auto refusal = cu::sampling_refusal(cfg.sampling, full.cols, full.rows, input.single_image_mode))
        throw AnalysisRejected(400, *refusal);
    // Region crop.
    Images proc = crop_images(decoded, rec.region, input.single_image_mode, prepared);
    // What the analysis works out beside its settings. Non-record settings (read as every
    // default) take no colour management, standard or picture names.
    AnalysisContext id;
    const bool record = rec.settings.is_object();
    id.ref_profile = decoded.ref_profile;
    id.sample_profile = decoded.sample_profile;
    // Against a stored standard: the sample's exact colour beside the standard's.
    id.standard = cfg.lot.standard;
    if (input.standard_resolved && !input.single_image_mode && id.standard.is_object())
        id.sample_means = sample_means_for(id.standard, proc.sample);
    // The documents name the two pictures beside the work details.
    if (record && (input.standard_resolved || !work_details_json(cfg).empty()))
        id.picture_names = {{"reference", input.single_image_mode ? "" : input.ref_name},
                            {"sample", input.sample_name}};
    // Camera calibration of the cropped pictures, before alignment and every unit.
    const auto calib = prepared ? prepared->calib : calibration_of(cfg, input.calibration_file);
    if (calib) calibrate_images(proc, *calib, !prepared);
    if (record) id.color_management = colour_management(decoded, input.single_image_mode, calib);
    // Only the processed pictures' 16-bit twins are measured on.
    decoded.ref16.release();
    decoded.sample16.release();
    // Alignment (two-image mode only).
    Alignment align;
    if (!input.single_image_mode) enter(progress, "alignment", 0.15, 0.3);
    if (!input.single_image_mode) align = align_images(proc, cfg, rec.region);
    clock.done("crop and align");
    // Identity of the analysis and its files.
    const fs::path folder = input.output_folder.empty() ? upload_folder() : input.output_folder;
    identify(id, cfg, input, folder);
    clock.retag(id.session_id);
    fs::create_directories(folder);
    const Files& files = id.files;
    SessionFilesGuard written(folder, id.session_id);
    const UnfinishedWork unfinished(folder, id.session_id);

    const CancelCleanup cleanup(folder, id.session_id, progress);
    if (input.single_image_mode) {
        // The single-image unit reads the 16-bit twin only for exact CIELAB.
        if (!cfg.color.exact_lab()) proc.sample16.release();
        Json reply = run_single(proc, cfg, id, clock, progress);
        written.keep();
        history::Entry kept = history_entry(input, cfg, id);
        kept.decision = single_image_unit::kSingleImageDecision;
        AnalysisFigures figures;
        figures.session_id = id.session_id;
        figures.report_id = id.report_id;
        add_history_outcome(reply, record_in_history(input, std::move(kept), figures, folder, digests));
        return {std::move(reply), std::move(figures)};
    }

    // Colour unit and pattern unit with their reports. They share nothing but read-only
    // inputs, so the pattern unit runs beside the colour unit; a colour failure still comes
    // first (the pattern run is waited for before it propagates).
    const AnalysisSettings& settings = cfg;
    enter(progress, "colour", 0.3, 0.6);
    // The two photographs reduced once, beside the units, to the size the pattern report places
    // them at: the report and the receipt's thumbnails take these copies.
    const std::shared_future<pu::PlacedInputs> placed = async_stoppable([&] {
        pu::PlacedInputs p;
        run_together({[&] { p.ref = pu::placed_input(proc.ref); },
                      [&] { p.sample = pu::placed_input(proc.sample); }});
        return p;
    }).share();
    // The colour report's charts stay until the result images have used them.
    const reports::TempFolder color_charts("tintora_color_");
    // The result images: the pattern side's full-size pictures are written as the unit makes
    // them; waited for (its destructor) before a failure removes the files.
    ResultImages images(id.session_id, folder);
    auto pattern_work = [&] {
        return pu::analyze_and_generate(proc.ref, proc.sample, settings, id, files.pattern, true,
                                        prepared ? &prepared->pattern : nullptr,
                                        {.pictures = images.pattern_sink(),
                                         .placed_inputs = [&placed] { return placed.get(); }});
    };
    auto pattern_run = async_stoppable(pattern_work);
    const cu::ColorAnalysis colour =
        cu::analyze_and_generate(proc.ref, proc.sample, settings, id, files.color,
                                 color_charts.path(), {proc.ref16, proc.sample16},
                                 prepared ? &prepared->colour : nullptr);
    const cu::ColorResults& color = colour.results;
    clock.done("colour");
    // The colour side's result images are drawn beside the pattern unit (the result images
    // come before the findings, so a failing chart prints before them).
    images.start_colour(proc.ref, proc.sample, color, color_charts.path());
    // The pattern unit may still run: a cancel here waits for it (the future) before the files go.
    enter(progress, "pattern", 0.6, 0.75);
    const pu::PatternAnalysis patterns = pattern_run.get();
    const pu::PatternResults& pattern = patterns.results;
    clock.done("pattern");
    enter(progress, "reports", 0.75, 0.88);
    // Receipt thumbnails.
    auto thumbs = thumbnails(placed.get());
    // Scores and decision.
    const Verdict verdict = score_and_decide(colour.summary, patterns.summary);
    // Settings receipt, unified cover and the full report, beside the pattern side's
    // result images.
    Json image_record;
    run_together({[&] {
                      write_receipt(cfg, id, std::move(thumbs), verdict);
                      write_cover(cfg, id, verdict);
                      merge_reports(files, cfg);
                      clock.done("receipt, cover and merge");
                  },
                  [&] { image_record = images.finish(pattern); }});
    enter(progress, "images", 0.88, 0.98);
    // Sizes and the reply, sanitised.
    Json reply = build_reply({id, cfg, decoded, proc, align, color, colour.summary, pattern,
                              patterns.summary, verdict, image_record});
    clock.done("images and reply");
    Json out = sanitize_for_json(reply);
    // The history keeps the completed analysis.
    written.keep();
    history::Entry kept = history_entry(input, cfg, id);
    add_verdict(kept, cfg, id, color, colour.summary, verdict);
    AnalysisFigures figures = figures_of(id, color, colour.summary, verdict);
    add_history_outcome(out, record_in_history(input, std::move(kept), figures, folder, digests));
    return {std::move(out), std::move(figures)};
}

}  // namespace

std::vector<MergedPart> merged_parts(const fs::path& folder, const std::string& session_id) {
    const Files files = analysis_files(folder, session_id);
    std::vector<MergedPart> parts;
    int before = 0;  // pages of the merged report ahead of this input
    for (const pdf::MergeInput& in : merge_inputs(files)) {
        const int lent = std::max(0, pdf::pdf_page_count(in.path) - in.first_page);
        const char* kind = in.path == files.color ? "color" : in.path == files.pattern ? "pattern" : nullptr;
        if (kind && lent > 0) parts.push_back({kind, before + 1, before + lent});
        before += lent;
    }
    return parts;
}

std::shared_ptr<const PreparedReference> prepare_reference(const AnalysisInput& like) {
    if (like.single_image_mode || !like.ref_image ||
        (!like.standard.empty() && !like.standard_resolved))
        return nullptr;
    struct WhenStopping : StopCheck {
        bool stop_requested() const override { return stopping(); }
    };
    static const WhenStopping when_stopping;
    const StopScope stops(&when_stopping);
    try {
        // The steps of analysis_steps for the reference alone, with the same records.
        Records rec = parse_records(like);
        if (!like.standard_resolved && rec.settings.is_object()) rec.settings.erase("standard");
        if (rec.settings.is_object()) rec.settings.erase("picture_names");
        check_picture_size(like.ref_image, "Reference image");
        calibration::DecodedPicture pic = decode(like.ref_image, "reference");
        if (pic.bgr.empty()) return nullptr;
        check_decoded_size(pic.bgr, "Reference image");
        write_region_keys(rec.settings, region_keys(rec.region, pic.bgr.size()));
        const AnalysisSettings cfg = read_analysis_settings(rec.settings);

        auto p = std::make_shared<PreparedReference>();
        p->ref_image = *like.ref_image;
        p->settings_text = like.settings_text;
        p->region_text = like.region_text;
        p->calibration_file = like.calibration_file;
        p->standard_resolved = like.standard_resolved;
        p->decoded = pic.bgr;
        p->profile = pic.color_profile;
        Images side;
        side.ref = pic.bgr;
        side.ref16 = pic.bgr16;
        if (region_applies(rec.region)) {
            side.ref = crop_image(pic.bgr, rec.region);
            if (!pic.bgr16.empty()) side.ref16 = crop_image(pic.bgr16, rec.region);
        }
        p->calib = calibration_of(cfg, like.calibration_file);
        if (p->calib) calibrate_pictures({&side.ref, &side.ref16}, *p->calib);
        p->ref = side.ref;
        p->ref16 = side.ref16;
        p->direct = cfg.alignment.mode.value == "direct";
        run_together({[&] { p->digest = sha256_hex(*like.ref_image); },
                      [&] { p->pattern = pu::prepare_reference(p->ref, cfg); },
                      [&] { p->colour = cu::prepare_reference(p->ref); }});
        return p;
    } catch (...) {
        // WorkStopped and the refusals alike: the pieces answer for them.
        return nullptr;
    }
}

PreparedBytes prepared_bytes(const PreparedReference& p) {
    // Pictures that share a buffer (a crop of the decoded picture, the units' sources) count once.
    std::set<const void*> seen;
    std::uint64_t bytes = 0;
    auto add = [&](const cv::Mat& m) {
        if (m.empty() || !seen.insert(m.u ? static_cast<const void*>(m.u) : m.datastart).second) return;
        bytes += m.u ? m.u->size : static_cast<std::uint64_t>(m.dataend - m.datastart);
    };
    for (const cv::Mat* m : {&p.decoded, &p.ref, &p.ref16}) add(*m);
    const std::uint64_t decoded = bytes;
    for (const cv::Mat* m : {&p.pattern.gray, &p.pattern.structure, &p.colour.quarter}) add(*m);
    if (p.pattern.glcm) add(p.pattern.glcm->glcm_matrix);
    if (p.pattern.structural) {
        const pu::StructuralReference& s = *p.pattern.structural;
        for (const cv::Mat* m : {&s.gray, &s.equalised, &s.magnitude, &s.edges, &s.gradient}) add(*m);
    }
    bytes += p.ref_image.size() + p.settings_text.size() + p.region_text.size() + p.digest.size();
    return {bytes, p.direct ? bytes : decoded};
}

AnalysisOutcome run_analysis(const AnalysisInput& input) {
    if (!input.standard.empty() && !input.standard_resolved && !input.single_image_mode) {
        AnalysisInput judged = input;
        resolve_standard(judged);
        return run_analysis(judged);
    }
    // The steps stop part-way through too; their files are gone by the time this answers.
    // Without a progress record (a batch piece) they still stop when the program does.
    struct WhenStopping : StopCheck {
        bool stop_requested() const override { return stopping(); }
    };
    static const WhenStopping when_stopping;
    const StopScope stops(input.progress ? static_cast<const StopCheck*>(input.progress)
                                         : &when_stopping);
    try {
        return analysis_steps(input);
    } catch (const WorkStopped&) {
        if (stopping()) throw ServiceStopping();
        throw AnalysisCancelled();
    }
}

}  // namespace tintora::service

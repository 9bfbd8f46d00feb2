#include "service/pipeline.hpp"

#include <chrono>
#include <cmath>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "alignment/alignment.hpp"
#include "color_unit/comparison.hpp"
#include "common/ids.hpp"
#include "common/local_time.hpp"
#include "common/log.hpp"
#include "common/numbers.hpp"
#include "common/settings.hpp"
#include "reports/recommendations.hpp"
#include "service/frame.hpp"
#include "service/reply.hpp"
#include "service/service.hpp"

namespace tintora::service {

namespace fs = std::filesystem;
namespace cu = tintora::color_unit;

namespace {

struct Records {
    Json settings;
    Json region;
};

struct Images {
    cv::Mat ref;
    cv::Mat sample;
};

struct Alignment {
    std::string mode;
    Json metrics;
};

struct Identity {
    std::string session_id;
    LocalDateTime timestamp;
    std::string report_id, report_date, report_time;
    std::string lang, suffix;
};

/// The step timer: prints how long each step of one analysis took.
class StepClock {
  public:
    explicit StepClock(std::string tag) : tag_(std::move(tag)) {}
    void done(const char* step) {
        const auto now = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        log_line("[Analysis] " + tag_ + " " + step + ": " + fixed(s, 3) + " s");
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
        r.settings = Json::parse(in.settings_text);
        r.region = Json::parse(in.region_text);
    } catch (const Json::exception&) {
        throw AnalysisRejected(400, "Invalid JSON data");
    }
    return r;
}

cv::Mat decode(const std::optional<std::string>& bytes) {
    if (!bytes || bytes->empty()) return {};
    try {
        const cv::Mat buf(1, static_cast<int>(bytes->size()), CV_8U,
                          const_cast<char*>(bytes->data()));
        return cv::imdecode(buf, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return {};
    }
}

Images decode_images(const AnalysisInput& in) {
    Images img;
    img.sample = decode(in.sample_image);
    if (img.sample.empty()) throw AnalysisRejected(400, "Invalid sample image format");
    if (!in.single_image_mode) {
        img.ref = decode(in.ref_image);
        if (img.ref.empty()) throw AnalysisRejected(400, "Invalid reference image format");
    }
    return img;
}

Images crop_images(const Images& decoded, const Json& region, bool single) {
    if (!region_applies(region)) return decoded;
    Images out;
    out.sample = crop_image(decoded.sample, region);
    if (!single) out.ref = crop_image(decoded.ref, region);
    return out;
}

Alignment align_images(Images& proc, const Json& settings, const Json& region) {
    Alignment a{read_string_any(settings, "alignment_mode", "direct"),
                {{"applied", false}, {"method", "direct"}}};
    if (a.mode == "direct") return a;
    try {
        alignment::AlignmentResult res =
            alignment::apply_alignment(proc.ref, proc.sample, a.mode, region);
        if (read_truthy(res.metrics, "applied", false)) {
            proc.sample = res.aligned_sample;
            if (res.ref_cropped && !res.ref_cropped->empty()) proc.ref = *res.ref_cropped;
        }
        a.metrics = res.metrics;
    } catch (const std::exception& e) {
        log_trace(std::string("Alignment preprocessing error: ") + e.what(), "align_images",
                  e.what());
    }
    return a;
}

Identity make_identity(const Json& settings) {
    Identity id;
    id.session_id = uuid_v4();
    id.timestamp = local_now(read_number_lenient(settings, "timezone_offset", 3.0));
    id.report_id = "TNTR_" + format_time(id.timestamp, "%y%m%d_%H%M%S");
    id.report_date = format_time(id.timestamp, "%Y-%m-%d");
    id.report_time = format_time(id.timestamp, "%H:%M:%S");
    id.lang = read_string_any(settings, "report_lang", "en");
    id.suffix = id.lang == "tr" ? "_TR" : "_EN";
    return id;
}

Json size_record(const cv::Mat& m) { return {{"width", m.cols}, {"height", m.rows}}; }

/// Colour findings; a failure prints its line and leaves the fields empty.
reports::Recommendations color_findings(const cu::ColorResults& color, const Json& settings,
                                        const std::string& lang) {
    try {
        const Json thr = read_object(settings, "thresholds");
        const double pass = has_key(settings, "color_threshold_pass")
                                ? real_setting(settings, "color_threshold_pass", 2.0)
                                : real_setting(thr, "pass", 2.0);
        const double cond = has_key(settings, "color_threshold_conditional")
                                ? real_setting(settings, "color_threshold_conditional", 5.0)
                                : real_setting(thr, "conditional", 5.0);
        return reports::generate_color_recommendations(
            color.mean_de00, color.reg_stats, color.csi_value, pass, cond,
            real_setting(settings, "csi_good", 90.0), real_setting(settings, "csi_warn", 70.0),
            lang);
    } catch (const std::exception& e) {
        log_line(std::string("Error generating recommendations for frontend: ") + e.what());
        return {};
    }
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

Json build_reply(const Identity& id, const Json& settings, const Images& decoded,
                 const Images& proc, const Alignment& align, const cu::ColorResults& color,
                 const ColorVerdict& verdict) {
    const Json regions = color_regions(color);
    const auto findings = color_findings(color, settings, id.lang);
    Json r;
    r["success"] = true;
    r["session_id"] = id.session_id;
    r["color_score"] = verdict.score;
    r["report_id"] = id.report_id;
    r["report_date"] = id.report_date;
    r["report_time"] = id.report_time;
    r["operator"] = read_string_any(settings, "operator", "Operator");
    r["mean_de00"] = round_to(color.mean_de00, 4);
    r["csi_value"] = round_to(color.csi_value, 2);
    r["color_scoring_method"] = verdict.method;
    r["color_method_label"] = verdict.label;
    r["color_status"] = verdict.status;
    r["color_regions"] = regions;
    r["de_statistics"] = de_statistics(regions);
    r["illuminant_data"] = illuminant_data(color, settings);
    r["color_findings"] = reports::findings_to_json(findings.findings);
    r["color_conclusion_text"] = findings.conclusion_text;
    r["color_conclusion_status"] = findings.conclusion_status;
    r["color_averages"] = optional_table("Error computing color averages: ", Json::object(),
                                         [&] { return color_averages(color); });
    r["alignment_mode"] = align.mode;
    r["alignment_metrics"] = align.metrics;
    r["color_sampling_radius"] = color.r;
    r["color_sampling_points"] = optional_table("Error extracting color sampling points: ",
                                                Json::array(),
                                                [&] { return color_sampling_points(color); });
    r["color_sampling_count"] = r["color_sampling_points"].size();
    r["lab_analysis"] = lab_analysis(regions, settings);
    r["image_dimensions"] = {{"ref", size_record(decoded.ref)},
                             {"sample", size_record(decoded.sample)},
                             {"processed_ref", size_record(proc.ref)},
                             {"processed_sample", size_record(proc.sample)}};
    r["fn_full"] = id.report_id + id.suffix + ".pdf";
    r["fn_color"] = id.report_id + "R" + id.suffix + ".pdf";
    r["fn_pattern"] = id.report_id + "D" + id.suffix + ".pdf";
    r["fn_receipt"] = id.report_id + "_AYARLAR" + id.suffix + ".pdf";
    return r;
}

}  // namespace

Json run_analysis(const AnalysisInput& input) {
    StepClock clock("request");
    // 1. Presence checks of the image fields.
    check_presence(input);
    // 2. The settings and region records.
    Records rec = parse_records(input);
    // 3. Decoding: the sample first, then the reference.
    const Images decoded = decode_images(input);
    clock.done("decode");
    // 4. Region geometry and crop offsets, written into the settings.
    const cv::Mat& full = input.single_image_mode ? decoded.sample : decoded.ref;
    write_region_keys(rec.settings, region_keys(rec.region, full.size()));
    // 5. Region crop.
    Images proc = crop_images(decoded, rec.region, input.single_image_mode);
    // 6. Alignment (two-image mode only).
    Alignment align;
    if (!input.single_image_mode) align = align_images(proc, rec.settings, rec.region);
    clock.done("crop and align");
    // 7. Identity of the analysis.
    const Identity id = make_identity(rec.settings);
    clock.retag(id.session_id);
    const fs::path folder = input.output_folder.empty() ? upload_folder() : input.output_folder;
    fs::create_directories(folder);

    if (input.single_image_mode) {
        // 8s. The single-image unit is not part of this build yet.
        throw std::runtime_error("single-image mode is not available yet");
    }

    // 8. Colour unit.
    const cu::ColorResults color = cu::analyze_color(proc.ref, proc.sample, rec.settings);
    clock.done("colour");
    // 11. Colour score and status.
    const ColorVerdict verdict = color_verdict(color, rec.settings);
    // 16. The reply, sanitised.
    Json reply = build_reply(id, rec.settings, decoded, proc, align, color, verdict);
    clock.done("reply");
    return sanitize_for_json(reply);
}

}  // namespace tintora::service

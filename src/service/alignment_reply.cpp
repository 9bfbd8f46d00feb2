/*
 * Turns alignment results into the JSON records that the replies send. Each record is built key by
 * key: the metrics record picks its keys by the result's kind, the previews are copied as they
 * stand, and the mode table is translated into both languages on every call. Nothing is kept
 * between calls, and figures are passed on as the result holds them.
 */
#include "service/alignment_reply.hpp"

#include "reports/translations.hpp"

namespace tintora::service {

namespace {

using Kind = alignment::AlignmentMetrics::Kind;

Json rect_json(const cv::Rect& r) {
    return {{"x", r.x}, {"y", r.y}, {"w", r.width}, {"h", r.height}};
}

// Width comes first, so a crop 640 wide and 480 high reads "640x480".
std::string size_text(cv::Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// A figure the record always carries, 0 (a whole number) when the result has none.
Json or_zero(const std::optional<double>& v) { return v ? Json(*v) : Json(0); }

}  // namespace

Json alignment_metrics_json(const alignment::AlignmentMetrics& m) {
    Json j = Json::object();
    j["applied"] = m.applied;
    // `applied` is the one key that all kinds share; each case adds the rest of its own record.
    switch (m.kind) {
        case Kind::kDirect:
            j["description"] = m.description;
            break;
        case Kind::kRefused:
            j["reason"] = m.reason;
            break;
        case Kind::kEcc:
            j["correlation_coefficient"] = m.correlation_coefficient;
            j["motion_type"] = m.motion_type;
            j["rotation_deg"] = or_zero(m.rotation_deg);
            j["scale_x"] = m.scale_x;
            j["scale_y"] = m.scale_y;
            j["translation_x"] = m.translation_x;
            j["translation_y"] = m.translation_y;
            j["description"] = m.description;
            break;
        case Kind::kSmartMatch:
            j["strategy"] = m.strategy;
            j["alignment_quality"] = m.alignment_quality;
            j["rotation_deg"] = or_zero(m.rotation_deg);
            j["scale_factor"] = m.scale_factor;
            j["translation_x"] = m.translation_x;
            j["translation_y"] = m.translation_y;
            j["ecc_refined"] = m.ecc_refined;
            j["ecc_cc"] = or_zero(m.ecc_cc);
            j["lighting_delta"] = m.lighting_delta;
            j["description"] = m.description;
            break;
        case Kind::kBestch:
            j["similarity"] = m.similarity;
            j["raw_similarity"] = m.raw_similarity;
            j["area_ratio"] = m.area_ratio;
            j["area_percent"] = m.area_percent;
            j["ref_crop"] = rect_json(m.ref_crop);
            j["sample_crop"] = rect_json(m.sample_crop);
            j["crop_size"] = size_text(m.crop_size);
            j["original_size"] = size_text(m.original_size);
            j["low_similarity"] = m.low_similarity;
            j["description"] = m.description;
            break;
        case Kind::kBestchRefused:
            // A refused match still carries similarity and area, fixed at zero and flagged as low
            // whatever figures `m` holds.
            j["reason"] = m.reason;
            j["low_similarity"] = true;
            j["similarity"] = 0.0;
            j["area_percent"] = 0.0;
            break;
    }
    // SmartMatch's ECC fallback: the ECC record named as such, with SmartMatch's description
    // (in the ECC record's place when it had one).
    if (m.ecc_fallback) {
        // After a kRefused record, which has no description of its own, the result holds both its
        // reason and the description added here.
        j["strategy"] = "ecc_fallback";
        j["description"] = m.description;
    }
    return j;
}

Json preview_images_json(const alignment::PreviewImages& p) {
    Json out = Json::object();
    out["ref_source"] = p.ref_source;
    // Without a crop the key is absent rather than null, so readers must test for it.
    if (p.ref_cropped) out["ref_cropped"] = *p.ref_cropped;
    out["aligned"] = p.aligned;
    return out;
}

Json alignment_modes_json() {
    // The table stores translation keys only, and each row carries both languages, so two
    // translators run side by side.
    const reports::Translator en("en", false, reports::TextDomain::Window);
    const reports::Translator tr("tr", false, reports::TextDomain::Window);
    Json out = Json::array();
    for (const auto& mode : alignment::kAlignmentModes) {
        Json j = Json::object();
        j["id"] = mode.id;
        j["name"] = en(mode.name_key);
        j["name_tr"] = tr(mode.name_key);
        j["description"] = en(mode.description_key);
        j["description_tr"] = tr(mode.description_key);
        j["icon"] = mode.icon;
        j["category"] = mode.category;
        // Starting from an explicit array makes a mode without handles give [] instead of null.
        j["handles"] = Json::array();
        for (auto h : mode.handles) j["handles"].push_back(h);
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace tintora::service

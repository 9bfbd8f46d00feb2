/*
 * Turns measured numbers into report findings, each with an evaluation sentence, a recommended
 * action and a quality level, and closes them with an overall verdict. Three generators cover
 * colour differences, pattern scores and the points of a single picture: each grades its numbers
 * against cut points, picks text keys by grade, collects findings in reading order and then
 * derives a status. Colour and pattern results get their closing sentence in conclude(), while the
 * single-image path builds its own. The Json overloads check and convert their input, then hand
 * over to the typed versions. No state is shared apart from the constant text table.
 */
#include "reports/recommendations.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/numbers.hpp"
#include "reports/text_table.hpp"
#include "reports/translations.hpp"

namespace tintora::reports {

namespace {

// Each row holds a key, the English sentence and the Turkish one. The keys must match the string
// literals used further down. The conclusion keys are put together at run time, as "conclusion_"
// or "conclusion_single_" plus a status, so a search for the full key finds no use of them;
// renaming a status means renaming its row too.
constexpr BilingualText kTexts[] = {
    {"header_metric", "Metric", "Metrik"},
    {"header_value", "Value", "Değer"},
    {"header_evaluation", "Evaluation", "Değerlendirme"},
    {"header_recommendation", "Recommendation", "Öneri"},
    {"header_finding", "Finding", "Bulgu"},
    {"title_recommendations", "Key Findings & Recommendations", "Temel Bulgular ve Öneriler"},
    {"title_conclusion", "Conclusion & Decision", "Sonuç ve Karar"},
    {"title_single_rec", "Analysis Summary & Recommendations", "Analiz Özeti ve Öneriler"},
    {"mean_delta_e", "Mean ΔE2000", "Ortalama ΔE2000"},
    {"consistency", "Consistency (Std Dev)", "Tutarlılık (Std Sapma)"},
    {"csi_score", "CSI Score", "RBE Skoru"},
    {"composite_score", "Composite Score", "Bileşik Skor"},
    {"structural_match", "Structural Match", "Yapısal Eşleşme"},
    {"worst_metric", "Weakest Metric", "En Zayıf Metrik"},
    {"luminance", "Luminance (L*)", "Parlaklık (L*)"},
    {"chroma", "Chroma Spread", "Kroma Dağılımı"},
    {"color_uniformity", "Color Uniformity", "Renk Homojenliği"},
    {"dominant_channel", "Dominant Channel", "Baskın Kanal"},
    {"de_imperceptible", "Imperceptible difference — within instrument noise.",
     "Algılanamaz fark — cihaz gürültüsü sınırları içinde."},
    {"de_slight", "Slight difference — visible only under controlled lighting.",
     "Hafif fark — yalnızca kontrollü aydınlatmada görülebilir."},
    {"de_noticeable", "Noticeable difference — perceptible to trained observers.",
     "Fark edilir fark — eğitimli gözlemciler tarafından algılanabilir."},
    {"de_significant", "Significant mismatch — clearly visible to the naked eye.",
     "Önemli uyumsuzluk — çıplak gözle açıkça görülebilir."},
    {"de_severe", "Severe mismatch — unacceptable color deviation.",
     "Ciddi uyumsuzluk — kabul edilemez renk sapması."},
    {"de_rec_none", "No action required. Process is optimal.",
     "İşlem gerekmez. Süreç optimal düzeyde."},
    {"de_rec_acceptable", "Acceptable for most applications. Continue monitoring.",
     "Çoğu uygulama için kabul edilebilir. İzlemeye devam edin."},
    {"de_rec_check_dye", "Review dye concentration, temperature, and timing parameters.",
     "Boya konsantrasyonu, sıcaklık ve zamanlama parametrelerini gözden geçirin."},
    {"de_rec_investigate",
     "Investigate root cause. Check raw material batch and process variables.",
     "Kök nedeni araştırın. Hammadde partisi ve süreç değişkenlerini kontrol edin."},
    {"de_rec_reject", "Reject batch and initiate corrective action procedure.",
     "Partiyi reddedin ve düzeltici faaliyet prosedürünü başlatın."},
    {"std_excellent", "Excellent uniformity — highly consistent across all regions.",
     "Mükemmel homojenlik — tüm bölgelerde yüksek tutarlılık."},
    {"std_good", "Good uniformity — minor regional variations within tolerance.",
     "İyi homojenlik — tolerans dahilinde küçük bölgesel farklılıklar."},
    {"std_moderate", "Moderate variation — some regions deviate noticeably.",
     "Orta düzey varyasyon — bazı bölgeler belirgin şekilde sapıyor."},
    {"std_high", "High variation — significant inconsistency across sample.",
     "Yüksek varyasyon — numune genelinde önemli tutarsızlık."},
    {"std_rec_stable", "Process is stable. Maintain current parameters.",
     "Süreç kararlı. Mevcut parametreleri koruyun."},
    {"std_rec_monitor", "Monitor uniformity. Check application equipment calibration.",
     "Homojenliği izleyin. Uygulama ekipmanı kalibrasyonunu kontrol edin."},
    {"std_rec_check", "Check application evenness, roller pressure, and dye bath circulation.",
     "Uygulama düzgünlüğünü, silindir basıncını ve boya banyosu sirkülasyonunu kontrol edin."},
    {"std_rec_halt", "Halt production. Perform full equipment inspection and recalibration.",
     "Üretimi durdurun. Tam ekipman muayenesi ve yeniden kalibrasyon yapın."},
    {"csi_excellent", "Excellent color match — meets or exceeds quality standard.",
     "Mükemmel renk eşleşmesi — kalite standardını karşılıyor veya aşıyor."},
    {"csi_good", "Good match — within acceptable production tolerance.",
     "İyi eşleşme — kabul edilebilir üretim toleransı dahilinde."},
    {"csi_marginal", "Marginal match — at the boundary of acceptable limits.",
     "Sınırda eşleşme — kabul edilebilir sınırların kenarında."},
    {"csi_poor", "Poor match — below minimum quality threshold.",
     "Zayıf eşleşme — minimum kalite eşiğinin altında."},
    {"csi_rec_approved", "Approved. Proceed with production.", "Onaylandı. Üretime devam edin."},
    {"csi_rec_conditional", "Conditional approval. Increase inspection frequency.",
     "Koşullu onay. Muayene sıklığını artırın."},
    {"csi_rec_review", "Requires supervisory review before proceeding.",
     "Devam etmeden önce amirlik incelemesi gerektirir."},
    {"csi_rec_reject", "Reject. Do not proceed without corrective measures.",
     "Reddedin. Düzeltici önlemler alınmadan devam etmeyin."},
    {"comp_excellent", "Excellent structural alignment — pattern integrity preserved.",
     "Mükemmel yapısal hizalama — desen bütünlüğü korunmuş."},
    {"comp_good", "Good alignment — minor deviations within production tolerance.",
     "İyi hizalama — üretim toleransı dahilinde küçük sapmalar."},
    {"comp_marginal", "Marginal alignment — approaching quality limits.",
     "Sınırda hizalama — kalite sınırlarına yaklaşıyor."},
    {"comp_poor", "Poor alignment — significant pattern deviation detected.",
     "Zayıf hizalama — önemli desen sapması tespit edildi."},
    {"comp_rec_optimal", "Process is optimal. No corrective action needed.",
     "Süreç optimal. Düzeltici işlem gerekmez."},
    {"comp_rec_monitor", "Monitor production line. Schedule preventive maintenance.",
     "Üretim hattını izleyin. Önleyici bakım planlayın."},
    {"comp_rec_calibrate", "Calibrate alignment sensors and verify fabric feed tension.",
     "Hizalama sensörlerini kalibre edin ve kumaş besleme gerginliğini doğrulayın."},
    {"comp_rec_stop", "Stop production. Perform full machine calibration and inspection.",
     "Üretimi durdurun. Tam makine kalibrasyonu ve muayene yapın."},
    {"struct_identical", "Structurally identical — no geometric distortion detected.",
     "Yapısal olarak aynı — geometrik bozulma tespit edilmedi."},
    {"struct_minor", "Minor structural deviation — within acceptable range.",
     "Küçük yapısal sapma — kabul edilebilir aralıkta."},
    {"struct_moderate", "Moderate distortion — visible pattern shift or stretch.",
     "Orta düzey bozulma — görünür desen kayması veya gerilme."},
    {"struct_severe", "Severe distortion — significant layout deformation.",
     "Ciddi bozulma — önemli düzen deformasyonu."},
    {"struct_rec_none", "No layout issues. Fabric handling is consistent.",
     "Düzen sorunu yok. Kumaş işleme tutarlı."},
    {"struct_rec_tension", "Check fabric tension and roller alignment.",
     "Kumaş gerginliğini ve silindir hizalamasını kontrol edin."},
    {"struct_rec_inspect", "Inspect weaving/knitting parameters and fabric feed mechanism.",
     "Dokuma/örme parametrelerini ve kumaş besleme mekanizmasını inceleyin."},
    {"struct_rec_overhaul", "Full mechanical overhaul required. Check loom/knitting machine setup.",
     "Tam mekanik revizyon gerekli. Tezgah/örme makinesi kurulumunu kontrol edin."},
    {"worst_below_pass", "Below pass threshold — this metric is the primary quality limiter.",
     "Geçiş eşiğinin altında — bu metrik birincil kalite sınırlayıcısıdır."},
    {"worst_rec", "Focus improvement efforts on this metric first.",
     "İyileştirme çalışmalarını önce bu metriğe odaklayın."},
    {"lum_bright", "High luminance — sample appears bright/light.",
     "Yüksek parlaklık — numune parlak/açık görünüyor."},
    {"lum_medium", "Medium luminance — standard mid-tone range.",
     "Orta parlaklık — standart orta ton aralığı."},
    {"lum_dark", "Low luminance — sample appears dark/deep.",
     "Düşük parlaklık — numune koyu/derin görünüyor."},
    {"lum_rec_bright", "Verify lightness is intentional. Check for over-bleaching or under-dyeing.",
     "Açıklığın kasıtlı olduğunu doğrulayın. Aşırı ağartma veya yetersiz boyamayı kontrol edin."},
    {"lum_rec_medium", "Luminance within expected range. No action needed.",
     "Parlaklık beklenen aralıkta. İşlem gerekmez."},
    {"lum_rec_dark",
     "Verify darkness is intentional. Check for over-dyeing or insufficient rinsing.",
     "Koyuluğun kasıtlı olduğunu doğrulayın. Aşırı boyama veya yetersiz durulamayı kontrol edin."},
    {"chroma_narrow", "Narrow chroma spread — color is highly uniform.",
     "Dar kroma dağılımı — renk oldukça homojen."},
    {"chroma_moderate", "Moderate chroma spread — acceptable color variation.",
     "Orta kroma dağılımı — kabul edilebilir renk varyasyonu."},
    {"chroma_wide", "Wide chroma spread — significant color variation across sample.",
     "Geniş kroma dağılımı — numune genelinde önemli renk varyasyonu."},
    {"chroma_rec_uniform", "Color distribution is consistent. Process is well-controlled.",
     "Renk dağılımı tutarlı. Süreç iyi kontrol altında."},
    {"chroma_rec_monitor", "Monitor dye distribution. Check for uneven application.",
     "Boya dağılımını izleyin. Düzensiz uygulama olup olmadığını kontrol edin."},
    {"chroma_rec_investigate",
     "Investigate dye bath uniformity and fabric preparation consistency.",
     "Boya banyosu homojenliğini ve kumaş hazırlama tutarlılığını araştırın."},
    {"uniformity_excellent", "Excellent color uniformity across all sampling points.",
     "Tüm örnekleme noktalarında mükemmel renk homojenliği."},
    {"uniformity_good", "Good uniformity — minor point-to-point variation.",
     "İyi homojenlik — noktalar arası küçük varyasyon."},
    {"uniformity_poor", "Poor uniformity — significant variation between sampling points.",
     "Zayıf homojenlik — örnekleme noktaları arasında önemli varyasyon."},
    {"uniformity_rec_ok", "Dyeing process is consistent. Maintain current parameters.",
     "Boyama süreci tutarlı. Mevcut parametreleri koruyun."},
    {"uniformity_rec_check", "Check dye penetration and fabric absorbency uniformity.",
     "Boya penetrasyonunu ve kumaş emicilik homojenliğini kontrol edin."},
    {"uniformity_rec_fix", "Significant non-uniformity. Review entire dyeing process chain.",
     "Önemli homojenlik sorunu. Tüm boyama süreç zincirini gözden geçirin."},
    {"conclusion_pass",
     "Sample meets all quality standards within the defined tolerances. Approved for production.",
     "Numune, belirlenen toleranslar dahilinde tüm kalite standartlarını karşılamaktadır. Üretime "
     "onaylanmıştır."},
    {"conclusion_conditional",
     "Sample is near quality limits. Conditional approval granted — increased monitoring and "
     "secondary verification recommended.",
     "Numune kalite sınırlarına yakındır. Koşullu onay verilmiştir — artırılmış izleme ve ikincil "
     "doğrulama önerilir."},
    {"conclusion_fail",
     "Sample does not meet the required quality standards. Reject and initiate root cause analysis "
     "before re-processing.",
     "Numune gerekli kalite standartlarını karşılamamaktadır. Reddedin ve yeniden işlemeden önce "
     "kök neden analizi başlatın."},
    {"conclusion_single_good",
     "Sample color properties are within normal ranges. Suitable for further processing or "
     "comparison.",
     "Numune renk özellikleri normal aralıklarda. İleri işleme veya karşılaştırma için uygundur."},
    {"conclusion_single_warn",
     "Some color properties show notable variation. Manual review recommended before proceeding.",
     "Bazı renk özellikleri belirgin varyasyon göstermektedir. Devam etmeden önce manuel inceleme "
     "önerilir."},
    {"conclusion_single_poor",
     "Significant color non-uniformity detected. Investigate dyeing process before using this "
     "batch.",
     "Önemli renk homojenlik sorunu tespit edildi. Bu partiyi kullanmadan önce boyama sürecini "
     "araştırın."},
};

}  // namespace

// The table is built on the first call and kept until the program ends, so callers may hold on to
// the reference. The language guarantees that a first call from several threads at once still
// builds it just once.
const TextTable& recommendation_texts() {
    static const TextTable tab(kTexts);
    return tab;
}

namespace {

// The engine's sentence of `key`.
std::string text(std::string_view key, std::string_view lang) {
    // A translator is made for each lookup and bound to the recommendations domain. Sentences from
    // the general domain are fetched with a plain Translator(lang) instead, so a key has to be
    // looked up through the matching route.
    return Translator(lang, false, TextDomain::Recommendations)(key);
}

// Evaluation and recommendation keys of one metric, for the levels excellent, good, marginal
// and poor in that order; any other level counts as poor.
using KeyPair = std::pair<std::string_view, std::string_view>;
// Filled by position at the call sites, best level first. Swapping two pairs there still compiles
// but attaches the wrong sentences to a level.
struct LevelKeys {
    KeyPair excellent, good, marginal, poor;
};
// Expects the names returned by relative_position. Since "poor" is the fallback, a misspelt level
// yields the harshest wording rather than an error.
KeyPair keys_for_level(std::string_view level, const LevelKeys& by_level) {
    if (level == "excellent") return by_level.excellent;
    if (level == "good") return by_level.good;
    if (level == "marginal") return by_level.marginal;
    return by_level.poor;
}

// The metric name and the value arrive as finished text, whereas the evaluation and the
// recommendation arrive as keys and are looked up here. The level is stored as given and is not
// checked against the keys, so the caller must keep the three in agreement.
Finding make_finding(std::string metric, std::string value, std::string_view eval_key,
                     std::string_view rec_key, std::string level, std::string_view lang) {
    return Finding{std::move(metric), std::move(value), text(eval_key, lang),
                   text(rec_key, lang), std::move(level)};
}

// Population standard deviation (divisor n); 0 for fewer than one value.
double pstdev(const std::vector<double>& v) {
    // Without this guard an empty list would divide zero by zero and give NaN. A worked case: {1,
    // 3} has mean 2 and squared deviations 1 + 1 = 2, so the result is sqrt(2 / 2) = 1. A single
    // value gives 0 by the same formula.
    if (v.empty()) return 0.0;
    double mean = 0.0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(v.size());
    double ss = 0.0;
    for (double x : v) ss += (x - mean) * (x - mean);
    return std::sqrt(ss / static_cast<double>(v.size()));
}

// An empty list gives 0, decided before the division takes place.
double mean_of(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x;
    return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

// Joins the findings with a status and the sentence belonging to it. The status must have a
// "conclusion_" row in kTexts, as "pass", "conditional" and "fail" do. The sentence is looked up
// before the status is moved into the result, because the moved-from string could no longer supply
// the key.
Recommendations conclude(std::vector<Finding> findings, std::string status, std::string_view lang) {
    Recommendations out;
    out.findings = std::move(findings);
    out.conclusion_text = text("conclusion_" + status, lang);
    out.conclusion_status = std::move(status);
    return out;
}

// `text` with each placeholder ("{name}") replaced by its value.
std::string fill_in(std::string text,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    // The pairs are applied one after another, so text inserted by an earlier pair is scanned for
    // the later names. Within one pair the search resumes behind the inserted value, which keeps a
    // value that contains its own placeholder from being replaced endlessly. A name must not be
    // empty, since an empty search text matches at each position and the loop would not end.
    for (const auto& [name, value] : values) {
        for (std::size_t at = text.find(name); at != std::string::npos;
             at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    }
    return text;
}

// Reads three numbers stored under `key`, as in a record {"lab": [52.1, 3, -4]}. Entries after the
// third are ignored; a missing key, a value that is not an array or a shorter array throws
// std::invalid_argument naming the key.
std::array<double, 3> read_triple(const Json& rec, const char* key) {
    std::array<double, 3> out{};
    // A record that is not an object and an object without the key both become a null pointer
    // here, so one check below reports them with the same message.
    const Json* v = rec.is_object() && rec.contains(key) ? &rec.at(key) : nullptr;
    if (!v || !v->is_array() || v->size() < 3)
        throw std::invalid_argument(std::string("measurement record lacks a three-number '") + key +
                                    "'");
    // The type is tested before the conversion, so a text or null among the three numbers is
    // reported under this function's own message. Whole numbers are accepted and widened to
    // double.
    for (std::size_t i = 0; i < 3; ++i) {
        if (!(*v)[i].is_number())
            throw std::invalid_argument(std::string("measurement '") + key +
                                        "' holds a value that is not a number");
        out[i] = (*v)[i].get<double>();
    }
    return out;
}

}  // namespace

// The member names are the interface for readers of the JSON. The level is written as its
// untranslated name, while the other four texts are already in the report language.
Json to_json(const Finding& f) {
    Json j = Json::object();
    j["metric"] = f.metric;
    j["value"] = f.value;
    j["evaluation"] = f.evaluation;
    j["recommendation"] = f.recommendation;
    j["level"] = f.level;
    return j;
}

// Keeps the order of the findings. Starting from an explicit array makes an empty list come out as
// [] and not as null.
Json findings_to_json(const std::vector<Finding>& findings) {
    Json list = Json::array();
    for (const Finding& f : findings) list.push_back(to_json(f));
    return list;
}

// Grades a value as "excellent", "good", "marginal" or "poor". A value exactly on a limit gets the
// better grade. NaN fails each comparison and therefore ends as "poor" in both directions. The two
// directions are not mirror images: reaching the pass limit is already "excellent" when higher is
// better, but just "good" when lower is better.
std::string relative_position(double value, double pass_thr, std::optional<double> cond_thr,
                              bool higher_is_better) {
    if (higher_is_better) {
        // With no conditional limit given, 70 % of the pass limit is used. For a pass limit of 90
        // that is 63, and the line between good and marginal lies halfway at 76.5: 80 is good, 70
        // is marginal and 60 is poor.
        const double cond = cond_thr.value_or(0.7 * pass_thr);
        if (value >= pass_thr) return "excellent";
        if (value >= (pass_thr + cond) / 2.0) return "good";
        if (value >= cond) return "marginal";
        return "poor";
    }
    // Here the fallback is 2.5 times the pass limit. For a pass limit of 1.0, values up to 0.5 are
    // excellent, up to 1.0 good, up to 2.5 marginal and above that poor.
    const double cond = cond_thr.value_or(2.5 * pass_thr);
    if (value <= 0.5 * pass_thr) return "excellent";
    if (value <= pass_thr) return "good";
    if (value <= cond) return "marginal";
    return "poor";
}

// Accepts finding levels and also "warn", which is a conclusion status of the single-image path
// and shares the colour of "marginal". Anything else gets the neutral grey, and that includes the
// statuses "pass", "conditional" and "fail".
std::string level_color(std::string_view level) {
    if (level == "excellent") return "#27AE60";
    if (level == "good") return "#2ECC71";
    if (level == "marginal" || level == "warn") return "#F39C12";
    if (level == "poor") return "#E74C3C";
    return "#7F8C8D";
}

// Produces the mean difference, the spread between regions and the CSI score, in that order.
// nothing_measured() relies on the mean difference being first. The spread is reported but has no
// part in the verdict, which rests on the levels of the other two.
Recommendations generate_color_recommendations(double mean_de00,
                                               const std::vector<double>& region_de00,
                                               double csi_value, double pass_thr, double cond_thr,
                                               double csi_good_thr, double csi_warn_thr,
                                               std::string_view lang) {
    std::vector<Finding> findings;

    // Lower is better for a colour difference. The level is judged on the number itself, not on
    // the rounded text printed beside it.
    const std::string de_level = relative_position(mean_de00, pass_thr, cond_thr, false);
    {
        // The starting keys are those of the excellent level, so the branches below handle just
        // the other three.
        std::string_view eval = "de_imperceptible", rec = "de_rec_none";
        if (de_level == "good") {
            eval = "de_slight";
            rec = "de_rec_acceptable";
        } else if (de_level == "marginal") {
            eval = "de_noticeable";
            rec = "de_rec_check_dye";
        } else if (de_level == "poor") {
            // The poor level is split at twice the conditional limit. With a limit of 2.0, a mean
            // of 3.0 is significant and asks for an investigation, while 4.5 is severe and asks
            // for rejection; exactly 4.0 is still significant. The negated comparison is
            // deliberate in effect: NaN counts as severe, which `mean_de00 > 2.0 * cond_thr` would
            // not give.
            const bool severe = !(mean_de00 <= 2.0 * cond_thr);
            eval = severe ? "de_severe" : "de_significant";
            rec = severe ? "de_rec_reject" : "de_rec_investigate";
        }
        findings.push_back(make_finding(text("mean_delta_e", lang),
                                        fixed(mean_de00, 2), eval, rec, de_level, lang));
    }

    // A spread needs two regions at least. A single region would give a deviation of 0 and be
    // praised as perfectly uniform, so the finding is left out instead.
    if (region_de00.size() >= 2) {
        const double s = pstdev(region_de00);
        std::string_view eval = "std_high", rec = "std_rec_check";
        std::string level = "poor";
        // The limits scale with the pass limit of the mean difference. For a pass limit of 1.0, a
        // deviation up to 0.25 is excellent, up to 0.5 good, up to 1.0 marginal, and beyond that
        // the poor values set above remain. The tests must run from the tightest limit to the
        // widest, or a small deviation would stop at a worse grade.
        if (s <= 0.25 * pass_thr) {
            eval = "std_excellent", rec = "std_rec_stable", level = "excellent";
        } else if (s <= 0.5 * pass_thr) {
            eval = "std_good", rec = "std_rec_stable", level = "good";
        } else if (s <= 1.0 * pass_thr) {
            eval = "std_moderate", rec = "std_rec_monitor", level = "marginal";
        }
        findings.push_back(make_finding(text("consistency", lang), fixed(s, 2), eval,
                                        rec, level, lang));
    }

    // Higher is better here. With limits of 90 and 80 the halfway line is 85, so 87 is good and 82
    // is marginal.
    const std::string csi_level = relative_position(csi_value, csi_good_thr, csi_warn_thr, true);
    {
        const auto [eval, rec] = keys_for_level(csi_level, {{"csi_excellent", "csi_rec_approved"},
                                                            {"csi_good", "csi_rec_conditional"},
                                                            {"csi_marginal", "csi_rec_review"},
                                                            {"csi_poor", "csi_rec_reject"}});
        findings.push_back(make_finding(text("csi_score", lang), fixed(csi_value, 2),
                                        eval, rec, csi_level, lang));
    }

    // A pass needs an excellent CSI level together with a mean difference inside its pass limit.
    // One poor level among the two is enough to fail, even if the other is excellent. The rest
    // stays conditional, for example a good CSI level with an excellent mean difference, or an
    // excellent CSI level with a marginal one.
    std::string status = "conditional";
    if (csi_level == "excellent" && (de_level == "excellent" || de_level == "good"))
        status = "pass";
    else if (csi_level == "poor" || de_level == "poor")
        status = "fail";
    return conclude(std::move(findings), std::move(status), lang);
}

// Replaces the verdict and keeps the findings as they are. The sentence is looked up again for the
// new status and language, so text and status cannot drift apart as they could if a caller set the
// status alone.
Recommendations with_conclusion(Recommendations findings, std::string status,
                                std::string_view lang) {
    return conclude(std::move(findings.findings), std::move(status), lang);
}

// Reports that no region was measured. The leading finding, which is the mean difference in a
// result of generate_color_recommendations(), gives way to a count of "0"; later findings stay.
// The verdict becomes "fail" whatever it was before.
Recommendations nothing_measured(Recommendations colour, std::string_view lang) {
    // These sentences come from the general translations and not from kTexts, so text() is not
    // used for them.
    Finding f{Translator(lang)("measured_regions"), "0", Translator(lang)("nothing_measured"),
              Translator(lang)("nothing_measured_rec"), "poor"};
    // An empty list has no front element to overwrite, so the finding is appended in that case.
    if (colour.findings.empty())
        colour.findings.push_back(std::move(f));
    else
        colour.findings.front() = std::move(f);
    return conclude(std::move(colour.findings), "fail", lang);
}

// Produces up to three findings: the composite score, the structural match if one was measured,
// and the weakest method if it misses its own limit. The verdict follows from the composite level
// alone.
Recommendations generate_pattern_recommendations(double composite_score, const MethodScores& scores,
                                                 std::optional<double> structural_similarity,
                                                 double global_threshold, const Json& thresholds,
                                                 std::string_view lang, bool translate_all) {
    std::vector<Finding> findings;

    // The conditional limit is set to 85 % of the global threshold, in place of the 70 % fallback.
    // For a threshold of 80 it is 68 and the halfway line is 74: 76 is good, 70 is marginal and 65
    // is poor.
    const std::string comp_level =
        relative_position(composite_score, global_threshold, 0.85 * global_threshold, true);
    {
        const auto [eval, rec] =
            keys_for_level(comp_level, {{"comp_excellent", "comp_rec_optimal"},
                                        {"comp_good", "comp_rec_monitor"},
                                        {"comp_marginal", "comp_rec_calibrate"},
                                        {"comp_poor", "comp_rec_stop"}});
        findings.push_back(make_finding(text("composite_score", lang),
                                        fixed(composite_score, 1) + "%", eval, rec, comp_level,
                                        lang));
    }

    // An absent similarity leaves the finding out, whereas a similarity of 0 is a real measurement
    // and is reported as severe.
    if (structural_similarity) {
        const double sim = *structural_similarity;
        std::string_view eval = "struct_severe", rec = "struct_rec_overhaul";
        std::string level = "poor";
        // These cut points are fixed and do not follow the global threshold. A similarity of 98.2
        // is a minor deviation, 96.9 a moderate one and 89.9 a severe one.
        if (sim >= 99.5) {
            eval = "struct_identical", rec = "struct_rec_none", level = "excellent";
        } else if (sim >= 97.0) {
            eval = "struct_minor", rec = "struct_rec_tension", level = "good";
        } else if (sim >= 90.0) {
            eval = "struct_moderate", rec = "struct_rec_inspect", level = "marginal";
        }
        findings.push_back(make_finding(text("structural_match", lang),
                                        fixed(sim, 2) + "%", eval, rec, level, lang));
    }

    // The guard is needed because the search below starts from the first element and reads its
    // score.
    if (!scores.empty()) {
        // The first of equal lowest scores wins, so the pattern unit's method order decides ties.
        auto worst = scores.begin();
        for (auto it = scores.begin(); it != scores.end(); ++it)
            if (it->second < worst->second) worst = it;
        // The weakest method is held against its own "pass" limit if `thresholds` has a numeric
        // one under its name; otherwise the global threshold applies. A missing or oddly typed
        // entry falls back quietly. Example: with a global threshold of 85 and an own limit of 75,
        // a lowest score of 80 adds no finding.
        double pass = global_threshold;
        if (thresholds.is_object()) {
            auto entry = thresholds.find(worst->first);
            if (entry != thresholds.end() && entry->is_object()) {
                auto p = entry->find("pass");
                if (p != entry->end() && p->is_number()) pass = p->get<double>();
            }
        }
        // The comparison is strict, so a score equal to its limit passes.
        if (worst->second < pass) {
            findings.push_back(make_finding(text("worst_metric", lang) + ": " +
                                                method_label(worst->first, Translator(lang, translate_all)),
                                            fixed(worst->second, 1) + "%", "worst_below_pass",
                                            "worst_rec", "poor", lang));
        }
    }

    // Good and marginal levels both stay conditional. A severe structural match or a weak method
    // shows up in the findings without changing this status.
    std::string status = "conditional";
    if (comp_level == "excellent")
        status = "pass";
    else if (comp_level == "poor")
        status = "fail";
    return conclude(std::move(findings), std::move(status), lang);
}

// Unpacks the Json records and calls the typed version. Null scores mean that there are none,
// while another non-record value or a score that is not a number throws std::invalid_argument.
Recommendations generate_pattern_recommendations(double composite_score, const Json& scores,
                                                 const Json& structural_results,
                                                 double global_threshold, const Json& thresholds,
                                                 std::string_view lang) {
    MethodScores list;
    if (scores.is_object()) {
        // The iteration order of the record becomes the method order, which settles which of
        // several equal lowest scores is named as the weakest.
        for (auto it = scores.begin(); it != scores.end(); ++it) {
            if (!it.value().is_number())
                throw std::invalid_argument("pattern score of '" + it.key() + "' is not a number");
            list.emplace_back(it.key(), it.value().get<double>());
        }
    } else if (!scores.is_null()) {
        throw std::invalid_argument("pattern scores must be a record of method → score");
    }
    // More lenient than the scores: a missing record, a missing "similarity_score" or one that is
    // not a number just leaves the structural finding out.
    std::optional<double> similarity;
    if (structural_results.is_object()) {
        auto s = structural_results.find("similarity_score");
        if (s != structural_results.end() && s->is_number()) similarity = s->get<double>();
    }
    // The typed version is chosen by the argument types, and translate_all keeps its declared
    // default.
    return generate_pattern_recommendations(composite_score, list, similarity, global_threshold,
                                            thresholds, lang);
}

// Grades the points of one picture without a reference. With two or more points it gives four
// findings, for luminance, chroma spread, lightness spread and dominant channel, and the two
// spreads decide the conclusion.
Recommendations generate_single_image_recommendations(
    const std::vector<PointMeasurement>& measurements, std::string_view lang) {
    Recommendations out;
    // Fewer than two points cannot show any variation, so the result is "good" with an empty list
    // of findings. Callers must be ready for that empty list. The early return also keeps the
    // divisions by the point count below away from zero.
    if (measurements.size() < 2) {
        out.conclusion_text = text("conclusion_single_good", lang);
        out.conclusion_status = "good";
        return out;
    }

    std::vector<double> lightness, chroma;
    std::array<double, 3> rgb_sum{};
    for (const PointMeasurement& m : measurements) {
        lightness.push_back(m.lab[0]);
        // Chroma is the distance from the neutral axis, so a = 3 and b = 4 give 5. Because hue is
        // not kept, a = 5, b = 0 and a = 0, b = 5 count as equal in the chroma spread.
        chroma.push_back(std::hypot(m.lab[1], m.lab[2]));
        for (std::size_t c = 0; c < 3; ++c) rgb_sum[c] += m.rgb[c];
    }
    const double n = static_cast<double>(measurements.size());
    const double mean_l = mean_of(lightness);
    const double std_l = pstdev(lightness);
    const double std_chroma = pstdev(chroma);
    const std::array<double, 3> rgb_mean{rgb_sum[0] / n, rgb_sum[1] / n, rgb_sum[2] / n};

    // Both limits are exclusive: a mean of exactly 75 is medium and exactly 35 is dark. Bright and
    // dark are graded "marginal" as a prompt to check that they are intended; they do not count
    // towards the conclusion.
    if (mean_l > 75)
        out.findings.push_back(make_finding(text("luminance", lang),
                                            fixed(mean_l, 1), "lum_bright", "lum_rec_bright",
                                            "marginal", lang));
    else if (mean_l > 35)
        out.findings.push_back(make_finding(text("luminance", lang),
                                            fixed(mean_l, 1), "lum_medium", "lum_rec_medium",
                                            "good", lang));
    else
        out.findings.push_back(make_finding(text("luminance", lang),
                                            fixed(mean_l, 1), "lum_dark", "lum_rec_dark",
                                            "marginal", lang));

    // The limits 2.0 and 5.0 appear again in the issue count at the end and have to be changed
    // there as well, or a finding and the conclusion would disagree. A spread of exactly 2.0 is
    // already moderate.
    if (std_chroma < 2.0)
        out.findings.push_back(make_finding(text("chroma", lang),
                                            fixed(std_chroma, 2), "chroma_narrow",
                                            "chroma_rec_uniform", "excellent", lang));
    else if (std_chroma < 5.0)
        out.findings.push_back(make_finding(text("chroma", lang),
                                            fixed(std_chroma, 2), "chroma_moderate",
                                            "chroma_rec_monitor", "marginal", lang));
    else
        out.findings.push_back(make_finding(text("chroma", lang),
                                            fixed(std_chroma, 2), "chroma_wide",
                                            "chroma_rec_investigate", "poor", lang));

    // Uniformity is judged by the spread of lightness, with the same two limits as the chroma
    // spread and the same tie to the issue count.
    if (std_l < 2.0)
        out.findings.push_back(make_finding(text("color_uniformity", lang),
                                            fixed(std_l, 2), "uniformity_excellent",
                                            "uniformity_rec_ok", "excellent", lang));
    else if (std_l < 5.0)
        out.findings.push_back(make_finding(text("color_uniformity", lang),
                                            fixed(std_l, 2), "uniformity_good",
                                            "uniformity_rec_check", "marginal", lang));
    else
        out.findings.push_back(make_finding(text("color_uniformity", lang),
                                            fixed(std_l, 2), "uniformity_poor",
                                            "uniformity_rec_fix", "poor", lang));

    {
        // Ties go to the earlier channel of R, G, B.
        std::size_t dom = 0;
        // The means are compared before rounding, so two channels that print the same number can
        // still have a clear winner.
        for (std::size_t c = 1; c < 3; ++c)
            if (rgb_mean[c] > rgb_mean[dom]) dom = c;
        const std::string letter(1, "RGB"[dom]);
        const std::string v = fixed(rgb_mean[dom], 0);
        // These strings are named variables because fill_in() receives views of them; the views
        // stay valid as the variables outlive the call.
        const std::string r = fixed(rgb_mean[0], 0), g = fixed(rgb_mean[1], 0),
                          b = fixed(rgb_mean[2], 0);
        // Filled by hand rather than through make_finding(), since the evaluation has placeholders
        // to replace and both sentences come from the general translations. With means of 120, 80
        // and 60 the value reads "R (120)".
        Finding f;
        f.metric = text("dominant_channel", lang);
        f.value = letter + " (" + v + ")";
        f.evaluation =
            fill_in(Translator(lang)("dominant_channel_evaluation"),
                    {{"{channel}", letter}, {"{value}", v}, {"{r}", r}, {"{g}", g}, {"{b}", b}});
        f.recommendation = Translator(lang)("dominant_channel_recommendation");
        // A dominant channel is information and not a defect, so the level is fixed.
        f.level = "good";
        out.findings.push_back(std::move(f));
    }

    // Each spread adds 0, 1 or 2 points, which makes a total from 0 to 4. One wide spread alone
    // gives 2 and a warning; a poor conclusion takes at least 3. Example: a lightness spread of
    // 2.5 adds 1 and a chroma spread of 5.5 adds 2, so the total of 3 is poor.
    int issues = 0;
    issues += std_l >= 5.0 ? 2 : (std_l >= 2.0 ? 1 : 0);
    issues += std_chroma >= 5.0 ? 2 : (std_chroma >= 2.0 ? 1 : 0);
    out.conclusion_status = issues == 0 ? "good" : (issues <= 2 ? "warn" : "poor");
    // The status has to be set first, as the key of the sentence is built from it.
    out.conclusion_text = text("conclusion_single_" + out.conclusion_status, lang);
    return out;
}

// Null is treated as an empty list and so leads to the "good" conclusion without findings. Another
// value that is not an array throws, and so does a single malformed record, before any finding is
// made.
Recommendations generate_single_image_recommendations(const Json& measurements,
                                                      std::string_view lang) {
    std::vector<PointMeasurement> list;
    if (measurements.is_array()) {
        // The braces fill the measurement by position, so the order lab, rgb must match the order
        // of its fields. They are read from left to right, so a record with both triples malformed
        // is reported for "lab".
        for (const Json& m : measurements)
            list.push_back({read_triple(m, "lab"), read_triple(m, "rgb")});
    } else if (!measurements.is_null()) {
        throw std::invalid_argument("measurements must be a list of records");
    }
    return generate_single_image_recommendations(list, lang);
}

}  // namespace tintora::reports

// The calibration report of the alignment studio.
#include "alignment/processing_report.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/image_codecs.hpp"
#include <opencv2/imgproc.hpp>

#include "alignment/alignment.hpp"
#include "common/base64.hpp"
#include "common/local_time.hpp"
#include "common/numbers.hpp"
#include "common/settings.hpp"
#include "common/untrusted.hpp"
#include "pdf/pdf.hpp"
#include "reports/page_kit.hpp"
#include "reports/translations.hpp"

namespace tintora::alignment {

namespace {

namespace kit = tintora::reports;
using pdf::BlockPtr;

constexpr double kW = kit::FRAME_WIDTH;  // 495.28
// Picture boxes for the cover and the technique pages. Two stand side by side in columns of kW / 2
// = 247.64, so a width has to stay below that.
constexpr double kCoverImgW = 180, kCoverImgH = 144;
constexpr double kPageImgW = 165.6, kPageImgH = 122.4;

// Rows of the parameter table, in order; each label is the translation of "cal_" + key.
constexpr std::array<std::string_view, 38> kParameterKeys = {
    "rotation_deg",
    "scale_factor",
    "scale_x",
    "scale_y",
    "translation_x",
    "translation_y",
    "correlation_coefficient",
    "alignment_quality",
    "phase_response",
    "ref_keypoints",
    "sample_keypoints",
    "good_matches",
    "inliers",
    "motion_type",
    "transform_type",
    "stage1_cc",
    "stage2_cc",
    "affine_refined",
    "pyramid_levels",
    "global_translation_x",
    "global_translation_y",
    "local_refined",
    "local_median_x",
    "local_median_y",
    "tiles_used",
    "tile_agreement",
    "lighting_delta",
    "strategy",
    "ecc_refined",
    "ecc_cc",
    "similarity",
    "raw_similarity",
    "area_ratio",
    "area_percent",
    "crop_size",
    "original_size",
    "pixel_threshold",
    "processing_time_ms",
};

// Missing and null count alike as no value. Callers test with this before they read m[key], so an
// absent key is not looked up.
bool has_value(const Json& m, std::string_view key) {
    const Json* v = find_key(m, key);
    return v != nullptr && !v->is_null();
}

// A missing flag counts as not applied. The object test comes first because a lookup with a
// default needs a record.
bool applied_of(const Json& m) {
    return m.is_object() && is_truthy(m.value("applied", Json(false)));
}

// The metrics record of a technique; null counts as empty, anything else but a record is bad
// input.
Json metrics_of(const Json& tested, const std::string& id) {
    // The id must exist in tested: callers take it from the record's own items or check contains
    // first. The result is a copy.
    const Json& m = tested.at(id);
    if (m.is_null()) return Json::object();
    if (!m.is_object()) {
        throw std::invalid_argument("metrics of technique '" + id + "' must be a record");
    }
    return m;
}

// Booleans pass as 1 or 0. A number written as text throws, and the message names the key and
// shows the value.
double number_of(const Json& value, std::string_view key) {
    if (value.is_number() || value.is_boolean()) return value.get<double>();
    throw std::invalid_argument("metric '" + std::string(key) +
                                "' is not a number: " + value.dump());
}

// The report's own paragraph styles, built once by make_styles and held by Report for all pages.
struct Styles {
    pdf::ParagraphStyle title, subtitle, cover_label, page_label, status, note;
};

// Each style begins as a copy of a kit style and overrides some fields, so the shared kit styles
// stay unchanged and fields not set here follow the kit.
Styles make_styles() {
    Styles s;
    s.title = kit::style_sheet().heading1;
    s.title.font_name = kit::PDF_FONT_BOLD;
    s.title.font_size = 22;
    s.title.leading = 26;
    s.title.text_color = kit::NEUTRAL_DARK;
    s.title.alignment = pdf::Align::Center;
    s.title.space_after = 6;

    s.subtitle = kit::style_sheet().body_text;
    s.subtitle.font_name = kit::PDF_FONT_REGULAR;
    s.subtitle.font_size = 10;
    s.subtitle.leading = 14;
    s.subtitle.text_color = kit::NEUTRAL;
    s.subtitle.space_after = 12;

    s.cover_label = kit::StyleSmall;
    s.cover_label.font_name = kit::PDF_FONT_REGULAR;
    s.cover_label.font_size = 8;
    s.cover_label.leading = 12;
    s.cover_label.text_color = kit::NEUTRAL;
    s.cover_label.alignment = pdf::Align::Center;

    // Copied after cover_label is complete, so it takes over font, colour and centring and differs
    // only in size. Moving it up would copy unfinished settings.
    s.page_label = s.cover_label;
    s.page_label.font_size = 7.5;

    s.status = kit::StyleBody;
    s.status.font_name = kit::PDF_FONT_BOLD;
    s.status.font_size = 9;
    s.status.leading = 14;
    s.status.text_color = kit::NEUTRAL_DARK;

    s.note = kit::StyleBody;
    s.note.font_name = kit::PDF_FONT_BOLD;
    s.note.font_size = 10;
    s.note.leading = 14;
    s.note.text_color = kit::NEUTRAL_DARK;
    return s;
}

// Full-width rounded banner with a white bold centred title.
BlockPtr tech_banner(const std::string& text, pdf::Color color, double width = kW) {
    // Made of two callbacks, one giving the size and one drawing. Both capture by value, because
    // the block is drawn after this call has returned and its arguments may be gone.
    return std::make_shared<pdf::Drawable>(
        [width](double) {
            return pdf::Size{width, 30};
        },
        [text, color](cairo_t* cr, double w, double h) {
            pdf::set_color(cr, color);
            pdf::rounded_rectangle(cr, 0, 0, w, h, 4);
            cairo_fill(cr);
            // Centred across the width, with the text placed 9 units from the bottom edge: y = 21
            // in a banner 30 high.
            pdf::draw_text(cr, text, w / 2, h - 9, kit::PDF_FONT_BOLD, 12, pdf::colors::white,
                           pdf::Align::Center);
        });
}

// A preview as RGB (alpha and palettes dropped); empty when absent or undecodable.
cv::Mat decode_preview(const Json& previews, const std::string& key) {
    // Failures at each stage (absent key, wrong type, bad Base64, refused header, failed decoding)
    // give an empty matrix, so a bad preview costs one picture and not the report. The header is
    // examined before imdecode, so an oversized picture is turned down before its pixels are
    // unpacked.
    const Json* v = find_key(previews, key);
    if (v == nullptr || !v->is_string()) return {};
    std::string bytes;
    try {
        // Blanks and line breaks are skipped; text that is not Base64 is no preview.
        bytes = base64_decode(v->get_ref<const std::string&>(), Base64Blanks::Skip);
    } catch (const std::invalid_argument&) {
        return {};
    }
    // A preview whose header declares more pixels than may be decoded counts as undecodable.
    if (bytes.empty() || picture_too_large(bytes, "preview") || picture_header_unreadable(bytes))
        return {};
    std::vector<uchar> buf(bytes.begin(), bytes.end());
    cv::Mat bgr;
    try {
        // The colour mode yields three channels whatever the file holds, which the BGR to RGB
        // conversion below relies on.
        bgr = codecs::imdecode(buf, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return {};
    }
    if (bgr.empty()) return {};
    cv::Mat rgb;
    // Pictures from here are RGB, and technique_page passes false as the last argument of
    // bgr_to_pdf_image for them.
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

// Two pictures side by side with a label under each.
BlockPtr image_pair_table(BlockPtr left, BlockPtr right, const std::string& left_label,
                          const std::string& right_label, const pdf::ParagraphStyle& label_style) {
    // Pictures and labels are two rows of one table, so each label stays centred under its own
    // picture.
    std::vector<std::vector<pdf::Cell>> rows = {
        {pdf::Cell(std::move(left)), pdf::Cell(std::move(right))},
        {pdf::Cell(pdf::text_paragraph(left_label, label_style)),
         pdf::Cell(pdf::text_paragraph(right_label, label_style))}};
    auto table = std::make_shared<pdf::Table>(std::move(rows), std::vector<double>{kW / 2, kW / 2});
    pdf::TableStyle style;
    // The range {0, 0} to {-1, -1} covers the whole table; -1 stands for the last column or row.
    style.align({0, 0}, {-1, -1}, pdf::Align::Center)
        .valign({0, 0}, {-1, -1}, pdf::VAlign::Middle)
        .top_padding({0, 0}, {-1, -1}, 2)
        .bottom_padding({0, 0}, {-1, -1}, 2);
    table->set_style(style);
    table->h_align = pdf::Align::Center;
    return table;
}

// Reads the key without a test, so callers check has_value for processing_time_ms first.
std::string status_time(const Json& m) {
    return format_processing_time(m["processing_time_ms"]);
}

// Holds everything the pages share. The two records and the two images are references and must
// outlive the object; the id, the language and the styles are its own. The page methods are const
// and only append blocks to the list they are given.
struct Report {
    const Json& tested;
    const Json& previews;
    std::string saved;
    const cv::Mat& ref;
    const cv::Mat& sample;
    std::string lang;
    kit::Translator tx;
    Styles st;

    // One missing image is treated like two: input pictures are shown as a pair or not at all.
    bool have_inputs() const { return !ref.empty() && !sample.empty(); }
    std::string name(const std::string& id) const { return technique_display_name(id, lang); }

    // Builds the content below the logo in a list of its own first, because its height decides how
    // large the logo and the top spacer may be. Only then are spacer, logo and content appended to
    // out in page order.
    void cover(std::vector<BlockPtr>& out, const LocalDateTime& ts,
               const std::string& report_id) const {
        std::vector<BlockPtr> story;
        story.push_back(
            pdf::text_paragraph(tx("cal_image_processing_calibration_report"), st.title));
        story.push_back(pdf::spacer(7.2));
        // This paragraph is parsed for tags, so the translated text is escaped before the italic
        // tags are put around it. Escaping afterwards would print the tags as text.
        story.push_back(pdf::paragraph(
            "<i>" + pdf::escape(tx("cal_tintora_korvo_studio_results")) + "</i>", st.subtitle));
        story.push_back(pdf::spacer(21.6));

        // The row order is tied to the style below, which addresses rows by index.
        std::vector<std::vector<pdf::Cell>> details = {
            {tx("cal_report_details"), ""},
            {tx("cal_generated"), format_time(ts, "%Y-%m-%d %H:%M:%S")},
            {tx("cal_report_id"), report_id},
            {tx("cal_software_version"), "Tintora v" + std::string(kit::SOFTWARE_VERSION)},
            {tx("cal_techniques_tested"), std::to_string(tested.size())},
            {tx("cal_selected_technique"), name(saved)},
        };
        auto table =
            std::make_shared<pdf::Table>(std::move(details), std::vector<double>{158.4, 237.6});
        pdf::TableStyle s;
        // Row 0 is the header across both columns; from row 1 on, column 0 is bold and column 1
        // regular. The shaded rows 2 and 4 are the report id and the number of techniques, so
        // inserting a row shifts the shading.
        s.background({0, 0}, {-1, 0}, kit::BLUE1)
            .text_color({0, 0}, {-1, 0}, pdf::colors::white)
            .font({0, 0}, {-1, 0}, kit::PDF_FONT_BOLD)
            .font({0, 1}, {0, -1}, kit::PDF_FONT_BOLD)
            .font({1, 1}, {1, -1}, kit::PDF_FONT_REGULAR)
            .font_size({0, 0}, {-1, -1}, 9.5)
            .grid({0, 0}, {-1, -1}, 0.3, kit::NEUTRAL_L)
            .valign({0, 0}, {-1, -1}, pdf::VAlign::Middle)
            .left_padding({0, 0}, {-1, -1}, 6)
            .right_padding({0, 0}, {-1, -1}, 6)
            .top_padding({0, 0}, {-1, -1}, 4)
            .bottom_padding({0, 0}, {-1, -1}, 4)
            .background({0, 2}, {-1, 2}, kit::WHITESMOKE)
            .background({0, 4}, {-1, 4}, kit::WHITESMOKE);
        table->set_style(s);
        table->h_align = pdf::Align::Center;
        story.push_back(table);
        story.push_back(pdf::spacer(21.6));

        if (have_inputs()) {
            story.push_back(pdf::text_paragraph(tx("cal_input_images"), kit::StyleH2));
            story.push_back(pdf::spacer(7.2));
            auto r = kit::bgr_to_pdf_image(ref, kCoverImgW, kCoverImgH);
            auto m = kit::bgr_to_pdf_image(sample, kCoverImgW, kCoverImgH);
            // Both pictures have to be produced before either is placed; the table needs the two
            // cells.
            if (r && m) {
                auto images = std::make_shared<pdf::Table>(
                    std::vector<std::vector<pdf::Cell>>{
                        {pdf::Cell(BlockPtr(r)), pdf::Cell(BlockPtr(m))}},
                    std::vector<double>{kW / 2, kW / 2});
                pdf::TableStyle is;
                is.align({0, 0}, {-1, -1}, pdf::Align::Center)
                    .valign({0, 0}, {-1, -1}, pdf::VAlign::Middle);
                images->set_style(is);
                story.push_back(images);
                // A separate table with the same two column widths, so the labels line up with the
                // pictures above.
                auto labels = std::make_shared<pdf::Table>(
                    std::vector<std::vector<pdf::Cell>>{
                        {pdf::Cell(pdf::text_paragraph(tx("cal_reference"), st.cover_label)),
                         pdf::Cell(pdf::text_paragraph(tx("cal_sample"), st.cover_label))}},
                    std::vector<double>{kW / 2, kW / 2});
                pdf::TableStyle ls;
                ls.align({0, 0}, {-1, -1}, pdf::Align::Center);
                labels->set_style(ls);
                story.push_back(labels);
            }
        }

        story.push_back(pdf::spacer(18));
        story.push_back(pdf::text_paragraph(tx("cal_techniques_overview"), kit::StyleH2));
        story.push_back(pdf::spacer(5.76));
        std::vector<std::vector<pdf::Cell>> rows = {
            {tx("cal_technique"), tx("cal_status"), tx("cal_key_metric")}};
        // Lists each tested entry, including ids that have no technique page. A malformed entry
        // makes metrics_of throw, and as the cover is built first, this happens before anything is
        // written.
        for (const auto& [id, raw] : tested.items()) {
            const Json m = metrics_of(tested, id);
            // The "[>] " marker shows the saved technique, here and in the banner and the summary
            // table alike.
            rows.push_back({(id == saved ? "[>] " : "") + name(id),
                            applied_of(m) ? tx("cal_applied") : tx("cal_not_applied"),
                            key_metric_text(m)});
        }
        // The three widths add up to 410.4, within the frame width of 495.28.
        story.push_back(kit::make_table(std::move(rows), {180, 86.4, 144}));

        // Logo on top. Wrapped key metrics can make the overview a few lines taller than the
        // page holds; the logo then gives up the room (down to 72 pt, then the top spacer)
        // rather than leaving one table row alone on a second page.
        double logo_side = 129.6, top_space = 28.8;
        std::shared_ptr<pdf::Image> logo;
        // A failed load leaves logo null, and the cover is then laid out without it.
        if (auto path = kit::pick_logo()) {
            try {
                logo = pdf::Image::from_file(*path, logo_side, logo_side);
            } catch (const std::exception&) {
                // An unreadable logo is left out.
            }
        }
        // Without a logo there is nothing to shrink, and the top spacer keeps its full height.
        if (logo) {
            const double frame_h = pdf::kA4Height - kit::MARGIN_T - kit::MARGIN_B;
            // Height of the whole cover minus the usable page height. The 18 is the spacer pushed
            // after the logo further down; the two values must change together.
            const double over = top_space + logo_side + 18 + stacked_height(story) - frame_h;
            if (over > 0) {
                // With 40 too many, the logo shrinks to 89.6 and the spacer stays. With 80 too
                // many, it stops at 72, which frees only 57.6, so the spacer goes too and frees
                // another 28.8. At most 86.4 can be regained this way.
                logo_side = std::max(72.0, logo_side - over);
                if (over > 129.6 - logo_side) top_space = 0;
                // The picture was loaded at the full size, so the new side has to be passed on to
                // it.
                logo->set_size(logo_side, logo_side);
            }
        }
        out.push_back(pdf::spacer(top_space));
        if (logo) {
            out.push_back(logo);
            out.push_back(pdf::spacer(18));
        }
        out.insert(out.end(), story.begin(), story.end());
    }

    // Height of blocks laid one under the other in the frame width (with the engine's
    // collapsing of space between blocks) plus a small safety margin.
    static double stacked_height(const std::vector<BlockPtr>& blocks) {
        // Starts at 4 as the safety margin, so the estimate errs on the tall side.
        double h = 4, prev_after = 0;
        bool first = true;
        for (const BlockPtr& b : blocks) {
            // The height offered is practically unlimited, so a block reports its full height and
            // not what fits on a page.
            h += b->wrap(kW, 1e6).height;
            // The gap between two blocks is the larger of the two spaces and not their sum: 12
            // after and 6 before give 12. Space before the first block and after the last is not
            // counted.
            if (!first) h += std::max(prev_after, b->space_before);
            first = false;
            prev_after = b->space_after;
        }
        return h;
    }

    // Appends one technique's page from top to bottom: banner, status line, input pictures,
    // processed result, parameters. The result and the parameters appear only when the technique
    // was applied; otherwise the status line gives the reason.
    void technique_page(std::vector<BlockPtr>& story, const std::string& id) const {
        const Json m = metrics_of(tested, id);
        const bool applied = applied_of(m);
        const bool is_saved = id == saved;
        // Applied decides first: a saved technique that was not applied still gets the neutral
        // colour, and only applied and saved together give green.
        const pdf::Color color = applied ? (is_saved ? kit::GREEN : kit::BLUE1) : kit::NEUTRAL;
        story.push_back(tech_banner((is_saved ? "[>] " : "") + name(id), color));
        story.push_back(pdf::spacer(5.76));

        std::vector<std::string> parts;
        if (is_saved) parts.push_back(tx("cal_selected"));
        if (applied) {
            parts.push_back(tx("cal_applied"));
        } else {
            // A missing or null reason falls back to the translated text that no correction was
            // needed.
            const std::string reason =
                has_value(m, "reason") ? format_plain(m["reason"]) : tx("cal_no_correction_needed");
            parts.push_back(tx("cal_not_applied") + " - " + reason);
        }
        if (has_value(m, "processing_time_ms")) parts.push_back(status_time(m));
        std::string status;
        // The separator goes before each part except the first. There is at least one part, since
        // either the applied or the not-applied text is added.
        for (std::size_t i = 0; i < parts.size(); ++i) status += (i ? " | " : "") + parts[i];
        story.push_back(pdf::text_paragraph(status, st.status));
        story.push_back(pdf::spacer(8.64));

        if (have_inputs()) {
            story.push_back(pdf::text_paragraph(tx("cal_original_images"), kit::StyleH2));
            story.push_back(pdf::spacer(2.88));
            auto r = kit::bgr_to_pdf_image(ref, kPageImgW, kPageImgH);
            auto s = kit::bgr_to_pdf_image(sample, kPageImgW, kPageImgH);
            // If either picture cannot be made, the pair and its spacer are left out.
            if (r && s) {
                story.push_back(
                    image_pair_table(r, s, tx("cal_reference"), tx("cal_sample"), st.page_label));
                story.push_back(pdf::spacer(5.76));
            }
        }

        // A preview of a technique that was not applied is ignored even when one was sent.
        if (has_value(previews, id) && applied) {
            const cv::Mat aligned_rgb = decode_preview(previews, id);
            story.push_back(pdf::text_paragraph(tx("cal_processed_result"), kit::StyleH2));
            story.push_back(pdf::spacer(2.88));
            // Stays null when the preview cannot be decoded; the branches below test for that
            // before placing it.
            std::shared_ptr<pdf::Image> aligned;
            if (!aligned_rgb.empty()) {
                // The metrics go along with the picture, so the annotation can draw on this
                // technique's values.
                aligned = kit::bgr_to_pdf_image(annotate_aligned_preview(aligned_rgb, m, lang),
                                                kPageImgW, kPageImgH, false);
            }
            // The cropped reference travels in the same record under a derived key: id "bestch"
            // gives "bestch_ref_cropped".
            const std::string crop_key = id + "_ref_cropped";
            // The presence of the key selects the branch, not successful decoding. A crop that
            // cannot be decoded is therefore not replaced by the whole reference, and the pair is
            // dropped.
            if (has_value(previews, crop_key)) {
                const cv::Mat crop_rgb = decode_preview(previews, crop_key);
                std::shared_ptr<pdf::Image> crop;
                if (!crop_rgb.empty()) {
                    crop = kit::bgr_to_pdf_image(annotate_aligned_preview(crop_rgb, m, lang),
                                                 kPageImgW, kPageImgH, false);
                }
                if (crop && aligned) {
                    story.push_back(image_pair_table(crop, aligned, tx("cal_cropped_ref"),
                                                     tx("cal_cropped_sample"), st.page_label));
                }
            } else if (aligned) {
                // Made anew, because the picture built for the input pair exists only inside that
                // block.
                auto r = have_inputs() ? kit::bgr_to_pdf_image(ref, kPageImgW, kPageImgH) : nullptr;
                if (r) {
                    story.push_back(image_pair_table(r, aligned, tx("cal_reference"),
                                                     tx("cal_aligned_sample"), st.page_label));
                } else if (!have_inputs()) {
                    // Without input images there is no partner for a pair, so the result stands
                    // alone in the centre.
                    aligned->h_align = pdf::Align::Center;
                    story.push_back(aligned);
                }
            }
            story.push_back(pdf::spacer(5.76));
        }

        if (applied && !m.empty()) {
            std::vector<std::vector<pdf::Cell>> rows = {{tx("cal_parameter"), tx("cal_value")}};
            // Walks the fixed key list and not the record, so each page has the same row order and
            // metrics outside the list are not printed.
            for (std::string_view key : kParameterKeys) {
                if (!has_value(m, key)) continue;
                rows.push_back(
                    {tx("cal_" + std::string(key)), format_parameter_value(m[std::string(key)])});
            }
            // The header row is already counted, so a size of 1 means that no parameter was found;
            // heading and table are then both left out.
            if (rows.size() > 1) {
                story.push_back(pdf::text_paragraph(tx("cal_parameters"), kit::StyleH2));
                story.push_back(pdf::spacer(2.88));
                story.push_back(kit::make_table(std::move(rows), {201.6, 201.6}));
            }
        }
    }

    // Puts the tested techniques into one table, a row each. It iterates the record itself, so the
    // order can differ from that of the technique pages, and ids without a page of their own
    // appear too.
    void summary_page(std::vector<BlockPtr>& story) const {
        story.push_back(tech_banner(tx("cal_summary"), kit::NEUTRAL_DARK));
        story.push_back(pdf::spacer(10.8));
        std::vector<std::vector<pdf::Cell>> rows = {{tx("cal_technique"), tx("cal_status"),
                                                     tx("cal_rotation"), tx("cal_shift_px"),
                                                     tx("cal_correlation"), tx("cal_time")}};
        for (const auto& [id, raw] : tested.items()) {
            const Json m = metrics_of(tested, id);
            // A dash stands for a value that was not measured, which keeps it apart from a
            // measured rotation of 0.00.
            std::string rotation = "-";
            if (has_value(m, "rotation_deg")) {
                rotation = fixed(number_of(m["rotation_deg"], "rotation_deg"), 2);
            }
            // A missing component counts as 0, so a lone x shift of 3.5 prints as (3.5, 0.0).
            const double tx_v =
                has_value(m, "translation_x") ? number_of(m["translation_x"], "translation_x") : 0;
            const double ty_v =
                has_value(m, "translation_y") ? number_of(m["translation_y"], "translation_y") : 0;
            // The test uses the unrounded values: a dash means that both are exactly 0 or absent,
            // while a tiny shift still prints as a pair.
            const std::string shift =
                (tx_v != 0 || ty_v != 0) ? "(" + fixed(tx_v, 1) + ", " + fixed(ty_v, 1) + ")" : "-";
            std::string corr = "-";
            // The correlation coefficient has priority; alignment_quality fills the same column
            // only for techniques that lack it.
            if (has_value(m, "correlation_coefficient")) {
                corr = fixed(number_of(m["correlation_coefficient"], "correlation_coefficient"), 4);
            } else if (has_value(m, "alignment_quality")) {
                corr = fixed(number_of(m["alignment_quality"], "alignment_quality"), 4);
            }
            rows.push_back({(id == saved ? "[>] " : "") + technique_short_name(id, lang),
                            applied_of(m) ? tx("cal_yes") : tx("cal_no"), rotation, shift, corr,
                            has_value(m, "processing_time_ms") ? status_time(m) : "-"});
        }
        // One width for each of the six columns, in the order of the header row; a new column
        // needs a width here as well.
        story.push_back(kit::make_table(std::move(rows), {115.2, 36, 50.4, 72, 61.2, 46.8},
                                        pdf::Align::Center, 7.5));
        story.push_back(pdf::spacer(14.4));
        story.push_back(
            pdf::text_paragraph(tx("cal_selected_technique_note") + name(saved), st.note));
    }
};

}  // namespace

// Checks the records, collects all pages as one list of blocks and writes the file in a single
// build at the end. Invalid metrics throw while the list is being filled, so output_path is not
// touched in that case. The region data is accepted but not used.
std::filesystem::path generate_processing_report(
    const std::filesystem::path& output_path, const Json& tested_techniques,
    std::string_view saved_technique, const cv::Mat& ref_img, const cv::Mat& sample_img,
    const Json& /*region_data*/, std::string_view report_lang, double timezone_offset,
    const Json& preview_images) {
    // Null means that nothing was tested and still produces a cover; any other type than a record
    // throws. The local copy is what Report refers to, so it has to live until the build is done.
    const Json tested = tested_techniques.is_null() ? Json::object() : tested_techniques;
    if (!tested.is_object()) throw std::invalid_argument("tested_techniques must be a record");
    // Treated more leniently than the metrics: previews that are not a record count as none.
    const Json previews = preview_images.is_object() ? preview_images : Json::object();
    // Languages not recognised as Turkish fall back to English.
    const std::string lang = reports::is_turkish(report_lang) ? "tr" : "en";

    // Read once and used for the cover, the report id and the page header, so the three agree.
    const LocalDateTime ts = local_now(timezone_offset);
    // Resolves to whole seconds, so two reports made within the same second get the same id.
    const std::string report_id = "CAL_" + format_time(ts, "%y%m%d_%H%M%S");
    // Aggregate initialisation: the values must follow the order in which Report declares its
    // members.
    Report report{tested,    previews,     std::string(saved_technique), ref_img, sample_img, lang,
                  kit::Translator(lang), make_styles()};

    std::vector<BlockPtr> story;
    report.cover(story, ts, report_id);
    // Pages follow the order of kAlignmentModes and not that of the record. An id unknown to that
    // table gets no page, but it still appears on the cover and in the summary.
    for (const auto& mode : kAlignmentModes) {
        const std::string id(mode.id);
        if (!tested.contains(id)) continue;
        // The break goes before each page, so the document does not end with an empty one.
        story.push_back(pdf::page_break());
        report.technique_page(story, id);
    }
    // The table compares techniques, so it is added only from two entries on.
    if (tested.size() > 1) {
        story.push_back(pdf::page_break());
        report.summary_page(story);
    }

    pdf::Document doc =
        kit::make_document(kit::make_header_footer(ts, report.tx("cal_calibration_report"), lang));
    doc.title = report.tx("cal_calibration_report");
    // The banners' drawing callbacks own their text and colour, so they do not depend on the
    // locals of the page methods that created them.
    doc.build(output_path, story);
    return output_path;
}

}  // namespace tintora::alignment

/*
 * Builds the one-page cover as a list of layout blocks and writes it as a PDF. The overall status
 * is settled first; then come the logo, titles and badges, the details table, a bar in the colour
 * of the decision and the score cards. The page's look comes from the page kit, and the extra
 * detail rows come from helpers that each return label and value pairs. Blocks are placed in the
 * order they are pushed, so the order of the statements is the order on the page.
 */
#include "reports/cover.hpp"

#include "reports/work_details.hpp"

#include <stdexcept>
#include <vector>

#include "common/numbers.hpp"
#include "common/settings.hpp"
#include "reports/colour_management.hpp"
#include "reports/page_kit.hpp"
#include "reports/translations.hpp"

namespace tintora::reports {

namespace {

// Takes the style by value, so the shared style sheet entry it starts from stays unchanged. What
// is not set here, such as the leading and the space before, is inherited from that entry.
pdf::ParagraphStyle centred(pdf::ParagraphStyle s, double size, pdf::Color colour, double after,
                            bool bold) {
    s.font_name = bold ? PDF_FONT_BOLD : PDF_FONT_REGULAR;
    s.font_size = size;
    s.text_color = colour;
    s.space_after = after;
    s.alignment = pdf::Align::Center;
    s.keep_with_next = false;
    return s;
}

// One score card: label, score with one decimal, method, translated status.
std::vector<pdf::BlockPtr> score_card(const std::string& label, const CoverScore& u,
                                      const Translator& tr) {
    const pdf::StyleSheet& base = style_sheet();
    const pdf::Color colour = color_of(u.status);
    return {
        pdf::text_paragraph(label, centred(base.heading3, 11, BLUE1, 4, true)),
        pdf::text_paragraph(fixed(u.score, 1), centred(base.heading2, 20, colour, 2, true)),
        pdf::text_paragraph(method_label(u.method_label, tr),
                            centred(StyleSmall, 8, NEUTRAL, 4, false)),
        pdf::text_paragraph(tr.status(u.status),
                            centred(base.body_text, 10, colour, 2, true)),
    };
}

}  // namespace

Status cover_status(std::optional<Status> color, std::optional<Status> pattern) {
    // With two results neither unit's status is taken alone; a single result passes through
    // unchanged.
    if (color && pattern) return combine(*color, *pattern);
    if (color) return *color;
    if (pattern) return *pattern;
    throw std::invalid_argument("the cover needs a colour or a pattern result");
}

void generate_unified_cover(const std::filesystem::path& output_path,
                            const AnalysisSettings& config, const AnalysisContext& context,
                            const std::optional<CoverScore>& color,
                            const std::optional<CoverScore>& pattern) {
    // Worked out before any layout, so a call with neither result throws here and no file is
    // touched. The single-card branch further down relies on this when it dereferences `pattern`
    // after finding `color` absent.
    const Status decision = cover_status(color ? std::optional(color->status) : std::nullopt,
                                         pattern ? std::optional(pattern->status) : std::nullopt);

    const std::string& lang = config.report.report_lang.value;
    const Translator tr(lang, config.report.translate_all.value);
    // The default name is a word of the interface, not a person's.
    const std::string& given_operator = context.operator_name;
    // Just the exact word "Operator" goes through the translator; any other name is printed as it
    // was entered.
    const std::string operator_name =
        given_operator == "Operator" ? tr.kept("operator", given_operator) : given_operator;
    const std::string& illuminant = config.report.primary_illuminant.value;
    const LocalDateTime& ts = context.timestamp;
    const std::string& id = context.report_id;

    // The title names what was actually run, and it is used again below as the PDF's document
    // title.
    const std::string title = color && pattern ? tr("unified_report_title")
                              : color          ? tr("color_report_title")
                                               : tr("pattern_report_title");

    std::vector<pdf::BlockPtr> story;
    story.push_back(pdf::spacer(36));
    // A missing logo is no error: the picture and the gap beneath it are both left out, and the
    // title moves up.
    if (auto logo = pick_logo()) {
        story.push_back(pdf::Image::from_file(*logo, 144, 144));
        story.push_back(pdf::spacer(21.6));
    }
    story.push_back(pdf::text_paragraph(title, StyleTitle));
    story.push_back(pdf::spacer(10.8));
    story.push_back(pdf::text_paragraph(tr("cover_company"), StyleH2));
    story.push_back(pdf::spacer(5.76));
    // A copy, so the changes below do not reach other users of the small style.
    pdf::ParagraphStyle subtitle = StyleSmall;
    subtitle.font_name = PDF_FONT_REGULAR;
    subtitle.font_size = 9;
    subtitle.leading = 12;
    subtitle.text_color = NEUTRAL;
    subtitle.alignment = pdf::Align::Left;
    subtitle.italic = true;
    story.push_back(pdf::text_paragraph(tr("cover_subtitle"), subtitle));
    story.push_back(pdf::spacer(14.4));
    story.push_back(badge(tr("primary_illuminant") + ": " + illuminant, BLUE1));
    story.push_back(pdf::spacer(21.6));
    // An empty notice means there is nothing to warn of, and then neither the badge nor its spacer
    // is added.
    if (const std::string notice = draft_standard_notice(context, lang); !notice.empty()) {
        story.push_back(badge(notice, RED));
        story.push_back(pdf::spacer(10.8));
    }

    // Details table.
    std::vector<std::vector<pdf::Cell>> detail_rows{
        {tr("details"), ""},
        {tr("generated_on"), format_time(ts, "%Y-%m-%d %H:%M:%S")},
        {tr("operator"), operator_name},
        {tr("primary_illuminant"), illuminant},
        {tr("report_id"), id},
        {tr("software_version"), std::string(SOFTWARE_VERSION)},
    };
    // The four sources are appended in print order, and a source with nothing to say returns no
    // rows. The table's length therefore varies, which is why the styles below address its end as
    // -1 rather than by a fixed row.
    for (auto& [label, value] : colour_management_rows(context.color_management, lang))
        detail_rows.push_back({label, value});
    for (auto& [label, value] : lab_precision_rows(config, lang)) detail_rows.push_back({label, value});
    for (auto& [label, value] : work_detail_rows(config, context, lang)) detail_rows.push_back({label, value});
    for (auto& [label, value] : standard_rows(context, lang)) detail_rows.push_back({label, value});
    auto details =
        std::make_shared<pdf::Table>(std::move(detail_rows), std::vector<double>{144, 216});
    pdf::TableStyle ds;
    // Cells are given as {column, row} and -1 means the last one: {0, 0} to {-1, 0} is the heading
    // row, {0, 1} to {-1, -1} everything below it.
    ds.background({0, 0}, {-1, 0}, NEUTRAL_L)
        .text_color({0, 0}, {-1, 0}, pdf::colors::black)
        .font({0, 0}, {-1, 0}, PDF_FONT_BOLD, 10)
        .top_padding({0, 0}, {-1, 0}, 6)
        .bottom_padding({0, 0}, {-1, 0}, 6)
        .font({0, 1}, {-1, -1}, PDF_FONT_REGULAR, 9)
        .left_padding({0, 1}, {-1, -1}, 5)
        .right_padding({0, 1}, {-1, -1}, 5)
        .grid({0, 0}, {-1, -1}, 0.25, pdf::Color{0.8, 0.8, 0.8, 1})
        .valign({0, 0}, {-1, -1}, pdf::VAlign::Middle);
    // These are the time, illuminant and software version rows of the fixed block, which are
    // present on every cover. Rows appended from the helpers keep a plain ground; adding a fixed
    // row means revisiting this list.
    for (int r : {1, 3, 5}) ds.background({0, r}, {-1, r}, WHITESMOKE);
    details->set_style(ds);
    story.push_back(details);
    story.push_back(pdf::spacer(21.6));

    // Executive summary bar in the colour of the decision.
    const std::string bar_text = tr("executive_summary") + ": " + tr.status(decision);
    const pdf::Color bar_colour = color_of(decision);
    // The text and colour are captured by value because the drawing runs later, when the document
    // is built. The baseline lies 9 pt above the bar's lower edge, that is 19 pt down in a bar 28
    // pt high.
    story.push_back(std::make_shared<pdf::Drawable>(
        FRAME_WIDTH, 28, [bar_text, bar_colour](cairo_t* cr, double w, double h) {
            pdf::set_color(cr, bar_colour);
            cairo_rectangle(cr, 0, 0, w, h);
            cairo_fill(cr);
            pdf::draw_text(cr, bar_text, w / 2, h - 9, PDF_FONT_BOLD, 12, pdf::colors::white,
                           pdf::Align::Center);
        }));
    story.push_back(pdf::spacer(14.4));

    // Score cards: pattern left, colour right.
    std::shared_ptr<pdf::Table> cards;
    pdf::TableStyle cs;
    cs.valign({0, 0}, {-1, -1}, pdf::VAlign::Top).align({0, 0}, {-1, -1}, pdf::Align::Center);
    // Both cards share one row of two half-width cells, so the line after the first column becomes
    // the divider between them.
    if (color && pattern) {
        cards = std::make_shared<pdf::Table>(
            std::vector<std::vector<pdf::Cell>>{
                {score_card(tr("pattern_score_label"), *pattern, tr),
                 score_card(tr("color_score_label"), *color, tr)}},
            std::vector<double>{FRAME_WIDTH / 2, FRAME_WIDTH / 2});
        cs.line_after({0, 0}, {0, -1}, 0.5, NEUTRAL_L)
            .left_padding({0, 0}, {-1, -1}, 8)
            .right_padding({0, 0}, {-1, -1}, 8)
            .top_padding({0, 0}, {-1, -1}, 6)
            .bottom_padding({0, 0}, {-1, -1}, 6);
    } else {
        const std::string label = color ? tr("color_score_label") : tr("pattern_score_label");
        // A lone card takes the full frame width. Exactly one of the two results is present in
        // this branch.
        cards = std::make_shared<pdf::Table>(std::vector<std::vector<pdf::Cell>>{{score_card(
                                                 label, color ? *color : *pattern, tr)}},
                                             std::vector<double>{FRAME_WIDTH});
    }
    cards->set_style(cs);
    story.push_back(cards);

    // Passing no subtitle leaves the header with the kit variant's own. The page number is
    // suppressed when `merged_page_numbers` is set, so that the cover does not print a number of
    // its own.
    pdf::Document doc = make_document(make_header_footer(
        ts, std::nullopt, lang, KIT_DEFAULT, !config.report.merged_page_numbers.value));
    doc.title = title;
    doc.author = std::string(COMPANY_NAME);
    doc.build(output_path, story);
}

}  // namespace tintora::reports

#include "reports/findings.hpp"

#include <algorithm>
#include <string>

#include "reports/page_kit.hpp"
#include "reports/translations.hpp"

namespace tintora::reports {

namespace {

using pdf::Align;
using pdf::Color;
using pdf::VAlign;

constexpr double kMetricWidth = 0.72 * kFindingsWidth;  // 356.4
constexpr double kValueWidth = 0.28 * kFindingsWidth;   // 138.6
constexpr double kCardGap = 8;                          // space after each card
constexpr double kBadgeWidth = 80;
constexpr double kBadgeInner = kBadgeWidth - 2 * 10 - 0.5;  // less the insets, a hair to spare

pdf::ParagraphStyle text_style(bool bold, double size, double leading, Color color,
                               double before = 0, double after = 0) {
    pdf::ParagraphStyle s = pdf::default_styles().normal;
    s.font_name = bold ? pdf::fonts().bold : pdf::fonts().regular;
    s.font_size = size;
    s.leading = leading;
    s.text_color = color;
    s.space_before = before;
    s.space_after = after;
    s.alignment = Align::Left;
    return s;
}

struct BadgeLook {
    Color color;
    std::string label;
};

BadgeLook conclusion_badge(std::string_view status) {
    // The engine's verdict levels are the status words in lower case.
    const bool lower = std::none_of(status.begin(), status.end(),
                                    [](char c) { return c >= 'A' && c <= 'Z'; });
    if (const auto s = parse_status_any_case(status); s && lower)
        return {color_of(*s), status_word(*s)};
    if (status == "good") return {GREEN, "GOOD"};
    if (status == "warn") return {ORANGE, "WARNING"};
    if (status == "poor") return {RED, "POOR"};
    std::string upper(status);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return {NEUTRAL, pdf::escape(upper)};
}

// One finding as a card kept whole on a page: a strip in the level colour with the metric and
// the value, and a light body with the evaluation and the recommendation.
pdf::BlockPtr card(const Finding& f) {
    const Color accent = Color::hex(level_color(f.level.empty() ? "good" : f.level));
    const auto metric_style = text_style(true, 9.5, 13, pdf::colors::white);
    auto value_style = metric_style;
    // The value sits at the right edge of its strip; a paragraph fills its cell, so the
    // alignment has to live in its style.
    value_style.alignment = Align::Right;

    auto header = std::make_shared<pdf::Table>(
        std::vector<std::vector<pdf::Cell>>{
            {pdf::paragraph(f.metric, metric_style), pdf::paragraph(f.value, value_style)}},
        std::vector<double>{kMetricWidth, kValueWidth}, std::vector<double>{22});
    pdf::TableStyle hs;
    hs.background({0, 0}, {-1, -1}, accent)
        .valign({0, 0}, {-1, -1}, VAlign::Middle)
        .left_padding({0, 0}, {0, -1}, 10)
        .right_padding({-1, 0}, {-1, -1}, 10)
        .top_padding({0, 0}, {-1, -1}, 4)
        .bottom_padding({0, 0}, {-1, -1}, 4)
        .align({-1, 0}, {-1, -1}, Align::Right);
    header->set_style(hs);

    const auto eval_style = text_style(false, 8.5, 12, Color::hex("#2C3E50"), 2, 2);
    const auto rec_style = text_style(false, 8.5, 12, Color::hex("#555555"), 2, 2);
    auto body = std::make_shared<pdf::Table>(
        std::vector<std::vector<pdf::Cell>>{
            {pdf::paragraph(f.evaluation, eval_style)},
            {pdf::paragraph("<b>&gt;</b> " + f.recommendation, rec_style)}},
        std::vector<double>{kFindingsWidth});
    pdf::TableStyle bs;
    bs.background({0, 0}, {-1, -1}, Color::hex("#F8F9FA"))
        .left_padding({0, 0}, {-1, -1}, 10)
        .right_padding({0, 0}, {-1, -1}, 10)
        .top_padding({0, 0}, {-1, 0}, 6)
        .bottom_padding({0, -1}, {-1, -1}, 6)
        .line_below({0, 0}, {-1, 0}, 0.3, Color::hex("#E0E0E0"));
    body->set_style(bs);

    auto whole = std::make_shared<pdf::Table>(
        std::vector<std::vector<pdf::Cell>>{{pdf::BlockPtr(header)}, {pdf::BlockPtr(body)}},
        std::vector<double>{kFindingsWidth});
    pdf::TableStyle ws;
    ws.padding({0, 0}, {-1, -1}, 0).box({0, 0}, {-1, -1}, 0.5, Color::hex("#D5D8DC"));
    whole->set_style(ws);

    // A table row cannot break across pages, so a card taller than a page would lose the end
    // of its text. Such a card keeps its strip and lets the two texts flow as paragraphs.
    const double frame_height = PAGE_SIZE.height - MARGIN_T - MARGIN_B;
    if (whole->wrap(kFindingsWidth, frame_height).height + kCardGap <= frame_height)
        return pdf::keep_together({whole, pdf::spacer(kCardGap)});
    auto eval_flow = eval_style, rec_flow = rec_style;
    eval_flow.left_indent = eval_flow.right_indent = rec_flow.left_indent = rec_flow.right_indent =
        10;
    header->keep_with_next = true;
    return pdf::keep_together({header, pdf::paragraph(f.evaluation, eval_flow),
                               pdf::paragraph("<b>&gt;</b> " + f.recommendation, rec_flow),
                               pdf::spacer(kCardGap)});
}

}  // namespace

std::vector<pdf::BlockPtr> findings_blocks(const std::vector<Finding>& findings,
                                                        std::string_view conclusion_text,
                                                        std::string_view conclusion_status,
                                                        std::string_view section_title,
                                                        std::string_view lang, bool translate_all) {
    std::vector<pdf::BlockPtr> out;
    out.push_back(pdf::paragraph(std::string(section_title), StyleH1));
    // The spacer carries "keep with next" like the heading, so the heading travels with the
    // first card (or the conclusion) and is never left alone at the foot of a page.
    auto gap = pdf::spacer(6);
    gap->keep_with_next = true;
    out.push_back(std::move(gap));

    for (const Finding& f : findings) out.push_back(card(f));

    BadgeLook look = conclusion_badge(conclusion_status);
    if (const Translator tr(lang, translate_all); tr.all_turkish()) {
        std::string key = "conclusion_badge_";
        key += conclusion_status;
        const std::optional<Status> status = parse_status_any_case(look.label);
        look.label = tr(key, status ? tr.status(*status) : look.label);
    }
    auto badge_style = text_style(true, 10, 14, pdf::colors::white);
    badge_style.alignment = Align::Center;  // the badge cell is centred
    // "CONDITIONAL" is wider than the 60 pt inside the badge cell at 10 pt; rather than break
    // the word, a long label is set just small enough to fit on one line.
    const double label_width = pdf::text_width(look.label, badge_style.font_name, 10);
    if (label_width > kBadgeInner) {
        badge_style.font_size = std::max(6.0, 10 * kBadgeInner / label_width);
        badge_style.leading = badge_style.font_size * 1.4;
    }
    const auto body_style = text_style(false, 9, 13, Color::hex("#2C3E50"));
    auto table = std::make_shared<pdf::Table>(
        std::vector<std::vector<pdf::Cell>>{
            {pdf::paragraph(look.label, badge_style),
             pdf::paragraph(std::string(conclusion_text), body_style)}},
        std::vector<double>{kBadgeWidth, kFindingsWidth - kBadgeWidth});
    pdf::TableStyle ts;
    ts.background({0, 0}, {0, 0}, look.color)
        .background({1, 0}, {1, 0}, Color::hex("#F8F9FA"))
        .valign({0, 0}, {-1, -1}, VAlign::Middle)
        .left_padding({0, 0}, {-1, -1}, 10)
        .right_padding({0, 0}, {-1, -1}, 10)
        .top_padding({0, 0}, {-1, -1}, 8)
        .bottom_padding({0, 0}, {-1, -1}, 8)
        .box({0, 0}, {-1, -1}, 0.5, Color::hex("#D5D8DC"))
        .align({0, 0}, {0, 0}, Align::Center);
    table->set_style(ts);

    out.push_back(pdf::keep_together(
        {pdf::spacer(4), pdf::paragraph(Translator(lang, false, TextDomain::Recommendations)("title_conclusion"), StyleH2),
         pdf::spacer(4), table}));
    return out;
}

}  // namespace tintora::reports

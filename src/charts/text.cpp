// Text measurement and drawing with Pango.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "charts/detail.hpp"

namespace tintora::charts::detail {

namespace {

// Unhinted outlines and unrounded positions make text metrics independent of the resolution,
// so a layout measured once fits at any dpi and every thread renders the same pixels.
void configure(PangoContext* context) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
}

// Where a text goes: the upright box that encloses the rotated layout, plus the point draw() moves
// to before rotating. At zero rotation that point is the box's own top-left corner.
struct Placement {
    Rect box;
    double origin_x, origin_y;  // where the unrotated layout's top-left corner goes
};

// Alignment applies to the upright box around the rotated corners, not to the text's own edges. A
// 40 by 10 layout at 90 degrees spans x 0 to 10 and y -40 to 0, so centred on x = 100 with its
// bottom at y = 100 it gets the box (95, 60) to (105, 100) and the origin (95, 100).
Placement place_extent(const TextEngine::Extent& e, double x, double y, HAlign ha, VAlign va,
                       double rotation) {
    const double th = rotation * std::numbers::pi / 180.0;
    const double c = std::cos(th), s = std::sin(th);
    // Corners of the layout rotated counter-clockwise on screen (y grows downwards).
    const double cx[4] = {0, e.width, 0, e.width};
    const double cy[4] = {0, 0, e.height, e.height};
    double minx = 1e300, maxx = -1e300, miny = 1e300, maxy = -1e300;
    for (int i = 0; i < 4; ++i) {
        const double rx = cx[i] * c + cy[i] * s;
        const double ry = -cx[i] * s + cy[i] * c;
        minx = std::min(minx, rx), maxx = std::max(maxx, rx);
        miny = std::min(miny, ry), maxy = std::max(maxy, ry);
    }
    double left = x;
    if (ha == HAlign::Center) left = x - (maxx - minx) / 2;
    if (ha == HAlign::Right) left = x - (maxx - minx);
    double top = y;
    if (va == VAlign::Center) top = y - (maxy - miny) / 2;
    if (va == VAlign::Bottom) top = y - (maxy - miny);
    // The ascent only gives the baseline of level text, so at any other angle Baseline acts like
    // Bottom.
    if (va == VAlign::Baseline) top = rotation == 0 ? y - e.ascent : y - (maxy - miny);
    // The minima are the box corner relative to the layout's origin; subtracting them turns the
    // box position back into that origin.
    return {{left, top, left + (maxx - minx), top + (maxy - miny)}, left - minx, top - miny};
}

}  // namespace

TextEngine::TextEngine(cairo_t* cr) : context_(pango_cairo_create_context(cr)) {
    configure(context_);
}

TextEngine::~TextEngine() {
    if (context_) g_object_unref(context_);
}

// Keeps the same context but matches it to another cairo target, then applies the font options
// again so that text is laid out by the same rules.
void TextEngine::retarget(cairo_t* cr) {
    pango_cairo_update_context(cr, context_);
    configure(context_);
}

// The caller owns the returned layout and must release it with g_object_unref. Sizes below 0.5,
// including zero and negative ones, are raised to 0.5. Colour plays no part here; draw() sets it.
PangoLayout* TextEngine::layout_for(const std::string& text, const TextStyle& style) const {
    PangoLayout* layout = pango_layout_new(context_);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "DejaVu Sans");
    pango_font_description_set_weight(font, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(font, style.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // User units are points, so an absolute size in user units is the size in points.
    pango_font_description_set_absolute_size(font, std::max(0.5, style.size) * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // The length is in bytes, not characters, as Pango expects for UTF-8.
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    return layout;
}

TextEngine::Extent TextEngine::measure(const std::string& text, const TextStyle& style) const {
    if (text.empty()) return {};
    PangoLayout* layout = layout_for(text, style);
    PangoRectangle logical;
    // The logical rectangle is used rather than the ink, so the height follows the font's line and
    // not the letters that happen to occur.
    pango_layout_get_extents(layout, nullptr, &logical);
    const Extent e{logical.width / double(PANGO_SCALE), logical.height / double(PANGO_SCALE),
                   pango_layout_get_baseline(layout) / double(PANGO_SCALE)};
    g_object_unref(layout);
    return e;
}

// Gives the box that draw() would use for the same arguments, since both go through place_extent,
// so room can be checked before anything is painted.
Rect TextEngine::place(const std::string& text, const TextStyle& style, double x, double y,
                       HAlign ha, VAlign va, double rotation) const {
    if (text.empty()) return {};
    return place_extent(measure(text, style), x, y, ha, va, rotation).box;
}

void TextEngine::draw(cairo_t* cr, const std::string& text, const TextStyle& style, double x,
                      double y, HAlign ha, VAlign va, double rotation) const {
    if (text.empty()) return;
    // One layout serves both measuring and painting, which saves building a second one through
    // measure().
    PangoLayout* layout = layout_for(text, style);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const Extent e{logical.width / double(PANGO_SCALE), logical.height / double(PANGO_SCALE),
                   pango_layout_get_baseline(layout) / double(PANGO_SCALE)};
    const Placement p = place_extent(e, x, y, ha, va, rotation);
    const Color color = style.color.value_or(Color{0, 0, 0, 1});
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    // Translate must come before rotate, so that the text turns about its own top-left corner, as
    // place_extent assumed.
    cairo_translate(cr, p.origin_x, p.origin_y);
    // Positive angles turn clockwise in cairo when y grows downwards, hence the minus sign for
    // counter-clockwise rotation.
    cairo_rotate(cr, -rotation * std::numbers::pi / 180.0);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

}  // namespace tintora::charts::detail

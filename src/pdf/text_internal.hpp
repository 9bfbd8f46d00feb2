#pragma once
// Text plumbing shared by the engine's sources (not part of the public API).
#include <pango/pangocairo.h>

#include <memory>
#include <string>
#include <string_view>

#include "pdf/pdf.hpp"

namespace tintora::pdf::detail {

// Owning handles for GLib objects and Pango font descriptions.
struct GObjectUnref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
struct FontDescFree {
    void operator()(PangoFontDescription* d) const {
        if (d) pango_font_description_free(d);
    }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectUnref>;
using FontDescPtr = std::unique_ptr<PangoFontDescription, FontDescFree>;

// This thread's layout context: 72 units per inch (1 unit = 1 pt), no hinting, unrounded glyph
// positions, so measured and drawn text agree on a PDF surface.
PangoContext* thread_context();

// A font description for a font name at `size` points, optionally forced bold / italic.
FontDescPtr font_description(std::string_view font_name, double size, bool bold = false,
                             bool italic = false);

// Ascent and descent (positive, points) of a font at a size.
struct Metrics {
    double ascent = 0, descent = 0;
};
Metrics font_metrics(std::string_view font_name, double size);

// Baseline offset from the top of a line box `leading` high, centring the font's extent.
double baseline_in_line(const Metrics& m, double leading);

// A new layout on this thread's context.
LayoutPtr new_layout();

// `text` with invalid UTF-8 sequences replaced (Pango refuses such text entirely).
std::string valid_utf8(std::string_view text);

// Sets plain text on a layout (made valid UTF-8 first).
void set_plain_text(PangoLayout* layout, std::string_view text);

// Sets Pango markup on a layout; when Pango rejects it, `fallback_markup` (the text escaped)
// is used instead, so no paragraph is ever silently dropped.
void set_markup(PangoLayout* layout, const std::string& pango_markup,
                const std::string& fallback_markup);

// Converts the engine's paragraph markup to Pango markup (see Paragraph), collapsing runs of
// white space as flowing text does.
std::string to_pango_markup(std::string_view markup);

inline double from_pango(int v) {
    return static_cast<double>(v) / PANGO_SCALE;
}
inline int to_pango(double v) {
    return static_cast<int>(v * PANGO_SCALE + (v >= 0 ? 0.5 : -0.5));
}

PangoAlignment pango_align(Align a);

}  // namespace tintora::pdf::detail

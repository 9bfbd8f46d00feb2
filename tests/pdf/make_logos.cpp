// Draws the Tintora logos into static/images/ from the vector description below.
//
// Not part of the test programs; build and run it by hand when the mark changes:
//   g++ -std=c++20 -O2 tests/pdf/make_logos.cpp $(pkg-config --cflags --libs pangocairo) \
//       -o /tmp/make_logos && /tmp/make_logos static/images
//
// The mark: a rounded navy tile holding a "T" woven from threads — three weft threads form the
// bar, three warp threads the stem, passing over and under each other where they cross, with a
// green selvedge line under it (a passing sample). The wordmark reads "Tintora", and "by
// Corvanta" under it.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

struct Rgb {
    double r, g, b;
};
constexpr Rgb kNavy{0x1F / 255.0, 0x3A / 255.0, 0x56 / 255.0};
constexpr Rgb kBlue{0x29 / 255.0, 0x80 / 255.0, 0xB9 / 255.0};
constexpr Rgb kSky{0x8E / 255.0, 0xCB / 255.0, 0xF0 / 255.0};
constexpr Rgb kGreen{0x27 / 255.0, 0xAE / 255.0, 0x60 / 255.0};
constexpr Rgb kDark{0x2C / 255.0, 0x3E / 255.0, 0x50 / 255.0};
constexpr Rgb kGrey{0x7F / 255.0, 0x8C / 255.0, 0x8D / 255.0};

void rgb(cairo_t* cr, Rgb c, double a = 1) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, a);
}

void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The mark in a square of side s with its top-left corner at (x, y).
void draw_mark(cairo_t* cr, double x, double y, double s) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, s / 100.0, s / 100.0);  // design units: a 100 x 100 square

    // Tile with a soft diagonal light.
    cairo_pattern_t* tile = cairo_pattern_create_linear(0, 0, 100, 100);
    cairo_pattern_add_color_stop_rgb(tile, 0, kBlue.r, kBlue.g, kBlue.b);
    cairo_pattern_add_color_stop_rgb(tile, 1, kNavy.r, kNavy.g, kNavy.b);
    rounded(cr, 2, 2, 96, 96, 20);
    cairo_set_source(cr, tile);
    cairo_fill(cr);

    // Threads: the bar (weft) spans x 22..78 from y 22; the stem (warp) spans x 41..59 down to
    // y 74. Each is three threads 5 wide with 1.5 gaps; they cross over and under in turn.
    const double t = 5, gap = 1.5, cut = 1.4;
    auto weft = [&](int i) { return 22 + i * (t + gap); };  // top of weft thread i
    auto warp = [&](int j) { return 41 + j * (t + gap); };  // left of warp thread j
    auto warp_over = [](int i, int j) { return (i + j) % 2 == 0; };
    rgb(cr, {1, 1, 1});
    for (int i = 0; i < 3; ++i) {
        rounded(cr, 22, weft(i), 56, t, t / 2);
        cairo_fill(cr);
    }
    for (int j = 0; j < 3; ++j) {
        // Where the warp lies on top, the weft under it shows a small gap on each side.
        cairo_set_source(cr, tile);
        for (int i = 0; i < 3; ++i) {
            if (!warp_over(i, j)) continue;
            cairo_rectangle(cr, warp(j) - cut, weft(i) - 0.01, t + 2 * cut, t + 0.02);
            cairo_fill(cr);
        }
        rgb(cr, kSky);
        rounded(cr, warp(j), 22, t, 52, t / 2);
        cairo_fill(cr);
        // Where the weft lies on top, it runs on unbroken across the warp.
        rgb(cr, {1, 1, 1});
        for (int i = 0; i < 3; ++i) {
            if (warp_over(i, j)) continue;
            cairo_rectangle(cr, warp(j) - 0.01, weft(i), t + 0.02, t);
            cairo_fill(cr);
        }
    }
    cairo_pattern_destroy(tile);
    // Selvedge line: a passing sample.
    rgb(cr, kGreen);
    rounded(cr, 30, 81, 40, 4.5, 2.25);
    cairo_fill(cr);
    cairo_restore(cr);
}

// Draws `text` with its left edge at x and the top of its layout at y; returns its width.
double text(cairo_t* cr, const std::string& s, const char* font, double size_px, Rgb c, double x,
            double y, bool measure_only = false, double letter_spacing = 0) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* d = pango_font_description_from_string(font);
    pango_font_description_set_absolute_size(d, size_px * PANGO_SCALE);
    pango_layout_set_font_description(layout, d);
    if (letter_spacing != 0) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(
            attrs, pango_attr_letter_spacing_new(static_cast<int>(letter_spacing * PANGO_SCALE)));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(layout, s.c_str(), -1);
    PangoRectangle ink, logical;
    pango_layout_get_extents(layout, &ink, &logical);
    if (!measure_only) {
        rgb(cr, c);
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
    }
    pango_font_description_free(d);
    g_object_unref(layout);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

cairo_surface_t* canvas(int w, int h, cairo_t** cr) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    *cr = cairo_create(s);
    cairo_set_antialias(*cr, CAIRO_ANTIALIAS_BEST);
    return s;
}

bool save(cairo_surface_t* s, cairo_t* cr, const std::string& path) {
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.c_str());
    return ok;
}

const char* kWordFont = "Liberation Sans, DejaVu Sans Bold";
const char* kByFont = "Liberation Sans, DejaVu Sans";

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "static/images";
    bool ok = true;
    cairo_t* cr = nullptr;

    // Square mark, no name.
    cairo_surface_t* s = canvas(1024, 1024, &cr);
    draw_mark(cr, 112, 112, 800);
    ok &= save(s, cr, dir + "/logo_square_no_name_1024x1024.png");

    // Square mark with the name under it.
    s = canvas(1024, 1024, &cr);
    draw_mark(cr, 232, 70, 560);
    {
        const double w = text(cr, "Tintora", kWordFont, 190, kDark, 0, 0, true, -2);
        text(cr, "Tintora", kWordFont, 190, kDark, (1024 - w) / 2, 640, false, -2);
        const double bw = text(cr, "by Corvanta", kByFont, 70, kGrey, 0, 0, true, 4);
        text(cr, "by Corvanta", kByFont, 70, kGrey, (1024 - bw) / 2, 862, false, 4);
    }
    ok &= save(s, cr, dir + "/logo_square_with_name_1024x1024.png");

    // Footer logo, 2:1: the mark with the name stacked beside it.
    s = canvas(512, 256, &cr);
    draw_mark(cr, 8, 28, 200);
    {
        // The name fills the room right of the mark.
        const double room = 512 - 224 - 10;
        const double size = 96 * room / text(cr, "Tintora", kWordFont, 96, kDark, 0, 0, true, -1);
        text(cr, "Tintora", kWordFont, size, kDark, 222, 128 - size * 0.95, false, -1);
        text(cr, "by Corvanta", kByFont, size * 0.4, kGrey, 226, 136 + size * 0.12, false, 1);
    }
    ok &= save(s, cr, dir + "/logo_vertical_512x256.png");

    // Window icon fallback.
    s = canvas(256, 256, &cr);
    draw_mark(cr, 0, 0, 256);
    ok &= save(s, cr, dir + "/deslogo.png");
    return ok ? 0 : 1;
}

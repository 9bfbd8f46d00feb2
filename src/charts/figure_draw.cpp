// Figure drawing: artists, grid, frame, title, colour bar and legend on a Cairo context.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "charts/figure_detail.hpp"

namespace tintora::charts::detail {

// Multiplies the colour's own alpha by the artist's alpha, so a half-transparent colour (0.5) on
// an artist with alpha 0.5 is painted at 0.25. It sets the context's single source, so a fill and
// an outline in different colours need a call before each.
void set_color(cairo_t* cr, const Color& c, double alpha) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha);
}

namespace {

// Sets the dash pattern and the line cap together, with dash lengths scaled by the line width. A
// caller that wants another cap must set it after this call.
void set_dash(cairo_t* cr, LineStyle style, double width) {
    // The floor keeps the dash lengths above zero; cairo puts the context into an error state when
    // every dash length is zero.
    const double w = std::max(width, 0.1);
    switch (style) {
        case LineStyle::Dashed: {
            // A 2 point wide line gets 7.4 points on and 3.2 points off.
            const double d[] = {3.7 * w, 1.6 * w};
            cairo_set_dash(cr, d, 2, 0);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            break;
        }
        case LineStyle::Dotted: {
            const double d[] = {1.0 * w, 1.65 * w};
            cairo_set_dash(cr, d, 2, 0);
            // A square cap would lengthen each dot by half the width at both ends, so at width 1
            // the 1.65 gap would close to 0.65.
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            break;
        }
        case LineStyle::DashDot: {
            const double d[] = {6.4 * w, 1.6 * w, 1.0 * w, 1.6 * w};
            cairo_set_dash(cr, d, 4, 0);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            break;
        }
        default:
            // Solid lines clear the pattern explicitly because the dash persists in the context
            // from whatever was stroked before.
            cairo_set_dash(cr, nullptr, 0, 0);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    }
}

// A marker path centred at (x, y) whose extent is `size` points.
void marker_path(cairo_t* cr, Marker m, double x, double y, double size) {
    const double r = size / 2;
    switch (m) {
        case Marker::Circle:
            // Starts a sub-path so that cairo_arc does not join the circle to an existing current
            // point with a straight line.
            cairo_new_sub_path(cr);
            cairo_arc(cr, x, y, r, 0, 2 * std::numbers::pi);
            break;
        case Marker::Point:
            cairo_new_sub_path(cr);
            // A point is a circle of half the radius: size 6 gives r = 3 and a dot 3 points
            // across.
            cairo_arc(cr, x, y, r * 0.5, 0, 2 * std::numbers::pi);
            break;
        case Marker::Square:
            cairo_rectangle(cr, x - r, y - r, size, size);
            break;
        case Marker::TriangleUp:
            // Device y grows downwards, so the tip of the upward triangle is at y - r and its base
            // at y + r.
            cairo_move_to(cr, x, y - r);
            cairo_line_to(cr, x + r, y + r);
            cairo_line_to(cr, x - r, y + r);
            cairo_close_path(cr);
            break;
        case Marker::TriangleDown:
            cairo_move_to(cr, x, y + r);
            cairo_line_to(cr, x + r, y - r);
            cairo_line_to(cr, x - r, y - r);
            cairo_close_path(cr);
            break;
        case Marker::None:
            break;
    }
}

// Fills the marker path and, for a positive edge width, strokes the same path on top. Callers pass
// positions already converted to points and check first that the data is finite.
void draw_marker(cairo_t* cr, Marker m, double x, double y, double size, const Color& face,
                 const Color& edge, double edge_width, double alpha) {
    if (m == Marker::None || size <= 0) return;
    // Drops any path left in the context, which would otherwise be filled along with the marker.
    cairo_new_path(cr);
    marker_path(cr, m, x, y, size);
    set_color(cr, face, alpha);
    if (edge_width > 0) {
        // Keeps the path for the stroke below. The stroke is centred on the outline, so a circle
        // of size 6 with a 1 point edge ends up 7 points across.
        cairo_fill_preserve(cr);
        set_color(cr, edge, alpha);
        // Clears the dash that draw_line leaves behind for a dashed line; otherwise the marker
        // edges would be dashed too.
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_set_line_width(cr, edge_width);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_stroke(cr);
    } else {
        cairo_fill(cr);
    }
}

// Strokes the whole polyline as one path, then places the markers in a second pass so that no
// segment covers them. One stroke also keeps a translucent line even where its segments meet.
void draw_line(cairo_t* cr, const Geometry& g, const LineArt& l) {
    if (l.o.style != LineStyle::None && l.o.width > 0) {
        cairo_new_path(cr);
        // Tells whether the previous point was drawable. After a non-finite point the next finite
        // one starts a new sub-path: y = 1, NaN, 2, 3 leaves a lone move at the first point and
        // one segment between the last two.
        bool pen = false;
        for (std::size_t i = 0; i < l.x.size(); ++i) {
            if (!std::isfinite(l.x[i]) || !std::isfinite(l.y[i])) {
                pen = false;
                continue;
            }
            const double x = g.px(l.x[i]), y = g.py(l.y[i]);
            if (pen)
                cairo_line_to(cr, x, y);
            else
                cairo_move_to(cr, x, y);
            pen = true;
        }
        set_color(cr, l.color, l.o.alpha);
        cairo_set_line_width(cr, l.o.width);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        // Comes after the width is known because the dash lengths depend on it; the call also
        // picks the cap for the style.
        set_dash(cr, l.o.style, l.o.width);
        cairo_stroke(cr);
    }
    if (l.o.marker != Marker::None) {
        // The face falls back to the line colour and the edge falls back to the resolved face, so
        // setting just the face recolours the edge as well.
        const Color face = l.o.marker_face.value_or(l.color);
        const Color edge = l.o.marker_edge.value_or(face);
        for (std::size_t i = 0; i < l.x.size(); ++i)
            if (std::isfinite(l.x[i]) && std::isfinite(l.y[i]))
                draw_marker(cr, l.o.marker, g.px(l.x[i]), g.py(l.y[i]), l.o.marker_size, face, edge,
                            l.o.marker_edge_width, l.o.alpha);
    }
}

// Draws the bars first and the error bars in a second pass, so a neighbouring bar cannot cover an
// error bar. colors needs an entry for each bar, and so does yerr unless it is empty.
void draw_bars(cairo_t* cr, const Geometry& g, const BarArt& b) {
    cairo_set_dash(cr, nullptr, 0, 0);
    for (std::size_t i = 0; i < b.x.size(); ++i) {
        const double xa = g.px(b.x[i] - b.o.width / 2), xb = g.px(b.x[i] + b.o.width / 2);
        // Bars grow from the shared bottom. A negative height puts yb below ya on the page, which
        // is why the rectangle is built from minima and absolute differences.
        const double ya = g.py(b.o.bottom), yb = g.py(b.o.bottom + b.h[i]);
        // One NaN or infinite term makes the sum non-finite, so a single test covers the four
        // edges and the bar is skipped.
        if (!std::isfinite(xa + xb + ya + yb)) continue;
        cairo_new_path(cr);
        cairo_rectangle(cr, std::min(xa, xb), std::min(ya, yb), std::fabs(xb - xa),
                        std::fabs(yb - ya));
        set_color(cr, b.colors[i], b.o.alpha);
        if (b.o.edge_color && b.o.edge_width > 0) {
            cairo_fill_preserve(cr);
            set_color(cr, *b.o.edge_color, b.o.alpha);
            cairo_set_line_width(cr, b.o.edge_width);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
            cairo_stroke(cr);
        } else {
            cairo_fill(cr);
        }
    }
    if (b.o.yerr.empty()) return;
    // Error bars take their colour without the bar's alpha, so they stay solid over translucent
    // bars.
    set_color(cr, b.o.ecolor);
    cairo_set_line_width(cr, b.o.elinewidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    for (std::size_t i = 0; i < b.x.size(); ++i) {
        // The error is symmetric around the bar's end and its sign is ignored: bottom 0, height 5
        // and yerr -1 give a line from 4 to 6.
        const double top = b.o.bottom + b.h[i], e = std::fabs(b.o.yerr[i]);
        const double x = g.px(b.x[i]), y0 = g.py(top - e), y1 = g.py(top + e);
        if (!std::isfinite(x + y0 + y1)) continue;
        cairo_new_path(cr);
        cairo_move_to(cr, x, y0);
        cairo_line_to(cr, x, y1);
        // capsize is the reach to each side in points, so a capsize of 3 draws caps 6 points wide
        // at both ends.
        if (b.o.capsize > 0) {
            cairo_move_to(cr, x - b.o.capsize, y0);
            cairo_line_to(cr, x + b.o.capsize, y0);
            cairo_move_to(cr, x - b.o.capsize, y1);
            cairo_line_to(cr, x + b.o.capsize, y1);
        }
        cairo_stroke(cr);
    }
}

void draw_scatter(cairo_t* cr, const Geometry& g, const ScatterArt& s) {
    // The size option is an area in square points, so 36 gives a marker 6 points across. Negative
    // sizes become 0, which draw_marker then skips, instead of a NaN from the square root.
    const double size = std::sqrt(std::max(0.0, s.o.size));
    const Color edge = s.o.edge_color.value_or(s.color);
    for (std::size_t i = 0; i < s.x.size(); ++i) {
        if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) continue;
        draw_marker(cr, s.o.marker, g.px(s.x[i]), g.py(s.y[i]), size, s.color, edge, s.o.edge_width,
                    s.o.alpha);
    }
}

// Works in points after converting both ends, so shrink and head size do not depend on the data
// scale. The shaft is shortened first and the head is then built back from the new tip.
void draw_arrow(cairo_t* cr, const Geometry& g, const ArrowArt& a) {
    double x0 = g.px(a.x0), y0 = g.py(a.y0), x1 = g.px(a.x1), y1 = g.py(a.y1);
    const double len = std::hypot(x1 - x0, y1 - y0);
    // Written as a negation so that a NaN length returns as well. With shrink 2, an arrow 4 points
    // long is dropped and one of 10 points keeps 6.
    if (!(len > 2 * a.o.shrink)) return;
    const double ux = (x1 - x0) / len, uy = (y1 - y0) / len;
    x0 += ux * a.o.shrink, y0 += uy * a.o.shrink;
    x1 -= ux * a.o.shrink, y1 -= uy * a.o.shrink;
    set_color(cr, a.o.color);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_set_line_width(cr, a.o.width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_new_path(cr);
    // (hx, hy) is the middle of the head's base and (nx, ny) the offset from there to a corner, so
    // the base is twice head_width wide. For an arrow pointing right to (100, 50) with head length
    // 4 and width 2, the base is at (96, 50) and the corners at (96, 52) and (96, 48).
    const double hx = x1 - ux * a.o.head_length, hy = y1 - uy * a.o.head_length;
    const double nx = -uy * a.o.head_width, ny = ux * a.o.head_width;
    // The filled head gets a shaft that ends at its base, so the square end of the shaft does not
    // stick out beside the tip.
    if (a.o.style == "-|>") {
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, hx, hy);
        cairo_stroke(cr);
        cairo_move_to(cr, x1, y1);
        cairo_line_to(cr, hx + nx, hy + ny);
        cairo_line_to(cr, hx - nx, hy - ny);
        cairo_close_path(cr);
        cairo_fill_preserve(cr);
        // The outline in the same colour makes the head larger than the bare triangle by about
        // half the line width on each side.
        cairo_stroke(cr);
        return;
    }
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    // The open head is a V through the tip, stroked together with the shaft. Any other style
    // string leaves a plain line.
    if (a.o.style == "->") {
        cairo_move_to(cr, hx + nx, hy + ny);
        cairo_line_to(cr, x1, y1);
        cairo_line_to(cr, hx - nx, hy - ny);
    }
    cairo_stroke(cr);
}

// Converts the value on one axis and takes the other coordinates from the box edges, so the line
// spans the panel whatever the limits are.
void draw_refline(cairo_t* cr, const Geometry& g, const RefLineArt& r) {
    cairo_new_path(cr);
    if (r.horizontal) {
        const double y = g.py(r.value);
        cairo_move_to(cr, g.box.x0, y);
        cairo_line_to(cr, g.box.x1, y);
    } else {
        const double x = g.px(r.value);
        cairo_move_to(cr, x, g.box.y0);
        cairo_line_to(cr, x, g.box.y1);
    }
    set_color(cr, r.o.color, r.o.alpha);
    cairo_set_line_width(cr, r.o.width);
    set_dash(cr, r.o.style, r.o.width);
    // Has to follow set_dash, which selects a square cap for solid lines; with the butt cap the
    // line ends exactly at the box edge.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
}

// Straight-alpha BGRA → a premultiplied Cairo surface (which owns a copy of the pixels).
cairo_surface_t* to_surface(const cv::Mat& bgra) {
    // The caller owns the returned surface and must destroy it once it has been painted.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bgra.cols, bgra.rows);
    // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards,
    // so that it does not use stale cached contents.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    // Rows are addressed through cairo's stride, which may be longer than 4 bytes times the width.
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < bgra.rows; ++y) {
        const cv::Vec4b* src = bgra.ptr<cv::Vec4b>(y);
        unsigned char* dst = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < bgra.cols; ++x) {
            // Cairo expects colour channels already multiplied by alpha. Adding 127 before the
            // division rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100. The
            // byte order B, G, R, A is that of ARGB32 on a little-endian machine.
            const unsigned a = src[x][3];
            for (int c = 0; c < 3; ++c)
                dst[4 * x + c] = static_cast<unsigned char>((src[x][c] * a + 127) / 255);
            dst[4 * x + 3] = static_cast<unsigned char>(a);
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

void draw_image(cairo_t* cr, const Geometry& g, const ImageArt& img, double device_scale) {
    // Pixel (u, v) covers data [u - 0.5, u + 0.5] × [v - 0.5, v + 0.5].
    const double left = g.px(-0.5), right = g.px(img.cols() - 0.5);
    // Row 0 lies at data y = -0.5 to 0.5, and the direction of the y scale decides whether that is
    // the upper or the lower edge. So top may be larger than bottom here.
    const double top = g.py(-0.5), bottom = g.py(img.rows() - 0.5);
    // The size in device pixels, not points, decides whether the picture has more detail than its
    // place can show.
    const double dev_w = std::fabs(right - left) * device_scale;
    const double dev_h = std::fabs(bottom - top) * device_scale;
    // Both directions must shrink; a picture squeezed in one direction and stretched in the other
    // is painted from its full pixels.
    const bool shrink = dev_w < img.cols() && dev_h < img.rows();
    // At least one pixel each way, since cv::resize rejects an empty target size.
    const cv::Size target(std::max(1, static_cast<int>(std::lround(dev_w))),
                          std::max(1, static_cast<int>(std::lround(dev_h))));
    // A picture larger than its place is area-averaged first: a multi-megapixel picture drawn a
    // few inches wide stays smooth and costs one pass. Matrices are averaged before the colour
    // map (data is resampled, not its colours), unless non-finite cells would spread.
    cv::Mat pixels;
    if (img.mapped) {
        cv::Mat values = img.values;
        if (shrink && img.all_finite) cv::resize(values, values, target, 0, 0, cv::INTER_AREA);
        pixels = map_values(values, img.o.cmap, img.vmin, img.vmax, img.o.alpha);
        // With non-finite cells the colours are averaged instead of the data, because a single NaN
        // would turn every averaged cell that includes it into NaN.
        if (shrink && !img.all_finite) cv::resize(pixels, pixels, target, 0, 0, cv::INTER_AREA);
    } else {
        pixels = img.bgra;
        if (shrink) cv::resize(pixels, pixels, target, 0, 0, cv::INTER_AREA);
    }
    cairo_surface_t* surface = to_surface(pixels);
    // The save and restore pair undoes the clip, the translation, the scale and the source, so the
    // next artist works in points again.
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, std::min(left, right), std::min(top, bottom), std::fabs(right - left),
                    std::fabs(bottom - top));
    cairo_clip(cr);
    cairo_translate(cr, left, top);
    // The factors map pixels to points and may be negative. When row 0 belongs at the bottom,
    // bottom - top is below zero and the picture is flipped while it is painted.
    cairo_scale(cr, (right - left) / pixels.cols, (bottom - top) / pixels.rows);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    // An averaged picture is already close to device size and is smoothed; otherwise nearest keeps
    // matrix cells as sharp rectangles.
    cairo_pattern_set_filter(pattern, shrink ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
    // Repeats the border pixels beyond the edge, so the outer rim does not blend into
    // transparency.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

// Data coordinates go through the axis scales, while the other mode takes fractions of the box
// with y counted upwards, so y = 1 is the top edge. resolve() repeats this arithmetic to measure
// the text, so both must change together.
void draw_text_art(cairo_t* cr, const Geometry& g, const TextArt& t, const TextEngine& te) {
    const double ax = t.o.coords == Coords::Data ? g.px(t.x) : g.box.x0 + t.x * g.box.width();
    const double ay = t.o.coords == Coords::Data ? g.py(t.y) : g.box.y1 - t.y * g.box.height();
    if (!std::isfinite(ax) || !std::isfinite(ay)) return;
    // The offsets are in points, and offset_y is subtracted so that a positive value moves the
    // text up.
    te.draw(cr, t.text, t.o.style, ax + t.o.offset_x, ay - t.o.offset_y, t.o.ha, t.o.va,
            t.o.rotation);
}

// Lines run through the tick positions found by the layout. With the axis switched off those lists
// stay empty, so no grid appears even when one is set.
void draw_grid(cairo_t* cr, const Geometry& g, const Axes::Impl& a) {
    auto stroke = [&](const GridOptions& o) {
        set_color(cr, o.color, o.alpha);
        cairo_set_line_width(cr, o.width);
        set_dash(cr, o.style, o.width);
        // Overrides the cap chosen by set_dash, as in draw_refline.
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_stroke(cr);
    };
    if (a.grid_x) {
        cairo_new_path(cr);
        for (double t : g.xt.pos) {
            const double x = g.px(t);
            cairo_move_to(cr, x, g.box.y0);
            cairo_line_to(cr, x, g.box.y1);
        }
        stroke(*a.grid_x);
    }
    if (a.grid_y) {
        cairo_new_path(cr);
        for (double t : g.yt.pos) {
            const double y = g.py(t);
            cairo_move_to(cr, g.box.x0, y);
            cairo_line_to(cr, g.box.x1, y);
        }
        stroke(*a.grid_y);
    }
}

void draw_frame(cairo_t* cr, const Geometry& g, const Axes::Impl& a, const TextEngine& te) {
    // Skips the spines, ticks, tick labels, offsets and axis labels together; the title is drawn
    // separately and stays.
    if (!a.axis_on) return;
    const Rect& b = g.box;
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_set_line_width(cr, kSpineWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_new_path(cr);
    cairo_rectangle(cr, b.x0, b.y0, b.width(), b.height());
    cairo_stroke(cr);
    // Butt caps make each tick end exactly kTickLength outside the box; square caps would add half
    // the line width.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_new_path(cr);
    for (double t : g.xt.pos) {
        const double x = g.px(t);
        cairo_move_to(cr, x, b.y1);
        cairo_line_to(cr, x, b.y1 + kTickLength);
    }
    for (double t : g.yt.pos) {
        const double y = g.py(t);
        cairo_move_to(cr, b.x0, y);
        cairo_line_to(cr, b.x0 - kTickLength, y);
    }
    cairo_stroke(cr);
    const TextStyle xs{.size = a.xtick_size}, ys{.size = a.ytick_size};
    // The anchors, alignments and rotations from here on repeat those that resolve() used for
    // measuring. If one side changes alone, the measured boxes no longer match the text and the
    // tight layout leaves wrong margins.
    const HAlign xha = a.xtick_ha.value_or(HAlign::Center);
    for (std::size_t i = 0; i < g.xt.pos.size(); ++i)
        te.draw(cr, g.xt.labels[i], xs, g.px(g.xt.pos[i]), b.y1 + kTickLength + kTickPad, xha,
                VAlign::Top, a.xtick_rotation);
    for (std::size_t i = 0; i < g.yt.pos.size(); ++i)
        te.draw(cr, g.yt.labels[i], ys, b.x0 - kTickLength - kTickPad, g.py(g.yt.pos[i]),
                HAlign::Right, VAlign::Center, a.ytick_rotation);
    // The offset text is anchored at the corner of the box measured in the layout, so it sits
    // below the lowest tick label.
    if (!g.xt.offset.empty())
        te.draw(cr, g.xt.offset, xs, g.xoffset_box.x1, g.xoffset_box.y0, HAlign::Right, VAlign::Top,
                0);
    if (!g.yt.offset.empty())
        te.draw(cr, g.yt.offset, ys, g.yoffset_box.x0, g.yoffset_box.y1, HAlign::Left,
                VAlign::Bottom, 0);
    te.draw(cr, a.xlabel, a.xlabel_s, (b.x0 + b.x1) / 2, g.xlabel_y, HAlign::Center, VAlign::Top,
            0);
    te.draw(cr, a.ylabel, a.ylabel_s, g.ylabel_x, (b.y0 + b.y1) / 2, HAlign::Right, VAlign::Center,
            90);
}

// title_y already allows for the padding and the y offset text. Bottom alignment makes a taller
// title grow upwards, away from the box.
void draw_title(cairo_t* cr, const Geometry& g, const Axes::Impl& a, const TextEngine& te) {
    if (a.title.empty()) return;
    const TextStyle ts{.size = a.title_o.size, .bold = a.title_o.bold};
    const double x = a.title_o.loc == HAlign::Left    ? g.box.x0
                     : a.title_o.loc == HAlign::Right ? g.box.x1
                                                      : (g.box.x0 + g.box.x1) / 2;
    te.draw(cr, a.title, ts, x, g.title_y, a.title_o.loc, VAlign::Bottom, 0);
}

void draw_colorbar(cairo_t* cr, const Geometry& g, const Axes::Impl& a, const TextEngine& te,
                   double device_scale) {
    if (!g.has_cb) return;
    const auto& o = *a.colorbar;
    // colorbar_image must be the index of an image in artists; std::get throws if another kind of
    // artist is stored there.
    const auto& img = std::get<ImageArt>(a.artists[a.colorbar_image]);
    const auto table = colormap_table(img.o.cmap);
    // One column of 256 pixels with the highest value first, because row 0 is painted at the top:
    // row 0 takes table[255] and row 255 takes table[0].
    cv::Mat strip(256, 1, CV_8UC4);
    for (int i = 0; i < 256; ++i) {
        const Color& c = table[255 - i];
        strip.at<cv::Vec4b>(i, 0) =
            cv::Vec4b(static_cast<std::uint8_t>(std::lround(c.b * 255)),
                      static_cast<std::uint8_t>(std::lround(c.g * 255)),
                      static_cast<std::uint8_t>(std::lround(c.r * 255)), 255);
    }
    (void)device_scale;
    cairo_surface_t* surface = to_surface(strip);
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, g.cb.x0, g.cb.y0, g.cb.width(), g.cb.height());
    cairo_clip(cr);
    cairo_translate(cr, g.cb.x0, g.cb.y0);
    // Stretches the single pixel column to the bar's width and the 256 rows to its height.
    cairo_scale(cr, g.cb.width(), g.cb.height() / 256.0);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);

    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_set_line_width(cr, kSpineWidth);
    cairo_new_path(cr);
    cairo_rectangle(cr, g.cb.x0, g.cb.y0, g.cb.width(), g.cb.height());
    cairo_stroke(cr);
    Scale s{img.vmin, img.vmax};
    // A constant image has no range to divide by, so it is opened by 5 % each way: 5 becomes 4.75
    // to 5.25, and 0 becomes -0.05 to 0.05. resolve() picked the ticks with the same rule, and the
    // two must agree.
    if (!(s.hi > s.lo))
        s = {s.lo - (s.lo == 0 ? 0.05 : 0.05 * std::fabs(s.lo)),
             s.lo + (s.lo == 0 ? 0.05 : 0.05 * std::fabs(s.lo))};
    const TextStyle ts{.size = o.tick_size};
    cairo_new_path(cr);
    for (double v : g.cbt.pos) {
        // Values rise from the bottom edge: in a range of 0 to 10 on a bar 200 points high, 2.5
        // sits 50 points above y1.
        const double y = g.cb.y1 - (v - s.lo) / (s.hi - s.lo) * g.cb.height();
        cairo_move_to(cr, g.cb.x1, y);
        cairo_line_to(cr, g.cb.x1 + kTickLength, y);
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
    for (std::size_t i = 0; i < g.cbt.pos.size(); ++i) {
        const double y = g.cb.y1 - (g.cbt.pos[i] - s.lo) / (s.hi - s.lo) * g.cb.height();
        te.draw(cr, g.cbt.labels[i], ts, g.cb.x1 + kTickLength + kTickPad, y, HAlign::Left,
                VAlign::Center, 0);
    }
    if (!g.cbt.offset.empty())
        te.draw(cr, g.cbt.offset, ts, g.cb.x0, g.cb.y0 - 2, HAlign::Left, VAlign::Bottom, 0);
    te.draw(cr, o.label, o.label_style, g.cb_label_x, (g.cb.y0 + g.cb.y1) / 2, HAlign::Left,
            VAlign::Center, 90);
}

// Paints the box that resolve() placed, then one handle and label per entry. The shape is computed
// again from the same entries and options, so rows and columns fit that box.
void draw_legend(cairo_t* cr, const Geometry& g, const Axes::Impl& a, const TextEngine& te) {
    if (!a.legend || g.legend.empty()) return;
    const LegendOptions& o = *a.legend;
    const LegendMetrics m(o.font_size);
    const LegendShape s = legend_shape(g.legend, o, te);
    const Rect& r = g.legend_box;
    if (o.frame) {
        const double rad = 0.2 * m.fs;
        cairo_new_path(cr);
        cairo_new_sub_path(cr);
        // Four quarter circles, one per corner; cairo_arc joins each to the end of the one before
        // with a straight line, which forms the sides.
        cairo_arc(cr, r.x1 - rad, r.y0 + rad, rad, -std::numbers::pi / 2, 0);
        cairo_arc(cr, r.x1 - rad, r.y1 - rad, rad, 0, std::numbers::pi / 2);
        cairo_arc(cr, r.x0 + rad, r.y1 - rad, rad, std::numbers::pi / 2, std::numbers::pi);
        cairo_arc(cr, r.x0 + rad, r.y0 + rad, rad, std::numbers::pi, 1.5 * std::numbers::pi);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, 0.8, 0.8, 0.8, 0.8);
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);
    }
    const TextStyle ts{.size = o.font_size};
    double col_x = r.x0 + m.borderpad;
    for (std::size_t i = 0; i < g.legend.size(); ++i) {
        // Entries fill one column before the next: 5 entries in 2 columns give 3 rows, so entry 3
        // starts column 1 at row 0.
        const int col = static_cast<int>(i) / s.rows, row = static_cast<int>(i) % s.rows;
        // Advances once per column, at its first row, by the previous column's width plus the
        // spacing.
        if (row == 0 && col > 0) col_x += s.col_width[col - 1] + m.columnspacing;
        // The middle of the row. With font size 10 and rows 10 high, row 1 is centred at 4 + 15 +
        // 5 = 24 points below the box top.
        const double cy =
            r.y0 + m.borderpad + row * (s.row_height + m.labelspacing) + s.row_height / 2;
        const double hx0 = col_x, hx1 = col_x + m.handlelength, hcx = (hx0 + hx1) / 2;
        // The entry points into the axes' own artist list, so that list must not change between
        // layout and drawing.
        const Artist& art = *g.legend[i].artist;
        if (const auto* l = std::get_if<LineArt>(&art)) {
            if (l->o.style != LineStyle::None) {
                cairo_new_path(cr);
                cairo_move_to(cr, hx0, cy);
                cairo_line_to(cr, hx1, cy);
                set_color(cr, l->color, l->o.alpha);
                cairo_set_line_width(cr, l->o.width);
                set_dash(cr, l->o.style, l->o.width);
                cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
                cairo_stroke(cr);
            }
            const Color face = l->o.marker_face.value_or(l->color);
            draw_marker(cr, l->o.marker, hcx, cy, l->o.marker_size, face,
                        l->o.marker_edge.value_or(face), l->o.marker_edge_width, l->o.alpha);
        } else if (const auto* rl = std::get_if<RefLineArt>(&art)) {
            cairo_new_path(cr);
            cairo_move_to(cr, hx0, cy);
            cairo_line_to(cr, hx1, cy);
            set_color(cr, rl->o.color, rl->o.alpha);
            cairo_set_line_width(cr, rl->o.width);
            set_dash(cr, rl->o.style, rl->o.width);
            cairo_stroke(cr);
        } else if (const auto* b = std::get_if<BarArt>(&art)) {
            cairo_new_path(cr);
            cairo_rectangle(cr, hx0, cy - m.handleheight / 2, m.handlelength, m.handleheight);
            // One patch stands for the whole series and takes the colour of its first bar.
            set_color(cr, b->colors.empty() ? Color{} : b->colors[0], b->o.alpha);
            if (b->o.edge_color && b->o.edge_width > 0) {
                cairo_fill_preserve(cr);
                set_color(cr, *b->o.edge_color, b->o.alpha);
                cairo_set_dash(cr, nullptr, 0, 0);
                cairo_set_line_width(cr, b->o.edge_width);
                cairo_stroke(cr);
            } else {
                cairo_fill(cr);
            }
        } else if (const auto* sc = std::get_if<ScatterArt>(&art)) {
            // Takes the square root of the area as draw_scatter does, so the legend marker matches
            // those in the plot.
            draw_marker(cr, sc->o.marker, hcx, cy, std::sqrt(std::max(0.0, sc->o.size)), sc->color,
                        sc->o.edge_color.value_or(sc->color), sc->o.edge_width, sc->o.alpha);
        }
        te.draw(cr, g.legend[i].label, ts, hx1 + m.handletextpad, cy, HAlign::Left, VAlign::Center,
                0);
    }
}

}  // namespace

// Needs a Geometry resolved from the same axes, since it trusts the stored boxes, ticks and label
// positions. Title, colour bar and legend come after the sorted items and so lie on top of them.
void draw_axes(cairo_t* cr, const Geometry& g, const Axes::Impl& a, const TextEngine& te,
               double device_scale) {
    // Axes background, then the artists in z order (grid at 1.5, spines and ticks at 2.5).
    if (a.axis_on) {
        cairo_new_path(cr);
        cairo_rectangle(cr, g.box.x0, g.box.y0, g.box.width(), g.box.height());
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
    }
    struct Item {
        double z;
        int index;  // -1 grid, -2 frame
    };
    std::vector<Item> items;
    for (std::size_t i = 0; i < a.artists.size(); ++i)
        items.push_back({zorder_of(a.artists[i]), static_cast<int>(i)});
    // Grid and frame are sorted in as marker entries, which lets an artist with a z below 1.5 lie
    // under the grid and one above 2.5 cover the spines.
    items.push_back({1.5, -1});
    items.push_back({2.5, -2});
    // The stable sort keeps artists of equal z in the order they were added, and puts an artist at
    // exactly 1.5 before the grid because the grid was appended later.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& x, const Item& y) { return x.z < y.z; });
    for (const Item& it : items) {
        if (it.index == -1) {
            cairo_save(cr);
            cairo_rectangle(cr, g.box.x0, g.box.y0, g.box.width(), g.box.height());
            cairo_clip(cr);
            draw_grid(cr, g, a);
            cairo_restore(cr);
            continue;
        }
        if (it.index == -2) {
            // Not clipped, since ticks and labels lie outside the box.
            draw_frame(cr, g, a, te);
            continue;
        }
        const Artist& art = a.artists[it.index];
        cairo_save(cr);
        const auto* text = std::get_if<TextArt>(&art);
        // Everything but text is confined to the box; text is confined when its clip option is
        // set.
        if (!text || text->o.clip) {
            cairo_new_path(cr);
            cairo_rectangle(cr, g.box.x0, g.box.y0, g.box.width(), g.box.height());
            cairo_clip(cr);
        }
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, LineArt>)
                    draw_line(cr, g, v);
                else if constexpr (std::is_same_v<T, BarArt>)
                    draw_bars(cr, g, v);
                else if constexpr (std::is_same_v<T, ScatterArt>)
                    draw_scatter(cr, g, v);
                else if constexpr (std::is_same_v<T, ArrowArt>)
                    draw_arrow(cr, g, v);
                else if constexpr (std::is_same_v<T, RefLineArt>)
                    draw_refline(cr, g, v);
                else if constexpr (std::is_same_v<T, TextArt>)
                    draw_text_art(cr, g, v, te);
                else if constexpr (std::is_same_v<T, ImageArt>)
                    draw_image(cr, g, v, device_scale);
            },
            art);
        // Ends the clip before the value labels, which may reach past the box.
        cairo_restore(cr);
        // Value labels are annotations: never clipped, drawn with their bars.
        if (const auto* b = std::get_if<BarArt>(&art); b && b->o.value_label_decimals) {
            for (std::size_t i = 0; i < b->x.size(); ++i) {
                const ValueLabelAnchor at = value_label_anchor(g, *b, i);
                te.draw(cr, format_number(b->h[i], *b->o.value_label_decimals),
                        b->o.value_label_style, g.px(b->x[i]), at.y, HAlign::Center, at.valign, 0);
            }
        }
    }
    draw_title(cr, g, a, te);
    draw_colorbar(cr, g, a, te, device_scale);
    draw_legend(cr, g, a, te);
}

}  // namespace tintora::charts::detail

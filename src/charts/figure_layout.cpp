// Figure layout: data limits, ticks, decorations, legend placement and the tight layout.
#include <algorithm>
#include <cmath>
#include <limits>

#include "charts/figure_detail.hpp"

namespace tintora::charts::detail {

namespace {

// Data limits with 5 % margins that never cross a sticky edge lying on the data limit.
std::pair<double, double> finish_limits(const Limits& l) {
    // No finite data was added, so lo is still above hi; the axis then shows 0 to 1.
    if (!l.valid()) return {0.0, 1.0};
    double lo = l.lo, hi = l.hi;
    // A single value has no width to take a margin from, so it is opened first: 4 becomes 3.8 to
    // 4.2, and the margin below makes that 3.78 to 4.22. Zero needs a fixed step because 5 % of it
    // is nothing.
    if (hi - lo <= 0) {
        const double d = lo == 0 ? 0.05 : 0.05 * std::fabs(lo);
        lo -= d, hi += d;
    }
    const double m = (hi - lo) * kMargin;
    double new_lo = lo - m, new_hi = hi + m;
    // A sticky value at or beyond the data limit but inside the margin becomes the limit. Bars
    // from 0 to 10 would get -0.5 to 10.5; the sticky 0 pulls the lower end back to 0. With data
    // down to -3, the same 0 has no effect.
    for (double s : l.sticky) {
        if (s <= lo && s > new_lo) new_lo = s;
        if (s >= hi && s < new_hi) new_hi = s;
    }
    return {new_lo, new_hi};
}

// One image with equal aspect is enough to fix the box shape for the whole panel.
bool equal_aspect(const Axes::Impl& a) {
    for (const auto& art : a.artists)
        if (const auto* img = std::get_if<ImageArt>(&art); img && img->o.aspect == Aspect::Equal)
            return true;
    return false;
}

// Collects the extent of what will be drawn into lx and ly, along with the sticky edges. Arrows
// and texts match no branch, so they do not widen the axes.
void data_limits(const Axes::Impl& a, Limits& lx, Limits& ly, bool& y_inverted) {
    y_inverted = false;
    for (const auto& art : a.artists) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, LineArt> || std::is_same_v<T, ScatterArt>) {
                    for (std::size_t i = 0; i < v.x.size(); ++i) {
                        // A point counts when both coordinates are finite, as in drawing; an x
                        // whose y is NaN does not stretch the x axis.
                        if (!std::isfinite(v.x[i]) || !std::isfinite(v.y[i])) continue;
                        lx.add(v.x[i]);
                        ly.add(v.y[i]);
                    }
                } else if constexpr (std::is_same_v<T, BarArt>) {
                    for (std::size_t i = 0; i < v.x.size(); ++i) {
                        lx.add(v.x[i] - v.o.width / 2);
                        lx.add(v.x[i] + v.o.width / 2);
                        const double top = v.o.bottom + v.h[i];
                        const double err = v.o.yerr.empty() ? 0.0 : std::fabs(v.o.yerr[i]);
                        ly.add(v.o.bottom);
                        // The error widens the range on the side the bar points to: bottom 0,
                        // height -3 and error 1 reach down to -4.
                        ly.add(top + (top >= v.o.bottom ? err : -err));
                    }
                    // Lets the bars stand on the axis edge without a gap when the baseline is the
                    // data limit.
                    ly.sticky.push_back(v.o.bottom);
                } else if constexpr (std::is_same_v<T, RefLineArt>) {
                    (v.horizontal ? ly : lx).add(v.value);
                } else if constexpr (std::is_same_v<T, ImageArt>) {
                    const double w = v.cols(), h = v.rows();
                    // Cells are centred on whole numbers, so 4 columns cover -0.5 to 3.5.
                    lx.add(-0.5), lx.add(w - 0.5), ly.add(-0.5), ly.add(h - 0.5);
                    // Both edges are sticky, so a picture that sets the limits fills the box
                    // without a margin.
                    lx.sticky.insert(lx.sticky.end(), {-0.5, w - 0.5});
                    ly.sticky.insert(ly.sticky.end(), {-0.5, h - 0.5});
                    if (v.o.origin_upper) y_inverted = true;
                }
            },
            art);
    }
}

// Estimates how many tick intervals fit, allowing three font sizes per label along x, where labels
// lie side by side, and two along y. At font size 10, an x axis 120 points long gives 4 and one of
// 300 points is capped at 9.
int tick_bins(double length, double font_size, bool x_axis) {
    const double space = length / (font_size * (x_axis ? 3.0 : 2.0));
    return std::clamp(static_cast<int>(space), 1, 9);
}

// Returns positions with one label each, which the drawing relies on when it indexes both lists
// together. The offset is filled by format_ticks, so it stays empty with custom labels.
Ticks make_ticks(const std::optional<std::vector<double>>& fixed,
                 const std::vector<std::string>& fixed_labels, const Scale& s, int bins) {
    Ticks t;
    // An inverted axis has lo above hi; the comparisons below need them in order.
    const double lo = std::min(s.lo, s.hi), hi = std::max(s.lo, s.hi);
    // A tick meant to sit exactly on a limit may miss it by a rounding error, and this keeps it.
    const double tol = (hi - lo) * 1e-9;
    if (fixed) {
        for (std::size_t i = 0; i < fixed->size(); ++i) {
            const double v = (*fixed)[i];
            if (v < lo - tol || v > hi + tol) continue;
            t.pos.push_back(v);
            // Indexed by the original position, so a dropped tick takes its label along. Custom
            // labels must therefore be at least as many as the fixed ticks.
            if (!fixed_labels.empty()) t.labels.push_back(fixed_labels[i]);
        }
        if (fixed_labels.empty()) t.labels = format_ticks(t.pos, t.offset);
        return t;
    }
    t.pos = nice_ticks(lo, hi, bins);
    t.labels = format_ticks(t.pos, t.offset);
    return t;
}

// The entries hold pointers into a.artists, which stay valid while that vector is unchanged.
// Artists without a label, and kinds that have none, are left out.
std::vector<LegendEntry> legend_entries(const Axes::Impl& a) {
    std::vector<LegendEntry> out;
    for (const auto& art : a.artists) {
        std::string label = std::visit(
            [](const auto& v) -> std::string {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, LineArt> || std::is_same_v<T, BarArt> ||
                              std::is_same_v<T, ScatterArt> || std::is_same_v<T, RefLineArt>)
                    return v.o.label;
                else
                    return {};
            },
            art);
        if (!label.empty()) out.push_back({&art, std::move(label)});
    }
    return out;
}

}  // namespace

// Used both to place the box and to draw its contents, so the two agree. The entries must not be
// empty: there would be no rows, and callers check for that first.
LegendShape legend_shape(const std::vector<LegendEntry>& entries, const LegendOptions& o,
                         const TextEngine& te) {
    LegendShape s;
    const LegendMetrics m(o.font_size);
    const int ncol = std::max(1, o.ncol);
    const int n = static_cast<int>(entries.size());
    // Rounds up, so 5 entries in 2 columns need (5 + 1) / 2 = 3 rows.
    s.rows = (n + ncol - 1) / ncol;
    s.col_width.assign(ncol, 0.0);
    const TextStyle style{.size = o.font_size};
    for (int i = 0; i < n; ++i) {
        const auto e = te.measure(entries[i].label, style);
        s.row_height = std::max(s.row_height, e.height);
        const int col = i / s.rows;
        // A column is as wide as its widest label plus the handle and the gap before the text.
        s.col_width[col] = std::max(s.col_width[col], m.handlelength + m.handletextpad + e.width);
    }
    // Short labels must still leave room for the handle patch.
    s.row_height = std::max(s.row_height, m.handleheight);
    double w = 0;
    for (int c = 0; c < ncol; ++c) w += s.col_width[c] + (c ? m.columnspacing : 0.0);
    s.width = w + 2 * m.borderpad;
    // Spacing lies between rows and padding at both ends: at font size 10, two rows of 12 points
    // give 24 + 5 + 8 = 37.
    s.height = s.rows * s.row_height + (s.rows - 1) * m.labelspacing + 2 * m.borderpad;
    return s;
}

namespace {

Rect legend_at(LegendLoc loc, const Rect& box, double w, double h, double pad) {
    // The upper right corner is the starting point and each case changes just the coordinates that
    // differ. Smaller y is higher on the page.
    double x = box.x1 - pad - w, y = box.y0 + pad;  // upper right
    const double cx = (box.x0 + box.x1 - w) / 2, cy = (box.y0 + box.y1 - h) / 2;
    switch (loc) {
        case LegendLoc::Best:
        case LegendLoc::UpperRight:
            break;
        case LegendLoc::UpperLeft:
            x = box.x0 + pad;
            break;
        case LegendLoc::LowerLeft:
            x = box.x0 + pad, y = box.y1 - pad - h;
            break;
        case LegendLoc::LowerRight:
            y = box.y1 - pad - h;
            break;
        case LegendLoc::Right:
        case LegendLoc::CenterRight:
            y = cy;
            break;
        case LegendLoc::CenterLeft:
            x = box.x0 + pad, y = cy;
            break;
        case LegendLoc::LowerCenter:
            x = cx, y = box.y1 - pad - h;
            break;
        case LegendLoc::UpperCenter:
            x = cx;
            break;
        case LegendLoc::Center:
            x = cx, y = cy;
            break;
    }
    return {x, y, x + w, y + h};
}

bool inside(const Rect& r, double x, double y) {
    return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
}

// The comparisons are strict, so rectangles that merely touch do not overlap.
bool overlaps(const Rect& a, const Rect& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// Does the segment p-q cross the rectangle? (Liang-Barsky clipping.)
bool segment_hits(const Rect& r, double x0, double y0, double x1, double y1) {
    // t0 to t1 is the part of the segment still inside, as fractions from p to q; each edge can
    // only narrow it.
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - r.x0, r.x1 - x0, y0 - r.y0, r.y1 - y0};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this edge, so it is either wholly outside, or the edge does
        // not limit it.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
        } else {
            const double t = q[i] / p[i];
            // A negative p enters through the edge and raises t0, a positive one leaves and lowers
            // t1. For a box from 0 to 10 and a segment from (-5, 5) to (5, 5), entry is at 0.5 and
            // exit at 1, so it hits.
            if (p[i] < 0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
            if (t0 > t1) return false;
        }
    }
    return true;
}

// How much data a legend box at `r` would cover: vertices, markers, bars and crossing lines.
double legend_badness(const Axes::Impl& a, const Geometry& g, const Rect& r) {
    double bad = 0;
    for (const auto& art : a.artists) {
        if (const auto* l = std::get_if<LineArt>(&art)) {
            for (std::size_t i = 0; i < l->x.size(); ++i) {
                const double x = g.px(l->x[i]), y = g.py(l->y[i]);
                if (!std::isfinite(x) || !std::isfinite(y)) continue;
                if (inside(r, x, y)) bad += 1;
                // Catches lines that cross the box without a vertex in it. An inner vertex under
                // the box counts three times when both neighbours are finite: once itself and once
                // for each segment.
                if (i + 1 < l->x.size() && l->o.style != LineStyle::None) {
                    const double x2 = g.px(l->x[i + 1]), y2 = g.py(l->y[i + 1]);
                    if (std::isfinite(x2) && std::isfinite(y2) && segment_hits(r, x, y, x2, y2))
                        bad += 1;
                }
            }
        } else if (const auto* s = std::get_if<ScatterArt>(&art)) {
            for (std::size_t i = 0; i < s->x.size(); ++i)
                if (inside(r, g.px(s->x[i]), g.py(s->y[i]))) bad += 1;
        } else if (const auto* b = std::get_if<BarArt>(&art)) {
            for (std::size_t i = 0; i < b->x.size(); ++i) {
                const double xa = g.px(b->x[i] - b->o.width / 2),
                             xb = g.px(b->x[i] + b->o.width / 2);
                const double ya = g.py(b->o.bottom), yb = g.py(b->o.bottom + b->h[i]);
                const Rect br{std::min(xa, xb), std::min(ya, yb), std::max(xa, xb),
                              std::max(ya, yb)};
                // Bars of zero height have nothing to cover and are skipped.
                if (b->h[i] != 0 && overlaps(r, br)) bad += 1;
            }
        } else if (const auto* t = std::get_if<TextArt>(&art)) {
            (void)t;
        }
    }
    // These boxes must already be filled, which is why resolve() places value labels before the
    // legend.
    for (const Rect& v : g.value_label_boxes)
        if (overlaps(r, v)) bad += 1;
    return bad;
}

}  // namespace

// Shared by layout and drawing so that the measured label is the drawn one. The error is added in
// data units before the conversion and the offset in points after it: height 5, error 1 and offset
// 3 put the label's bottom 3 points above the position of 6.
ValueLabelAnchor value_label_anchor(const Geometry& g, const BarArt& b, std::size_t i) {
    const double end = b.o.bottom + b.h[i];
    const bool up = end >= b.o.bottom;
    const double err = b.o.yerr.empty() ? 0.0 : std::fabs(b.o.yerr[i]);
    const double y =
        g.py(end + (up ? err : -err)) + (up ? -b.o.value_label_offset : b.o.value_label_offset);
    return {y, up ? VAlign::Bottom : VAlign::Top};
}

namespace {

// Everything about one panel that depends on its cell: box, limits, ticks and decorations.
Geometry resolve(const Axes::Impl& a, const Rect& cell, const TextEngine& te) {
    Geometry g;
    g.cell = cell;
    Rect avail = cell;
    // Takes the colour bar's share from the cell's width: with fraction 0.15 and pad 0.05, a cell
    // of 400 points leaves 320 for the box.
    if (a.colorbar) avail.x1 -= (a.colorbar->fraction + a.colorbar->pad) * cell.width();
    // Keeps a positive width, since later steps divide by it.
    if (avail.x1 - avail.x0 < 1) avail.x1 = avail.x0 + 1;

    Limits lx, ly;
    bool y_inverted = false;
    data_limits(a, lx, ly, y_inverted);
    // Limits set by the user are taken as they are, without margin or sticky edges.
    auto [x0, x1] = a.xlim ? *a.xlim : finish_limits(lx);
    auto [y0, y1] = a.ylim ? *a.ylim : finish_limits(ly);
    // Swapping the ends puts row 0 of the picture at the top; px and py work with either
    // direction. Explicit limits keep their own order.
    if (!a.ylim && y_inverted) std::swap(y0, y1);
    g.xs = {x0, x1};
    g.ys = {y0, y1};

    g.box = avail;
    if (equal_aspect(a)) {
        const double dw = std::fabs(x1 - x0), dh = std::fabs(y1 - y0);
        // Makes one data unit equally long on both axes. Data 200 by 100 wants a ratio of 2; in a
        // space of 300 by 300 the box becomes 300 by 150, with 75 points free above and below.
        const double want = dw / dh;  // width / height of the box
        const double have = avail.width() / avail.height();
        if (have > want) {
            const double w = avail.height() * want;
            g.box.x0 = avail.x0 + (avail.width() - w) / 2;
            g.box.x1 = g.box.x0 + w;
        } else {
            const double h = avail.width() / want;
            g.box.y0 = avail.y0 + (avail.height() - h) / 2;
            g.box.y1 = g.box.y0 + h;
        }
    }

    // Room for value labels beyond the bar ends when the y range is automatic: the label must
    // end inside the axes box.
    if (!a.ylim && g.ys.hi > g.ys.lo) {
        double lo = g.ys.lo, hi = g.ys.hi;
        for (const auto& art : a.artists) {
            const auto* b = std::get_if<BarArt>(&art);
            if (!b || !b->o.value_label_decimals) continue;
            const double need =
                b->o.value_label_offset + te.measure("0", b->o.value_label_style).height + 2;
            // The share of the box height a label needs past the bar's end. From one half upwards
            // the panel is too low to make room sensibly, so the range is left as it is.
            const double k = need / g.box.height();
            if (k >= 0.5) continue;
            for (std::size_t i = 0; i < b->x.size(); ++i) {
                const double end = b->o.bottom + b->h[i];
                const double err = b->o.yerr.empty() ? 0.0 : std::fabs(b->o.yerr[i]);
                if (end >= b->o.bottom) {
                    const double v = end + err;
                    // Solves (hi - v) / (hi - lo) = k for hi. With lo = 0, v = 10, hi = 10.5 and k
                    // = 0.1 the room is 0.048, so hi becomes 10 / 0.9 = 11.11, which leaves
                    // exactly a tenth.
                    if ((hi - v) / (hi - lo) < k) hi = (v - k * lo) / (1 - k);
                } else {
                    const double v = end - err;
                    if ((v - lo) / (hi - lo) < k) lo = (v - k * hi) / (1 - k);
                }
            }
        }
        // Stored before the ticks are made, so that ticks and label positions use the widened
        // range.
        g.ys = {lo, hi};
    }

    const Rect& box = g.box;
    // Starts as the box and grows with each decoration; the tight layout later compares it with
    // the cell.
    g.bbox = box;
    if (a.axis_on) {
        g.xt =
            make_ticks(a.xticks, a.xticklabels, g.xs, tick_bins(box.width(), a.xtick_size, true));
        g.yt =
            make_ticks(a.yticks, a.yticklabels, g.ys, tick_bins(box.height(), a.ytick_size, false));
        const TextStyle xs{.size = a.xtick_size}, ys{.size = a.ytick_size};
        const HAlign xha = a.xtick_ha.value_or(HAlign::Center);
        // Follows the lowest edge used so far. It begins at the tick ends, so the axis label
        // clears the ticks even when there are no tick labels.
        double xticks_bottom = box.y1 + kTickLength;
        for (std::size_t i = 0; i < g.xt.pos.size(); ++i) {
            const Rect r =
                te.place(g.xt.labels[i], xs, g.px(g.xt.pos[i]), box.y1 + kTickLength + kTickPad,
                         xha, VAlign::Top, a.xtick_rotation);
            g.xt.boxes.push_back(r);
            g.bbox = g.bbox.united(r);
            if (!r.empty()) xticks_bottom = std::max(xticks_bottom, r.y1);
        }
        double yticks_left = box.x0 - kTickLength;
        for (std::size_t i = 0; i < g.yt.pos.size(); ++i) {
            const Rect r =
                te.place(g.yt.labels[i], ys, box.x0 - kTickLength - kTickPad, g.py(g.yt.pos[i]),
                         HAlign::Right, VAlign::Center, a.ytick_rotation);
            g.yt.boxes.push_back(r);
            g.bbox = g.bbox.united(r);
            if (!r.empty()) yticks_left = std::min(yticks_left, r.x0);
        }
        if (!g.xt.offset.empty()) {
            g.xoffset_box =
                te.place(g.xt.offset, xs, box.x1, xticks_bottom + 1, HAlign::Right, VAlign::Top, 0);
            g.bbox = g.bbox.united(g.xoffset_box);
            // Moves the edge down so that the x label is placed below the offset text rather than
            // over it.
            xticks_bottom = g.xoffset_box.y1;
        }
        if (!g.yt.offset.empty()) {
            g.yoffset_box =
                te.place(g.yt.offset, ys, box.x0, box.y0 - 2, HAlign::Left, VAlign::Bottom, 0);
            g.bbox = g.bbox.united(g.yoffset_box);
        }
        g.xlabel_y = xticks_bottom + kLabelPad;
        g.xlabel_box = te.place(a.xlabel, a.xlabel_s, (box.x0 + box.x1) / 2, g.xlabel_y,
                                HAlign::Center, VAlign::Top, 0);
        // Right-aligned against the leftmost tick label, so wider labels push the y label
        // outwards.
        g.ylabel_x = yticks_left - kLabelPad;
        g.ylabel_box = te.place(a.ylabel, a.ylabel_s, g.ylabel_x, (box.y0 + box.y1) / 2,
                                HAlign::Right, VAlign::Center, 90);
        g.bbox = g.bbox.united(g.xlabel_box).united(g.ylabel_box);
    }

    if (!a.title.empty()) {
        double bottom = box.y0 - a.title_o.pad;
        // The y offset text sits just above the box, where the title would go; the smaller y lifts
        // the title over it. With the box at 50 and pad 6 the title ends at 44, but an offset text
        // starting at 36 moves it to 34.
        if (!g.yoffset_box.empty()) bottom = std::min(bottom, g.yoffset_box.y0 - 2);
        g.title_y = bottom;
        const TextStyle ts{.size = a.title_o.size, .bold = a.title_o.bold};
        const double x = a.title_o.loc == HAlign::Left    ? box.x0
                         : a.title_o.loc == HAlign::Right ? box.x1
                                                          : (box.x0 + box.x1) / 2;
        g.title_box = te.place(a.title, ts, x, bottom, a.title_o.loc, VAlign::Bottom, 0);
        g.bbox = g.bbox.united(g.title_box);
    }

    if (a.colorbar) {
        const auto& o = *a.colorbar;
        const auto& img = std::get<ImageArt>(a.artists[a.colorbar_image]);
        g.has_cb = true;
        const double w = o.fraction * cell.width();
        // The bar follows the height of the final box, which equal aspect may have reduced, while
        // its width comes from the cell.
        const double h = box.height() * std::clamp(o.shrink, 0.05, 1.0);
        g.cb.x0 = box.x1 + o.pad * cell.width();
        g.cb.x1 = g.cb.x0 + w;
        g.cb.y0 = (box.y0 + box.y1 - h) / 2;
        g.cb.y1 = g.cb.y0 + h;
        Scale s{img.vmin, img.vmax};
        // Opens an empty range before ticks are made and positions divided by it; draw_colorbar
        // applies the same rule.
        if (!(s.hi > s.lo))
            s = {s.lo - (s.lo == 0 ? 0.05 : 0.05 * std::fabs(s.lo)),
                 s.lo + (s.lo == 0 ? 0.05 : 0.05 * std::fabs(s.lo))};
        g.cbt = make_ticks(std::nullopt, {}, s, tick_bins(h, o.tick_size, false));
        const TextStyle ts{.size = o.tick_size};
        double right = g.cb.x1 + kTickLength;
        for (double v : g.cbt.pos) {
            const double y = g.cb.y1 - (v - s.lo) / (s.hi - s.lo) * h;
            // The number of boxes stored so far is the index of the current tick, because one is
            // added per round.
            const Rect r =
                te.place(g.cbt.labels[g.cbt.boxes.size()], ts, g.cb.x1 + kTickLength + kTickPad, y,
                         HAlign::Left, VAlign::Center, 0);
            g.cbt.boxes.push_back(r);
            right = std::max(right, r.x1);
        }
        g.bbox = g.bbox.united(g.cb);
        for (const Rect& r : g.cbt.boxes) g.bbox = g.bbox.united(r);
        if (!g.cbt.offset.empty()) {
            const Rect r =
                te.place(g.cbt.offset, ts, g.cb.x0, g.cb.y0 - 2, HAlign::Left, VAlign::Bottom, 0);
            g.bbox = g.bbox.united(r);
        }
        g.cb_label_x = right + kLabelPad;
        g.cb_label_box = te.place(o.label, o.label_style, g.cb_label_x, (g.cb.y0 + g.cb.y1) / 2,
                                  HAlign::Left, VAlign::Center, 90);
        g.bbox = g.bbox.united(g.cb_label_box);
    }

    // Value labels above bars and free texts count towards the drawn extent.
    for (const auto& art : a.artists) {
        if (const auto* b = std::get_if<BarArt>(&art); b && b->o.value_label_decimals) {
            for (std::size_t i = 0; i < b->x.size(); ++i) {
                const ValueLabelAnchor at = value_label_anchor(g, *b, i);
                const Rect r = te.place(format_number(b->h[i], *b->o.value_label_decimals),
                                        b->o.value_label_style, g.px(b->x[i]), at.y, HAlign::Center,
                                        at.valign, 0);
                g.value_label_boxes.push_back(r);
                g.bbox = g.bbox.united(r);
            }
        } else if (const auto* t = std::get_if<TextArt>(&art)) {
            const double ax =
                t->o.coords == Coords::Data ? g.px(t->x) : box.x0 + t->x * box.width();
            const double ay =
                t->o.coords == Coords::Data ? g.py(t->y) : box.y1 - t->y * box.height();
            const Rect r = te.place(t->text, t->o.style, ax + t->o.offset_x, ay - t->o.offset_y,
                                    t->o.ha, t->o.va, t->o.rotation);
            g.text_boxes.push_back(r);
            // Clipped text cannot reach outside the box, and a non-finite position would spoil the
            // extent for the tight layout.
            if (!t->o.clip && std::isfinite(r.x0) && std::isfinite(r.y0)) g.bbox = g.bbox.united(r);
        }
    }

    // Comes last because the best location is judged against the final scales and the value label
    // boxes.
    if (a.legend) {
        g.legend = legend_entries(a);
        if (!g.legend.empty()) {
            const LegendShape s = legend_shape(g.legend, *a.legend, te);
            const double pad = LegendMetrics(a.legend->font_size).borderaxespad;
            if (a.legend->loc != LegendLoc::Best) {
                g.legend_box = legend_at(a.legend->loc, box, s.width, s.height, pad);
            } else {
                static constexpr LegendLoc kOrder[] = {
                    LegendLoc::UpperRight,  LegendLoc::UpperLeft,   LegendLoc::LowerLeft,
                    LegendLoc::LowerRight,  LegendLoc::CenterRight, LegendLoc::CenterLeft,
                    LegendLoc::LowerCenter, LegendLoc::UpperCenter, LegendLoc::Center};
                // The strict comparison below favours the earlier location on a tie, and an
                // uncovered spot ends the search at once.
                double best = kInf;
                for (LegendLoc loc : kOrder) {
                    const Rect r = legend_at(loc, box, s.width, s.height, pad);
                    const double bad = legend_badness(a, g, r);
                    if (bad < best) best = bad, g.legend_box = r;
                    if (bad == 0) break;
                }
            }
            g.bbox = g.bbox.united(g.legend_box);
        }
    }
    return g;
}

// The grid cells of the default subplot parameters (left 0.125, right 0.9, bottom 0.11,
// top 0.88, 0.2 spacing).
std::vector<Rect> default_cells(const Figure::Impl& f) {
    std::vector<Rect> cells;
    const double left = 0.125 * f.w_pt, right = 0.9 * f.w_pt;
    // The parameters count from the bottom of the figure while y grows downwards, so the top edge
    // is at 0.12 of the height.
    const double top = (1 - 0.88) * f.h_pt, bottom = (1 - 0.11) * f.h_pt;
    // The gaps are 0.2 of a cell: with 600 points and 2 columns, 465 / 2.2 = 211.4 per cell, and
    // the second starts 1.2 cells further, at 328.6, and ends at 540.
    const double cw = (right - left) / (f.cols + 0.2 * (f.cols - 1));
    const double ch = (bottom - top) / (f.rows + 0.2 * (f.rows - 1));
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c) {
            const double x0 = left + c * cw * 1.2, y0 = top + r * ch * 1.2;
            cells.push_back({x0, y0, x0 + cw, y0 + ch});
        }
    return cells;
}

}  // namespace

// Resolves the panels in the default cells and, for the tight layout, moves the cells by the
// measured overhang and resolves again. Axes are matched to cells row by row, and the tight layout
// reads a geometry for every grid cell.
Layout compute_layout(const Figure::Impl& f, const TextEngine& te) {
    Layout out;
    if (!f.suptitle.empty())
        out.suptitle_box = te.place(f.suptitle, f.suptitle_s, f.w_pt / 2,
                                    (1 - f.suptitle_y) * f.h_pt, HAlign::Center, VAlign::Top, 0);
    std::vector<Rect> cells = default_cells(f);
    auto resolve_all = [&] {
        out.geoms.clear();
        for (std::size_t i = 0; i < f.axes.size(); ++i)
            out.geoms.push_back(resolve(f.axes[i]->impl(), cells[i], te));
    };
    resolve_all();
    if (!f.tight) return out;
    const TightLayoutOptions& o = *f.tight;
    // The paddings are multiples of this size, so a pad of 1.08 means 10.8 points.
    const double fs = 10.0;
    const double pad = o.pad * fs;
    // A negative value means not set and falls back to the general pad.
    const double wpad = (o.w_pad < 0 ? o.pad : o.w_pad) * fs;
    const double hpad = (o.h_pad < 0 ? o.pad : o.h_pad) * fs;
    const int R = f.rows, C = f.cols;
    // Two passes: margins measured with the default cells, then with the improved ones (tick
    // counts and aspect boxes change with the cell size).
    for (int pass = 0; pass < 2; ++pass) {
        // How far decorations stick out of their cell, as the largest value per column or row, so
        // that cells stay aligned. A cell starting at 100 with labels from 62 needs 38 on the
        // left; the zero start ignores panels that stay inside.
        std::vector<double> left(C, 0), right(C, 0), top(R, 0), bottom(R, 0);
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c) {
                const Geometry& g = out.geoms[r * C + c];
                left[c] = std::max(left[c], g.cell.x0 - g.bbox.x0);
                right[c] = std::max(right[c], g.bbox.x1 - g.cell.x1);
                top[r] = std::max(top[r], g.cell.y0 - g.bbox.y0);
                bottom[r] = std::max(bottom[r], g.bbox.y1 - g.cell.y1);
            }
        const double rx0 = o.rect[0] * f.w_pt, rx1 = o.rect[2] * f.w_pt;
        // The rectangle's vertical fractions count from the bottom, so its upper end, rect[3],
        // gives the smaller y.
        double ry0 = (1 - o.rect[3]) * f.h_pt;
        const double ry1 = (1 - o.rect[1]) * f.h_pt;
        // Keeps the panels below the figure title, wherever that ends.
        if (!out.suptitle_box.empty()) ry0 = std::max(ry0, out.suptitle_box.y1);
        const double x_start = rx0 + pad + left[0];
        const double x_end = rx1 - pad - right[C - 1];
        double gaps_w = 0;
        for (int c = 0; c + 1 < C; ++c) gaps_w += right[c] + left[c + 1] + wpad;
        // What the outer margins and gaps leave is shared equally: 540 points with 60 of gaps give
        // two cells of 240. The floor of 4 keeps cells positive when the decorations need more
        // than the figure has.
        const double cw = std::max(4.0, (x_end - x_start - gaps_w) / C);
        const double y_start = ry0 + pad + top[0];
        const double y_end = ry1 - pad - bottom[R - 1];
        double gaps_h = 0;
        for (int r = 0; r + 1 < R; ++r) gaps_h += bottom[r] + top[r + 1] + hpad;
        const double ch = std::max(4.0, (y_end - y_start - gaps_h) / R);
        double y = y_start;
        for (int r = 0; r < R; ++r) {
            double x = x_start;
            for (int c = 0; c < C; ++c) {
                cells[r * C + c] = {x, y, x + cw, y + ch};
                // The step to the next cell holds both neighbours' overhang and the padding, the
                // same sum that went into gaps_w.
                if (c + 1 < C) x += cw + right[c] + left[c + 1] + wpad;
            }
            if (r + 1 < R) y += ch + bottom[r] + top[r + 1] + hpad;
        }
        // Measures again in the new cells, so the returned geometry belongs to the last cells
        // computed.
        resolve_all();
    }
    return out;
}

}  // namespace tintora::charts::detail

// Layout and rendering of a figure: limits, ticks, decorations, tight layout, tight bounding box.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <stdexcept>

#include <png.h>
#include <opencv2/imgproc.hpp>

#include "charts/detail.hpp"

namespace tintora::charts {

using namespace detail;

struct Figure::Impl {
    double w_pt = 0, h_pt = 0;
    int rows = 1, cols = 1;
    std::vector<std::unique_ptr<Axes>> axes;
    std::string suptitle;
    TextStyle suptitle_s;
    double suptitle_y = 0.98;
    std::optional<TightLayoutOptions> tight;
};

namespace {

constexpr double kTickLength = 3.5;  // points, outward
constexpr double kTickPad = 3.5;     // between tick end and tick label
constexpr double kLabelPad = 4.0;    // between tick labels and axis label
constexpr double kSpineWidth = 0.8;
constexpr double kMargin = 0.05;  // data margin on each side
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Limits {
    double lo = kInf, hi = -kInf;
    std::vector<double> sticky;
    void add(double v) {
        if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    }
    bool valid() const { return lo <= hi; }
};

// Data limits with 5 % margins that never cross a sticky edge lying on the data limit.
std::pair<double, double> finish_limits(const Limits& l) {
    if (!l.valid()) return {0.0, 1.0};
    double lo = l.lo, hi = l.hi;
    if (hi - lo <= 0) {
        const double d = lo == 0 ? 0.05 : 0.05 * std::fabs(lo);
        lo -= d, hi += d;
    }
    const double m = (hi - lo) * kMargin;
    double new_lo = lo - m, new_hi = hi + m;
    for (double s : l.sticky) {
        if (s <= lo && s > new_lo) new_lo = s;
        if (s >= hi && s < new_hi) new_hi = s;
    }
    return {new_lo, new_hi};
}

struct Scale {
    double lo = 0, hi = 1;  // lo maps to the left / bottom edge
};

struct Ticks {
    std::vector<double> pos;
    std::vector<std::string> labels;
    std::string offset;
    std::vector<Rect> boxes;
};

struct LegendEntry {
    const Artist* artist;
    std::string label;
};

struct Geometry {
    Rect cell, box;
    Scale xs, ys;
    Ticks xt, yt;
    Rect xlabel_box, ylabel_box, title_box, xoffset_box, yoffset_box;
    double xlabel_y = 0, ylabel_x = 0, title_y = 0;
    bool has_cb = false;
    Rect cb;
    Ticks cbt;
    Rect cb_label_box;
    double cb_label_x = 0;
    std::vector<LegendEntry> legend;
    Rect legend_box;
    std::vector<Rect> value_label_boxes, text_boxes;
    Rect bbox;  // everything drawn for this axes

    double px(double x) const { return box.x0 + (x - xs.lo) / (xs.hi - xs.lo) * box.width(); }
    double py(double y) const { return box.y1 - (y - ys.lo) / (ys.hi - ys.lo) * box.height(); }
};

struct Layout {
    std::vector<Geometry> geoms;
    Rect suptitle_box;
};

bool equal_aspect(const Axes::Impl& a) {
    for (const auto& art : a.artists)
        if (const auto* img = std::get_if<ImageArt>(&art); img && img->o.aspect == Aspect::Equal)
            return true;
    return false;
}

void data_limits(const Axes::Impl& a, Limits& lx, Limits& ly, bool& y_inverted) {
    y_inverted = false;
    for (const auto& art : a.artists) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, LineArt> || std::is_same_v<T, ScatterArt>) {
                    for (std::size_t i = 0; i < v.x.size(); ++i) {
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
                        ly.add(top + (top >= v.o.bottom ? err : -err));
                    }
                    ly.sticky.push_back(v.o.bottom);
                } else if constexpr (std::is_same_v<T, RefLineArt>) {
                    (v.horizontal ? ly : lx).add(v.value);
                } else if constexpr (std::is_same_v<T, ImageArt>) {
                    const double w = v.cols(), h = v.rows();
                    lx.add(-0.5), lx.add(w - 0.5), ly.add(-0.5), ly.add(h - 0.5);
                    lx.sticky.insert(lx.sticky.end(), {-0.5, w - 0.5});
                    ly.sticky.insert(ly.sticky.end(), {-0.5, h - 0.5});
                    if (v.o.origin_upper) y_inverted = true;
                }
            },
            art);
    }
}

int tick_bins(double length, double font_size, bool x_axis) {
    const double space = length / (font_size * (x_axis ? 3.0 : 2.0));
    return std::clamp(static_cast<int>(space), 1, 9);
}

Ticks make_ticks(const std::optional<std::vector<double>>& fixed,
                 const std::vector<std::string>& fixed_labels, const Scale& s, int bins) {
    Ticks t;
    const double lo = std::min(s.lo, s.hi), hi = std::max(s.lo, s.hi);
    const double tol = (hi - lo) * 1e-9;
    if (fixed) {
        for (std::size_t i = 0; i < fixed->size(); ++i) {
            const double v = (*fixed)[i];
            if (v < lo - tol || v > hi + tol) continue;
            t.pos.push_back(v);
            if (!fixed_labels.empty()) t.labels.push_back(fixed_labels[i]);
        }
        if (fixed_labels.empty()) t.labels = format_ticks(t.pos, t.offset);
        return t;
    }
    t.pos = nice_ticks(lo, hi, bins);
    t.labels = format_ticks(t.pos, t.offset);
    return t;
}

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

// Legend metrics in multiples of its font size, as in the usual plotting conventions.
struct LegendMetrics {
    double fs, borderpad, labelspacing, handlelength, handleheight, handletextpad, borderaxespad,
        columnspacing;
    explicit LegendMetrics(double f)
        : fs(f),
          borderpad(0.4 * f),
          labelspacing(0.5 * f),
          handlelength(2.0 * f),
          handleheight(0.7 * f),
          handletextpad(0.8 * f),
          borderaxespad(0.5 * f),
          columnspacing(2.0 * f) {}
};

struct LegendShape {
    double width = 0, height = 0, row_height = 0;
    std::vector<double> col_width;
    int rows = 0;
};

LegendShape legend_shape(const std::vector<LegendEntry>& entries, const LegendOptions& o,
                         const TextEngine& te) {
    LegendShape s;
    const LegendMetrics m(o.font_size);
    const int ncol = std::max(1, o.ncol);
    const int n = static_cast<int>(entries.size());
    s.rows = (n + ncol - 1) / ncol;
    s.col_width.assign(ncol, 0.0);
    const TextStyle style{.size = o.font_size};
    for (int i = 0; i < n; ++i) {
        const auto e = te.measure(entries[i].label, style);
        s.row_height = std::max(s.row_height, e.height);
        const int col = i / s.rows;
        s.col_width[col] = std::max(s.col_width[col], m.handlelength + m.handletextpad + e.width);
    }
    s.row_height = std::max(s.row_height, m.handleheight);
    double w = 0;
    for (int c = 0; c < ncol; ++c) w += s.col_width[c] + (c ? m.columnspacing : 0.0);
    s.width = w + 2 * m.borderpad;
    s.height = s.rows * s.row_height + (s.rows - 1) * m.labelspacing + 2 * m.borderpad;
    return s;
}

Rect legend_at(LegendLoc loc, const Rect& box, double w, double h, double pad) {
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

bool overlaps(const Rect& a, const Rect& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// Does the segment p-q cross the rectangle? (Liang-Barsky clipping.)
bool segment_hits(const Rect& r, double x0, double y0, double x1, double y1) {
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - r.x0, r.x1 - x0, y0 - r.y0, r.y1 - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
        } else {
            const double t = q[i] / p[i];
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
                if (b->h[i] != 0 && overlaps(r, br)) bad += 1;
            }
        } else if (const auto* t = std::get_if<TextArt>(&art)) {
            (void)t;
        }
    }
    for (const Rect& v : g.value_label_boxes)
        if (overlaps(r, v)) bad += 1;
    return bad;
}

// Everything about one panel that depends on its cell: box, limits, ticks and decorations.
// Where the value label of bar `i` sits: past the bar's end (and its error bar), above an
// upward bar and below a downward one.
struct ValueLabelAnchor {
    double y;
    VAlign valign;
};

ValueLabelAnchor value_label_anchor(const Geometry& g, const BarArt& b, std::size_t i) {
    const double end = b.o.bottom + b.h[i];
    const bool up = end >= b.o.bottom;
    const double err = b.o.yerr.empty() ? 0.0 : std::fabs(b.o.yerr[i]);
    const double y =
        g.py(end + (up ? err : -err)) + (up ? -b.o.value_label_offset : b.o.value_label_offset);
    return {y, up ? VAlign::Bottom : VAlign::Top};
}

Geometry resolve(const Axes::Impl& a, const Rect& cell, const TextEngine& te) {
    Geometry g;
    g.cell = cell;
    Rect avail = cell;
    if (a.colorbar) avail.x1 -= (a.colorbar->fraction + a.colorbar->pad) * cell.width();
    if (avail.x1 - avail.x0 < 1) avail.x1 = avail.x0 + 1;

    Limits lx, ly;
    bool y_inverted = false;
    data_limits(a, lx, ly, y_inverted);
    auto [x0, x1] = a.xlim ? *a.xlim : finish_limits(lx);
    auto [y0, y1] = a.ylim ? *a.ylim : finish_limits(ly);
    if (!a.ylim && y_inverted) std::swap(y0, y1);
    g.xs = {x0, x1};
    g.ys = {y0, y1};

    g.box = avail;
    if (equal_aspect(a)) {
        const double dw = std::fabs(x1 - x0), dh = std::fabs(y1 - y0);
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
            const double k = need / g.box.height();
            if (k >= 0.5) continue;
            for (std::size_t i = 0; i < b->x.size(); ++i) {
                const double end = b->o.bottom + b->h[i];
                const double err = b->o.yerr.empty() ? 0.0 : std::fabs(b->o.yerr[i]);
                if (end >= b->o.bottom) {
                    const double v = end + err;
                    if ((hi - v) / (hi - lo) < k) hi = (v - k * lo) / (1 - k);
                } else {
                    const double v = end - err;
                    if ((v - lo) / (hi - lo) < k) lo = (v - k * hi) / (1 - k);
                }
            }
        }
        g.ys = {lo, hi};
    }

    const Rect& box = g.box;
    g.bbox = box;
    if (a.axis_on) {
        g.xt =
            make_ticks(a.xticks, a.xticklabels, g.xs, tick_bins(box.width(), a.xtick_size, true));
        g.yt =
            make_ticks(a.yticks, a.yticklabels, g.ys, tick_bins(box.height(), a.ytick_size, false));
        const TextStyle xs{.size = a.xtick_size}, ys{.size = a.ytick_size};
        const HAlign xha = a.xtick_ha.value_or(HAlign::Center);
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
        g.ylabel_x = yticks_left - kLabelPad;
        g.ylabel_box = te.place(a.ylabel, a.ylabel_s, g.ylabel_x, (box.y0 + box.y1) / 2,
                                HAlign::Right, VAlign::Center, 90);
        g.bbox = g.bbox.united(g.xlabel_box).united(g.ylabel_box);
    }

    if (!a.title.empty()) {
        double bottom = box.y0 - a.title_o.pad;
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
        const double h = box.height() * std::clamp(o.shrink, 0.05, 1.0);
        g.cb.x0 = box.x1 + o.pad * cell.width();
        g.cb.x1 = g.cb.x0 + w;
        g.cb.y0 = (box.y0 + box.y1 - h) / 2;
        g.cb.y1 = g.cb.y0 + h;
        Scale s{img.vmin, img.vmax};
        if (!(s.hi > s.lo))
            s = {s.lo - (s.lo == 0 ? 0.05 : 0.05 * std::fabs(s.lo)),
                 s.lo + (s.lo == 0 ? 0.05 : 0.05 * std::fabs(s.lo))};
        g.cbt = make_ticks(std::nullopt, {}, s, tick_bins(h, o.tick_size, false));
        const TextStyle ts{.size = o.tick_size};
        double right = g.cb.x1 + kTickLength;
        for (double v : g.cbt.pos) {
            const double y = g.cb.y1 - (v - s.lo) / (s.hi - s.lo) * h;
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
            if (!t->o.clip && std::isfinite(r.x0) && std::isfinite(r.y0)) g.bbox = g.bbox.united(r);
        }
    }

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

// ---- drawing -------------------------------------------------------------------------------

void set_color(cairo_t* cr, const Color& c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha);
}

void set_dash(cairo_t* cr, LineStyle style, double width) {
    const double w = std::max(width, 0.1);
    switch (style) {
        case LineStyle::Dashed: {
            const double d[] = {3.7 * w, 1.6 * w};
            cairo_set_dash(cr, d, 2, 0);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            break;
        }
        case LineStyle::Dotted: {
            const double d[] = {1.0 * w, 1.65 * w};
            cairo_set_dash(cr, d, 2, 0);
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
            cairo_set_dash(cr, nullptr, 0, 0);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    }
}

// A marker path centred at (x, y) whose extent is `size` points.
void marker_path(cairo_t* cr, Marker m, double x, double y, double size) {
    const double r = size / 2;
    switch (m) {
        case Marker::Circle:
            cairo_new_sub_path(cr);
            cairo_arc(cr, x, y, r, 0, 2 * std::numbers::pi);
            break;
        case Marker::Point:
            cairo_new_sub_path(cr);
            cairo_arc(cr, x, y, r * 0.5, 0, 2 * std::numbers::pi);
            break;
        case Marker::Square:
            cairo_rectangle(cr, x - r, y - r, size, size);
            break;
        case Marker::TriangleUp:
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

void draw_marker(cairo_t* cr, Marker m, double x, double y, double size, const Color& face,
                 const Color& edge, double edge_width, double alpha) {
    if (m == Marker::None || size <= 0) return;
    cairo_new_path(cr);
    marker_path(cr, m, x, y, size);
    set_color(cr, face, alpha);
    if (edge_width > 0) {
        cairo_fill_preserve(cr);
        set_color(cr, edge, alpha);
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_set_line_width(cr, edge_width);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_stroke(cr);
    } else {
        cairo_fill(cr);
    }
}

void draw_line(cairo_t* cr, const Geometry& g, const LineArt& l) {
    if (l.o.style != LineStyle::None && l.o.width > 0) {
        cairo_new_path(cr);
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
        set_dash(cr, l.o.style, l.o.width);
        cairo_stroke(cr);
    }
    if (l.o.marker != Marker::None) {
        const Color face = l.o.marker_face.value_or(l.color);
        const Color edge = l.o.marker_edge.value_or(face);
        for (std::size_t i = 0; i < l.x.size(); ++i)
            if (std::isfinite(l.x[i]) && std::isfinite(l.y[i]))
                draw_marker(cr, l.o.marker, g.px(l.x[i]), g.py(l.y[i]), l.o.marker_size, face, edge,
                            l.o.marker_edge_width, l.o.alpha);
    }
}

void draw_bars(cairo_t* cr, const Geometry& g, const BarArt& b) {
    cairo_set_dash(cr, nullptr, 0, 0);
    for (std::size_t i = 0; i < b.x.size(); ++i) {
        const double xa = g.px(b.x[i] - b.o.width / 2), xb = g.px(b.x[i] + b.o.width / 2);
        const double ya = g.py(b.o.bottom), yb = g.py(b.o.bottom + b.h[i]);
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
    set_color(cr, b.o.ecolor);
    cairo_set_line_width(cr, b.o.elinewidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    for (std::size_t i = 0; i < b.x.size(); ++i) {
        const double top = b.o.bottom + b.h[i], e = std::fabs(b.o.yerr[i]);
        const double x = g.px(b.x[i]), y0 = g.py(top - e), y1 = g.py(top + e);
        if (!std::isfinite(x + y0 + y1)) continue;
        cairo_new_path(cr);
        cairo_move_to(cr, x, y0);
        cairo_line_to(cr, x, y1);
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
    const double size = std::sqrt(std::max(0.0, s.o.size));
    const Color edge = s.o.edge_color.value_or(s.color);
    for (std::size_t i = 0; i < s.x.size(); ++i) {
        if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) continue;
        draw_marker(cr, s.o.marker, g.px(s.x[i]), g.py(s.y[i]), size, s.color, edge, s.o.edge_width,
                    s.o.alpha);
    }
}

void draw_arrow(cairo_t* cr, const Geometry& g, const ArrowArt& a) {
    double x0 = g.px(a.x0), y0 = g.py(a.y0), x1 = g.px(a.x1), y1 = g.py(a.y1);
    const double len = std::hypot(x1 - x0, y1 - y0);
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
    const double hx = x1 - ux * a.o.head_length, hy = y1 - uy * a.o.head_length;
    const double nx = -uy * a.o.head_width, ny = ux * a.o.head_width;
    if (a.o.style == "-|>") {
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, hx, hy);
        cairo_stroke(cr);
        cairo_move_to(cr, x1, y1);
        cairo_line_to(cr, hx + nx, hy + ny);
        cairo_line_to(cr, hx - nx, hy - ny);
        cairo_close_path(cr);
        cairo_fill_preserve(cr);
        cairo_stroke(cr);
        return;
    }
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    if (a.o.style == "->") {
        cairo_move_to(cr, hx + nx, hy + ny);
        cairo_line_to(cr, x1, y1);
        cairo_line_to(cr, hx - nx, hy - ny);
    }
    cairo_stroke(cr);
}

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
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
}

// Straight-alpha BGRA → a premultiplied Cairo surface (which owns a copy of the pixels).
cairo_surface_t* to_surface(const cv::Mat& bgra) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bgra.cols, bgra.rows);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < bgra.rows; ++y) {
        const cv::Vec4b* src = bgra.ptr<cv::Vec4b>(y);
        unsigned char* dst = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < bgra.cols; ++x) {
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
    const double top = g.py(-0.5), bottom = g.py(img.rows() - 0.5);
    const double dev_w = std::fabs(right - left) * device_scale;
    const double dev_h = std::fabs(bottom - top) * device_scale;
    const bool shrink = dev_w < img.cols() && dev_h < img.rows();
    const cv::Size target(std::max(1, static_cast<int>(std::lround(dev_w))),
                          std::max(1, static_cast<int>(std::lround(dev_h))));
    // A picture larger than its place is area-averaged first: a multi-megapixel picture drawn a
    // few inches wide stays smooth and costs one pass. Matrices are averaged before the colour
    // map, as the usual plotting conventions resample data, unless non-finite cells would
    // spread.
    cv::Mat pixels;
    if (img.mapped) {
        cv::Mat values = img.values;
        if (shrink && img.all_finite) cv::resize(values, values, target, 0, 0, cv::INTER_AREA);
        pixels = map_values(values, img.o.cmap, img.vmin, img.vmax, img.o.alpha);
        if (shrink && !img.all_finite) cv::resize(pixels, pixels, target, 0, 0, cv::INTER_AREA);
    } else {
        pixels = img.bgra;
        if (shrink) cv::resize(pixels, pixels, target, 0, 0, cv::INTER_AREA);
    }
    cairo_surface_t* surface = to_surface(pixels);
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, std::min(left, right), std::min(top, bottom), std::fabs(right - left),
                    std::fabs(bottom - top));
    cairo_clip(cr);
    cairo_translate(cr, left, top);
    cairo_scale(cr, (right - left) / pixels.cols, (bottom - top) / pixels.rows);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    cairo_pattern_set_filter(pattern, shrink ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

void draw_text_art(cairo_t* cr, const Geometry& g, const TextArt& t, const TextEngine& te) {
    const double ax = t.o.coords == Coords::Data ? g.px(t.x) : g.box.x0 + t.x * g.box.width();
    const double ay = t.o.coords == Coords::Data ? g.py(t.y) : g.box.y1 - t.y * g.box.height();
    if (!std::isfinite(ax) || !std::isfinite(ay)) return;
    te.draw(cr, t.text, t.o.style, ax + t.o.offset_x, ay - t.o.offset_y, t.o.ha, t.o.va,
            t.o.rotation);
}

void draw_grid(cairo_t* cr, const Geometry& g, const Axes::Impl& a) {
    auto stroke = [&](const GridOptions& o) {
        set_color(cr, o.color, o.alpha);
        cairo_set_line_width(cr, o.width);
        set_dash(cr, o.style, o.width);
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
    const HAlign xha = a.xtick_ha.value_or(HAlign::Center);
    for (std::size_t i = 0; i < g.xt.pos.size(); ++i)
        te.draw(cr, g.xt.labels[i], xs, g.px(g.xt.pos[i]), b.y1 + kTickLength + kTickPad, xha,
                VAlign::Top, a.xtick_rotation);
    for (std::size_t i = 0; i < g.yt.pos.size(); ++i)
        te.draw(cr, g.yt.labels[i], ys, b.x0 - kTickLength - kTickPad, g.py(g.yt.pos[i]),
                HAlign::Right, VAlign::Center, a.ytick_rotation);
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
    const auto& img = std::get<ImageArt>(a.artists[a.colorbar_image]);
    const auto table = colormap_table(img.o.cmap);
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
    if (!(s.hi > s.lo))
        s = {s.lo - (s.lo == 0 ? 0.05 : 0.05 * std::fabs(s.lo)),
             s.lo + (s.lo == 0 ? 0.05 : 0.05 * std::fabs(s.lo))};
    const TextStyle ts{.size = o.tick_size};
    cairo_new_path(cr);
    for (double v : g.cbt.pos) {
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
        const int col = static_cast<int>(i) / s.rows, row = static_cast<int>(i) % s.rows;
        if (row == 0 && col > 0) col_x += s.col_width[col - 1] + m.columnspacing;
        const double cy =
            r.y0 + m.borderpad + row * (s.row_height + m.labelspacing) + s.row_height / 2;
        const double hx0 = col_x, hx1 = col_x + m.handlelength, hcx = (hx0 + hx1) / 2;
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
            draw_marker(cr, sc->o.marker, hcx, cy, std::sqrt(std::max(0.0, sc->o.size)), sc->color,
                        sc->o.edge_color.value_or(sc->color), sc->o.edge_width, sc->o.alpha);
        }
        te.draw(cr, g.legend[i].label, ts, hx1 + m.handletextpad, cy, HAlign::Left, VAlign::Center,
                0);
    }
}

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
    items.push_back({1.5, -1});
    items.push_back({2.5, -2});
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
            draw_frame(cr, g, a, te);
            continue;
        }
        const Artist& art = a.artists[it.index];
        cairo_save(cr);
        const auto* text = std::get_if<TextArt>(&art);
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

// The grid cells of the default subplot parameters (left 0.125, right 0.9, bottom 0.11,
// top 0.88, 0.2 spacing).
std::vector<Rect> default_cells(const Figure::Impl& f) {
    std::vector<Rect> cells;
    const double left = 0.125 * f.w_pt, right = 0.9 * f.w_pt;
    const double top = (1 - 0.88) * f.h_pt, bottom = (1 - 0.11) * f.h_pt;
    const double cw = (right - left) / (f.cols + 0.2 * (f.cols - 1));
    const double ch = (bottom - top) / (f.rows + 0.2 * (f.rows - 1));
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c) {
            const double x0 = left + c * cw * 1.2, y0 = top + r * ch * 1.2;
            cells.push_back({x0, y0, x0 + cw, y0 + ch});
        }
    return cells;
}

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
    const double fs = 10.0;
    const double pad = o.pad * fs;
    const double wpad = (o.w_pad < 0 ? o.pad : o.w_pad) * fs;
    const double hpad = (o.h_pad < 0 ? o.pad : o.h_pad) * fs;
    const int R = f.rows, C = f.cols;
    // Two passes: margins measured with the default cells, then with the improved ones (tick
    // counts and aspect boxes change with the cell size).
    for (int pass = 0; pass < 2; ++pass) {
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
        double ry0 = (1 - o.rect[3]) * f.h_pt;
        const double ry1 = (1 - o.rect[1]) * f.h_pt;
        if (!out.suptitle_box.empty()) ry0 = std::max(ry0, out.suptitle_box.y1);
        const double x_start = rx0 + pad + left[0];
        const double x_end = rx1 - pad - right[C - 1];
        double gaps_w = 0;
        for (int c = 0; c + 1 < C; ++c) gaps_w += right[c] + left[c + 1] + wpad;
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
                if (c + 1 < C) x += cw + right[c] + left[c + 1] + wpad;
            }
            if (r + 1 < R) y += ch + bottom[r] + top[r + 1] + hpad;
        }
        resolve_all();
    }
    return out;
}

}  // namespace

Figure::Figure(double width_in, double height_in, int rows, int cols)
    : impl_(std::make_unique<Impl>()) {
    if (!(width_in > 0 && width_in <= 100 && height_in > 0 && height_in <= 100))
        throw std::invalid_argument("figure size must be within 0 and 100 inches");
    if (rows < 1 || cols < 1 || rows > 20 || cols > 20)
        throw std::invalid_argument("figure grid must be 1 to 20 rows and columns");
    impl_->w_pt = width_in * 72.0;
    impl_->h_pt = height_in * 72.0;
    impl_->rows = rows;
    impl_->cols = cols;
    for (int i = 0; i < rows * cols; ++i) impl_->axes.push_back(std::unique_ptr<Axes>(new Axes()));
}

Figure::~Figure() = default;
Figure::Figure(Figure&&) noexcept = default;
Figure& Figure::operator=(Figure&&) noexcept = default;

Axes& Figure::axes(int row, int col) {
    if (row < 0 || col < 0 || row >= impl_->rows || col >= impl_->cols)
        throw std::out_of_range("no such panel");
    return *impl_->axes[row * impl_->cols + col];
}
int Figure::rows() const {
    return impl_->rows;
}
int Figure::cols() const {
    return impl_->cols;
}

void Figure::suptitle(std::string title, const TextStyle& style, double y) {
    impl_->suptitle = std::move(title);
    impl_->suptitle_s = style;
    impl_->suptitle_y = y;
}

void Figure::tight_layout(const TightLayoutOptions& options) {
    impl_->tight = options;
}

cv::Mat Figure::render(const SaveOptions& options) const {
    if (options.dpi < 1 || options.dpi > 2400) throw std::invalid_argument("dpi must be 1..2400");
    const double scale = options.dpi / 72.0;

    // Measure on a scratch surface with the same scale; unhinted text metrics do not depend on
    // the surface, so the layout holds on the real canvas.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* mcr = cairo_create(scratch);
    cairo_scale(mcr, scale, scale);
    TextEngine te(mcr);
    const Layout layout = compute_layout(*impl_, te);

    Rect canvas{0, 0, impl_->w_pt, impl_->h_pt};
    if (options.tight_bbox) {
        Rect content = layout.suptitle_box;
        for (const Geometry& g : layout.geoms) content = content.united(g.bbox);
        if (!content.empty()) {
            const double pad = options.pad_inches * 72.0;
            canvas = {content.x0 - pad, content.y0 - pad, content.x1 + pad, content.y1 + pad};
        }
    }
    const int width_px =
        std::max(1, static_cast<int>(options.tight_bbox ? std::ceil(canvas.width() * scale - 1e-6)
                                                        : std::lround(canvas.width() * scale)));
    const int height_px =
        std::max(1, static_cast<int>(options.tight_bbox ? std::ceil(canvas.height() * scale - 1e-6)
                                                        : std::lround(canvas.height() * scale)));
    if (static_cast<double>(width_px) * height_px > 400e6)
        throw std::invalid_argument("figure too large to render");

    // Cairo draws straight into the returned picture (ARGB32 is B, G, R, A in memory here).
    cv::Mat out(height_px, width_px, CV_8UC4);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        out.data, CAIRO_FORMAT_ARGB32, width_px, height_px, static_cast<int>(out.step));
    cairo_t* cr = cairo_create(surface);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS ||
        cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width_px) !=
            static_cast<int>(out.step)) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        cairo_destroy(mcr);
        cairo_surface_destroy(scratch);
        throw std::runtime_error("cannot create the drawing surface");
    }
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -canvas.x0, -canvas.y0);
    te.retarget(cr);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    set_color(cr, options.background);
    cairo_paint(cr);
    cairo_restore(cr);

    for (std::size_t i = 0; i < impl_->axes.size(); ++i)
        draw_axes(cr, layout.geoms[i], impl_->axes[i]->impl(), te, scale);
    if (!impl_->suptitle.empty())
        te.draw(cr, impl_->suptitle, impl_->suptitle_s, impl_->w_pt / 2,
                (1 - impl_->suptitle_y) * impl_->h_pt, HAlign::Center, VAlign::Top, 0);

    cairo_surface_flush(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_destroy(mcr);
    cairo_surface_destroy(scratch);

    // Cairo keeps premultiplied alpha; pictures here carry straight alpha.
    if (options.background.a < 1) {
        for (int y = 0; y < out.rows; ++y) {
            cv::Vec4b* p = out.ptr<cv::Vec4b>(y);
            for (int x = 0; x < out.cols; ++x) {
                const unsigned a = p[x][3];
                if (a == 0 || a == 255) continue;
                for (int c = 0; c < 3; ++c)
                    p[x][c] =
                        static_cast<std::uint8_t>(std::min(255u, (p[x][c] * 255 + a / 2) / a));
            }
        }
    }
    return out;
}

namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
void no_flush(png_structp) {}

// PNG through Cairo's own PNG library. Charts are mostly flat colour, so rows go unfiltered at
// the fastest deflate level: about three times quicker than adaptive filtering, and files stay
// about as small. Only trivially destructible locals live here, because libpng reports errors
// by long jump.
bool encode_png(const cv::Mat& pixels, bool alpha, std::vector<std::uint8_t>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, out, append_bytes, no_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.cols),
                 static_cast<png_uint_32>(pixels.rows), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    png_set_bgr(png);
    // Rows stay B, G, R, A in memory; an opaque picture drops the fourth byte while writing.
    if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < pixels.rows; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels.ptr<std::uint8_t>(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<std::uint8_t> Figure::png_bytes(const SaveOptions& options) const {
    const cv::Mat pixels = render(options);
    const bool alpha = options.background.a < 1;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(pixels.total() / 8);
    if (!encode_png(pixels, alpha, &bytes)) throw std::runtime_error("PNG encoding failed");
    return bytes;
}

void Figure::save_png(const std::filesystem::path& path, const SaveOptions& options) const {
    const auto bytes = png_bytes(options);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write chart file: " + path.string());
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write chart file: " + path.string());
}

}  // namespace tintora::charts

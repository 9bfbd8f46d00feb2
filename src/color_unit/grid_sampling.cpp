#include "color_unit/grid_sampling.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "color_unit/sampling.hpp"
#include "common/settings.hpp"

namespace tintora::color_unit {

namespace {

constexpr int kMaxCells = 65535;  // labels are 16-bit

double field(const Json& g, const char* key) {
    const Json* v = find_key(g, key);
    if (!v || !(v->is_number() || v->is_boolean()))
        throw std::invalid_argument(std::string("region_geometry has no '") + key + "'");
    return to_number(*v);
}

std::string type_of(const Json& g) {
    const Json* t = find_key(g, "type");
    return t && t->is_string() ? t->get<std::string>() : "rect";
}

// Pixel ranks at which cell c starts: ⌊A·c/n⌋, exact in 128 bits.
long long cell_start(long long area, long long c, long long n) {
    return static_cast<long long>(static_cast<__int128>(area) * c / n);
}

// A row is taken run by run (cells cross a row in a few runs; most rows repeat the runs of
// the row above), each run summed in 64 bits: a row of 16-bit squares stays far below 2^63.
template <class Px, int Ch>
void accumulate_cells(const cv::Mat& picture, const cv::Mat& labels, cv::Range rows,
                      std::vector<PixelSums>& sums) {
    const int w = picture.cols;
    struct Run {
        int x, end;
        ushort cell;
    };
    std::vector<Run> runs;
    for (int y = rows.start; y < rows.end; ++y) {
        const Px* px = picture.ptr<Px>(y);
        const ushort* lab = labels.ptr<ushort>(y);
        if (y == rows.start ||
            std::memcmp(lab, labels.ptr<ushort>(y - 1), static_cast<size_t>(w) * sizeof(ushort)) != 0) {
            runs.clear();
            for (int x = 0, end = 0; x < w; x = end) {
                const ushort cell = lab[x];
                for (end = x + 1; end < w && lab[end] == cell;) ++end;
                if (cell != 0) runs.push_back({x, end, cell});
            }
        }
        for (const Run& run : runs) {
            long long n = 0, b = 0, g = 0, r = 0, bb = 0, gg = 0, rr = 0;
            const Px* p = px + static_cast<size_t>(run.x) * Ch;
            for (int i = run.x; i < run.end; ++i, p += Ch) {
                if constexpr (Ch == 4)
                    if (p[3] == 0) continue;
                const long long vb = p[0], vg = p[1], vr = p[2];
                b += vb, g += vg, r += vr;
                bb += vb * vb, gg += vg * vg, rr += vr * vr;
                ++n;
            }
            PixelSums& s = sums[run.cell - 1];
            s.n += n;
            s.sum[0] += r, s.sum[1] += g, s.sum[2] += b;  // R, G, B order
            s.sq[0] += rr, s.sq[1] += gg, s.sq[2] += bb;
        }
    }
}

}  // namespace

int GridCell::radius_equivalent() const {
    return static_cast<int>(std::lround(std::sqrt(static_cast<double>(pixels) / std::numbers::pi)));
}

cv::Mat region_mask(const cv::Mat& picture, const Json& geometry, int off_x, int off_y) {
    const int w = picture.cols, h = picture.rows;
    cv::Mat mask(h, w, CV_8U, cv::Scalar(0));
    const bool whole = geometry.is_null() || (geometry.is_object() && geometry.empty());
    if (whole) {
        mask.setTo(255);
    } else if (const std::string type = type_of(geometry); type == "circle") {
        const double cx = field(geometry, "cx") - off_x, cy = field(geometry, "cy") - off_y;
        const double r = field(geometry, "r");
        // The rim counts as inside, as for the sampling points.
        for (int y = 0; y < h; ++y) {
            const double dy = y - cy, left = r * r - dy * dy;
            if (left < 0) continue;
            const double half = std::sqrt(left);
            const int x0 = std::max(0, static_cast<int>(std::ceil(cx - half)));
            const int x1 = std::min(w - 1, static_cast<int>(std::floor(cx + half)));
            if (x0 <= x1) mask.row(y).colRange(x0, x1 + 1).setTo(255);
        }
    } else if (type == "polygon") {
        const Json* pts = find_key(geometry, "points");
        if (!pts || !pts->is_array() || pts->size() < 3)
            throw std::invalid_argument("region_geometry polygon needs at least three points");
        std::vector<cv::Point> poly;
        for (const Json& p : *pts) {
            if (!p.is_array() || p.size() < 2)
                throw std::invalid_argument("region_geometry polygon points are pairs [x, y]");
            poly.emplace_back(static_cast<int>(std::lround(to_number(p[0]))) - off_x,
                              static_cast<int>(std::lround(to_number(p[1]))) - off_y);
        }
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(255));
    } else {
        // Both edges inclusive, as for the sampling points; clipped to the picture.
        const double x = field(geometry, "x") - off_x, y = field(geometry, "y") - off_y;
        const double rw = field(geometry, "w"), rh = field(geometry, "h");
        const int x0 = std::max(0, static_cast<int>(std::ceil(x)));
        const int y0 = std::max(0, static_cast<int>(std::ceil(y)));
        const int x1 = std::min(w - 1, static_cast<int>(std::floor(x + rw)));
        const int y1 = std::min(h - 1, static_cast<int>(std::floor(y + rh)));
        if (x0 <= x1 && y0 <= y1) mask(cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1)).setTo(255);
    }
    if (picture.channels() == 4) {
        cv::Mat alpha, opaque;
        cv::extractChannel(picture, alpha, 3);
        cv::compare(alpha, 0, opaque, cv::CMP_GT);
        cv::bitwise_and(mask, opaque, mask);
    }
    return mask;
}

SamplingGrid make_sampling_grid(const cv::Mat& mask, int n) {
    if (mask.type() != CV_8U) throw std::invalid_argument("the region mask must be CV_8U");
    SamplingGrid grid;
    grid.labels = cv::Mat::zeros(mask.size(), CV_16U);
    const int h = mask.rows, w = mask.cols;
    // Region pixels of each row (row-major ranks follow) and its first and last one.
    std::vector<long long> before(static_cast<size_t>(h) + 1, 0);
    std::vector<int> first(static_cast<size_t>(h), w), last(static_cast<size_t>(h), -1);
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uchar* m = mask.ptr<uchar>(y);
            before[y + 1] = cv::countNonZero(mask.row(y));
            if (before[y + 1] == 0) continue;
            int x0 = 0, x1 = w - 1;
            while (!m[x0]) ++x0;
            while (!m[x1]) --x1;
            first[y] = x0, last[y] = x1;
        }
    });
    for (int y = 0; y < h; ++y) before[y + 1] += before[y];
    const long long area = before[h];
    const long long cells = std::min<long long>({n, area, kMaxCells});
    if (cells <= 0) return grid;

    cv::Rect bbox;  // of the region pixels, as cv::boundingRect gives it
    {
        int y0 = h, y1 = -1, x0 = w, x1 = -1;
        for (int y = 0; y < h; ++y) {
            if (last[y] < 0) continue;
            y0 = std::min(y0, y), y1 = y;
            x0 = std::min(x0, first[y]), x1 = std::max(x1, last[y]);
        }
        bbox = cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    }
    const long long bands = std::clamp<long long>(
        std::llround(std::sqrt(static_cast<double>(cells) * bbox.height / bbox.width)), 1, cells);

    // The pixel of row-major rank q (q < area).
    auto position_of = [&](long long q) {
        const int y = static_cast<int>(std::upper_bound(before.begin(), before.end(), q) -
                                       before.begin()) - 1;
        long long left = q - before[y];
        const uchar* m = mask.ptr<uchar>(y);
        int x = 0;
        for (; x < w; ++x)
            if (m[x] && left-- == 0) break;
        return cv::Point(x, y);
    };

    // A band holds the region pixels from `from` up to `to` in row order and cells c0..c1 − 1;
    // inside it the ranks run column by column.
    struct Band {
        long long c0, c1;
        cv::Point from, to;  // first pixel; first pixel of the next band ((0, h) after the last)
        std::vector<long long> starts;  // rank at which each cell starts, and r1
        std::vector<long long> col_count, col_start;
    };
    std::vector<Band> band(static_cast<size_t>(bands));
    for (long long b = 0; b < bands; ++b) {
        Band& B = band[b];
        B.c0 = cells * b / bands, B.c1 = cells * (b + 1) / bands;
        B.from = position_of(cell_start(area, B.c0, cells));
        for (long long c = B.c0; c <= B.c1; ++c) B.starts.push_back(cell_start(area, c, cells));
        B.col_count.assign(static_cast<size_t>(w), 0);
    }
    for (long long b = 0; b + 1 < bands; ++b) band[b].to = band[b + 1].from;
    band[bands - 1].to = cv::Point(0, h);

    // Columns in strips: a strip of a band is walked row by row on its own, so bands and strips
    // run side by side and every column's pixels still come top to bottom.
    constexpr int kStrip = 128;
    const int strips = (w + kStrip - 1) / kStrip;
    const int tasks = static_cast<int>(bands) * strips;
    // The columns of band `B`'s row y: [lo, hi), and whether the region fills them (most rows
    // of a strip: whole runs of them then take a short way).
    auto span_of = [&](const Band& B, int y, int xa, int xb) {
        const int lo = std::max(xa, y == B.from.y ? B.from.x : 0);
        const int hi = std::min(xb, y == B.to.y ? B.to.x : w);
        const bool full = lo == xa && hi == xb &&
                          std::memchr(mask.ptr<uchar>(y) + lo, 0, static_cast<size_t>(hi - lo)) == nullptr;
        return std::tuple{lo, hi, full};
    };
    cv::parallel_for_(cv::Range(0, tasks), [&](const cv::Range& r) {
        for (int t = r.start; t < r.end; ++t) {
            Band& B = band[static_cast<size_t>(t / strips)];
            const int xa = (t % strips) * kStrip, xb = std::min(w, xa + kStrip);
            long long full_rows = 0;
            for (int y = B.from.y; y <= std::min(B.to.y, h - 1); ++y) {
                const auto [lo, hi, full] = span_of(B, y, xa, xb);
                if (full) {
                    ++full_rows;
                    continue;
                }
                const uchar* m = mask.ptr<uchar>(y);
                for (int x = lo; x < hi; ++x) B.col_count[x] += m[x] != 0;
            }
            for (int x = xa; x < xb; ++x) B.col_count[x] += full_rows;
        }
    });
    for (Band& B : band) {
        B.col_start.resize(static_cast<size_t>(w));
        long long acc = B.starts.front();
        for (int x = 0; x < w; ++x) B.col_start[x] = acc, acc += B.col_count[x];
    }

    // Per task: each cell's pixel count, coordinate sums and bounding box (merged below; the
    // sums are whole numbers, so the merge order cannot change them).
    struct CellTally {
        long long pixels = 0, sx = 0, sy = 0;
        int x0 = std::numeric_limits<int>::max(), y0 = std::numeric_limits<int>::max();
        int x1 = -1, y1 = -1;
    };
    std::vector<std::vector<CellTally>> tally(static_cast<size_t>(tasks));
    cv::parallel_for_(cv::Range(0, tasks), [&](const cv::Range& r) {
        std::vector<long long> rank, next;
        std::vector<ushort> cell;
        struct Run {
            int x, end;
            ushort cell;
        };
        std::vector<Run> runs;
        for (int t = r.start; t < r.end; ++t) {
            const Band& B = band[static_cast<size_t>(t / strips)];
            const int xa = (t % strips) * kStrip, xb = std::min(w, xa + kStrip);
            std::vector<CellTally>& local = tally[static_cast<size_t>(t)];
            local.assign(static_cast<size_t>(B.c1 - B.c0), {});
            // Each column's next rank, its cell (+ 1) and the rank at which that cell ends; a
            // column's ranks run in order, so its cell only moves on.
            rank.assign(B.col_start.begin() + xa, B.col_start.begin() + xb);
            cell.resize(static_cast<size_t>(xb - xa));
            next.resize(static_cast<size_t>(xb - xa));
            for (int i = 0; i < xb - xa; ++i) {
                const auto it = std::upper_bound(B.starts.begin(), B.starts.end(), rank[i]);
                const long long c =
                    std::clamp<long long>(B.c0 + (it - B.starts.begin()) - 1, B.c0, B.c1 - 1);
                cell[i] = static_cast<ushort>(c + 1);
                next[i] = c + 1 < B.c1 ? B.starts[static_cast<size_t>(c + 1 - B.c0)] : B.starts.back();
            }
            const ushort c0 = static_cast<ushort>(B.c0), c1 = static_cast<ushort>(B.c1);
            const long long* starts = B.starts.data();
            long long* rk = rank.data() - xa;
            long long* nx = next.data() - xa;
            ushort* cl = cell.data() - xa;
            // A full row in which no column reaches its next cell repeats the row above: it is
            // copied, and the ranks it passes are added when a row is next labelled one by one.
            long long pending = 0, headroom = 0;  // rows copied; rows left before a column moves on
            bool above_full = false;
            runs.clear();
            for (int y = B.from.y; y <= std::min(B.to.y, h - 1); ++y) {
                const auto [lo, hi, full] = span_of(B, y, xa, xb);
                ushort* lab = grid.labels.ptr<ushort>(y);
                if (full && above_full && headroom > 0) {
                    std::memcpy(lab + lo, grid.labels.ptr<ushort>(y - 1) + lo,
                                static_cast<size_t>(hi - lo) * sizeof(ushort));
                    ++pending, --headroom;
                } else {
                    const uchar* m = mask.ptr<uchar>(y);
                    for (int x = xa; x < xb; ++x) rk[x] += pending;
                    pending = 0;
                    for (int x = lo; x < hi; ++x) {
                        if (!m[x]) continue;
                        // The last cell of the band never ends inside it.
                        ushort c = cl[x];
                        if (rk[x]++ == nx[x] && c < c1) {
                            cl[x] = ++c;
                            nx[x] = c < c1 ? starts[c - c0] : starts[c1 - c0];
                        }
                        lab[x] = c;
                    }
                    headroom = std::numeric_limits<long long>::max();
                    for (int x = xa; x < xb; ++x) headroom = std::min(headroom, nx[x] - rk[x]);
                    // Runs of one cell along the row.
                    runs.clear();
                    for (int x = lo, end = lo; x < hi; x = end) {
                        const ushort c = lab[x];
                        for (end = x + 1; end < hi && lab[end] == c;) ++end;
                        if (c != 0) runs.push_back({x, end, c});
                    }
                }
                above_full = full;
                // Count, coordinate sums and extent of the cells, run by run.
                for (const Run& run : runs) {
                    CellTally& k = local[static_cast<size_t>(run.cell - 1 - B.c0)];
                    const long long len = run.end - run.x;
                    k.pixels += len;
                    k.sx += (static_cast<long long>(run.x) + run.end - 1) * len / 2;
                    k.sy += static_cast<long long>(y) * len;
                    k.x0 = std::min(k.x0, run.x), k.x1 = std::max(k.x1, run.end - 1);
                    k.y0 = std::min(k.y0, y), k.y1 = std::max(k.y1, y);
                }
            }
        }
    });

    std::vector<CellTally> total(static_cast<size_t>(cells));
    for (int t = 0; t < tasks; ++t) {
        const Band& B = band[static_cast<size_t>(t / strips)];
        for (long long c = B.c0; c < B.c1; ++c) {
            const CellTally& k = tally[static_cast<size_t>(t)][static_cast<size_t>(c - B.c0)];
            CellTally& all = total[static_cast<size_t>(c)];
            all.pixels += k.pixels, all.sx += k.sx, all.sy += k.sy;
            all.x0 = std::min(all.x0, k.x0), all.x1 = std::max(all.x1, k.x1);
            all.y0 = std::min(all.y0, k.y0), all.y1 = std::max(all.y1, k.y1);
        }
    }
    grid.cells.resize(static_cast<size_t>(cells));
    for (long long c = 0; c < cells; ++c) {
        const CellTally& k = total[static_cast<size_t>(c)];
        GridCell& g = grid.cells[static_cast<size_t>(c)];
        g.pixels = k.pixels;
        g.cx = static_cast<double>(k.sx) / static_cast<double>(k.pixels);
        g.cy = static_cast<double>(k.sy) / static_cast<double>(k.pixels);
        g.box = cv::Rect(k.x0, k.y0, k.x1 - k.x0 + 1, k.y1 - k.y0 + 1);
    }
    return grid;
}

std::vector<RegionStats> measure_cells(const cv::Mat& picture, const SamplingGrid& grid,
                                       LabPrecision precision) {
    check_measurable(picture);
    if (picture.size() != grid.labels.size())
        throw std::invalid_argument("measure_cells needs a picture of the grid's size");
    const size_t n = grid.cells.size();
    // Strips summed side by side, merged in strip order: the same sums whatever the threads.
    const int strips = std::max(1, std::min(picture.rows, 32));
    std::vector<std::vector<PixelSums>> partial(static_cast<size_t>(strips),
                                                std::vector<PixelSums>(n));
    const bool wide = picture.depth() == CV_16U;
    cv::parallel_for_(cv::Range(0, strips), [&](const cv::Range& r) {
        for (int s = r.start; s < r.end; ++s) {
            const cv::Range rows(picture.rows * s / strips, picture.rows * (s + 1) / strips);
            const bool alpha = picture.channels() == 4;
            if (wide && alpha)
                accumulate_cells<ushort, 4>(picture, grid.labels, rows, partial[s]);
            else if (wide)
                accumulate_cells<ushort, 3>(picture, grid.labels, rows, partial[s]);
            else if (alpha)
                accumulate_cells<uchar, 4>(picture, grid.labels, rows, partial[s]);
            else
                accumulate_cells<uchar, 3>(picture, grid.labels, rows, partial[s]);
        }
    });
    std::vector<RegionStats> out;
    out.reserve(n);
    for (size_t c = 0; c < n; ++c) {
        PixelSums total;
        for (const auto& p : partial) total.merge(p[c]);
        RegionStats s = stats_of(total, wide ? 65535 : 255, precision);
        s.cx = static_cast<int>(std::lround(grid.cells[c].cx));
        s.cy = static_cast<int>(std::lround(grid.cells[c].cy));
        s.r = grid.cells[c].radius_equivalent();
        out.push_back(s);
    }
    return out;
}

cv::Mat overlay_cells(const cv::Mat& img, const SamplingGrid& grid) {
    if (img.size() != grid.labels.size())
        throw std::invalid_argument("overlay_cells needs a picture of the grid's size");
    cv::Mat out = img.clone();
    const bool four = out.channels() == 4;
    const cv::Scalar colour(22, 115, 249, four ? 255 : 0), white(255, 255, 255, four ? 255 : 0);
    // Outlines: where a pixel's cell differs from its right or lower neighbour's, widened to
    // thick × thick squares about the pixel (a dilation with the square's centre as anchor).
    // They run along few rows and columns, so each row keeps them as intervals of x.
    const cv::Mat& l = grid.labels;
    const int w = l.cols, h = l.rows;
    const int thick = std::max(1, std::min(img.cols, img.rows) / 250);
    const int reach = thick / 2;  // the anchor: a pixel widens reach − thick + 1 .. reach about it
    using Spans = std::vector<std::pair<int, int>>;  // [first, last] x, in order, apart
    std::vector<Spans> edge(static_cast<size_t>(h));
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) {
        std::vector<int> across, down, xs;  // x of the row's edges to the right, below, both
        const size_t bytes = static_cast<size_t>(w) * sizeof(ushort);
        for (int y = r.start; y < r.end; ++y) {
            const ushort* a = l.ptr<ushort>(y);
            // Most rows repeat the one above: their edges to the right do too.
            if (y == r.start || std::memcmp(a, l.ptr<ushort>(y - 1), bytes) != 0) {
                across.clear();
                for (int x = 0; x + 1 < w; ++x)
                    if (a[x] != a[x + 1]) across.push_back(x);
            }
            down.clear();
            if (y + 1 < h && std::memcmp(a, l.ptr<ushort>(y + 1), bytes) != 0) {
                const ushort* b = l.ptr<ushort>(y + 1);
                for (int x = 0; x < w; ++x)
                    if (a[x] != b[x]) down.push_back(x);
            }
            xs.clear();
            std::set_union(across.begin(), across.end(), down.begin(), down.end(),
                           std::back_inserter(xs));
            Spans& spans = edge[static_cast<size_t>(y)];
            for (int x : xs) {
                const int lo = std::max(0, x + reach - thick + 1), hi = std::min(w - 1, x + reach);
                if (!spans.empty() && lo <= spans.back().second + 1)
                    spans.back().second = hi;
                else
                    spans.emplace_back(lo, hi);
            }
        }
    });
    cv::Mat paint(1, 1, out.type());  // the outline colour as one pixel of the picture
    paint.setTo(colour);
    const size_t pixel = out.elemSize();
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) {
        Spans spans;
        for (int y = r.start; y < r.end; ++y) {
            // Rows y − reach .. y − reach + thick − 1 reach row y.
            spans.clear();
            for (int ey = std::max(0, y - reach); ey <= std::min(h - 1, y - reach + thick - 1); ++ey)
                spans.insert(spans.end(), edge[static_cast<size_t>(ey)].begin(),
                             edge[static_cast<size_t>(ey)].end());
            std::sort(spans.begin(), spans.end());
            for (size_t i = 0; i < spans.size();) {
                const int lo = spans[i].first;
                int hi = spans[i].second;
                for (++i; i < spans.size() && spans[i].first <= hi + 1; ++i)
                    hi = std::max(hi, spans[i].second);
                uchar* px = out.ptr(y) + static_cast<size_t>(lo) * pixel;
                for (int x = lo; x <= hi; ++x, px += pixel) std::memcpy(px, paint.data, pixel);
            }
        }
    });
    const double scale = std::max(0.5, std::min(img.cols, img.rows) / 600.0);
    for (size_t c = 0; c < grid.cells.size(); ++c) {
        const std::string label = std::to_string(c + 1);
        int base = 0;
        const cv::Size ts = cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, 0.8 * scale,
                                            std::max(1, static_cast<int>(2 * scale)), &base);
        const cv::Point org(static_cast<int>(grid.cells[c].cx) - ts.width / 2,
                            static_cast<int>(grid.cells[c].cy) + ts.height / 2);
        cv::putText(out, label, org, cv::FONT_HERSHEY_SIMPLEX, 0.8 * scale, white,
                    std::max(2, static_cast<int>(4 * scale)));
        cv::putText(out, label, org, cv::FONT_HERSHEY_SIMPLEX, 0.8 * scale, colour,
                    std::max(1, static_cast<int>(2 * scale)));
    }
    return out;
}

}  // namespace tintora::color_unit

#include "color_unit/grid_sampling.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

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

template <class Px>
void accumulate_cells(const cv::Mat& picture, const cv::Mat& labels, cv::Range rows,
                      std::vector<PixelSums>& sums) {
    const int ch = picture.channels();
    for (int y = rows.start; y < rows.end; ++y) {
        const Px* px = picture.ptr<Px>(y);
        const ushort* lab = labels.ptr<ushort>(y);
        for (int x = 0; x < picture.cols; ++x, px += ch) {
            if (lab[x] == 0 || (ch == 4 && px[3] == 0)) continue;
            sums[lab[x] - 1].add(px);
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
    // Region pixels before each row (row-major ranks).
    std::vector<long long> before(static_cast<size_t>(h) + 1, 0);
    for (int y = 0; y < h; ++y) before[y + 1] = before[y] + cv::countNonZero(mask.row(y));
    const long long area = before[h];
    const long long cells = std::min<long long>({n, area, kMaxCells});
    if (cells <= 0) return grid;

    const cv::Rect bbox = cv::boundingRect(mask);
    const long long bands = std::clamp<long long>(
        std::llround(std::sqrt(static_cast<double>(cells) * bbox.height / bbox.width)), 1, cells);
    grid.cells.resize(static_cast<size_t>(cells));
    std::vector<double> sx(cells, 0.0), sy(cells, 0.0);
    std::vector<int> x0(cells, w), y0(cells, h), x1(cells, -1), y1(cells, -1);

    // The pixel of row-major rank q.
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

    // Bands hold distinct cells and pixels, so they are labelled side by side. Row-major ranks
    // decide the band; column-major ranks inside a band decide the cell.
    cv::parallel_for_(cv::Range(0, static_cast<int>(bands)), [&](const cv::Range& range) {
        std::vector<long long> col_count(static_cast<size_t>(w)), col_start(static_cast<size_t>(w)),
            col_seen(static_cast<size_t>(w)), col_cell(static_cast<size_t>(w));
        for (long long b = range.start; b < range.end; ++b) {
            const long long c0 = cells * b / bands, c1 = cells * (b + 1) / bands;
            const long long r0 = cell_start(area, c0, cells), r1 = cell_start(area, c1, cells);
            const cv::Point from = position_of(r0);
            // Calls `visit(x, y)` for the band's pixels in row order.
            auto walk = [&](auto&& visit) {
                long long k = r0;
                for (int y = from.y, x = from.x; k < r1 && y < h; ++y, x = 0) {
                    const uchar* m = mask.ptr<uchar>(y);
                    for (; x < w && k < r1; ++x)
                        if (m[x]) visit(x, y), ++k;
                }
            };
            std::fill(col_count.begin(), col_count.end(), 0);
            walk([&](int x, int) { ++col_count[x]; });
            long long acc = r0;
            for (int x = 0; x < w; ++x) col_start[x] = acc, acc += col_count[x], col_seen[x] = 0;
            // Where each of the band's cells starts in column order, and the cell of each
            // column's next pixel (a column's ranks run in order, so its cell only moves on).
            std::vector<long long> starts;
            for (long long c = c0; c <= c1; ++c) starts.push_back(cell_start(area, c, cells));
            for (int x = 0; x < w; ++x) {
                const auto it = std::upper_bound(starts.begin(), starts.end(), col_start[x]);
                col_cell[x] = std::clamp<long long>(c0 + (it - starts.begin()) - 1, c0, c1 - 1);
            }
            walk([&](int x, int y) {
                const long long rank = col_start[x] + col_seen[x]++;
                long long& c = col_cell[x];
                while (c + 1 < c1 && starts[static_cast<size_t>(c + 1 - c0)] <= rank) ++c;
                grid.labels.ptr<ushort>(y)[x] = static_cast<ushort>(c + 1);
                ++grid.cells[c].pixels;
                sx[c] += x, sy[c] += y;
                x0[c] = std::min(x0[c], x), x1[c] = std::max(x1[c], x);
                y0[c] = std::min(y0[c], y), y1[c] = std::max(y1[c], y);
            });
        }
    });
    for (long long c = 0; c < cells; ++c) {
        GridCell& g = grid.cells[c];
        g.cx = sx[c] / static_cast<double>(g.pixels);
        g.cy = sy[c] / static_cast<double>(g.pixels);
        g.box = cv::Rect(x0[c], y0[c], x1[c] - x0[c] + 1, y1[c] - y0[c] + 1);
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
            if (wide)
                accumulate_cells<ushort>(picture, grid.labels, rows, partial[s]);
            else
                accumulate_cells<uchar>(picture, grid.labels, rows, partial[s]);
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
    // Outlines: where a pixel's cell differs from its right or lower neighbour's.
    cv::Mat edge = cv::Mat::zeros(img.size(), CV_8U), diff;
    const cv::Mat& l = grid.labels;
    if (l.cols > 1) {
        cv::compare(l.colRange(0, l.cols - 1), l.colRange(1, l.cols), diff, cv::CMP_NE);
        edge.colRange(0, l.cols - 1) |= diff;
    }
    if (l.rows > 1) {
        cv::compare(l.rowRange(0, l.rows - 1), l.rowRange(1, l.rows), diff, cv::CMP_NE);
        edge.rowRange(0, l.rows - 1) |= diff;
    }
    const int thick = std::max(1, std::min(img.cols, img.rows) / 250);
    if (thick > 1)
        cv::dilate(edge, edge, cv::getStructuringElement(cv::MORPH_RECT, {thick, thick}));
    out.setTo(colour, edge);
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

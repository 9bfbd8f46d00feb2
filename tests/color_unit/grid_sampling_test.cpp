/*
 * Verifies the division of a masked region into cells of equal area, their outlines, and the
 * colour measured over them. A slow pixel-by-pixel version of the tiling rule acts as the
 * reference for make_sampling_grid, and the other tests check properties such as full coverage and
 * cell shape. The usual path is a shape turned into a mask by region_mask, the mask into a grid,
 * and the grid applied to a picture by measure_cells or overlay_cells. Labels are 1-based, with 0
 * for pixels outside the region, so cell k of the list carries label k + 1.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "color_unit/comparison.hpp"
#include "color_unit/grid_sampling.hpp"
#include "color_unit/sampling.hpp"
#include "support/weave.hpp"

using namespace tintora;
using namespace tintora::color_unit;

namespace {

// Pixels per cell, and whether every region pixel (and no other) carries a cell.
struct Coverage {
    std::vector<long long> per_cell;
    bool exact = true;
};

// exact turns false in both directions: a region pixel without a cell, or a cell that reaches
// outside the region.
Coverage coverage(const cv::Mat& mask, const SamplingGrid& g) {
    Coverage c;
    c.per_cell.assign(g.cells.size(), 0);
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x) {
            const int label = g.labels.at<ushort>(y, x);
            if ((label != 0) != (mask.at<uchar>(y, x) != 0)) c.exact = false;
            if (label) ++c.per_cell[label - 1];
        }
    return c;
}

// The tiling rule of grid_sampling.hpp, pixel by pixel: row-major ranks pick the band,
// column-major ranks inside the band the cell.
cv::Mat rule_labels(const cv::Mat& mask, int n) {
    std::vector<cv::Point> pixels;  // row-major
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            if (mask.at<uchar>(y, x)) pixels.emplace_back(x, y);
    const long long area = static_cast<long long>(pixels.size());
    // With fewer pixels than requested cells the count drops to the area, so no cell is ever
    // empty.
    const long long cells = std::min<long long>(n, area);
    cv::Mat labels = cv::Mat::zeros(mask.size(), CV_16U);
    if (cells <= 0) return labels;
    const cv::Rect box = cv::boundingRect(mask);
    // Choosing sqrt(cells × height / width) bands makes cells roughly square. 16 cells on 400 ×
    // 400 give 4 bands; 8 cells on a strip 400 wide and 50 high give 1.
    const long long bands = std::clamp<long long>(
        std::llround(std::sqrt(double(cells) * box.height / box.width)), 1, cells);
    // Rank of a cell's first pixel. Rounding down spreads the remainder, so areas differ by at
    // most one pixel: 10 pixels in 3 cells start at 0, 3 and 6, giving sizes 3, 3 and 4. The
    // product is taken in long long before the division.
    auto start = [&](long long c) { return area * c / cells; };
    for (long long b = 0; b < bands; ++b) {
        // Cells are shared among bands in the same way: 7 cells in 2 bands give 3 and 4.
        const long long c0 = cells * b / bands, c1 = cells * (b + 1) / bands;
        std::vector<cv::Point> band(pixels.begin() + start(c0), pixels.begin() + start(c1));
        // The sort must be stable. Pixels of one column then keep their row order, which makes the
        // ranks column-major; otherwise the cell border inside a column would be unspecified.
        std::stable_sort(band.begin(), band.end(),
                         [](cv::Point a, cv::Point b) { return a.x < b.x; });
        // Pixel k of the band has overall rank start(c0) + k, and c moves on once the next cell
        // starts at or before that rank.
        long long c = c0;
        for (size_t k = 0; k < band.size(); ++k) {
            while (c + 1 < c1 && start(c + 1) <= start(c0) + static_cast<long long>(k)) ++c;
            labels.at<ushort>(band[k]) = static_cast<ushort>(c + 1);
        }
    }
    return labels;
}

}  // namespace

TEST(SamplingGrid, LabelsFollowTheTilingRuleOnAnyShape) {
    cv::Mat ring(300, 420, CV_8U, cv::Scalar(255));
    cv::circle(ring, {210, 150}, 90, cv::Scalar(0), -1);
    cv::Mat speckle(97, 131, CV_8U);
    // The upper bound is exclusive, so this draws 0 or 1 and gives a region of many disconnected
    // pieces.
    cv::randu(speckle, 0, 2);
    speckle *= 255;
    cv::Mat disk = cv::Mat::zeros(401, 333, CV_8U);
    cv::circle(disk, {160, 200}, 150, cv::Scalar(255), -1);
    cv::Mat tri = cv::Mat::zeros(257, 700, CV_8U);
    cv::fillPoly(tri, std::vector<std::vector<cv::Point>>{{{5, 250}, {690, 200}, {300, 3}}},
                 cv::Scalar(255));
    const cv::Mat masks[] = {cv::Mat(211, 389, CV_8U, cv::Scalar(255)), ring, speckle, disk, tri};
    for (const cv::Mat& mask : masks)
        for (int n : {1, 3, 7, 16, 45}) {
            const SamplingGrid g = make_sampling_grid(mask, n);
            const cv::Mat expected = rule_labels(mask, n);
            // Stops at the first wrong labelling, because the cell figures below are derived from
            // the expected labels.
            ASSERT_EQ(cv::norm(g.labels, expected, cv::NORM_INF), 0.0) << mask.size() << " n " << n;
            for (size_t k = 0; k < g.cells.size(); ++k) {
                const cv::Mat in = expected == static_cast<int>(k + 1);
                // The binary flag counts every non-zero pixel as 1, so m00 is the pixel count and
                // m10 / m00 the mean column.
                const cv::Moments m = cv::moments(in, true);
                EXPECT_EQ(g.cells[k].pixels, cv::countNonZero(in));
                EXPECT_NEAR(g.cells[k].cx, m.m10 / m.m00, 1e-9);
                EXPECT_NEAR(g.cells[k].cy, m.m01 / m.m00, 1e-9);
                EXPECT_EQ(g.cells[k].box, cv::boundingRect(in));
            }
        }
}

TEST(SamplingGrid, OutlinesAreTheWidenedCellBorders) {
    // At 12 MP proportions the outline is 4 pixels wide; a disk gives curved borders too.
    cv::Mat picture(1100, 1300, CV_8UC3, cv::Scalar(90, 140, 30));
    cv::Mat disk = cv::Mat::zeros(picture.size(), CV_8U);
    cv::circle(disk, {650, 550}, 500, cv::Scalar(255), -1);
    for (const cv::Mat& mask : {region_mask(picture, Json(), 0, 0), disk}) {
        const SamplingGrid g = make_sampling_grid(mask, 16);
        // Full-frame: a pixel whose right or lower neighbour is in another cell, dilated.
        cv::Mat edge = cv::Mat::zeros(mask.size(), CV_8U), diff;
        const cv::Mat& l = g.labels;
        // The left or upper pixel of an unequal pair is marked. Label 0 takes part too, so the
        // region's outer border is outlined along with the borders between cells.
        cv::compare(l.colRange(0, l.cols - 1), l.colRange(1, l.cols), diff, cv::CMP_NE);
        edge.colRange(0, l.cols - 1) |= diff;
        cv::compare(l.rowRange(0, l.rows - 1), l.rowRange(1, l.rows), diff, cv::CMP_NE);
        edge.rowRange(0, l.rows - 1) |= diff;
        // An even-sized kernel has no middle pixel and spreads the line unevenly to the two sides,
        // so the match depends on its size and default anchor.
        cv::dilate(edge, edge, cv::getStructuringElement(cv::MORPH_RECT, {4, 4}));
        cv::Mat expected = picture.clone();
        expected.setTo(cv::Scalar(22, 115, 249), edge);
        // Alike but for the cell numbers written at the centroids.
        cv::Mat differ;
        // The comparison yields 0 or 255 per channel. inRange selects pixels where all three
        // channels agree, and the inversion below leaves those that differ in at least one.
        cv::inRange(cv::Mat(overlay_cells(picture, g) != expected), cv::Scalar(0, 0, 0),
                    cv::Scalar(0, 0, 0), differ);
        differ = ~differ;
        for (const GridCell& c : g.cells)
            differ(cv::Rect(static_cast<int>(c.cx) - 70, static_cast<int>(c.cy) - 70, 140, 140) &
                   cv::Rect({}, differ.size()))
                .setTo(0);
        EXPECT_EQ(cv::countNonZero(differ), 0);
        // Guards against an empty outline, which would leave little for the comparison to prove.
        EXPECT_GT(cv::countNonZero(edge), 16 * 1000);
    }
}

TEST(SamplingGrid, EqualAreaCellsCoverRectangleCircleAndPolygon) {
    const cv::Mat picture(240, 320, CV_8UC3, cv::Scalar(0, 0, 0));
    const Json shapes[] = {
        Json(),                                                               // whole picture
        {{"type", "rect"}, {"x", 40}, {"y", 30}, {"w", 199}, {"h", 99}},     // 200 × 100
        {{"type", "circle"}, {"cx", 160}, {"cy", 120}, {"r", 100}},
        {{"type", "polygon"}, {"points", {{10, 10}, {300, 40}, {120, 230}}}},  // a triangle
    };
    for (const Json& shape : shapes) {
        const cv::Mat mask = region_mask(picture, shape, 0, 0);
        for (int n : {1, 5, 16, 30}) {
            const SamplingGrid g = make_sampling_grid(mask, n);
            ASSERT_EQ(g.cells.size(), static_cast<size_t>(n)) << shape.dump();
            const Coverage c = coverage(mask, g);
            EXPECT_TRUE(c.exact) << shape.dump() << " n " << n;
            const auto [lo, hi] = std::minmax_element(c.per_cell.begin(), c.per_cell.end());
            // For the 200 × 100 rectangle, 30 cells share 20000 pixels, so they hold 666 or 667.
            EXPECT_LE(*hi - *lo, 1) << shape.dump() << " n " << n;
            for (size_t k = 0; k < g.cells.size(); ++k) EXPECT_EQ(g.cells[k].pixels, c.per_cell[k]);
        }
    }
    // The rectangle's edges are inclusive, as for sampling points: 200 × 100 pixels.
    EXPECT_EQ(cv::countNonZero(region_mask(picture, shapes[1], 0, 0)), 200 * 100);
    // A crop offset moves the geometry into the picture's coordinates.
    EXPECT_EQ(region_mask(picture, shapes[1], 40, 30).at<uchar>(0, 0), 255);
}

TEST(SamplingGrid, CellsAreAsSquareAsTheShapeAllows) {
    const cv::Mat mask(400, 400, CV_8U, cv::Scalar(255));
    const SamplingGrid g = make_sampling_grid(mask, 16);
    for (const GridCell& c : g.cells) {
        // The cell's own x and y are reused on purpose: the check concerns its size, not its
        // position.
        EXPECT_EQ(c.box, cv::Rect(c.box.x, c.box.y, 100, 100));
        EXPECT_EQ(c.pixels, 10000);
    }
    // A wide strip: one band of side-by-side cells.
    const SamplingGrid wide = make_sampling_grid(cv::Mat(50, 400, CV_8U, cv::Scalar(255)), 8);
    for (const GridCell& c : wide.cells) EXPECT_EQ(c.box.size(), cv::Size(50, 50));
    // Fewer pixels than cells: one cell per pixel; an empty region: none.
    cv::Mat tiny = cv::Mat::zeros(10, 10, CV_8U);
    tiny.at<uchar>(2, 3) = tiny.at<uchar>(7, 1) = 255;
    EXPECT_EQ(make_sampling_grid(tiny, 16).cells.size(), 2u);
    EXPECT_TRUE(make_sampling_grid(cv::Mat::zeros(10, 10, CV_8U), 16).cells.empty());
}

TEST(SamplingGrid, CellsAreMeasuredOverAllTheirPixelsAt8And16Bits) {
    // Left half (R, G, B) = (200, 100, 50), right half (10, 20, 30); two cells split by column.
    cv::Mat img(100, 200, CV_8UC4, cv::Scalar(50, 100, 200, 255));
    img.colRange(100, 200).setTo(cv::Scalar(30, 20, 10, 255));
    // Its colour is white, so counting it would shift the mean of the left cell and make its
    // deviation non-zero.
    img.at<cv::Vec4b>(0, 0) = {255, 255, 255, 0};  // transparent: not measured
    const cv::Mat before = img.clone();
    // On 200 × 100 two cells give sqrt(2 × 100 / 200) = 1 band, cut at column 100, exactly where
    // the colour changes.
    const SamplingGrid g = make_sampling_grid(region_mask(img, Json(), 0, 0), 2);
    ASSERT_EQ(g.cells.size(), 2u);
    const auto cells = measure_cells(img, g, LabPrecision::Exact);
    EXPECT_EQ(cells[0].rgb255, (Triple{200, 100, 50}));
    EXPECT_EQ(cells[1].rgb255, (Triple{10, 20, 30}));
    EXPECT_EQ(cells[0].rgb_std, (Triple{0, 0, 0}));
    EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0.0);

    cv::Mat wide;
    // 255 × 257 = 65535, so byte values map onto the 16-bit scale without rounding, and alpha 0
    // stays 0.
    img.convertTo(wide, CV_16U, 257.0);  // the same colours on the 16-bit scale
    const auto wide_cells = measure_cells(wide, g, LabPrecision::Exact);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(wide_cells[0].rgb01[k], cells[0].rgb01[k], 1e-12);
        EXPECT_NEAR(wide_cells[1].lab[k], cells[1].lab[k], 1e-9);
    }
    // A disk of the same picture at 16 bits measures the same as at 8 bits too.
    const RegionStats disk8 = region_stats(img, 150, 50, 20, LabPrecision::Exact);
    const RegionStats disk16 = region_stats(wide, 150, 50, 20, LabPrecision::Exact);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(disk16.lab[k], disk8.lab[k], 1e-9);
}

TEST(SamplingGrid, TheSameRegionsWhateverTheSeed) {
    const auto pair = test_support::make_weave_pair({320, 240});
    Json settings = {{"thresholds", {{"pass", 2.0}, {"conditional", 5.0}}},
                     {"sampling_mode", "grid"},
                     {"region_count", 16},
                     {"lab_precision", "exact"}};
    AnalysisSettings typed = read_analysis_settings(settings);
    // The seed is set on the typed settings after reading, which lets the loop change it without
    // parsing the JSON again.
    typed.sampling.draw_seed = 1;
    const ColorResults first = analyze_color(pair.ref, pair.sample, typed);
    ASSERT_EQ(first.reg_stats.size(), 16u);
    // The grid is dereferenced at the end of the test, so its absence has to stop the test here.
    ASSERT_TRUE(first.grid);
    for (unsigned long long seed : {2ULL, 77ULL, 123456789ULL}) {
        typed.sampling.draw_seed = seed;
        const ColorResults again = analyze_color(pair.ref, pair.sample, typed);
        // Equality is exact because a grid draws nothing at random: the same mask and count give
        // the same cells, whatever the seed.
        EXPECT_EQ(again.mean_de00, first.mean_de00);
        EXPECT_EQ(again.points, first.points);
    }
    // Each point is its cell's centroid, not a manual point.
    for (size_t k = 0; k < first.points.size(); ++k) {
        EXPECT_FALSE(first.points[k].is_manual);
        // Points hold whole pixels, so the centroid is rounded to the nearest one before the
        // comparison.
        EXPECT_EQ(first.points[k].x, static_cast<int>(std::lround(first.grid->cells[k].cx)));
    }
}

// Gallery of the renderer's primitives, checked by pixels; the PNG files stay in the build folder
// (chart_gallery/) for looking at.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "charts/charts.hpp"
#include "charts/detail.hpp"

namespace fs = std::filesystem;
using namespace tintora::charts;

namespace {

// Creating a folder that already exists is no error, so the tests can call this in any order, and
// each can also run alone.
fs::path gallery_dir() {
    const fs::path dir = fs::path(TINTORA_BINARY_DIR) / "chart_gallery";
    fs::create_directories(dir);
    return dir;
}

// Pixels of colour `c` (within tolerance) in a BGR(A) picture.
int count_color(const cv::Mat& img, const Color& c, int tol = 8) {
    cv::Mat bgr;
    if (img.channels() == 4)
        cv::cvtColor(img, bgr, cv::COLOR_BGRA2BGR);
    else
        bgr = img;
    // Color channels run from 0 to 1 in red, green, blue order, the picture holds 8-bit blue,
    // green, red, so the bounds are scaled and reversed. `tol` is in 8-bit levels and both ends
    // count: #F1C40F with tol 4 accepts blue 11..19, green 192..200 and red 237..245.
    const cv::Scalar lo(c.b * 255 - tol, c.g * 255 - tol, c.r * 255 - tol);
    const cv::Scalar hi(c.b * 255 + tol, c.g * 255 + tol, c.r * 255 + tol);
    cv::Mat mask;
    cv::inRange(bgr, lo, hi, mask);
    return cv::countNonZero(mask);
}

// Smallest upright box holding every pixel near the colour, found through the same kind of mask as
// in count_color. One stray matching pixel widens it, and no match gives an empty box. br() lies
// one past the last matching row and column.
cv::Rect bounding_box_of(const cv::Mat& img, const Color& c, int tol = 8) {
    cv::Mat bgr;
    if (img.channels() == 4)
        cv::cvtColor(img, bgr, cv::COLOR_BGRA2BGR);
    else
        bgr = img;
    cv::Mat mask;
    cv::inRange(bgr, cv::Scalar(c.b * 255 - tol, c.g * 255 - tol, c.r * 255 - tol),
                cv::Scalar(c.b * 255 + tol, c.g * 255 + tol, c.r * 255 + tol), mask);
    return cv::boundingRect(mask);
}

// A figure using every primitive, so the gallery and the thread test share it.
Figure everything_figure() {
    Figure fig(9, 6, 2, 2);
    {
        auto& ax = fig.axes(0, 0);
        std::vector<double> x, y1, y2;
        // Dividing a whole-number counter avoids the error that adding 0.1 a hundred times would
        // build up; the last x is exactly 10.
        for (int i = 0; i <= 100; ++i) {
            x.push_back(i / 10.0);
            y1.push_back(std::sin(i / 10.0));
            y2.push_back(std::cos(i / 10.0) * 0.5);
        }
        ax.plot(x, y1, {.label = "sin"});
        ax.plot(x, y2, {.style = LineStyle::Dashed, .label = "cos / 2"});
        ax.axhline(0, {.color = Color::hex("#BDC3C7"), .width = 0.5, .style = LineStyle::Dashed});
        ax.axvline(5, {.color = Color::parse("gray"), .style = LineStyle::Dotted});
        ax.set_title("Lines", {.size = 11, .bold = true});
        ax.set_xlabel("time (s)");
        ax.set_ylabel("amplitude");
        ax.grid({.alpha = 0.3});
        ax.legend({.loc = LegendLoc::Best, .font_size = 8});
    }
    {
        auto& ax = fig.axes(0, 1);
        // The negative bar makes the renderer handle a bar, an error bar and a value label below
        // zero: -4.2 with an error of 2 reaches down to -6.2, while the first bar reaches 67.5.
        ax.bar({0, 1, 2}, {62.5, -4.2, 12.75},
               {.colors = {Color::hex("#3498DB"), Color::hex("#E74C3C"), Color::hex("#F1C40F")},
                .width = 0.5,
                .edge_color = Color::parse("white"),
                .edge_width = 0.5,
                .label = "mean",
                .yerr = {5, 2, 3},
                .capsize = 4,
                .value_label_decimals = 2});
        ax.set_xticks({0, 1, 2}, {"L*", "a*", "b*"});
        ax.tick_params({.axis = Which::X, .label_size = 8, .rotation = 15, .ha = HAlign::Right});
        ax.grid({.axis = Which::Y, .alpha = 0.15});
        ax.set_title("Bars with errors and labels", {.size = 11, .bold = true});
    }
    {
        auto& ax = fig.axes(1, 0);
        ax.scatter({-10, 5, 20}, {3, -8, 15},
                   {.color = Color::hex("#2980B9"),
                    .size = 60,
                    .edge_color = Color::parse("white"),
                    .edge_width = 0.6,
                    .label = "Reference",
                    .zorder = 3});
        ax.scatter({-8, 9, 18}, {6, -4, 11},
                   {.color = Color::hex("#E74C3C"),
                    .marker = Marker::Square,
                    .size = 60,
                    .edge_color = Color::parse("white"),
                    .edge_width = 0.6,
                    .label = "Sample",
                    .zorder = 3});
        ax.scatter({0}, {0}, {.marker = Marker::TriangleUp, .size = 80, .label = "origin"});
        // Each arrow joins a reference point to the sample at the same index, here (-10, 3) to
        // (-8, 6). Moving a point in either scatter call means moving its arrow too.
        ax.arrow(-10, 3, -8, 6, {.color = Color::hex("#95A5A6"), .width = 0.8});
        ax.arrow(5, -8, 9, -4, {.color = Color::hex("#95A5A6"), .width = 0.8});
        ax.arrow(20, 15, 18, 11, {.color = Color::hex("#95A5A6"), .width = 0.8, .style = "-|>"});
        ax.text(0, 0, "P1",
                {.style = {.size = 7, .bold = true, .color = Color::parse("lime")},
                 .offset_x = 5,
                 .offset_y = -8});
        ax.set_xlabel("a* (Red \u2190 \u2192 Green)");
        ax.set_ylabel("b* (Yellow \u2190 \u2192 Blue)");
        ax.grid({.alpha = 0.2});
        ax.legend({.font_size = 8});
        ax.set_title("Markers and arrows", {.size = 11, .bold = true});
    }
    {
        auto& ax = fig.axes(1, 1);
        // Distance from row 20, column 30: zero there and largest at cell (0, 0), where hypot(20,
        // 30) is about 36.06.
        cv::Mat m(40, 60, CV_64F);
        for (int r = 0; r < m.rows; ++r)
            for (int c = 0; c < m.cols; ++c) m.at<double>(r, c) = std::hypot(r - 20, c - 30);
        ax.imshow(m, {.cmap = Colormap::Jet, .aspect = Aspect::Equal});
        // Must follow imshow: a colour bar on axes without an image throws std::logic_error, as
        // RejectsBadInput checks.
        ax.colorbar(
            {.fraction = 0.046, .pad = 0.04, .label = "distance", .label_style = {.size = 9}});
        ax.set_title("Matrix with colour bar", {.size = 11, .bold = true});
    }
    fig.suptitle("Renderer gallery", {.size = 14, .bold = true});
    fig.tight_layout();
    return fig;
}

}  // namespace

// Every tick list: evenly spaced by 1, 2, 2.5 or 5 times a power of ten, inside the range, and
// leaving less than one step uncovered at either end.
TEST(Ticks, AreRoundAndCoverTheRange) {
    struct Case {
        double lo, hi;
        int bins;
    };
    // The ranges start at zero, straddle it or lie far from it, and their widths go from 0.0025 to
    // 255, so neither a fixed tolerance nor a fixed step would do. For 0 to 7.3 in nine bins, the
    // ticks 0, 1, ... 7 would pass: eight values where ten are allowed.
    const Case cases[] = {{0, 7.3, 9},    {0.013, 0.91, 9},    {-3.5, 12.25, 6},
                          {980, 1020, 5}, {-0.002, 0.0005, 9}, {0, 255, 9}};
    for (const Case& c : cases) {
        const std::vector<double> t = detail::nice_ticks(c.lo, c.hi, c.bins);
        // Stops the test here on a short list, because t[1] is read below.
        ASSERT_GE(t.size(), 2u) << c.lo << " " << c.hi;
        // A number of bins has one more edge than bins, and the ticks are the edges.
        EXPECT_LE(t.size(), static_cast<std::size_t>(c.bins) + 1);
        const double step = t[1] - t[0];
        // Takes the power of ten out of the step, leaving a mantissa from 1 up to 10. A step of
        // 0.2 has a logarithm of about -0.7, which floors to -1, so the power is 0.1 and the
        // mantissa 2.
        const double power = std::pow(10.0, std::floor(std::log10(step)));
        const double mantissa = step / power;
        EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 ||
                    std::fabs(mantissa - 2.5) < 1e-9 || std::fabs(mantissa - 5) < 1e-9)
            << "step " << step;
        const double eps = 1e-9 * (c.hi - c.lo);
        for (std::size_t i = 0; i < t.size(); ++i) {
            // Measured from the first tick and not from the previous one, so a small error
            // repeated at each step would add up and show.
            EXPECT_NEAR(t[i], t[0] + static_cast<double>(i) * step, 1e-9 * step);
            // std::remainder gives the signed distance to the nearest multiple. A tick a hair
            // below a multiple thus yields a tiny negative number, where fmod would yield almost a
            // whole step and fail.
            EXPECT_NEAR(std::remainder(t[i], step), 0.0, 1e-6 * step) << t[i];
            EXPECT_GE(t[i], c.lo - eps);
            EXPECT_LE(t[i], c.hi + eps);
        }
        // A gap of a full step or more would mean that one more round tick fitted inside the
        // range. With step 1 on 0 to 7.3, the upper gap is 7.3 - 7 = 0.3.
        EXPECT_LT(t.front() - c.lo, step);
        EXPECT_LT(c.hi - t.back(), step);
    }
    // On paper: 0..1 in five bins steps by 0.2.
    const std::vector<double> unit = detail::nice_ticks(0, 1, 5);
    ASSERT_EQ(unit.size(), 6u);
    for (std::size_t i = 0; i < unit.size(); ++i) EXPECT_NEAR(unit[i], 0.2 * i, 1e-12);

    Figure fig(4, 3);
    fig.axes().plot({0, 7.3}, {0.013, 0.91});
    fig.save_png(gallery_dir() / "ticks.png", {.dpi = 100});  // for the eye, in the gallery
}

TEST(Figure, PixelSizeIsInchesTimesDpi) {
    struct Case {
        double w, h;
        int dpi;
    } cases[] = {{7, 3, 300}, {5.5, 3.2, 180}, {10, 3.5, 180}, {6.5, 5, 180}, {8.5, 4.2, 160}};
    // The expected size is rounded, not cut off, because a decimal size times the dpi need not be
    // exact in binary: 3.2 inches at 180 dpi must give 576 rows even if the product lands just
    // beside it.
    for (const auto& c : cases) {
        Figure fig(c.w, c.h);
        fig.axes().plot({0, 1}, {0, 1});
        const cv::Mat img = fig.render({.dpi = c.dpi});
        EXPECT_EQ(img.cols, std::lround(c.w * c.dpi));
        EXPECT_EQ(img.rows, std::lround(c.h * c.dpi));
    }
}

TEST(Figure, TightBoundingBoxTrimsToContentWithPad) {
    Figure fig(8, 8);
    auto& ax = fig.axes();
    // The scalar is in blue, green, red order, so this is pure red only together with
    // ChannelOrder::Bgr. Read the other way round it would be blue, and the search for red below
    // would find nothing.
    ax.imshow(cv::Mat(10, 10, CV_8UC3, cv::Scalar(0, 0, 255)), {.order = ChannelOrder::Bgr});
    ax.set_axis_off();
    const cv::Mat img = fig.render({.dpi = 50, .tight_bbox = true, .pad_inches = 0.1});
    // A square image axis off: the canvas is the image box plus 5 px of pad on each side.
    EXPECT_LT(img.cols, 8 * 50);
    EXPECT_NEAR(img.cols, img.rows, 1);
    const cv::Rect red = bounding_box_of(img, Color::parse("red"));
    EXPECT_NEAR(red.x, 5, 1);
    EXPECT_NEAR(red.y, 5, 1);
    // br() is one past the last red column, so the difference is the width of the right margin
    // itself, with no correction by one.
    EXPECT_NEAR(img.cols - red.br().x, 5, 1);
}

TEST(Figure, TransparentBackgroundKeepsAlpha) {
    Figure fig(2, 2);
    fig.axes().set_axis_off();
    const cv::Mat img = fig.render({.dpi = 40, .background = {1, 1, 1, 0}});
    // The render has four channels, and index 3 is alpha. With the axes hidden nothing is drawn in
    // the corner, so this pixel shows the background alone.
    EXPECT_EQ(img.at<cv::Vec4b>(0, 0)[3], 0);
}

TEST(Axes, ImageColourMapsAndLimits) {
    // A ramp 0..9 drawn with vmin 0, vmax 4.5: the right half saturates at the top colour.
    cv::Mat ramp(1, 10, CV_64F);
    for (int i = 0; i < 10; ++i) ramp.at<double>(0, i) = i;
    for (Colormap map : {Colormap::Inferno, Colormap::Hot, Colormap::Jet, Colormap::Gray}) {
        Figure fig(5, 1);
        auto& ax = fig.axes();
        // The cells holding 5 to 9 lie above vmax and must clamp to the top colour, while 0 equals
        // vmin and takes the lowest. Aspect::Auto lets the single row of ten cells fill the axes
        // instead of keeping its cells square.
        ax.imshow(ramp, {.cmap = map, .vmin = 0.0, .vmax = 4.5, .aspect = Aspect::Auto});
        ax.set_axis_off();
        // Trimmed with no pad, the picture is the image alone, so columns near its left and right
        // edges belong to the first and last cells of the ramp.
        const cv::Mat img = fig.render({.dpi = 100, .tight_bbox = true, .pad_inches = 0});
        const Color top = colormap_color(map, 1.0);
        const int y = img.rows / 2;
        // Two pixels in from the edge, as on the left side below, so that a blended border pixel
        // does not decide the result.
        const cv::Vec4b right = img.at<cv::Vec4b>(y, img.cols - 3);
        EXPECT_NEAR(right[2], top.r * 255, 2);
        EXPECT_NEAR(right[1], top.g * 255, 2);
        EXPECT_NEAR(right[0], top.b * 255, 2);
        const Color low = colormap_color(map, 0.0);
        const cv::Vec4b left = img.at<cv::Vec4b>(y, 2);
        EXPECT_NEAR(left[2], low.r * 255, 2);
        EXPECT_NEAR(left[0], low.b * 255, 2);
    }
    EXPECT_EQ(colormap_color(Colormap::Hot, 1.0), (Color{1, 1, 1, 1}));
    EXPECT_NEAR(colormap_color(Colormap::Jet, 0.5).g, 1.0, 0.02);
    const Color inferno_top = colormap_color(Colormap::Inferno, 1.0);
    EXPECT_GT(inferno_top.r, 0.9);  // pale yellow
    EXPECT_GT(inferno_top.g, 0.9);
}

TEST(Axes, RejectsBadInput) {
    Figure fig(2, 2);
    auto& ax = fig.axes();
    EXPECT_THROW(ax.plot({1, 2}, {1}), std::invalid_argument);
    EXPECT_THROW(ax.bar({1, 2}, {1, 2}, {.yerr = {1}}), std::invalid_argument);
    EXPECT_THROW(ax.imshow(cv::Mat()), std::invalid_argument);
    EXPECT_THROW(ax.imshow(cv::Mat(2, 2, CV_16UC3)), std::invalid_argument);
    // Both imshow calls above were refused, so these axes still hold no image for a colour bar to
    // describe. An accepted imshow placed before this line would break the expectation.
    EXPECT_THROW(ax.colorbar(), std::logic_error);
    EXPECT_THROW(ax.set_xlim(1, 1), std::invalid_argument);
    EXPECT_THROW(Figure(0, 1), std::invalid_argument);
    // A figure built without a grid has a single cell, (0, 0), so row 1 does not exist.
    EXPECT_THROW(fig.axes(1, 0), std::out_of_range);
    EXPECT_THROW(Color::parse("nocolour"), std::invalid_argument);
    EXPECT_THROW(Color::hex("#12345"), std::invalid_argument);
    EXPECT_EQ(Color::parse("C1"), Color::hex("#ff7f0e"));
}

TEST(Axes, BarsReachTheirHeightAndGridSitsAboveThem) {
    Figure fig(4, 4);
    auto& ax = fig.axes();
    ax.bar({0}, {10}, {.color = Color::parse("blue"), .width = 1.0});
    // Fixed limits replace the automatic ones, whose margins would shift the bar. With 0 to 20 on
    // the axis, a bar of 10 fills exactly half the box.
    ax.set_ylim(0, 20);
    ax.set_xlim(-1, 1);
    const cv::Mat img = fig.render({.dpi = 100});
    const cv::Rect blue = bounding_box_of(img, Color::parse("blue"));
    // Axes box spans 0.11..0.88 of 400 px from the bottom: y = 48..356; half height → 202.
    EXPECT_NEAR(blue.y, 400 - (0.11 + 0.77 * 0.5) * 400, 2);
    EXPECT_NEAR(blue.br().y, 400 - 0.11 * 400, 2);
}

TEST(Axes, LegendBestAvoidsTheData) {
    // Data fills the upper right: the legend must go elsewhere, leaving the red line whole.
    Figure fig(4, 3);
    auto& ax = fig.axes();
    std::vector<double> x, y;
    // The line runs along the bottom up to x = 39, climbs to 10 at x = 40 and stays there, which
    // takes up the upper right corner.
    for (int i = 0; i <= 50; ++i) x.push_back(i), y.push_back(i < 40 ? 0 : 10);
    ax.plot(x, y, {.color = Color::parse("red"), .label = "data"});
    ax.legend();
    fig.save_png(gallery_dir() / "legend_best.png", {.dpi = 100});
    const cv::Mat img = fig.render({.dpi = 100});
    // The same line without a legend gives the number of red pixels to expect when nothing is
    // covered.
    Figure bare(4, 3);
    bare.axes().plot(x, y, {.color = Color::parse("red")});
    const cv::Mat ref = bare.render({.dpi = 100});
    // The legend adds a short red handle; it must not hide any red of the line.
    EXPECT_GE(count_color(img, Color::parse("red"), 30), count_color(ref, Color::parse("red"), 30));
}

TEST(Gallery, EveryPrimitive) {
    const Figure fig = everything_figure();
    fig.save_png(gallery_dir() / "everything.png", {.dpi = 120, .tight_bbox = true});
    // Rendered again without the tight box, because trimming changes the size and the next two
    // checks need the full 9 by 6 inches.
    const cv::Mat img = fig.render({.dpi = 120});
    EXPECT_EQ(img.cols, 9 * 120);
    EXPECT_EQ(img.rows, 6 * 120);
    EXPECT_GT(count_color(img, Color::hex("#F1C40F"), 4), 100);  // the yellow bar
    EXPECT_GT(count_color(img, Color::hex("#E74C3C"), 4), 100);  // red bar and squares
}

TEST(Gallery, PanelsWithHiddenAxesAndSuptitle) {
    Figure fig(13, 5.5, 1, 2);
    cv::Mat left(300, 400, CV_8UC3, cv::Scalar(40, 120, 200));
    cv::Mat right(300, 400, CV_8UC3, cv::Scalar(200, 80, 40));
    cv::circle(right, {200, 150}, 60, cv::Scalar(255, 255, 255), -1);
    fig.axes(0, 0).imshow(left, {.order = ChannelOrder::Bgr});
    fig.axes(0, 1).imshow(right, {.order = ChannelOrder::Bgr});
    for (int c = 0; c < 2; ++c) {
        fig.axes(0, c).set_axis_off();
        fig.axes(0, c).set_title(c ? "Numune (Degisiklik Yok)" : "Referans Goruntu",
                                 {.size = 12, .bold = true, .pad = 10});
    }
    fig.suptitle("Dogrudan Piksel", {.size = 14, .bold = true}, 0.98);
    // Keeps the panels within the lower 94% of the figure, so the heading placed at 0.98 has the
    // strip above to itself.
    fig.tight_layout({.rect = {0, 0, 1, 0.94}});
    fig.save_png(gallery_dir() / "panels.png", {.dpi = 150, .tight_bbox = true});
    const cv::Mat img = fig.render({.dpi = 60});
    // The left panel's fill, written (40, 120, 200) as blue, green, red, appears here as red 200,
    // green 120, blue 40.
    EXPECT_GT(count_color(img, Color{200 / 255.0, 120 / 255.0, 40 / 255.0}, 3), 1000);
}

TEST(Threads, EightThreadsGiveByteIdenticalFiles) {
    const auto reference = everything_figure().png_bytes({.dpi = 100, .tight_bbox = true});
    std::vector<std::future<std::vector<std::uint8_t>>> runs;
    // std::launch::async is needed: under the default policy the calls may be put off until get(),
    // and would then run one after another in this thread. Each run builds its own figure, so the
    // threads can meet only in state shared inside the renderer.
    for (int i = 0; i < 8; ++i)
        runs.push_back(std::async(std::launch::async, [] {
            return everything_figure().png_bytes({.dpi = 100, .tight_bbox = true});
        }));
    // Compares whole encoded files, so even a time stamp written into the PNG would fail the test.
    // get() also rethrows an exception from its thread.
    for (auto& r : runs) EXPECT_EQ(r.get(), reference);
}

TEST(Gallery, SpectrumAndGroupedBarsAsThePatternChartsUseThem) {
    {
        Figure fig(6.5, 5);
        auto& ax = fig.axes();
        // The centre, row 64 and column 80, has the value 8. The lone peak 16 columns to its right
        // has 8 / 1.32 + 6, about 12.06, and so is the maximum that the marker below points at.
        cv::Mat spectrum(128, 160, CV_64F);
        for (int r = 0; r < spectrum.rows; ++r)
            for (int c = 0; c < spectrum.cols; ++c)
                spectrum.at<double>(r, c) =
                    8.0 / (1 + 0.02 * std::hypot(r - 64, c - 80)) + ((c == 96 && r == 64) ? 6 : 0);
        ax.imshow(spectrum, {.cmap = Colormap::Hot, .aspect = Aspect::Auto});
        ax.colorbar({.shrink = 0.85, .label = "Log Magnitude", .label_style = {.size = 9}});
        // Points on an image use x for the column and y for the row, the reverse of the (row,
        // column) order in at().
        ax.plot({96}, {64},
                {.color = Color::parse("green"),
                 .style = LineStyle::None,
                 .marker = Marker::TriangleUp,
                 .marker_size = 8,
                 .marker_edge = Color::parse("white"),
                 .marker_edge_width = 0.5});
        ax.text(96, 64, "P1",
                {.style = {.size = 7, .bold = true, .color = Color::parse("lime")},
                 .offset_x = 5,
                 .offset_y = -8});
        ax.set_xlabel("Frequency X", {.size = 9});
        ax.set_ylabel("Frequency Y", {.size = 9});
        ax.set_title("2D FFT Power Spectrum", {.size = 11, .bold = true});
        fig.tight_layout();
        fig.save_png(gallery_dir() / "fft_like.png", {.dpi = 180, .tight_bbox = true});
        const cv::Mat img = fig.render({.dpi = 72});
        // The label is tiny at 72 dpi and much of it is blended edge pixels, hence the wide
        // tolerance and the low count.
        EXPECT_GT(count_color(img, Color::parse("lime"), 40), 5);
    }
    {
        Figure fig(8, 4);
        auto& ax = fig.axes();
        const std::vector<double> ref = {12.5, 2.1, 0.46, 0.08, 0.93, 0.006};
        const std::vector<double> sam = {14.2, 2.4, 0.41, 0.07, 0.91, 0.005};
        std::vector<double> xl, xr, pos;
        // Shifting by half the bar width of 0.32 sets the two series side by side around each
        // tick: for i = 1 the bars are at 0.84 and 1.16. Change the width and these offsets
        // together.
        for (int i = 0; i < 6; ++i)
            xl.push_back(i - 0.16), xr.push_back(i + 0.16), pos.push_back(i);
        // Three decimals keep the smallest values readable: with two, 0.006 would be labelled
        // 0.01.
        ax.bar(xl, ref,
               {.color = Color::hex("#2980B9"),
                .width = 0.32,
                .edge_color = Color::parse("white"),
                .edge_width = 0.5,
                .label = "Reference",
                .value_label_decimals = 3,
                .value_label_style = {.size = 6.5}});
        ax.bar(xr, sam,
               {.color = Color::hex("#E74C3C"),
                .width = 0.32,
                .edge_color = Color::parse("white"),
                .edge_width = 0.5,
                .label = "Sample",
                .value_label_decimals = 3,
                .value_label_style = {.size = 6.5}});
        ax.set_xticks(pos,
                      {"Contrast", "Dissimilarity", "Homogeneity", "Energy", "Correlation", "ASM"});
        ax.tick_params({.axis = Which::X, .label_size = 8, .rotation = 15, .ha = HAlign::Right});
        ax.set_title("GLCM Property Comparison", {.size = 11, .bold = true});
        ax.legend({.font_size = 8});
        ax.grid({.axis = Which::Y, .alpha = 0.15});
        fig.tight_layout();
        fig.save_png(gallery_dir() / "grouped_bars.png", {.dpi = 180, .tight_bbox = true});
    }
}

TEST(Axes, ImageInputsArePreservedAndCopied) {
    cv::Mat m(20, 30, CV_32F);
    cv::randu(m, 0, 10);
    // A NaN in the input must neither stop the drawing nor be replaced in the caller's matrix.
    m.at<float>(3, 4) = std::numeric_limits<float>::quiet_NaN();
    // A plain assignment would share the pixels with `m`, and the comparison below would then
    // check the matrix against itself.
    const cv::Mat before = m.clone();
    Figure fig(3, 2);
    fig.axes().imshow(m, {.cmap = Colormap::Hot});
    fig.axes().colorbar();
    const auto first = fig.png_bytes({.dpi = 60});
    // NaN never equals itself, so both sides get -1 in its place, a value outside the random 0 to
    // 10. Had drawing turned the NaN into 0, the norm would be 1. patchNaNs works in place, hence
    // the clones.
    cv::Mat a = m.clone(), b = before.clone();
    cv::patchNaNs(a, -1);
    cv::patchNaNs(b, -1);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
    // The figure keeps its own copy: changing the caller's matrix afterwards changes nothing.
    m.setTo(0);
    EXPECT_EQ(fig.png_bytes({.dpi = 60}), first);
}

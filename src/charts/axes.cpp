// Recording what a panel shows; drawing happens when the figure renders.
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "charts/detail.hpp"

namespace tintora::charts {

namespace detail {

// Relies on each artist type keeping its options in a member o with a zorder; a new type in the
// variant needs the same.
double zorder_of(const Artist& artist) {
    return std::visit(
        [](const auto& a) -> double {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, ImageArt>)
                return a.o.zorder;
            else
                return a.o.zorder;
        },
        artist);
}

// Colours a one-channel 32-bit float matrix as BGRA. The 256 colours are converted to bytes once,
// with alpha included, so each pixel costs only an index calculation and a lookup. Other depths
// must be converted first, because rows are read as float.
cv::Mat map_values(const cv::Mat& values, Colormap cmap, double vmin, double vmax, double alpha) {
    const auto table = colormap_table(cmap);
    cv::Vec4b lut[256];
    // Clamped before scaling so that the byte cannot wrap; 0.5 becomes 128.
    const auto a8 = static_cast<std::uint8_t>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255));
    for (int i = 0; i < 256; ++i)
        lut[i] = cv::Vec4b(static_cast<std::uint8_t>(std::lround(table[i].b * 255)),
                           static_cast<std::uint8_t>(std::lround(table[i].g * 255)),
                           static_cast<std::uint8_t>(std::lround(table[i].r * 255)), a8);
    cv::Mat out(values.size(), CV_8UC4);
    const double span = vmax - vmin;
    for (int y = 0; y < values.rows; ++y) {
        const float* src = values.ptr<float>(y);
        cv::Vec4b* dst = out.ptr<cv::Vec4b>(y);
        for (int x = 0; x < values.cols; ++x) {
            const double v = src[x];
            // NaN and infinities have no place on the colour scale and become fully transparent,
            // whatever alpha is.
            if (!std::isfinite(v)) {
                dst[x] = cv::Vec4b(0, 0, 0, 0);
                continue;
            }
            // With limits 10 and 20, the value 15 sits at 0.5. A constant map has no span, so
            // position 0 is used instead of dividing by zero.
            dst[x] = lut[colormap_index(span > 0 ? (v - vmin) / span : 0.0)];
        }
    }
    return out;
}

}  // namespace detail

using namespace detail;

Axes::Axes() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type, as unique_ptr needs to destroy it.
Axes::~Axes() = default;

void Axes::plot(const std::vector<double>& x, const std::vector<double>& y,
                const LineOptions& options) {
    if (x.size() != y.size()) throw std::invalid_argument("plot: x and y differ in length");
    // An automatic colour is requested only when none was given, and is settled now rather than at
    // drawing.
    const Color color = options.color ? *options.color : impl_->next_color();
    impl_->artists.push_back(LineArt{x, y, options, color});
}

void Axes::bar(const std::vector<double>& x, const std::vector<double>& heights,
               const BarOptions& options) {
    if (x.size() != heights.size())
        throw std::invalid_argument("bar: x and heights differ in length");
    // An empty yerr or colors means not given; otherwise the sizes must match, so that drawing can
    // index them by bar.
    if (!options.yerr.empty() && options.yerr.size() != x.size())
        throw std::invalid_argument("bar: yerr must have one value per bar");
    if (!options.colors.empty() && options.colors.size() != x.size())
        throw std::invalid_argument("bar: colors must have one colour per bar");
    // Written as a negation so that NaN is refused too.
    if (!(options.width > 0)) throw std::invalid_argument("bar: width must be positive");
    BarArt art{x, heights, options, options.colors};
    // From here on art.colors holds one entry per bar. Without per-bar colours the whole series
    // shares one, so a call asks for at most one automatic colour.
    if (art.colors.empty()) {
        const Color c = options.color ? *options.color : impl_->next_color();
        art.colors.assign(x.size(), c);
    }
    impl_->artists.push_back(std::move(art));
}

void Axes::scatter(const std::vector<double>& x, const std::vector<double>& y,
                   const ScatterOptions& options) {
    if (x.size() != y.size()) throw std::invalid_argument("scatter: x and y differ in length");
    const Color color = options.color ? *options.color : impl_->next_color();
    impl_->artists.push_back(ScatterArt{x, y, options, color});
}

void Axes::arrow(double x0, double y0, double x1, double y1, const ArrowOptions& options) {
    // Checked while recording, so the error reaches the caller that passed the style and not the
    // later rendering.
    if (options.style != "->" && options.style != "-|>" && options.style != "-")
        throw std::invalid_argument("arrow: unknown style " + options.style);
    impl_->artists.push_back(ArrowArt{x0, y0, x1, y1, options});
}

void Axes::axhline(double y, const RefLineOptions& options) {
    // The leading flag tells the two directions apart: true for a horizontal line at y, false for
    // a vertical one at x.
    impl_->artists.push_back(RefLineArt{true, y, options});
}

void Axes::axvline(double x, const RefLineOptions& options) {
    impl_->artists.push_back(RefLineArt{false, x, options});
}

void Axes::text(double x, double y, std::string text, const TextOptions& options) {
    impl_->artists.push_back(TextArt{x, y, std::move(text), options});
}

void Axes::imshow(const cv::Mat& image, const ImageOptions& options) {
    // Copies only the matrix header; the pixels are still the caller's, so take is false and
    // show_image makes its own copy of what it keeps.
    cv::Mat copy = image;
    show_image(copy, options, false);
}

void Axes::imshow(cv::Mat&& image, const ImageOptions& options) {
    // Lets a 32-bit float map be kept without copying. Other headers on the same pixels would
    // still share them, so the caller must not write through those afterwards.
    cv::Mat taken = std::move(image);
    show_image(taken, options, true);
}

// Sorts the input into two kinds: one channel is data to be coloured through a colormap, three or
// four 8-bit channels are a finished picture stored as BGRA. Nothing is recorded until all checks
// have passed, so a throw leaves the artists unchanged.
void Axes::show_image(cv::Mat& image, const ImageOptions& options, bool take) {
    if (image.empty()) throw std::invalid_argument("imshow: empty image");
    ImageArt art;
    art.o = options;
    const int channels = image.channels();
    if (channels == 1) {
        // The limits come from the matrix as given; the copy kept for drawing is 32-bit float,
        // which is plenty for 256 colour steps and halves the memory of a double map.
        cv::Mat finite;
        const bool floating = image.depth() == CV_32F || image.depth() == CV_64F;
        // Integer maps skip this scan, as they cannot hold NaN or infinity. The mask is built only
        // when a bad value was found; otherwise it stays empty, which minMaxLoc takes as all
        // pixels.
        if (floating && !cv::checkRange(image, true)) {
            cv::Mat as_double;
            image.convertTo(as_double, CV_64F);
            cv::compare(as_double, as_double, finite, cv::CMP_EQ);  // NaN is unequal to itself
            cv::Mat bounded;
            // Drops infinities, which pass the self-comparison because they equal themselves.
            cv::compare(cv::abs(as_double), std::numeric_limits<double>::max(), bounded,
                        cv::CMP_LE);
            finite &= bounded;
            art.all_finite = false;
        }
        // These stand in when a map has no finite value at all, since there is then nothing to
        // search.
        double lo = 0, hi = 1;
        const bool limits_given = options.vmin && options.vmax;
        // One missing limit is enough to need the search. For the values 1, NaN and 5 it finds 1
        // and 5; with vmin given as 0 the limits become 0 and 5.
        if (!limits_given && (finite.empty() || cv::countNonZero(finite) > 0))
            cv::minMaxLoc(image, &lo, &hi, nullptr, nullptr, finite);
        art.vmin = options.vmin.value_or(lo);
        art.vmax = options.vmax.value_or(hi);
        // Assigning a cv::Mat shares its pixels, hence the clone unless the caller gave them up.
        // The conversion in the other branch writes to a new matrix anyway.
        if (image.depth() == CV_32F)
            art.values = take ? image : image.clone();
        else
            image.convertTo(art.values, CV_32F);
        // Marks the image as one that colorbar can describe.
        art.mapped = true;
    } else if ((channels == 3 || channels == 4) && image.depth() == CV_8U) {
        const bool bgr = options.order == ChannelOrder::Bgr;
        // Each path leaves art.bgra with pixels of its own, so the alpha scaling below never
        // reaches the caller's picture. Three-channel input gets an opaque alpha of 255.
        if (channels == 3)
            cv::cvtColor(image, art.bgra, bgr ? cv::COLOR_BGR2BGRA : cv::COLOR_RGB2BGRA);
        else if (bgr)
            art.bgra = image.clone();
        else
            cv::cvtColor(image, art.bgra, cv::COLOR_RGBA2BGRA);
        if (options.alpha < 1) {
            std::vector<cv::Mat> planes;
            cv::split(art.bgra, planes);
            // Multiplies the alpha already there instead of replacing it: at 0.5, a pixel with
            // alpha 200 ends at 100.
            planes[3].convertTo(planes[3], CV_8U, std::clamp(options.alpha, 0.0, 1.0));
            cv::merge(planes, art.bgra);
        }
    } else {
        throw std::invalid_argument("imshow: needs a one-channel matrix or an 8-bit picture");
    }
    impl_->artists.push_back(std::move(art));
}

void Axes::colorbar(const ColorbarOptions& options) {
    // Searches from the end, so the bar belongs to the colour-mapped image added last; ordinary
    // pictures are passed over. imshow must therefore come first. The position is stored as an
    // index, which stays valid when more artists are appended.
    for (int i = static_cast<int>(impl_->artists.size()) - 1; i >= 0; --i) {
        if (const auto* img = std::get_if<ImageArt>(&impl_->artists[i]); img && img->mapped) {
            impl_->colorbar = options;
            impl_->colorbar_image = i;
            return;
        }
    }
    throw std::logic_error("colorbar: the axes holds no colour-mapped image");
}

void Axes::set_title(std::string title, const TitleOptions& options) {
    impl_->title = std::move(title);
    impl_->title_o = options;
}
void Axes::set_xlabel(std::string label, const TextStyle& style) {
    impl_->xlabel = std::move(label);
    impl_->xlabel_s = style;
}
void Axes::set_ylabel(std::string label, const TextStyle& style) {
    impl_->ylabel = std::move(label);
    impl_->ylabel_s = style;
}
void Axes::set_xlim(double left, double right) {
    // Equal limits would leave a span of zero. A descending pair such as 10 and 0 is accepted and
    // kept in that order.
    if (!std::isfinite(left) || !std::isfinite(right) || left == right)
        throw std::invalid_argument("set_xlim: needs two different finite limits");
    impl_->xlim = {left, right};
}
void Axes::set_ylim(double bottom, double top) {
    if (!std::isfinite(bottom) || !std::isfinite(top) || bottom == top)
        throw std::invalid_argument("set_ylim: needs two different finite limits");
    impl_->ylim = {bottom, top};
}
void Axes::set_xticks(std::vector<double> ticks, std::vector<std::string> labels) {
    // Ticks may come without labels, but labels without ticks are refused.
    if (!labels.empty() && labels.size() != ticks.size())
        throw std::invalid_argument("set_xticks: one label per tick");
    impl_->xticks = std::move(ticks);
    impl_->xticklabels = std::move(labels);
}
void Axes::set_yticks(std::vector<double> ticks, std::vector<std::string> labels) {
    if (!labels.empty() && labels.size() != ticks.size())
        throw std::invalid_argument("set_yticks: one label per tick");
    impl_->yticks = std::move(ticks);
    impl_->yticklabels = std::move(labels);
}
void Axes::tick_params(const TickOptions& options) {
    // Any choice other than a single axis sets both flags. Options left unset keep their earlier
    // values, so several calls add up.
    const bool x = options.axis != Which::Y, y = options.axis != Which::X;
    if (options.label_size) {
        if (x) impl_->xtick_size = *options.label_size;
        if (y) impl_->ytick_size = *options.label_size;
    }
    if (options.rotation) {
        if (x) impl_->xtick_rotation = *options.rotation;
        if (y) impl_->ytick_rotation = *options.rotation;
    }
    // Alignment is kept for the x labels only; a call limited to the y axis leaves it alone.
    if (options.ha && x) impl_->xtick_ha = options.ha;
}
void Axes::grid(const GridOptions& options) {
    // Each axis has its own copy, so a later call for one axis does not disturb the other.
    if (options.axis != Which::Y) impl_->grid_x = options;
    if (options.axis != Which::X) impl_->grid_y = options;
}
void Axes::legend(const LegendOptions& options) {
    impl_->legend = options;
}
void Axes::set_axis_off() {
    impl_->axis_on = false;
}

}  // namespace tintora::charts

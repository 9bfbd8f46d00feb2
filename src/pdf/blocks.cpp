// Paragraphs, spacers, images, drawables and keep-together groups.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include "common/image_codecs.hpp"
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "pdf/embed_internal.hpp"
#include "pdf/text_internal.hpp"

namespace tintora::pdf {

namespace {
// Absorbs floating-point rounding when wrap widths are compared and when lines are counted into a
// height.
constexpr double kEps = 1e-6;
}

// An empty result means that the block cannot be divided; this is the default for blocks that do
// not override it.
std::vector<BlockPtr> Block::split(double, double) {
    return {};
}

// ---------------------------------------------------------------------------------------------
// Default styles

const StyleSheet& default_styles() {
    static const StyleSheet sheet = [] {
        StyleSheet s;
        const Fonts& f = fonts();
        s.normal.name = "Normal";
        s.body_text = s.normal;
        s.body_text.name = "BodyText";
        s.body_text.space_before = 6;
        // Copies the normal style at the moment of the call, so any change to s.normal has to come
        // before the headings are made.
        auto heading = [&](const char* name, double size, double leading, double before) {
            ParagraphStyle h = s.normal;
            h.name = name;
            h.font_name = f.bold;
            h.font_size = size;
            h.leading = leading;
            h.space_before = before;
            h.space_after = 6;
            return h;
        };
        s.heading1 = heading("Heading1", 18, 22, 0);
        s.heading2 = heading("Heading2", 14, 18, 12);
        s.heading3 = heading("Heading3", 12, 14, 12);
        s.title = heading("Title", 18, 22, 0);
        s.title.alignment = Align::Center;
        return s;
    }();
    return sheet;
}

// ---------------------------------------------------------------------------------------------
// Paragraph

struct Paragraph::Layout {
    detail::LayoutPtr layout;
    double width = -1;           // wrap width the layout was made for
    std::vector<double> line_x;  // left offset of each line
    double baseline = 0;         // first baseline below the line box top
};

// The spacing is copied from the style into the block's own fields, which KeepTogether reads
// without knowing the block's type.
Paragraph::Paragraph(std::string markup, ParagraphStyle style)
    : markup_(std::move(markup)), style_(std::move(style)) {
    space_before = style_.space_before;
    space_after = style_.space_after;
    keep_with_next = style_.keep_with_next;
}

// Makes a fragment for split(): it shares the finished layout and shows the lines first..last - 1.
// It has no markup of its own and takes no spacing from the style; split() sets what applies.
Paragraph::Paragraph(std::shared_ptr<Layout> layout, ParagraphStyle style, int first, int last)
    : style_(std::move(style)), layout_(std::move(layout)), first_line_(first), end_line_(last) {}

Paragraph::~Paragraph() = default;

void Paragraph::ensure_layout(double avail_width) {
    const double width = std::max(1.0, avail_width - style_.left_indent - style_.right_indent);
    // A fragment (end_line_ >= 0) keeps its layout whatever the width: its line numbers refer to
    // that layout, and it has no markup to build another from.
    if (layout_ && (std::abs(layout_->width - width) < kEps || end_line_ >= 0)) return;
    auto l = std::make_shared<Layout>();
    l->layout = detail::new_layout();
    PangoLayout* pl = l->layout.get();
    auto desc =
        detail::font_description(style_.font_name, style_.font_size, style_.bold, style_.italic);
    pango_layout_set_font_description(pl, desc.get());
    pango_layout_set_width(pl, detail::to_pango(width));
    pango_layout_set_wrap(pl, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(pl, detail::pango_align(style_.alignment));
    pango_layout_set_justify(pl, style_.alignment == Align::Justify);
    pango_layout_set_indent(pl, detail::to_pango(style_.first_line_indent));
    const std::string colour = "<span foreground=\"" + style_.text_color.to_hex() + "\">";
    detail::set_markup(pl, colour + detail::to_pango_markup(markup_) + "</span>",
                       colour + escape(detail::valid_utf8(markup_)) + "</span>");
    l->width = width;
    PangoLayoutIter* it = pango_layout_get_iter(pl);
    // The iterator starts on the first line and a Pango layout has at least one, so even empty
    // text yields one line.
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        // draw() places each line by itself, so the offset that alignment and indent gave the line
        // must be kept here.
        l->line_x.push_back(detail::from_pango(logical.x));
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    l->baseline = detail::baseline_in_line(detail::font_metrics(style_.font_name, style_.font_size),
                                           style_.leading);
    layout_ = std::move(l);
}

int Paragraph::line_count() const {
    if (!layout_) return 0;
    // A negative end_line_ stands for the end of the layout, which is how an unsplit paragraph
    // counts all its lines.
    const int end = end_line_ < 0 ? static_cast<int>(layout_->line_x.size()) : end_line_;
    return end - first_line_;
}

Size Paragraph::wrap(double avail_width, double) {
    ensure_layout(avail_width);
    // The height comes from the style's leading, not from Pango's line heights, and draw() steps
    // by the same amount. The two must stay in agreement or text would leave its box.
    return {avail_width, line_count() * style_.leading};
}

void Paragraph::draw(cairo_t* cr, double x, double y) {
    if (!layout_) return;
    const int end = first_line_ + line_count();
    cairo_save(cr);
    for (int i = first_line_; i < end; ++i) {
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout_->layout.get(), i);
        const double baseline = y + (i - first_line_) * style_.leading + layout_->baseline;
        cairo_move_to(cr, x + style_.left_indent + layout_->line_x[i], baseline);
        pango_cairo_show_layout_line(cr, line);
    }
    cairo_restore(cr);
}

std::vector<BlockPtr> Paragraph::split(double avail_width, double avail_height) {
    ensure_layout(avail_width);
    const int lines = line_count();
    // With a leading of 12 and 60 points available, 5 lines fit. The tolerance keeps a height of
    // 59.9999999 from losing the fifth.
    const int fit = static_cast<int>(std::floor((avail_height + kEps) / style_.leading));
    // No lone first line at the foot of a page; the rest must be at least one line.
    if (lines < 2 || fit < 2 || fit >= lines) return {};
    auto first =
        std::shared_ptr<Paragraph>(new Paragraph(layout_, style_, first_line_, first_line_ + fit));
    // The outer spacing goes to the outer edges: the space before to the first part, the space
    // after and the tie to the next block to the rest.
    first->space_before = space_before;
    auto rest = std::shared_ptr<Paragraph>(
        new Paragraph(layout_, style_, first_line_ + fit, first_line_ + lines));
    rest->space_after = space_after;
    rest->keep_with_next = keep_with_next;
    return {first, rest};
}

// ---------------------------------------------------------------------------------------------
// Spacer

Spacer::Spacer(double height, double width) : height_(height), width_(width) {}

Size Spacer::wrap(double, double) {
    return {width_, height_};
}

// ---------------------------------------------------------------------------------------------
// Image

Image::Image(cv::Mat picture, double width, double height, Fit fit)
    : picture_(std::move(picture)), box_w_(width), box_h_(height), fit_(fit) {
    if (picture_.empty() || picture_.depth() != CV_8U ||
        (picture_.channels() != 1 && picture_.channels() != 3 && picture_.channels() != 4))
        throw std::invalid_argument("image must be a non-empty 8-bit gray, BGR or BGRA picture");
    if (!(width > 0) || !(height > 0)) throw std::invalid_argument("image size must be positive");
    // The original pixel counts are kept apart from picture_, because shrink_to_embedded() may
    // replace the pixels while the aspect ratio and resolution limits still have to follow the
    // original.
    cols_ = picture_.cols;
    rows_ = picture_.rows;
    h_align = Align::Center;
}

std::shared_ptr<Image> Image::from_bytes(std::string_view bytes, double width, double height,
                                         Fit fit) {
    std::vector<uchar> buf(bytes.begin(), bytes.end());
    cv::Mat pic = buf.empty() ? cv::Mat() : codecs::imdecode(buf, cv::IMREAD_UNCHANGED);
    if (pic.empty()) throw std::invalid_argument("image bytes cannot be decoded");
    // Scales 16-bit samples to 8 bits over the full range: 65535 / 257 = 255.
    if (pic.depth() != CV_8U) pic.convertTo(pic, CV_8U, 1.0 / 257.0);
    return std::make_shared<Image>(std::move(pic), width, height, fit);
}

std::shared_ptr<Image> Image::from_file(const std::filesystem::path& path, double width,
                                        double height, Fit fit) {
    cv::Mat pic = codecs::imread(path.string(), cv::IMREAD_UNCHANGED);
    if (pic.empty()) throw std::runtime_error("cannot read image " + path.filename().string());
    if (pic.depth() != CV_8U) pic.convertTo(pic, CV_8U, 1.0 / 257.0);
    return std::make_shared<Image>(std::move(pic), width, height, fit);
}

void Image::set_size(double width, double height) {
    if (!(width > 0) || !(height > 0)) throw std::invalid_argument("image size must be positive");
    // The encoded stream is not dropped here. draw() uses it only if the new size still embeds
    // picture_ itself, and otherwise encodes a fresh reduction.
    box_w_ = width;
    box_h_ = height;
}

void Image::set_encoding(Encoding encoding, int jpeg_quality) {
    if (jpeg_quality < 1 || jpeg_quality > 100)
        throw std::invalid_argument("JPEG quality must be 1..100");
    encoding_ = encoding;
    jpeg_quality_ = jpeg_quality;
    // The stream was made with the earlier settings, so it must go; draw() encodes again unless
    // encode_now() is called first.
    encoded_.reset();
}

double Image::draw_width() const {
    if (fit_ == Fit::Stretch) return box_w_;
    // The smaller ratio makes the picture fit the box both ways: 400 × 200 pixels in a 100 × 100
    // box give min(0.25, 0.5), so it is drawn 100 wide and 50 high.
    return cols_ * std::min(box_w_ / cols_, box_h_ / rows_);
}

double Image::draw_height() const {
    if (fit_ == Fit::Stretch) return box_h_;
    return rows_ * std::min(box_w_ / cols_, box_h_ / rows_);
}

void Image::set_max_dpi(double dpi) {
    if (!(dpi > 0)) throw std::invalid_argument("image resolution must be positive");
    max_dpi_ = std::min(dpi, kMaxDpi);
    encoded_.reset();
}

int Image::embedded_pixel_width() const {
    const double max_px = std::ceil(draw_width() / kInch * max_dpi_);
    const double max_py = std::ceil(draw_height() / kInch * max_dpi_);
    // The 1.0 prevents enlargement. A picture 1200 pixels wide drawn 2 inches wide at a limit of
    // 150 dpi may keep 300 pixels, so s is 0.25 unless the height demands less.
    const double s = std::min({1.0, max_px / cols_, max_py / rows_});
    return std::max(1, static_cast<int>(std::lround(cols_ * s)));
}

cv::Mat Image::embedded_picture() const {
    const int ew = embedded_pixel_width();
    // Returns a header on the same pixels, not a copy; draw() relies on this when it compares data
    // pointers. It also makes a second reduction at the same size do nothing.
    if (ew >= picture_.cols) return picture_;
    // The height follows from the rounded width, so both axes shrink by nearly the same factor,
    // and a very flat picture still keeps one row.
    const int eh = std::max(
        1, static_cast<int>(std::lround(rows_ * static_cast<double>(ew) / cols_)));
    cv::Mat pic;
    cv::resize(picture_, pic, cv::Size(ew, eh), 0, 0, cv::INTER_AREA);
    return pic;
}

void Image::shrink_to_embedded() {
    // The dropped pixels are gone for good: a larger size or resolution set later cannot bring the
    // detail back.
    picture_ = embedded_picture();
}


Size Image::wrap(double, double) {
    return {draw_width(), draw_height()};
}

namespace {

struct SurfaceDestroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

// A BGRA picture whose alpha is 255 throughout counts as opaque, so it can take the same paths as
// one without an alpha channel.
bool opaque(const cv::Mat& pic) {
    if (pic.channels() != 4) return true;
    double min_alpha = 255;
    cv::Mat alpha;
    cv::extractChannel(pic, alpha, 3);
    cv::minMaxLoc(alpha, &min_alpha);
    return min_alpha >= 255;
}

// A Cairo image surface of `pic` (gray, BGR or BGRA). Opaque pictures become RGB24, so the PDF
// carries no soft mask; others become premultiplied ARGB32.
std::unique_ptr<cairo_surface_t, SurfaceDestroy> to_surface(const cv::Mat& pic, bool has_alpha) {
    const cairo_format_t fmt = has_alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surf(
        cairo_image_surface_create(fmt, pic.cols, pic.rows));
    if (cairo_surface_status(surf.get()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot allocate an image surface");
    // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards, or
    // it may work from stale content.
    cairo_surface_flush(surf.get());
    // Cairo's 32-bit pixels are B, G, R, A in memory on little-endian machines: OpenCV's order.
    cv::Mat dst(pic.rows, pic.cols, CV_8UC4, cairo_image_surface_get_data(surf.get()),
                static_cast<size_t>(cairo_image_surface_get_stride(surf.get())));
    // dst already has the right size and type, so OpenCV writes straight into Cairo's memory. An
    // output of another type or size would be reallocated and the surface left unfilled.
    if (pic.channels() == 1) {
        cv::cvtColor(pic, dst, cv::COLOR_GRAY2BGRA);
    } else if (pic.channels() == 3) {
        cv::cvtColor(pic, dst, cv::COLOR_BGR2BGRA);
    } else if (!has_alpha) {
        pic.copyTo(dst);
    } else {
        cv::Mat bgr, alpha, alpha3, premul;
        cv::cvtColor(pic, bgr, cv::COLOR_BGRA2BGR);
        cv::extractChannel(pic, alpha, 3);
        cv::cvtColor(alpha, alpha3, cv::COLOR_GRAY2BGR);
        // ARGB32 wants colour already multiplied by alpha: 200 at alpha 128 becomes 200 × 128 /
        // 255, about 100.
        cv::multiply(bgr, alpha3, premul, 1.0 / 255.0);
        const cv::Mat parts[] = {premul, alpha};
        cv::merge(parts, 2, dst);
    }
    cairo_surface_mark_dirty(surf.get());
    return surf;
}

// Paints `surf` (sw × sh pixels) stretched over w × h points at (x, y).
void paint_surface(cairo_t* cr, cairo_surface_t* surf, int sw, int sh, double x, double y,
                   double w, double h) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, w / sw, h / sh);
    // The source is set after the scaling because Cairo fixes a pattern to the user space in force
    // at that moment. One user unit is then one pixel, which is why the rectangle is sw × sh.
    cairo_set_source_surface(cr, surf, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, 0, 0, sw, sh);
    cairo_fill(cr);
    cairo_restore(cr);
}

detail::Stream stream(Image::Encoding e) {
    return e == Image::Encoding::Jpeg      ? detail::Stream::Jpeg
           : e == Image::Encoding::Smaller ? detail::Stream::Smaller
                                           : detail::Stream::Flate;
}

}  // namespace

void Image::encode_now() {
    // Shrinking first makes picture_ the very picture that draw() will embed, so the pointer
    // comparison there succeeds and the stream is used. A picture with transparency gets no stream
    // and is converted to a surface when drawn.
    shrink_to_embedded();
    encoded_.reset();
    if (opaque(picture_))
        encoded_ = detail::encode_picture(picture_, stream(encoding_), jpeg_quality_);
}

void Image::set_unique_id(std::string id) {
    unique_id_ = std::move(id);
}

void Image::draw(cairo_t* cr, double x, double y) {
    const double w = draw_width(), h = draw_height();
    const cv::Mat pic = embedded_picture();
    const bool has_alpha = !opaque(pic);
    // The sink takes opaque pictures only. The ready stream is used if embedded_picture() returned
    // picture_ itself; after a reduction to a smaller size the buffer differs, and the reduced
    // pixels are passed on instead.
    if (detail::EmbedSink* sink = detail::embed_sink(cr); sink && !has_alpha) {
        // Encoded on a worker thread; the file gets the same stream Cairo would write.
        cairo_surface_t* placeholder =
            encoded_ && pic.data == picture_.data
                ? sink->add(encoded_, unique_id_)
                : sink->add(pic, stream(encoding_), jpeg_quality_, unique_id_);
        // The placeholder's own dimensions set the scale, so it fills w × h whatever its pixel
        // size.
        paint_surface(cr, placeholder, cairo_image_surface_get_width(placeholder),
                      cairo_image_surface_get_height(placeholder), x, y, w, h);
        return;
    }
    auto surf = to_surface(pic, has_alpha);
    if (!unique_id_.empty()) {
        // Cairo embeds every surface with the same id once per file.
        auto* id = new std::string(unique_id_);
        // Cairo keeps the pointer instead of copying the bytes, so the string lives on the heap
        // and the callback deletes it when the surface lets go of the data.
        cairo_surface_set_mime_data(
            surf.get(), CAIRO_MIME_TYPE_UNIQUE_ID, reinterpret_cast<const unsigned char*>(id->data()),
            id->size(), [](void* p) { delete static_cast<std::string*>(p); }, id);
    }
    // Without a sink only Jpeg attaches a compressed stream; the other encodings leave the pixels
    // to Cairo. If the JPEG encoder fails, the surface is still painted from its pixels.
    if (encoding_ == Encoding::Jpeg && !has_alpha) {
        // Cairo's PDF surface embeds attached JPEG data as it is instead of the pixels.
        auto* jpeg = new std::vector<uchar>;
        cv::Mat bgr = pic;
        if (pic.channels() == 4) cv::cvtColor(pic, bgr, cv::COLOR_BGRA2BGR);
        if (codecs::imencode(".jpg", bgr, *jpeg, detail::jpeg_params(jpeg_quality_))) {
            cairo_surface_set_mime_data(
                surf.get(), CAIRO_MIME_TYPE_JPEG, jpeg->data(), jpeg->size(),
                [](void* p) { delete static_cast<std::vector<uchar>*>(p); }, jpeg);
        } else {
            delete jpeg;
        }
    }
    paint_surface(cr, surf.get(), pic.cols, pic.rows, x, y, w, h);
}

// ---------------------------------------------------------------------------------------------
// Drawable

Drawable::Drawable(double width, double height, DrawFn draw_fn)
    : size_fn_([width, height](double avail) {
          // A width of zero or less asks for the full available width.
          return Size{width > 0 ? width : avail, height};
      }),
      draw_fn_(std::move(draw_fn)) {}

Drawable::Drawable(SizeFn size_fn, DrawFn draw_fn)
    : size_fn_(std::move(size_fn)), draw_fn_(std::move(draw_fn)) {}

Size Drawable::wrap(double avail_width, double) {
    // The size is remembered because draw() passes it to the callback, so wrap() has to run first.
    // Without a size function the block takes no room.
    size_ = size_fn_ ? size_fn_(avail_width) : Size{};
    return size_;
}

void Drawable::draw(cairo_t* cr, double x, double y) {
    if (!draw_fn_) return;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    draw_fn_(cr, size_.width, size_.height);
    cairo_restore(cr);
}

// ---------------------------------------------------------------------------------------------
// KeepTogether

KeepTogether::KeepTogether(std::vector<BlockPtr> blocks) : blocks_(std::move(blocks)) {
    // Null entries go first: the lines below and the loops in wrap() and draw() dereference every
    // block unchecked.
    std::erase(blocks_, nullptr);
    if (!blocks_.empty()) {
        // The group shows its neighbours the spacing of its outermost blocks, so a surrounding
        // container treats it like any other block.
        space_before = blocks_.front()->space_before;
        space_after = blocks_.back()->space_after;
        keep_with_next = blocks_.back()->keep_with_next;
    }
}

Size KeepTogether::wrap(double avail_width, double avail_height) {
    width_ = avail_width;
    sizes_.clear();
    double h = 0;
    for (size_t i = 0; i < blocks_.size(); ++i) {
        // Neighbouring spaces overlap instead of adding up: 6 after one block and 12 before the
        // next leave a gap of 12. draw() repeats this rule and must change with it.
        if (i > 0) h += std::max(blocks_[i - 1]->space_after, blocks_[i]->space_before);
        // Each block is offered only the height left below those before it, never less than zero.
        sizes_.push_back(blocks_[i]->wrap(avail_width, std::max(0.0, avail_height - h)));
        h += sizes_.back().height;
    }
    return {avail_width, h};
}

// Uses the width and sizes recorded by the last wrap(), one size per block, so wrap() must come
// first.
void KeepTogether::draw(cairo_t* cr, double x, double y) {
    for (size_t i = 0; i < blocks_.size(); ++i) {
        if (i > 0) y += std::max(blocks_[i - 1]->space_after, blocks_[i]->space_before);
        const Block& b = *blocks_[i];
        double bx = x;
        if (b.h_align == Align::Center)
            bx += (width_ - sizes_[i].width) / 2;
        else if (b.h_align == Align::Right)
            bx += width_ - sizes_[i].width;
        blocks_[i]->draw(cr, bx, y);
        y += sizes_[i].height;
    }
}

std::vector<BlockPtr> KeepTogether::split(double, double) {
    // The blocks come back whole whatever the height, so a group too tall to stay together can be
    // laid out piece by piece.
    return blocks_;
}

// ---------------------------------------------------------------------------------------------
// Short constructors

BlockPtr paragraph(std::string markup, const ParagraphStyle& style) {
    return std::make_shared<Paragraph>(std::move(markup), style);
}

BlockPtr text_paragraph(std::string_view text, const ParagraphStyle& style) {
    // Escaping makes characters such as < and & appear literally, where paragraph() would read
    // them as markup.
    return std::make_shared<Paragraph>(escape(text), style);
}

BlockPtr spacer(double height) {
    return std::make_shared<Spacer>(height);
}

BlockPtr page_break() {
    return std::make_shared<PageBreak>();
}

BlockPtr keep_together(std::vector<BlockPtr> blocks) {
    return std::make_shared<KeepTogether>(std::move(blocks));
}

BlockPtr horizontal_rule(double thickness, Color color, double width, double space_before,
                         double space_after) {
    auto d = std::make_shared<Drawable>(width, thickness,
                                        [thickness, color](cairo_t* cr, double w, double) {
                                            set_color(cr, color);
                                            cairo_set_line_width(cr, thickness);
                                            // A stroke spreads half its thickness to each side of
                                            // the path, so a rule 2 points thick drawn at y = 1
                                            // fills exactly 0 to 2, the height the block reports.
                                            cairo_move_to(cr, 0, thickness / 2);
                                            cairo_line_to(cr, w, thickness / 2);
                                            cairo_stroke(cr);
                                        });
    d->h_align = Align::Center;
    d->space_before = space_before;
    d->space_after = space_after;
    return d;
}

}  // namespace tintora::pdf

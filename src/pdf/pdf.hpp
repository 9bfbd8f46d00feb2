#pragma once
/// A small flowing-layout PDF engine on Cairo (PDF surface) and Pango (text shaping).
///
/// A `Document` lays a story of blocks into the text frame of its pages, page after page, and
/// calls a page callback on every page before its content is drawn. Coordinates are PDF points
/// (1/72 inch) with the origin at the TOP-LEFT corner of the page and y growing downwards (Cairo's
/// convention); a position given bottom-up (PDF style) is `page_height - y`.
///
/// Threads: documents, blocks and styles own all their state; nothing is shared between
/// documents. Text uses Pango's per-thread default font map. The only process-wide data is the
/// font families resolved once (std::call_once) from fontconfig and never changed afterwards.
/// A block keeps layout caches, so one block belongs to one document build at a time.
#include <cairo.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tintora::pdf {

namespace detail {
struct EncodedPicture;
}

// ---------------------------------------------------------------------------------------------
// Units, colours, fonts

/// Points per inch, per millimetre and per centimetre.
inline constexpr double kInch = 72.0;
inline constexpr double kMm = 72.0 / 25.4;
inline constexpr double kCm = 72.0 / 2.54;
/// A4 in points (210 x 297 mm).
inline constexpr double kA4Width = 595.2755905511812;
inline constexpr double kA4Height = 841.8897637795277;
/// Marks a table column width or row height to be computed from the content.
inline constexpr double kAuto = -1.0;

/// An RGB colour with alpha, each component in [0, 1].
struct Color {
    double r = 0, g = 0, b = 0, a = 1;
    /// From "#RRGGBB" or "#RRGGBBAA" (the '#' is optional); throws std::invalid_argument.
    static Color hex(std::string_view text);
    /// From 0..255 components.
    static constexpr Color rgb255(int r, int g, int b) {
        return {r / 255.0, g / 255.0, b / 255.0, 1};
    }
    /// "#RRGGBB" form (alpha dropped), as used inside paragraph markup.
    std::string to_hex() const;
    bool operator==(const Color&) const = default;
};

/// A few named colours the reports use.
namespace colors {
inline constexpr Color black{0, 0, 0, 1};
inline constexpr Color white{1, 1, 1, 1};
inline constexpr Color whitesmoke = Color::rgb255(0xF5, 0xF5, 0xF5);
inline constexpr Color lightgrey = Color::rgb255(0xD3, 0xD3, 0xD3);
inline constexpr Color grey = Color::rgb255(0x80, 0x80, 0x80);
inline constexpr Color green = Color::rgb255(0x00, 0x80, 0x00);
inline constexpr Color red = Color::rgb255(0xFF, 0x00, 0x00);
inline constexpr Color orange = Color::rgb255(0xFF, 0xA5, 0x00);
inline constexpr Color transparent{0, 0, 0, 0};
}  // namespace colors

/// The document fonts: Pango font names (family list plus style words), e.g.
/// "Liberation Sans, DejaVu Sans" and "Liberation Sans, DejaVu Sans Bold". The first family of
/// Arial, Segoe UI, Tahoma that fontconfig has with a bold face is used, else Liberation Sans,
/// else DejaVu Sans; DejaVu Sans always follows as the fallback for symbols (☑ ☐ ✓ ✗). Fonts are
/// embedded as subsets. Resolved once per process.
struct Fonts {
    std::string family;   ///< the chosen primary family, e.g. "Liberation Sans"
    std::string regular;  ///< font name for regular text
    std::string bold;     ///< font name for bold text
    std::string italic;   ///< font name for italic text
};
/// The resolved document fonts.
const Fonts& fonts();

/// Horizontal alignment of text, of a block in its frame or of content in a table cell.
enum class Align { Left, Center, Right, Justify };
/// Vertical alignment of content in a table cell.
enum class VAlign { Top, Middle, Bottom };

/// Escapes text for paragraph markup (& < > " '), so outside text prints exactly as typed.
std::string escape(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Drawing helpers for page callbacks and custom drawables (all take a Cairo context)

/// Sets `color` as the source of `cr`.
void set_color(cairo_t* cr, Color color);
/// Adds a rounded-rectangle path with top-left (x, y).
void rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double radius);
/// Width in points of plain `text` in font `font_name` at `size` points.
double text_width(std::string_view text, std::string_view font_name, double size);
/// Draws plain (not markup) `text` with its baseline at `baseline_y`; `x` is the left edge,
/// the centre or the right edge for Align::Left, Center, Right.
void draw_text(cairo_t* cr, std::string_view text, double x, double baseline_y,
               std::string_view font_name, double size, Color color, Align align = Align::Left);

// ---------------------------------------------------------------------------------------------
// Blocks

/// A width and a height in points.
struct Size {
    double width = 0, height = 0;
};

class Block;
/// Story elements are shared pointers to blocks.
using BlockPtr = std::shared_ptr<Block>;

/// Something the document lays out: it says how big it is in a given width and draws itself.
class Block {
  public:
    /// Blocks are owned through BlockPtr.
    virtual ~Block() = default;
    /// Size of the block laid out in `avail_width`; `avail_height` is the space left in the
    /// frame (a hint: a block may answer more, and is then split or moved).
    virtual Size wrap(double avail_width, double avail_height) = 0;
    /// Draws the block with its top-left corner at (x, y), after wrap() with the same width.
    virtual void draw(cairo_t* cr, double x, double y) = 0;
    /// Splits into blocks whose first fits in `avail_height`; empty when it cannot.
    virtual std::vector<BlockPtr> split(double avail_width, double avail_height);

    Align h_align = Align::Left;  ///< placement in the frame when narrower than it
    double space_before = 0;      ///< dropped at the top of a frame; collapses with space_after
    double space_after = 0;       ///< space after the block
    bool keep_with_next = false;  ///< moves to the next page together with the following block
};

/// Text style of a paragraph. Copy a default style and change fields to derive one.
struct ParagraphStyle {
    std::string name;                         ///< for reading only
    std::string font_name = fonts().regular;  ///< Pango font name, see fonts()
    double font_size = 10;                    ///< points
    double leading = 12;                      ///< baseline-to-baseline distance
    Color text_color = colors::black;         ///< default text colour
    Align alignment = Align::Left;            ///< Justify justifies all lines but the last
    double space_before = 0;                  ///< points before the paragraph
    double space_after = 0;                   ///< points after the paragraph
    double left_indent = 0;                   ///< inset from the left of the frame
    double right_indent = 0;                  ///< inset from the right of the frame
    double first_line_indent = 0;             ///< extra indent of the first line
    bool bold = false;                        ///< whole paragraph bold
    bool italic = false;                      ///< whole paragraph italic
    bool keep_with_next = false;              ///< kept on the page of the next block
};

/// The engine's default style sheet.
struct StyleSheet {
    ParagraphStyle normal;     ///< 10/12
    ParagraphStyle body_text;  ///< 10/12, 6 pt before
    ParagraphStyle title;      ///< bold 18/22, centred, 6 pt after
    ParagraphStyle heading1;   ///< bold 18/22, 6 pt after
    ParagraphStyle heading2;   ///< bold 14/18, 12 before, 6 after
    ParagraphStyle heading3;   ///< bold 12/14, 12 before, 6 after
};
/// The default styles (constant).
const StyleSheet& default_styles();

/// A paragraph of flowing text with inline markup: <b>…</b>, <i>…</i>, <u>…</u>, <sup>, <sub>,
/// <br/>, <font color="#RRGGBB" size="9" face="…">…</font> and the entities &amp; &lt; &gt;
/// &quot; &apos; &#N;. Runs of white space collapse to one blank, as in flowing text.
/// Any other tag and any stray '&' or '<' prints literally. Text from outside (names, ids,
/// settings) must be passed through escape(). Splits between lines across pages.
class Paragraph : public Block {
  public:
    /// A paragraph from markup text.
    Paragraph(std::string markup, ParagraphStyle style);
    /// Block interface (see Block).
    /// Releases the layout.
    ~Paragraph() override;
    /// Block interface (see Block).
    Size wrap(double avail_width, double avail_height) override;
    void draw(cairo_t* cr, double x, double y) override;
    std::vector<BlockPtr> split(double avail_width, double avail_height) override;
    /// The style it was made with.
    const ParagraphStyle& style() const { return style_; }
    /// Number of lines after the last wrap().
    int line_count() const;

  private:
    struct Layout;
    Paragraph(std::shared_ptr<Layout> layout, ParagraphStyle style, int first, int last);
    void ensure_layout(double avail_width);
    std::string markup_;
    ParagraphStyle style_;
    std::shared_ptr<Layout> layout_;
    int first_line_ = 0, end_line_ = -1;  // lines [first, end) of the shared layout; -1 = all
};

/// Empty vertical space (dropped when it reaches the end of a page).
class Spacer : public Block {
  public:
    /// A spacer `height` high (and `width` wide, for placing in table cells).
    explicit Spacer(double height, double width = 0);
    /// Block interface (see Block).
    Size wrap(double avail_width, double avail_height) override;
    void draw(cairo_t*, double, double) override {}
    double height() const { return height_; }

  private:
    double height_, width_;
};

/// Ends the current page (ignored on a page that is still empty).
class PageBreak : public Block {
  public:
    /// Block interface (see Block).
    Size wrap(double, double) override { return {}; }
    void draw(cairo_t*, double, double) override {}
};

/// Ends the current page when less than `height` is left on it.
class CondPageBreak : public Block {
  public:
    /// Breaks when less than `height` points remain.
    explicit CondPageBreak(double height) : height_(height) {}
    /// Block interface (see Block).
    Size wrap(double, double) override { return {}; }
    void draw(cairo_t*, double, double) override {}
    double height() const { return height_; }

  private:
    double height_;
};

/// How an image fills the size it is given.
enum class Fit {
    Stretch,  ///< exactly width x height
    Contain,  ///< the largest size with the picture's proportions inside width x height
};

/// A picture drawn at a given size. The picture is embedded at no more than `kMaxDpi` of its
/// drawn size (downsampled with area interpolation), so a 12-megapixel chart drawn 3.5 inches
/// wide is stored about 1050 pixels wide; photographs marked with set_max_dpi(kPhotoDpi) are
/// stored at print resolution. Centred in the frame by default; a picture larger than the
/// frame is shrunk to fit it.
class Image : public Block {
  public:
    /// Highest resolution, in pixels per inch of drawn size, that is embedded by default (what
    /// keeps thin chart lines and small chart text sharp when zoomed).
    static constexpr double kMaxDpi = 300;
    /// Print resolution for photographs: a printed page shows no more of a photograph, and the
    /// file keeps under half the pixels of kMaxDpi.
    static constexpr double kPhotoDpi = 200;
    /// JPEG quality for photographs: woven texture at print resolution looks the same as the
    /// lossless picture (also rendered at 300 dpi), at about an eighth of its bytes.
    static constexpr int kPhotoJpegQuality = 75;
    /// JPEG quality for maps (difference and heat maps, spectra): false colours over noise-like
    /// texture, where lower settings first show as colour fringes at the maps' edges.
    static constexpr int kMapJpegQuality = 60;
    /// From an 8-bit cv::Mat in OpenCV order: gray, BGR or BGRA (alpha honoured). The picture
    /// is shared, not copied; throws std::invalid_argument for an empty or non-8-bit Mat.
    Image(cv::Mat picture, double width, double height, Fit fit = Fit::Stretch);
    /// From encoded bytes (PNG, JPEG, anything OpenCV decodes); throws std::invalid_argument.
    static std::shared_ptr<Image> from_bytes(std::string_view bytes, double width, double height,
                                             Fit fit = Fit::Stretch);
    /// From an image file; throws std::runtime_error when it cannot be read.
    static std::shared_ptr<Image> from_file(const std::filesystem::path& path, double width,
                                            double height, Fit fit = Fit::Stretch);
    /// Block interface (see Block).
    Size wrap(double avail_width, double avail_height) override;
    void draw(cairo_t* cr, double x, double y) override;
    /// Changes the size the picture is drawn at (with the fit mode given at construction).
    void set_size(double width, double height);
    /// Drawn width and height in points (after the fit mode).
    double draw_width() const;
    double draw_height() const;
    /// Size of the picture in pixels (as given, also after shrink_to_embedded()).
    int pixel_width() const { return cols_; }
    int pixel_height() const { return rows_; }
    /// Width in pixels the picture is embedded at for its current drawn size.
    int embedded_pixel_width() const;
    /// The picture (OpenCV channel order).
    const cv::Mat& picture() const { return picture_; }
    /// Reduces the held picture now to what draw() embeds at the current size, so a large
    /// picture need not be kept until the document is written. The file is the same, unless the
    /// size changes afterwards (the picture is then reduced from the smaller copy).
    void shrink_to_embedded();
    /// shrink_to_embedded(), then the picture's stream in the file is made now (on the calling
    /// thread, e.g. the one that drew a chart) rather than while the document is written.
    /// Pictures with transparency are left to the document; a later size change encodes anew.
    void encode_now();

    /// How the picture is stored in the file.
    enum class Encoding {
        Lossless,  ///< Flate-compressed pixels, exact (the default; right for charts and maps)
        Jpeg,      ///< JPEG at the given quality for opaque pictures: several times smaller and
                   ///< faster for photographs; pictures with transparency stay lossless
        Smaller,   ///< JPEG or Flate, whichever is smaller (figures of maps: JPEG for large
                   ///< noisy maps, Flate where small pictures make them flat)
    };
    /// Caps the embedded resolution at `dpi` pixels per inch of drawn size (at most kMaxDpi;
    /// throws std::invalid_argument unless positive). Call before shrink_to_embedded().
    void set_max_dpi(double dpi);
    double max_dpi() const { return max_dpi_; }
    /// Chooses the storage; `jpeg_quality` 1..100.
    void set_encoding(Encoding encoding, int jpeg_quality = 92);
    /// Pictures of one document drawn under the same non-empty id are stored once (the id must
    /// stand for the same pixels and size, e.g. a logo drawn on every page).
    void set_unique_id(std::string id);

  private:
    cv::Mat embedded_picture() const;
    cv::Mat picture_;
    int cols_ = 0, rows_ = 0;  // size of the picture as given: the geometry follows it
    double box_w_, box_h_;
    Fit fit_;
    double max_dpi_ = kMaxDpi;
    Encoding encoding_ = Encoding::Lossless;
    int jpeg_quality_ = 92;
    std::string unique_id_;
    std::shared_ptr<const detail::EncodedPicture> encoded_;  // of picture_, from encode_now()
};

/// A block drawn by a callback: a size request and a draw routine on the Cairo context,
/// translated so that (0, 0) is the block's top-left corner.
class Drawable : public Block {
  public:
    /// Draw routine: the context and the block's width and height.
    using DrawFn = std::function<void(cairo_t* cr, double width, double height)>;
    /// Size request: the available width → the block's size.
    using SizeFn = std::function<Size(double avail_width)>;
    /// A fixed-size drawable; a width <= 0 takes the full available width.
    Drawable(double width, double height, DrawFn draw_fn);
    /// A drawable whose size depends on the available width.
    Drawable(SizeFn size_fn, DrawFn draw_fn);
    /// Block interface (see Block).
    Size wrap(double avail_width, double avail_height) override;
    void draw(cairo_t* cr, double x, double y) override;

  private:
    SizeFn size_fn_;
    DrawFn draw_fn_;
    Size size_;
};

/// Keeps its blocks on one page: moved whole to the next page when they do not fit in what is
/// left (and fit on an empty page); otherwise they flow normally.
class KeepTogether : public Block {
  public:
    /// A group of blocks.
    explicit KeepTogether(std::vector<BlockPtr> blocks);
    /// Block interface (see Block).
    Size wrap(double avail_width, double avail_height) override;
    void draw(cairo_t* cr, double x, double y) override;
    std::vector<BlockPtr> split(double avail_width, double avail_height) override;
    /// The blocks of the group.
    const std::vector<BlockPtr>& blocks() const { return blocks_; }

  private:
    std::vector<BlockPtr> blocks_;
    std::vector<Size> sizes_;
    double width_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Tables

/// A cell position: column, row. Negative values count from the end (-1 is the last).
struct CellRef {
    int col = 0, row = 0;
};

/// One style command over the cells from `from` to `to` (inclusive corners).
struct TableCommand {
    /// What the command sets.
    enum class Op {
        Background,
        TextColor,
        Font,
        FontSize,
        Leading,
        Align,
        VAlign,
        LeftPadding,
        RightPadding,
        TopPadding,
        BottomPadding,
        Grid,
        InnerGrid,
        Box,
        LineBelow,
        LineAbove,
        LineBefore,
        LineAfter,
        RowBackgrounds,
        Span,
    };
    Op op;
    CellRef from, to;
    Color color;                     ///< colour of a background, text or line
    double value = 0;                ///< size, leading, padding or line width
    std::string font;                ///< font name (Font)
    Align align = Align::Left;       ///< Align
    VAlign valign = VAlign::Bottom;  ///< VAlign
    std::vector<Color> colors;       ///< RowBackgrounds: cycled over the rows of the range
};

/// An ordered list of style commands; later commands override earlier ones.
/// Cell defaults: font fonts().regular 10 pt, leading 12, black, left, bottom, insets 6 left and
/// right, 3 top and bottom, no background, no lines.
class TableStyle {
  public:
    TableStyle& background(CellRef from, CellRef to, Color c);
    TableStyle& text_color(CellRef from, CellRef to, Color c);
    /// Font name and, when > 0, size and leading.
    TableStyle& font(CellRef from, CellRef to, std::string font_name, double size = 0,
                     double leading = 0);
    /// Font size; the leading becomes 1.2 x size unless set by leading() afterwards.
    TableStyle& font_size(CellRef from, CellRef to, double size);
    TableStyle& leading(CellRef from, CellRef to, double leading);
    TableStyle& align(CellRef from, CellRef to, Align a);
    TableStyle& valign(CellRef from, CellRef to, VAlign v);
    TableStyle& left_padding(CellRef from, CellRef to, double p);
    TableStyle& right_padding(CellRef from, CellRef to, double p);
    TableStyle& top_padding(CellRef from, CellRef to, double p);
    TableStyle& bottom_padding(CellRef from, CellRef to, double p);
    /// All four insets.
    TableStyle& padding(CellRef from, CellRef to, double p);
    /// Lines around every cell of the range.
    TableStyle& grid(CellRef from, CellRef to, double width, Color c);
    /// Lines between the cells of the range only.
    TableStyle& inner_grid(CellRef from, CellRef to, double width, Color c);
    /// Line around the range.
    TableStyle& box(CellRef from, CellRef to, double width, Color c);
    /// Line under each row of the range.
    TableStyle& line_below(CellRef from, CellRef to, double width, Color c);
    /// Line over each row of the range.
    TableStyle& line_above(CellRef from, CellRef to, double width, Color c);
    /// Line left of each column of the range.
    TableStyle& line_before(CellRef from, CellRef to, double width, Color c);
    /// Line right of each column of the range.
    TableStyle& line_after(CellRef from, CellRef to, double width, Color c);
    /// Backgrounds cycled over the rows of the range (first colour on its first row).
    TableStyle& row_backgrounds(CellRef from, CellRef to, std::vector<Color> cycle);
    /// Merges the cells of the range into one; the top-left cell's content fills it.
    TableStyle& span(CellRef from, CellRef to);
    /// Appends the commands of `other`.
    TableStyle& add(const TableStyle& other);
    const std::vector<TableCommand>& commands() const { return commands_; }

  private:
    std::vector<TableCommand> commands_;
};

/// Content of a table cell: nothing, plain text (never markup; '\n' breaks lines; wraps at the
/// column width), or blocks stacked top to bottom.
struct Cell {
    /// Empty, text, one block or a list of blocks.
    Cell() = default;
    Cell(std::string text) : text(std::move(text)) {}
    Cell(const char* text) : text(text) {}
    Cell(BlockPtr block) {
        if (block) blocks.push_back(std::move(block));
    }
    Cell(std::vector<BlockPtr> list) : blocks(std::move(list)) {}
    std::string text;
    std::vector<BlockPtr> blocks;  ///< when non-empty, the cell shows these instead of text
};

/// A grid of cells with column widths, row heights and style commands. Splits between rows
/// across pages, repeating the first `repeat_rows` rows on every page. Centred by default.
class Table : public Block {
  public:
    /// `rows`: cells row by row (short rows are padded with empty cells). `col_widths`: one
    /// per column, kAuto (or an empty list) for widths from the content, scaled down to the
    /// frame when too wide. `row_heights`: one per row, kAuto (or empty) for content height.
    explicit Table(std::vector<std::vector<Cell>> rows, std::vector<double> col_widths = {},
                   std::vector<double> row_heights = {}, int repeat_rows = 0);
    /// Block interface (see Block).
    /// Releases the layout.
    ~Table() override;
    /// Appends style commands.
    void set_style(const TableStyle& style);
    /// Block interface (see Block).
    Size wrap(double avail_width, double avail_height) override;
    void draw(cairo_t* cr, double x, double y) override;
    std::vector<BlockPtr> split(double avail_width, double avail_height) override;
    /// Rows and columns of the whole table.
    int row_count() const;
    int col_count() const;
    /// Column widths and row heights after the last wrap() (rows of this part only).
    std::vector<double> col_widths() const;
    std::vector<double> row_heights() const;

  private:
    struct Impl;
    Table(std::shared_ptr<Impl> impl, std::vector<int> rows);
    std::shared_ptr<Impl> impl_;
    std::vector<int> rows_;  // rows of the full table shown by this part, in order
};

// ---------------------------------------------------------------------------------------------
// Short constructors

/// A paragraph from markup.
BlockPtr paragraph(std::string markup, const ParagraphStyle& style);
/// A paragraph from plain text (escaped, so it prints exactly as given).
BlockPtr text_paragraph(std::string_view text, const ParagraphStyle& style);
/// A spacer.
BlockPtr spacer(double height);
/// A page break.
BlockPtr page_break();
/// A keep-together group.
BlockPtr keep_together(std::vector<BlockPtr> blocks);
/// A horizontal line across `width` (<= 0: the full frame width).
BlockPtr horizontal_rule(double thickness, Color color, double width = 0, double space_before = 0,
                         double space_after = 0);

// ---------------------------------------------------------------------------------------------
// Documents

/// The page being drawn, as given to page callbacks.
struct PageInfo {
    int number = 1;     ///< 1-based page number
    double width = 0;   ///< page width in points
    double height = 0;  ///< page height in points
    int count = 0;      ///< pages of the document where known in advance (overlays), else 0
};

/// Called at the start of every page, before its content, with the page's Cairo context.
/// The engine saves and restores the context around the call.
using PageCallback = std::function<void(cairo_t* cr, const PageInfo& page)>;

/// A document: page size, margins, page callbacks and metadata. build() lays out a story.
struct Document {
    double page_width = kA4Width;    ///< points
    double page_height = kA4Height;  ///< points
    double margin_left = 72, margin_right = 72, margin_top = 72, margin_bottom = 72;
    PageCallback on_first_page;          ///< drawn on page 1
    PageCallback on_later_pages;         ///< drawn on pages 2, 3, …
    std::string title, author, subject;  ///< PDF metadata (optional)
    /// Opaque pictures are encoded on worker threads beside the layout and put into the file
    /// afterwards (the default); false leaves it all to Cairo while it finishes each page, which
    /// is slower and gives the same pixels.
    bool encode_pictures_aside = true;

    /// Sets one callback for all pages.
    void on_every_page(PageCallback cb) {
        on_first_page = cb;
        on_later_pages = std::move(cb);
    }
    /// Width and height of the text frame.
    double frame_width() const { return page_width - margin_left - margin_right; }
    double frame_height() const { return page_height - margin_top - margin_bottom; }
    /// Lays out `story` and writes the PDF to `path`; returns the number of pages. Throws
    /// std::runtime_error when the file cannot be written.
    int build(const std::filesystem::path& path, const std::vector<BlockPtr>& story) const;
    /// Lays out `story` and returns the PDF bytes.
    std::string build_to_bytes(const std::vector<BlockPtr>& story) const;
};

}  // namespace tintora::pdf

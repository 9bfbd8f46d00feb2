// Tables: column widths, row heights, style commands over cell ranges, row-wise page splits.
#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "pdf/text_internal.hpp"

namespace tintora::pdf {

namespace {

// Slack in points of layout for floating-point comparisons: it decides whether a width counts as
// already resolved, whether the columns overflow, and whether a row still fits on the page.
constexpr double kEps = 1e-6;

// Value-initialises the command, so payload fields an operation does not use stay at their
// defaults; the caller fills in just what its operation reads.
TableCommand make(TableCommand::Op op, CellRef from, CellRef to) {
    TableCommand c{};
    c.op = op;
    c.from = from;
    c.to = to;
    return c;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TableStyle

#define TINTORA_PDF_COLOR_CMD(fn, OP)                                 \
    TableStyle& TableStyle::fn(CellRef from, CellRef to, Color col) { \
        auto c = make(TableCommand::Op::OP, from, to);                \
        c.color = col;                                                \
        commands_.push_back(std::move(c));                            \
        return *this;                                                 \
    }
// The number travels in the command's value field, and resolve_styles() interprets it by
// operation: a font size, a leading or a padding.
#define TINTORA_PDF_VALUE_CMD(fn, OP)                                \
    TableStyle& TableStyle::fn(CellRef from, CellRef to, double v) { \
        auto c = make(TableCommand::Op::OP, from, to);               \
        c.value = v;                                                 \
        commands_.push_back(std::move(c));                           \
        return *this;                                                \
    }
// A line command stores its width in the same value field, which is how resolve_styles() can build
// an Edge from value and color without looking at the operation.
#define TINTORA_PDF_LINE_CMD(fn, OP)                                                \
    TableStyle& TableStyle::fn(CellRef from, CellRef to, double width, Color col) { \
        auto c = make(TableCommand::Op::OP, from, to);                              \
        c.value = width;                                                            \
        c.color = col;                                                              \
        commands_.push_back(std::move(c));                                          \
        return *this;                                                               \
    }

// These builders only append to commands_. Nothing is looked up or range-checked here, because
// negative cell references need the table's size, which is known when resolve_range() runs.
TINTORA_PDF_COLOR_CMD(background, Background)
TINTORA_PDF_COLOR_CMD(text_color, TextColor)
TINTORA_PDF_VALUE_CMD(font_size, FontSize)
TINTORA_PDF_VALUE_CMD(leading, Leading)
TINTORA_PDF_VALUE_CMD(left_padding, LeftPadding)
TINTORA_PDF_VALUE_CMD(right_padding, RightPadding)
TINTORA_PDF_VALUE_CMD(top_padding, TopPadding)
TINTORA_PDF_VALUE_CMD(bottom_padding, BottomPadding)
TINTORA_PDF_LINE_CMD(grid, Grid)
TINTORA_PDF_LINE_CMD(inner_grid, InnerGrid)
TINTORA_PDF_LINE_CMD(box, Box)
TINTORA_PDF_LINE_CMD(line_below, LineBelow)
TINTORA_PDF_LINE_CMD(line_above, LineAbove)
TINTORA_PDF_LINE_CMD(line_before, LineBefore)
TINTORA_PDF_LINE_CMD(line_after, LineAfter)

#undef TINTORA_PDF_COLOR_CMD
#undef TINTORA_PDF_VALUE_CMD
#undef TINTORA_PDF_LINE_CMD

TableStyle& TableStyle::font(CellRef from, CellRef to, std::string font_name, double size,
                             double lead) {
    // A size of zero or less changes the font name alone, since resolve_styles() applies the value
    // of a Font command only when it is positive.
    auto c = make(TableCommand::Op::Font, from, to);
    c.font = std::move(font_name);
    c.value = size;
    c.colors = {};
    commands_.push_back(std::move(c));
    // The leading goes in as a separate command, which also marks it as explicit. Without it,
    // resolve_styles() derives a leading from the final font size.
    if (lead > 0) leading(from, to, lead);
    return *this;
}

TableStyle& TableStyle::align(CellRef from, CellRef to, Align a) {
    auto c = make(TableCommand::Op::Align, from, to);
    c.align = a;
    commands_.push_back(std::move(c));
    return *this;
}

TableStyle& TableStyle::valign(CellRef from, CellRef to, VAlign v) {
    auto c = make(TableCommand::Op::VAlign, from, to);
    c.valign = v;
    commands_.push_back(std::move(c));
    return *this;
}

// Expands into four commands, so a later left_padding() or similar call over the same cells can
// still override one side.
TableStyle& TableStyle::padding(CellRef from, CellRef to, double p) {
    left_padding(from, to, p);
    right_padding(from, to, p);
    top_padding(from, to, p);
    return bottom_padding(from, to, p);
}

TableStyle& TableStyle::row_backgrounds(CellRef from, CellRef to, std::vector<Color> cycle) {
    // The colours are cycled by row, counted from the first row of the resolved range; see the
    // RowBackgrounds case in resolve_styles().
    auto c = make(TableCommand::Op::RowBackgrounds, from, to);
    c.colors = std::move(cycle);
    commands_.push_back(std::move(c));
    return *this;
}

TableStyle& TableStyle::span(CellRef from, CellRef to) {
    // The top-left cell of the range becomes the owner: its style and content stand for the whole
    // area, and the other cells' contents are not laid out or drawn.
    commands_.push_back(make(TableCommand::Op::Span, from, to));
    return *this;
}

TableStyle& TableStyle::add(const TableStyle& other) {
    // The appended commands are applied after those already present, so they win wherever both set
    // the same property of a cell.
    commands_.insert(commands_.end(), other.commands_.begin(), other.commands_.end());
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Table internals

namespace {

// The values a cell has before any command touches it. resolve_styles() starts from a fresh copy
// on each run, so nothing carries over from an earlier resolution.
struct CellStyle {
    std::string font = fonts().regular;
    double size = 10;
    double leading = 12;
    // Tells an explicit leading from the default one; only a default is raised to suit a larger
    // font.
    bool leading_set = false;
    Color text = colors::black;
    Align align = Align::Left;
    VAlign valign = VAlign::Bottom;
    double lp = 6, rp = 6, tp = 3, bp = 3;
    std::optional<Color> background;
};

// One side of a cell. The negative default matters because draw() skips negative widths, while
// zero is still passed on to cairo.
struct Edge {
    double width = -1;  // < 0: no line
    Color color;
};

struct CellEdges {
    Edge top, bottom, left, right;
    Edge split_bottom;  // a box's lower edge, drawn when a page ends inside the box
};

// Laid-out content of one cell.
struct CellContent {
    detail::LayoutPtr text;  // plain-text cells
    // Left offset of each line as Pango placed it, so horizontal alignment is already included.
    // Its size is also the line count that draw() loops over.
    std::vector<double> line_x;
    double baseline = 0;
    std::vector<Size> block_sizes;  // block cells
    double width = 0, height = 0;   // content extent (without insets)
};

// Which cell's content covers a cell: itself, or the top-left cell of the span it is in.
struct SpanInfo {
    // Inclusive column and row bounds. A cell outside any span has c0 == c1 and r0 == r1, so
    // spanned and plain cells go through the same code.
    int c0, r0, c1, r1;
};

}  // namespace

// State shared by a table and the parts split() makes from it. The parts differ in their row lists
// and keep no geometry of their own, so laying one out at a new width changes the resolved data
// the others read.
struct Table::Impl {
    int nrows = 0, ncols = 0;
    std::vector<std::vector<Cell>> cells;
    // Requested sizes by index. A negative or absent entry means automatic, so either list may be
    // shorter than the table.
    std::vector<double> col_spec, row_spec;
    int repeat_rows = 0;
    std::vector<TableCommand> commands;

    // Resolved at wrap time for one width.
    double resolved_for = -1;
    std::vector<CellStyle> styles;
    std::vector<CellEdges> edges;
    std::vector<int> owner;       // per cell: index of the span owner, or itself
    std::vector<SpanInfo> spans;  // per cell index of an owner (others unused)
    std::vector<CellContent> content;
    std::vector<double> widths, heights;

    // Maps a row and column to the flat index used by styles, edges, owner, spans and content.
    // With 4 columns, row 2, column 1 is index 9.
    int idx(int r, int c) const { return r * ncols + c; }
    void resolve_styles();
    void lay_out(double avail_width);
    double span_width(const SpanInfo& s) const {
        double w = 0;
        for (int c = s.c0; c <= s.c1; ++c) w += widths[c];
        return w;
    }
    void layout_cell(int r, int c, double content_width);
    bool splittable_after(int r) const;  // may a page end after row r?
};

namespace {

// Resolves a command's corners; false when the range lies outside the table.
bool resolve_range(const TableCommand& cmd, int nrows, int ncols, int& c0, int& r0, int& c1,
                   int& r1) {
    // Negative references count back from the end: with 5 columns, -1 becomes 4 and -5 becomes 0.
    c0 = cmd.from.col < 0 ? cmd.from.col + ncols : cmd.from.col;
    c1 = cmd.to.col < 0 ? cmd.to.col + ncols : cmd.to.col;
    r0 = cmd.from.row < 0 ? cmd.from.row + nrows : cmd.from.row;
    r1 = cmd.to.row < 0 ? cmd.to.row + nrows : cmd.to.row;
    // This test comes before clamping so that a range wholly outside is rejected instead of being
    // squeezed onto a border row or column. A range that overlaps the table in part passes and is
    // trimmed below.
    if (c0 > c1 || r0 > r1 || c1 < 0 || r1 < 0 || c0 >= ncols || r0 >= nrows) return false;
    c0 = std::max(c0, 0);
    r0 = std::max(r0, 0);
    c1 = std::min(c1, ncols - 1);
    r1 = std::min(r1, nrows - 1);
    return true;
}

}  // namespace

// Replays the commands in order onto per-cell arrays, so the last command to set a property wins.
// It rebuilds the arrays from defaults, which lets lay_out() call it again after commands were
// added.
void Table::Impl::resolve_styles() {
    const int n = nrows * ncols;
    styles.assign(n, CellStyle{});
    edges.assign(n, CellEdges{});
    owner.resize(n);
    spans.resize(n);
    for (int i = 0; i < n; ++i) {
        // Until a Span command says otherwise, a cell owns itself and covers one row and one
        // column.
        owner[i] = i;
        spans[i] = SpanInfo{i % ncols, i / ncols, i % ncols, i / ncols};
    }
    using Op = TableCommand::Op;
    for (const TableCommand& cmd : commands) {
        int c0, r0, c1, r1;
        if (!resolve_range(cmd, nrows, ncols, c0, r0, c1, r1)) continue;
        const Edge line{cmd.value, cmd.color};
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                CellStyle& s = styles[idx(r, c)];
                CellEdges& e = edges[idx(r, c)];
                switch (cmd.op) {
                    case Op::Background:
                        s.background = cmd.color;
                        break;
                    case Op::TextColor:
                        s.text = cmd.color;
                        break;
                    case Op::Font:
                        s.font = cmd.font;
                        // Keeps the size set so far when the font command carries none.
                        if (cmd.value > 0) s.size = cmd.value;
                        break;
                    case Op::FontSize:
                        s.size = cmd.value;
                        break;
                    case Op::Leading:
                        s.leading = cmd.value;
                        s.leading_set = true;
                        break;
                    case Op::Align:
                        s.align = cmd.align;
                        break;
                    case Op::VAlign:
                        s.valign = cmd.valign;
                        break;
                    case Op::LeftPadding:
                        s.lp = cmd.value;
                        break;
                    case Op::RightPadding:
                        s.rp = cmd.value;
                        break;
                    case Op::TopPadding:
                        s.tp = cmd.value;
                        break;
                    case Op::BottomPadding:
                        s.bp = cmd.value;
                        break;
                    case Op::Grid:
                        // Neighbouring cells both record the boundary between them, so a shared
                        // line is held once as a bottom or right edge and once as a top or left
                        // edge.
                        e.top = e.bottom = e.left = e.right = line;
                        break;
                    case Op::InnerGrid:
                        // Sets the sides that face another cell of the range and leaves the outer
                        // border as it was. For rows 1 to 3, row 1 gets just a bottom edge, row 2
                        // both, and row 3 just a top edge.
                        if (r > r0) e.top = line;
                        if (r < r1) e.bottom = line;
                        if (c > c0) e.left = line;
                        if (c < c1) e.right = line;
                        break;
                    case Op::Box:
                        if (r == r0) e.top = line;
                        // The last row takes the real lower border. The rows above it remember the
                        // same line in split_bottom, so a page that ends after one of them can
                        // still close the box.
                        if (r == r1)
                            e.bottom = line;
                        else
                            e.split_bottom = line;
                        if (c == c0) e.left = line;
                        if (c == c1) e.right = line;
                        break;
                    case Op::LineBelow:
                        e.bottom = line;
                        break;
                    case Op::LineAbove:
                        e.top = line;
                        break;
                    case Op::LineBefore:
                        e.left = line;
                        break;
                    case Op::LineAfter:
                        e.right = line;
                        break;
                    case Op::RowBackgrounds:
                        if (!cmd.colors.empty()) {
                            // For a range starting at row 1 with two colours, rows 1, 2 and 3 take
                            // entries 0, 1 and 0.
                            const Color col = cmd.colors[(r - r0) % cmd.colors.size()];
                            // A fully transparent entry leaves any background set earlier in
                            // place.
                            if (col.a > 0) s.background = col;
                        }
                        break;
                    case Op::Span:
                        // Points the covered cells, and the owner itself, at the top-left cell of
                        // the trimmed range.
                        owner[idx(r, c)] = idx(r0, c0);
                        break;
                }
            }
        }
        // Stored once after the loops, under the owner's index, which is where span_width(),
        // splittable_after() and draw() look it up.
        if (cmd.op == Op::Span) spans[idx(r0, c0)] = SpanInfo{c0, r0, c1, r1};
    }
    // Done after the commands because a font size may be set by any of them. A size of 20 gives a
    // leading of 24, while a size of 8 keeps the default 12, as 9.6 is smaller.
    for (CellStyle& s : styles) {
        // Without an explicit leading, lines are at least 1.2 x the font size apart.
        if (!s.leading_set) s.leading = std::max(s.leading, 1.2 * s.size);
    }
}

// Measures one cell and stores the result in content. Block cells are stacked and wrapped; text
// cells get a Pango layout. A content_width of zero or less leaves text unwrapped, which yields
// its natural width. resolve_styles() must have run, and content must already have its full size.
void Table::Impl::layout_cell(int r, int c, double content_width) {
    const int i = idx(r, c);
    const Cell& cell = cells[r][c];
    const CellStyle& s = styles[i];
    CellContent& out = content[i];
    // A cell in an automatic column may be laid out twice, first for its natural width and then at
    // its final one, so line_x and block_sizes must start empty again.
    out = CellContent{};
    if (!cell.blocks.empty()) {
        double h = 0, w = 0;
        for (size_t k = 0; k < cell.blocks.size(); ++k) {
            Block& b = *cell.blocks[k];
            // The gap between two blocks is the larger of the two spacings, not their sum: 6 after
            // and 4 before give 6. The space before the first block and after the last is not
            // counted. draw() uses the same rule and must stay in step with it.
            if (k > 0) h += std::max(cell.blocks[k - 1]->space_after, b.space_before);
            // The width is kept at 1 or more, and the height is practically unlimited because the
            // row height is derived from the result.
            Size sz = b.wrap(std::max(1.0, content_width), 1e9);
            out.block_sizes.push_back(sz);
            h += sz.height;
            w = std::max(w, sz.width);
        }
        out.width = w;
        out.height = h;
        return;
    }
    out.text = detail::new_layout();
    PangoLayout* pl = out.text.get();
    auto desc = detail::font_description(s.font, s.size);
    pango_layout_set_font_description(pl, desc.get());
    if (content_width > 0) {
        pango_layout_set_width(pl, detail::to_pango(content_width));
        pango_layout_set_wrap(pl, PANGO_WRAP_WORD);
    }
    pango_layout_set_alignment(pl, detail::pango_align(s.align));
    detail::set_plain_text(pl, cell.text);
    PangoLayoutIter* it = pango_layout_get_iter(pl);
    double natural = 0;
    // A do-while suits Pango, whose layouts have at least one line; an empty cell therefore still
    // takes one leading of height.
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        out.line_x.push_back(detail::from_pango(logical.x));
        natural = std::max(natural, detail::from_pango(logical.width));
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    // Lines are spaced by the style's leading and not by Pango's own line height, so the baseline
    // is worked out within a slot of that height. Three lines at a leading of 12 give a height of
    // 36, and draw() steps by the same amount.
    out.baseline = detail::baseline_in_line(detail::font_metrics(s.font, s.size), s.leading);
    out.width = natural;
    out.height = static_cast<double>(out.line_x.size()) * s.leading;
}

// Resolves styles, then column widths, then contents, then row heights. The order matters: text
// wraps by the final column width, and row heights follow from the wrapped text. Work is skipped
// when the width matches the last run, so wrap() and split() can both call this cheaply.
void Table::Impl::lay_out(double avail_width) {
    if (std::abs(resolved_for - avail_width) < kEps) return;
    resolve_styles();
    content.clear();
    content.resize(static_cast<size_t>(nrows * ncols));

    // Column widths: fixed ones as given, the others from their widest single-column cell,
    // scaled down together when they would overflow the frame.
    widths.assign(ncols, 0);
    std::vector<bool> is_auto(ncols, true);
    double fixed = 0;
    for (int c = 0; c < ncols; ++c) {
        if (c < static_cast<int>(col_spec.size()) && col_spec[c] >= 0) {
            widths[c] = col_spec[c];
            is_auto[c] = false;
            fixed += col_spec[c];
        }
    }
    double natural_sum = 0;
    for (int c = 0; c < ncols; ++c) {
        if (!is_auto[c]) continue;
        double w = 0;
        for (int r = 0; r < nrows; ++r) {
            const int i = idx(r, c);
            // Cells covered by another cell, and owners that span several columns, do not
            // influence a single column's natural width. Cells that span rows within one column
            // still do.
            if (owner[i] != i || spans[i].c1 != spans[i].c0) continue;
            const CellStyle& s = styles[i];
            // Plain text is measured unwrapped. Blocks need a width to wrap in, so they are
            // offered the full available width less the cell's insets.
            layout_cell(r, c, cells[r][c].blocks.empty() ? -1 : avail_width - s.lp - s.rp);
            w = std::max(w, content[i].width + s.lp + s.rp);
        }
        widths[c] = w;
        natural_sum += w;
    }
    const double room = avail_width - fixed;
    // With 500 available and 200 fixed, automatic columns that want 400 share 300 and shrink by
    // 0.75. When the fixed columns leave no room, this step is skipped and the common shrink below
    // handles the excess.
    if (natural_sum > room && room > 0 && natural_sum > 0) {
        for (int c = 0; c < ncols; ++c)
            if (is_auto[c]) widths[c] *= room / natural_sum;
    }
    // Fixed widths wider than the frame: every column shrinks by one factor so the table fits.
    double total = 0;
    for (double cw : widths) total += cw;
    // For example, a fixed 600 plus an automatic 150 in a width of 500 are both scaled by 2/3, to
    // 400 and 100.
    if (avail_width > 0 && total > avail_width + kEps)
        for (double& cw : widths) cw *= avail_width / total;

    // Contents at their final widths, then row heights.
    for (int r = 0; r < nrows; ++r) {
        for (int c = 0; c < ncols; ++c) {
            const int i = idx(r, c);
            if (owner[i] != i) continue;
            const CellStyle& s = styles[i];
            // This pass sets the content that draw() uses. A spanning cell gets the combined width
            // of its columns, and the lower bound of 1 keeps wrapping switched on, since zero or
            // less would mean unwrapped.
            layout_cell(r, c, std::max(1.0, span_width(spans[i]) - s.lp - s.rp));
        }
    }
    heights.assign(nrows, 0);
    std::vector<bool> row_auto(nrows, true);
    for (int r = 0; r < nrows; ++r) {
        if (r < static_cast<int>(row_spec.size()) && row_spec[r] >= 0) {
            heights[r] = row_spec[r];
            row_auto[r] = false;
            // A fixed row keeps its given height whatever its cells need, and row_auto also bars
            // it from growing for spans below.
            continue;
        }
        double h = 0;
        for (int c = 0; c < ncols; ++c) {
            const int i = idx(r, c);
            // Cells that span several rows are left out here, or their full height would be
            // charged to their first row.
            if (owner[i] != i || spans[i].r1 != spans[i].r0) continue;
            h = std::max(h, content[i].height + styles[i].tp + styles[i].bp);
        }
        heights[r] = h;
    }
    // A cell spanning rows grows the last automatic row of its span when it needs more room.
    for (int i = 0; i < nrows * ncols; ++i) {
        if (owner[i] != i || spans[i].r1 == spans[i].r0) continue;
        const SpanInfo& s = spans[i];
        double have = 0;
        for (int r = s.r0; r <= s.r1; ++r) have += heights[r];
        const double need = content[i].height + styles[i].tp + styles[i].bp;
        if (need > have) {
            // If rows of 10 and 20 hold a cell that needs 42, the lower automatic row grows by 12.
            // If no row of the span is automatic, nothing grows. The heights change in place, so
            // spans handled later see the added room.
            for (int r = s.r1; r >= s.r0; --r) {
                if (row_auto[r]) {
                    heights[r] += need - have;
                    break;
                }
            }
        }
    }
    resolved_for = avail_width;
}

// Looks up each cell's span through its owner and refuses a break that would leave part of that
// span on the next page. Breaking after the span's last row is allowed, hence r < s.r1. It reads
// data set by resolve_styles().
bool Table::Impl::splittable_after(int r) const {
    for (int c = 0; c < ncols; ++c) {
        const SpanInfo& s = spans[owner[idx(r, c)]];
        if (s.r0 <= r && r < s.r1) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Table

Table::Table(std::vector<std::vector<Cell>> rows, std::vector<double> col_widths,
             std::vector<double> row_heights, int repeat_rows)
    : impl_(std::make_shared<Impl>()) {
    Impl& m = *impl_;
    m.nrows = static_cast<int>(rows.size());
    // The column count is the longest row or the list of widths, whichever is greater. Shorter
    // rows are then padded with default cells, so cells[r][c] is valid for every index pair.
    for (const auto& row : rows) m.ncols = std::max(m.ncols, static_cast<int>(row.size()));
    m.ncols = std::max(m.ncols, static_cast<int>(col_widths.size()));
    for (auto& row : rows) row.resize(m.ncols);
    m.cells = std::move(rows);
    m.col_spec = std::move(col_widths);
    m.row_spec = std::move(row_heights);
    m.repeat_rows = std::clamp(repeat_rows, 0, m.nrows);
    // rows_ lists the rows this object shows, in order, as indices into the shared Impl. A new
    // table shows all its rows; parts made by split() list some of them.
    for (int r = 0; r < m.nrows; ++r) rows_.push_back(r);
    h_align = Align::Center;
}

// Builds a part over the shared Impl. Alignment and spacing are not passed in, so split() copies
// them over afterwards.
Table::Table(std::shared_ptr<Impl> impl, std::vector<int> rows)
    : impl_(std::move(impl)), rows_(std::move(rows)) {}

Table::~Table() = default;

void Table::set_style(const TableStyle& style) {
    // Adds to earlier styles instead of replacing them. As the Impl is shared, the commands also
    // reach other parts of the same table, and new geometry appears after the next wrap() or
    // split().
    impl_->commands.insert(impl_->commands.end(), style.commands().begin(), style.commands().end());
    impl_->resolved_for = -1;
}

int Table::row_count() const {
    return impl_->nrows;
}
int Table::col_count() const {
    return impl_->ncols;
}
std::vector<double> Table::col_widths() const {
    return impl_->widths;
}

std::vector<double> Table::row_heights() const {
    std::vector<double> out;
    // Empty before the first layout. Afterwards it covers this part's rows, while col_widths()
    // covers the whole table.
    if (impl_->heights.empty()) return out;
    for (int r : rows_) out.push_back(impl_->heights[r]);
    return out;
}

// Reports the full height of this part's rows whatever height is offered; breaking to fit a page
// is the job of split().
Size Table::wrap(double avail_width, double) {
    if (impl_->ncols == 0 || rows_.empty()) return {};
    impl_->lay_out(avail_width);
    double w = 0, h = 0;
    for (double cw : impl_->widths) w += cw;
    for (int r : rows_) h += impl_->heights[r];
    return {w, h};
}

// Returns two parts, or an empty list when no body row fits, no allowed break is found, or the
// whole table fits. With five rows of 20, one repeated row and a height of 70, the first part
// holds rows 0, 1, 2 and the second rows 0, 3, 4.
std::vector<BlockPtr> Table::split(double avail_width, double avail_height) {
    if (impl_->ncols == 0 || rows_.empty()) return {};
    Impl& m = *impl_;
    m.lay_out(avail_width);
    // Counts the repeated rows at the front of this part. A continuation part starts with them
    // too, so it can be split again in the same way.
    size_t header = 0;
    while (header < rows_.size() && rows_[header] < m.repeat_rows) ++header;
    double h = 0;
    for (size_t k = 0; k < header; ++k) h += m.heights[rows_[k]];
    size_t fit = header;
    while (fit < rows_.size() && h + m.heights[rows_[fit]] <= avail_height + kEps) {
        h += m.heights[rows_[fit]];
        ++fit;
    }
    while (fit > header && !m.splittable_after(rows_[fit - 1])) --fit;
    // A break needs at least one body row on the first page. Without this check the second part
    // could equal the one being split, and splitting would make no progress.
    if (fit == header || fit >= rows_.size()) return {};
    std::vector<int> first(rows_.begin(), rows_.begin() + static_cast<long>(fit));
    std::vector<int> rest;
    for (int r = 0; r < m.repeat_rows; ++r) rest.push_back(r);
    rest.insert(rest.end(), rows_.begin() + static_cast<long>(fit), rows_.end());
    auto a = std::shared_ptr<Table>(new Table(impl_, std::move(first)));
    auto b = std::shared_ptr<Table>(new Table(impl_, std::move(rest)));
    a->h_align = b->h_align = h_align;
    // The outer spacing is divided: the space before belongs to the first part, while the space
    // after and keep_with_next belong to the last.
    a->space_before = space_before;
    b->space_after = space_after;
    b->keep_with_next = keep_with_next;
    return {a, b};
}

// Paints in three passes so that backgrounds lie beneath contents and lines stay on top of both.
// It needs a prior wrap() or split(), because positions, styles and content come from lay_out().
void Table::draw(cairo_t* cr, double x, double y) {
    if (impl_->ncols == 0 || rows_.empty()) return;
    const Impl& m = *impl_;
    // Positions of this part's rows and of every column.
    std::vector<double> row_y(m.nrows, -1), col_x(m.ncols + 1, x);
    double yy = y;
    for (int r : rows_) {
        row_y[r] = yy;
        yy += m.heights[r];
    }
    for (int c = 0; c < m.ncols; ++c) col_x[c + 1] = col_x[c] + m.widths[c];
    // Gives the rectangle of an owner cell, including the columns and rows it spans. It takes y
    // from the span's first row, which must therefore be on this page.
    auto cell_rect = [&](int i, double& cx, double& cy, double& cw, double& ch) {
        const SpanInfo& s = m.spans[i];
        cx = col_x[s.c0];
        cw = col_x[s.c1 + 1] - cx;
        cy = row_y[s.r0];
        ch = 0;
        for (int r = s.r0; r <= s.r1; ++r) ch += m.heights[r];
    };

    cairo_save(cr);
    // 1. Backgrounds.
    for (int r : rows_) {
        for (int c = 0; c < m.ncols; ++c) {
            const int i = m.idx(r, c);
            // The owner's background fills the whole span; backgrounds set on covered cells are
            // not painted.
            if (m.owner[i] != i || !m.styles[i].background) continue;
            double cx, cy, cw, ch;
            cell_rect(i, cx, cy, cw, ch);
            set_color(cr, *m.styles[i].background);
            cairo_rectangle(cr, cx, cy, cw, ch);
            cairo_fill(cr);
        }
    }
    // 2. Contents.
    for (int r : rows_) {
        for (int c = 0; c < m.ncols; ++c) {
            const int i = m.idx(r, c);
            if (m.owner[i] != i) continue;
            double cx, cy, cw, ch;
            cell_rect(i, cx, cy, cw, ch);
            const CellStyle& s = m.styles[i];
            const CellContent& content = m.content[i];
            const double inner_w = cw - s.lp - s.rp, inner_h = ch - s.tp - s.bp;
            double top = cy + s.tp;
            // With an inner height of 40 and content of 12, middle adds 14 and bottom adds 28; top
            // alignment adds nothing.
            if (s.valign == VAlign::Middle)
                top += (inner_h - content.height) / 2;
            else if (s.valign == VAlign::Bottom)
                top += inner_h - content.height;
            if (content.text) {
                cairo_save(cr);
                set_color(cr, s.text);
                for (size_t k = 0; k < content.line_x.size(); ++k) {
                    PangoLayoutLine* line =
                        pango_layout_get_line_readonly(content.text.get(), static_cast<int>(k));
                    // Pango draws a line from its baseline, so the y position is the line's slot
                    // plus the baseline offset. The cell's own alignment is already in line_x.
                    cairo_move_to(cr, cx + s.lp + content.line_x[k],
                                  top + static_cast<double>(k) * s.leading + content.baseline);
                    pango_cairo_show_layout_line(cr, line);
                }
                cairo_restore(cr);
                continue;
            }
            const auto& blocks = m.cells[r][c].blocks;
            for (size_t k = 0; k < blocks.size(); ++k) {
                if (k > 0) top += std::max(blocks[k - 1]->space_after, blocks[k]->space_before);
                const Size sz = content.block_sizes[k];
                // Blocks have no stored offset as text lines do, so alignment is applied here from
                // the width that wrap() returned in layout_cell().
                double bx = cx + s.lp;
                if (s.align == Align::Center)
                    bx += (inner_w - sz.width) / 2;
                else if (s.align == Align::Right)
                    bx += inner_w - sz.width;
                cairo_save(cr);
                blocks[k]->draw(cr, bx, top);
                // Undoes whatever graphics state a block changes while drawing, so it cannot
                // affect the next block or cell.
                cairo_restore(cr);
                top += sz.height;
            }
        }
    }
    // 3. Lines; edges inside a spanned cell are not drawn.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    auto stroke = [&](const Edge& e, double x0, double y0, double x1, double y1) {
        if (e.width < 0) return;
        set_color(cr, e.color);
        cairo_set_line_width(cr, e.width);
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
    };
    for (int r : rows_) {
        for (int c = 0; c < m.ncols; ++c) {
            const int i = m.idx(r, c);
            const SpanInfo& s = m.spans[m.owner[i]];
            const CellEdges& e = m.edges[i];
            const double x0 = col_x[c], x1 = col_x[c + 1];
            const double y0 = row_y[r], y1 = row_y[r] + m.heights[r];
            // An edge is drawn only on the outline of the span, yet with the line recorded on the
            // cell at that spot, so covered cells still supply their part of the border.
            if (r == s.r0) stroke(e.top, x0, y0, x1, y0);
            if (r == s.r1) stroke(e.bottom, x0, y1, x1, y1);
            if (c == s.c0) stroke(e.left, x0, y0, x0, y1);
            if (c == s.c1) stroke(e.right, x1, y0, x1, y1);
        }
    }
    // A page that ends inside a boxed range closes the box.
    if (const int last = rows_.back(); last != m.nrows - 1) {
        const double y1 = row_y[last] + m.heights[last];
        for (int c = 0; c < m.ncols; ++c)
            stroke(m.edges[m.idx(last, c)].split_bottom, col_x[c], y1, col_x[c + 1], y1);
    }
    cairo_restore(cr);
}

}  // namespace tintora::pdf

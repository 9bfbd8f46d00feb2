// PDF merge through qpdf: pages of the inputs are copied into a fresh document.
#include "pdf/merge.hpp"

#include <qpdf/Buffer.hh>

#include "common/atomic_file.hpp"
#include "pdf/embed_internal.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cairo-pdf.h>

#include <memory>
#include <stdexcept>
#include <system_error>

namespace tintora::pdf {

namespace {

std::unique_ptr<QPDF> open_pdf(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw std::runtime_error("PDF file not found: " + path.filename().string());
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    const std::string name = path.string();
    try {
        pdf->processFile(name.c_str());
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot read PDF " + path.filename().string() + ": " + e.what());
    }
    return pdf;
}

// Labels every page of `pdf` with its plain number 1…N: a viewer then shows the merged
// document's own page numbers, not those its parts had.
void label_pages_from_one(QPDF& pdf) {
    pdf.getRoot().replaceKey("/PageLabels", QPDFObjectHandle::parse("<< /Nums [ 0 << /S /D >> ] >>"));
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Draws `overlay` on a transparent page the size of each page of `pdf` and lays it over that
// page's content as a form XObject. The page's own content is wrapped in q/Q first, so the
// overlay starts from the page's untransformed space. The returned drawing must outlive the
// writing of `pdf` (its streams are copied then).
struct Drawing {
    std::string bytes;  // read by `pdf` until it goes (members go in reverse order)
    QPDF pdf;
};

std::unique_ptr<Drawing> overlay_pages(QPDF& pdf, const PageCallback& overlay) {
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (pages.empty()) return nullptr;
    std::string bytes;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_bytes, &bytes, 1, 1);
    cairo_t* cr = cairo_create(surface);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const QPDFObjectHandle::Rectangle box = pages[i].getMediaBox().getArrayAsRectangle();
        const double w = box.urx - box.llx, h = box.ury - box.lly;
        cairo_pdf_surface_set_size(surface, w, h);
        cairo_save(cr);
        overlay(cr, PageInfo{static_cast<int>(i) + 1, w, h, static_cast<int>(pages.size())});
        cairo_restore(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("drawing page overlay failed: ") +
                                 cairo_status_to_string(status));
    auto drawn = std::make_unique<Drawing>();
    drawn->bytes = std::move(bytes);
    drawn->pdf.setSuppressWarnings(true);
    drawn->pdf.processMemoryFile("overlay", drawn->bytes.data(), drawn->bytes.size());
    std::vector<QPDFPageObjectHelper> drawn_pages = QPDFPageDocumentHelper(drawn->pdf).getAllPages();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        QPDFPageObjectHelper& page = pages[i];
        QPDFObjectHandle form = pdf.copyForeignObject(drawn_pages[i].getFormXObjectForPage());
        QPDFObjectHandle resources = page.getAttribute("/Resources", true);
        if (!resources.hasKey("/XObject"))
            resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
        int suffix = 0;
        const std::string name = resources.getUniqueResourceName("/Fx", suffix);
        resources.getKey("/XObject").replaceKey(name, form);
        const std::string place =
            page.placeFormXObject(form, name, page.getMediaBox().getArrayAsRectangle(), false);
        page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
        page.addPageContents(QPDFObjectHandle::newStream(&pdf, "\nQ\n" + place), false);
    }
    return drawn;
}

// Writes `pdf` to `output` whole (in memory first, so the file appears whole or not at all).
std::string pdf_bytes(QPDF& pdf) {
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setStaticID(false);
    writer.write();
    const std::shared_ptr<Buffer> buf = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

void write_pdf(QPDF& pdf, const std::filesystem::path& output) {
    try {
        write_file_atomic(output, pdf_bytes(pdf));
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot write PDF " + output.filename().string() + ": " +
                                 e.what());
    }
}

// A new document of pages `first` to `last` (1-based) of `pdf`, labelled 1 to n.
void copy_page_range(QPDF& pdf, QPDF& out, int first, int last) {
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (first < 1 || last < first || last > static_cast<int>(pages.size()))
        throw std::invalid_argument("page range " + std::to_string(first) + "-" +
                                    std::to_string(last) + " lies outside the document's " +
                                    std::to_string(pages.size()) + " pages");
    out.emptyPDF();
    QPDFPageDocumentHelper out_pages(out);
    for (int i = first - 1; i < last; ++i) out_pages.addPage(pages[i], false);
    label_pages_from_one(out);
}

}  // namespace

void merge_pdfs(const std::filesystem::path& output, const std::vector<MergeInput>& inputs,
                const PageCallback& overlay) {
    if (inputs.empty()) throw std::invalid_argument("merge needs at least one input PDF");
    for (const MergeInput& in : inputs)
        if (in.first_page < 0) throw std::invalid_argument("first page index must be >= 0");
    // The sources must outlive the writer: copied pages refer to their objects until written.
    std::vector<std::unique_ptr<QPDF>> sources;
    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper out_pages(out);
    for (const MergeInput& in : inputs) {
        sources.push_back(open_pdf(in.path));
        std::vector<QPDFPageObjectHelper> pages =
            QPDFPageDocumentHelper(*sources.back()).getAllPages();
        for (size_t i = static_cast<size_t>(in.first_page); i < pages.size(); ++i)
            out_pages.addPage(pages[i], false);
    }
    label_pages_from_one(out);
    const std::unique_ptr<Drawing> drawn = overlay ? overlay_pages(out, overlay) : nullptr;
    // The parts were drawn apart: the logo and any picture they share would be there each time.
    detail::share_identical_images(out);
    write_pdf(out, output);
}

void overlay_pdf_pages(const std::filesystem::path& path, const PageCallback& overlay) {
    auto pdf = open_pdf(path);
    const std::unique_ptr<Drawing> drawn = overlay_pages(*pdf, overlay);
    write_pdf(*pdf, path);
}

void extract_pdf_pages(const std::filesystem::path& source, const std::filesystem::path& output,
                       int first, int last) {
    auto pdf = open_pdf(source);
    QPDF out;
    copy_page_range(*pdf, out, first, last);
    write_pdf(out, output);
}

std::string pdf_page_range(const std::string& source, int first, int last) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    try {
        pdf.processMemoryFile("report.pdf", source.data(), source.size());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("cannot read PDF: ") + e.what());
    }
    QPDF out;
    copy_page_range(pdf, out, first, last);
    return pdf_bytes(out);
}

std::vector<std::string> pdf_page_labels(const std::filesystem::path& path) {
    auto pdf = open_pdf(path);
    const int n = static_cast<int>(QPDFPageDocumentHelper(*pdf).getAllPages().size());
    QPDFPageLabelDocumentHelper labels(*pdf);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        if (!labels.hasPageLabels()) {
            out.push_back(std::to_string(i + 1));
            continue;
        }
        // The helper gives each page's own dictionary with /St set to its number; only decimal
        // labels are read (the form this system writes), a label without a style as empty.
        QPDFObjectHandle label = labels.getLabelForPage(i);
        const bool decimal = label.isDictionary() && label.getKey("/S").isName() &&
                             label.getKey("/S").getName() == "/D";
        const long long number =
            label.isDictionary() && label.getKey("/St").isInteger() ? label.getKey("/St").getIntValue() : 1;
        out.push_back(decimal ? std::to_string(number) : std::string());
    }
    return out;
}

int pdf_page_count(const std::filesystem::path& path) {
    auto pdf = open_pdf(path);
    return static_cast<int>(QPDFPageDocumentHelper(*pdf).getAllPages().size());
}

}  // namespace tintora::pdf

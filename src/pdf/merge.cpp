// PDF merge through qpdf: pages of the inputs are copied into a fresh document.
#include "pdf/merge.hpp"

#include <qpdf/Buffer.hh>

#include "common/atomic_file.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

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

}  // namespace

void merge_pdfs(const std::filesystem::path& output, const std::vector<MergeInput>& inputs) {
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
    try {
        // The writer keeps the name's pointer until it is done: the text must outlive it.
        // Written to memory first: the file then appears whole or not at all.
        QPDFWriter writer(out);
        writer.setOutputMemory();
        writer.setStaticID(false);
        writer.write();
        const std::shared_ptr<Buffer> buf = writer.getBufferSharedPointer();
        write_file_atomic(output, std::string_view(reinterpret_cast<const char*>(buf->getBuffer()),
                                                   buf->getSize()));
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot write merged PDF " + output.filename().string() + ": " +
                                 e.what());
    }
}

int pdf_page_count(const std::filesystem::path& path) {
    auto pdf = open_pdf(path);
    return static_cast<int>(QPDFPageDocumentHelper(*pdf).getAllPages().size());
}

}  // namespace tintora::pdf

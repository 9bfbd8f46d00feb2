#pragma once
/// Merging PDF files: a new document made of pages of existing ones (qpdf).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pdf/pdf.hpp"

namespace tintora::pdf {

/// One input of a merge: a PDF file and the index (0-based) of its first page to take; all
/// pages from there to the end are appended.
struct MergeInput {
    std::filesystem::path path;
    int first_page = 0;
};

/// Writes to `output` the pages of each input in order, labelled 1 to N in the document's
/// page-label tree (what viewers and print dialogs show, whatever the inputs' own labels). An
/// input whose first page lies past its end contributes nothing. With `overlay`, it is called
/// once per page of the result (`PageInfo::count` holding N) and its drawing is laid over that
/// page's content. Throws std::runtime_error for a missing or unreadable input or an
/// unwritable output, std::invalid_argument for a negative first page or no input at all.
void merge_pdfs(const std::filesystem::path& output, const std::vector<MergeInput>& inputs,
                const PageCallback& overlay = {});

/// Lays `overlay`'s drawing over every page of the PDF at `path` (as `merge_pdfs` does) and
/// writes the file again whole.
void overlay_pdf_pages(const std::filesystem::path& path, const PageCallback& overlay);

/// Writes to `output` the pages `first` to `last` (1-based, inclusive) of the PDF at `source`,
/// labelled 1 to n. Throws std::invalid_argument for a range outside the document.
void extract_pdf_pages(const std::filesystem::path& source, const std::filesystem::path& output,
                       int first, int last);

/// The bytes of a PDF of the pages `first` to `last` (1-based, inclusive) of the PDF held in
/// `source`, labelled 1 to n. Throws std::invalid_argument for a range outside the document,
/// std::runtime_error for bytes that are no PDF.
std::string pdf_page_range(const std::string& source, int first, int last);

/// The page labels of a PDF as viewers show them, one per page ("1", "2", …; the plain page
/// number where the document has no label tree).
std::vector<std::string> pdf_page_labels(const std::filesystem::path& path);

/// Number of pages of a PDF file; throws std::runtime_error when it cannot be read.
int pdf_page_count(const std::filesystem::path& path);

}  // namespace tintora::pdf

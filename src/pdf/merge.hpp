#pragma once
/// Merging PDF files: a new document made of pages of existing ones (qpdf).
#include <filesystem>
#include <vector>

namespace tintora::pdf {

/// One input of a merge: a PDF file and the index (0-based) of its first page to take; all
/// pages from there to the end are appended.
struct MergeInput {
    std::filesystem::path path;
    int first_page = 0;
};

/// Writes to `output` the pages of each input in order. An input whose first page lies past its
/// end contributes nothing. Throws std::runtime_error for a missing or unreadable input or an
/// unwritable output, std::invalid_argument for a negative first page or no input at all.
void merge_pdfs(const std::filesystem::path& output, const std::vector<MergeInput>& inputs);

/// Number of pages of a PDF file; throws std::runtime_error when it cannot be read.
int pdf_page_count(const std::filesystem::path& path);

}  // namespace tintora::pdf

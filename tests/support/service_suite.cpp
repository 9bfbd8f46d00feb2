/*
 * Builds the settings and multipart forms that suites post to the service, and reads the PDFs it
 * produces back as text by saving each download in the runner's temporary folder first.
 */
#include "support/service_suite.hpp"

#include <fstream>

#include "common/cli_args.hpp"
#include "support/pdf_read.hpp"

namespace tintora::test_support {

std::string default_settings() { return Json{{"thresholds", default_thresholds()}}.dump(); }

Json with_keys(Json base, const Json& extra) {
    // The merge is shallow: {"a":{"x":1}} with {"a":{"y":2}} gives {"a":{"y":2}}, so x is lost.
    for (auto it = extra.begin(); it != extra.end(); ++it) base[it.key()] = it.value();
    return base;
}

httplib::MultipartFormDataItems pair_analysis_form(const std::string& ref_png,
                                                   const std::string& sample_png,
                                                   const std::string& settings,
                                                   const std::string& region) {
    return {file_part("ref_image", ref_png, "ref.png"),
            file_part("sample_image", sample_png, "sample.png"), text_part("settings", settings),
            text_part("region_data", region)};
}

std::string downloaded_pdf_text(const ServiceRunner& service, const std::string& url,
                                const std::string& name) {
    auto res = service.client().Get(url);
    if (!res || res->status != 200) {
        ADD_FAILURE() << "download failed: " << url;
        return "";
    }
    const std::filesystem::path file = service.temp_root() / (name + ".pdf");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before pdftotext opens it.
    std::ofstream(file, std::ios::binary) << res->body;
    return test_pdf::pdf_raw_text(file);
}

}  // namespace tintora::test_support

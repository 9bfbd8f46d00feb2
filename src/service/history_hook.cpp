#include "service/history_hook.hpp"

#include "common/log.hpp"
#include "history/history.hpp"

namespace tintora::service {

namespace fs = std::filesystem;

namespace {

std::string text_of(const Json& reply, const char* key) {
    const auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void record_in_history(const AnalysisInput& input, const Json& reply, const fs::path& folder) {
    if (!input.record_history) return;
    try {
        history::Entry e = history::entry_from_reply(
            reply, input.settings_text, input.ref_name, input.ref_image.value_or(std::string()),
            input.sample_name, input.sample_image.value_or(std::string()));
        e.batch_id = input.batch_id;
        const std::string sid = e.session_id;
        // The files the download routes serve, kept under the names they are offered as.
        const std::pair<const char*, const char*> files[] = {
            {"merged", "_report.pdf"}, {"color", "_color.pdf"}, {"pattern", "_pattern.pdf"},
            {"receipt", "_receipt.pdf"}};
        const char* names[] = {"fn_full", "fn_color", "fn_pattern", "fn_receipt"};
        for (size_t i = 0; i < std::size(files); ++i) {
            const fs::path p = folder / (sid + files[i].second);
            std::error_code ec;
            if (fs::is_regular_file(p, ec))
                e.reports.push_back({files[i].first, p, text_of(reply, names[i])});
        }
        history::Database db(input.history_folder.empty() ? history::default_folder()
                                                          : input.history_folder);
        db.record(e);
    } catch (const std::exception& ex) {
        log_line(std::string("Error recording the analysis in the history: ") + ex.what());
    }
}

}  // namespace tintora::service

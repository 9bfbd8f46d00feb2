#include "service/history_hook.hpp"

#include "common/log.hpp"
#include "common/sha256.hpp"
#include "history/history.hpp"

namespace tintora::service {

namespace fs = std::filesystem;

namespace {

std::string text_of(const Json& reply, const char* key) {
    const auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::future<std::string> digest_of(const std::optional<std::string>& bytes) {
    if (!bytes || bytes->empty()) return {};
    return std::async(std::launch::async, [&bytes] { return sha256_hex(*bytes); });
}

std::string take(std::future<std::string>& f) { return f.valid() ? f.get() : std::string(); }

}  // namespace

UploadDigests::UploadDigests(const AnalysisInput& input) {
    if (!input.record_history) return;
    if (!input.single_image_mode) ref_ = digest_of(input.ref_image);
    sample_ = digest_of(input.sample_image);
}

std::string UploadDigests::reference() { return take(ref_); }
std::string UploadDigests::sample() { return take(sample_); }

void record_in_history(const AnalysisInput& input, const Json& reply, const fs::path& folder,
                       UploadDigests* digests) {
    if (!input.record_history) return;
    try {
        const std::string none;
        history::Entry e = history::entry_from_reply(
            reply, input.settings_text, input.ref_name,
            digests ? none : input.ref_image.value_or(none), input.sample_name,
            digests ? none : input.sample_image.value_or(none));
        if (digests) {
            const std::string ref = digests->reference();
            if (e.mode != "single") e.reference_sha256 = ref;
            e.sample_sha256 = digests->sample();
        }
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

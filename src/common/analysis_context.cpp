/*
 * Gives one analysis its identity, local time and output paths; context_now only reads the clock
 * and leaves the rest to context_at.
 */
#include "common/analysis_context.hpp"

#include "common/ids.hpp"

namespace tintora {

namespace fs = std::filesystem;

AnalysisFiles analysis_files(const fs::path& folder, const std::string& session_id) {
    // The values fill AnalysisFiles by position; all are paths, so two swapped lines would still
    // compile.
    return {folder,
            folder / (session_id + "_color.pdf"),
            folder / (session_id + "_pattern.pdf"),
            folder / (session_id + "_cover.pdf"),
            folder / (session_id + "_report.pdf"),
            folder / (session_id + "_receipt.pdf")};
}

AnalysisContext context_at(const AnalysisSettings& settings, const LocalDateTime& timestamp,
                           std::string report_id, const fs::path& folder) {
    AnalysisContext c;
    c.session_id = uuid_v4();
    c.timestamp = timestamp;
    // An empty report_id means none was given; the stamp is then built from the same timestamp as
    // the printed date and time.
    c.report_id = report_id.empty() ? "TNTR_" + format_time(timestamp, "%y%m%d_%H%M%S")
                                    : std::move(report_id);
    c.report_date = format_time(timestamp, "%Y-%m-%d");
    c.report_time = format_time(timestamp, "%H:%M:%S");
    c.lang = settings.report.report_lang.value;
    c.operator_name = settings.report.operator_name.value;
    // Needs session_id set above, since it starts each file name.
    c.files = analysis_files(folder, c.session_id);
    return c;
}

AnalysisContext context_now(const AnalysisSettings& settings, std::string report_id,
                            const fs::path& folder) {
    return context_at(settings, local_now(settings.report.timezone_offset.get()),
                      std::move(report_id), folder);
}

}  // namespace tintora

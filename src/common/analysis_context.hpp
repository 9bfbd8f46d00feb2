#pragma once
/// What one analysis works out beside its settings: who and when it is, where its files go,
/// how its pictures' colours were read, and the standard it is judged against. The pipeline
/// makes it once; the units, the documents, the history and the batch take it beside the
/// `AnalysisSettings`, which hold only what was posted.
#include <filesystem>
#include <string>

#include "common/analysis_settings.hpp"
#include "common/json.hpp"
#include "common/local_time.hpp"

namespace tintora {

/// The files of one analysis in its folder, all named by its session.
struct AnalysisFiles {
    std::filesystem::path folder;
    std::filesystem::path color, pattern, cover, report, receipt;
};

/// The files of session `session_id` in `folder`.
AnalysisFiles analysis_files(const std::filesystem::path& folder, const std::string& session_id);

struct AnalysisContext {
    // Identity.
    std::string session_id;
    std::string report_id;
    std::string lang = "en";  ///< the report language
    std::string operator_name = "Operator";
    // Times: the local time at the settings' offset from UTC.
    LocalDateTime timestamp;
    std::string report_date, report_time;  ///< "%Y-%m-%d", "%H:%M:%S"
    AnalysisFiles files;
    // Colour: the profile each picture was read with, and what the documents say about colour
    // management (null, or a record written only when a picture carried a profile or a camera
    // calibration applies: ref_profile, sample_profile, calibration).
    std::string ref_profile, sample_profile;
    Json color_management;
    /// The stored standard the sample is judged against (null without one; its record as the
    /// settings carry it) and the sample's exact region colour under its illuminants.
    Json standard;
    Json sample_means;
    /// null, or {reference, sample}: the posted file names, which the documents print beside
    /// work details or a standard.
    Json picture_names;

    bool turkish() const { return lang == "tr"; }
};

/// A context of an analysis made now (tests, benches, callers outside the pipeline): a fresh
/// session, the time at the settings' `timezone_offset` (its refusal thrown), the report ID
/// `report_id` or else "TNTR_" + the time as "%y%m%d_%H%M%S", the settings' language and
/// operator, the files in `folder`.
AnalysisContext context_now(const AnalysisSettings& settings, std::string report_id = "",
                            const std::filesystem::path& folder = {});

/// The same at a given time.
AnalysisContext context_at(const AnalysisSettings& settings, const LocalDateTime& timestamp,
                           std::string report_id = "", const std::filesystem::path& folder = {});

}  // namespace tintora

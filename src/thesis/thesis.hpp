#pragma once
/// The thesis test automation: runs the analysis over HTTP once per alignment mode on one image
/// pair, files every PDF, result image and a data file per mode in a run folder, and builds the
/// thesis figures from the run.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/paths.hpp"
#include "common/version.hpp"

namespace tintora::thesis {

namespace fs = std::filesystem;

/// One alignment mode as the automation runs and files it.
struct Technique {
    std::string_view mode;    ///< alignment mode sent in the settings
    std::string_view folder;  ///< folder of its files in the run folder
    std::string_view label;   ///< name in messages, records and charts
};

/// The techniques, in run order.
inline constexpr std::array<Technique, 3> TECHNIQUES = {{
    {"direct", "Direct_Pixel", "Direct Pixel"},
    {"ai_smart_match", "AI_SmartMatch", "AI SmartMatch"},
    {"bestch", "BESTCH", "BESTCH"},
}};

/// Version written into every data file.
inline constexpr std::string_view kSoftwareVersion = kVersion;

/// Time-outs in seconds: one analysis, one PDF, one image (or any other download).
inline constexpr int kAnalysisTimeout = 360;
inline constexpr int kPdfTimeout = 120;
inline constexpr int kImageTimeout = 60;

/// Boundary of the hand-built multipart body of the analysis request.
inline constexpr std::string_view kBoundary = "TintoraThesisBoundary7a2f9c";

/// Thrown by a RunHooks callback to stop a run between techniques; the run folder is removed
/// and the reply is {success: false, error: "Analysis cancelled", cancelled: true}.
struct RunCancelled : std::runtime_error {
    RunCancelled() : std::runtime_error("Analysis cancelled") {}
};

/// Optional callbacks of a run (progress display, cancelling).
struct RunHooks {
    /// Called before technique `index` (0-based) of TECHNIQUES; returns the progress id to post
    /// with its analysis ("" for none). May throw RunCancelled.
    std::function<std::string(size_t index)> before_technique;
};

/// Runs the three techniques against the service on 127.0.0.1:`service_port` and files them in
/// a fresh run folder under user_files_dir("thesis", `project`): `project`/"thesis" in a writable
/// source tree, else "thesis" in the user's data folder. The images are the workspace pair when
/// both info records ({path, name}) name existing files, else "static/READYTOTEST/1.png" and
/// "2.png". Replies {success: true, message, thesis_folder, total_pdfs, total_images, techniques,
/// latex_figures} or {success: false, error}; never throws.
Json run_thesis_tests(int service_port, const Json& current_settings,
                      const Json& current_region_data, const Json& ref_file_info,
                      const Json& sample_file_info, const fs::path& project = project_dir());

/// The same, with `hooks` called along the run.
Json run_thesis_tests(int service_port, const Json& current_settings,
                      const Json& current_region_data, const Json& ref_file_info,
                      const Json& sample_file_info, const fs::path& project, const RunHooks& hooks);

/// A fresh run folder "run_" + `stamp` in `thesis_dir`; when two runs start within the same
/// second the later one gets "run_" + `stamp` + "_2" (then "_3", ...) instead of sharing it.
fs::path make_run_folder(const fs::path& thesis_dir, const std::string& stamp);

/// The multipart/form-data body of one analysis request (boundary kBoundary; every image part
/// typed "image/png"): ref_image, sample_image, settings, region_data, single_image_mode=false,
/// and progress_id when one is given.
std::string build_analysis_body(const std::string& ref_bytes, const std::string& ref_name,
                                const std::string& sample_bytes, const std::string& sample_name,
                                const Json& settings, const Json& region_data,
                                const std::string& progress_id = "");

/// The technique data file ("Data.json") for one analysis reply. `settings` and `region_data`
/// may be null (empty records then).
Json build_data_json(const Json& result, std::string_view mode, std::string_view label,
                     double duration_seconds, const std::string& ref_name,
                     const std::string& sample_name, const std::vector<std::string>& pdfs_saved,
                     const std::vector<std::string>& images_saved, const Json& settings,
                     const Json& region_data);

/// Writes `record` as UTF-8 JSON indented by two spaces, non-ASCII text as itself.
void write_json_file(const fs::path& path, const Json& record);

/// The figures every thesis needs, in order: "4_1.png".."4_8.png", "5_1.png".."5_21.png".
const std::vector<std::string>& thesis_required_figures();

/// Fills `thesis_dir`/"figures" from the run in `run_dir` (copies of result images, the two
/// comparison charts, the three alignment-studio figures) and reports what was produced and what
/// is missing and why. The studio figures need both image paths and the service on
/// 127.0.0.1:`service_port` (its alignment preview). Throws when the folder cannot be made or a
/// copy fails.
Json compile_latex_figures(const fs::path& project, const fs::path& thesis_dir,
                           const fs::path& run_dir, const std::optional<fs::path>& ref_path,
                           const std::optional<fs::path>& sample_path, int service_port);

/// "5_17.png" (scores per technique) and "5_18.png" (mean ΔE00 per technique) in `figures_dir`
/// from technique folder name → parsed "Data.json". Returns the two names.
std::vector<std::string> generate_comparison_charts(const fs::path& figures_dir,
                                                    const Json& technique_data);

/// "5_1.png".."5_3.png": reference and aligned sample side by side for each mode, aligned by the
/// service's preview route. Returns the names written, in order. Throws when an image cannot be
/// read or a mode cannot be previewed.
std::vector<std::string> generate_alignment_studio_figures(const fs::path& figures_dir,
                                                           const fs::path& ref_path,
                                                           const fs::path& sample_path,
                                                           int service_port);

/// How `thesis_command` runs a service of its own: `run` blocks while serving on 127.0.0.1:port
/// and calls its callback once listening (false when it cannot bind); `stop` ends it.
struct LocalService {
    std::function<bool(int port, std::function<void()> on_listening)> run;
    std::function<void()> stop;
};

/// `tintora thesis --ref A --sample B [--settings S.json] [--region R.json] [--port N]`: runs the
/// automation against the service on port N, or against one started through `local` when no
/// port is given, and prints the reply. `args` excludes the program and command names. Returns
/// the exit code (0 when the run succeeded). cli/thesis_command.hpp binds it to the service.
int thesis_command(const std::vector<std::string>& args, const LocalService& local);

}  // namespace tintora::thesis

// The test-run driver: one analysis per alignment mode, each filed with its PDFs, images and
// data file in a fresh run folder, then the figures and the run index.
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "common/analysis_settings.hpp"
#include "common/files.hpp"
#include "common/limits.hpp"
#include "common/local_time.hpp"
#include "common/log.hpp"
#include "common/numbers.hpp"
#include "common/untrusted.hpp"
#include "thesis/http.hpp"
#include "thesis/thesis.hpp"

namespace tintora::thesis {

namespace {

// The paths are used for reading; the names are what the service, the data files and the index
// see, and they need not match the file names on disk.
struct ImagePair {
    fs::path ref, sample;
    std::string ref_name, sample_name;
    std::string source;  // label for the index
};

// Names are added only after the file has been written, so these lists and the counts taken from
// them describe what is in the folder.
struct Saved {
    std::vector<std::string> pdfs, images;
};

// An empty string or a value of another type counts as missing, so callers get the fallback in
// those cases too.
std::string text_field(const Json& record, const char* key, const std::string& fallback) {
    if (record.is_object()) {
        auto it = record.find(key);
        if (it != record.end() && it->is_string() && !it->get<std::string>().empty()) {
            return it->get<std::string>();
        }
    }
    return fallback;
}

bool names_existing_file(const Json& info) {
    const std::string path = text_field(info, "path", "");
    // The error_code form does not throw: a path that cannot be examined simply counts as no file.
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// The workspace images are used only when both exist. If just one does, both are replaced by the
// ready pair, so images from different sources are never compared. With neither pair complete it
// throws, and run_thesis_tests turns that into a failure reply.
ImagePair choose_images(const Json& ref_info, const Json& sample_info, const fs::path& ready_dir) {
    if (names_existing_file(ref_info) && names_existing_file(sample_info)) {
        return {text_field(ref_info, "path", ""), text_field(sample_info, "path", ""),
                text_field(ref_info, "name", "reference.png"),
                text_field(sample_info, "name", "sample.png"), "Workspace Images"};
    }
    std::error_code ec;
    if (fs::is_regular_file(ready_dir / "1.png", ec) &&
        fs::is_regular_file(ready_dir / "2.png", ec)) {
        return {ready_dir / "1.png", ready_dir / "2.png", "1.png", "2.png", "Ready-to-Test Pair 1"};
    }
    throw std::runtime_error("Ready-to-Test images not found in: " + ready_dir.string() +
                             "\nPlease load images in the workspace, or ensure the READYTOTEST "
                             "folder exists.");
}

// The machine's local time; with `zoned`, followed by its zone ("_UTC+3").
std::string local_stamp(bool zoned) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    // The stamp becomes part of a folder name, hence no colons or spaces. With a four-digit year
    // it has 19 characters, well within the buffer.
    std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
    // tm_gmtoff is in seconds east of UTC: 10800 / 3600 gives 3.0 hours.
    return zoned ? buf + ("_" + utc_offset_name(static_cast<double>(tm.tm_gmtoff) / 3600.0)) : buf;
}

std::string read_bytes(const fs::path& p) {
    try {
        return read_input_file(p, limits::kMaxInputFileBytes);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(e.what());
    }
}

// One check at the end is enough: a failed open sets the stream's error state, the write then does
// nothing, and the flush brings out errors still held in the buffer.
void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Gives 0.0 for a missing or non-numeric value. It serves the log line only; the stored record
// copies the reply's own value.
double number_field(const Json& r, const char* key) {
    auto it = r.find(key);
    return it != r.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Shares its first four keys with the record of a successful technique but has no counts, so
// totals must look at success first.
Json failure(const Technique& t, const std::string& error) {
    return Json{{"technique", t.folder},
                {"mode", t.mode},
                {"label", t.label},
                {"success", false},
                {"error", error}};
}

std::string one_decimal(double v) {
    return fixed(v, 1);
}

// A result image's name as a file name: the service's keys are plain words, and anything that
// could climb out of the folder is refused.
bool safe_file_stem(const std::string& key) {
    // `../x` is refused for its slash and `..` by name. A NUL is refused because system calls
    // would end the path there.
    return !key.empty() && key != "." && key != ".." &&
           key.find_first_of("/\\") == std::string::npos && key.find('\0') == std::string::npos;
}

// Posts one analysis and files its results under the technique's own folder. A failed request, a
// refused analysis or a missing session gives a failure record, so the next technique can go on.
// Errors in making the folders or writing Data.json are thrown instead and end the whole run.
Json run_technique(int port, const Technique& t, const Json& settings, const Json& region,
                   const ImagePair& images, const std::string& ref_bytes,
                   const std::string& sample_bytes, const fs::path& run_dir,
                   const std::string& progress_id) {
    const fs::path dir = run_dir / t.folder;
    fs::create_directories(dir / "PDFs");
    fs::create_directories(dir / "Images");

    const auto start = std::chrono::steady_clock::now();
    // A copy, because each technique sets its own alignment_mode; the shared settings stay as they
    // were for the next one. Data.json records this copy, so it shows the mode that was posted.
    Json settings_copy = settings;
    settings_copy["alignment_mode"] = t.mode;

    Json reply;
    try {
        const std::string body =
            build_analysis_body(ref_bytes, images.ref_name, sample_bytes, images.sample_name,
                                settings_copy, region, progress_id);
        const std::string text =
            post(port, "/api/analyze", body,
                 "multipart/form-data; boundary=" + std::string(kBoundary), kAnalysisTimeout);
        reply = parse_posted_json(text);
    } catch (const std::exception& e) {
        log_trace("  [FAIL] " + std::string(t.label) + ": analysis request failed", "_call_analyze",
                  e.what());
        return failure(t, std::string("Analysis request failed: ") + e.what());
    }
    // Only the boolean true passes. A missing key compares as null, and 1 or the text "true" are
    // of another JSON type, so all of these count as failures.
    if (!reply.is_object() || reply.value("success", Json()) != Json(true)) {
        std::string error = "Analysis returned success=false";
        if (reply.is_object() && reply.contains("error") && reply["error"].is_string()) {
            error = reply["error"];
        }
        log_line("  [FAIL] " + std::string(t.label) + ": " + error);
        return failure(t, error);
    }
    // The download routes below are built from the session, so an analysis without one cannot be
    // filed.
    const std::string session = text_field(reply, "session_id", "");
    if (session.empty()) return failure(t, "No session_id in analysis response");

    // Taken before the downloads, so it covers building the request, the analysis and parsing the
    // reply, but not fetching the PDFs and images.
    const double duration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    log_line("  [OK] Analysis done in " + one_decimal(duration) +
             "s  |  decision=" + text_field(reply, "decision", "") +
             "  |  color=" + one_decimal(number_field(reply, "color_score")) +
             "  pattern=" + one_decimal(number_field(reply, "pattern_score")));

    Saved saved;
    const struct {
        const char* file;
        const char* key;
        const char* route;
    } pdfs[] = {
        {"Full_Report.pdf", "pdf_url", "/api/download_report/merged/"},
        {"Color_Report.pdf", "color_report_url", "/api/download_report/color/"},
        {"Pattern_Report.pdf", "pattern_report_url", "/api/download_report/pattern/"},
        {"Settings_Receipt.pdf", "receipt_url", "/api/download_receipt/"},
    };
    // Each PDF has its own try: one that cannot be fetched or written is logged and left out of
    // the list, and the technique still succeeds.
    for (const auto& pdf : pdfs) {
        try {
            // A URL given in the reply wins; otherwise the route is completed with the session, as
            // in /api/download_report/color/ followed by the id.
            const std::string url = text_field(reply, pdf.key, pdf.route + session);
            write_bytes(dir / "PDFs" / pdf.file, fetch(port, url, kPdfTimeout));
            saved.pdfs.push_back(pdf.file);
        } catch (const std::exception& e) {
            log_line(std::string("  [WARN] PDF failed (") + pdf.file + "): " + e.what());
        }
    }
    if (auto it = reply.find("images"); it != reply.end() && it->is_object()) {
        for (auto img = it->begin(); img != it->end(); ++img) {
            const std::string& key = img.key();
            try {
                // The key becomes a file name, so it is checked before anything is fetched or
                // written. The exception is caught just below and skips this image only.
                if (!safe_file_stem(key)) throw std::invalid_argument("not a file name: " + key);
                if (!img->is_string()) throw std::invalid_argument("no URL");
                write_bytes(dir / "Images" / (key + ".png"),
                            fetch(port, img->get<std::string>(), kImageTimeout));
                saved.images.push_back(key + ".png");
            } catch (const std::exception& e) {
                log_line("  [WARN] Image failed (" + key + "): " + e.what());
            }
        }
    }

    // Comes after the downloads because the file lists what was saved.
    write_json_file(
        dir / "Data.json",
        build_data_json(reply, t.mode, t.label, duration, images.ref_name, images.sample_name,
                        saved.pdfs, saved.images, settings_copy, region));
    log_line("  [" + std::string(t.label) + "] " + std::to_string(saved.pdfs.size()) +
             " PDFs  |  " + std::to_string(saved.images.size()) + " images");

    Json record = {{"technique", t.folder},
                   {"mode", t.mode},
                   {"label", t.label},
                   {"success", true},
                   {"pdfs_saved", saved.pdfs.size()},
                   {"images_saved", saved.images.size()},
                   {"duration_seconds", round_to(duration, 2)}};
    // The reply's own values, with the defaults where it has none.
    const std::pair<const char*, Json> from_reply[] = {{"report_id", ""},    {"decision", ""},
                                                       {"color_score", 0},   {"pattern_score", 0},
                                                       {"overall_score", 0}};
    // Values are copied with their own type, even null; the default is used only where the key is
    // absent.
    for (const auto& [key, fallback] : from_reply) {
        record[key] = reply.contains(key) ? reply[key] : fallback;
    }
    return record;
}

}  // namespace

fs::path make_run_folder(const fs::path& thesis_dir, const std::string& stamp) {
    // create_directory reports an existing folder, so two runs can never pick the same one.
    for (int n = 1; n < 1000; ++n) {
        // Tries run_<stamp>, then run_<stamp>_2 up to run_<stamp>_999. A name already taken as a
        // folder returns false and moves on, while an error such as a missing parent throws at
        // once.
        fs::path p = thesis_dir / ("run_" + stamp + (n == 1 ? "" : "_" + std::to_string(n)));
        if (fs::create_directory(p)) return p;
    }
    throw std::runtime_error("cannot make a run folder in " + thesis_dir.string());
}

// Builds the multipart/form-data body in memory: two image parts, then the settings and region as
// JSON text, then the plain fields. The boundary must be the one run_technique puts in the
// Content-Type header, so both use kBoundary.
std::string build_analysis_body(const std::string& ref_bytes, const std::string& ref_name,
                                const std::string& sample_bytes, const std::string& sample_name,
                                const Json& settings, const Json& region_data,
                                const std::string& progress_id) {
    const std::string b(kBoundary);
    const std::string crlf = "\r\n";
    // Names go inside double quotes: a quote or a line break in them would end the header.
    auto quoted = [](std::string s) {
        std::string out;
        for (char c : s) {
            if (c == '"')
                out += "%22";
            else if (c == '\r')
                out += "%0D";
            else if (c == '\n')
                out += "%0A";
            else
                out += c;
        }
        return out;
    };
    std::string body;
    // Room for both images plus 4096 bytes for the headers and JSON, to avoid repeated copying of
    // large data. It is no limit: longer settings just make the string grow.
    body.reserve(ref_bytes.size() + sample_bytes.size() + 4096);
    // The blank line after the headers starts the content, and the line break after the bytes
    // belongs to the next delimiter, not to the image.
    auto file_part = [&](const char* field, const std::string& name, const std::string& bytes) {
        body += "--" + b + crlf;
        body += "Content-Disposition: form-data; name=\"" + std::string(field) + "\"; filename=\"" +
                quoted(name) + "\"" + crlf;
        body += "Content-Type: image/png" + crlf + crlf;
        body += bytes;
        body += crlf;
    };
    auto text_part = [&](const char* field, const std::string& value) {
        body += "--" + b + crlf;
        body += "Content-Disposition: form-data; name=\"" + std::string(field) + "\"" + crlf + crlf;
        body += value;
        body += crlf;
    };
    auto json_text = [](const Json& j) {
        return j.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    file_part("ref_image", ref_name, ref_bytes);
    file_part("sample_image", sample_name, sample_bytes);
    text_part("settings", json_text(settings));
    text_part("region_data", json_text(region_data));
    text_part("single_image_mode", "false");
    // Left out when empty, which is the case when no before_technique hook is set.
    if (!progress_id.empty()) text_part("progress_id", progress_id);
    // The two trailing dashes mark the end of the body; without them the last part is not closed.
    body += "--" + b + "--" + crlf;
    return body;
}

// An empty RunHooks means no progress ids are made and none are posted.
Json run_thesis_tests(int service_port, const Json& current_settings,
                      const Json& current_region_data, const Json& ref_file_info,
                      const Json& sample_file_info, const fs::path& project) {
    return run_thesis_tests(service_port, current_settings, current_region_data, ref_file_info,
                            sample_file_info, project, RunHooks{});
}

// Reports standard exceptions as a reply with success false instead of throwing them. A reply with
// success true means the run reached its end, not that each technique worked: the message then
// says, for example, "2/3 techniques completed successfully".
Json run_thesis_tests(int service_port, const Json& current_settings,
                      const Json& current_region_data, const Json& ref_file_info,
                      const Json& sample_file_info, const fs::path& project,
                      const RunHooks& hooks) {
    fs::path run_dir;
    // What a run files is for the user's own document, so it follows the user's umask like a
    // saved report (whatever way the run ends); a folder that was there before is left as it is.
    struct ForTheUser {
        fs::path thesis_dir, run_dir;
        bool new_thesis_dir = false, new_figures_dir = false;
        std::vector<std::string> figures;
        // Being declared before the try block, this runs after any handler has built its reply. It
        // touches only folders made by this run, the figures it generated and its run folder.
        ~ForTheUser() {
            if (new_thesis_dir) follow_user_umask(thesis_dir);
            if (new_figures_dir) follow_user_umask(thesis_dir / "figures");
            for (const auto& f : figures) follow_user_umask(thesis_dir / "figures" / f);
            if (!run_dir.empty()) follow_user_umask_within(run_dir);
        }
    } for_the_user;
    try {
        // 1. Folders and the image pair.
        const fs::path ready_dir = project / "static" / "READYTOTEST";
        const fs::path thesis_dir = user_files_dir("thesis", project);
        for_the_user.thesis_dir = thesis_dir;
        // Null is accepted and becomes an empty record. Anything else that is not an object is
        // refused before any folder is made.
        if (!current_settings.is_null() && !current_settings.is_object()) {
            throw std::invalid_argument("current_settings must be a record");
        }
        const Json settings = current_settings.is_null() ? Json::object() : current_settings;
        const ImagePair images = choose_images(ref_file_info, sample_file_info, ready_dir);
        // Read once and posted for each technique, so all of them analyse the same bytes even if a
        // file changes during the run.
        const std::string ref_bytes = read_bytes(images.ref);
        const std::string sample_bytes = read_bytes(images.sample);
        std::error_code ec;
        // Must be asked before the folders are created; afterwards both would look as if they had
        // been there before.
        for_the_user.new_thesis_dir = !fs::exists(thesis_dir, ec);
        for_the_user.new_figures_dir = !fs::exists(thesis_dir / "figures", ec);
        fs::create_directories(thesis_dir);

        // 2. The run folder.
        const std::string stamp =
            local_stamp(read_analysis_settings(settings).report.zone_in_names.value);
        // Kept outside the try block so that the cancel handler can find and remove it.
        run_dir = make_run_folder(thesis_dir, stamp);
        for_the_user.run_dir = run_dir;
        log_line("[ThesisTest] Run folder: " + run_dir.string());
        log_line("[ThesisTest] Images: " + images.ref_name + " / " + images.sample_name + "  (" +
                 images.source + ")");

        // 3. The techniques, one after the other; a failed one does not stop the run.
        Json techniques = Json::array();
        for (size_t i = 0; i < TECHNIQUES.size(); ++i) {
            const Technique& t = TECHNIQUES[i];
            // Called right before its technique starts. Whatever id it returns is posted with the
            // request.
            const std::string progress_id = hooks.before_technique ? hooks.before_technique(i) : "";
            log_line("[ThesisTest] -- Technique " + std::to_string(i + 1) +
                     "/3: " + std::string(t.label) + " --");
            techniques.push_back(run_technique(service_port, t, settings, current_region_data,
                                               images, ref_bytes, sample_bytes, run_dir,
                                               progress_id));
        }

        // 4. Figures, totals, index.
        Json figures = compile_latex_figures(project, thesis_dir, run_dir, images.ref,
                                             images.sample, service_port);
        // Noted for the destructor, since the figures lie in the shared figures folder and not in
        // the run folder.
        for (const auto& f : figures["generated"]) for_the_user.figures.push_back(f.get<std::string>());
        int successful = 0, total_pdfs = 0, total_images = 0;
        for (const Json& r : techniques) {
            // Failure records carry no counts, so only successful techniques add to the totals.
            if (r.value("success", false)) {
                ++successful;
                total_pdfs += r.value("pdfs_saved", 0);
                total_images += r.value("images_saved", 0);
            }
        }
        // Written once the figures and totals are known. It copies techniques and figures, which
        // are moved into the reply only afterwards.
        write_json_file(
            run_dir / "Master_Index.json",
            Json{{"run_timestamp", stamp},
                 {"run_folder", run_dir.string()},
                 {"image_source", images.source},
                 {"images_used", {{"reference", images.ref_name}, {"sample", images.sample_name}}},
                 {"techniques", techniques},
                 {"summary",
                  {{"total", TECHNIQUES.size()},
                   {"successful", successful},
                   {"total_pdfs", total_pdfs},
                   {"total_images", total_images}}},
                 {"latex_figures", figures}});
        log_line("[ThesisTest] Done: " + std::to_string(successful) + "/3 succeeded | " +
                 std::to_string(total_pdfs) + " PDFs | " + std::to_string(total_images) +
                 " images");
        return Json{
            {"success", true},
            {"message", std::to_string(successful) + "/3 techniques completed successfully"},
            {"thesis_folder", run_dir.string()},
            {"total_pdfs", total_pdfs},
            {"total_images", total_images},
            {"techniques", std::move(techniques)},
            {"latex_figures", std::move(figures)}};
    } catch (const RunCancelled& e) {
        // A cancelled run leaves nothing half-filed behind.
        std::error_code ec;
        // Empty when the cancel came before the folder was made. Only this run's folder goes; the
        // thesis folder and earlier runs stay.
        if (!run_dir.empty()) fs::remove_all(run_dir, ec);
        // Cleared so that the destructor does not go through a folder that has been removed.
        for_the_user.run_dir.clear();
        log_line("[ThesisTest] Run cancelled");
        return Json{{"success", false}, {"error", e.what()}, {"cancelled", true}};
    } catch (const std::exception& e) {
        // Unlike a cancelled run, a failed one keeps its run folder with whatever was filed up to
        // that point.
        log_trace("[ThesisTest] Run failed", "run_thesis_tests", e.what());
        return Json{{"success", false}, {"error", e.what()}};
    }
}

}  // namespace tintora::thesis

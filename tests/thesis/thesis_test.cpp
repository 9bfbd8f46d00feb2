// The thesis automation against the real service on 127.0.0.1: run folders, PDFs and images
// per technique, data files, the index and the figures; plus its pure pieces.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "common/cli_args.hpp"
#include "common/files.hpp"
#include "common/local_time.hpp"
#include "common/version.hpp"
#include "support/service_harness.hpp"
#include "support/weave.hpp"
#include "thesis/http.hpp"
#include "thesis/thesis.hpp"

using namespace tintora;
using namespace tintora::thesis;
namespace ts = tintora::test_support;

namespace {

// The command line's default bounds, as an operator's saved settings.
Json thesis_settings() {
    Json s = {{"operator", "Thesis"}, {"report_lang", "en"}};
    s["thresholds"] = default_thresholds();
    return s;
}

// Lists the top-level keys in the order the object yields them. Comparing this with a vector
// checks order as well as presence, so the tests need Json to keep insertion order: "success"
// before "message" would fail under alphabetical iteration.
std::vector<std::string> keys(const Json& j) {
    std::vector<std::string> k;
    for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
    return k;
}

// The file's bytes; empty when it cannot be read.
std::string file_text(const fs::path& p) {
    return tintora::read_file(p).value_or("");
}

// An unreadable file gives empty text, which the parser refuses by throwing. A missing JSON file
// therefore ends the test at this call instead of passing an empty value on to the comparisons.
Json read_json(const fs::path& p) {
    return Json::parse(file_text(p));
}

// Keeps a copy of the figures in the build folder, to look at after a run.
void keep_figures(const fs::path& figures_dir, const std::string& name) {
    const fs::path keep = fs::path(TINTORA_BINARY_DIR) / "thesis-figures" / name;
    fs::create_directories(keep);
    // Errors from listing and copying land here and are not looked at, since the copies are a
    // convenience and must not decide a test's outcome. A figures folder that does not exist
    // simply yields nothing to copy.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(figures_dir, ec)) {
        fs::copy_file(e.path(), keep / e.path().filename(), fs::copy_options::overwrite_existing,
                      ec);
    }
}

// Collects the entries whose names begin with "run_", in no particular order. A thesis folder that
// does not exist gives an empty list, so a caller can check for no runs without first asking
// whether the folder is there.
std::vector<fs::path> run_folders(const fs::path& thesis_dir) {
    std::vector<fs::path> runs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(thesis_dir, ec)) {
        // With a start position of 0, rfind can match nowhere but at the front, which makes this a
        // prefix test. The neighbouring "figures" folder is left out that way.
        if (e.path().filename().string().rfind("run_", 0) == 0) runs.push_back(e.path());
    }
    return runs;
}

// Project folders made by the tests, removed when the test program ends.
struct ScratchFolders {
    std::vector<fs::path> made;
    ~ScratchFolders() {
        // The error code form keeps remove_all from throwing out of a destructor, which would
        // terminate the program during shutdown. Entries already gone are no error.
        std::error_code ec;
        for (const auto& p : made) fs::remove_all(p, ec);
    }
};
// Shared by the tests of this program. A folder must be added here to be cleaned up, and since
// removal waits until static destruction, folders stay usable for the whole run.
ScratchFolders scratch;

// The sample pair of the source tree when it is there, else a synthetic weave pair, in a
// project folder of the test's own (so the thesis folder it writes is private).
fs::path make_project(const std::string& name, bool with_pair = true) {
    // The process id keeps test programs running at the same time apart. Within one program the
    // name must differ from test to test, because the next step deletes whatever stands at this
    // path, including a leftover from an earlier process with the same id.
    fs::path p =
        fs::temp_directory_path() / ("tintora-thesis-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(p);
    // Registered before anything is created, so the folder is still removed if a later step
    // throws.
    scratch.made.push_back(p);
    fs::create_directories(p / "static");
    // Leaves "static" in place but no READYTOTEST folder, the state in which a run has no pair to
    // fall back on.
    if (!with_pair) return p;
    const fs::path ready = p / "static" / "READYTOTEST";
    fs::create_directories(ready);
    // The example pair, halved so the suite stays quick (also under the sanitizers).
    const fs::path real = fs::path(TINTORA_SOURCE_DIR) / "static" / "READYTOTEST";
    // This name hides the function's parameter, which has already been used up in building the
    // path. The choice between real and synthetic image is made file by file.
    for (const char* name : {"1.png", "2.png"}) {
        cv::Mat img = cv::imread((real / name).string(), cv::IMREAD_COLOR);
        if (img.empty()) {
            ts::WeavePair pair = ts::make_weave_pair({320, 320});
            img = std::string(name) == "1.png" ? pair.ref : pair.sample;
        } else {
            // The empty size lets the factors decide, so 1000x800 becomes 500x400. INTER_AREA
            // averages the pixels that merge into one, whereas skipping pixels in a fine weave
            // could produce false patterns that the analyses would then measure.
            cv::resize(img, img, {}, 0.5, 0.5, cv::INTER_AREA);
        }
        cv::imwrite((ready / name).string(), img);
    }
    return p;
}

// Runs one service for the whole suite, started before the first test and stopped after the last,
// because starting one per test would be slow. The pointer is static since the suite hooks are
// static functions. Tests therefore share the service and whatever it keeps between requests,
// while their project folders stay separate.
class ThesisRun : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { service_ = new ts::ServiceRunner(); }
    static void TearDownTestSuite() {
        delete service_;
        // Cleared so that no dangling pointer remains, for instance when the suite is repeated
        // within one process and set up again.
        service_ = nullptr;
    }
    static int port() { return service_->port(); }
    static ts::ServiceRunner* service_;
};
ts::ServiceRunner* ThesisRun::service_ = nullptr;

// The top-level keys of Data.json in the order they are written. Both a live reply and a
// hand-built one are held to this list, so a section must appear even when the reply has nothing
// to put in it.
const std::vector<std::string> kDataKeys = {
    "metadata",         "scores",        "color_analysis",  "pattern_analysis",
    "fourier_analysis", "glcm_analysis", "alignment",       "recommendations",
    "settings_used",    "region_data",   "extra_api_fields"};

}  // namespace

// Follows one complete run from the reply down to the disk: the reply's own fields, then the files
// of each technique, then the index, then the figures. Counts are cross-checked between these
// places, so a number that is right in one and wrong in another is caught.
TEST_F(ThesisRun, FilesEveryTechniqueOfTheSamplePair) {
    const fs::path project = make_project("full");
    // Only a reference record: the ready-to-test pair is used.
    const Json ref_only = {{"path", (project / "static" / "READYTOTEST" / "1.png").string()},
                           {"name", "mine.png"}};
    const Json region = {{"type", "full"}};
    const Json reply =
        run_thesis_tests(port(), thesis_settings(), region, ref_only, nullptr, project);
    // A missing "success" counts as false here. The assertion stops the test at once because what
    // follows indexes into fields that a failed reply lacks, and the dumped reply shows the
    // reason.
    ASSERT_EQ(reply.value("success", false), true) << reply.dump(2);
    EXPECT_EQ(keys(reply),
              (std::vector<std::string>{"success", "message", "thesis_folder", "total_pdfs",
                                        "total_images", "techniques", "latex_figures"}));
    EXPECT_EQ(reply["message"], "3/3 techniques completed successfully");
    const fs::path run = reply["thesis_folder"].get<std::string>();
    EXPECT_EQ(run.parent_path(), project / "thesis");
    // regex_match must cover the entire name, so "run_2026-01-02_03-04-05" passes while the same
    // name with a zone or a "_2" at its end does not.
    EXPECT_TRUE(std::regex_match(run.filename().string(),
                                 std::regex(R"(run_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)")))
        << run;  // the machine's local time, as always without `zone_in_names`

    int images_total = 0;
    // The reply's techniques are expected in the order of TECHNIQUES, which is why one index
    // serves both lists.
    for (size_t i = 0; i < TECHNIQUES.size(); ++i) {
        const Technique& t = TECHNIQUES[i];
        SCOPED_TRACE(std::string(t.folder));
        const Json& record = reply["techniques"][i];
        EXPECT_EQ(keys(record), (std::vector<std::string>{
                                    "technique", "mode", "label", "success", "pdfs_saved",
                                    "images_saved", "duration_seconds", "report_id", "decision",
                                    "color_score", "pattern_score", "overall_score"}));
        EXPECT_EQ(record["technique"], t.folder);
        EXPECT_EQ(record["success"], true);
        EXPECT_EQ(record["pdfs_saved"], 4);
        for (const char* pdf : {"Full_Report.pdf", "Color_Report.pdf", "Pattern_Report.pdf",
                                "Settings_Receipt.pdf"}) {
            // Looks for the PDF signature at the very start. A missing or unreadable file reads as
            // empty text, for which rfind gives npos and not 0, so absence fails here too.
            EXPECT_EQ(file_text(run / t.folder / "PDFs" / pdf).rfind("%PDF-", 0), 0u) << pdf;
        }
        const Json data = read_json(run / t.folder / "Data.json");
        EXPECT_EQ(keys(data), kDataKeys);
        // Every key of a dual reply is mapped but the colour profiles, the shade direction and
        // whether the history recorded it, which come along as extras.
        EXPECT_EQ(data["extra_api_fields"]["color_profile"],
                  Json({{"ref", "sRGB (assumed)"}, {"sample", "sRGB (assumed)"}}));
        EXPECT_TRUE(data["extra_api_fields"]["shade_direction"].contains("words"));
        EXPECT_EQ(data["extra_api_fields"]["history"], Json({{"recorded", true}}));
        // Reply fields that have no place in the fixed structure end up among the extras. The
        // exact count makes this test fail when the service gains a field nobody has mapped, which
        // is the moment to decide where it belongs.
        EXPECT_EQ(data["extra_api_fields"].size(), 3u);
        // The textile figures have their place beside the other colour results.
        const Json& color = data["color_analysis"];
        // Exactly three digits with no zero among them: "555" passes, "505" and "55" do not.
        EXPECT_TRUE(std::regex_match(color["shade_number"].get<std::string>(),
                                     std::regex("[1-9]{3}")));
        EXPECT_TRUE(color["grey_scale_grade"].is_number());
        EXPECT_TRUE(color["color_regions"][0].contains("delta_e_cmc"));
        EXPECT_TRUE(color["de_statistics"].contains("cmc"));
        EXPECT_EQ(data["metadata"]["alignment_mode"], t.mode);
        // These are the ready pair's names and not "mine.png", which shows that a lone reference
        // is set aside entirely and not combined with the ready sample.
        EXPECT_EQ(data["metadata"]["images_used"],
                  Json({{"reference", "1.png"}, {"sample", "2.png"}}));
        EXPECT_EQ(data["settings_used"]["alignment_mode"], t.mode);
        EXPECT_EQ(data["region_data"], region);
        EXPECT_EQ(data["metadata"]["pdfs_saved"].size(), 4u);
        // Every image the reply offered is on disk and listed.
        const auto& saved = data["metadata"]["images_saved"];
        EXPECT_EQ(saved.size(), record["images_saved"].get<size_t>());
        for (const auto& name : saved) {
            const cv::Mat img =
                cv::imread((run / t.folder / "Images" / name.get<std::string>()).string());
            // imread returns an empty image both for a missing file and for one it cannot decode,
            // so this one check covers both.
            EXPECT_FALSE(img.empty()) << name;
        }
        // The sum over the techniques is later compared with the totals in the reply and in the
        // index summary.
        images_total += record["images_saved"].get<int>();
    }
    EXPECT_EQ(reply["total_pdfs"], 12);
    EXPECT_EQ(reply["total_images"], images_total);

    const Json index = read_json(run / "Master_Index.json");
    EXPECT_EQ(keys(index),
              (std::vector<std::string>{"run_timestamp", "run_folder", "image_source",
                                        "images_used", "techniques", "summary", "latex_figures"}));
    EXPECT_EQ(index["image_source"], "Ready-to-Test Pair 1");
    EXPECT_EQ(index["run_folder"], run.string());
    EXPECT_EQ("run_" + index["run_timestamp"].get<std::string>(), run.filename().string());
    EXPECT_EQ(
        index["summary"],
        Json(
            {{"total", 3}, {"successful", 3}, {"total_pdfs", 12}, {"total_images", images_total}}));
    EXPECT_EQ(index["techniques"], reply["techniques"]);

    const Json& figures = reply["latex_figures"];
    EXPECT_EQ(keys(figures),
              (std::vector<std::string>{"figures_dir", "required_count", "generated_count",
                                        "generated", "missing_count", "missing", "notes"}));
    // The 29 are made up of 8 screenshots, 13 copied images, one heat map, 3 studio figures and 4
    // figures drawn from the techniques' results. Adding a figure changes this number and the
    // missing count in the Figures test.
    EXPECT_EQ(figures["required_count"], 29);
    const fs::path fig_dir = project / "thesis" / "figures";
    keep_figures(fig_dir, "full_run");
    for (const char* drawn : {"5_1.png", "5_2.png", "5_3.png", "5_17.png", "5_18.png"}) {
        EXPECT_NE(std::find(figures["generated"].begin(), figures["generated"].end(), drawn),
                  figures["generated"].end())
            << drawn;
        EXPECT_FALSE(cv::imread((fig_dir / drawn).string()).empty()) << drawn;
    }
    // Copied figures are there exactly when the technique saved their source image.
    const fs::path smart = run / "AI_SmartMatch" / "Images";
    for (const auto& [figure, source] : std::vector<std::pair<std::string, std::string>>{
             {"5_8.png", "heatmap.png"}, {"5_16.png", "glcm_heatmap.png"}}) {
        EXPECT_EQ(fs::exists(fig_dir / figure), fs::exists(smart / source)) << figure;
    }
    std::vector<std::string> missing_names;
    for (const auto& m : figures["missing"]) missing_names.push_back(m["figure"]);
    // The order is that of plain strings, not of figure numbers: "5_10.png" comes before "5_2.png"
    // because '1' sorts before '2'.
    EXPECT_TRUE(std::is_sorted(missing_names.begin(), missing_names.end()));
    EXPECT_EQ(figures["missing_count"].get<size_t>(), missing_names.size());
    EXPECT_EQ(figures["generated_count"].get<size_t>(), figures["generated"].size());
    for (int i = 1; i <= 8; ++i) {
        const std::string f = "4_" + std::to_string(i) + ".png";
        auto it = std::find(missing_names.begin(), missing_names.end(), f);
        // Stops before an end iterator could be turned into an index past the last entry. The
        // position is valid in both lists because missing_names was filled from "missing" in the
        // same order.
        ASSERT_NE(it, missing_names.end()) << f;
        EXPECT_EQ(figures["missing"][it - missing_names.begin()]["reason"],
                  "Manual screenshot required (UI figure)");
    }
}

TEST_F(ThesisRun, FailedAnalysesAreRecordedAndTheRunStillFiles) {
    const fs::path project = make_project("failing");
    // Colour bounds that are no numbers: the service rejects every analysis.
    Json settings = thesis_settings();
    settings["thresholds"] = "not a record";
    settings["zone_in_names"] = true;
    const Json reply =
        run_thesis_tests(port(), settings, Json::object(), nullptr, nullptr, project);
    // Success here speaks of the run as a whole, which was carried out and filed. That the
    // analyses failed shows in the message and in each technique's record.
    ASSERT_EQ(reply.value("success", false), true) << reply.dump(2);
    EXPECT_EQ(reply["message"], "0/3 techniques completed successfully");
    const fs::path run = reply["thesis_folder"].get<std::string>();
    // Asked to, the folder's time (the machine's local time) ends with its zone.
    const std::time_t now = std::time(nullptr);
    // tm_gmtoff holds seconds east of UTC, so dividing by 3600 gives hours, with fractions kept:
    // 19800 seconds become 5.5.
    std::tm local{};
    localtime_r(&now, &local);
    const std::string zone = utc_offset_name(static_cast<double>(local.tm_gmtoff) / 3600.0);
    const std::string name = run.filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(run_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_UTC[-+][0-9.]+)")))
        << name;
    // The pattern above checks the shape of the suffix, this its value. One character more than
    // the zone's length is taken so that the underscore before it is compared as well.
    EXPECT_EQ(name.substr(name.size() - zone.size() - 1), "_" + zone) << name;
    for (size_t i = 0; i < TECHNIQUES.size(); ++i) {
        const Json& r = reply["techniques"][i];
        // A failed technique carries "error" in place of the counts, scores and report id, so
        // readers of the record must look at "success" first.
        EXPECT_EQ(keys(r),
                  (std::vector<std::string>{"technique", "mode", "label", "success", "error"}));
        EXPECT_EQ(r["success"], false);
        EXPECT_EQ(r["error"].get<std::string>().rfind("Analysis request failed: HTTP Error ", 0),
                  0u)
            << r["error"];
        // The technique's folders exist even after a failure, so their presence says nothing about
        // the outcome. Data.json is what a failed analysis does not leave behind.
        EXPECT_FALSE(fs::exists(run / TECHNIQUES[i].folder / "Data.json"));
        EXPECT_TRUE(fs::is_directory(run / TECHNIQUES[i].folder / "PDFs"));
    }
    const Json index = read_json(run / "Master_Index.json");
    EXPECT_EQ(index["summary"]["successful"], 0);
    keep_figures(project / "thesis" / "figures", "failing_run");

    const Json& missing = reply["latex_figures"]["missing"];
    // Returns a marker text for a figure that is not among the missing ones, so that a single
    // comparison can check either a reason or the absence of an entry.
    auto reason = [&](const std::string& figure) {
        for (const auto& m : missing) {
            if (m["figure"] == figure) return m["reason"].get<std::string>();
        }
        return std::string("(not listed)");
    };
    EXPECT_EQ(reason("5_17.png"), "Not enough technique data to generate comparison chart");
    EXPECT_EQ(reason("5_18.png"), "Not enough technique data to generate comparison chart");
    EXPECT_EQ(reason("5_4.png"),
              "Not generated by analysis (missing file: " +
                  (run / "AI_SmartMatch" / "Images" / "histograms.png").string() + ")");
    EXPECT_EQ(reason("5_20.png"), "Not generated by analysis (missing file: " +
                                      (run / "AI_SmartMatch" / "Images" / "heatmap.png").string() +
                                      ")");
    // The studio figures only need the images and the alignment preview.
    EXPECT_EQ(reason("5_1.png"), "(not listed)");
}

TEST_F(ThesisRun, WithoutImagesNoRunFolderIsMade) {
    const fs::path project = make_project("empty", false);
    const Json reply =
        run_thesis_tests(port(), thesis_settings(), Json::object(),
                         {{"path", "/no/such/ref.png"}, {"name", "r.png"}},
                         {{"path", "/no/such/sample.png"}, {"name", "s.png"}}, project);
    // Compares the whole object, so a failed run may not carry further keys such as a thesis
    // folder. Neither the given paths nor the project's ready pair exists, and the error names the
    // folder that was tried last.
    EXPECT_EQ(reply, Json({{"success", false},
                           {"error", "Ready-to-Test images not found in: " +
                                         (project / "static" / "READYTOTEST").string() +
                                         "\nPlease load images in the workspace, or ensure the "
                                         "READYTOTEST folder exists."}}));
    EXPECT_TRUE(run_folders(project / "thesis").empty());
}

TEST(RunFolder, TwoRunsInTheSameSecondGetFoldersOfTheirOwn) {
    const fs::path dir = fs::temp_directory_path() / ("tintora-runs-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    scratch.made.push_back(dir);
    fs::create_directories(dir);
    // The call has to create the folder as well as name it, since the next call finds the name
    // taken only if it is on disk. Numbering of repeats begins at 2.
    EXPECT_EQ(make_run_folder(dir, "2026-01-02_03-04-05"), dir / "run_2026-01-02_03-04-05");
    EXPECT_EQ(make_run_folder(dir, "2026-01-02_03-04-05"), dir / "run_2026-01-02_03-04-05_2");
    EXPECT_EQ(make_run_folder(dir, "2026-01-02_03-04-05"), dir / "run_2026-01-02_03-04-05_3");
}

TEST(AnalysisBody, IsTheHandBuiltMultipartForm) {
    // The awkward inputs each test one rule: a control byte must pass through unchanged, non-ASCII
    // letters stay as they are in file names and JSON, and a quote in a file name becomes %22 so
    // that it cannot end the quoted value early.
    const std::string body = build_analysis_body("R\x01", "ref ü.jpg", "S", "s\"x.png",
                                                 Json{{"k", "ğ"}}, Json::object());
    // Holds the two leading hyphens that mark a delimiter line. The closing delimiter is the same
    // text with two more hyphens after it.
    const std::string b = "--TintoraThesisBoundary7a2f9c";
    const std::string want =
        b +
        "\r\nContent-Disposition: form-data; name=\"ref_image\"; filename=\"ref ü.jpg\"\r\n"
        "Content-Type: image/png\r\n\r\nR\x01\r\n" +
        b +
        "\r\nContent-Disposition: form-data; name=\"sample_image\"; filename=\"s%22x.png\"\r\n"
        "Content-Type: image/png\r\n\r\nS\r\n" +
        b + "\r\nContent-Disposition: form-data; name=\"settings\"\r\n\r\n{\"k\":\"ğ\"}\r\n" + b +
        "\r\nContent-Disposition: form-data; name=\"region_data\"\r\n\r\n{}\r\n" + b +
        "\r\nContent-Disposition: form-data; name=\"single_image_mode\"\r\n\r\nfalse\r\n" + b +
        "--\r\n";
    EXPECT_EQ(body, want);
}

TEST(DataFile, MapsTheReplyIntoItsFixedStructure) {
    const Json reply = {{"success", true},
                        {"session_id", "abc"},
                        {"decision", "ACCEPT"},
                        {"color_score", 91.5},
                        {"mean_de00", 0.8},
                        {"pdf_url", "/api/download_report/merged/abc"},
                        {"images", {{"heatmap", "/x"}}},
                        {"note", "kept"},
                        {"glcm_data", {{"contrast", 1.25}}}};
    // The duration is rounded to two decimals on its way into the file, 3.14159 to 3.14, and the
    // null settings and region come out as empty objects. The reply leaves out many fields on
    // purpose, to show their defaults: 0 for a score, an empty list for sampling points, an empty
    // object for a section.
    const Json d = build_data_json(reply, "bestch", "BESTCH", 3.14159, "ref.png", "sam.png",
                                   {"Full_Report.pdf"}, {"heatmap.png"}, nullptr, nullptr);
    EXPECT_EQ(keys(d), kDataKeys);
    EXPECT_EQ(
        keys(d["metadata"]),
        (std::vector<std::string>{"alignment_mode", "alignment_label", "report_id", "report_date",
                                  "report_time", "operator", "software_version", "duration_seconds",
                                  "images_used", "image_dimensions", "pdfs_saved", "images_saved",
                                  "pdf_filenames", "report_sizes"}));
    EXPECT_EQ(d["metadata"]["duration_seconds"], 3.14);
    EXPECT_EQ(d["metadata"]["software_version"], tintora::kVersion);
    EXPECT_EQ(d["metadata"]["pdf_filenames"],
              Json({{"full", ""}, {"color", ""}, {"pattern", ""}, {"receipt", ""}}));
    EXPECT_EQ(d["scores"]["color_score"], 91.5);
    EXPECT_EQ(d["scores"]["pattern_score"], 0);
    EXPECT_EQ(d["scores"]["decision"], "ACCEPT");
    EXPECT_EQ(d["color_analysis"]["mean_de00"], 0.8);
    EXPECT_EQ(d["color_analysis"]["sampling_points"], Json::array());
    EXPECT_EQ(d["fourier_analysis"], Json::object()) << "a reply without fourier_data";
    EXPECT_EQ(d["glcm_analysis"], Json({{"contrast", 1.25}}));
    EXPECT_EQ(d["alignment"], Json({{"mode", "bestch"}, {"metrics", Json::object()}}));
    EXPECT_EQ(d["settings_used"], Json::object());
    EXPECT_EQ(d["region_data"], Json::object());
    // The session id, success flag, PDF address and image list of the reply are known fields and
    // must not turn up here. An unknown one is kept instead of being dropped.
    EXPECT_EQ(d["extra_api_fields"], Json({{"note", "kept"}}));

    // Two-space indentation, non-ASCII as itself.
    const fs::path f =
        fs::temp_directory_path() / ("tintora-data-" + std::to_string(::getpid()) + ".json");
    write_json_file(f, Json{{"a", "ΔE00 ğ"}, {"b", {1, 2}}});
    // An exact comparison, so it also settles that arrays take one line per element and that no
    // newline follows the last brace.
    EXPECT_EQ(file_text(f), "{\n  \"a\": \"ΔE00 ğ\",\n  \"b\": [\n    1,\n    2\n  ]\n}");
    fs::remove(f);
}

TEST(Figures, ReportWhatIsMissingAndWhy) {
    const fs::path root =
        fs::temp_directory_path() / ("tintora-figs-" + std::to_string(::getpid()));
    fs::remove_all(root);
    scratch.made.push_back(root);
    const fs::path thesis = root / "thesis", run = thesis / "run_x";
    // Direct and BESTCH succeeded; AI SmartMatch failed (no images, no data file).
    for (const char* t : {"Direct_Pixel", "BESTCH"}) {
        fs::create_directories(run / t / "Images");
        cv::imwrite((run / t / "Images" / "heatmap.png").string(),
                    cv::Mat(20, 30, CV_8UC3, cv::Scalar(0, 0, 255)));
        // The text in place of the overall score checks that a value of the wrong type does not
        // keep the score figures from being drawn. Two techniques with data are enough for them.
        write_json_file(
            run / t / "Data.json",
            Json{{"scores",
                  {{"color_score", 80}, {"pattern_score", 70.5}, {"overall_score", "bad"}}},
                 {"color_analysis", {{"mean_de00", 1.7}}}});
    }
    // An earlier run's file counts as present.
    fs::create_directories(thesis / "figures");
    std::ofstream(thesis / "figures" / "5_9.png") << "old";

    const Json r = compile_latex_figures(root, thesis, run, std::nullopt, std::nullopt, 1);
    EXPECT_EQ(r["generated"], Json::parse(R"(["5_17.png","5_18.png","5_19.png","5_21.png"])"));
    EXPECT_EQ(r["generated_count"], 4);
    // Gathers a list per figure so that one reported twice would show up as two reasons.
    std::map<std::string, std::vector<std::string>> reasons;
    for (const auto& m : r["missing"]) reasons[m["figure"]].push_back(m["reason"]);
    EXPECT_EQ(reasons["5_9.png"],
              std::vector<std::string>{
                  "Not generated by analysis (missing file: " +
                  (run / "AI_SmartMatch" / "Images" / "structural_ssim.png").string() + ")"})
        << "listed although an earlier run's copy remains";
    EXPECT_EQ(reasons["5_20.png"].size(), 1u);
    EXPECT_EQ(reasons["5_2.png"],
              std::vector<std::string>{"No image paths available for studio generation"});
    EXPECT_EQ(reasons["4_3.png"],
              std::vector<std::string>{"Manual screenshot required (UI figure)"});
    // Uses count because looking the figure up with [] would insert an empty entry and hide
    // whether it had been reported.
    EXPECT_EQ(reasons.count("5_17.png"), 0u);
    // 13 copied from SmartMatch + its heat map + 3 studio + 8 screenshots.
    EXPECT_EQ(r["missing_count"], 25);
    EXPECT_EQ(r["notes"].size(), 5u);
    EXPECT_TRUE(fs::exists(thesis / "figures" / "5_19.png"));
    keep_figures(thesis / "figures", "two_techniques");
}

TEST(Base64, DecodesWithAndWithoutPadding) {
    EXPECT_EQ(base64_decode("TWFu"), "Man");
    EXPECT_EQ(base64_decode("TWE="), "Ma");
    EXPECT_EQ(base64_decode("TQ=="), "M");
    // Two characters carry 12 bits, 010011 and 010000. The first eight give 01001101, the letter
    // M, and the four left over are dropped, so the padding adds no information.
    EXPECT_EQ(base64_decode("TQ"), "M");
    EXPECT_EQ(base64_decode(""), "");
    EXPECT_THROW(base64_decode("TW*u"), std::invalid_argument);
}

// The command line starts a service of its own when no port is given.
TEST(ThesisCommand, RunsTheAutomationAgainstAServiceItStarts) {
    const fs::path project = make_project("command");
    const fs::path ready = project / "static" / "READYTOTEST";
    const fs::path out = project / "out.json";
    const std::string program = (fs::path(TINTORA_BINARY_DIR) / "src" / "tintora").string();
    // Under the shell's umask 022, as a user's terminal has it.
    const std::string run = "umask 022; TINTORA_PROJECT_DIR='" + project.string() + "' '" + program +
                            "' thesis --ref '" + (ready / "1.png").string() + "' --sample '" +
                            (ready / "2.png").string() + "' --json > '" + out.string() +
                            "' 2>/dev/null";
    const int status = std::system(run.c_str());
    // system returns a wait status, not an exit code. The code can be read from it only if the
    // program ended normally, hence the assertion before it.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The log goes to standard error: with --json the standard output is the reply alone.
    const std::string printed = file_text(out);
    // Parsing without exceptions turns bad input into a discarded value, which is no object. The
    // next assertion then fails and prints the text, so a stray log line in the output is easy to
    // see.
    const Json reply = Json::parse(printed, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << printed;
    EXPECT_EQ(reply["message"], "3/3 techniques completed successfully");
    const fs::path folder = reply["thesis_folder"].get<std::string>();
    EXPECT_EQ(folder.parent_path(), project / "thesis");
    // Both images were named on the command line, so they count as the workspace's own although
    // they lie in the ready-to-test folder.
    EXPECT_EQ(read_json(folder / "Master_Index.json")["image_source"], "Workspace Images");
    // What the run filed in the project follows that umask, as a saved report does.
    auto mode = [](const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        // The mask drops the file type bits and leaves the permissions. lstat describes the entry
        // itself and not what a link points to, and if it fails, the zeroed struct gives 0, which
        // matches none of the expected modes.
        return st.st_mode & 0777;
    };
    // Umask 022 takes write permission from group and others: 0777 becomes 0755 for folders and
    // 0666 becomes 0644 for files. A file first made private and then moved into place would keep
    // 0600 and fail below.
    EXPECT_EQ(mode(project / "thesis"), 0755u);
    EXPECT_EQ(mode(project / "thesis" / "figures"), 0755u);
    EXPECT_EQ(mode(project / "thesis" / "figures" / "5_17.png"), 0644u);
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        EXPECT_EQ(mode(e.path()), e.is_directory() ? 0755u : 0644u) << e.path();
        files += e.is_regular_file();
    }
    // The PDFs alone make 12, so the count also needs data files, images or the index. It guards
    // against the loop passing because it met too little. The loop does not visit the top folder,
    // which is checked separately.
    EXPECT_GT(files, 12);
    EXPECT_EQ(mode(folder), 0755u);

    struct Case {
        std::string args;
        int exit;
    };
    // Wrong usage exits with 2, images that cannot be found with 1. The port 0 case needs real
    // images because they are looked at before the port: with "a.png" it would stop at 1, as the
    // case above it does.
    const Case bad[] = {
        {"thesis --ref a.png", 2},                          // no sample
        {"thesis --ref a.png --sample b.png --port x", 1},  // images checked first
        {"thesis --ref '" + (ready / "1.png").string() + "' --sample '" +
             (ready / "2.png").string() + "' --port 0",
         2},
        {"thesis --frobnicate 1", 2},
    };
    for (const auto& c : bad) {
        const int s = std::system(("'" + program + "' " + c.args + " >/dev/null 2>&1").c_str());
        EXPECT_EQ(WEXITSTATUS(s), c.exit) << c.args;
    }
}

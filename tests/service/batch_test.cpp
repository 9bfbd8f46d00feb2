// `tintora batch`: one standard against many pieces, from the command line.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "color_unit/colorimetry.hpp"
#include "common/cli_args.hpp"
#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "support/pdf_read.hpp"

using namespace tintora;
namespace fs = std::filesystem;

namespace {


/// A plain roll 480 × 360 with camera noise; `lighter(x, y)` picks the pixels brightened by
/// 6.5 % (about 3 L*, ΔE CMC(2:1) about 1.4).
template <class Where>
cv::Mat roll(unsigned seed, Where lighter) {
    // The noise stays in floating point so that its negative half survives until it is added to
    // the colour; an 8-bit noise picture would cut it at zero and brighten the roll.
    cv::Mat noise(360, 480, CV_32FC3), out(360, 480, CV_8UC3);
    cv::RNG rng(seed);
    // The generator is seeded per picture, so a seed always gives the same roll, while two seeds
    // give different noise over the same base colour.
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 2.0);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            // One factor scales all three channels, so the patch gets lighter with hardly any
            // change of hue: B 80, G 110, R 150 become 85.2, 117.15 and 159.75.
            const double g = lighter(x, y) ? 1.065 : 1.0;
            const cv::Vec3d bgr{80 * g, 110 * g, 150 * g};
            // saturate_cast rounds and clamps to 0..255, where a plain cast would cut off the
            // fraction and could wrap.
            for (int c = 0; c < 3; ++c)
                out.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(bgr[c] + noise.at<cv::Vec3f>(y, x)[c]);
        }
    return out;
}

/// The blue that moves the print's green (R 40, G 140, B 70) by `target` ΔE00.
double blue_for(double target) {
    // exact_lab is given R, G, B as fractions of 1, the reverse of the channel order in print();
    // only the blue varies, on the 0..255 scale.
    const auto lab = [](double b) { return color_unit::exact_lab({40 / 255.0, 140 / 255.0, b / 255.0}); };
    // The search needs a difference that grows with the added blue and reaches the target before
    // 100 (blue 170). A target out of reach would simply end near 100.
    double lo = 0.0, hi = 100.0;
    // Fifty halvings shrink the interval of 100 to about 1e-13, far below one 8-bit step, so no
    // separate stop test is needed.
    for (int i = 0; i < 50; ++i) {
        // The conditional below yields a variable to assign to: a difference under the target
        // raises lo to mid, any other lowers hi. The first probe is 50, the next 25 or 75.
        const double mid = (lo + hi) / 2.0;
        (color_unit::deltaE2000(lab(70), lab(70 + mid)) < target ? lo : hi) = mid;
    }
    // lo has only taken values whose difference was under the target, so the result lies just
    // below it.
    return lo;
}

/// Four flat colours in 20-pixel tiles with noise; `blue` added to the last one.
cv::Mat print(unsigned seed, double blue) {
    // These are in OpenCV's order B, G, R, so the last entry is the green that blue_for() works
    // on, and its index 0 is the blue channel.
    const cv::Vec3d colours[] = {{110, 40, 30}, {40, 40, 200}, {60, 200, 230}, {70, 140, 40}};
    cv::Mat noise(360, 480, CV_32FC3), out(360, 480, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 2.0);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            // Integer division gives all pixels of a tile the same hash, which makes 24 by 18
            // tiles. The seed takes no part, so prints with different seeds share one layout. The
            // products must be unsigned, since they are meant to wrap.
            const unsigned h = (static_cast<unsigned>(x / 20) * 73856093u) ^ (static_cast<unsigned>(y / 20) * 19349663u);
            // The remainder is at most 10006, so u stays below 1 and the choice below always finds
            // a colour.
            const double u = static_cast<double>((h * 2654435761u) % 10007u) / 10007.0;
            // The limits are cumulative and give the four colours nominal shares of 40, 25, 20 and
            // 15 %. For example, u = 0.7 passes the first two limits and picks colour 2.
            const int k = u < 0.4 ? 0 : u < 0.65 ? 1 : u < 0.85 ? 2 : 3;
            cv::Vec3d c = colours[k];
            // Only the green tiles shift, so a mean over the whole picture sees roughly 15 % of
            // the change while the green itself takes all of it.
            if (k == 3) c[0] += blue;
            for (int ch = 0; ch < 3; ++ch)
                out.at<cv::Vec3b>(y, x)[ch] = cv::saturate_cast<uchar>(c[ch] + noise.at<cv::Vec3f>(y, x)[ch]);
        }
    return out;
}

/// Session ids, report ids (with their "_2" within one second), dates, times and the sizes
/// they move, which differ between any two runs.
std::string masked(std::string text) {
    // The array is static so that the expressions are compiled once, not for each text. The blanks
    // come last, so that runs of different length around the replaced values compare equal; line
    // breaks are kept.
    static const std::pair<std::regex, const char*> masks[] = {
        {std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"), "<SID>"},
        {std::regex("TNTR_\\d{6}_\\d{6}(_\\d+)?"), "<RID>"},
        {std::regex("\\d{4}-\\d{2}-\\d{2}|\\d{2}[./]\\d{2}[./]\\d{4}"), "<DATE>"},
        {std::regex("\\d{2}:\\d{2}(:\\d{2})?"), "<TIME>"},
        {std::regex("\\d+\\.\\d+ (KB|MB)"), "<SIZE>"},
        {std::regex("[ \\t]+"), " "}};
    // Each mask works on the result of the one before, in array order. A report id such as
    // TNTR_123456_123456_2 goes as a whole, its suffix included.
    for (const auto& [rx, with] : masks) text = std::regex_replace(text, rx, with);
    return text;
}

/// The files an analysis wrote into `dir` by name without its report id: the reply, masked,
/// the PDFs' text, masked, and every picture's bytes.
std::map<std::string, std::string> written(const fs::path& dir) {
    // A directory is listed in no fixed order; keying by name lets two folders be compared entry
    // by entry.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        // Names are masked as well, since a file named after its report id would otherwise find no
        // partner in the other folder.
        const std::string name = masked(e.path().filename().string());
        // The reply must match as text once ids and times are gone. A file that cannot be read
        // counts as empty.
        if (name == "reply.json") out[name] = masked(read_file(e.path()).value_or(""));
        else if (e.path().extension() == ".pdf") out[name] = masked(test_pdf::pdf_raw_text(e.path()));
        else out[name] = read_file(e.path()).value_or("");
    }
    return out;
}

// Runs the built command-line program as a child process on a fresh folder for each test. The
// folder holds four pieces: a sample, the same sample with a colour cast, the same sample shifted,
// and a text file that cannot be read as a picture. Tests write their output under the same
// folder, so one removal clears everything.
class BatchCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random part of the name keeps tests that run at the same time out of each other's
        // files.
        dir_ = fs::temp_directory_path() / ("tintora-batch-" + uuid_v4());
        fs::create_directories(dir_ / "pieces");
        ref_ = project_dir() / "static" / "READYTOTEST" / "1.png";
        const fs::path sample = project_dir() / "static" / "READYTOTEST" / "2.png";
        const cv::Mat s = cv::imread(sample.string());
        // The prefixes a_ to d_ fix the alphabetical order, which the tests rely on when they
        // match CSV rows and numbered output folders to pieces.
        fs::copy_file(sample, dir_ / "pieces" / "a_sample.png");
        cv::Mat cast;
        cv::add(s, cv::Scalar(0, 4, 14), cast);  // warmer: more red, a little green
        cv::imwrite((dir_ / "pieces" / "b_cast.png").string(), cast);
        cv::Mat shifted;
        // The matrix maps (x, y) to (x + 5, y + 3): what was at (10, 10) lands at (15, 13).
        const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, 5, 0, 1, 3);
        // The uncovered strip of five columns and three rows is filled with mirrored picture; a
        // black border would itself count as a colour difference.
        cv::warpAffine(s, shifted, m, s.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        cv::imwrite((dir_ / "pieces" / "c_shifted.png").string(), shifted);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the program starts.
        std::ofstream(dir_ / "pieces" / "d_notes.txt") << "not a picture\n";
        // Child processes inherit the variable, which keeps the program's own data inside this
        // test's folder and away from the user's.
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Gives the program's exit code, or -1 when the command did not end normally, a value that no
    // test expects.
    static int run(const std::string& args) {
        // The shell splits the arguments, so one string can carry many options, but a path in it
        // must not contain blanks.
        const std::string cmd = fs::path(TINTORA_BINARY_DIR).string() + "/src/tintora " + args +
                                " > /dev/null 2>&1";
        // std::system returns a wait status, not the exit code, so it has to be unpacked before it
        // can be compared with 0, 1 or 2.
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    /// Minimal RFC 4180 reader: quoted fields with doubled quotes, CRLF records.
    static std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
        // Starting with one row of one empty field means there is always a current field to append
        // to.
        std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
        bool quoted = false;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (quoted) {
                // Two quotes inside a quoted field stand for one, and the second is skipped here;
                // otherwise it would close the field. Commas and line ends inside quotes are
                // ordinary text.
                if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') rows.back().back() += text[++i];
                else if (c == '"') quoted = false;
                else rows.back().back() += c;
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                // A comma opens the next field at once, so a record ending in a comma keeps its
                // empty last field. The column counts depend on this when the error is empty.
                rows.back().emplace_back();
            } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                // Only CR followed by LF ends a record. A bare LF becomes part of a field, so a
                // file with the wrong line ends fails the row counts.
                ++i;
                rows.emplace_back(1);
            } else {
                rows.back().back() += c;
            }
        }
        // The CRLF after the last record opens a row that holds nothing, which is dropped. Empty
        // text thus gives no rows, and the size checks catch a missing file.
        if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
        return rows;
    }

    fs::path dir_, ref_;
};

}  // namespace

TEST_F(BatchCommand, AnalysesEveryPieceLikeSingleRunsAndKeepsGoingPastAFailure) {
    // One unreadable piece among four still leaves exit code 0. With two jobs the pieces may
    // finish in any order, but the rows must follow the input.
    ASSERT_EQ(run("batch --ref " + ref_.string() + " --samples-dir " + (dir_ / "pieces").string() +
                  " --seed 7 --jobs 2 --out " + (dir_ / "out").string()),
              0);
    const auto csv = parse_csv(read_file(dir_ / "out" / "batch.csv").value_or(""));
    // One header and four pieces, the failed one included; the checks below index the rows, so a
    // wrong count has to stop the test.
    ASSERT_EQ(csv.size(), 5u);
    EXPECT_EQ(csv[0], (std::vector<std::string>{"piece", "file", "decision", "color_status",
                                                "color_score", "pattern_status", "pattern_score",
                                                "mean_de00", "mean_de_cmc", "shade_number",
                                                "shade_group", "report_id", "error"}));
    const Json batch = Json::parse(read_file(dir_ / "out" / "batch.json").value_or("{}"));
    ASSERT_EQ(batch["pieces"].size(), 4u);
    EXPECT_EQ(batch["reference"], "1.png");

    const char* files[] = {"a_sample.png", "b_cast.png", "c_shifted.png"};
    for (int i = 0; i < 3; ++i) {
        // Row 0 is the header, so piece i is in row i + 1, and pieces are numbered from 1.
        const auto& row = csv[i + 1];
        ASSERT_EQ(row.size(), 13u);
        EXPECT_EQ(row[0], std::to_string(i + 1));
        EXPECT_EQ(row[1], files[i]);
        EXPECT_EQ(row[12], "") << row[12];
        EXPECT_FALSE(row[10].empty());  // a shade group
        // The same piece alone, with the same seed, gives the same numbers.
        const fs::path single = dir_ / ("single" + std::to_string(i));
        ASSERT_EQ(run("analyze --ref " + ref_.string() + " --sample " +
                      (dir_ / "pieces" / files[i]).string() + " --seed 7 --out " + single.string()),
                  0);
        const Json reply = Json::parse(read_file(single / "reply.json").value_or("{}"));
        const Json& piece = batch["pieces"][i];
        EXPECT_EQ(piece["decision"], reply["decision"]) << files[i];
        EXPECT_EQ(piece["color_status"], reply["color_status"]) << files[i];
        EXPECT_EQ(piece["mean_de00"], reply["mean_de00"]) << files[i];
        // The batch holds the score rounded to two decimals, the reply in full, so the reply's is
        // rounded the same way: 97.4567 becomes 97.46.
        EXPECT_DOUBLE_EQ(piece["color_score"].get<double>(),
                         std::round(reply["color_score"].get<double>() * 100) / 100)
            << files[i];
        // Each piece has a folder named by its three-digit number and file stem, such as
        // 001_a_sample. The fixed "00" suits numbers below ten.
        EXPECT_TRUE(fs::exists(dir_ / "out" / ("00" + std::to_string(i + 1) + "_" +
                                               fs::path(files[i]).stem().string()) /
                               "reply.json"));
    }
    // The failed piece keeps its row and its place, with the reason in the last column and no
    // decision.
    EXPECT_EQ(csv[4][1], "d_notes.txt");
    EXPECT_EQ(csv[4][12], "Invalid sample image format");
    EXPECT_EQ(csv[4][2], "");

    const std::string summary = test_pdf::pdf_text(dir_ / "out" / "batch_summary_EN.pdf");
    for (const char* text : {"Batch Summary", "a_sample.png", "d_notes.txt", "Color Differences of the Pieces"})
        EXPECT_NE(summary.find(text), std::string::npos) << text;
}

TEST_F(BatchCommand, EachPieceWritesWhatItsOwnAnalysisWritesWithAlignmentOnAndOff) {
    // The reference is analysed once for the batch; each piece's files must be those of the
    // pair analysed alone, also where alignment moves the pictures.
    const char* files[] = {"a_sample.png", "c_shifted.png"};
    // The first mode leaves the pictures where they are, the second moves them, so both paths
    // through the shared reference are covered.
    for (const char* mode : {"direct", "ai_smart_match"}) {
        SCOPED_TRACE(mode);
        const std::string tag = mode;
        const fs::path settings = dir_ / ("align_" + tag + ".json");
        std::ofstream(settings) << Json{{"alignment_mode", mode}, {"sections", {{"glcm", true}}}}.dump();
        const fs::path out = dir_ / ("out_" + tag);
        // One --samples takes several paths, and their order gives the numbers of the output
        // folders.
        ASSERT_EQ(run("batch --ref " + ref_.string() + " --samples " + (dir_ / "pieces" / files[0]).string() +
                      " " + (dir_ / "pieces" / files[1]).string() + " --settings " + settings.string() +
                      " --seed 7 --jobs 2 --out " + out.string()),
                  0);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(files[i]);
            const fs::path alone = dir_ / ("alone_" + tag + std::to_string(i));
            ASSERT_EQ(run("analyze --ref " + ref_.string() + " --sample " + (dir_ / "pieces" / files[i]).string() +
                          " --settings " + settings.string() + " --seed 7 --out " + alone.string()),
                      0);
            const fs::path piece = out / ("00" + std::to_string(i + 1) + "_" + fs::path(files[i]).stem().string());
            const auto expected = written(alone), got = written(piece);
            // Without this floor, a folder that is empty or nearly so would let the loop below
            // pass having compared almost nothing.
            ASSERT_GT(expected.size(), 10u);
            for (const auto& [name, content] : expected) {
                // This must stop the test, because at() on a missing name throws.
                ASSERT_TRUE(got.count(name)) << name;
                // Compared as a plain truth value so that a mismatch prints the file's name, not
                // the bytes of two pictures.
                EXPECT_TRUE(got.at(name) == content) << name;
            }
            // Every expected name was found, so equal counts rule out extra files in the batch's
            // folder.
            EXPECT_EQ(got.size(), expected.size());
            const Json reply = Json::parse(read_file(alone / "reply.json").value_or("{}"));
            // Shows that the mode took effect: without it, both passes could compare unaligned
            // results and still agree.
            EXPECT_EQ(reply["alignment_metrics"].value("applied", false), tag != "direct");
        }
    }
}

TEST_F(BatchCommand, FailsOnlyWhenEveryPieceFails) {
    // One file is not a picture and the other does not exist. The exit code is 1, yet the table is
    // still written with a row for each.
    EXPECT_EQ(run("batch --ref " + ref_.string() + " --samples " +
                  (dir_ / "pieces" / "d_notes.txt").string() + " " + (dir_ / "missing.png").string() +
                  " --out " + (dir_ / "out").string()),
              1);
    const auto csv = parse_csv(read_file(dir_ / "out" / "batch.csv").value_or(""));
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_EQ(csv[2][12], "Cannot read missing.png");
    // A wrong command line gives 2, which sets it apart from a batch that ran and failed. The last
    // case leaves --samples without a path, since --out follows directly.
    for (const char* bad : {"--seed x", "--jobs 0", "--samples"})
        EXPECT_EQ(run("batch --ref " + ref_.string() + " " + bad + " --out " + (dir_ / "o2").string()), 2)
            << bad;
}

TEST_F(BatchCommand, ShadeWithinEachPieceInTheLastTwoColumns) {
    const fs::path rolls = dir_ / "rolls";
    fs::create_directories(rolls);
    // Standard and pieces use different seeds, so even the even roll differs from the standard by
    // its noise.
    cv::imwrite((dir_ / "standard.png").string(), roll(1, [](int, int) { return false; }));
    cv::imwrite((rolls / "a_even.png").string(), roll(2, [](int, int) { return false; }));
    // The outer thirds are brighter and the middle 160 columns are not, so the shade varies across
    // the width while every row is alike.
    cv::imwrite((rolls / "b_listing.png").string(), roll(3, [](int x, int) { return x < 160 || x >= 320; }));
    // The top 72 of 360 rows, one fifth, are brighter over the full width, so the shade varies
    // only along the length.
    cv::imwrite((rolls / "c_ending.png").string(), roll(4, [](int, int y) { return y < 72; }));
    std::ofstream(rolls / "d_notes.txt") << "not a picture\n";
    // Asking for this section is what adds the two columns after the usual 13.
    std::ofstream(dir_ / "shade.json") << R"({"sections": {"uniformity": true}})";
    ASSERT_EQ(run("batch --ref " + (dir_ / "standard.png").string() + " --samples-dir " + rolls.string() +
                  " --settings " + (dir_ / "shade.json").string() + " --seed 3 --out " + (dir_ / "out").string()),
              0);
    const auto csv = parse_csv(read_file(dir_ / "out" / "batch.csv").value_or(""));
    ASSERT_EQ(csv.size(), 5u);
    ASSERT_EQ(csv[0].size(), 15u);
    EXPECT_EQ(csv[0][12], "error");
    EXPECT_EQ(csv[0][13], "listing_de");
    EXPECT_EQ(csv[0][14], "ending_de");
    const Json batch = Json::parse(read_file(dir_ / "out" / "batch.json").value_or("{}"));
    struct Expect {
        const char* stem;
        bool listing_over, ending_over;  ///< above the tolerance of 1.0
    };
    const Expect pieces[] = {{"a_even", false, false}, {"b_listing", true, false}, {"c_ending", false, true}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(pieces[i].stem);
        const auto& row = csv[i + 1];
        ASSERT_EQ(row.size(), 15u);
        // stod throws on an empty field, so a piece without figures cannot pass unnoticed.
        const double listing = std::stod(row[13]), ending = std::stod(row[14]);
        // Comparing truth values checks both directions: a figure must exceed the tolerance where
        // expected and stay within it elsewhere.
        EXPECT_EQ(listing > 1.0, pieces[i].listing_over) << listing;
        EXPECT_EQ(ending > 1.0, pieces[i].ending_over) << ending;
        // The row holds the piece's own reply's figures.
        const Json reply = Json::parse(
            read_file(dir_ / "out" / ("00" + std::to_string(i + 1) + "_" + pieces[i].stem) / "reply.json")
                .value_or("{}"));
        const Json& piece = batch["pieces"][i];
        EXPECT_DOUBLE_EQ(piece["listing_de"].get<double>(), reply["uniformity"]["listing_de"].get<double>());
        EXPECT_DOUBLE_EQ(piece["ending_de"].get<double>(), reply["uniformity"]["ending_de"].get<double>());
        // The table is text, so its figure is compared with the JSON one within a small margin
        // instead of exactly.
        EXPECT_NEAR(listing, piece["listing_de"].get<double>(), 1e-9);
    }
    // The piece that could not be read has no figures, but keeps its columns.
    ASSERT_EQ(csv[4].size(), 15u);
    EXPECT_EQ(csv[4][12], "Invalid sample image format");
    EXPECT_EQ(csv[4][13], "");
    EXPECT_EQ(csv[4][14], "");
}

TEST_F(BatchCommand, PrintModeGivesEachPieceTheVerdictOfItsWorstColour) {
    const fs::path pieces = dir_ / "prints";
    fs::create_directories(pieces);
    cv::imwrite((dir_ / "standard.png").string(), print(1, 0.0));
    cv::imwrite((pieces / "a_same.png").string(), print(2, 0.0));
    cv::imwrite((pieces / "b_drifted.png").string(), print(3, blue_for(3.0)));  // the green moved by ΔE00 3
    // The limits for the colour difference are 1.0 and 2.0, so a green moved by 3 fails by itself,
    // while its share of about 15 % adds only some 0.45 to a mean.
    Json settings{{"thresholds", default_thresholds()}, {"global_threshold_de", 2.0},
                  {"pattern_scoring_method", "ssim"},
                  // Solid mode measures the whole region in equal cells.
                  {"sampling_mode", "grid"}, {"region_count", 16}};
    settings["thresholds"]["pass"] = 1.0;
    settings["thresholds"]["conditional"] = 2.0;
    // SSIM never falls to -100, so the pattern passes for every piece and colour alone decides the
    // verdict.
    settings["thresholds"]["Structural SSIM"] = {{"pass", -100.0}, {"conditional", -100.0}};
    // The mean over the region does not reject the drifted piece; colour by colour it fails.
    struct Mode {
        const char* mode;
        bool drifted_fails;
    };
    for (const Mode m : {Mode{"solid", false}, Mode{"print", true}}) {
        SCOPED_TRACE(m.mode);
        // Only this key changes between the passes; the settings file is overwritten, and each
        // mode has its own output folder.
        settings["color_mode"] = m.mode;
        const fs::path out = dir_ / (std::string("out_") + m.mode);
        std::ofstream(dir_ / "print.json") << settings.dump();
        ASSERT_EQ(run("batch --ref " + (dir_ / "standard.png").string() + " --samples-dir " + pieces.string() +
                      " --settings " + (dir_ / "print.json").string() + " --seed 3 --out " + out.string()),
                  0);
        const auto csv = parse_csv(read_file(out / "batch.csv").value_or(""));
        ASSERT_EQ(csv.size(), 3u);
        EXPECT_EQ(csv[0].size(), 13u) << "no shade columns unless asked for";
        EXPECT_EQ(csv[1][3], "PASS");
        // Solid mode only has to avoid FAIL, so a conditional result is accepted there as well.
        EXPECT_EQ(csv[2][3] == "FAIL", m.drifted_fails) << csv[2][3];
        const Json batch = Json::parse(read_file(out / "batch.json").value_or("{}"));
        EXPECT_FALSE(batch["pieces"][1].contains("listing_de"));
        const Json reply =
            Json::parse(read_file(out / "002_b_drifted" / "reply.json").value_or("{}"));
        EXPECT_EQ(reply["color_status"], csv[2][3]);
        if (!m.drifted_fails) {
            EXPECT_FALSE(reply.contains("print_colors"));
            continue;
        }
        // The piece's own reply lists the colours: the drifted one alone fails.
        ASSERT_EQ(reply["print_colors"].size(), 4u);
        int failed = 0;
        // Each comparison adds 0 or 1, so the sum counts the failing colours; the other three must
        // not be pulled down by the green.
        for (const Json& c : reply["print_colors"]) failed += c["status"] == "FAIL";
        EXPECT_EQ(failed, 1);
        // One failed colour is enough to reject the piece, although its pattern passes.
        EXPECT_EQ(batch["pieces"][1]["decision"], "REJECT");
    }
}

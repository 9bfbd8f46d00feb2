// `tintora batch`: one standard against many pieces, from the command line.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "support/pdf_read.hpp"

using namespace tintora;
namespace fs = std::filesystem;

namespace {

class BatchCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tintora-batch-" + uuid_v4());
        fs::create_directories(dir_ / "pieces");
        ref_ = project_dir() / "static" / "READYTOTEST" / "1.png";
        const fs::path sample = project_dir() / "static" / "READYTOTEST" / "2.png";
        const cv::Mat s = cv::imread(sample.string());
        fs::copy_file(sample, dir_ / "pieces" / "a_sample.png");
        cv::Mat cast;
        cv::add(s, cv::Scalar(0, 4, 14), cast);  // warmer: more red, a little green
        cv::imwrite((dir_ / "pieces" / "b_cast.png").string(), cast);
        cv::Mat shifted;
        const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, 5, 0, 1, 3);
        cv::warpAffine(s, shifted, m, s.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        cv::imwrite((dir_ / "pieces" / "c_shifted.png").string(), shifted);
        std::ofstream(dir_ / "pieces" / "d_notes.txt") << "not a picture\n";
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static int run(const std::string& args) {
        const std::string cmd = fs::path(TINTORA_BINARY_DIR).string() + "/src/tintora " + args +
                                " > /dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    /// Minimal RFC 4180 reader: quoted fields with doubled quotes, CRLF records.
    static std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
        std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
        bool quoted = false;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (quoted) {
                if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') rows.back().back() += text[++i];
                else if (c == '"') quoted = false;
                else rows.back().back() += c;
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                rows.back().emplace_back();
            } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
                rows.emplace_back(1);
            } else {
                rows.back().back() += c;
            }
        }
        if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
        return rows;
    }

    fs::path dir_, ref_;
};

}  // namespace

TEST_F(BatchCommand, AnalysesEveryPieceLikeSingleRunsAndKeepsGoingPastAFailure) {
    ASSERT_EQ(run("batch --ref " + ref_.string() + " --samples-dir " + (dir_ / "pieces").string() +
                  " --seed 7 --jobs 2 --out " + (dir_ / "out").string()),
              0);
    const auto csv = parse_csv(read_file(dir_ / "out" / "batch.csv").value_or(""));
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
        EXPECT_DOUBLE_EQ(piece["color_score"].get<double>(),
                         std::round(reply["color_score"].get<double>() * 100) / 100)
            << files[i];
        EXPECT_TRUE(fs::exists(dir_ / "out" / ("00" + std::to_string(i + 1) + "_" +
                                               fs::path(files[i]).stem().string()) /
                               "reply.json"));
    }
    EXPECT_EQ(csv[4][1], "d_notes.txt");
    EXPECT_EQ(csv[4][12], "Invalid sample image format");
    EXPECT_EQ(csv[4][2], "");

    const std::string summary = test_pdf::pdf_text(dir_ / "out" / "batch_summary_EN.pdf");
    for (const char* text : {"Batch Summary", "a_sample.png", "d_notes.txt", "Color Differences of the Pieces"})
        EXPECT_NE(summary.find(text), std::string::npos) << text;
}

TEST_F(BatchCommand, FailsOnlyWhenEveryPieceFails) {
    EXPECT_EQ(run("batch --ref " + ref_.string() + " --samples " +
                  (dir_ / "pieces" / "d_notes.txt").string() + " " + (dir_ / "missing.png").string() +
                  " --out " + (dir_ / "out").string()),
              1);
    const auto csv = parse_csv(read_file(dir_ / "out" / "batch.csv").value_or(""));
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_EQ(csv[2][12], "Cannot read missing.png");
    for (const char* bad : {"--seed x", "--jobs 0", "--samples"})
        EXPECT_EQ(run("batch --ref " + ref_.string() + " " + bad + " --out " + (dir_ / "o2").string()), 2)
            << bad;
}

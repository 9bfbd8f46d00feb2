// The `tintora` program as a shell runs it: what goes to standard output, what to standard
// error, and the exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/analysis_settings.hpp"

#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"

using namespace tintora;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    int exit = -1;
    std::string out, err;
};

class CommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tintora-cli-" + uuid_v4());
        fs::create_directories(dir_);
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ref_ = project_dir() / "static" / "READYTOTEST" / "1.png";
        sample_ = project_dir() / "static" / "READYTOTEST" / "2.png";
    }
    void TearDown() override { fs::remove_all(dir_); }

    /// `shell` goes before the command (such as "umask 022;").
    Outcome run(const std::string& args, const std::string& shell = "") const {
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        const std::string cmd = shell + (fs::path(TINTORA_BINARY_DIR) / "src" / "tintora").string() + " " +
                                args + " > '" + out.string() + "' 2> '" + err.string() + "'";
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out).value_or(""),
                read_file(err).value_or("")};
    }
    fs::path write(const std::string& name, const std::string& text) const {
        const fs::path p = dir_ / name;
        std::ofstream(p) << text;
        return p;
    }
    std::string pair() const { return "--ref '" + ref_.string() + "' --sample '" + sample_.string() + "'"; }

    fs::path dir_, ref_, sample_;
};

}  // namespace

TEST_F(CommandLine, HelpOfEveryCommandGoesToStandardOutput) {
    for (const char* cmd : {"serve", "analyze", "calibrate", "thesis", "batch", "db"}) {
        for (const char* flag : {"--help", "-h"}) {
            const Outcome o = run(std::string(cmd) + " " + flag);
            EXPECT_EQ(o.exit, 0) << cmd << " " << flag;
            EXPECT_EQ(o.out.rfind(std::string("usage: tintora ") + cmd, 0), 0u) << o.out;
            EXPECT_EQ(o.err, "") << cmd;
        }
    }
    // Help after other options still answers with help, not a complaint about them.
    EXPECT_EQ(run("batch --ref x.png --help").exit, 0);
    const Outcome all = run("--help");
    EXPECT_EQ(all.exit, 0);
    for (const char* cmd : {"serve", "analyze", "calibrate", "thesis", "batch"})
        EXPECT_NE(all.out.find(std::string("tintora ") + cmd), std::string::npos) << cmd;
    // A mistake still prints the usage on standard error and exits 2.
    const Outcome wrong = run("batch --frobnicate");
    EXPECT_EQ(wrong.exit, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.err.find("usage: tintora batch"), std::string::npos) << wrong.err;
}

// The image codecs and what they bring are opened when a picture is first read or written,
// not at every start; an analysis still reads and writes its pictures.
TEST_F(CommandLine, ImageCodecsAreLoadedOnFirstUse) {
    const Outcome help = run("--help", "LD_DEBUG=libs ");
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.err.find("libopencv_core"), std::string::npos) << help.err.substr(0, 400);
    EXPECT_EQ(help.err.find("libopencv_imgcodecs"), std::string::npos);
    EXPECT_EQ(help.err.find("libgdal"), std::string::npos);
    const Outcome single = run("analyze --single --sample '" + sample_.string() + "' --seed 3 --out '" +
                               (dir_ / "out").string() + "'", "LD_DEBUG=libs ");
    EXPECT_EQ(single.exit, 0) << single.err.substr(single.err.size() > 2000 ? single.err.size() - 2000 : 0);
    EXPECT_NE(single.err.find("libopencv_imgcodecs"), std::string::npos);
    EXPECT_FALSE(Json::parse(read_file(dir_ / "out" / "reply.json").value_or("{}")).contains("error"));
}

TEST_F(CommandLine, PartialSettingsMergeOverTheDefaultsAndTheLogGoesToStandardError) {
    // One key changed, the verdict bounds left to the defaults.
    const fs::path settings = write("partial.json", R"({"report_lang": "tr", "operator": "Ayşe"})");
    const Outcome o = run("analyze " + pair() + " --settings '" + settings.string() + "' --out '" +
                          (dir_ / "out").string() + "'");
    ASSERT_EQ(o.exit, 0) << o.err;
    // Standard output holds the results alone; the stage timings and other log lines are on
    // standard error.
    EXPECT_NE(o.out.find("Decision: "), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("[Analysis]"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("[Analysis]"), std::string::npos) << o.err;
    const Json reply = Json::parse(read_file(dir_ / "out" / "reply.json").value_or("null"));
    EXPECT_EQ(reply["operator"], "Ayşe");
    EXPECT_EQ(reply["fn_full"].get<std::string>().substr(reply["fn_full"].get<std::string>().size() - 7),
              "_TR.pdf");
}

TEST_F(CommandLine, FilesOfTheWrongShapeAreRefusedWithTheirPathAndReason) {
    struct Case {
        const char* option;
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"--region", R"({"type": "rect", "x": 1, "y": 2, "w": 30, "h": 40})", "needs 'width'"},
        {"--region", R"({"type": "square", "x": 1, "y": 2, "width": 3, "height": 4})", "'type' must be"},
        {"--region", R"({"x": 1, "y": 2, "width": "wide", "height": 4})", "'width' must be a number"},
        {"--region", R"({"type": "full", "use_crop": "yes"})", "'use_crop' must be true or false"},
        {"--region", R"([1, 2, 3, 4])", "must be a JSON record"},
        {"--region", "{x: 1", "not valid JSON"},
        {"--settings", R"(["report_lang", "tr"])", "must be a JSON record"},
        {"--settings", "{", "not valid JSON"},
    };
    for (const Case& c : cases) {
        const fs::path file = write("given.json", c.text);
        const Outcome o = run("analyze " + pair() + " " + c.option + " '" + file.string() +
                              "' --out '" + (dir_ / "refused").string() + "'");
        EXPECT_EQ(o.exit, 1) << c.text;
        EXPECT_NE(o.err.find(file.string()), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(c.reason), std::string::npos) << c.text << ": " << o.err;
        EXPECT_FALSE(fs::exists(dir_ / "refused" / "reply.json")) << c.text;
    }
    // A region of the right shape is taken.
    const fs::path region = write("region.json",
                                  R"({"type": "circle", "x": 10, "y": 10, "width": 120, "height": 120, "use_crop": true})");
    const Outcome ok = run("analyze " + pair() + " --region '" + region.string() + "' --out '" +
                           (dir_ / "ok").string() + "'");
    EXPECT_EQ(ok.exit, 0) << ok.err;
}

TEST_F(CommandLine, TheReportsAskedForFollowTheUmaskOfTheShell) {
    for (const char* mask : {"022", "077"}) {
        SCOPED_TRACE(mask);
        const fs::path out = dir_ / (std::string("out-") + mask);
        const Outcome o = run("analyze " + pair() + " --out '" + out.string() + "'",
                              std::string("umask ") + mask + "; ");
        ASSERT_EQ(o.exit, 0) << o.err;
        const Json reply = Json::parse(read_file(out / "reply.json").value_or("null"));
        const bool open = std::string(mask) == "022";
        auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
        using fs::perms;
        const perms file = open ? perms::owner_read | perms::owner_write | perms::group_read | perms::others_read
                                : perms::owner_read | perms::owner_write;
        EXPECT_EQ(mode(out), open ? file | perms::owner_exec | perms::group_exec | perms::others_exec
                                  : file | perms::owner_exec);
        for (const char* key : {"fn_full", "fn_color", "fn_receipt"})
            EXPECT_EQ(mode(out / reply[key].get<std::string>()), file) << key;
        EXPECT_EQ(mode(out / "reply.json"), file);
    }
}

TEST_F(CommandLine, TheHistoryKeepsPhotographsAsJpegAndChartsLossless) {
    // Larger than every placed picture needs, so the stored pictures are what a 12-megapixel
    // pair gives; every section on, with the window's verdict bounds.
    for (const auto& [name, from] : {std::pair{"ref.png", ref_}, std::pair{"sam.png", sample_}}) {
        cv::Mat big;
        cv::resize(cv::imread(from.string()), big, cv::Size(2000, 1500), 0, 0, cv::INTER_CUBIC);
        ASSERT_TRUE(cv::imwrite((dir_ / name).string(), big));
    }
    Json sections = Json::object();
    for (const SectionSpec& s : section_table()) sections[s.key] = true;
    Json thresholds = {{"pass", 2.0}, {"conditional", 5.0}};
    for (const char* m : {"Structural SSIM", "Gradient Similarity", "Phase Correlation", "Structural Match"})
        thresholds[m] = {{"pass", 85.0}, {"conditional", 70.0}};
    const fs::path settings =
        write("every.json", Json{{"sections", sections}, {"thresholds", thresholds}}.dump());
    const Outcome o = run("analyze --ref '" + (dir_ / "ref.png").string() + "' --sample '" +
                          (dir_ / "sam.png").string() + "' --seed 7 --settings '" +
                          settings.string() + "' --out '" + (dir_ / "out").string() + "'");
    ASSERT_EQ(o.exit, 0) << o.err;

    std::uintmax_t kept = 0;
    fs::path merged;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "data" / "tintora" / "history")) {
        if (!e.is_regular_file()) continue;
        kept += e.file_size();
        const std::string name = e.path().filename().string();
        if (name.find("_AYARLAR_") == std::string::npos) merged = e.path();
    }
    ASSERT_FALSE(merged.empty());
    // 7.97 MB when the photographs and map figures were stored lossless, 4.4 MB with the map
    // figures at 300 dpi and every part's pictures apart; 1.9 MB now (1.99 MB at 12 MP).
    EXPECT_LE(kept, 2'000'000u) << kept;

    const Outcome list = [&] {
        Outcome r;
        const std::string cmd = "pdfimages -list '" + merged.string() + "'";
        FILE* p = popen(cmd.c_str(), "r");
        char buf[4096];
        while (p && fgets(buf, sizeof buf, p)) r.out += buf;
        r.exit = p ? pclose(p) : -1;
        return r;
    }();
    ASSERT_EQ(list.exit, 0);
    // page num type width height color comp bpc enc interp object id x-ppi y-ppi size ratio
    const std::regex row(R"(^\s*\d+\s+\d+\s+image\s+(\d+)\s+(\d+)\s+\S+\s+\d+\s+\d+\s+(\S+)\s+\S+\s+(\d+)\s+\d+\s+(\d+)\s+(\d+)\s)");
    int photographs = 0, inputs = 0, mark_layers = 0, lossless_charts = 0;
    std::set<std::string> logos, input_objects;  // object numbers
    std::istringstream in(list.out);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        const int w = std::stoi(m[1]), h = std::stoi(m[2]), xppi = std::stoi(m[5]),
                  yppi = std::stoi(m[6]);
        if (w == 150 && h == 75) logos.insert(m[4]);
        const bool jpeg = m[3] == "jpeg";
        if (xppi == 200 && yppi == 200 && !jpeg) {
            ++mark_layers;  // the sampling circles over the colour part's photographs
        } else if (xppi == 200 && yppi == 200) {
            // The photograph class: the inputs, the overlays, the difference maps, the map
            // figures and the Fourier spectrum.
            ++photographs;
            if (w == 640 && h == 480) {
                ++inputs;
                input_objects.insert(m[4]);
            }
        } else if (!jpeg && w > 1000) {
            ++lossless_charts;
        }
    }
    EXPECT_EQ(photographs, 14) << list.out;
    EXPECT_EQ(mark_layers, 2) << list.out;
    EXPECT_EQ(inputs, 4) << list.out;  // reference and sample in the colour and pattern parts,
    EXPECT_EQ(input_objects.size(), 2u) << list.out;  // each stored once
    EXPECT_GE(lossless_charts, 5) << list.out;
    EXPECT_EQ(logos.size(), 1u) << list.out;  // drawn on every page, stored once
}

/*
 * Sends real HTTP requests to the alignment routes on a loopback server that all tests of the
 * suite share. They cover the list of modes, the preview with its error replies and cropping, and
 * the calibration report, which is written as a PDF to the upload folder. The server is started
 * once before the first test and stopped after the last, while each test makes its own pictures
 * and client. Tests that create a PDF find it through the session id in the reply and delete it
 * again.
 */
#include "service/alignment_routes.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "alignment/fixtures.hpp"
#include "service/service.hpp"

namespace tintora::service {
namespace {

namespace fs = std::filesystem;
using alignment::testing::decode_base64_png;
using alignment::testing::png_bytes;
using alignment::testing::texture;

// The studio routes on a real server bound to a free loopback port.
class AlignmentRoutes : public ::testing::Test {
  protected:
    // The routes are registered before the server listens. Binding comes first because it yields
    // the free port that the clients need, and listening gets its own thread because that call
    // blocks until the server is stopped.
    static void SetUpTestSuite() {
        server_ = new httplib::Server();
        register_alignment_routes(*server_);
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = new std::thread([] { server_->listen_after_bind(); });
        // Waits for the server loop to come up, for at most 200 × 10 ms = 2 s.
        for (int i = 0; i < 200 && !server_->is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    static void TearDownTestSuite() {
        // The order matters: `stop` lets the blocking listen call return, only then can `join`
        // finish, and the server may be deleted only once the thread no longer uses it.
        server_->stop();
        thread_->join();
        delete thread_;
        delete server_;
    }

    static httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        // Allows up to 60 s for a reply, since the routes process pictures before they answer.
        c.set_read_timeout(60, 0);
        return c;
    }
    // The part is labelled as a PNG whatever its bytes are, so the tests with undecodable data
    // exercise the decoding and not a check of the content type.
    static httplib::MultipartFormData file(const std::string& name, const std::string& bytes) {
        return {name, bytes, name + ".png", "image/png"};
    }
    static httplib::MultipartFormData field(const std::string& name, const std::string& value) {
        return {name, value, "", ""};
    }

    // Static because the suite's set-up runs before any fixture object exists, and because the
    // listening thread's lambda reaches the server without a capture.
    static inline httplib::Server* server_ = nullptr;
    static inline std::thread* thread_ = nullptr;
    static inline int port_ = 0;

    // GoogleTest builds a new fixture for each test, so this pair is made afresh every time. Both
    // are 160 wide and 120 high, which the crop test depends on.
    const cv::Mat ref_ = texture({160, 120}, 50);
    const cv::Mat sample_ = texture({160, 120}, 50);
};

TEST_F(AlignmentRoutes, ModeList) {
    auto res = client().Get("/api/alignment/modes");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const Json body = Json::parse(res->body);
    ASSERT_EQ(body.size(), 1u);
    ASSERT_EQ(body["modes"].size(), 3u);
    // The position in the list is part of what is checked, not just the presence of the modes.
    EXPECT_EQ(body["modes"][0]["id"], "direct");
    EXPECT_EQ(body["modes"][2]["name"], "BESTCH");
}

TEST_F(AlignmentRoutes, PreviewErrors) {
    auto c = client();
    auto missing = c.Post("/api/alignment/preview",
                          httplib::MultipartFormDataItems{file("ref_image", png_bytes(ref_))});
    ASSERT_TRUE(missing);
    // A missing or undecodable picture is answered with 400, while region data that is not valid
    // JSON ends in 500.
    EXPECT_EQ(missing->status, 400);
    EXPECT_EQ(Json::parse(missing->body), Json({{"error", "Both images are required"}}));

    auto garbage = c.Post("/api/alignment/preview",
                          httplib::MultipartFormDataItems{file("ref_image", png_bytes(ref_)),
                                                          file("sample_image", "not a picture")});
    ASSERT_TRUE(garbage);
    EXPECT_EQ(garbage->status, 400);
    EXPECT_EQ(Json::parse(garbage->body), Json({{"error", "Invalid image format"}}));

    auto bad_region = c.Post("/api/alignment/preview", httplib::MultipartFormDataItems{
                                                           file("ref_image", png_bytes(ref_)),
                                                           file("sample_image", png_bytes(sample_)),
                                                           field("region_data", "{oops")});
    ASSERT_TRUE(bad_region);
    EXPECT_EQ(bad_region->status, 500);
    const Json err = Json::parse(bad_region->body);
    ASSERT_EQ(err.size(), 1u);
    // Only the shape is fixed here, a single non-empty `error`, so the wording may change.
    EXPECT_FALSE(err["error"].get<std::string>().empty());
}

TEST_F(AlignmentRoutes, PreviewPerMode) {
    auto c = client();
    struct Case {
        const char* mode;
        size_t previews;
    };
    // An unknown mode is no error: it is answered with 200, its name is echoed, and it brings two
    // previews as "direct" does. Only "bestch" adds a third.
    for (const Case& k : {Case{"direct", 2}, Case{"bestch", 3}, Case{"ai_smart_match", 2},
                          Case{"unknown_mode", 2}}) {
        auto res = c.Post("/api/alignment/preview",
                          httplib::MultipartFormDataItems{file("ref_image", png_bytes(ref_)),
                                                          file("sample_image", png_bytes(sample_)),
                                                          field("mode", k.mode)});
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        const Json body = Json::parse(res->body);
        EXPECT_EQ(body["success"], true);
        EXPECT_EQ(body["mode"], k.mode);
        EXPECT_TRUE(body["metrics"].contains("applied"));
        EXPECT_EQ(body["previews"].size(), k.previews) << k.mode;
        // No region is posted, so the reference preview must keep the full size of the upload.
        EXPECT_EQ(decode_base64_png(body["previews"]["ref_source"]).size(), ref_.size());
    }
}

TEST_F(AlignmentRoutes, PreviewCropsToTheRegion) {
    // The rectangle lies wholly inside the 160 × 120 pictures: it ends at x = 10 + 100 = 110 and y
    // = 20 + 80 = 100. The expected size is therefore exactly 100 × 80, with no clipping at a
    // border.
    const Json region = {{"type", "rect"}, {"x", 10},      {"y", 20},
                         {"width", 100},   {"height", 80}, {"use_crop", true}};
    auto res = client().Post("/api/alignment/preview", httplib::MultipartFormDataItems{
                                                           file("ref_image", png_bytes(ref_)),
                                                           file("sample_image", png_bytes(sample_)),
                                                           field("region_data", region.dump())});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json body = Json::parse(res->body);
    const cv::Mat aligned = decode_base64_png(body["previews"]["aligned"]);
    EXPECT_EQ(aligned.size(), cv::Size(100, 80));
    EXPECT_EQ(aligned.channels(), 3);
}

TEST_F(AlignmentRoutes, CalibrationReportWithoutImages) {
    // The record of tested techniques is enough for a report; neither picture is sent.
    const Json tested = {{"direct", {{"applied", false}, {"processing_time_ms", 12}}}};
    auto res =
        client().Post("/api/alignment/processing-report",
                      httplib::MultipartFormDataItems{field("tested_techniques", tested.dump()),
                                                      field("report_lang", "tr")});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json body = Json::parse(res->body);
    EXPECT_EQ(body["success"], true);
    const std::string id = body["session_id"];
    // The id is "cal_" and 36 characters of hex digits and dashes, the length of a UUID in text
    // form.
    EXPECT_TRUE(std::regex_match(id, std::regex("cal_[0-9a-f-]{36}"))) << id;
    const std::string name = body["filename"];
    EXPECT_TRUE(
        std::regex_match(name, std::regex(R"(Tintora_Calibration_Report_\d{8}_\d{6}\.pdf)")))
        << name;
    // The link carries the session id in its path and the display name in `fn`. On disk the file
    // is named after the id alone.
    EXPECT_EQ(body["download_url"], "/api/download_report/calibration/" + id + "?fn=" + name);
    const fs::path pdf = upload_folder() / (id + "_calibration.pdf");
    EXPECT_TRUE(fs::exists(pdf));
    // The size bound catches a file that was created but left nearly empty.
    EXPECT_GT(fs::file_size(pdf), 1000u);
    // Removed by the test itself, so that repeated runs do not fill the upload folder.
    fs::remove(pdf);

    // With the window's `zone_in_names`, the name says its time is UTC; false keeps the name.
    for (const auto& [posted, pattern] :
         {std::pair{"true", R"(Tintora_Calibration_Report_\d{8}_\d{6}_UTC\.pdf)"},
          std::pair{"false", R"(Tintora_Calibration_Report_\d{8}_\d{6}\.pdf)"}}) {
        // Every post creates a new session with its own PDF, so each pass of the loop deletes the
        // file it caused.
        auto zoned = client().Post("/api/alignment/processing-report",
                                   httplib::MultipartFormDataItems{
                                       field("tested_techniques", tested.dump()),
                                       field("zone_in_names", posted)});
        ASSERT_TRUE(zoned);
        ASSERT_EQ(zoned->status, 200) << zoned->body;
        const Json z = Json::parse(zoned->body);
        EXPECT_TRUE(std::regex_match(z["filename"].get<std::string>(), std::regex(pattern)))
            << posted << ": " << z["filename"];
        EXPECT_EQ(z["download_url"], "/api/download_report/calibration/" +
                                         z["session_id"].get<std::string>() + "?fn=" +
                                         z["filename"].get<std::string>());
        fs::remove(upload_folder() / (z["session_id"].get<std::string>() + "_calibration.pdf"));
    }
}

TEST_F(AlignmentRoutes, CalibrationReportWithImagesAndBadRecords) {
    auto c = client();
    const Json tested = {{"direct", {{"applied", false}}}, {"bestch", {{"applied", false}}}};
    // The sample cannot be decoded, yet the report still succeeds, whereas the preview route
    // refuses the same kind of upload with 400.
    auto ok =
        c.Post("/api/alignment/processing-report",
               httplib::MultipartFormDataItems{
                   file("ref_image", png_bytes(ref_)), file("sample_image", "undecodable"),
                   field("tested_techniques", tested.dump()), field("saved_technique", "bestch")});
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->status, 200) << ok->body;
    fs::remove(upload_folder() /
               (Json::parse(ok->body)["session_id"].get<std::string>() + "_calibration.pdf"));

    // The array is never closed, so parsing the records fails and the reply is a 500 with an
    // `error` field. No PDF name is returned, so there is nothing to remove.
    auto bad = c.Post("/api/alignment/processing-report",
                      httplib::MultipartFormDataItems{field("tested_techniques", "[1, 2")});
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 500);
    EXPECT_TRUE(Json::parse(bad->body).contains("error"));
}

}  // namespace
}  // namespace tintora::service

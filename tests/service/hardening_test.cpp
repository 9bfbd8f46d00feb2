// Hostile and careless requests over real HTTP: each is refused as it should be, and the next
// good analysis still comes through.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "common/cli_args.hpp"
#include "common/json.hpp"
#include "common/net.hpp"
#include "service/admission.hpp"
#include "service/private_folder.hpp"
#include "support/http_reply.hpp"
#include "support/service_harness.hpp"
#include "support/service_suite.hpp"
#include "support/weave.hpp"

using namespace tintora;
using namespace tintora::test_support;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each test sends requests to a running service over a loopback port and compares the exact
// status, and mostly the exact body, with what the case expects. Well-formed forms go through an
// HTTP client, while broken framing is written byte by byte to a socket. The fixture's tests share
// one service and its upload folder, so they compare file counts before and after a request
// instead of expecting an empty folder. Tests that must prepare the temporary folder or the
// process limits first start a service of their own. These default settings are the base that the
// cases alter.
const std::string kSettings = default_settings();

// Starts from a fresh parse of the default settings on each call, so changes made for one case
// don't leak into the next.
std::string settings_with(const Json& extra) { return with_keys(Json::parse(kSettings), extra).dump(); }

// Builds nested JSON objects around the number 1, as in {"a":{"a":1}} for depth 2. The text is
// valid JSON, so a refusal can come from nothing but its depth.
std::string deep_objects(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(static_cast<size_t>(depth), '}');
    return s;
}

// The outer object counts as a level too: depth 64 gives 65 levels, one object around 64 arrays.
// The innermost array is empty, and the text stays valid JSON at any depth.
std::string deep_arrays_in_key(const char* key, int depth) {
    return std::string("{\"") + key + "\": " + std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']') + "}";
}

// Bit-by-bit CRC-32 as PNG uses it: the register starts at all ones and is complemented at the
// end. It needs no table, which is enough for the few bytes of a header chunk.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        // The subtraction turns the lowest bit into a mask: 1 becomes all ones and applies the
        // polynomial, 0 becomes zero and leaves a plain shift.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// PNG stores its integers with the highest byte first, whatever the byte order of the machine. The
// value 13 becomes the bytes 00 00 00 0D.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

/// The head of a PNG that declares `w` x `h` pixels (signature and IHDR chunk; what follows
/// is never read, the size alone must refuse it).
std::string png_head(std::uint32_t w, std::uint32_t h) {
    // The five trailing bytes contain zeros, so their count is given explicitly; without it the
    // string would end at the first zero. Width, height and these five make the 13 data bytes that
    // the length field declares.
    const std::string ihdr = "IHDR" + be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
    // The checksum covers the chunk type and its data but not the length field, which is why the
    // type is kept in the same string as the data. A wrong checksum could get the file refused as
    // damaged before its size mattered.
    return std::string("\x89PNG\r\n\x1a\n") + be32(13) + ihdr + be32(crc32(ihdr));
}

/// The head of a baseline JPEG that declares `w` x `h` pixels.
std::string jpeg_head(std::uint16_t w, std::uint16_t h) {
    // These four bytes and the 16 of the next segment put the frame header at offset 20. A case
    // that inserts stray bytes relies on that offset, so a change of length here must be carried
    // over there.
    std::string s = "\xFF\xD8\xFF\xE0";
    s += std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16);
    // The declared segment length is 0x11, or 17: two length bytes, one for precision, four for
    // the dimensions and ten for the components. Changing one of these parts means changing the
    // length as well.
    s += std::string("\xFF\xC0\x00\x11\x08", 5);
    // JPEG puts the height before the width, the reverse of PNG. Each is two bytes, high byte
    // first: 12000 is 2E E0.
    s += {static_cast<char>(h >> 8), static_cast<char>(h), static_cast<char>(w >> 8),
          static_cast<char>(w)};
    s += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    return s;
}

// A negative result means that no connection was made; raw_exchange then returns an empty reply.
int connect_to(int port) { return connect_loopback(port); }

/// Sends `request` as it is (then half-closes when `hang_up`) and returns everything the
/// service answers until it closes the connection or 20 s pass.
std::string raw_exchange(int port, const std::string& request, bool hang_up = false) {
    // An empty result covers both a failed connection and a service that closes without a word.
    // status_of turns either into 0, so the status check fails with the name of its case.
    const int fd = connect_to(port);
    if (fd < 0) return {};
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Closing just the sending side tells the service that no more bytes will come, while the
    // reply can still be read on the same socket.
    if (hang_up) ::shutdown(fd, SHUT_WR);
    // The limit applies to each wait for data. It keeps a silent service from hanging the test
    // run: the receive call fails, the loop ends and what has arrived so far is returned.
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        out.append(buf, static_cast<size_t>(n));
        // A service that keeps the connection open after its reply would otherwise hold the loop
        // until the timeout.
        if (whole_reply(out)) break;
    }
    ::close(fd);
    return out;
}

// Reads the three digits after "HTTP/1.1 ", which are characters 9 to 11. A reply too short to
// hold them gives 0, which no case expects.
int status_of(const std::string& reply) {
    return reply.size() >= 12 ? std::atoi(reply.substr(9, 3).c_str()) : 0;
}

// The body begins after the first blank line. A reply whose headers never ended yields an empty
// body instead of a piece of header text.
std::string body_of(const std::string& reply) {
    const auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

// The search moves on by one character after a match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

/// Names in `dir` that are not hidden (the temporary names of half-written files are).
std::vector<std::string> visible_files(const fs::path& dir) {
    std::vector<std::string> names;
    // With an error code the iterator doesn't throw. A folder that doesn't exist yet therefore
    // gives an empty list, and a count taken before the first upload is simply 0.
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string()[0] != '.') names.push_back(it->path().filename());
    return names;
}

// The service and the encoded picture pair are static, so they are built once for the suite and
// used by all its tests. What one test uploads is still there for the next.
class HardeningTest : public PairServiceSuite<HardeningTest> {
  protected:
    static void SetUpTestSuite() {
        ServiceRunner::Options options;
        // Two seconds keeps the cases that wait for a read timeout short. The slow-client test
        // depends on this value: it waits 2.5 s before it expects dropped connections, and holds
        // its idle ones for less than 2 s.
        options.read_deadline = 2s;
        start({128, 96}, options);
    }
    static void TearDownTestSuite() { stop(); }
    // The name the service accepts as its own. Raw requests must carry it, because a foreign Host
    // is answered 403 before the part under test would be reached.
    static std::string host() { return "127.0.0.1:" + std::to_string(service_->port()); }
    static fs::path uploads() { return service_->temp_root() / "textile_qc_uploads"; }

    /// A good analysis still comes through.
    static void expect_good_analysis(const std::string& after) {
        // The ASSERT here leaves just this helper, not the calling test, so the remaining cases
        // still run. The text passed in names the request that came before, which points to the
        // one that did the damage.
        auto res = service_->client().Post("/api/analyze", pair_form());
        ASSERT_TRUE(res) << "after " << after;
        EXPECT_EQ(res->status, 200) << "after " << after << ": " << res->body.substr(0, 200);
    }
};

}  // namespace

// The replies are compared as whole strings, so a change of wording, of key order or of spacing in
// an error message breaks this test. The good analysis after each case shows that a refusal left
// the shared service usable.
TEST_F(HardeningTest, RefusedFormsAnswerClearly) {
    const std::string ref = *ref_png_, sample = *sample_png_;
    // 20000 x 20000 is 400 megapixels and 12000 x 12000 is 144, both over the limit of 100. The
    // files themselves are a few dozen bytes, so the size must be judged from the header and not
    // from the upload.
    const std::string big_png = png_head(20000, 20000), big_jpeg = jpeg_head(12000, 12000);
    // Stray bytes before the frame header: the decoder skips them, and so does the check.
    std::string hidden_jpeg = jpeg_head(12000, 12000);
    // Offset 20 is the gap between the first segment and the frame header. Inserting anywhere
    // earlier would damage that segment instead of hiding the header behind stray bytes.
    hidden_jpeg.insert(20, "\x0a\x09\x08");
    // One pixel is far below the minimum of 8 in one direction, while 64 is enough in the other,
    // so a check of the area or of the longer side alone would let it pass.
    const std::string thin = png_bytes(make_uniform({1, 64}, {90, 120, 160}));
    Json too_many_points = Json::array();
    // One point more than the limit of 1000. They run from (0, 0) to (0, 10) with x below 100, all
    // inside the 128 x 96 picture, so that the count is the reason for the refusal.
    for (int i = 0; i < 1001; ++i) too_many_points.push_back({{"x", i % 100}, {"y", i / 100}});
    Json polygon = Json::array();
    // Again one over the limit, here 10000. The points go out as two-element arrays, unlike the
    // sampling points with their x and y keys.
    for (int i = 0; i < 10001; ++i) polygon.push_back({i % 100, i / 100});
    const std::string polygon_region =
        Json{{"type", "polygon"}, {"use_crop", true}, {"points", polygon}}.dump();
    const std::string invalid_json = R"({"error":"Invalid JSON data"})";
    // One reply for all the excessive counts: 1e9 fits a 32-bit integer, 2^63-1 is the largest
    // signed 64-bit value, 1e19 is beyond it, and one arrives as text. None of them may wrap
    // around into a small or negative count.
    const std::string over_count = R"({"error":"region_count is over the limit of 1000"})";
    struct Case {
        const char* name;
        const char* route;
        httplib::MultipartFormDataItems form;
        int status;
        std::string reply;
    };
    // The depth cases lie far over the limit except one, which has exactly 65 levels and so pins
    // the boundary from above. The size cases swap the bad picture between reference and sample,
    // because the message must name the right one.
    const Case cases[] = {
        {"settings 100000 objects deep", "/api/analyze", pair_form(deep_objects(100000)), 400,
         invalid_json},
        {"settings with arrays 100000 deep", "/api/analyze",
         pair_form(deep_arrays_in_key("thresholds", 100000)), 400, invalid_json},
        {"region 100000 objects deep", "/api/analyze", pair_form(kSettings, deep_objects(100000)),
         400, invalid_json},
        {"65 levels are too deep", "/api/analyze", pair_form(deep_arrays_in_key("x", 64)), 400,
         invalid_json},
        {"calibration techniques 100000 deep", "/api/alignment/processing-report",
         {text_part("tested_techniques", deep_objects(100000))}, 400, invalid_json},
        {"calibration previews 100000 deep", "/api/alignment/processing-report",
         {text_part("preview_images", deep_arrays_in_key("direct", 100000))}, 400, invalid_json},
        {"alignment preview region 100000 deep", "/api/alignment/preview",
         {file_part("ref_image", ref), file_part("sample_image", sample),
          text_part("region_data", deep_objects(100000))},
         400, invalid_json},
        {"sample of 20000 x 20000", "/api/analyze",
         {file_part("ref_image", ref), file_part("sample_image", big_png)}, 400,
         R"({"error":"Sample image is too large: 20000 x 20000 pixels, the limit is 100 megapixels"})"},
        {"reference JPEG of 12000 x 12000", "/api/analyze",
         {file_part("ref_image", big_jpeg), file_part("sample_image", sample)}, 400,
         R"({"error":"Reference image is too large: 12000 x 12000 pixels, the limit is 100 megapixels"})"},
        {"JPEG hiding its frame header behind stray bytes", "/api/analyze",
         {file_part("ref_image", ref), file_part("sample_image", hidden_jpeg)}, 400,
         R"({"error":"Sample image is too large: 12000 x 12000 pixels, the limit is 100 megapixels"})"},
        {"alignment preview of 20000 x 20000", "/api/alignment/preview",
         {file_part("ref_image", big_png), file_part("sample_image", sample)}, 400,
         R"({"error":"Reference image is too large: 20000 x 20000 pixels, the limit is 100 megapixels"})"},
        {"region_count 1e9", "/api/analyze", pair_form(settings_with({{"region_count", 1e9}})), 400,
         over_count},
        {"region_count 1e19", "/api/analyze", pair_form(settings_with({{"region_count", 1e19}})),
         400, over_count},
        {"region_count 2^63-1", "/api/analyze",
         pair_form(settings_with({{"region_count", 9223372036854775807LL}})), 400, over_count},
        {"region_count as text 1e19", "/api/analyze",
         pair_form(settings_with({{"region_count", "1e19"}})), 400, over_count},
        {"1001 sampling points", "/api/analyze",
         pair_form(settings_with({{"sampling_points", too_many_points}})), 400,
         R"({"error":"sampling_points holds more than 1000 points"})"},
        {"10001 polygon points", "/api/analyze", pair_form(kSettings, polygon_region), 400,
         R"({"error":"region_data holds more than 10000 polygon points"})"},
        {"one pixel wide sample", "/api/analyze",
         {file_part("ref_image", ref), file_part("sample_image", thin),
          text_part("settings", kSettings)},
         400,
         R"({"error":"Sample image is too small: 1 x 64 pixels, the analysis needs at least 8 x 8"})"},
        {"one pixel wide single image", "/api/analyze",
         {file_part("sample_image", thin), text_part("single_image_mode", "true")}, 400,
         R"({"error":"Sample image is too small: 1 x 64 pixels, the analysis needs at least 8 x 8"})"},
        {"one pixel wide alignment preview", "/api/alignment/preview",
         {file_part("ref_image", thin), file_part("sample_image", sample)}, 400,
         R"({"error":"Reference image is too small: 1 x 64 pixels, the analysis needs at least 8 x 8"})"},
        {"a region two pixels wide", "/api/analyze",
         pair_form(kSettings,
                   R"({"type":"rect","use_crop":true,"x":3,"y":3,"width":2,"height":40})"),
         400,
         R"({"error":"Selected region is too small: 2 x 40 pixels, the analysis needs at least 8 x 8"})"},
    };
    for (const auto& c : cases) {
        // The client returns an empty result when the connection breaks, so the ASSERT that
        // follows must come before the status is read. A crash of the service would show up there.
        auto res = service_->client().Post(c.route, c.form);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name;
        EXPECT_EQ(res->body, c.reply) << c.name;
        expect_good_analysis(c.name);
    }
}

// Carries the same checks to the thesis, batch and calibration routes, and adds one: a refused
// request may not leave a visible file in the upload folder.
TEST_F(HardeningTest, SecondRoundRefusalsAnswerClearly) {
    const std::string ref = *ref_png_, sample = *sample_png_;
    const std::string big_png = png_head(20000, 20000);
    // 100 megapixels each: within the picture limit, but the pair is far over the memory budget.
    const std::string wide_jpeg = jpeg_head(10000, 10000);
    // The expected text is asked of the gate itself, so the test doesn't repeat the budget or the
    // estimate in figures. The dereference needs the gate to refuse this pair; should the budget
    // grow enough to admit it, the two pictures must grow too.
    const std::string budget_refusal = *service::analysis_gate().over_budget(
        service::analysis_cost(std::optional<std::string>(wide_jpeg), std::optional<std::string>(wide_jpeg)));
    // The header declares 11000 x 10000, or 110 megapixels, yet the expected answer speaks of the
    // format. The type must therefore be refused before its size is reported.
    const std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 11000 +X 10000\n" + std::string(64, '\x02');
    const std::string invalid_json = R"({"error":"Invalid JSON data"})";
    // C3 opens a two-byte UTF-8 character, but 28 is a plain bracket and can't continue it. The
    // same text serves as a profile name and, with an ending added, as a file name.
    const std::string not_utf8 = "Prof\xC3\x28il";
    // A path can't be built from a null pointer, so an unset variable is replaced by an empty
    // text.
    const fs::path profiles = fs::path(std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "") /
                              "tintora" / "profiles";
    // Manual mode takes its positions from the given points. The count of three stays valid in
    // these cases, so the refusal can depend on the points alone.
    const auto manual = [](const Json& points) {
        return settings_with({{"sampling_mode", "manual"}, {"region_count", 3}, {"sampling_points", points}});
    };
    struct Case {
        const char* name;
        const char* route;
        httplib::MultipartFormDataItems form;
        int status;
        std::string reply;
    };
    // Two kinds of refusal meet here: 400 for content that is wrong in itself, 413 for a pair
    // whose estimated cost is over the budget. In the last case both points miss the 128 x 96
    // picture, (5000, 5) on the right and (-3, 4) on the left, which must count the same as giving
    // none.
    const Case cases[] = {
        {"thesis settings 100000 deep", "/api/thesis/run",
         {text_part("settings", deep_objects(100000))}, 400, invalid_json},
        {"thesis region 100000 deep", "/api/thesis/run",
         {text_part("settings", kSettings), text_part("region_data", deep_arrays_in_key("x", 100000))},
         400, invalid_json},
        {"thesis settings that are a list", "/api/thesis/run", {text_part("settings", "[1, 2]")}, 400,
         R"({"error":"The settings must be a JSON record"})"},
        {"thesis pair of 20000 x 20000", "/api/thesis/run",
         {file_part("ref_image", big_png), file_part("sample_image", big_png), text_part("settings", kSettings)},
         400, R"({"error":"Reference image is too large: 20000 x 20000 pixels, the limit is 100 megapixels"})"},
        {"thesis pair of two tiny 10000 x 10000 JPEGs", "/api/thesis/run",
         {file_part("ref_image", wide_jpeg), file_part("sample_image", wide_jpeg), text_part("settings", kSettings)},
         413, Json{{"error", budget_refusal}}.dump()},
        {"analysis estimated over the whole budget", "/api/analyze",
         {file_part("ref_image", wide_jpeg), file_part("sample_image", wide_jpeg), text_part("settings", kSettings)},
         413, Json{{"error", budget_refusal}}.dump()},
        {"batch with settings 100000 deep", "/api/batch",
         {file_part("ref_image", ref), file_part("sample_image", sample),
          text_part("settings", deep_objects(100000))},
         400, invalid_json},
        {"batch with a Lab reading outside its choices", "/api/batch",
         {file_part("ref_image", ref), file_part("sample_image", sample),
          text_part("settings", R"({"lab_precision": "fine"})")},
         400, R"({"error":"setting 'lab_precision' must be \"8bit\" or \"exact\", got \"fine\""})"},
        {"Radiance HDR sample", "/api/analyze",
         {file_part("ref_image", ref), file_part("sample_image", hdr, "s.hdr"), text_part("settings", kSettings)},
         400, R"({"error":"Unsupported image format"})"},
        {"Radiance HDR in the alignment studio", "/api/alignment/preview",
         {file_part("ref_image", hdr, "r.hdr"), file_part("sample_image", sample)}, 400,
         R"({"error":"Unsupported image format"})"},
        {"calibration chart of 20000 x 20000", "/api/calibration/profile",
         {file_part("chart_image", big_png)}, 400,
         R"({"error":"Chart image is too large: 20000 x 20000 pixels, the limit is 100 megapixels"})"},
        {"calibration report with a reference of 20000 x 20000", "/api/alignment/processing-report",
         {file_part("ref_image", big_png)}, 400,
         R"({"error":"Reference image is too large: 20000 x 20000 pixels, the limit is 100 megapixels"})"},
        {"calibration profile name not UTF-8", "/api/calibration/profile",
         {file_part("chart_image", ref), text_part("name", not_utf8)}, 400,
         R"({"error":"The profile name is not valid UTF-8"})"},
        {"file name not UTF-8", "/api/analyze",
         {file_part("ref_image", ref, not_utf8 + ".png"), file_part("sample_image", sample),
          text_part("settings", kSettings)},
         400, R"({"error":"File names must be valid UTF-8"})"},
        {"region_count 0", "/api/analyze", pair_form(settings_with({{"region_count", 0}})), 400,
         R"({"error":"region_count must be at least 1: there would be nothing to measure"})"},
        {"region_count -5", "/api/analyze", pair_form(settings_with({{"region_count", -5}})), 400,
         R"({"error":"region_count must be at least 1: there would be nothing to measure"})"},
        {"manual mode without points", "/api/analyze", pair_form(manual(Json::array())), 400,
         R"({"error":"Manual sampling needs at least one sampling point inside the picture and its region"})"},
        {"manual mode with points outside the picture", "/api/analyze",
         pair_form(manual(Json::array({{{"x", 5000}, {"y", 5}}, {{"x", -3}, {"y", 4}}}))), 400,
         R"({"error":"Manual sampling needs at least one sampling point inside the picture and its region"})"},
    };
    for (const auto& c : cases) {
        // Taken anew for each case, because the good analysis at the end of the previous one has
        // added its own files.
        const size_t files_before = visible_files(uploads()).size();
        auto res = service_->client().Post(c.route, c.form);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name;
        EXPECT_EQ(res->body, c.reply) << c.name;
        // This has to come before the good analysis, which writes files and would spoil the
        // comparison.
        EXPECT_EQ(visible_files(uploads()).size(), files_before) << c.name << ": files written";
        expect_good_analysis(c.name);
    }
    // The folder may be missing, empty or hold profiles from elsewhere; what counts is that none
    // carries the beginning of the refused name.
    EXPECT_TRUE(!fs::exists(profiles) || visible_files(profiles).empty() ||
                std::none_of(visible_files(profiles).begin(), visible_files(profiles).end(),
                             [](const std::string& n) { return n.find("Prof") != std::string::npos; }));
    // A manual point inside the picture is measured.
    auto res = service_->client().Post("/api/analyze", pair_form(manual(Json::array({{{"x", 40}, {"y", 30}}}))));
    // The point (40, 30) lies inside the picture. Without this success, a service that refused
    // manual mode altogether would pass the cases above.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body.substr(0, 200);
}

// These requests are written as raw text so that the exact bytes reach the service, including two
// contradicting length headers.
TEST_F(HardeningTest, SmallerFaultsOfTheFrameAreRefused) {
    const std::string h = "Host: " + host() + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string body;
    };
    // With lengths 5 and 0, "hello" would be either the body or the start of a next request, so
    // neither may be picked. The percent codes are decoded first: %00 becomes a NUL and %C3%28 a
    // broken UTF-8 character. Month 13 has the right shape for a date but isn't one.
    const Case cases[] = {
        {"two different Content-Length headers",
         "POST /api/analyze HTTP/1.1\r\n" + h + "Content-Length: 5\r\nContent-Length: 0\r\n\r\nhello",
         400, R"({"error":"Invalid Content-Length"})"},
        {"history search with a NUL", "GET /api/history?q=%00 HTTP/1.1\r\n" + h + "\r\n", 400,
         R"({"error":"Search texts must be valid UTF-8 without NUL characters"})"},
        {"history search not UTF-8", "GET /api/history?operator=%C3%28 HTTP/1.1\r\n" + h + "\r\n", 400,
         R"({"error":"Search texts must be valid UTF-8 without NUL characters"})"},
        {"history date that is no date", "GET /api/history?from=yesterday HTTP/1.1\r\n" + h + "\r\n",
         400, R"({"error":"Dates must be written YYYY-MM-DD"})"},
        {"history date of month 13", "GET /api/history.csv?to=2026-13-01 HTTP/1.1\r\n" + h + "\r\n",
         400, R"({"error":"Dates must be written YYYY-MM-DD"})"},
    };
    for (const auto& c : cases) {
        const std::string reply = raw_exchange(service_->port(), c.request);
        EXPECT_EQ(status_of(reply), c.status) << c.name << ": " << reply.substr(0, 200);
        EXPECT_EQ(body_of(reply), c.body) << c.name;
        expect_good_analysis(c.name);
    }
    // A valid pair of dates must still be accepted, or a check that refused all dates would go
    // unnoticed.
    auto dated = service_->client().Get("/api/history?from=2026-01-01&to=2026-12-31");
    ASSERT_TRUE(dated);
    EXPECT_EQ(dated->status, 200);
}

// Range requests are checked on two addresses of the same report. The whole download comes first
// and serves as the reference from which the expected pieces are cut, so the test needs no
// knowledge of the report's length.
TEST_F(HardeningTest, ReportDownloadsServeFewRangesFromTheFile) {
    auto made = service_->client().Post("/api/analyze", pair_form());
    ASSERT_TRUE(made && made->status == 200);
    const std::string sid = Json::parse(made->body)["session_id"];
    // The download from the upload folder and the history's kept copy of the same report.
    for (const std::string url :
         {"/api/download_report/merged/" + sid, "/api/history/" + sid + "/report/merged"}) {
        auto whole = service_->client().Get(url);
        ASSERT_TRUE(whole && whole->status == 200) << url;
        const std::string pdf = whole->body;
        // Searching backwards from position 0 can match at the start alone, so this is a test for
        // the prefix. It also makes sure that the pieces are cut from a PDF and not from an error
        // text.
        ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u) << url;
        EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes") << url;
        // The text grows by three characters at a time from 8 to 8000, which makes 2665 ranges
        // that all ask for the whole file. Served one by one, they would multiply the reply by
        // that number.
        std::string many = "bytes=0-";
        while (many.size() < 8000) many += ",0-";
        std::string spread = "bytes=0-0";
        // Ten single bytes at 0, 100 and so on to 900. The gaps keep them from being merged, so
        // the number of ranges remains ten and the expected answer is the plain file with status
        // 200.
        for (int i = 1; i <= 9; ++i) spread += "," + std::to_string(i * 100) + "-" + std::to_string(i * 100);
        struct Case {
            const char* name;
            std::string range;
            int status;
            std::string body;
            // The client gives an empty text for a header that is absent, so an empty value here
            // means that no Content-Range may be sent.
            std::string content_range;
        };
        const Case cases[] = {
            {"8 KB of the same range, merged into one", many, 206, pdf,
             "bytes 0-" + std::to_string(pdf.size() - 1) + "/" + std::to_string(pdf.size())},
            {"overlapping ranges merged", "bytes=0-9,5-19", 206, pdf.substr(0, 20),
             "bytes 0-19/" + std::to_string(pdf.size())},
            {"the last bytes", "bytes=-10", 206, pdf.substr(pdf.size() - 10),
             "bytes " + std::to_string(pdf.size() - 10) + "-" + std::to_string(pdf.size() - 1) + "/" +
                 std::to_string(pdf.size())},
            {"ten ranges: the whole file", spread, 200, pdf, ""},
            {"malformed: refused by the server", "bytes=5-2", 416, "", ""},
            {"beyond the end", "bytes=" + std::to_string(pdf.size()) + "-", 416,
             R"({"error":"Range not satisfiable"})", "bytes */" + std::to_string(pdf.size())},
        };
        for (const auto& c : cases) {
            auto res = service_->client().Get(url, {{"Range", c.range}});
            ASSERT_TRUE(res) << url << ": " << c.name;
            EXPECT_EQ(res->status, c.status) << url << ": " << c.name;
            // Compared as a truth value, so that a failure prints the length instead of two whole
            // PDF files.
            EXPECT_TRUE(res->body == c.body) << url << ": " << c.name << ": " << res->body.size() << " bytes";
            EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << url << ": " << c.name;
        }
        // Two ranges apart: one part each.
        auto parts = service_->client().Get(url, {{"Range", "bytes=0-3,10-13"}});
        ASSERT_TRUE(parts) << url;
        EXPECT_EQ(parts->status, 206) << url;
        // The boundary is the service's own choice, so just the text before it is compared.
        EXPECT_EQ(parts->get_header_value("Content-Type").rfind("multipart/byteranges; boundary=", 0), 0u);
        // Bytes 4 to 9 lie between the two ranges, so they stay separate parts. Each part must
        // have its own range header, a blank line, exactly four bytes of the file and a line end.
        EXPECT_NE(parts->body.find("Content-Range: bytes 0-3/" + std::to_string(pdf.size()) + "\r\n\r\n" +
                                   pdf.substr(0, 4) + "\r\n"),
                  std::string::npos) << url;
        EXPECT_NE(parts->body.find("Content-Range: bytes 10-13/" + std::to_string(pdf.size()) + "\r\n\r\n" +
                                   pdf.substr(10, 4) + "\r\n"),
                  std::string::npos) << url;
    }
    expect_good_analysis("range requests");
}

namespace {

// Batches run on after their 202 reply, so the state is polled every 100 ms, up to 600 times,
// which is at least a minute. A failed request or a batch that never ends gives an empty record,
// and the caller's check for "finished" then fails.
Json wait_for_batch(ServiceRunner& service, const std::string& id) {
    for (int i = 0; i < 600; ++i) {
        auto res = service.client().Get("/api/batch/" + id);
        if (!res || res->status != 200) return Json();
        Json j = Json::parse(res->body);
        if (j["state"] != "running") return j;
        std::this_thread::sleep_for(100ms);
    }
    return Json();
}

}  // namespace

// Texts from outside that a spreadsheet would run as formulas reach history.csv and batch.csv
// as plain text; numbers stay numbers.
TEST_F(HardeningTest, SpreadsheetCellsFromOutsideNeverStartAFormula) {
    // Three of the values begin with characters a spreadsheet takes for a formula: =, @ and -. The
    // fourth also begins with a minus but is a number, so looking at the first character alone
    // isn't enough to decide.
    const std::string settings =
        settings_with({{"operator", "=1+1"}, {"article", "@SUM(A1)"}, {"lot", "-x"}, {"piece", "-3.5"}});
    auto res = service_->client().Post(
        "/api/analyze", {file_part("ref_image", *ref_png_, "ref.png"),
                         file_part("sample_image", *sample_png_, "+cmd.png"), text_part("settings", settings)});
    ASSERT_TRUE(res && res->status == 200) << (res ? res->body.substr(0, 200) : "no reply");
    // %40 is the @ sign. The search uses the original article text, so it also shows that the
    // stored value is unchanged and the quote is added on export.
    auto csv = service_->client().Get("/api/history.csv?article=%40SUM(A1)");
    ASSERT_TRUE(csv && csv->status == 200);
    auto batch = service_->client().Post(
        "/api/batch", {file_part("ref_image", *ref_png_, "ref.png"),
                       file_part("sample_image", *sample_png_, "=piece.png"), text_part("settings", settings)});
    ASSERT_TRUE(batch && batch->status == 202) << (batch ? batch->body : "no reply");
    // The table can be fetched once the batch has finished; its address comes from the final state
    // record.
    const Json done = wait_for_batch(*service_, Json::parse(batch->body)["batch_id"]);
    ASSERT_EQ(done["state"], "finished") << done.dump();
    auto batch_csv = service_->client().Get(done["csv_url"].get<std::string>());
    ASSERT_TRUE(batch_csv && batch_csv->status == 200);
    struct Case {
        const char* name;
        std::string body, text;
    };
    // File names are outside text just like the typed fields, so both tables are checked for them.
    const Case cases[] = {{"history operator", csv->body, "=1+1"},
                          {"history article", csv->body, "@SUM(A1)"},
                          {"history lot", csv->body, "-x"},
                          {"history file name", csv->body, "+cmd.png"},
                          {"batch file name", batch_csv->body, "=piece.png"}};
    for (const auto& c : cases) {
        EXPECT_NE(c.body.find("'" + c.text), std::string::npos) << c.name << ":\n" << c.body;
        // Every time the text appears, it is behind the quote.
        size_t bare = 0, quoted = 0;
        // Each occurrence is judged by the character before it; one at the very start has none and
        // counts as bare. A single bare copy is enough to fail, even when a quoted one exists
        // beside it.
        for (size_t at = c.body.find(c.text); at != std::string::npos; at = c.body.find(c.text, at + 1))
            (at > 0 && c.body[at - 1] == '\'' ? quoted : bare) += 1;
        EXPECT_EQ(bare, 0u) << c.name << ":\n" << c.body;
    }
    // Both checks are needed: the first shows that the number reached the table at all, the second
    // that it has no quote in front.
    EXPECT_NE(csv->body.find("-3.5"), std::string::npos);
    EXPECT_EQ(csv->body.find("'-3.5"), std::string::npos) << "a number was quoted";
}

// A link planted where the batch folders go: the service neither writes through it nor sweeps
// the folder it points at, and uses a private folder beside it.
TEST(HardeningStart, PlantedBatchFolderLinkIsNeitherUsedNorSwept) {
    // Old enough to look like a leftover. A sweep that followed the link would delete the folder,
    // and that would be seen.
    const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::path elsewhere;
    ServiceRunner::Options options;
    // The hook receives the service's temporary folder before the start. It fills a variable of
    // the test by reference, because the checks further down need the path.
    options.before_start = [&](const fs::path& tmp) {
        elsewhere = tmp / "someone_elses";
        fs::create_directories(elsewhere / "old_work");
        std::ofstream(elsewhere / "old_work" / "keep.txt") << "keep";
        // Set after the file is written, since creating a file in a folder renews the folder's
        // time. In the other order the folder would look fresh and the sweep would prove nothing.
        fs::last_write_time(elsewhere / "old_work", two_days_ago);
        fs::create_directory_symlink(elsewhere, tmp / "tintora_batches");
    };
    ServiceRunner service(options);
    const auto pair = make_weave_pair({96, 72});
    auto res = service.client().Post(
        "/api/batch", {file_part("ref_image", png_bytes(pair.ref), "ref.png"),
                       file_part("sample_image", png_bytes(pair.sample), "p1.png"),
                       text_part("settings", kSettings)});
    ASSERT_TRUE(res && res->status == 202) << (res ? res->body : "no reply");
    const Json done = wait_for_batch(service, Json::parse(res->body)["batch_id"]);
    ASSERT_EQ(done["state"], "finished") << done.dump();
    EXPECT_TRUE(fs::exists(elsewhere / "old_work" / "keep.txt")) << "the sweep went through the link";
    // The folder must hold what was put there and nothing else, so a batch written through the
    // link would show as an extra name.
    EXPECT_EQ(visible_files(elsewhere), std::vector<std::string>{"old_work"});
    // The replacement name ends with the numeric id of the effective user, which keeps the folders
    // of different users apart.
    const fs::path own = service.temp_root() / ("tintora_batches-" + std::to_string(::geteuid()));
    ASSERT_TRUE(fs::is_directory(own));
    EXPECT_FALSE(fs::is_empty(own));
    struct stat st {};
    // lstat doesn't follow links, so the mode belongs to the entry itself. Reading, writing and
    // entering must be allowed to the owner alone.
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(service.client().Get(done["csv_url"].get<std::string>())->status, 200);
}

TEST_F(HardeningTest, HugeNumbersAreRangeCheckedNotConverted) {
    // Points far outside the picture are dropped and drawn anew; the analysis goes on.
    const Json points = Json::array({{{"x", 1e300}, {"y", -1e300}},
                                     {{"x", "9223372036854775807"}, {"y", 5}},
                                     {{"x", 10}, {"y", 10}}});
    // In C++ the conversion of a floating-point value outside the range of an integer type is
    // undefined, so sizes such as 1e300 or 1e19 must be compared before they are converted. One of
    // the points, (10, 10), is usable, and the region mixes huge values of both signs; the request
    // must still succeed.
    auto res = service_->client().Post(
        "/api/analyze", pair_form(settings_with({{"region_count", 3}, {"sampling_points", points}}),
                                  R"({"type":"rect","use_crop":true,"x":-1e15,"y":1e300,)"
                                  R"("width":1e19,"height":-1e19})"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body.substr(0, 300);
}

// Covers bodies that never arrive whole and requests from a foreign page or host name. Each must
// get its exact answer and leave the number of uploaded files unchanged.
TEST_F(HardeningTest, BrokenTransfersAnswerAndLeaveNothing) {
    const std::string h = "Host: " + host() + "\r\n";
    // One part is opened and filled with the first 300 bytes of a picture, but the closing
    // boundary is left out. A service that worked with what it had would find a started upload
    // here.
    const std::string form = "--x\r\nContent-Disposition: form-data; name=\"sample_image\"; "
                             "filename=\"s.png\"\r\n\r\n" +
                             sample_png_->substr(0, 300);
    // Ends after a header line without the blank line, so that each case can add its own length,
    // encoding or origin before closing the headers.
    const std::string head = "POST /api/analyze HTTP/1.1\r\n" + h +
                             "Content-Type: multipart/form-data; boundary=x\r\n";
    const std::string incomplete = R"({"error":"Incomplete request body"})";
    struct Case {
        const char* name;
        std::string request;
        bool hang_up;
        int status;
        std::string body;
    };
    // The first two cases promise 5000 bytes more than they send. With the connection left open
    // the service has to give up by its 2 s deadline; with the sending side closed it sees the end
    // at once. Both get the same answer. Note that the 403 body has a space after its colon,
    // unlike the other replies.
    const Case cases[] = {
        {"body shorter than its Content-Length",
         head + "Content-Length: " + std::to_string(form.size() + 5000) + "\r\n\r\n" + form, false,
         400, incomplete},
        {"client gone mid-body",
         head + "Content-Length: " + std::to_string(form.size() + 5000) + "\r\n\r\n" + form, true,
         400, incomplete},
        {"chunked body without its last chunk",
         head + "Transfer-Encoding: chunked\r\n\r\n" + [&] {
             // The size of a chunk is written in hexadecimal: 400 bytes would be "190". The chunk
             // itself is complete; what is absent is the empty chunk that ends the body.
             char size[16];
             std::snprintf(size, sizeof size, "%zx\r\n", form.size());
             return std::string(size) + form + "\r\n";
         }(),
         false, 400, incomplete},
        {"negative Content-Length", head + "Content-Length: -5\r\n\r\n", false, 400,
         R"({"error":"Invalid Content-Length"})"},
        {"foreign Host", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", false, 403,
         R"({"error": "Forbidden"})"},
        {"foreign Host with our port",
         "GET /api/alignment/modes HTTP/1.1\r\nHost: evil.example:" +
             std::to_string(service_->port()) + "\r\n\r\n",
         false, 403, R"({"error": "Forbidden"})"},
        {"cross-origin POST",
         head + "Origin: http://evil.example\r\nContent-Length: 0\r\n\r\n", false, 403,
         R"({"error": "Forbidden"})"},
        {"cross-origin POST from a file page",
         "POST /api/alignment/processing-report HTTP/1.1\r\n" + h +
             "Origin: null\r\nContent-Length: 0\r\n\r\n",
         false, 403, R"({"error": "Forbidden"})"},
        // The server drops a header with no value; an empty Origin still names no page of ours.
        {"POST with an empty Origin", head + "Origin:\r\nContent-Length: 0\r\n\r\n", false, 403,
         R"({"error": "Forbidden"})"},
        {"POST with a blank Origin in another case",
         "POST /api/alignment/processing-report HTTP/1.1\r\n" + h +
             "origin: \t \r\nContent-Length: 0\r\n\r\n",
         false, 403, R"({"error": "Forbidden"})"},
    };
    for (const auto& c : cases) {
        const size_t files_before = visible_files(uploads()).size();
        const std::string reply = raw_exchange(service_->port(), c.request, c.hang_up);
        EXPECT_EQ(status_of(reply), c.status) << c.name << ": " << reply.substr(0, 200);
        EXPECT_EQ(body_of(reply), c.body) << c.name;
        // Nothing was analysed, so nothing was written.
        EXPECT_EQ(visible_files(uploads()).size(), files_before) << c.name;
        expect_good_analysis(c.name);
    }

    // Our own pages may post; a request without Origin (a script, the thesis driver) too.
    httplib::Headers own = {{"Origin", "http://" + host()}};
    auto res = service_->client().Post("/api/analyze", own, pair_form());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The client sends "localhost" as its Host, so the check must know this name as well as the
    // numeric address.
    httplib::Client by_name("localhost", service_->port());
    EXPECT_EQ(by_name.Get("/api/alignment/modes")->status, 200);

    // The 413 says "Connection: close" once.
    const std::string big = raw_exchange(
        service_->port(), head + "Content-Length: 204857600\r\n\r\n", true);
    // The request declares 204857600 bytes but sends none, so the refusal must rest on the
    // declared length.
    EXPECT_EQ(status_of(big), 413);
    // The header could be added by the server library and by the service's own code. Counting
    // catches a doubled one, which a simple search would miss.
    EXPECT_EQ(count_of(big, "Connection: close"), 1u) << big;
}

TEST_F(HardeningTest, DownloadsServeOnlyTheServicesOwnNames) {
    // Has the shape of a session id, but no analysis made it. Files planted under this id are
    // therefore not the service's own.
    const std::string sid = "0b5a1c1e-0000-4000-8000-0000000000aa";
    fs::create_directories(uploads());
    std::ofstream(service_->temp_root() / "secret.txt") << "secret";
    std::ofstream(uploads() / "notes_report.pdf") << "not ours";
    // The link has exactly the name under which a merged report would be looked up. Its name
    // passes any check of the pattern, so it must be refused for being a link.
    fs::create_symlink(service_->temp_root() / "secret.txt", uploads() / (sid + "_report.pdf"));
    fs::create_symlink(service_->temp_root() / "secret.txt",
                       uploads() / ("cal_" + sid + "_calibration.pdf"));
    auto cli = service_->client();
    // The variations each break one rule: a word in place of an id, a NUL after it, a capital
    // letter as its 36th character, the calibration route without its "cal_" prefix, and image
    // names with a NUL or a file ending. All get the same 404, so the answer doesn't tell them
    // apart.
    for (const std::string& path : std::vector<std::string>
         {"/api/download_report/merged/" + sid, "/api/download_report/calibration/cal_" + sid,
          std::string("/api/download_report/merged/notes"), "/api/download_report/merged/" + sid + "%00",
          "/api/download_report/merged/" + sid.substr(0, 35) + "A",
          "/api/download_report/calibration/" + sid, "/api/report_image/" + sid + "/Heat%00map",
          "/api/report_image/" + sid + "/heatmap.png"}) {
        auto res = cli.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        // Neither the content behind the link nor the folder's path may appear in the error text.
        EXPECT_EQ(res->body.find("secret"), std::string::npos) << path;
        EXPECT_EQ(res->body.find(service_->temp_root().string()), std::string::npos) << path;
    }
    // What the service writes is its user's alone.
    auto res = cli.Post("/api/analyze", pair_form());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    // File names of an analysis begin with its session id, which is how its files are picked out
    // from those of earlier tests.
    const std::string made = Json::parse(res->body)["session_id"];
    struct stat st{};
    ASSERT_EQ(::stat(uploads().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Every file of the analysis (reports, charts, result images) and the history database.
    std::vector<fs::path> written;
    for (const auto& name : visible_files(uploads()))
        if (name.rfind(made, 0) == 0) written.push_back(uploads() / name);
    // The history database lies outside the upload folder, so it is added by hand. XDG_DATA_HOME
    // must be set for this line, since a path can't be made from a null pointer.
    written.push_back(fs::path(std::getenv("XDG_DATA_HOME")) / "tintora" / "history.sqlite");
    // An empty list would let the loop below pass without checking a file, so a minimum is
    // required first.
    EXPECT_GT(written.size(), 5u);
    for (const fs::path& file : written) {
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    // A real report must still be served, or a route that answered 404 to everything would pass.
    EXPECT_EQ(cli.Get("/api/download_report/merged/" + made)->status, 200);
}

// Two limits are tested in turn: the deadline for clients that never finish their headers, and the
// cap on connections that one client may hold once the headers are in.
TEST_F(HardeningTest, SlowClientsNeitherStallTheServiceNorStay) {
    // Forty clients that send a header byte every 300 ms: more than one client's cap, which
    // counts only connections whose headers are in.
    std::vector<int> slow;
    for (int i = 0; i < 40; ++i) {
        const int fd = connect_to(service_->port());
        ASSERT_GE(fd, 0);
        slow.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
        // The text stops inside a header, and when the index wraps it starts again from the front.
        // No blank line ever forms, so the headers never end however long it runs.
        const std::string request = "GET / HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: ";
        // 200 rounds of 300 ms end the thread after about a minute even if it is never told to
        // stop.
        for (size_t i = 0; !stop && i < 200; ++i) {
            // The thread goes on sending after the service has dropped a connection. Without the
            // flag, the first such write would raise SIGPIPE and end the test program.
            for (int fd : slow) ::send(fd, &request[i % request.size()], 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(300ms);
        }
    });
    // Gives the slow clients time to be taken on before the measured request competes with them.
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    auto modes = service_->client().Get("/api/alignment/modes");
    EXPECT_TRUE(modes && modes->status == 200);
    // Stalled, it would wait for the slow clients to give up; a sanitizer build is slow.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    expect_good_analysis("forty slow clients");
    // Past the deadline (2 s here) each slow client has been dropped.
    std::this_thread::sleep_for(2500ms);
    for (int fd : slow) {
        timeval tv{3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[256];
        // A result of 0 is an orderly close by the service. A negative one means that the 3 s wait
        // ran out or the connection was reset, and the check tells the two apart.
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
        }
        EXPECT_EQ(n, 0) << "a slow client is still connected";
    }
    stop = true;
    // The thread must have ended before the sockets are closed. Otherwise it could write to a
    // number that the system has already given to another connection.
    dribble.join();
    for (int fd : slow) ::close(fd);

    // One client holds at most 32 connections once their headers are in; the next request is
    // answered 503 with Retry-After after its headers, and what it sends is read so it sees the
    // reply. The 32 wait in their bodies until the 2 s read deadline drops them; a sanitizer
    // build takes them late, so each try opens 32 fresh ones and waits a little longer.
    const std::string held_head = "POST /api/analyze HTTP/1.1\r\nHost: " + host() +
                                  "\r\nContent-Type: multipart/form-data; boundary=x\r\n"
                                  "Content-Length: 100000\r\n\r\n";
    std::vector<int> idle;
    std::string refused;
    // The reply starts empty and counts as status 0, so the first try always runs. The loop stops
    // at the first 503, or after five tries with the last reply kept for the checks below.
    for (int attempt = 1; attempt <= 5 && status_of(refused) != 503; ++attempt) {
        // Connections from the failed try are closed first, so that each attempt holds its own 32
        // and no more.
        for (int fd : idle) ::close(fd);
        idle.clear();
        for (int i = 0; i < 32; ++i) {
            idle.push_back(connect_to(service_->port()));
            ::send(idle.back(), held_head.data(), held_head.size(), MSG_NOSIGNAL);
        }
        // The wait grows from 250 ms to 1.25 s. It must stay below the 2 s read deadline, or the
        // held connections would be gone before the next request arrives.
        std::this_thread::sleep_for(attempt * 250ms);
        refused = raw_exchange(service_->port(), held_head + std::string(20000, 'x'));
    }
    EXPECT_EQ(status_of(refused), 503) << refused;
    EXPECT_NE(refused.find("Retry-After: 1\r\n"), std::string::npos) << refused;
    EXPECT_EQ(body_of(refused), R"({"error":"Too many connections"})");
    for (int fd : idle) ::close(fd);
    // The service needs a moment to notice the closed connections before a new request can be
    // counted within the limit.
    std::this_thread::sleep_for(300ms);
    expect_good_analysis("32 held connections");
}

// Two rules of the start are checked on one service: an upload folder open to others is left
// alone, and old work folders with known names are removed.
TEST(HardeningStart, ForeignUploadFolderIsNotUsedAndLeftoversAreSwept) {
    const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
    ServiceRunner::Options options;
    options.before_start = [&](const fs::path& tmp) {
        fs::create_directories(tmp / "textile_qc_uploads");
        // With 0755 other users may read and enter the folder. The test user owns it, so it is the
        // mode that must rule it out.
        fs::permissions(tmp / "textile_qc_uploads", fs::perms(0755));
        // Three known prefixes with an old date, one known prefix with a fresh date and one
        // unknown prefix with an old date. Name and age must both match before a folder is
        // removed.
        for (const char* name : {"tintora_color_old", "tintora_fft_old", "tintora_glcm_old",
                                 "tintora_color_new", "tintora_other_old"}) {
            fs::create_directories(tmp / name);
            std::ofstream(tmp / name / "chart.png") << "x";
            // The date is set after the file is written, because that write renews the folder's
            // time.
            if (std::string(name).ends_with("_old")) fs::last_write_time(tmp / name, two_hours_ago);
        }
    };
    ServiceRunner service(options);
    const fs::path tmp = service.temp_root();
    // Checked right after the service has come up, so the sweep must be done by then and not at
    // some later time.
    for (const char* gone : {"tintora_color_old", "tintora_fft_old", "tintora_glcm_old"})
        EXPECT_FALSE(fs::exists(tmp / gone)) << gone;
    for (const char* kept : {"tintora_color_new", "tintora_other_old"})
        EXPECT_TRUE(fs::exists(tmp / kept)) << kept;

    // The open folder stays unused; the per-user one beside it takes the files.
    const fs::path own = tmp / ("textile_qc_uploads-" + std::to_string(::geteuid()));
    const auto pair = make_weave_pair({128, 96});
    auto res = service.client().Post(
        "/api/analyze", {file_part("ref_image", png_bytes(pair.ref)),
                         file_part("sample_image", png_bytes(pair.sample)),
                         text_part("settings", kSettings)});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body.substr(0, 200);
    const std::string sid = Json::parse(res->body)["session_id"];
    // Looks at all entries, hidden ones included, so a temporary file in the open folder would be
    // noticed as well.
    EXPECT_TRUE(fs::is_empty(tmp / "textile_qc_uploads"));
    EXPECT_TRUE(fs::exists(own / (sid + "_report.pdf")));
    EXPECT_EQ(service.client().Get("/api/download_report/merged/" + sid)->status, 200);
}

// Runs the real program, since a file size limit set in the test's own process would also bind the
// other tests.
TEST(HardeningDiskFull, FullDiskAnswers500AndLeavesNoFileUnderAFinalName) {
    // The service in a child process whose files may not grow past 300 KB: the colour report
    // is larger, so its write fails the way a full disk makes it fail.
    const fs::path tmp = fs::temp_directory_path() / ("tintora-diskfull-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    // Chosen before the fork, so that parent and child both know the port.
    const int port = free_port();
    const std::string program = std::string(TINTORA_BINARY_DIR) + "/src/tintora";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 300 * 1024 is 307200 bytes. A write beyond the limit normally ends the process with
        // SIGXFSZ; with the signal ignored it fails with an error that the service can report.
        // Limits, ignored signals and the changed environment all survive the exec. If the exec
        // fails, _exit ends the child without running the parent's cleanup code.
        rlimit limit{300 * 1024, 300 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        const std::string port_text = std::to_string(port);
        ::execl(program.c_str(), program.c_str(), "serve", "--port", port_text.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(300);
    bool up = false;
    // The child needs time to open its port, so a light route is asked up to 100 times, 100 ms
    // apart.
    for (int i = 0; i < 100 && !up; ++i) {
        std::this_thread::sleep_for(100ms);
        auto res = cli.Get("/api/alignment/modes");
        up = res && res->status == 200;
    }
    ASSERT_TRUE(up) << "the service did not start";
    // A larger pair than in the other tests, because the report has to grow past the size limit.
    const auto pair = make_weave_pair({640, 480});
    auto res = cli.Post("/api/analyze", httplib::MultipartFormDataItems{
                                            file_part("ref_image", png_bytes(pair.ref)),
                                            file_part("sample_image", png_bytes(pair.sample)),
                                            text_part("settings", kSettings)});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500) << res->body.substr(0, 300);
    EXPECT_EQ(res->body.find(tmp.string()), std::string::npos) << "an absolute path: " << res->body;
    const fs::path uploads = tmp / "textile_qc_uploads";
    // Stricter than the listing in the message, which leaves out hidden names. A report of "0
    // files left" would therefore mean that a hidden temporary file stayed behind.
    EXPECT_TRUE(fs::is_empty(uploads)) << visible_files(uploads).size() << " files left";

    const auto stop_start = std::chrono::steady_clock::now();
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The wait for the child also collects its exit state, so no finished process is left over.
    // The bound checks that a stop request is obeyed promptly after a failed write.
    EXPECT_LT(std::chrono::steady_clock::now() - stop_start, 2s);
    fs::remove_all(tmp);
}

TEST(ErrorTexts, CarryNoAbsolutePaths) {
    // The path is cut down to its last name, and the colon after it stays in the text.
    EXPECT_EQ(service::without_paths("cannot write /tmp/x/textile_qc_uploads/a_color.pdf: disk full"),
              "cannot write a_color.pdf: disk full");
    // The closing bracket isn't part of the path and must survive; inside the brackets the
    // folder's own name is what remains.
    EXPECT_EQ(service::without_paths("filesystem error: cannot create directories: Permission "
                                     "denied [/tmp/u/textile_qc_uploads]"),
              "filesystem error: cannot create directories: Permission denied [textile_qc_uploads]");
    // A slash between two digits starts no absolute path, so the text must come back unchanged.
    EXPECT_EQ(service::without_paths("configuration has no 'thresholds' and 1/2 stays"),
              "configuration has no 'thresholds' and 1/2 stays");
}

TEST(HardeningCommandLine, InputsAreRegularFilesDeepJsonIsRefusedAndWalksGoOn) {
    const fs::path dir = fs::temp_directory_path() / ("tintora-cli-" + std::to_string(::getpid()));
    fs::create_directories(dir / "samples");
    const auto pair = make_weave_pair({96, 72});
    std::ofstream(dir / "ref.png", std::ios::binary) << png_bytes(pair.ref);
    std::ofstream(dir / "samples" / "piece.png", std::ios::binary) << png_bytes(pair.sample);
    // The link points at itself, so following it fails with an error. The folder walk has to pass
    // over it and still reach the good picture beside it.
    fs::create_symlink(dir / "samples" / "loop", dir / "samples" / "loop");
    std::ofstream(dir / "deep.json") << deep_objects(100000);
    // Opening a FIFO for reading blocks until somebody writes to it, and nobody does here. The
    // file type must be checked before the open, or the command would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string program = std::string(TINTORA_BINARY_DIR) + "/src/tintora";
    const std::string d = dir.string();
    // Exit code and what the command printed on both streams.
    auto run = [&](const std::string& args) {
        std::string out;
        // The command goes through a shell, which joins the error stream to the output, so
        // messages are found on whichever stream they were printed.
        FILE* p = ::popen((program + " " + args + " 2>&1").c_str(), "r");
        char buf[512];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        const int status = ::pclose(p);
        // A normal end gives the exit code. A command ended by a signal gives 128 plus the signal
        // number, as shells do, so a crash can't be mistaken for the expected code 1.
        return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
    };
    struct Case {
        const char* name;
        std::string args;
        int code;
        std::string says;
    };
    // /dev/zero never ends, so reading it would fill the memory. The last case differs from the
    // others: the batch succeeds with code 0 and just reports the entry it left out.
    const Case cases[] = {
        {"a device as sample", "analyze --ref " + d + "/ref.png --sample /dev/zero --out " + d + "/o1", 1,
         "/dev/zero: not a regular file"},
        {"a FIFO as sample", "analyze --ref " + d + "/ref.png --sample " + d + "/fifo --out " + d + "/o2",
         1, "fifo: not a regular file"},
        {"a region 100000 deep", "thesis --ref " + d + "/ref.png --sample " + d + "/ref.png --region " + d +
                                     "/deep.json",
         1, "nested too deep"},
        {"a samples folder with a link loop", "batch --ref " + d + "/ref.png --samples-dir " + d +
                                                  "/samples --out " + d + "/batch",
         0, "skipped " + d + "/samples/loop"},
    };
    for (const auto& c : cases) {
        const auto [code, out] = run(c.args);
        EXPECT_EQ(code, c.code) << c.name << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.name << ": " << out;
    }
    // Shows that the walk went on after the skipped link and the batch wrote its table.
    EXPECT_TRUE(fs::exists(dir / "batch" / "batch.csv"));
    fs::remove_all(dir);
}

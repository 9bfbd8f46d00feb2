// Progress records, their routes and cancelling an analysis at its stage boundaries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "common/cli_args.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "service/pipeline.hpp"
#include "service/progress.hpp"
#include "support/service_harness.hpp"
#include "support/weave.hpp"
#include "thesis/thesis.hpp"

using namespace tintora;
using namespace tintora::service;
using namespace tintora::test_support;
namespace fs = std::filesystem;

namespace {

// Serialised once and passed as text, the form in which both the pipeline and the HTTP form field
// take their settings.
const std::string kSettings = Json{{"thresholds", default_thresholds()}}.dump();

// Returns bare names, so callers put the folder back in front before touching a file. A folder
// that does not exist counts as empty, where directory_iterator would throw.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
}

struct Pair {
    std::string ref, sample;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The pictures are small because the tests below run a full analysis many times.
const Pair& pair_png() {
    static const Pair p = [] {
        const auto w = make_weave_pair({160, 120});
        return Pair{png_bytes(w.ref), png_bytes(w.sample)};
    }();
    return p;
}

TEST(ProgressRecord, StagesMoveForwardAndCancelStopsAtTheNextOne) {
    Progress p;
    p.stage("decoding", 0.1);
    p.stage("region", 0.05);  // a fraction never goes back
    // Name and fraction are handled apart: the new name is taken although its lower fraction is
    // not.
    EXPECT_EQ(p.snapshot().stage, "region");
    EXPECT_DOUBLE_EQ(p.snapshot().fraction, 0.1);
    // Cancelling throws nothing here; it leaves a request that the working side meets at its next
    // stage call.
    p.cancel();
    EXPECT_THROW(p.stage("alignment", 0.2), AnalysisCancelled);
    // The throw comes before the new stage is recorded, so the snapshot still tells where the work
    // stopped.
    EXPECT_EQ(p.snapshot().stage, "region");
    // Finishing without success keeps the fraction at 0.1, so a stopped run does not look
    // complete; finish(true) below sets it to 1.0.
    p.finish(false);
    EXPECT_TRUE(p.snapshot().finished);
    EXPECT_DOUBLE_EQ(p.snapshot().fraction, 0.1);

    Progress q;
    q.finish(true);
    q.cancel();  // too late: nothing to stop
    EXPECT_FALSE(q.cancel_requested());
    EXPECT_DOUBLE_EQ(q.snapshot().fraction, 1.0);
}

TEST(ProgressRegistry, IdsAreUuidsAndTheTableStaysBounded) {
    // Beyond the obvious ones, the last three have the right length of 36 and fail on one point
    // each: no dashes, a final g that is not a hex digit, and an underscore in place of the last
    // dash.
    for (const char* bad :
         {"", "x", "../../etc/passwd", "0123456789abcdef0123456789abcdef0123",
          "01234567-89ab-cdef-0123-456789abcdeg", "01234567-89ab-cdef-0123_456789abcdef"})
        EXPECT_FALSE(is_progress_id(bad)) << bad;
    // Upper case is accepted, and so is a third group starting with C: the shape is checked, not
    // the UUID's version digit.
    EXPECT_TRUE(is_progress_id("01234567-89ab-CDEF-0123-456789abcdef"));

    // The registry is one object for the whole process, so records left here are still there for
    // later tests.
    auto& reg = ProgressRegistry::instance();
    EXPECT_EQ(reg.add("not-a-uuid"), nullptr);
    const std::string id = uuid_v4();
    auto first = reg.add(id);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reg.add(id), nullptr);  // running work keeps its id
    reg.finish(id, true);
    // Finishing does not remove the record; a client that asks late can still read the outcome.
    EXPECT_TRUE(reg.find(id)->snapshot().finished);

    // A cancel that arrives before the work registers still stops it.
    const std::string early = uuid_v4();
    // The id is unknown, yet the call returns true because the request is remembered. No record is
    // made for it, as the next line shows.
    EXPECT_TRUE(reg.cancel(early));
    EXPECT_EQ(reg.find(early), nullptr);
    // Adding the id picks up the remembered cancel, so the work gets a record that throws at its
    // very first stage.
    auto late = reg.add(early);
    ASSERT_NE(late, nullptr);
    EXPECT_THROW(late->stage("decoding", 0), AnalysisCancelled);
    reg.finish(early, false);

    // Running work fills the table: further work is refused a record; finished work makes room.
    std::vector<std::string> running;
    // Twice the capacity is just a stop for the loop; it normally ends at the first refusal. The
    // refused id stays in `running` as its last element.
    for (size_t i = 0; i < 2 * ProgressRegistry::kMaxEntries; ++i) {
        running.push_back(uuid_v4());
        if (!reg.add(running.back())) break;
    }
    // The two finished ids from above have given up their places, so the full table holds running
    // work alone.
    EXPECT_EQ(reg.size(), ProgressRegistry::kMaxEntries);
    EXPECT_EQ(reg.add(uuid_v4()), nullptr);
    // With no place left even an early cancel cannot be remembered, and the call says so instead
    // of pretending it worked.
    EXPECT_FALSE(reg.cancel(uuid_v4()));
    // This asks each run to stop but removes nothing: the records are still found and are finished
    // one by one below.
    reg.cancel_all();
    EXPECT_TRUE(reg.find(running.front())->cancel_requested());
    // The last id was refused above, so this also shows that finishing an id without a record does
    // no harm.
    for (const auto& r : running) reg.finish(r, false);
    EXPECT_NE(reg.add(uuid_v4()), nullptr);
}

// Cancelled at each stage boundary, the analysis stops there and leaves no file of its own.
TEST(AnalysisCancel, EveryStageBoundaryStopsAndRemovesTheFiles) {
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folder.
    const fs::path out =
        fs::temp_directory_path() / ("tintora-cancel-" + std::to_string(::getpid()));
    fs::create_directories(out);
    // A file the analysis did not make. The clean-up after a cancel has to leave it alone.
    std::ofstream(out / "someone-else.pdf") << "kept";
    const std::vector<std::string> dual = {"decoding", "region",  "alignment", "colour",
                                           "pattern",  "reports", "images"};
    // A single image has nothing to be aligned or compared with, so its run goes straight from
    // region to reports.
    for (bool single : {false, true}) {
        const std::vector<std::string> order =
            single ? std::vector<std::string>{"decoding", "region", "reports", "images"} : dual;
        // An analysis that runs through reports every stage in order.
        std::vector<std::string> seen;
        // The final snapshot still carries the last stage's name; recording it would list that
        // stage twice.
        Progress whole([&](const ProgressSnapshot& s) {
            if (!s.finished) seen.push_back(s.stage);
        });
        AnalysisInput in;
        in.ref_image = pair_png().ref;
        in.sample_image = pair_png().sample;
        in.settings_text = kSettings;
        in.single_image_mode = single;
        in.output_folder = out;
        in.record_history = false;
        in.progress = &whole;
        run_analysis(in);
        EXPECT_EQ(seen, order);
        // Clears the reports of the complete run. This takes the foreign file too, so it is
        // written again, and the rounds below start with exactly one file.
        for (const auto& f : files_in(out)) fs::remove(out / f);
        std::ofstream(out / "someone-else.pdf") << "kept";

        // Stops one short of the end: a cancel made in "images" has no later stage boundary at
        // which to take effect. That gives six rounds for a pair and three for a single image.
        for (size_t k = 0; k + 1 < order.size(); ++k) {
            SCOPED_TRACE((single ? "single, cancel in " : "dual, cancel in ") + order[k]);
            // The callback needs the address of the object it is being passed to. It is filled in
            // after construction and before the run, which is when the callback first uses it.
            Progress* self = nullptr;
            Progress cancelling([&](const ProgressSnapshot& s) {
                // The cancel is made from within the report of stage k, so the run has to stop
                // before stage k + 1 is recorded.
                if (s.stage == order[k]) self->cancel();
            });
            self = &cancelling;
            in.progress = &cancelling;
            try {
                run_analysis(in);
                ADD_FAILURE() << "not cancelled";
            } catch (const AnalysisCancelled& e) {
                EXPECT_STREQ(e.what(), "Analysis cancelled");
                // The exception carries its own HTTP status, which the routes tested further down
                // answer with.
                EXPECT_EQ(e.status(), 409);
            }
            EXPECT_EQ(cancelling.snapshot().stage, order[k]);
            // Whatever was already written, including reports from a cancel made late in the run,
            // must be gone again.
            EXPECT_EQ(files_in(out), std::vector<fs::path>{"someone-else.pdf"});
        }
    }
    fs::remove_all(out);
}

TEST(ProgressRecord, HeadwayInsideAStepMovesTowardItsEndWithoutReachingIt) {
    Progress p;
    // Starts at 0.3 and may creep toward 0.6 while the step runs, so a long step does not look
    // stuck.
    p.stage_within("colour", 0.3, 0.6);
    double last = p.snapshot().fraction;
    EXPECT_DOUBLE_EQ(last, 0.3);
    // Many loops at once do not run the bar to the step's end: it moves with the step's time.
    for (int i = 0; i < 10000; ++i) p.headway();
    // Ten thousand calls in a moment cover less than a third of the way from 0.3 to 0.6. If each
    // call added a share, the bar would be at its end by now.
    EXPECT_LT(p.snapshot().fraction, 0.4);
    for (int i = 0; i < 20; ++i) {
        // Time has to pass for the bar to move. Twenty rounds of 20 ms each must show a strictly
        // higher value, and still none that reaches 0.6.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        p.headway();
        const double now = p.snapshot().fraction;
        EXPECT_GT(now, last);
        EXPECT_LT(now, 0.6);
        last = now;
    }
    // A plain stage boundary does not creep.
    p.stage("pattern", 0.6);
    p.headway();
    EXPECT_DOUBLE_EQ(p.snapshot().fraction, 0.6);
    EXPECT_FALSE(p.stop_requested());
    // stop_requested lets a loop ask whether to stop without an exception, which stage() would
    // throw.
    p.cancel();
    EXPECT_TRUE(p.stop_requested());
}

/// Cancels itself at the `after`-th loop of `stage`, inside the step.
class CancelInside : public Progress {
  public:
    CancelInside(std::string stage, int after) : stage_(std::move(stage)), after_(after) {}
    // The base method is const, so the counter is mutable and cancelling takes a const_cast. That
    // is allowed because the objects made from this class are not const themselves.
    void headway() const override {
        Progress::headway();
        // The stage is tested first, so loops of other stages are not counted. Comparing with ==
        // makes the cancel happen once, at exactly the chosen loop.
        if (snapshot().stage == stage_ && ++loops_ == after_) const_cast<CancelInside*>(this)->cancel();
    }

  private:
    std::string stage_;
    int after_;
    // Atomic because the loops of a step may report from several threads; a plain counter could
    // skip the value being waited for.
    mutable std::atomic<int> loops_{0};
};

// Cancelled part-way through a long step, the analysis stops inside it and leaves no file.
TEST(AnalysisCancel, InsideTheLongStepsStopsThereAndRemovesTheFiles) {
    const fs::path out =
        fs::temp_directory_path() / ("tintora-cancel-inside-" + std::to_string(::getpid()));
    fs::create_directories(out);
    for (const auto& [single, stage] : std::vector<std::pair<bool, std::string>>{
             {false, "colour"}, {false, "reports"}, {true, "reports"}}) {
        SCOPED_TRACE((single ? "single, " : "dual, ") + stage);
        // Cancels at the second loop, when the step has begun but is not through.
        CancelInside cancelling(stage, 2);
        AnalysisInput in;
        in.ref_image = pair_png().ref;
        in.sample_image = pair_png().sample;
        in.settings_text = kSettings;
        in.single_image_mode = single;
        in.output_folder = out;
        in.record_history = false;
        in.progress = &cancelling;
        try {
            run_analysis(in);
            ADD_FAILURE() << "not cancelled";
        } catch (const AnalysisCancelled& e) {
            EXPECT_EQ(e.status(), 409);
        }
        // The stage is still the long one: the run did not wait for the next boundary to notice
        // the cancel.
        EXPECT_EQ(cancelling.snapshot().stage, stage);
        // No foreign file is placed here, so the folder has to be completely empty, half-made
        // reports included.
        EXPECT_TRUE(files_in(out).empty());
    }
    fs::remove_all(out);
}

class ProgressRoutes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { service_ = new ServiceRunner(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    static httplib::Result analyze(const std::string& progress_id) {
        httplib::MultipartFormDataItems form = {
            file_part("ref_image", pair_png().ref, "ref.png"),
            file_part("sample_image", pair_png().sample, "sample.png"),
            text_part("settings", kSettings)};
        // An empty id leaves the field out altogether, which is a different request from sending
        // the field with an empty value.
        if (!progress_id.empty()) form.push_back(text_part("progress_id", progress_id));
        return service_->client().Post("/api/analyze", form);
    }
    static fs::path uploads() { return service_->temp_root() / "textile_qc_uploads"; }
    static inline ServiceRunner* service_ = nullptr;
};

TEST_F(ProgressRoutes, ReadBackCancelAndBadIds) {
    auto cli = service_->client();
    // Malformed ids are refused everywhere; an unknown one is not found.
    for (const char* path :
         {"/api/progress/abc", "/api/progress/01234567-89ab-cdef-0123-456789abcdeZ"}) {
        // The first path is too short to be an id; the second has the right length but ends in Z,
        // which is not a hex digit.
        EXPECT_EQ(cli.Get(path)->status, 400) << path;
        EXPECT_EQ(cli.Delete(path)->status, 400) << path;
    }
    EXPECT_EQ(analyze("abc")->status, 400);
    EXPECT_EQ(Json::parse(analyze("abc")->body)["error"], "Invalid progress_id");
    // Well-formed but unknown, so the answer is 404 rather than the 400 for a malformed id.
    const std::string unknown = uuid_v4();
    auto missing = cli.Get("/api/progress/" + unknown);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(Json::parse(missing->body)["error"], "Progress not found");

    // A finished analysis reads back as done at 100 %.
    const std::string id = uuid_v4();
    auto ok = analyze(id);
    ASSERT_EQ(ok->status, 200) << ok->body;
    auto done = cli.Get("/api/progress/" + id);
    ASSERT_EQ(done->status, 200);
    const Json d = Json::parse(done->body);
    EXPECT_EQ(d["id"], id);
    // Finishing keeps the name of the last stage, so a finished analysis still reads "images".
    EXPECT_EQ(d["stage"], "images");
    EXPECT_EQ(d["fraction"], 1.0);
    EXPECT_EQ(d["percent"], 100);
    EXPECT_EQ(d["finished"], true);
    EXPECT_EQ(d["cancelled"], false);
    EXPECT_GT(d["elapsed"].get<double>(), 0.0);

    // Cancelled (here before it began): 409, nothing of it in the upload folder, and the next
    // analysis runs as usual.
    const auto before = files_in(uploads());
    const std::string gone = uuid_v4();
    auto del = cli.Delete("/api/progress/" + gone);
    // 202 because the request is accepted for work that has not started; the registry remembers it
    // for the id.
    ASSERT_EQ(del->status, 202);
    auto cancelled = analyze(gone);
    EXPECT_EQ(cancelled->status, 409);
    EXPECT_EQ(Json::parse(cancelled->body), (Json{{"error", "Analysis cancelled"}}));
    // Compared with the list taken before the cancel, since the successful analysis above may have
    // left files there.
    EXPECT_EQ(files_in(uploads()), before);
    auto after = cli.Get("/api/progress/" + gone);
    // The cancelled analysis did register itself, so its record can be read, unlike the unknown id
    // above.
    ASSERT_EQ(after->status, 200);
    EXPECT_EQ(Json::parse(after->body)["cancelled"], true);
    // A cancel belongs to its id: a new id and a request without one both run to the end.
    EXPECT_EQ(analyze(uuid_v4())->status, 200);
    EXPECT_EQ(analyze("")->status, 200);  // without the field, as always
}

}  // namespace

namespace {

// The thesis run through the service: the posted pair is the one filed, its progress follows the
// three techniques, and a cancel leaves no run folder.
class ThesisRoute : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        project_ =
            fs::temp_directory_path() / ("tintora-thesis-route-" + std::to_string(::getpid()));
        fs::create_directories(project_ / "templates");
        fs::create_directories(project_ / "static");
        ::setenv("TINTORA_PROJECT_DIR", project_.c_str(), 1);
        // Started after the project variable is set, so the service works in this folder and the
        // runs can be found under it.
        service_ = new ServiceRunner();
    }
    static void TearDownTestSuite() {
        // The service goes first; removing the folder or the variable while it runs would pull its
        // files from under it.
        delete service_;
        service_ = nullptr;
        fs::remove_all(project_);
        ::unsetenv("TINTORA_PROJECT_DIR");
    }
    // The posted file names matter, since the reply and the filed data are checked for them. One
    // contains a space, which must come through unchanged.
    static httplib::Result run(const std::string& progress_id) {
        httplib::MultipartFormDataItems form = {
            file_part("ref_image", pair_png().ref, "left weave.png"),
            file_part("sample_image", pair_png().sample, "right.png"),
            text_part("settings", kSettings), text_part("region_data", R"({"type":"full"})")};
        if (!progress_id.empty()) form.push_back(text_part("progress_id", progress_id));
        return service_->client().Post("/api/thesis/run", form);
    }
    static std::vector<fs::path> thesis_runs() {
        std::vector<fs::path> out;
        // rfind with position 0 tests whether the name starts with "run_"; it does not search the
        // rest of the name.
        for (const auto& f : files_in(project_ / "thesis"))
            if (f.string().rfind("run_", 0) == 0) out.push_back(f);
        return out;
    }
    static inline fs::path project_;
    static inline ServiceRunner* service_ = nullptr;
};

TEST_F(ThesisRoute, RunsThePostedPairAndFollowsItsTechniques) {
    const std::string id = uuid_v4();
    auto res = run(id);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json reply = Json::parse(res->body);
    EXPECT_EQ(reply["message"], "3/3 techniques completed successfully");
    const Json used = {{"reference", "left weave.png"}, {"sample", "right.png"}};
    EXPECT_EQ(reply["images_used"], used);
    EXPECT_EQ(reply["image_source"], "Workspace Images");
    const fs::path folder = reply["thesis_folder"].get<std::string>();
    // Each technique files its own Data.json, and all of them must name the posted pair, not some
    // other pictures.
    for (const auto& t : thesis::TECHNIQUES) {
        std::ifstream in(folder / t.folder / "Data.json");
        EXPECT_EQ(Json::parse(in)["metadata"]["images_used"], used) << t.folder;
    }
    // The pictures were kept only for the run.
    for (const auto& f : files_in(service_->temp_root() / "textile_qc_uploads"))
        EXPECT_EQ(f.string().find("_thesis_"), std::string::npos) << f;
    const Json p = Json::parse(service_->client().Get("/api/progress/" + id)->body);
    EXPECT_EQ(p["step"], 3);
    EXPECT_EQ(p["steps"], 3);
    EXPECT_EQ(p["percent"], 100);
    EXPECT_EQ(p["finished"], true);

    // Half a pair is refused; a cancelled run answers 409 and files nothing.
    auto half = service_->client().Post(
        "/api/thesis/run",
        httplib::MultipartFormDataItems{file_part("ref_image", pair_png().ref, "a.png")});
    EXPECT_EQ(half->status, 400);
    // The successful run above is in this list, so equality after the cancel shows that no folder
    // was added and that one was not removed.
    const auto runs = thesis_runs();
    const std::string gone = uuid_v4();
    ASSERT_EQ(service_->client().Delete("/api/progress/" + gone)->status, 202);
    auto cancelled = run(gone);
    EXPECT_EQ(cancelled->status, 409);
    EXPECT_EQ(Json::parse(cancelled->body)["error"], "Analysis cancelled");
    EXPECT_EQ(thesis_runs(), runs);
}

}  // namespace

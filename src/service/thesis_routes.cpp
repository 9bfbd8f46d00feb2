/*
 * Answers the request that runs the thesis tests on posted settings, a region and, if given, a
 * pair of pictures. handle_thesis_run() refuses bad input first, then registers the progress
 * record, saves the pictures as a PostedPair and calls run_thesis_tests() with a hook for progress
 * and cancelling. The saved pictures last as long as that call, and the registration is marked as
 * succeeded once the run reports success. read_thesis_records() checks the two JSON texts without
 * needing a request.
 */
#include "service/thesis_routes.hpp"

#include <fstream>

#include <httplib.h>

#include "common/ids.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/untrusted.hpp"
#include "service/form_fields.hpp"
#include "service/picture_gate.hpp"
#include "service/progress.hpp"
#include "service/replies.hpp"
#include "service/routes.hpp"
#include "service/service.hpp"
#include "thesis/thesis.hpp"

namespace tintora::service {

namespace fs = std::filesystem;

namespace {

/// A file name's extension when it is a plain one (".png", ".jpeg"), else "".
std::string plain_extension(const std::string& name) {
    // The dot counts towards the size, so one to five letters or digits pass: ".tiff" has size 5
    // and is kept, while ".backup" has 7 and gives "".
    const std::string ext = fs::path(name).extension().string();
    if (ext.size() < 2 || ext.size() > 6) return "";
    // Starts at 1 to skip the dot. The cast is needed because std::isalnum is undefined for
    // negative values, which a plain char can hold.
    for (size_t i = 1; i < ext.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(ext[i]))) return "";
    return ext;
}

/// The pictures of one run, written once into the upload folder under the run's token (so the
/// hourly sweep would take them even if the run never ended) and removed when it ends.
class PostedPair {
  public:
    // One token ties the two files together. The posted name supplies just the extension of the
    // file on disk; otherwise it lives on in the info record as the name to show.
    PostedPair(const httplib::MultipartFormData& ref, const httplib::MultipartFormData& sample) {
        const std::string token = uuid_v4();
        ref_ = save(token + "_thesis_reference", ref);
        sample_ = save(token + "_thesis_sample", sample);
        ref_info_ = {{"path", ref_.string()}, {"name", display_name(ref.filename)}};
        sample_info_ = {{"path", sample_.string()}, {"name", display_name(sample.filename)}};
    }
    ~PostedPair() {
        // A destructor must not throw, so the overloads that report through an error code are
        // used, and their result is ignored.
        std::error_code ec;
        fs::remove(ref_, ec);
        fs::remove(sample_, ec);
    }
    // A copy would remove the same two files at its own end, while the other object still pointed
    // to them.
    PostedPair(const PostedPair&) = delete;
    PostedPair& operator=(const PostedPair&) = delete;

    const Json& ref_info() const { return ref_info_; }
    const Json& sample_info() const { return sample_info_; }

  private:
    static std::string display_name(const std::string& posted) {
        const std::string name = last_component(posted);
        return name.empty() ? "image.png" : name;
    }
    static fs::path save(const std::string& stem, const httplib::MultipartFormData& part) {
        const fs::path file = upload_folder() / (stem + plain_extension(part.filename));
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(part.content.data(), static_cast<std::streamsize>(part.content.size()));
        // Closing first writes out what is still buffered, so the check covers the last bytes too.
        // It also catches a file that never opened.
        out.close();
        if (!out) throw std::runtime_error("cannot write " + file.string());
        return file;
    }

    fs::path ref_, sample_;
    Json ref_info_, sample_info_;
};

// Keeps a missing part apart from an empty one: read_thesis_records() replaces a missing one with
// an empty record but hands empty text to the parser.
std::optional<std::string> field_text(const httplib::Request& req, const char* name) {
    if (!req.has_file(name)) return std::nullopt;
    return req.get_file_value(name).content;
}

void handle_thesis_run(const httplib::Request& req, httplib::Response& res) {
    const bool has_ref = has_upload(req, "ref_image");
    const bool has_sample = has_upload(req, "sample_image");
    // Pictures come as a pair or not at all. With neither, the run goes ahead and gets null
    // picture records; with one, it is refused.
    if (has_ref != has_sample) return reply_error(res, 400, "Missing images");
    // The names go into JSON records, and the JSON library by default throws when it writes text
    // that is not valid UTF-8, so they are checked before any work starts.
    if (has_ref && (!valid_utf8(req.get_file_value("ref_image").filename) ||
                    !valid_utf8(req.get_file_value("sample_image").filename)))
        return reply_error(res, 400, "File names must be valid UTF-8");
    // The run's analyses each take their turn at the gate; pictures that no analysis could take
    // are refused here, before three analyses fail on them one after another.
    if (has_ref && pictures_refused(res, {{"Reference image", req.get_file_value("ref_image").content},
                                          {"Sample image", req.get_file_value("sample_image").content}}))
        return;
    const std::string progress_id = form_field(req, "progress_id");
    if (!progress_id.empty() && !is_progress_id(progress_id))
        return reply_error(res, 400, "Invalid progress_id");
    Json settings, region;
    const auto settings_text = field_text(req, "settings"), region_text = field_text(req, "region_data");
    if (auto refusal = read_thesis_records(settings_text, region_text, settings, region))
        return reply_error(res, 400, *refusal);

    // Declared outside the block of the run, so the progress pointer captured by the hook outlasts
    // the calls made to it.
    ProgressRegistration registration(progress_id);
    Progress* progress = registration.get();
    thesis::RunHooks hooks;
    // Gets the zero-based index of a technique and returns the id its analysis reports under, or
    // "" when there is no progress record.
    hooks.before_technique = [progress](size_t index) -> std::string {
        if (!progress) return "";
        const int n = static_cast<int>(thesis::TECHNIQUES.size());
        // The run is split into equal shares. With four techniques, index 1 starts at 0.25 and is
        // announced as 2 of 4; its analysis then fills the span from 0.25 to 0.5.
        const double from = static_cast<double>(index) / n;
        try {
            progress->stage("technique", from, static_cast<int>(index) + 1, n);
        } catch (const AnalysisCancelled&) {
            // The progress code signals a cancel with an exception of its own, which is exchanged
            // here for the thesis code's type.
            throw thesis::RunCancelled();
        }
        // The technique's analysis reports under an id of its own; this record follows it.
        const std::string part = uuid_v4();
        progress->follow(part, from, static_cast<double>(index + 1) / n);
        return part;
    };

    Json reply;
    {
        // The inner block removes the saved pictures as soon as the run returns or throws, before
        // the reply is examined.
        std::optional<PostedPair> pair;
        if (has_ref)
            pair.emplace(req.get_file_value("ref_image"), req.get_file_value("sample_image"));
        reply = thesis::run_thesis_tests(service_port(), settings, region,
                                         pair ? pair->ref_info() : Json(),
                                         pair ? pair->sample_info() : Json(), project_dir(), hooks);
    }
    // Tested ahead of `success`, so that a cancelled run is answered with 409 rather than as a
    // failure. A reply without `success` counts as failed.
    if (reply.value("cancelled", false)) return reply_error(res, 409, "Analysis cancelled");
    if (!reply.value("success", false))
        return reply_error(res, 500, reply.value("error", std::string("Thesis run failed")));
    // The run says which pictures it used, as its index records them.
    try {
        // The index only adds details to the reply: if reading it fails, the failure is logged and
        // the request still succeeds. at() throws on a missing key, which leads to the same catch.
        std::ifstream index(fs::path(reply["thesis_folder"].get<std::string>()) /
                            "Master_Index.json");
        const Json master = parse_posted_json(std::string(std::istreambuf_iterator<char>(index), {}));
        reply["image_source"] = master.at("image_source");
        reply["images_used"] = master.at("images_used");
    } catch (const std::exception& e) {
        log_line(std::string("Error reading the run index: ") + e.what());
    }
    // The early returns above never get here, so a refused, cancelled or failed run leaves the
    // registration unmarked.
    registration.succeeded();
    reply_json(res, 200, reply);
}

}  // namespace

// Returns the text of the refusal, or nullopt when both records can be used. The outputs are
// written as parsing goes on, so after a refusal they may already have changed.
std::optional<std::string> read_thesis_records(const std::optional<std::string_view>& settings_text,
                                               const std::optional<std::string_view>& region_text,
                                               Json& settings, Json& region) {
    try {
        settings = settings_text ? parse_posted_json(*settings_text) : Json::object();
        region = region_text ? parse_posted_json(*region_text) : Json::object();
    } catch (const Json::exception&) {
        return "Invalid JSON data";
    }
    if (!settings.is_object()) return "The settings must be a JSON record";
    // A posted `null` is accepted as a region, unlike for the settings, which must be a record.
    if (!region.is_object() && !region.is_null()) return "The region must be a JSON record";
    return std::nullopt;
}

void register_thesis_routes(httplib::Server& server) {
    server.Post("/api/thesis/run", handle_thesis_run);
}

}  // namespace tintora::service

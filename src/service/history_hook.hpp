#pragma once
/// Keeps every completed analysis in the user's history database.
#include <filesystem>
#include <future>
#include <string>

#include "common/json.hpp"
#include "service/pipeline.hpp"

namespace tintora::service {

/// The SHA-256 digests of the posted pictures that the history keeps, computed beside the
/// analysis (on pictures of many megabytes they take a tenth of a second) when the analysis is
/// to be kept. `input` must outlive it; the destructor waits for the digests.
class UploadDigests {
  public:
    explicit UploadDigests(const AnalysisInput& input);
    UploadDigests(const UploadDigests&) = delete;
    UploadDigests& operator=(const UploadDigests&) = delete;
    std::string reference();
    std::string sample();

  private:
    std::future<std::string> ref_, sample_;
};

/// Records a completed analysis (its reply, what was posted, and copies of its reports in
/// `folder`) in the history, with the pictures' digests from `digests` when given. A failure
/// prints one line beginning with "Error" and is not passed on: the analysis itself succeeded.
void record_in_history(const AnalysisInput& input, const Json& reply,
                       const std::filesystem::path& folder, UploadDigests* digests = nullptr);

}  // namespace tintora::service

#pragma once
/// What the service suites share: a service for the whole suite with one weave pair to post,
/// the command line's default bounds as settings, and PDFs the service names read back as text.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>

#include "common/json.hpp"
#include "support/service_harness.hpp"
#include "support/weave.hpp"

namespace tintora::test_support {

/// The command line's default bounds as posted settings: every colour and pattern verdict has
/// its thresholds.
std::string default_settings();

/// `base` with the keys of `extra` set on top.
Json with_keys(Json base, const Json& extra);

/// The form of one pair analysis: both images (as "ref.png" and "sample.png"), the settings and
/// the region.
httplib::MultipartFormDataItems pair_analysis_form(const std::string& ref_png,
                                                   const std::string& sample_png,
                                                   const std::string& settings,
                                                   const std::string& region = "{}");

/// Downloads the PDF at `url` into the service's temporary folder as `name`.pdf and returns its
/// raw text (a failed download fails the test and gives "").
std::string downloaded_pdf_text(const ServiceRunner& service, const std::string& url,
                                const std::string& name);

/// A suite's fixture base: `start` runs the service and makes a weave pair of `size` as PNG
/// bytes; `stop` ends both. `Suite` is the deriving fixture, so each suite has its own.
template <class Suite>
class PairServiceSuite : public ::testing::Test {
  protected:
    static void start(cv::Size size, const ServiceRunner::Options& options = {}) {
        service_ = new ServiceRunner(options);
        const auto pair = make_weave_pair(size);
        ref_png_ = new std::string(png_bytes(pair.ref));
        sample_png_ = new std::string(png_bytes(pair.sample));
    }
    static void stop() {
        delete service_;
        delete ref_png_;
        delete sample_png_;
        service_ = nullptr;
        ref_png_ = sample_png_ = nullptr;
    }

    /// The suite's pair posted with `settings` and `region`.
    static httplib::MultipartFormDataItems pair_form(const std::string& settings = default_settings(),
                                                     const std::string& region = "{}") {
        return pair_analysis_form(*ref_png_, *sample_png_, settings, region);
    }

    static inline ServiceRunner* service_ = nullptr;
    static inline std::string* ref_png_ = nullptr;
    static inline std::string* sample_png_ = nullptr;
};

}  // namespace tintora::test_support

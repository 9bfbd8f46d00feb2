#include "service/result_images.hpp"

#include "common/atomic_file.hpp"
#include "common/files.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "common/image_codecs.hpp"
#include <opencv2/imgproc.hpp>
#include <openssl/evp.h>

#include "color_unit/color_charts.hpp"
#include "color_unit/color_report.hpp"
#include "color_unit/comparison.hpp"
#include "common/log.hpp"
#include "common/stop_point.hpp"
#include "common/worker_pool.hpp"
#include "pattern_unit/pattern_unit.hpp"
#include "service/png_writer.hpp"

namespace tintora::service {

namespace fs = std::filesystem;
namespace cu = tintora::color_unit;

namespace {

cv::Mat first_three(const cv::Mat& img) {
    if (img.channels() == 3) return img;
    cv::Mat out;
    cv::cvtColor(img, out, img.channels() == 4 ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
    return out;
}

cu::Triple mean_rgb01(const std::vector<cu::RegionRecord>& regs, bool ref) {
    cu::Triple m{0, 0, 0};
    for (const auto& r : regs)
        for (int k = 0; k < 3; ++k) m[k] += (ref ? r.ref : r.sam).rgb01[k];
    for (double& v : m) v /= static_cast<double>(regs.size());
    return m;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                             bytes.size()));
}

cv::Mat rgb_to_bgr(const cv::Mat& rgb) {
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

/// The PNG file of a picture in blue-green-red order, or of one in red-green-blue order (`rgb`)
/// as if it had been turned to blue-green-red first.
std::vector<std::uint8_t> png_bytes(const cv::Mat& img, bool rgb) {
    if (img.empty()) throw std::invalid_argument("empty picture");
    if (rgb) {
        if (img.depth() == CV_8U && img.channels() == 3) return encode_png_parallel(img, PixelOrder::rgb);
        return png_bytes(rgb_to_bgr(img), false);
    }
    if (img.depth() == CV_8U && img.channels() != 2) return encode_png_parallel(img);
    std::vector<std::uint8_t> bytes;
    if (!codecs::imencode(".png", img, bytes)) throw std::runtime_error("cannot encode picture");
    return bytes;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    if (a.data == b.data && a.step == b.step) return true;
    const size_t row = a.cols * a.elemSize();
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), row) != 0) return false;
    return true;
}

/// One encoding of each distinct full-size picture: a pair with no boundary found gives the same
/// picture under several names. The step that registers a picture first encodes it; a step
/// that names a picture registered by another runs after the others and writes those bytes.
/// (No step waits for another while both run: a pool thread waiting inside its step could take
/// up the very step it waits for.) Difference pictures (blue-green-red) and boundary pictures
/// (red-green-blue) never share an entry, so a step that runs after the others owns nothing
/// another such step needs.
class SharedPngs {
  public:
    struct Entry {
        Entry(const cv::Mat* i, bool r) : img(i), rgb(r) {}
        const cv::Mat* img;
        bool rgb;
        bool encoded = false;
        std::vector<std::uint8_t> bytes;
        std::exception_ptr error;
        std::atomic<int> users{0};  ///< files still to be written from `bytes`
    };
    /// Registers a picture (before the steps run); `fresh` is false when an equal one was
    /// registered before. An empty picture gets no entry: its step fails as it always does.
    Entry* add(const cv::Mat& img, bool rgb, bool& fresh) {
        fresh = true;
        if (img.empty()) return nullptr;
        for (Entry& e : entries_)
            if (e.rgb == rgb && same_pixels(*e.img, img)) {
                fresh = false;
                ++e.users;
                return &e;
            }
        Entry& e = entries_.emplace_back(&img, rgb);
        ++e.users;
        return &e;
    }
    /// The entry's bytes; encoded on the first call, which only its own step makes.
    static const std::vector<std::uint8_t>& bytes(Entry* e) {
        if (!e) throw std::invalid_argument("empty picture");
        if (!e->encoded) {
            e->encoded = true;
            try {
                e->bytes = png_bytes(*e->img, e->rgb);
            } catch (...) {
                e->error = std::current_exception();
            }
        }
        if (e->error) std::rethrow_exception(e->error);
        return e->bytes;
    }
    /// Called once per add() after its file is written: the last one lets the bytes go, so
    /// encoded pictures do not wait for the others.
    static void release(Entry* e) {
        if (e && --e->users == 0) std::vector<std::uint8_t>().swap(e->bytes);
    }

  private:
    std::deque<Entry> entries_;  // stable addresses
};

/// A copy of a scratch file made the same whole-or-nothing way.
void copy_whole(const fs::path& from, const fs::path& to) {
    auto bytes = read_file(from);
    if (!bytes) throw std::runtime_error("cannot read " + from.filename().string());
    write_file_atomic(to, *bytes);
}

std::string image_name_of(const std::string& method) {
    std::string name = method;
    for (char& c : name)
        c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

/// One image step: writes its files and names what it wrote; its failure prints `line` + the
/// failure text.
struct Step {
    using Body = std::function<void(std::vector<std::string>& written)>;
    std::string line;
    Body body;
    std::vector<std::string> written;
    bool after_others = false;  ///< writes pictures another step encodes
};

/// Runs the steps side by side on the shared pool (they share nothing: each writes its own
/// files, each chart owns its figure), those that write another step's picture afterwards.
void run_steps(std::vector<Step>& steps) {
    for (const bool after_others : {false, true}) {
        std::vector<std::function<void()>> tasks;
        for (Step& st : steps)
            if (st.after_others == after_others)
                tasks.push_back([&st] {
                    try {
                        st.body(st.written);
                    } catch (const std::exception& e) {
                        log_line(st.line + e.what());
                    }
                });
        if (!tasks.empty()) run_together(tasks);
    }
}

}  // namespace

std::string report_image_url(const std::string& session_id, const std::string& name) {
    return "/api/report_image/" + session_id + "/" + name;
}

fs::path report_image_path(const fs::path& folder, const std::string& session_id,
                           const std::string& name) {
    return folder / (session_id + "_img_" + name + ".png");
}

cv::Mat heatmap_difference(const cv::Mat& ref_bgr, const cv::Mat& sample_bgr) {
    const int tw = std::min(640, ref_bgr.cols);
    const int th = static_cast<int>(static_cast<long long>(tw) * ref_bgr.rows / ref_bgr.cols);
    cv::Mat a, b;
    cv::resize(first_three(ref_bgr), a, cv::Size(tw, th));
    cv::resize(first_three(sample_bgr), b, cv::Size(tw, th));
    return cu::lab_distance_map(a, b);
}

namespace {

/// A picture the pattern unit handed over while it ran, written in the background; its pixels
/// go once it is written, its digest stays to tell later pictures equal to it.
struct Taken {
    std::string name;
    cv::Mat picture;  // shares the unit's pixels until written
    bool rgb = false;
    std::optional<std::string> digest;  // set by its task (under the state's lock)
    std::shared_future<bool> written;   // true once its file is whole
};

/// SHA-256 of a picture's size, type and pixels.
std::string pixel_digest(const cv::Mat& m) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr))
        throw std::runtime_error("cannot hash picture");
    const int head[3] = {m.cols, m.rows, m.type()};
    EVP_DigestUpdate(ctx.get(), head, sizeof head);
    const size_t row = m.cols * m.elemSize();
    for (int y = 0; y < m.rows; ++y) EVP_DigestUpdate(ctx.get(), m.ptr(y), row);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (!EVP_DigestFinal_ex(ctx.get(), out, &len)) throw std::runtime_error("cannot hash picture");
    return std::string(reinterpret_cast<const char*>(out), len);
}

/// The service's name of a handed-over picture, and the line its failure prints.
std::pair<std::string, std::string> name_and_line(const pattern_unit::ResultPicture& p) {
    using Kind = pattern_unit::ResultPicture::Kind;
    if (p.kind == Kind::Difference)
        return {image_name_of(p.method), std::string("Error saving ") + p.method + " diff image: "};
    const std::string kind = std::string(p.method) == pattern_unit::kMethodGradient ? "gradient" : "phase";
    return {kind + (p.kind == Kind::Outlined ? "_boundary" : "_filled"),
            "Error saving " + kind + " boundary images: "};
}

}  // namespace

struct ResultImages::State {
    std::string sid;
    fs::path folder, report_charts;
    std::vector<Step> colour, pattern;
    SharedPngs pngs;
    bool failed = false;  ///< a failure outside the steps: no record
    std::mutex taken_mu;
    std::deque<Taken> taken;  // stable addresses; their tasks are waited for as they go
    std::future<void> colour_run;  // last: waited for before the steps go

    fs::path path(const std::string& name) const { return report_image_path(folder, sid, name); }
    void step(std::vector<Step>& to, std::string line, Step::Body body) {
        to.push_back({std::move(line), std::move(body), {}});
    }
    void fail(const std::exception& e) {
        failed = true;
        log_trace(std::string("Error in _save_visualization_images: ") + e.what(),
                  "save_visualization_images", e.what());
    }
};

ResultImages::ResultImages(std::string session_id, fs::path folder)
    : state_(std::make_unique<State>()) {
    state_->sid = std::move(session_id);
    state_->folder = std::move(folder);
}

ResultImages::~ResultImages() = default;

void ResultImages::start_colour(const cv::Mat& ref_img_proc, const cv::Mat& sample_img_proc,
                                const cu::ColorResults& color, const fs::path& report_charts) {
    State& set = *state_;
    set.report_charts = report_charts;
    // A chart the colour report drew is the same picture: its file is copied, not drawn again.
    auto reuse = [&set](const std::string& name) {
        if (set.report_charts.empty()) return false;
        const std::string file = cu::report_chart_file(name);
        std::error_code ec;
        if (file.empty() || !fs::is_regular_file(set.report_charts / file, ec)) return false;
        fs::copy_file(set.report_charts / file, set.path(name), fs::copy_options::overwrite_existing);
        return true;
    };
    try {
        const auto& regs = color.reg_stats;
        if (!regs.empty()) {
            set.step(set.colour, "Error saving spectral image: ",
                     [&set, &regs, reuse](std::vector<std::string>& w) {
                         if (!reuse("spectral"))
                             cu::plot_spectral_proxy(mean_rgb01(regs, true), mean_rgb01(regs, false),
                                                     set.path("spectral"));
                         w.push_back("spectral");
                     });
        }
        set.step(set.colour, "Error saving histogram image: ",
                 [&set, &ref_img_proc, &sample_img_proc, reuse](std::vector<std::string>& w) {
                     if (!reuse("histograms"))
                         cu::plot_rgb_histograms_dual(first_three(ref_img_proc),
                                                      first_three(sample_img_proc),
                                                      set.path("histograms"));
                     w.push_back("histograms");
                 });
        set.step(set.colour, "Error saving heatmap image: ",
                 [&set, &ref_img_proc, &sample_img_proc](std::vector<std::string>& w) {
                     cu::plot_heatmap(heatmap_difference(ref_img_proc, sample_img_proc),
                                      "ΔE Heatmap", set.path("heatmap"));
                     w.push_back("heatmap");
                 });
        if (!regs.empty()) {
            set.step(set.colour, "Error saving lab scatter image: ",
                     [&set, &regs, reuse](std::vector<std::string>& w) {
                         if (!reuse("lab_scatter")) cu::plot_lab_scatter(regs, set.path("lab_scatter"));
                         w.push_back("lab_scatter");
                     });
            set.step(set.colour, "Error saving lab bars image: ",
                     [&set, &regs, reuse](std::vector<std::string>& w) {
                         if (!reuse("lab_bars")) cu::plot_lab_bars(regs, set.path("lab_bars"));
                         w.push_back("lab_bars");
                     });
        }
        set.colour_run = async_stoppable([&set] { run_steps(set.colour); });
    } catch (const std::exception& e) {
        set.fail(e);
    }
}

pattern_unit::PictureSink ResultImages::pattern_sink() {
    return [&set = *state_](const pattern_unit::ResultPicture& p) {
        auto [name, line] = name_and_line(p);
        const std::lock_guard lock(set.taken_mu);
        Taken& t = set.taken.emplace_back();
        t.name = std::move(name);
        t.picture = p.picture;
        t.rgb = p.kind != pattern_unit::ResultPicture::Kind::Difference;
        t.written = async_stoppable([&set, &t, line = std::move(line)] {
                        bool ok = false;
                        try {
                            // A picture equal to one taken before is a copy of its file.
                            const std::string digest = pixel_digest(t.picture);
                            const Taken* source = nullptr;
                            {
                                const std::lock_guard lock(set.taken_mu);
                                for (const Taken& o : set.taken)
                                    if (&o != &t && o.rgb == t.rgb && o.digest == digest) {
                                        source = &o;
                                        break;
                                    }
                                t.digest = digest;
                            }
                            if (source && source->written.get())
                                copy_whole(set.path(source->name), set.path(t.name));
                            else
                                write_bytes(set.path(t.name), png_bytes(t.picture, t.rgb));
                            ok = true;
                        } catch (const std::exception& e) {
                            log_line(line + e.what());
                        }
                        t.picture.release();
                        return ok;
                    }).share();
    };
}

Json ResultImages::finish(const pattern_unit::PatternResults& pattern) {
    State& set = *state_;
    // The pictures the sink took, written by now.
    std::map<std::string, bool> taken;
    {
        const std::lock_guard lock(set.taken_mu);
        for (const Taken& t : set.taken) taken[t.name] = t.written.get();
    }
    // A step naming what the sink wrote of `names`, in their place in the table.
    auto name_taken = [&set, &taken](std::vector<std::string> names) {
        std::vector<std::string> ok;
        for (auto& n : names)
            if (taken[n]) ok.push_back(std::move(n));
        set.step(set.pattern, "", [ok](std::vector<std::string>& w) { w.insert(w.end(), ok.begin(), ok.end()); });
    };
    try {
        for (const auto& entry : pattern.diff_images) {
            if (taken.count(image_name_of(entry.first))) {
                name_taken({image_name_of(entry.first)});
                continue;
            }
            const auto* e = &entry;
            bool fresh = true;
            SharedPngs::Entry* png = set.pngs.add(e->second, false, fresh);
            set.step(set.pattern, "Error saving " + e->first + " diff image: ",
                     [&set, e, png](std::vector<std::string>& w) {
                         const std::string name = image_name_of(e->first);
                         write_bytes(set.path(name), SharedPngs::bytes(png));
                         SharedPngs::release(png);
                         w.push_back(name);
                     });
            set.pattern.back().after_others = !fresh;
        }
        const std::pair<std::string, const std::optional<pattern_unit::BoundaryResult>*> bounds[] =
            {{"gradient", &pattern.grad_boundary}, {"phase", &pattern.phase_boundary}};
        for (const auto& [kind_ref, result_ref] : bounds) {
            if (!*result_ref) continue;
            const std::string kind = kind_ref;
            if (taken.count(kind + "_boundary") && taken.count(kind + "_filled")) {
                name_taken({kind + "_boundary", kind + "_filled"});
                continue;
            }
            const pattern_unit::BoundaryResult* result = &**result_ref;
            bool contoured_fresh = true, filled_fresh = true;
            SharedPngs::Entry* contoured = set.pngs.add(result->contoured, true, contoured_fresh);
            SharedPngs::Entry* filled = set.pngs.add(result->filled, true, filled_fresh);
            set.step(set.pattern, "Error saving " + kind + " boundary images: ",
                     [&set, kind, contoured, filled](std::vector<std::string>& w) {
                         write_bytes(set.path(kind + "_boundary"), SharedPngs::bytes(contoured));
                         SharedPngs::release(contoured);
                         w.push_back(kind + "_boundary");
                         write_bytes(set.path(kind + "_filled"), SharedPngs::bytes(filled));
                         SharedPngs::release(filled);
                         w.push_back(kind + "_filled");
                     });
            // The filled picture may equal the outlined one of the same step: that is its own.
            set.pattern.back().after_others =
                !contoured_fresh || (!filled_fresh && filled != contoured);
        }
        if (pattern.structural_results) {
            set.step(set.pattern, "Error saving structural images: ",
                     [&set, &pattern](std::vector<std::string>& w) {
                         const auto& s = *pattern.structural_results;
                         if (!s.subplot_raw.empty()) {
                             write_bytes(set.path("structural_subplot"), s.subplot_raw);
                             w.push_back("structural_subplot");
                         }
                         if (!s.diff_raw.empty()) {
                             write_bytes(set.path("structural_pure"), s.diff_raw);
                             w.push_back("structural_pure");
                         }
                     });
        }
        if (pattern.fourier_results) {
            set.step(set.pattern, "Error saving fourier spectrum: ",
                     [&set, &pattern](std::vector<std::string>& w) {
                         const fs::path& src = pattern.fourier_results->spectrum_img_path;
                         if (src.empty() || !fs::exists(src)) return;
                         copy_whole(src, set.path("fourier_spectrum"));
                         w.push_back("fourier_spectrum");
                     });
        }
        if (pattern.glcm_results) {
            set.step(set.pattern, "Error saving GLCM heatmap: ",
                     [&set, &pattern](std::vector<std::string>& w) {
                         const fs::path& src = pattern.glcm_results->heatmap_img_path;
                         if (src.empty() || !fs::exists(src)) return;
                         copy_whole(src, set.path("glcm_heatmap"));
                         w.push_back("glcm_heatmap");
                     });
        }
        run_steps(set.pattern);
    } catch (const std::exception& e) {
        set.fail(e);
    }
    if (set.colour_run.valid()) set.colour_run.wait();
    if (set.failed) return Json::object();
    Json images = Json::object();
    for (const auto* side : {&set.colour, &set.pattern})
        for (const Step& st : *side)
            for (const auto& name : st.written) images[name] = report_image_url(set.sid, name);
    return images;
}

Json save_visualization_images(const std::string& session_id, const cv::Mat& ref_img_proc,
                               const cv::Mat& sample_img_proc, const cu::ColorResults& color,
                               const pattern_unit::PatternResults& pattern,
                               const AnalysisSettings& settings, const fs::path& folder,
                               const fs::path& report_charts) {
    (void)settings;  // no image depends on a setting today
    ResultImages images(session_id, folder);
    images.start_colour(ref_img_proc, sample_img_proc, color, report_charts);
    return images.finish(pattern);
}

}  // namespace tintora::service

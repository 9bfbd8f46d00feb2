/*
 * Judges many sample pieces against one reference and gathers the results in rows, a CSV, a JSON
 * file and a PDF summary. run_batch resolves a stored standard if needed, refuses input that would
 * fail every piece alike, prepares the reference side once and lets workers draw pieces from a
 * shared counter. Each worker fills only the row it drew, while the admission gate bounds the
 * memory that pieces and other analyses take together. Shade groups need the figures of the whole
 * batch, so they are assigned after the workers have joined and before the files are written.
 */
#include "service/batch.hpp"

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/image_codecs.hpp"
#include <opencv2/imgproc.hpp>

#include "color_unit/shade_sorting.hpp"
#include "common/untrusted.hpp"
#include "common/analysis_settings.hpp"
#include "common/csv.hpp"
#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/limits.hpp"
#include "common/local_time.hpp"
#include "common/log.hpp"
#include "common/numbers.hpp"
#include "common/stop_point.hpp"
#include "reports/batch_summary.hpp"
#include "reports/translations.hpp"
#include "service/admission.hpp"
#include "service/history_hook.hpp"
#include "service/outputs.hpp"
#include "service/pipeline.hpp"

namespace tintora::service {

namespace fs = std::filesystem;

namespace {

/// Longest side of the thumbnails kept for the summary.
constexpr int kThumbnailSide = 160;

}  // namespace

cv::Mat batch_thumbnail(const std::string& bytes) {
    // Pictures over the decode limit (or hiding their size) get no thumbnail.
    if (bytes.empty() || picture_too_large(bytes, "piece") || picture_header_unreadable(bytes))
        return {};
    try {
        // Wraps the string's bytes without copying them, so `bytes` must outlive the decode; the
        // cast is there because the constructor takes a non-const pointer.
        const cv::Mat buf(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data()));
        // A reduced decode keeps a 12-megapixel piece from being held at full size.
        cv::Mat img = codecs::imdecode(buf, cv::IMREAD_REDUCED_COLOR_4);
        if (img.empty()) return {};
        // Scales by the longest side and only downwards. A 4000 × 3000 piece decodes at a quarter,
        // 1000 × 750, and s = 160 / 1000 = 0.16 makes it 160 × 120. One decoded to 100 × 80 has s
        // = 1.6 and stays as it is.
        const double s = double(kThumbnailSide) / std::max(img.cols, img.rows);
        if (s < 1.0) cv::resize(img, img, {}, s, s, cv::INTER_AREA);
        return img;
    } catch (const cv::Exception&) {
        // A piece without a thumbnail still gets its row; for the reference, run_batch takes the
        // empty result as an invalid picture.
        return {};
    }
}

namespace {

/// A folder name made of the piece number and the plain letters of its file name.
std::string piece_folder(int piece, const std::string& name) {
    // Piece 7 from "Blue roll.png" gets the folder "007_Blue_roll". The number keeps folders apart
    // when two pieces share a file name, or when their names differ only in replaced characters.
    std::string stem = fs::path(name).stem().string();
    std::string clean;
    for (unsigned char c : stem)
        clean += (std::isalnum(c) || c == '-' || c == '_') ? char(c) : '_';
    if (clean.size() > 60) clean.resize(60);
    char num[16];
    // Padding to three digits keeps the folders in piece order up to 999; later pieces simply take
    // more digits.
    std::snprintf(num, sizeof num, "%03d", piece);
    return clean.empty() ? std::string(num) : std::string(num) + "_" + clean;
}

std::optional<double> rounded(const std::optional<double>& value, int decimals) {
    if (!value) return std::nullopt;
    return round_to(*value, decimals);
}

}  // namespace

// Rounds once, here, so that the CSV, the JSON and the summary start from the same figures. The
// Lab readings stay unrounded because shade groups and differences are computed from them. Piece
// number, file, folder, error and thumbnail are not touched.
void fill_batch_row(BatchRow& row, const AnalysisFigures& figures) {
    row.decision = figures.decision ? decision_word(*figures.decision) : "";
    row.color_status = figures.color_status ? status_word(*figures.color_status) : "";
    row.pattern_status = figures.pattern_status ? status_word(*figures.pattern_status) : "";
    row.color_score = rounded(figures.color_score, 2);
    row.pattern_score = rounded(figures.pattern_score, 2);
    row.mean_de00 = rounded(figures.mean_de00, 4);
    row.mean_de_cmc = rounded(figures.mean_de_cmc, 4);
    row.listing_de = rounded(figures.listing_de, 4);
    row.ending_de = rounded(figures.ending_de, 4);
    row.shade_number = figures.shade_number;
    row.report_id = figures.report_id;
    row.session_id = figures.session_id;
    row.ref_lab = figures.ref_lab;
    row.sam_lab = figures.sam_lab;
}

std::string settings_with_seed(const std::string& text, const std::optional<unsigned long long>& seed) {
    if (!seed) return text;
    Json s = parse_posted_json_or_discarded(text);
    // Unparsable settings go on as they are: the analysis answers for them piece by piece.
    if (!s.is_object()) return text;
    // Replaces a seed the settings already carry, so that all pieces of the batch share this one.
    s["sampling_seed"] = *seed;
    return s.dump();
}

namespace {

/// How long a piece waits before it asks the admission gate again when its queue is full.
constexpr auto kAdmissionRetry = std::chrono::milliseconds(300);

// Takes one piece from its bytes to a filled row. Expected failures go into row.error instead of
// being thrown, because an exception that leaves a std::thread's function ends the program.
void analyse_piece(const BatchRequest& req, const BatchReference& batch, const BatchSample& sample,
                   BatchRow& row, const std::atomic<bool>* cancel) {
    // A piece given by path is read only when its turn comes, so a batch of paths need not hold
    // all its files at once.
    std::optional<std::string> bytes = sample.bytes;
    if (!bytes) {
        try {
            bytes = read_input_file(sample.path, limits::kMaxInputFileBytes);
        } catch (const std::invalid_argument&) {
            row.error = "Cannot read " + sample.name;
            return;
        }
    }
    // Pieces share the service's memory budget with every other analysis; a full queue only
    // delays a piece.
    const auto cost = piece_cost(batch, *bytes);
    // Has to come before the queue: enter() returns nullopt for such a cost on every attempt, and
    // the retry loop below would go on until cancelled.
    if (auto refusal = analysis_gate().over_budget(cost)) {
        row.error = *refusal;
        return;
    }
    auto ticket = analysis_gate().enter(cost);
    // With the cost known to fit the budget, no ticket means a full queue. The cancel flag is read
    // between attempts, not while enter() itself waits for its turn.
    while (!ticket) {
        if (cancel && cancel->load()) {
            row.error = "Analysis cancelled";
            return;
        }
        std::this_thread::sleep_for(kAdmissionRetry);
        // AdmissionTicket can be moved but not assigned, so the optional is filled in place.
        if (auto t = analysis_gate().enter(cost)) ticket.emplace(std::move(*t));
    }
    const fs::path dir = req.out_dir / row.folder;
    // The bytes move into `in` here; from now on they are read through in.sample_image, as the
    // thumbnail task does.
    AnalysisInput in = piece_input(batch, std::move(*bytes), sample.name, dir);
    in.record_history = req.record_history;
    in.history_folder = req.history_folder;
    // The summary's thumbnail is decoded beside the analysis.
    auto thumbnail = async_stoppable([&in] { return batch_thumbnail(*in.sample_image); });
    std::error_code ec;
    try {
        fs::create_directories(dir);
        const AnalysisOutcome done = run_analysis(in);
        file_outputs_by_report_names(dir, done.reply);
        // Runs only after the outputs have been filed, so a failure in either step leaves a row
        // with an error and no decision.
        fill_batch_row(row, done.figures);
    } catch (const std::exception& e) {
        row.error = e.what();
        // A failed piece leaves no half-filled folder behind. The error_code form keeps a failed
        // removal from throwing out of this handler.
        fs::remove_all(dir, ec);
    }
    // Reached after success and failure alike, so a failed piece can still show its picture in the
    // summary. The task refers to `in`, which therefore has to live until this point.
    row.thumbnail = thumbnail.get();
}

// Writes under a temporary name and renames once complete, so a reader does not meet a
// half-written file at `path`. Both names lie in the same folder, which keeps the rename within
// one file system.
void write_text(const fs::path& path, const std::string& text) {
    const fs::path tmp = path.string() + ".part";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << text;
        // A full disk may show only when the buffer is flushed, so the stream is tested after
        // flush() and not right after the output.
        if (!out.flush()) {
            std::error_code ec;
            fs::remove(tmp, ec);
            throw std::runtime_error(path.filename().string() + " cannot be written");
        }
    }
    fs::rename(tmp, path);
}

history::BatchRecord batch_record_of(const BatchResult& b, const std::atomic<bool>* cancel, double offset) {
    history::BatchRecord r;
    r.batch_id = b.batch_id;
    // The time is kept twice: as text in the report's time zone, and below as seconds since the
    // Unix epoch, which do not depend on `offset`.
    r.created_at = format_time(local_now(offset), "%Y-%m-%d %H:%M:%S");
    r.created_utc = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    r.station = storage::station_name();
    r.reference_name = b.reference;
    r.pieces = int(b.rows.size());
    // Pieces skipped by a cancel carry an error as well and are counted here.
    for (const BatchRow& row : b.rows) r.failed += row.error.empty() ? 0 : 1;
    r.state = cancel && cancel->load() ? "cancelled" : "finished";
    return r;
}

reports::BatchSummary summary_of(const BatchResult& b, const std::string& lang, double offset) {
    reports::BatchSummary s;
    s.batch_id = b.batch_id;
    s.reference_name = b.reference;
    s.reference_thumbnail = b.reference_thumbnail;
    s.lang = lang;
    s.shade_tolerance = b.shade_tolerance;
    s.timestamp = local_now(offset);
    for (const BatchRow& r : b.rows) {
        reports::BatchSummaryRow row;
        row.piece = r.piece;
        row.file = r.file;
        row.decision = r.decision;
        row.color_score = r.color_score;
        row.pattern_score = r.pattern_score;
        row.mean_de00 = r.mean_de00;
        row.shade_number = r.shade_number;
        row.shade_group = r.shade_group;
        row.error = r.error;
        row.thumbnail = r.thumbnail;
        // Set only when both sides were measured. The difference is sample minus reference: L*
        // 53.5 against 52.0 gives +1.5, a lighter sample.
        if (r.ref_lab && r.sam_lab)
            row.delta_lab = {(*r.sam_lab)[0] - (*r.ref_lab)[0], (*r.sam_lab)[1] - (*r.ref_lab)[1],
                             (*r.sam_lab)[2] - (*r.ref_lab)[2]};
        s.rows.push_back(std::move(row));
    }
    return s;
}

// Enough of a sample for its picture header: the bytes already in memory, or else the first 512 KB
// of the file, so that judging a batch does not read its files whole.
std::string file_head(const BatchSample& sample) {
    if (sample.bytes) return *sample.bytes;
    constexpr std::streamsize kHead = 512 << 10;  // picture headers sit well within this
    std::ifstream in(sample.path, std::ios::binary);
    std::string head(static_cast<size_t>(kHead), '\0');
    in.read(head.data(), kHead);
    // gcount() is 0 when the file could not be opened and smaller than the buffer for a short
    // file, so the string ends up as long as what was read.
    head.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    return head;
}

}  // namespace

AnalysisInput piece_input(const BatchReference& batch, std::string sample_bytes,
                          const std::string& sample_name, const fs::path& dir) {
    AnalysisInput in;
    in.ref_image = batch.bytes;
    in.sample_image = std::move(sample_bytes);
    in.ref_name = batch.name;
    in.sample_name = sample_name;
    in.settings_text = batch.settings_text;
    in.region_text = batch.region_text;
    in.output_folder = dir;
    in.batch_id = batch.batch_id;
    in.standard = batch.standard;
    // A standard named here counts as resolved already, since run_batch has filled in its picture,
    // region and settings before making pieces.
    in.standard_resolved = !batch.standard.empty();
    // Null when the reference side was not prepared; piece_cost then charges the piece as a whole
    // analysis.
    in.reference = batch.prepared;
    return in;
}

// Preparing is a saving and not a condition: if the reference exceeds the budget or the queue is
// full, the result is null and the batch goes on without it.
std::shared_ptr<const PreparedReference> prepare_batch_reference(const BatchReference& batch) {
    const std::uint64_t cost = analysis_cost({batch.bytes});
    if (analysis_gate().over_budget(cost)) return nullptr;
    const auto ticket = analysis_gate().enter(cost);
    if (!ticket) return nullptr;
    // The charge for what stays in memory is taken while this function's own ticket is still held,
    // so the prepared data does not go uncounted in between.
    return charged_reference(prepare_reference(piece_input(batch, {}, {}, {})));
}

// Ties a charge on the gate to the life of the prepared data: both sit in one shared block, and
// the charge is given back when the last holder lets go. Null passes through uncharged.
std::shared_ptr<const PreparedReference> charged_reference(std::shared_ptr<const PreparedReference> prepared) {
    if (!prepared) return prepared;
    struct Charged {
        std::shared_ptr<const PreparedReference> prepared;
        AdmissionTicket ticket;
    };
    auto held = std::make_shared<Charged>(
        Charged{prepared, analysis_gate().charge(prepared_bytes(*prepared).held)});
    // The aliasing constructor: the pointer leads to the prepared data, while the count it shares
    // is that of the block that also holds the ticket.
    return {held, held->prepared.get()};
}

// A whole analysis less what the prepared side spares, but not below the cost of the sample alone.
// For two 12 MP pictures the whole is about 816 MB; sparing 156 MB leaves 660 MB, above the
// sample's own 480 MB. Sparing 400 MB would leave 416 MB, and 480 MB is charged instead.
std::uint64_t piece_cost(const BatchReference& batch, std::string_view sample_bytes) {
    const std::uint64_t whole = analysis_cost({batch.bytes, sample_bytes});
    if (!batch.prepared) return whole;
    // Measured at 12 MP: the prepared side and one piece together peak where the piece's own
    // whole analysis does.
    const std::uint64_t spared = std::min(whole, prepared_bytes(*batch.prepared).spared);
    return std::max(analysis_cost({sample_bytes}), whole - spared);
}

namespace {

/// Pieces whose headers are read to judge the whole batch.
constexpr size_t kLooked = 8;

}  // namespace

// The first samples stand for the batch. One header that cannot be read ends the loop with
// nullopt, so a batch is not taken for small on partial knowledge.
std::optional<std::uint64_t> largest_picture_pixels(const BatchRequest& req) {
    std::optional<std::uint64_t> largest = header_pixels(req.reference_bytes);
    for (size_t i = 0; largest && i < std::min(kLooked, req.samples.size()); ++i) {
        const auto pixels = header_pixels(file_head(req.samples[i]));
        largest = pixels ? std::optional(std::max(*largest, *pixels)) : std::nullopt;
    }
    return largest;
}

int automatic_batch_jobs(const BatchRequest& req, const PreparedReference* prepared) {
    BatchReference batch;
    batch.bytes = req.reference_bytes;
    std::uint64_t held = 0;
    if (prepared) {
        // Only its size is read: an owner that is not one.
        batch.prepared = std::shared_ptr<const PreparedReference>(std::shared_ptr<void>(), prepared);
        held = prepared_bytes(*prepared).held;
    }
    // Starts at 1 so that a batch without samples does not divide by zero below.
    std::uint64_t cost = 1;
    for (size_t i = 0; i < std::min(kLooked, req.samples.size()); ++i)
        cost = std::max(cost, piece_cost(batch, file_head(req.samples[i])));
    const std::uint64_t budget = analysis_gate().limits().budget_bytes;
    // What the prepared side leaves of the budget, divided by the dearest piece looked at. With a
    // budget of 2560 MB, 160 MB held and 660 MB a piece, 2400 / 660 gives 3 jobs. The inner min
    // keeps the unsigned difference from wrapping; a result of 0 becomes 1 at the end, as the gate
    // lets one analysis run alone whatever is charged.
    const std::uint64_t by_memory = (budget - std::min(budget, held)) / cost;
    // Cores one piece keeps busy: a small one about two (its documents and other serial steps
    // weigh most; a 20-piece VGA batch with a heap per core ran faster at 8 jobs than at 4 on
    // 15 cores), a larger one four or more. With one heap, more jobs only queue on its lock.
    const auto largest = largest_picture_pixels(req);
    const unsigned per_piece = heaps_per_core() && largest && *largest <= kSmallPicturePixels ? 2 : 4;
    // hardware_concurrency() may return 0 when the number is not known.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Rounded up: 15 cores give (15 + 1) / 2 = 8 jobs for small pieces and (15 + 3) / 4 = 4 for
    // larger ones.
    const int by_cores = static_cast<int>((cores + per_piece - 1) / per_piece);
    // At least 1, because std::clamp needs an upper bound that is not below its lower one.
    const int total = std::max<int>(1, static_cast<int>(req.samples.size()));
    return std::clamp<int>(static_cast<int>(std::min<std::uint64_t>(by_memory, by_cores)), 1, total);
}

BatchResult run_batch(const BatchRequest& req, const BatchProgress& progress,
                      const std::atomic<bool>* cancel) {
    if (!req.standard.empty() && req.reference_bytes.empty()) {
        // The standard's picture, region and bounds, resolved once for every piece.
        AnalysisInput standard;
        standard.standard = req.standard;
        standard.settings_text = req.settings_text;
        standard.history_folder = req.history_folder;
        resolve_standard(standard);
        // The copy leaves the caller's request as it was and keeps the standard's name, so every
        // piece still carries it.
        BatchRequest resolved = req;
        resolved.reference_bytes = standard.ref_image.value_or("");
        resolved.reference_name = standard.ref_name;
        resolved.region_text = standard.region_text;
        resolved.settings_text = standard.settings_text;
        return run_batch(resolved, progress, cancel);
    }
    BatchResult out;
    out.batch_id = req.batch_id.empty() ? uuid_v4() : req.batch_id;
    out.reference = req.reference_name;
    // Doubles as the test of the reference: a missing, oversized or undecodable picture refuses
    // the batch here, before any folder is created.
    out.reference_thumbnail = batch_thumbnail(req.reference_bytes);
    if (out.reference_thumbnail.empty())
        throw std::invalid_argument("Invalid reference image format");

    // Records that cannot be read would fail every piece alike: refused before the first.
    const Json posted = parse_posted_json_or_discarded(req.settings_text);
    if (posted.is_discarded() || parse_posted_json_or_discarded(req.region_text).is_discarded())
        throw std::invalid_argument("Invalid JSON data");
    const AnalysisSettings settings = read_analysis_settings(posted);
    out.shade_tolerance = settings.lot.shade_group_tolerance.value;
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // values.
    if (!(out.shade_tolerance > 0) || !std::isfinite(out.shade_tolerance))
        throw std::invalid_argument("shade_group_tolerance must be above 0");
    out.uniformity = settings.report.sections.on("uniformity", false);
    const std::string lang = settings.report.turkish() ? "tr" : "en";
    const double offset = settings.report.timezone_offset.value;
    BatchReference batch;
    batch.name = req.reference_name;
    batch.bytes = req.reference_bytes;
    // The seed goes in before the reference is prepared, so the prepared side and the pieces read
    // the same settings.
    batch.settings_text = settings_with_seed(req.settings_text, req.seed);
    batch.region_text = req.region_text;
    batch.standard = req.standard;
    batch.batch_id = out.batch_id;

    fs::create_directories(req.out_dir);
    const int total = static_cast<int>(req.samples.size());
    // The reference side is analysed once for every piece.
    if (total > 0 && !(cancel && cancel->load())) batch.prepared = prepare_batch_reference(batch);
    // All rows are laid out before the workers start. The vector must not grow afterwards, because
    // each worker holds a reference into it.
    out.rows.resize(req.samples.size());
    for (int i = 0; i < total; ++i) {
        out.rows[i].piece = i + 1;
        out.rows[i].file = req.samples[i].name;
        out.rows[i].folder = piece_folder(i + 1, req.samples[i].name);
    }

    // Workers take the next piece in order; rows stay in the order given.
    std::atomic<int> next{0};
    std::mutex report_lock;
    int done = 0;
    auto worker = [&] {
        // Each increment of the atomic counter hands out one index, so no two workers share a row
        // and `rows` needs no lock.
        for (int i = next++; i < total; i = next++) {
            BatchRow& row = out.rows[i];
            // After a cancel the workers go on drawing pieces, so the remaining rows get their
            // error and `done` still reaches `total`.
            if (cancel && cancel->load()) row.error = "Analysis cancelled";
            else analyse_piece(req, batch, req.samples[i], row, cancel);
            // Guards `done` and keeps the progress calls one at a time. They come from worker
            // threads, and a slow callback holds up the other workers' reports.
            std::lock_guard lock(report_lock);
            ++done;
            if (progress) progress(done, total, row);
        }
    };
    const int jobs = std::clamp(req.jobs > 0 ? req.jobs : automatic_batch_jobs(req, batch.prepared.get()), 1,
                                std::max(1, total));
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread is a worker too: four jobs start three threads.
    for (int j = 1; j < jobs; ++j) pool.emplace_back(worker);
    worker();
    // From here on this thread alone uses the rows, which the steps below rely on.
    for (auto& t : pool) t.join();

    assign_shade_groups(out);
    write_text(req.out_dir / "batch.csv", batch_csv(out));
    // Text that is not valid UTF-8, such as an odd file name, gets replacement characters; by
    // default dump() would throw on it.
    write_text(req.out_dir / "batch.json", batch_json(out).dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    out.summary_pdf = write_batch_summary(out, req.out_dir, lang, offset);
    // Comes last, so a batch enters the history only once its CSV and JSON are in place.
    if (req.record_history) record_batch_in_history(req.history_folder, batch_record_of(out, cancel, offset));
    return out;
}

void assign_shade_groups(BatchResult& out) {
    // Shade groups over the pieces that were measured. Each piece sits at the standard plus its
    // own difference (sample − reference at the piece's own points), so the scatter of where the
    // points fell on the weave does not move pieces apart.
    std::vector<size_t> measured;
    color_unit::Triple standard{0, 0, 0};
    for (size_t i = 0; i < out.rows.size(); ++i) {
        // Cleared first, so the function can run again on rows that already carry groups, and
        // unmeasured pieces end up with none.
        out.rows[i].shade_group.clear();
        if (!out.rows[i].error.empty() || !out.rows[i].sam_lab || !out.rows[i].ref_lab) continue;
        for (int k = 0; k < 3; ++k) standard[k] += (*out.rows[i].ref_lab)[k];
        measured.push_back(i);
    }
    if (measured.empty()) return;
    // The standard is the mean of the reference readings, taken over the measured pieces only.
    for (double& v : standard) v /= double(measured.size());
    std::vector<color_unit::Triple> labs;
    for (size_t i : measured) {
        const auto& r = out.rows[i];
        // On L*, with references read at 50 and 52, the standard is 51. A sample reading 53
        // against its own 52 is placed at 51 + 53 - 52 = 52.
        labs.push_back({standard[0] + (*r.sam_lab)[0] - (*r.ref_lab)[0],
                        standard[1] + (*r.sam_lab)[1] - (*r.ref_lab)[1],
                        standard[2] + (*r.sam_lab)[2] - (*r.ref_lab)[2]});
    }
    const auto groups = color_unit::shade_groups(labs, standard, out.shade_tolerance);
    // Groups are matched to `labs` by position; `measured` leads back to the row, as skipped
    // pieces have no entry there.
    for (size_t k = 0; k < measured.size(); ++k) out.rows[measured[k]].shade_group = groups[k];
}

// Returns the file's name within `dir`, or empty text on failure. The error is logged and not
// passed on, so a batch whose CSV and JSON are written does not fail over its summary.
std::string write_batch_summary(const BatchResult& out, const fs::path& dir, const std::string& lang,
                                double offset) {
    try {
        const std::string name = "batch_summary" + reports::language_suffix(lang) + ".pdf";
        reports::generate_batch_summary(dir / name, summary_of(out, lang, offset));
        return name;
    } catch (const std::exception& e) {
        log_line(std::string("Error generating the batch summary: ") + e.what());
        return {};
    }
}

namespace {

Json lab_json(const std::optional<color_unit::Triple>& t) {
    return t ? Json::array({(*t)[0], (*t)[1], (*t)[2]}) : Json(nullptr);
}

std::optional<color_unit::Triple> lab_from(const Json& j) {
    // All or nothing: anything but three numbers counts as no reading, so a partial Lab does not
    // enter the differences.
    if (!j.is_array() || j.size() != 3) return std::nullopt;
    color_unit::Triple t{};
    for (size_t k = 0; k < 3; ++k) {
        if (!j[k].is_number()) return std::nullopt;
        t[k] = j[k].get<double>();
    }
    return t;
}

std::optional<double> number_from(const Json& row, const char* key) {
    const auto it = row.find(key);
    // The null that batch_row_json writes for a missing figure comes back as no value, not as 0.
    return it != row.end() && it->is_number() ? std::optional<double>(it->get<double>()) : std::nullopt;
}

}  // namespace

// Extends the plain row with what is needed to rebuild it: the session, and both Lab readings
// where the plain row has only their difference.
Json batch_row_record(const BatchRow& r) {
    Json j = batch_row_json(r);
    j["session_id"] = r.session_id;
    j["ref_lab"] = lab_json(r.ref_lab);
    j["sam_lab"] = lab_json(r.sam_lab);
    if (r.listing_de || r.ending_de) {
        j["listing_de"] = r.listing_de ? Json(*r.listing_de) : Json(nullptr);
        j["ending_de"] = r.ending_de ? Json(*r.ending_de) : Json(nullptr);
    }
    return j;
}

// Rebuilds a row from batch_row_record's form, with defaults for missing keys. The shade group is
// not read back: it depends on the whole batch, and assign_shade_groups can work it out again from
// the Lab readings restored here.
BatchRow batch_row_from_record(const Json& j) {
    BatchRow r;
    if (!j.is_object()) return r;
    r.piece = j.value("piece", 0);
    r.file = j.value("file", "");
    r.decision = j.value("decision", "");
    r.color_status = j.value("color_status", "");
    r.pattern_status = j.value("pattern_status", "");
    r.color_score = number_from(j, "color_score");
    r.pattern_score = number_from(j, "pattern_score");
    r.mean_de00 = number_from(j, "mean_de00");
    r.mean_de_cmc = number_from(j, "mean_de_cmc");
    r.listing_de = number_from(j, "listing_de");
    r.ending_de = number_from(j, "ending_de");
    r.shade_number = j.value("shade_number", "");
    r.report_id = j.value("report_id", "");
    r.session_id = j.value("session_id", "");
    r.error = j.value("error", "");
    r.ref_lab = lab_from(j.value("ref_lab", Json()));
    r.sam_lab = lab_from(j.value("sam_lab", Json()));
    return r;
}

Json batch_row_json(const BatchRow& r) {
    // A missing figure becomes null instead of being left out, so the main keys are the same in
    // every row.
    auto num = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
    Json row{{"piece", r.piece},
                {"file", r.file},
                {"decision", r.decision},
                {"color_status", r.color_status},
                {"color_score", num(r.color_score)},
                {"pattern_status", r.pattern_status},
                {"pattern_score", num(r.pattern_score)},
                {"mean_de00", num(r.mean_de00)},
                {"mean_de_cmc", num(r.mean_de_cmc)},
                {"shade_number", r.shade_number},
                {"shade_group", r.shade_group},
                {"report_id", r.report_id},
                {"error", r.error},
                // The piece's mean Lab difference from its reference (ΔL*, Δa*, Δb*), where
                // its shade group is placed.
                {"delta_lab", r.ref_lab && r.sam_lab
                                  ? Json::array({(*r.sam_lab)[0] - (*r.ref_lab)[0],
                                                 (*r.sam_lab)[1] - (*r.ref_lab)[1],
                                                 (*r.sam_lab)[2] - (*r.ref_lab)[2]})
                                  : Json(nullptr)}};
    // Shade within the piece, when the batch asked for it.
    if (r.listing_de || r.ending_de) {
        // One of the two figures is enough to bring both keys; the other is then null.
        row["listing_de"] = num(r.listing_de);
        row["ending_de"] = num(r.ending_de);
    }
    return row;
}

std::string batch_csv(const BatchResult& b, const CsvForm& form) {
    std::string out = csv_start(form);
    std::vector<CsvCell> header{"piece", "file", "decision", "color_status", "color_score",
                                "pattern_status", "pattern_score", "mean_de00", "mean_de_cmc",
                                "shade_number", "shade_group", "report_id", "error"};
    // The columns follow the batch's flag and not the rows' values, so every record has as many
    // fields as the header even where a piece lacks these figures.
    if (b.uniformity) {
        header.emplace_back("listing_de");
        header.emplace_back("ending_de");
    }
    out += csv_record(header, form);
    for (const BatchRow& r : b.rows) {
        // Scores and colour differences at the two decimals the reports print.
        std::vector<CsvCell> fields{std::to_string(r.piece), r.file, r.decision, r.color_status,
                                    CsvCell::number(r.color_score, 2), r.pattern_status,
                                    CsvCell::number(r.pattern_score, 2), CsvCell::number(r.mean_de00, 2),
                                    CsvCell::number(r.mean_de_cmc, 2), r.shade_number, r.shade_group,
                                    r.report_id, r.error};
        if (b.uniformity) {
            fields.push_back(CsvCell::number(r.listing_de, 2));
            fields.push_back(CsvCell::number(r.ending_de, 2));
        }
        out += csv_record(fields, form);
    }
    return out;
}

Json batch_json(const BatchResult& b) {
    Json pieces = Json::array();
    for (const BatchRow& r : b.rows) pieces.push_back(batch_row_json(r));
    return Json{{"batch_id", b.batch_id}, {"reference", b.reference}, {"pieces", pieces}};
}

}  // namespace tintora::service

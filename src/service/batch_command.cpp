/*
 * Turns a command line into a BatchRequest and either hands it to the shared queue or runs it
 * here. Words are parsed first, then the reference, pieces, settings, seed and job count are
 * filled in, so a malformed command line stops before any piece is analysed. A queued batch
 * returns as soon as it has its id. A local one keeps a status line up to date through the
 * progress callback of run_batch, then adjusts file permissions and prints one line per piece. The
 * exit code is 2 for wrong usage, 1 for a failure and 0 otherwise.
 */
#include "service/batch_command.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/cli_args.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/limits.hpp"
#include "common/log.hpp"
#include "common/numbers.hpp"
#include "service/admission.hpp"
#include "service/batch.hpp"
#include "service/queue_batches.hpp"

namespace tintora::service {

namespace fs = std::filesystem;

namespace {

int usage() {
    std::fputs(command_usage("batch").c_str(), stderr);
    return 2;
}

/// "[#####.....]  3/20  piece.png  12.3 s, about 45 s left"
std::string bar_line(int done, int total, const std::string& file, double elapsed) {
    constexpr int kWidth = 20;
    // Integer division rounds down, so 3 of 7 fills 60 / 7 = 8 cells and the bar is full only at
    // the last piece. `done` must not exceed `total`, or the count of dots would turn negative.
    const int filled = total > 0 ? done * kWidth / total : kWidth;
    std::string line = "[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "]  " +
                       std::to_string(done) + "/" + std::to_string(total) + "  " + file + "  " +
                       fixed(elapsed, 1) + " s";
    // The average time per finished piece is applied to the rest: 4 of 10 in 12 s gives 3 s each,
    // about 18 s left. With nothing done there is no average to divide by.
    if (done > 0 && done < total)
        line += ", about " + fixed(elapsed / done * (total - done), 0) + " s left";
    return line;
}

/// A whole number from `text` within [lo, hi]; nullopt otherwise.
std::optional<unsigned long long> whole_number(const std::string& text, unsigned long long hi) {
    // The digits-only test matters because strtoull would accept "-1" and wrap it to a huge
    // number. The largest 64-bit value has 20 digits, so longer text is refused.
    if (text.empty() || text.size() > 20 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return std::nullopt;
    // strtoull sets errno only on overflow, so a stale ERANGE from an earlier call would reject a
    // good number.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v > hi) return std::nullopt;
    return v;
}

}  // namespace

int batch_main(int argc, char** argv) {
    // --samples takes every word up to the next option; the rest are single-valued.
    std::map<std::string, std::string> o;
    // Filled by --samples during parsing or from --samples-dir later, but not both: the check
    // after the loop compares two flags, so neither source (true == true) and both sources (false
    // == false) end in usage.
    std::vector<std::string> sample_files;
    const std::vector<std::string> valued = {"--ref", "--standard", "--samples-dir", "--settings", "--region",
                                             "--seed", "--jobs", "--out", "--priority"};
    bool queue = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--queue") {
            queue = true;
            continue;
        }
        if (a == "--samples") {
            while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) sample_files.push_back(argv[++i]);
            continue;
        }
        if (std::find(valued.begin(), valued.end(), a) == valued.end() || i + 1 >= argc) {
            std::fprintf(stderr, "tintora: unknown or incomplete option '%s'\n", a.c_str());
            return usage();
        }
        // The next word is taken as the value even if it starts with "--", and a repeated option
        // keeps its last value.
        o[a] = argv[++i];
    }
    // A queued batch's files are made by whichever station asks for them.
    if ((!o.count("--ref") && !o.count("--standard")) || (!queue && !o.count("--out")) ||
        (sample_files.empty() == !o.count("--samples-dir")))
        return usage();
    auto priority = storage::QueuePriority::normal;
    if (o.count("--priority")) {
        const auto p = storage::queue_priority(o["--priority"]);
        if (!p || !queue) {
            std::fprintf(stderr, "tintora: --priority is normal or urgent, with --queue\n");
            return usage();
        }
        priority = *p;
    }
    if (queue && !queue_available()) {
        std::fprintf(stderr, "tintora: %s\n", queue_unavailable_text().c_str());
        return 1;
    }

    // Fields not set below keep their defaults, so the batch gets a fresh UUID and is recorded in
    // the history.
    BatchRequest req;
    // Operator[] inserts an empty entry when --out was left out, which only a queued batch may do;
    // the presence test therefore had to come first.
    req.out_dir = o["--out"];
    try {
        // When both options are given the standard wins and the reference file is not read.
        if (o.count("--standard")) {
            req.standard = o["--standard"];
        } else {
            req.reference_name = fs::path(o["--ref"]).filename().string();
            req.reference_bytes = read_input_file(o["--ref"], limits::kMaxInputFileBytes);
        }
        if (o.count("--samples-dir"))
            for (const fs::path& f : regular_files_in(o["--samples-dir"], [](const std::string& why) {
                     std::fprintf(stderr, "tintora: skipped %s\n", why.c_str());
                 }))
                sample_files.push_back(f.string());
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "tintora: %s\n", e.what());
        return 1;
    }
    // Only a folder that yielded no files gets here, since the option check already demanded a
    // name after --samples.
    if (sample_files.empty()) {
        std::fprintf(stderr, "tintora: no pictures to analyse\n");
        return 1;
    }
    // Only the path is stored, not the contents. Two files of the same name from different folders
    // show the same name and differ by piece number.
    for (const auto& f : sample_files) req.samples.push_back({fs::path(f).filename().string(), f, std::nullopt});
    // A settings file holds what it changes: it is merged over the front end's default bounds,
    // as for `tintora analyze`.
    try {
        const Json defaults = {{"thresholds", default_thresholds()}};
        req.settings_text =
            (o.count("--settings") ? settings_file_over(o["--settings"], defaults) : defaults).dump();
        if (o.count("--region")) req.region_text = region_file(o["--region"]).dump();
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "tintora: %s\n", e.what());
        return 1;
    }
    if (o.count("--seed")) {
        req.seed = whole_number(o["--seed"], ~0ULL);
        if (!req.seed) {
            std::fprintf(stderr, "tintora: --seed needs a whole number\n");
            return usage();
        }
    }
    if (o.count("--jobs")) {
        // Zero is refused here although it means automatic in the request; leaving the option out
        // gives that.
        const auto jobs = whole_number(o["--jobs"], 64);
        if (!jobs || *jobs < 1) {
            std::fprintf(stderr, "tintora: --jobs needs a number from 1 to 64\n");
            return usage();
        }
        req.jobs = static_cast<int>(*jobs);
    }

    if (queue) {
        try {
            const std::string id = enqueue_batch(req, priority);
            std::printf("%zu pieces queued for the workers (tintora worker); progress: GET /api/batch/%s\n",
                        req.samples.size(), id.c_str());
            // The id is repeated alone on the last line, so a script can pick it up without
            // parsing the sentence.
            std::printf("%s\n", id.c_str());
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tintora: batch not queued: %s\n", e.what());
            return 1;
        }
    }

    // Small pieces run several analyses at once, each on many threads: a heap per core.
    if (const auto pixels = largest_picture_pixels(req); pixels && *pixels <= kSmallPicturePixels)
        heaps_for_small_pictures();

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    set_status_line(bar_line(0, int(req.samples.size()), "", 0));
    BatchResult result;
    try {
        result = run_batch(req, [&](int done, int total, const BatchRow& row) {
            set_status_line(bar_line(done, total, row.file, elapsed()));
        });
    } catch (const std::exception& e) {
        // The status line is cleared first so the message does not mix with the bar.
        set_status_line("");
        std::fprintf(stderr, "tintora: batch failed: %s\n", e.what());
        return 1;
    }
    set_status_line("");
    // What the batch wrote into the folder asked for is the user's, as the user's umask says.
    for (const BatchRow& r : result.rows) {
        // An empty name joined to out_dir would mean out_dir itself, and the change would reach
        // everything in it.
        if (r.folder.empty()) continue;
        follow_user_umask_within(req.out_dir / r.folder);
    }
    for (const std::string name : {"batch.csv", "batch.json", result.summary_pdf.c_str()})
        if (!name.empty()) follow_user_umask(req.out_dir / name);
    int analysed = 0;
    for (const BatchRow& r : result.rows) {
        if (r.error.empty()) {
            ++analysed;
            std::printf("%3d  %-30s %-12s %s\n", r.piece, r.file.c_str(), r.decision.c_str(),
                        r.shade_group.empty() ? "" : ("shade group " + r.shade_group).c_str());
        } else {
            std::printf("%3d  %-30s error: %s\n", r.piece, r.file.c_str(), r.error.c_str());
        }
    }
    std::printf("%d of %zu pieces analysed in %s s; batch.csv, batch.json%s written to %s\n", analysed,
                result.rows.size(), fixed(elapsed(), 1).c_str(),
                result.summary_pdf.empty() ? "" : (" and " + result.summary_pdf).c_str(),
                req.out_dir.string().c_str());
    // One analysed piece is enough for success, so a caller that needs all of them must look at
    // the rows for errors.
    return analysed > 0 ? 0 : 1;
}

}  // namespace tintora::service

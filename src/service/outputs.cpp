/*
 * Renames an analysis's files within their folder from session names to report names, writes the
 * reply beside them and lists what was placed. A rename that fails does not stop the others: it is
 * only left out of the list. A reply.json that cannot be written throws, by which time the renames
 * are done.
 */
#include "service/outputs.hpp"

#include <fstream>
#include <stdexcept>

namespace tintora::service {

namespace fs = std::filesystem;

std::vector<fs::path> file_outputs_by_report_names(const fs::path& dir, const Json& reply) {
    std::vector<fs::path> placed;
    auto move = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
        fs::rename(from, to, ec);
        if (!ec) placed.push_back(to);
    };
    const std::string sid = reply.value("session_id", "");
    const std::string rid = reply.value("report_id", "");
    const std::pair<const char*, const char*> pdfs[] = {{"_report.pdf", "fn_full"},
                                                        {"_color.pdf", "fn_color"},
                                                        {"_pattern.pdf", "fn_pattern"},
                                                        {"_receipt.pdf", "fn_receipt"}};
    std::error_code ec;
    for (auto [ending, key] : pdfs) {
        const fs::path from = dir / (sid + ending);
        // A PDF for which the reply has no name field stays under its session name.
        if (fs::exists(from, ec) && reply.contains(key))
            move(from, dir / reply[key].get<std::string>(), ec);
    }
    if (fs::exists(dir / (sid + "_cover.pdf"), ec))
        move(dir / (sid + "_cover.pdf"), dir / (rid + "_cover.pdf"), ec);
    const std::string prefix = sid + "_img_";
    // Collected before renaming, since a directory changed during iteration may or may not show
    // the new names.
    std::vector<fs::path> images;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) images.push_back(e.path());
    // With session "S" and report "R", "S_img_3.png" becomes "R_3.png".
    for (const fs::path& from : images)
        move(from, dir / (rid + "_" + from.filename().string().substr(prefix.size())), ec);
    std::ofstream out(dir / "reply.json");
    // Invalid UTF-8 in the reply is replaced instead of making `dump` throw.
    out << reply.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    if (!out.flush()) throw std::runtime_error("reply.json cannot be written");
    placed.push_back(dir / "reply.json");
    return placed;
}

}  // namespace tintora::service

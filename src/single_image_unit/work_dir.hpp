#pragma once
/// Folders that belong to one run of the single-image unit and vanish with it.
#include <filesystem>
#include <string>

#include "common/ids.hpp"
#include "common/paths.hpp"

namespace tintora::single_image_unit {

/// Creates the folder on construction and removes it with its content on destruction (also
/// when an exception leaves the scope); failures to remove are ignored.
class WorkDir {
  public:
    explicit WorkDir(std::filesystem::path path) : path_(std::move(path)) {
        std::filesystem::create_directories(path_);
    }
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

/// `text` with every character other than letters, digits, '-' and '_' turned into '_', so a
/// report ID can name a file without reaching outside its folder.
inline std::string safe_name(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) c = '_';
    }
    return out;
}

/// A fresh folder name beside `file` for the charts of one run: the report ID plus a random
/// part, since two analyses started in the same second share the report ID.
inline std::filesystem::path run_dir_beside(const std::filesystem::path& file,
                                            const std::string& report_id) {
    const std::filesystem::path parent =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    return parent / ("single_" + safe_name(report_id) + "_" + uuid_v4());
}

/// A fresh folder name in the system's temporary folder.
inline std::filesystem::path fresh_temp_dir(const std::string& prefix) {
    return temp_dir() / (prefix + uuid_v4());
}

}  // namespace tintora::single_image_unit

#pragma once
/// The service's private upload folder, the files it serves from there, and the sweep of
/// scratch folders that earlier runs left behind.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tintora::service {

/// How long a leftover of an earlier run stays untouched before the start-up sweep takes it:
/// longer than any analysis writes its files.
inline constexpr std::chrono::minutes kLeftoverAge{10};

/// Makes `wanted` (mode 0700) or takes it when it is a real folder of this user closed to
/// others. Otherwise uses "<name>-<uid>" beside it under the same rule and prints a console line
/// saying so. Throws std::runtime_error when neither can be used.
std::filesystem::path make_private_folder(const std::filesystem::path& wanted);

/// The bytes of a regular file, opened without following a symbolic link; nothing otherwise.
std::optional<std::string> read_served_file(const std::filesystem::path& path);

/// True for a session id as the service makes them: a UUID in its 36-character lower-case text.
bool is_session_id(const std::string& id);

/// True for a calibration id: "cal_" followed by a session id.
bool is_calibration_id(const std::string& id);

/// True for a result image name of the service's own form (lower-case letters, digits and "_").
bool is_image_name(const std::string& name);

/// `text` with every absolute path cut to its last component, and a half-written file named as
/// the file it was to become, for error replies: a reply names the file that failed, never
/// where the service keeps it.
std::string without_paths(const std::string& text);

/// The session a file of the upload folder belongs to: the session id (or calibration id) its
/// name starts with; "" for any other name.
std::string session_of_file(const std::string& name);

/// The start-up sweep of what earlier runs left behind (a run killed mid-analysis leaves its
/// files): the scratch folders ("tintora_color_*", "tintora_fft_*", "tintora_glcm_*",
/// "tintora_single_*") in `temp`, and every file of `uploads` that no history row references
/// (`referenced` is asked with the file's session id), half-written files included. Only this
/// user's entries, no link followed, and only those unchanged for kLeftoverAge: a second
/// service sharing the folders may be writing its own.
void sweep_leftovers(const std::filesystem::path& temp, const std::filesystem::path& uploads,
                     const std::function<bool(const std::string& session)>& referenced);

/// Deletes regular files of `folder` last changed more than limits::kUploadMaxAgeHours ago,
/// printing one line per file; never throws.
void cleanup_old_temp_files(const std::filesystem::path& folder);

}  // namespace tintora::service

#pragma once
/// Where the project's data (templates, static, desktop, installer) lives.
#include <filesystem>
#include <string_view>

namespace tintora {

/// The project folder: $TINTORA_PROJECT_DIR when set; else, for an installed program
/// (<prefix>/bin/tintora), its own <prefix>/share/tintora; else the source tree the program was
/// built from, when it still holds "templates" and "static"; else the installed data folder
/// (<prefix>/share/tintora); else the folder above the running program.
std::filesystem::path project_dir();

/// True when `project` is an installed data folder (".../share/tintora"): read-only for the
/// user, so nothing the program makes goes there.
bool is_installed_project(const std::filesystem::path& project);

/// Where the program keeps the user's files of one kind (`name`, e.g. "thesis"): the old place
/// <project>/<name> for a source or build tree whose folder can be written, else
/// user_data_dir()/<name>. Not created here.
std::filesystem::path user_files_dir(std::string_view name,
                                     const std::filesystem::path& project = project_dir());

/// The system's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path temp_dir();

/// The user's data folder for Tintora: $XDG_DATA_HOME/tintora, else ~/.local/share/tintora
/// (history, kept reports, calibration profiles, thesis runs). Not created here.
std::filesystem::path user_data_dir();

/// The user's configuration folder for Tintora: $XDG_CONFIG_HOME/tintora, else
/// ~/.config/tintora (settings presets). Not created here.
std::filesystem::path user_config_dir();

}  // namespace tintora

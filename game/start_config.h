#pragma once
// start.ini, the program's only configuration file, in the data folder (beside the executable in
// portable use). It says where Steam is, whether the automatic Steam scan has been done, and which of
// the game's user folders the program works on. Keys are rewritten in place on save: comments, blank
// lines, unknown keys and later duplicates stay exactly as the user left them.

#include <filesystem>

namespace plexo::game {

struct StartConfig {
    std::filesystem::path steam_dir;      // Steam installation or library root holding the game
    bool steam_dir_scanned = false;       // the automatic Steam scan has been completed once
    std::filesystem::path game_user_dir;  // a user folder inside the game's LocalData (not LocalData itself)
};

// The folder of the executable (the current directory when it cannot be determined).
std::filesystem::path program_directory();

// start.ini in the data folder (core/util/data_folder.h: the program directory in portable use, else
// the user's data home), or the same below another folder that holds the data.
std::filesystem::path start_config_path();
std::filesystem::path start_config_path(const std::filesystem::path& data_dir);

// Reads the configuration. When no file exists it is created with the default text first (a failure
// to create it is not reported; the defaults are returned). Never fails because of the content:
// unknown or malformed lines are ignored and missing keys keep their defaults.
StartConfig load_start_config(const std::filesystem::path& file);

// Sets the three keys in the file (appending a missing key with its comment lines) and writes it
// back with LF line ends, through "<file>.tmp" and a rename (mode, owner and group kept), so a full
// disk never leaves a shortened file. Only where no file can be created beside it (or its owner
// cannot be kept, or it is a link) is it rewritten in place. False when writing failed.
bool save_start_config(const std::filesystem::path& file, const StartConfig& config);

}  // namespace plexo::game

// File-system helpers of the application: where the program and the per-user configuration
// live, whether the process may create files in a folder, creating folders, and whole-file reads
// and atomic writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmark::app::fs {

// The directory of the running executable, from /proc/self/exe; empty when it cannot be read.
std::string executableDirectory();

// $XDG_CONFIG_HOME when it is set to an absolute path, else $HOME/.config; empty without either.
std::string userConfigDirectory();

bool exists(const std::string& path);
bool isDirectory(const std::string& path);

// Whether the process may create files in (or write to) the item at `path`.
bool isWritable(const std::string& path);

struct IoResult {
    bool ok = false;
    std::string error;  // a description of the failure when !ok
};

// Creates the directory at `path` with any missing parents; ok when a directory is there
// afterwards, else the reason (such as "Permission denied" or "Not a directory").
IoResult createDirectories(const std::string& path);

// The whole file, or the error's description.
struct ReadResult {
    std::optional<std::string> content;
    std::string error;
};
ReadResult readWholeFile(const std::string& path);

// Writes to a temporary file (mode 0600) in the target's folder, then renames it over the target,
// so a failed write never destroys the old file.
IoResult writeFileAtomically(const std::string& path, std::string_view content);

}  // namespace quillmark::app::fs

#pragma once
// The main program's exit steps that touch files.
#include <string>

namespace domivex {

// Deletes every <appFolder>temp/*.html entry that is not a folder; failures are ignored.
void RemoveTempPages(const std::string& appFolder);
// When data/qd exists and its digest differs from qd's, copies it over qd
// (which stays executable). Returns true when qd was replaced.
bool RefreshLauncher(const std::string& appFolder);
// Creates data/task/, temp/, imgsave/ and inisave/ below the program folder.
void CreateProgramFolders(const std::string& appFolder);

}  // namespace domivex

#pragma once
// The launcher's work: ask the vendor's site for the configuration and the
// file list, store the reply as data/main.htm, download and install every
// listed file whose digest differs, then start the main program.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ProgressDisplay.h"

namespace domivex {

// What the launcher's worker needs from its window. Every call comes from the
// worker thread.
class CLauncherHost {
 public:
  virtual ~CLauncherHost() = default;
  // Replaces the status line; GBK.
  virtual void ShowStatus(const std::string& text) = 0;
  // The status line and progress bar handed to downloads.
  virtual std::weak_ptr<CTextDisplay> StatusDisplay() = 0;
  virtual std::weak_ptr<CProgressBar> ProgressDisplay() = 0;
  // Starts the program detached, in `folder`, with `arguments`.
  virtual void StartProgram(const std::string& path, const std::vector<std::string>& arguments,
                            const std::string& folder) = 0;
  // Shows a warning with OK and returns once the user has confirmed it.
  virtual void ShowWarning(const std::string& text) = 0;
  // Closes the window and returns once that is done; the launcher then ends.
  virtual void CloseWindow() = 0;
  // Lets a message stay readable for a moment before the next one.
  virtual void Pause(int milliseconds) = 0;
};

// One line of the file list.
struct ListLine {
  std::string digest;
  std::string path;  // as listed
  std::string url;
};

// Splits a list line into its three white-space separated fields. False for a
// line longer than 255 bytes, one with fewer than three fields, or a field
// over its limit (digest 119, path 511, URL 255 bytes).
bool ParseListLine(std::string_view line, ListLine& out);

// The listed path with backslashes as "/" and doubled separators as one, or
// empty when it must not be installed: rooted, climbing with "..", naming a
// folder (ending with "/") or empty.
std::string SafeListPath(std::string_view listed);

// True for the paths that are installed executable: qd, qdmain, data/qd.
bool IsProgramPath(std::string_view safePath);

// The program folder ending with "/": DOMIVEX_HOME, else the executable's folder.
std::string GetProgramFolder();
// Creates every folder along a rooted path, up to its last "/"; 1 for a path
// that is not rooted.
int MakeFolders(const std::string& path);

// Replaces `target` with `candidate` in one step: the target keeps its
// permission bits (a new file gets those of a new file), programs get execute
// bits wherever they have read bits. The candidate is moved when it can be and
// copied otherwise. 0 installed, 1 not (the target is then unchanged).
int InstallFile(const std::string& candidate, const std::string& target, bool program);

// The update step in `folder` (ending with "/"), against `site`. What a run did,
// for tests and the status line.
struct UpdateReport {
  bool stored = false;          // the reply was accepted and stored as data/main.htm
  std::string refused;          // why a reply was not trusted (GBK), else empty
  std::vector<std::string> installed;  // listed paths, in order
};
UpdateReport UpdateFiles(const std::string& folder, const std::string& site, CLauncherHost& host);

// Starts folder + "qdmain" with "run" in the folder, or warns that it is
// missing; closes the window either way.
void StartMainProgram(const std::string& folder, CLauncherHost& host);

// The worker's body: enter the program folder, update, start the main program.
void RunLauncher(CLauncherHost& host);

}  // namespace domivex

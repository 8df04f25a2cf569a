#pragma once
// The launcher's work: ask the vendor's site for the configuration and the
// file list, store the reply as data/main.htm, download and install every
// listed file whose digest differs, then start the main program.
#include <chrono>
#include <cstdint>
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
  // A line that stays on the window while the status line moves on: why an
  // update was refused or failed, or that updates are not checked; GBK.
  virtual void ShowNotice(const std::string& text) { ShowStatus(text); }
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
// folder (ending with "/"), empty, or one of the launcher's own files in data/.
// A 0x5C byte that is the second byte of a GBK character stays as it is.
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

// The bounds of one update, so that no server can fill the memory or the
// disk or keep the main program from starting.
struct UpdateLimits {
  std::size_t replyBytes = 16u << 20;
  // For the whole update, from the request to the last install; past it the
  // main program starts with what is installed.
  std::chrono::milliseconds deadline = std::chrono::minutes(10);
  // For the reply alone, which is small: a site that trickles it costs no more.
  std::chrono::milliseconds replyDeadline = std::chrono::minutes(1);
  // Largest download or unpacked file when no signed size says otherwise.
  std::uint64_t unsignedFileBytes = std::uint64_t{1} << 30;
};

// A signed reply that claims to be good for longer than this is refused, so
// that a captured one cannot be replayed for long. With the site's day of
// validity, a clock up to a day ahead of the site's or seven days behind still
// takes its replies.
inline constexpr std::int64_t kLongestValiditySeconds = 8 * 24 * 3600;

// Where the highest release number installed is kept, below the program folder.
inline constexpr std::string_view kReleaseNumberFile = "data/qd_release";

// The update step in `folder` (ending with "/"), against `site`. What a run did,
// for tests and the status line.
//
// Without a public key the reply is taken as it comes and each listed file is
// installed once its MD5 matches. With one, the reply must be signed, stamped
// with a release number no lower than the one installed and an expiry not yet
// passed, and give each file's SHA-256 and size; every changed file is then
// downloaded and checked first, and the release is installed only as a whole,
// data/main.htm last. A reply of the installed release number must list the
// same files as the installed one. Every refusal and failure is shown as a notice.
struct UpdateReport {
  bool stored = false;          // the reply was accepted and stored as data/main.htm
  std::string refused;          // why a reply was not trusted (GBK), else empty
  std::vector<std::string> installed;  // listed paths, in order
  std::vector<std::string> failed;     // listed paths that could not be fetched, checked or installed
  std::vector<std::string> notices;    // every notice shown (GBK)
  std::uint64_t release = 0;           // the release number installed (signed replies)
};
UpdateReport UpdateFiles(const std::string& folder, const std::string& site, CLauncherHost& host);
UpdateReport UpdateFiles(const std::string& folder, const std::string& site, CLauncherHost& host,
                         const UpdateLimits& limits);

// The highest release number installed in `folder`, 0 when none is recorded.
std::uint64_t InstalledRelease(const std::string& folder);
// The digest of that release's signed file list (SignedListDigest), empty
// when none is recorded.
std::string InstalledReleaseList(const std::string& folder);
// SHA-256 (hex) of a signed reply's file list: each installable path with its
// signed SHA-256 and size, in path order. Two replies of one release number
// must have the same.
std::string SignedListDigest(std::string_view reply);

// What a start found of an install that was interrupted (data/qd_journal).
enum class InterruptedInstall { None, Completed, Undone };
// Completes an interrupted install of a signed release in `folder` (ending
// with "/"), or undoes it when it cannot be completed, so that nothing runs
// on files of two releases. Does nothing while a launcher is updating the
// folder (it completes the journal itself). For the launcher and the main
// program, before anything else.
InterruptedInstall CompleteInterruptedInstall(const std::string& folder);

// Starts folder + "qdmain" with "run" in the folder, or warns that it is
// missing; then, when `holdMilliseconds` is positive, leaves the window up that
// long so that its notices can be read; closes the window either way.
void StartMainProgram(const std::string& folder, CLauncherHost& host, int holdMilliseconds = 0);

// How long the window stays after the start when an update showed a notice.
inline constexpr int kNoticeHoldMilliseconds = 4000;

// Set by a starter that could not prepare a checked update (its signing key
// is unusable, say): the reason, UTF-8. The launcher then updates nothing,
// starts the main program as installed and shows the reason in a warning.
inline constexpr const char* kNoUpdateReasonVariable = "DOMIVEX_NO_UPDATE_REASON";

// The worker's body: enter the program folder, update, start the main program.
void RunLauncher(CLauncherHost& host);
void RunLauncher(CLauncherHost& host, const UpdateLimits& limits);

}  // namespace domivex

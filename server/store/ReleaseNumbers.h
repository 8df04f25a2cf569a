#pragma once
// Release numbers: what a signed update reply calls its release. A launcher
// refuses a number lower than the one it installed, and an equal number with
// other files, so a number must grow whenever the files change and must never
// name two contents. File times cannot give that (a deploy that keeps old
// times, one file dated in the future, every time set to one value); the store
// can: it keeps every content digest with its number, shared by every server
// on the same database and kept across restarts.
#include <cstdint>
#include <optional>
#include <string>

namespace domivex::server {

// Above this an operator's number is refused: it must fit the stores' signed 64-bit columns.
inline constexpr std::uint64_t kMaxReleaseNumber = (std::uint64_t{1} << 62);

struct ReleaseNumberQuery {
  std::string content;         // SHA-256 (hex) of the release's paths, digests and sizes
  std::uint64_t previous = 0;  // the number this server served last, 0 at its start
  std::uint64_t wanted = 0;    // the operator's number, 0 when none
  std::uint64_t first = 1;     // the number for the first release this store ever numbers
};

struct ReleaseNumber {
  std::uint64_t number = 0;
  std::uint64_t highest = 0;  // the highest number given before
  bool fresh = false;         // a number given now (not one the content had)
};

// The rule every store applies, under its lock:
// - an operator's number above every number given wins (also for contents
//   numbered before: that is how a rollback to old files is shipped);
// - contents numbered before keep their number, unless this server served a
//   higher one before (its files were changed back to old ones while it ran:
//   a rollback, which must reach the launchers);
// - anything else gets the next number.
// `known` is the content's number, `highest` the highest given, both empty in
// an empty store.
ReleaseNumber DecideReleaseNumber(const ReleaseNumberQuery& query, std::optional<std::uint64_t> known,
                                  std::optional<std::uint64_t> highest);

}  // namespace domivex::server

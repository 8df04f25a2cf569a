#pragma once
// Extraction of the first entry of a zip archive, for the launcher's zipped
// updates. The archive format (central directory, stored and deflated data,
// CRC-32) is minizip's job over zlib; every minizip error ends here as result 1.
#include <cstdint>
#include <string>

namespace domivex {

// Writes the first entry of the archive (central-directory order) next to the
// archive, under the entry's stored name. 0 when extracted and its CRC-32
// matched, 1 on any failure. `extractedPath` is set as soon as the output file
// exists, so after a late failure (a CRC mismatch, a read error) it names the
// partly written file; after an early one it is left as the caller set it.
// The file gets the entry's stored time as its modification time and the
// permission bits of a new file, never the archive's (so never executable or
// read-only because of it). An entry name that is not a plain file name (a
// folder part, "." or "..", a rooted path, an empty name) is refused before
// anything is written, so nothing lands outside the archive's folder.
int ExtractFirstEntry(const std::string& archivePath, std::string& extractedPath);
// As above, but an entry that unpacks to more than `maxBytes` fails as soon as
// it passes them (the file then holds the first `maxBytes` bytes).
int ExtractFirstEntry(const std::string& archivePath, std::string& extractedPath, std::uint64_t maxBytes);

// True when `name` (GBK bytes) is a plain file name: no "/", no single-byte
// "\", no zero byte, not "." or ".." and not empty.
bool IsPlainEntryName(const std::string& name);

}  // namespace domivex

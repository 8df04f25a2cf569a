#pragma once
// File primitives. Every write that replaces a file goes through a temporary
// file in the same folder and a rename, so a crash mid-write never leaves half a
// file behind; the replaced file keeps its permission bits.
#include <cstddef>
#include <string>
#include <string_view>

namespace domivex {

// Writes the bytes to path (replacing it). 0 on success, 1 when the file cannot
// be created or written; the old file is then untouched. Refuses what a plain
// write would refuse (a file without write permission), writes through symbolic
// links to their target, and writes in place when only the folder is read-only.
int WriteFileReplace(const std::string& path, std::string_view bytes);

// Copies from over to (replacing it) the same way. With `executable` the copy
// gets execute bits wherever it has read bits. 0 on success, 1 on failure.
int CopyFileReplace(const std::string& from, const std::string& to, bool executable = false);

enum class ReadResult { Ok, CannotOpen };
// Reads the whole file. A folder or a file that cannot be opened gives CannotOpen
// and an empty out; a read error part way keeps what was read.
ReadResult ReadWholeFile(const std::string& path, std::string& out);

bool FileExists(const std::string& path);

// A fresh name for a temporary file in the folder of path (nothing is created):
// short whatever path's own name, starting with "." so that listings of "*.ini"
// or "*.html" never see it, and unique within this process.
std::string TempPathBeside(const std::string& path);

// Writes every byte to the descriptor, retrying short writes; false on an error.
bool WriteAll(int fd, const char* data, size_t size);

}  // namespace domivex

#pragma once
// The program folder: every relative path of the product lies below it.
#include <string>

namespace domivex {

// The program folder ending with "/": DOMIVEX_HOME when set, else the folder of
// the running executable. Empty when neither gives a path with a "/".
std::string GetAppFolder();
// As GetAppFolder, and makes that folder the current directory.
std::string EnterAppFolder();
// Creates every folder named by the path up to its last "/". Backslashes count
// as "/" and doubled separators as one. Returns 1 (creating nothing) unless the
// path is rooted (begins with "/"), else 0; existing folders and failures are ignored.
int CreateFolderPath(const std::string& path);
// Turns data-borne backslashes into "/".
std::string ToSlashes(std::string path);

}  // namespace domivex

#pragma once
// The viewer's generated page: the picture template with its placeholders
// filled, written to temp/tempL<n>.html.
#include <string>
#include <string_view>

namespace domivex {

struct PicturePageValues {
  std::string source;  // file URL of the local copy, or the picture address
  std::string title;   // album title, GBK
  int current = 0;     // 1-based
  int total = 0;
  int width = 0;       // browser client area, less 6
  int height = 0;
  int sizeMode = 0;    // 0 fit into the window, 1 own size
};

// The built-in template's bytes (GBK).
std::string_view PictureTemplate();
std::string BuildPicturePage(std::string_view templateText, const PicturePageValues& values);
// The next number for temp/tempL<n>.html: 1, 2, … for the whole run.
int NextPicturePageNumber();
// Writes the page to appFolder + "temp/tempL<n>.html" with the next number; the path.
std::string WritePicturePage(const std::string& appFolder, std::string_view page);
// A file URL for a local path whose bytes may be GBK: every byte outside
// [A-Za-z0-9/._-] is percent-encoded, so the browser asks for these exact bytes.
std::string LocalFileUrl(std::string_view path);

}  // namespace domivex

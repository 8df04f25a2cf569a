#pragma once
// Reading back what the budget exports wrote: one entry of a zip (an .xlsx) and
// a PDF's text through pdftotext.
#include <minizip/unzip.h>

#include <cstdio>
#include <string>

namespace budgettest {

// The entry's bytes; empty when the archive or the entry cannot be read.
inline std::string ReadZipEntry(const std::string& zipPath, const std::string& entry) {
  unzFile zip = unzOpen(zipPath.c_str());
  if (!zip) return {};
  std::string out;
  if (unzLocateFile(zip, entry.c_str(), 1) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK) {
    char buffer[8192];
    int n;
    while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) out.append(buffer, n);
    unzCloseCurrentFile(zip);
  }
  unzClose(zip);
  return out;
}

// The UTF-8 text of a PDF; empty when pdftotext cannot read it.
inline std::string PdfText(const std::string& pdfPath) {
  std::string command = "pdftotext -enc UTF-8 '" + pdfPath + "' - 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Share of dark pixels on the PDF's first page (printouts are pictures of the
// page, with no text to read back); -1 when it cannot be rendered.
inline double PdfInk(const std::string& pdfPath) {
  std::string command = "pdftoppm -f 1 -l 1 -r 30 -gray '" + pdfPath + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string pgm;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) pgm.append(buffer, n);
  pclose(pipe);
  // "P5\n<w> <h>\n255\n" then one byte per pixel.
  int w = 0, h = 0, max = 0, header = 0;
  if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &w, &h, &max, &header) != 3 || w <= 0 || h <= 0) return -1;
  const size_t start = static_cast<size_t>(header) + 1;
  if (pgm.size() < start + static_cast<size_t>(w) * h) return -1;
  size_t dark = 0;
  for (size_t i = start; i < start + static_cast<size_t>(w) * h; ++i) dark += static_cast<unsigned char>(pgm[i]) < 160;
  return static_cast<double>(dark) / (static_cast<double>(w) * h);
}

}  // namespace budgettest

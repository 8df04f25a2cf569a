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

}  // namespace budgettest

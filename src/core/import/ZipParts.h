#pragma once
// The parts of a zipped workbook (.xlsx, .ods), each streamed through our XML
// reader and never held whole; what went wrong, in the user's words.
#include <unzip.h>

#include <cstdint>
#include <functional>
#include <string>

#include "import/ImportSheet.h"
#include "import/XmlReader.h"

namespace domivex {

// A cell's text is kept up to what a cell holds (in UTF-8 bytes, with room to spare).
constexpr std::size_t kZipTextLimit = static_cast<std::size_t>(kImportMaxCellChars) * 4 + 16;

enum class Outcome { Ok, Missing, NotZip, Broken, Doctype, TooDeep, PartTooLarge, TooManyCells, TooMuchText, Cancelled };

// The message for a failed read (UTF-8).
const char* Reason(Outcome o);

class CZip {
 public:
  CZip(const std::string& path, ImportControl* control);
  ~CZip();
  CZip(const CZip&) = delete;
  CZip& operator=(const CZip&) = delete;
  bool Ok() const { return zip_ != nullptr; }
  bool Has(const std::string& name);
  // The declared unpacked size (for progress only; never trusted).
  std::int64_t DeclaredSize(const std::string& name);
  void ExpectTotal(std::int64_t bytes) { expected_ = bytes > 1 ? bytes : 1; }
  // Streams the part through `body`, which reads it with an XML reader; the
  // part is read to its end so that its CRC is checked.
  Outcome Parse(const std::string& name, const std::function<Outcome(CXmlReader&)>& body);

 private:
  unzFile zip_;
  ImportControl* control_;
  std::int64_t partBytes_ = 0, readBytes_ = 0, expected_ = 1;
  Outcome stop_ = Outcome::Ok;
};

// Runs the reader to the end, calling `onStart` at each element's start.
Outcome Walk(CXmlReader& xml, const std::function<Outcome(CXmlReader&)>& onStart);

// Reads an OpenDocument spreadsheet's content from the zip.
ImportBook ReadOdsBook(CZip& zip);

}  // namespace domivex

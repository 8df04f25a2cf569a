/*
 * Streams one named zip entry at a time through an XML reader and sums up zip, reader and content
 * failures in one Outcome. Parse opens the entry, gives the reader a source that unpacks it piece
 * by piece, runs body, then settles the result; Walk is a loop for such a body. A CZip has one
 * stop_ and one open entry, so body must not call Parse again on it. partBytes_ starts afresh for
 * each part, while readBytes_ adds up across them.
 */
#include "import/ZipParts.h"

#include <algorithm>

#include "import/ImportTexts.h"

namespace domivex {

const char* Reason(Outcome o) {
  switch (o) {
    case Outcome::Ok:
      return "";
    case Outcome::Missing:
    case Outcome::NotZip:
      return importtext::kNotXlsx;
    case Outcome::Broken:
      return importtext::kBrokenSheet;
    case Outcome::Doctype:
      return importtext::kDoctype;
    case Outcome::TooDeep:
      return importtext::kTooDeep;
    case Outcome::PartTooLarge:
      return importtext::kUnpackedTooLarge;
    case Outcome::TooManyCells:
      return importtext::kTooManyCells;
    case Outcome::TooMuchText:
      return importtext::kTooMuchText;
    case Outcome::Cancelled:
      return importtext::kCancelled;
  }
  return importtext::kBrokenSheet;
}

CZip::CZip(const std::string& path, ImportControl* control) : zip_(unzOpen64(path.c_str())), control_(control) {}

CZip::~CZip() {
  if (zip_) unzClose(zip_);
}

bool CZip::Has(const std::string& name) { return unzLocateFile(zip_, name.c_str(), 2) == UNZ_OK; }

// Returns 0 for a missing entry. The clamp comes before the cast, as a declared unsigned 64-bit
// size may not fit the signed type.
std::int64_t CZip::DeclaredSize(const std::string& name) {
  if (unzLocateFile(zip_, name.c_str(), 2) != UNZ_OK) return 0;
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return 0;
  return static_cast<std::int64_t>(std::min<ZPOS64_T>(info.uncompressed_size, kImportMaxPartBytes));
}

Outcome CZip::Parse(const std::string& name, const std::function<Outcome(CXmlReader&)>& body) {
  if (unzLocateFile(zip_, name.c_str(), 2) != UNZ_OK) return Outcome::Missing;
  if (unzOpenCurrentFile(zip_) != UNZ_OK) return Outcome::Broken;
  partBytes_ = 0;
  stop_ = Outcome::Ok;
  CXmlReader xml(
      [this](char* buffer, std::size_t size) -> long {
        if (control_ && control_->Cancelled()) {
          // The reader only sees -1 and records a read failure; stop_ keeps the real reason for
          // Parse.
          stop_ = Outcome::Cancelled;
          return -1;
        }
        const int n = unzReadCurrentFile(zip_, buffer, static_cast<unsigned>(size));
        if (n < 0) {
          stop_ = Outcome::Broken;
          return -1;
        }
        partBytes_ += n;
        readBytes_ += n;
        if (partBytes_ > kImportMaxPartBytes || readBytes_ > kImportMaxUnpackedBytes) {
          stop_ = Outcome::PartTooLarge;
          return -1;
        }
        // Held at 999 because the expected total may be too small; 500000 bytes of 2000000 give
        // 250.
        if (control_) control_->permille.store(static_cast<int>(std::min<std::int64_t>(999, readBytes_ * 1000 / expected_)));
        return n;
      },
      kZipTextLimit);
  Outcome outcome = body(xml);
  // stop_ outranks what body returned, and body's own failure outranks the reader's fault.
  if (stop_ != Outcome::Ok) {
    outcome = stop_;
  } else if (outcome == Outcome::Ok) {
    switch (xml.GetFault()) {
      case CXmlReader::Fault::None:
        break;
      case CXmlReader::Fault::Doctype:
        outcome = Outcome::Doctype;
        break;
      case CXmlReader::Fault::TooDeep:
        outcome = Outcome::TooDeep;
        break;
      default:
        outcome = Outcome::Broken;
    }
  }
  // Reads to the end so that the CRC is checked: a changed byte is a broken file.
  if (outcome == Outcome::Ok) {
    char rest[4096];
    int n;
    while ((n = unzReadCurrentFile(zip_, rest, sizeof rest)) > 0) {
      partBytes_ += n;
      if (partBytes_ > kImportMaxPartBytes) {
        outcome = Outcome::PartTooLarge;
        break;
      }
    }
    if (n < 0) outcome = Outcome::Broken;
  }
  // minizip reports a CRC mismatch here, and only after the entry was read to its end.
  const int closed = unzCloseCurrentFile(zip_);
  if (outcome == Outcome::Ok && closed != UNZ_OK) outcome = Outcome::Broken;
  return outcome;
}

// Runs the reader to the end, calling `onStart` at each element's start.
Outcome Walk(CXmlReader& xml, const std::function<Outcome(CXmlReader&)>& onStart) {
  for (;;) {
    switch (xml.Next()) {
      case CXmlReader::Event::Start: {
        const Outcome o = onStart(xml);
        // On such an early stop Parse leaves the rest of the entry unread, as the outcome is no
        // longer Ok.
        if (o != Outcome::Ok) return o;
        break;
      }
      case CXmlReader::Event::Done:
        return Outcome::Ok;
      case CXmlReader::Event::Failed:
        return Outcome::Ok;  // the fault is the reader's, told by Parse
      default:
        break;
    }
  }
}

}  // namespace domivex

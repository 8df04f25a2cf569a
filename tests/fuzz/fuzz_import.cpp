// Any bytes as a spreadsheet to import: as CSV text, as a workbook part read
// in pieces of every size, as a formula, and as a file of whatever kind its
// first bytes say. Reading and turning rows into items must neither crash nor
// let a control character into an item.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "import/Formula.h"
#include "import/ImportSheet.h"
#include "import/ItemImport.h"
#include "import/XmlReader.h"

namespace {

void CheckItems(const domivex::ImportOutcome& outcome) {
  for (const domivex::PlanItem& item : outcome.items) {
    for (const std::string* text : {&item.category, &item.material}) {
      for (unsigned char c : *text) {
        if (c < 0x20) std::abort();
      }
    }
  }
}

void Items(const domivex::ImportBook& book) {
  for (const auto& sheet : book.sheets) {
    domivex::ImportOptions options;
    options.pastUnclosedQuote = true;
    CheckItems(domivex::BuildImportItems(*sheet, domivex::GuessColumns(*sheet), options));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      Items(domivex::ParseCsv(bytes));
      break;
    case 1: {
      // Pieces of 1 to 7 bytes: every token is cut somewhere.
      std::size_t at = 0, step = 0;
      domivex::CXmlReader xml(
          [&](char* buffer, std::size_t room) -> long {
            const std::size_t n = std::min({room, bytes.size() - at, 1 + (step++ % 7)});
            std::memcpy(buffer, bytes.data() + at, n);
            at += n;
            return static_cast<long>(n);
          },
          64);
      for (int events = 0; events < 100000; ++events) {
        const auto e = xml.Next();
        if (e == domivex::CXmlReader::Event::Done || e == domivex::CXmlReader::Event::Failed) break;
        if (e == domivex::CXmlReader::Event::Text && xml.Text().size() > 64 + 4) std::abort();
      }
      break;
    }
    case 2: {
      domivex::CImportSheet sheet;
      sheet.Add(0, 0, "12.5");
      sheet.Add(1, 0, "=A1*2", domivex::CellKind::Formula);
      sheet.Add(1, 1, "text");
      sheet.Finish();
      double value = 0;
      domivex::EvaluateFormula(sheet, bytes, value);
      break;
    }
    default: {
      static const std::string path = [] {
        const char* base = std::getenv("TMPDIR");
        return std::string(base && *base ? base : "/tmp") + "/domivex_fuzz_import_" + std::to_string(::getpid());
      }();
      std::FILE* file = std::fopen(path.c_str(), "wb");
      if (!file) return 0;
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      std::fclose(file);
      Items(domivex::ReadImportFile(path));
      std::remove(path.c_str());
      break;
    }
  }
  return 0;
}

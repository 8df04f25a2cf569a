// Reads one spreadsheet as the import does, without the screen: the file, the
// columns of its first visible sheet and the items. For timing and peak memory
// against other programs on the same file (bench/compare_import.sh).
// Usage: import_file FILE [--items]   prints the sheets, cells, items and any
// error; with --items the plan items themselves are made too (as on 导入),
// otherwise what the preview holds.
#include <chrono>
#include <cstdio>
#include <string>

#include "import/ImportSheet.h"
#include "import/ItemImport.h"

using namespace domivex;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: import_file FILE\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const ImportBook book = ReadImportFile(argv[1]);
  const auto read = std::chrono::steady_clock::now();
  if (!book.error.empty()) {
    std::printf("refused: %s\n", book.error.c_str());
    return 0;
  }
  const CImportSheet& sheet = *book.sheets[static_cast<size_t>(book.FirstVisible())];
  ImportOptions options;
  options.makeItems = argc > 2 && std::string(argv[2]) == "--items";
  const ImportOutcome outcome = BuildImportItems(sheet, GuessColumns(sheet), options);
  const auto built = std::chrono::steady_clock::now();
  std::printf("%zu sheet(s), %lld cells, %d items, %d problems; read %.0f ms, items %.0f ms\n", book.sheets.size(),
              static_cast<long long>(sheet.CellCount()), outcome.itemCount, outcome.problemCount,
              std::chrono::duration<double, std::milli>(read - start).count(),
              std::chrono::duration<double, std::milli>(built - read).count());
  return 0;
}

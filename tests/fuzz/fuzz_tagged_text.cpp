// Any bytes as a tagged text: lookups and splits must neither crash nor break their rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plans/Split.h"
#include "plans/TagFile.h"

using namespace domivex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  CTagFile file;
  file.SetText(text);
  for (const char* tag : {"[TASK_NAME]", "[CLASS_NUM]", "[MAIN_URL]", "[a]"}) {
    std::string value = file.GetValue(tag);
    // A value is trimmed and never holds a line break.
    if (value.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  auto lines = file.GetBlock("[CLASS_BEGIN]", "[CLASS_END]", 10);
  if (lines.size() > 10) std::abort();
  for (const std::string& line : lines) {
    CSplitArray array;
    if (array.Split(line, '|') > CSplitArray::kCapacity) std::abort();
    array.SplitSkipEmpty(line, ' ');
    for (int i = 0; i < array.count; ++i) {
      if (array.pieces[i].empty()) std::abort();
    }
    CSplitList list;
    list.SplitTerminated(line, ',', 1);
  }
  CTextReader& reader = file.Reader();
  reader.Rewind();
  std::string line;
  size_t lastPosition = 0;
  while (reader.ReadRawLine(line) == 0) {
    if (reader.Position() <= lastPosition && reader.Position() != 0) std::abort();
    lastPosition = reader.Position();
    reader.ReadDataLine(line);
  }
  reader.CountLines();
  return 0;
}

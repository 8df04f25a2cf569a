#pragma once
// A tagged text: "[TAG]" lines introduce a value on the next data line or open a
// block that runs up to an end-tag line.
#include <string>
#include <string_view>
#include <vector>

#include "plans/TextReader.h"

namespace domivex {

class CTagFile {
 public:
  virtual ~CTagFile() = default;

  int Load(const std::string& path) { return reader_.LoadFile(path); }
  void SetText(std::string_view text) { reader_.SetText(text); }

  // The first data line after the first tag line, trimmed; empty when missing.
  std::string GetValue(std::string_view tag);
  // The data lines after beginTag up to the first line equal to endTag
  // (case-sensitive), at most max of them.
  std::vector<std::string> GetBlock(std::string_view beginTag, std::string_view endTag, size_t max);

  CTextReader& Reader() { return reader_; }

 private:
  CTextReader reader_;
};

}  // namespace domivex

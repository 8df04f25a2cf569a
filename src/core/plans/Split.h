#pragma once
// Cutting one line into pieces at a separator byte. Byte-wise: a separator that
// is the trail byte of a two-byte character still cuts.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace domivex {

struct CSplitArray {
  static constexpr int kCapacity = 100;

  // Keeps empty pieces; a separator at the very end gives no empty last piece.
  int Split(std::string_view text, char separator);
  // Drops empty pieces.
  int SplitSkipEmpty(std::string_view text, char separator);
  void Clear();

  std::array<std::string, kCapacity> pieces;
  int count = 0;
};

class CSplitList {
 public:
  virtual ~CSplitList() = default;
  // Every piece is terminated by a separator; bytes after the last one are dropped.
  int SplitTerminated(std::string_view text, char separator, int trim);
  void Clear();

  std::vector<std::string> pieces;
  int count = 0;
};

}  // namespace domivex

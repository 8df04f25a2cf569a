#pragma once
// The main window's saved placement: a 516-byte record kept raw in data/gconfig.dat.
#include <cstdint>
#include <string>

namespace domivex {

struct GConfig {
  static constexpr size_t kSize = 516;
  static constexpr size_t kPathSize = 500;

  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  // Carried along with the record and used by nothing else.
  char path[kPathSize] = {};

  std::string Serialize() const;             // 516 bytes, integers little-endian
  void Overlay(const std::string& bytes);   // a shorter input overwrites only its own length
};

// Defaults for the screen, the file's bytes over them, then the clamping rules.
GConfig LoadGConfig(const std::string& filePath, int screenWidth, int screenHeight);
// Writes all 516 bytes (safely replacing the file); 0 when written, 1 when not.
int SaveGConfig(const GConfig& config, const std::string& filePath);

}  // namespace domivex

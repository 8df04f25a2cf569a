/*
 * Keeps a window rectangle and a path in a fixed-size binary record. Loading starts from defaults
 * based on the screen, lays the file's bytes over them and then forces the rectangle into usable
 * limits. Saving writes the fields as they are, without those limits. Serialize and Overlay must
 * agree on the offsets, since Overlay starts from the serialized current values.
 */
#include "shell/GConfig.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/FileUtil.h"

namespace domivex {

namespace {

// Shifting fixes the byte order whatever the machine: 400 is stored as 90 01 00 00 in hex. The
// string must already reach at + 4.
void Put32(std::string& out, size_t at, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The cast to unsigned char matters: a byte FF taken as a negative char would set all the higher
// bits too.
int32_t Get32(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return static_cast<int32_t>(v);
}

}  // namespace

std::string GConfig::Serialize() const {
  std::string out(kSize, '\0');
  Put32(out, 0, left);
  Put32(out, 4, top);
  Put32(out, 8, right);
  Put32(out, 12, bottom);
  std::memcpy(out.data() + 16, path, kPathSize);
  return out;
}

// Six bytes of input replace left and the low half of top; everything else keeps its value from
// before the call.
void GConfig::Overlay(const std::string& bytes) {
  std::string record = Serialize();
  std::memcpy(record.data(), bytes.data(), std::min(bytes.size(), kSize));
  left = Get32(record, 0);
  top = Get32(record, 4);
  right = Get32(record, 8);
  bottom = Get32(record, 12);
  std::memcpy(path, record.data() + 16, kPathSize);
}

GConfig LoadGConfig(const std::string& filePath, int screenWidth, int screenHeight) {
  GConfig config;
  config.right = screenWidth - 10;
  config.bottom = screenHeight - 40;
  std::strcpy(config.path, "C:\\");

  // Only the record's length is read: a huge or odd file costs nothing.
  int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::string bytes(GConfig::kSize, '\0');
    size_t got = 0;
    // A read may deliver less than asked, so it repeats until the record is full. An error ends
    // the loop like the end of the file, and the bytes read so far still count.
    while (got < GConfig::kSize) {
      ssize_t n = ::read(fd, bytes.data() + got, GConfig::kSize - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    config.Overlay(bytes);
  }

  if (config.left < 0) config.left = 0;
  if (config.top < 0) config.top = 0;
  if (config.right > screenWidth) config.right = screenWidth;
  if (config.bottom > screenHeight) config.bottom = screenHeight;
  // 64-bit differences: hostile values must not overflow the size check.
  if (static_cast<int64_t>(config.right) - config.left < 400 ||
      static_cast<int64_t>(config.bottom) - config.top < 300) {
    // One side too small resets all four: on a 1024 by 768 screen, left 900 and right 1024 leave
    // 124, so the result is 0, 0, 974, 718.
    config.left = 0;
    config.top = 0;
    config.right = screenWidth - 50;
    config.bottom = screenHeight - 50;
  }
  return config;
}

int SaveGConfig(const GConfig& config, const std::string& filePath) {
  return WriteFileReplace(filePath, config.Serialize());
}

}  // namespace domivex

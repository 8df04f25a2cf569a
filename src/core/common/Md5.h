#pragma once
// MD5 (RFC 1321) and the digest of a whole file as 32 lower-case hex digits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace domivex {

class CMD5 {
 public:
  CMD5() { Init(); }
  void Init();
  void Update(const void* data, size_t size);
  // Finishes the digest into 16 bytes; the object must be re-initialised for reuse.
  void Final(unsigned char digest[16]);

  static std::string Hex(const unsigned char digest[16]);
  static std::string HexOf(std::string_view bytes);

 private:
  void Transform(const unsigned char block[64]);

  uint32_t state_[4];
  uint32_t count_[2];  // message length in bits, low word first
  unsigned char buffer_[64];
};

// Writes the file's digest into out and returns 0; returns -1 and leaves out
// untouched when the file cannot be opened. A read error part way digests what was read.
int DigestFile(const std::string& path, std::string& out);

}  // namespace domivex

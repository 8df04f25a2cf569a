/*
 * Computes MD5 over data that arrives in pieces of any size. Update gathers bytes into 64-byte
 * blocks, Transform folds each full block into the four state words, and Final pads the message,
 * appends its bit length and writes the state out. Bytes left between calls wait in buffer_, and
 * how many there are is derived from count_. The order is Init, which the constructor runs, then
 * Updates, then one Final; HexOf and DigestFile follow it for a string and a file.
 */
#include "common/Md5.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace domivex {

namespace {

// c must lie between 1 and 31, since a shift by 32 would be undefined; the steps below use 4 to
// 23.
inline uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Builds the word from single bytes, so the result is little-endian on every host and p needs no
// alignment. The bytes 01 02 03 04 give 0x04030201.
inline uint32_t Load32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A bitwise choice without a branch: where a bit of x is 1 the result is z ^ y ^ z, which is y,
// and where it is 0 the result is z.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same choice steered by z: x where its bit is 1, y where it is 0.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements, so it must not be the body of an if or a loop without braces. The
// sums are meant to wrap modulo 2^32, which uint32_t guarantees.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  (a) += f((b), (c), (d)) + (x) + (t);   \
  (a) = Rotl((a), (s)) + (b)

}  // namespace

// buffer_ needs no clearing: with a zero count, new bytes overwrite it from the start before it is
// read.
void CMD5::Init() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  count_[0] = count_[1] = 0;
}

void CMD5::Transform(const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = Load32(block + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

  // Round one takes the words in order. The variables change places from step to step (a b c d,
  // then d a b c) so that no values have to be moved, and after four steps the roles are back at
  // the start.
  MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

  // Round two starts at word 1 and advances by 5 modulo 16: 1, 6, 11, 0, 5.
  MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

  // Round three starts at word 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
  MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

  // Round four starts at word 0 and advances by 7 modulo 16: 0, 7, 14, 5, 12.
  MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

  // The result is added to the state the block started from, not stored over it; the next block
  // continues from the sum.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void CMD5::Update(const void* data, size_t size) {
  const unsigned char* in = static_cast<const unsigned char*>(data);
  // The count is in bits, so its value divided by 8, modulo 64, is the fill of buffer_. After 100
  // bytes the count is 800 and index is 36.
  size_t index = (count_[0] >> 3) & 0x3F;
  // The length counts bits in two 32-bit words; carry into the high word.
  const uint64_t bits = (static_cast<uint64_t>(count_[1]) << 32 | count_[0]) + (static_cast<uint64_t>(size) << 3);
  count_[0] = static_cast<uint32_t>(bits);
  count_[1] = static_cast<uint32_t>(bits >> 32);

  size_t i = 0;
  const size_t partLen = 64 - index;
  // With index 36 and 100 new bytes, 28 complete the buffered block, the next 64 are transformed
  // straight from the input, and 8 remain for buffer_.
  if (size >= partLen) {
    std::memcpy(buffer_ + index, in, partLen);
    Transform(buffer_);
    for (i = partLen; i + 63 < size; i += 64) Transform(in + i);
    index = 0;
  }
  // Fewer than 64 - index bytes are left at this point, so the buffer never stays full between
  // calls.
  std::memcpy(buffer_ + index, in + i, size - i);
}

void CMD5::Final(unsigned char digest[16]) {
  static const unsigned char padding[64] = {0x80};
  unsigned char bits[8];
  // The length is saved before padding, because the Update calls below advance count_ as well.
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<unsigned char>(count_[0] >> (8 * i));
    bits[4 + i] = static_cast<unsigned char>(count_[1] >> (8 * i));
  }
  const size_t index = (count_[0] >> 3) & 0x3F;
  // Fills up to byte 56 so that the 8 length bytes end the block. At least the 0x80 marker must
  // fit: a fill of 3 takes 53 bytes, while a fill of 56 takes 64 and runs into another block.
  const size_t padLen = index < 56 ? 56 - index : 120 - index;
  Update(padding, padLen);
  Update(bits, 8);
  // The length completed the last block, so state_ is final; its words go out low byte first, as
  // Load32 reads them.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (8 * j));
  }
}

std::string CMD5::Hex(const unsigned char digest[16]) {
  static const char hex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 15];
  }
  return out;
}

std::string CMD5::HexOf(std::string_view bytes) {
  CMD5 md5;
  md5.Update(bytes.data(), bytes.size());
  unsigned char digest[16];
  md5.Final(digest);
  return Hex(digest);
}

int DigestFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // open accepts a directory for reading, but read then fails, which would otherwise pass for an
  // empty file.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // A fixed buffer: memory does not grow with the file. Larger than a 1 KiB
  // block only to cut system calls; the digest does not depend on it.
  constexpr size_t kBuffer = 128 * 1024;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBuffer]);
  CMD5 md5;
  while (true) {
    ssize_t n = ::read(fd, buffer.get(), kBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    md5.Update(buffer.get(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char digest[16];
  md5.Final(digest);
  out = CMD5::Hex(digest);
  return 0;
}

}  // namespace domivex

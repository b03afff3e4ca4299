// The SIMD memchr (memchr.cpp) against a byte loop: every start within a block, every length up
// to several blocks, the byte found at every place or nowhere, with the same byte just before and
// just after the range (never found) and a second time after the first (the first is found).
// Prints "CHECKS checks, WRONG wrong" and fails when any answer differs.
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const void* Slow(const unsigned char* p, unsigned char c, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == c) return p + i;
  }
  return nullptr;
}

}  // namespace

int main() {
  long checks = 0, wrong = 0;
  std::vector<unsigned char> buf(256);
  // 0x00, a byte with its top bit set, and one given as an int beyond a byte (only its low byte counts).
  const int needles[] = {0x00, 0xAB, 0x1AB};
  for (const int c : needles) {
    const auto needle = static_cast<unsigned char>(c);
    for (std::size_t off = 1; off <= 20; ++off) {
      for (std::size_t n = 0; n <= 100; ++n) {
        for (std::size_t pos = 0; pos <= n; ++pos) {  // pos == n: not in the range
          for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(0x40 + i % 23);
          unsigned char* p = buf.data() + off;
          p[-1] = needle;
          p[n] = needle;
          if (pos < n) p[pos] = needle;
          if (pos + 5 < n) p[pos + 5] = needle;
          ++checks;
          if (std::memchr(p, c, n) != Slow(p, needle, n)) ++wrong;
        }
      }
    }
  }
  // A long range, found in its last byte and nowhere.
  std::vector<unsigned char> big(100003, 'x');
  big.back() = '\n';
  checks += 2;
  if (std::memchr(big.data(), '\n', big.size()) != big.data() + big.size() - 1) ++wrong;
  if (std::memchr(big.data(), '\n', big.size() - 1) != nullptr) ++wrong;
  std::printf("%ld checks, %ld wrong\n", checks, wrong);
  return wrong == 0 ? 0 : 1;
}

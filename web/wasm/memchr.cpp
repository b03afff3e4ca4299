// memchr sixteen bytes at a time. The C library's goes a word at a time, and the scanner looks for
// line ends and a zero byte through the whole score with it on every compile (3 to 8 % of a plain
// compile of a big score as WebAssembly). Linked before the C library, so every caller, the C
// library's own included, gets this one. Reads only the n bytes it is given.
#include <cstddef>
#include <cstdint>

#include <wasm_simd128.h>

extern "C" void* memchr(const void* s, int c, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(s);
  const auto ch = static_cast<unsigned char>(c);
  if (n < 16) {
    for (; n != 0; ++p, --n) {
      if (*p == ch) return const_cast<unsigned char*>(p);
    }
    return nullptr;
  }
  const unsigned char* const end = p + n;
  const v128_t needle = wasm_i8x16_splat(static_cast<int8_t>(ch));
  for (; end - p >= 16; p += 16) {
    const uint32_t hits = wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(p), needle));
    if (hits != 0) return const_cast<unsigned char*>(p + __builtin_ctz(hits));
  }
  if (p == end) return nullptr;
  // The bytes left: the range's last sixteen, less those already looked at.
  const unsigned char* const last = end - 16;
  const uint32_t hits = wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(last), needle)) >> (p - last);
  return hits != 0 ? const_cast<unsigned char*>(p + __builtin_ctz(hits)) : nullptr;
}

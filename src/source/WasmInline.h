#pragma once
// Inlined by force in the WebAssembly build only, where a struct handed to a function goes through
// memory and every call costs its caller a spill and a reload of what it holds: the native build
// inlines these anyway, and forcing it there moved other code for the worse.
#if defined(__wasm__)
#define ORVATE_WASM_INLINE [[gnu::always_inline]]
#define ORVATE_WASM_NOINLINE [[gnu::noinline]]
#else
#define ORVATE_WASM_INLINE
#define ORVATE_WASM_NOINLINE
#endif

// The hot loops' functions start on a 64-byte line in the native build, so that code elsewhere
// growing or shrinking does not move them within the cache's lines: that alone moved the plain call
// on a score of notes by 0.1 ms.
#if defined(__wasm__)
#define ORVATE_HOT_ALIGN
#else
#define ORVATE_HOT_ALIGN [[gnu::aligned(64)]]
#endif

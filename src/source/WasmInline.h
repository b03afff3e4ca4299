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

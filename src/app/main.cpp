#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/Console.h"
#include "app/Driver.h"
#include "app/LargeBlocks.h"

// The program's own operator new: blocks of a megabyte or more in large pages, the rest from the
// heap. (Not under AddressSanitizer, which keeps its own to check every block.)
#if !defined(__SANITIZE_ADDRESS__)
void* operator new(std::size_t size) {
  if (void* block = orvate::TakeLargeBlock(size)) return block;
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept {
  if (!orvate::GiveLargeBlock(block)) std::free(block);
}
void operator delete[](void* block) noexcept { ::operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { ::operator delete(block); }
#endif

int main(int argc, char** argv) {
  orvate::TConsole console(nullptr, orvate::TConsole::ModeForTerminal());
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    return orvate::RunDriver(args, console);
  } catch (const std::exception& e) {
    // Only exhaustion of memory gets here; say so and fail.
    console.Line(e.what());
    return 1;
  }
}

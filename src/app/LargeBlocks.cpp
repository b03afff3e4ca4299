#include "app/LargeBlocks.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace orvate {

#if defined(__linux__) && defined(MADV_HUGEPAGE)

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

struct TBlock {
  void* Start = nullptr;
  std::size_t Length = 0;
};

// The blocks held: a run holds a handful at once. Past the table's end blocks come from the heap.
constexpr int kMaxBlocks = 64;
TBlock gBlocks[kMaxBlocks];
// Read without the lock first: most blocks given back are small ones while none is held.
std::atomic<int> gHeld{0};
std::mutex gLock;

}  // namespace

void* TakeLargeBlock(std::size_t size) noexcept {
  if (size < kLargeBlockBytes || size > (std::size_t{1} << 46)) return nullptr;
  // A last part of 1 MB or more is rounded up to a whole 2 MB page: one fault and one clear cost
  // less than 256 small faults. A shorter last part stays in small pages, so a reserve that ends
  // mostly unused (the image's bound) costs nothing past what is written.
  std::size_t length = (size + kPage - 1) / kPage * kPage;
  if (length % kHuge >= kLargeBlockBytes) length = (length + kHuge - 1) / kHuge * kHuge;
  const std::lock_guard<std::mutex> lock(gLock);
  int slot = 0;
  while (slot < kMaxBlocks && gBlocks[slot].Start != nullptr) ++slot;
  if (slot == kMaxBlocks) return nullptr;
  // Mapped with a 2 MB margin, then trimmed to start on a 2 MB boundary.
  void* raw = ::mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = (base + kHuge - 1) / kHuge * kHuge;
  if (start > base) ::munmap(raw, start - base);
  const std::size_t tail = base + length + kHuge - (start + length);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(start + length), tail);
  void* block = reinterpret_cast<void*>(start);
  // Advice only: where the kernel gives no large pages the block works with small ones.
  ::madvise(block, length, MADV_HUGEPAGE);
  gBlocks[slot] = {block, length};
  gHeld.fetch_add(1, std::memory_order_release);
  return block;
}

bool GiveLargeBlock(void* block) noexcept {
  if (block == nullptr || gHeld.load(std::memory_order_acquire) == 0) return false;
  const std::lock_guard<std::mutex> lock(gLock);
  for (TBlock& b : gBlocks) {
    if (b.Start != block) continue;
    ::munmap(b.Start, b.Length);
    b = {};
    gHeld.fetch_sub(1, std::memory_order_release);
    return true;
  }
  return false;
}

#else

void* TakeLargeBlock(std::size_t) noexcept { return nullptr; }
bool GiveLargeBlock(void*) noexcept { return false; }

#endif

}  // namespace orvate

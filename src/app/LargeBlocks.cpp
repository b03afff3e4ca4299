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
constexpr std::size_t kLentAlign = 64;

// A mapped block, or a block lent from the end of one (Host its slot). A mapped block lends what
// lies past its size: where its last part was rounded up to a large page, memory cleared with that
// page, which the heap would clear and fault in again 4 KB at a time (the song's cell chunks of 128
// and 512 KB fit at the end of a dense score's text).
struct TBlock {
  char* Start = nullptr;
  std::size_t Length = 0;  // mapped: the mapping's length; lent: the size asked for
  int Host = -1;
  // Mapped blocks only: where lending starts, how far it has gone, the blocks lent and still held.
  std::size_t LendFrom = 0;
  std::size_t LentTop = 0;
  int Lent = 0;
  // Given back while blocks lent from it were held: only its last large page is still mapped, and
  // it goes with the last of them.
  bool Gone = false;
};

// The blocks held: a run holds a handful at once. Past the table's end blocks come from the heap.
constexpr int kMaxBlocks = 64;
TBlock gBlocks[kMaxBlocks];
// Read without the lock first: most blocks given back are small ones while none is held.
std::atomic<int> gHeld{0};
std::mutex gLock;

int FreeSlot() {
  for (int slot = 0; slot < kMaxBlocks; ++slot)
    if (gBlocks[slot].Start == nullptr && !gBlocks[slot].Gone) return slot;
  return -1;
}

void Clear(int slot) {
  gBlocks[slot] = {};
  gHeld.fetch_sub(1, std::memory_order_release);
}

void* Lend(std::size_t size) {
  for (int host = 0; host < kMaxBlocks; ++host) {
    TBlock& h = gBlocks[host];
    if (h.Start == nullptr || h.Host >= 0 || h.Gone) continue;
    const std::size_t at = (h.LentTop + kLentAlign - 1) / kLentAlign * kLentAlign;
    if (at > h.Length || h.Length - at < size) continue;
    const int slot = FreeSlot();
    if (slot < 0) return nullptr;
    gBlocks[slot] = {h.Start + at, size, host};
    h.LentTop = at + size;
    ++h.Lent;
    gHeld.fetch_add(1, std::memory_order_release);
    return h.Start + at;
  }
  return nullptr;
}

void GiveLent(int slot) {
  const int host = gBlocks[slot].Host;
  Clear(slot);
  TBlock& h = gBlocks[host];
  --h.Lent;
  if (h.Gone) {
    if (h.Lent == 0) {
      ::munmap(h.Start + h.Length - kHuge, kHuge);
      Clear(host);
    }
    return;
  }
  // Lending goes on from the end of the highest block still lent: a block given back below it
  // stays unused until that one goes too.
  std::size_t top = h.LendFrom;
  for (const TBlock& b : gBlocks)
    if (b.Start != nullptr && b.Host == host) {
      const std::size_t end = static_cast<std::size_t>(b.Start - h.Start) + b.Length;
      if (end > top) top = end;
    }
  h.LentTop = top;
}

}  // namespace

void* TakeLargeBlock(std::size_t size) noexcept {
  if (size < kLentBlockBytes || size > (std::size_t{1} << 46)) return nullptr;
  if (size < kLargeBlockBytes) {
    if (gHeld.load(std::memory_order_acquire) == 0) return nullptr;
    const std::lock_guard<std::mutex> lock(gLock);
    return Lend(size);
  }
  // A last part of 1 MB or more is rounded up to a whole 2 MB page: one fault and one clear cost
  // less than 256 small faults. A shorter last part stays in small pages, so a reserve that ends
  // mostly unused (the image's bound) costs nothing past what is written.
  std::size_t length = (size + kPage - 1) / kPage * kPage;
  if (length % kHuge >= kLargeBlockBytes) length = (length + kHuge - 1) / kHuge * kHuge;
  const std::lock_guard<std::mutex> lock(gLock);
  const int slot = FreeSlot();
  if (slot < 0) return nullptr;
  // Mapped with a 2 MB margin, then trimmed to start on a 2 MB boundary.
  void* raw = ::mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = (base + kHuge - 1) / kHuge * kHuge;
  if (start > base) ::munmap(raw, start - base);
  const std::size_t tail = base + length + kHuge - (start + length);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(start + length), tail);
  char* block = reinterpret_cast<char*>(start);
  // Advice only: where the kernel gives no large pages the block works with small ones.
  ::madvise(block, length, MADV_HUGEPAGE);
  // Past a last part in small pages less than a page is left: too little to lend.
  gBlocks[slot] = {block, length, -1, size, size};
  gHeld.fetch_add(1, std::memory_order_release);
  return block;
}

bool GiveLargeBlock(void* block) noexcept {
  if (block == nullptr || gHeld.load(std::memory_order_acquire) == 0) return false;
  const std::lock_guard<std::mutex> lock(gLock);
  for (int slot = 0; slot < kMaxBlocks; ++slot) {
    TBlock& b = gBlocks[slot];
    if (b.Start != block || b.Gone) continue;
    if (b.Host >= 0) {
      GiveLent(slot);
    } else if (b.Lent == 0) {
      ::munmap(b.Start, b.Length);
      Clear(slot);
    } else {
      // Blocks lent from its last large page are still held: the pages before it go now.
      if (b.Length > kHuge) ::munmap(b.Start, b.Length - kHuge);
      b.Gone = true;
    }
    return true;
  }
  return false;
}

#else

void* TakeLargeBlock(std::size_t) noexcept { return nullptr; }
bool GiveLargeBlock(void*) noexcept { return false; }

#endif

}  // namespace orvate

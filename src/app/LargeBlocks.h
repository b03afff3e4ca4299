#pragma once
// Large blocks for the command-line program, in memory the kernel may back with 2 MB pages: the
// score's text, the module's image and the song's cell chunks are megabytes each, and a run that
// touches them 4 KB at a time spends much of its time in page faults.
#include <cstddef>

namespace orvate {

// Blocks of this size or more are mapped here.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{1} << 20;
// Blocks from this size up to kLargeBlockBytes are lent from the unused end of a held block's last
// large page when one has room: memory already cleared, where the heap would fault in new pages.
inline constexpr std::size_t kLentBlockBytes = std::size_t{64} << 10;

// A block of at least size bytes, uninitialised: from kLargeBlockBytes a mapping aligned to 2 MB;
// from kLentBlockBytes, when a held block has room at its end, part of that end, aligned to 64
// bytes. nullptr when size is smaller, nothing has room, the platform has no such memory, or too
// many blocks are held.
void* TakeLargeBlock(std::size_t size) noexcept;
// Returns a block TakeLargeBlock gave, in any order (a block that lends keeps its last large page
// until what it lent is given back); false (and nothing done) for any other pointer.
bool GiveLargeBlock(void* block) noexcept;

}  // namespace orvate

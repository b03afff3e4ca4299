#pragma once
// Large blocks for the command-line program, in memory the kernel may back with 2 MB pages: the
// score's text, the module's image and the song's cell chunks are megabytes each, and a run that
// touches them 4 KB at a time spends much of its time in page faults.
#include <cstddef>

namespace orvate {

// Blocks of this size or more are taken here.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{1} << 20;

// A block of at least size bytes, aligned to 2 MB, uninitialised; nullptr when size is below
// kLargeBlockBytes, the platform has no such memory, or too many blocks are held.
void* TakeLargeBlock(std::size_t size) noexcept;
// Returns a block TakeLargeBlock gave; false (and nothing done) for any other pointer.
bool GiveLargeBlock(void* block) noexcept;

}  // namespace orvate

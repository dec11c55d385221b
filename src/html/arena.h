// The memory behind one parse tree. The parser allocates every node, vector
// and string through an Arena: small blocks come from large chunks and are
// recycled by size class, large ones are separate and given back when freed.
// The classes are close together where the parser's sizes are (its nodes
// take 152 and 160 bytes, most strings and vectors under 16): powers of two
// held a tree in twice the memory it asked for.
// Dropping the Arena releases the whole tree at once, which also spares a
// recursive walk over a deep tree. Tracks how many bytes it holds so that a
// parse can be stopped when it outgrows its budget.
//
// Chunks outlive their Arena, up to kKeptChunkBytes for the whole process:
// the next Arena takes them before it asks the system for more, so a parse
// does not fault in again the pages the last one had (a large page's parse
// spent a sixth of its time there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::html {

// The most chunk memory the process keeps between parses.
inline constexpr size_t kKeptChunkBytes = size_t{64} << 20;

class Arena {
 public:
  Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // An 8-byte aligned block (the parser's structures need no more), or
  // nullptr when the system has no memory left.
  void* Allocate(size_t size);
  // `ptr` (from Allocate or Reallocate, or null) with room for `size` bytes
  // and its contents up to the smaller size: the same block when it has the
  // room, else a new one, the old one freed. nullptr when the system has no
  // memory left; `ptr` is then still held.
  void* Reallocate(void* ptr, size_t size);
  void Free(void* ptr);

  // Bytes currently obtained from the system (chunks and live large blocks).
  size_t held_bytes() const { return held_bytes_; }
  // Chunk bytes kept for the next Arenas, held by none.
  static size_t kept_bytes();
  // Gives kept chunks back to the system until at most `bytes` are kept.
  static void ReleaseKeptOver(size_t bytes);
  uint64_t allocations() const { return allocations_; }

 private:
  struct LargeHeader;
  static constexpr int kClasses = 42;  // 8 bytes .. 64 KiB (arena.cpp)
  void* AllocateLarge(size_t size);
  static size_t CapacityOf(void* block);
  void* AllocateFromChunk(size_t bytes);

  std::vector<void*> chunks_;
  char* chunk_pos_ = nullptr;
  char* chunk_end_ = nullptr;
  void* free_lists_[kClasses] = {};
  LargeHeader* large_ = nullptr;
  size_t held_bytes_ = 0;
  uint64_t allocations_ = 0;
};

}  // namespace quorvel::html

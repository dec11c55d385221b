// The memory behind one parse tree. The parser allocates every node, vector
// and string through an Arena: small blocks come from large chunks and are
// recycled by size class, large ones are separate and given back when freed.
// Dropping the Arena releases the whole tree at once, which also spares a
// recursive walk over a deep tree. Tracks how many bytes it holds so that a
// parse can be stopped when it outgrows its budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::html {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // A 16-byte aligned block, or nullptr when the system has no memory left.
  void* Allocate(size_t size);
  // `ptr` (from Allocate or Reallocate, or null) with room for `size` bytes
  // and its contents up to the smaller size: the same block when it has the
  // room, else a new one, the old one freed. nullptr when the system has no
  // memory left; `ptr` is then still held.
  void* Reallocate(void* ptr, size_t size);
  void Free(void* ptr);

  // Bytes currently obtained from the system (chunks and live large blocks).
  size_t held_bytes() const { return held_bytes_; }
  uint64_t allocations() const { return allocations_; }

 private:
  struct LargeHeader;
  static constexpr int kClasses = 13;  // 16 bytes .. 64 KiB, powers of two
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

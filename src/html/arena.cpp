#include "html/arena.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quorvel::html {
namespace {

constexpr size_t kHeader = 16;  // keeps every block 16-byte aligned
constexpr size_t kChunkSize = 256 * 1024;
constexpr uint32_t kLargeClass = 0xFFFF;

// Size class: the smallest power of two >= size, from 16 bytes up.
int ClassOf(size_t size) { return size <= 16 ? 0 : static_cast<int>(std::bit_width(size - 1)) - 4; }

uint32_t& ClassTag(void* block) { return *reinterpret_cast<uint32_t*>(static_cast<char*>(block) - 8); }

// The chunks a thread keeps between its Arenas; freed when the thread ends.
struct KeptChunks {
  std::vector<void*> chunks;  // never past its first capacity, so giving back cannot throw
  KeptChunks() { chunks.reserve(kKeptChunkBytes / kChunkSize); }
  KeptChunks(const KeptChunks&) = delete;
  KeptChunks& operator=(const KeptChunks&) = delete;
  ~KeptChunks() {
    for (void* chunk : chunks) std::free(chunk);
  }
};

KeptChunks& ThreadKeptChunks() {
  thread_local KeptChunks kept;
  return kept;
}

}  // namespace

size_t Arena::kept_bytes() { return ThreadKeptChunks().chunks.size() * kChunkSize; }

void Arena::ReleaseKeptOver(size_t bytes) {
  std::vector<void*>& kept = ThreadKeptChunks().chunks;
  while (kept.size() * kChunkSize > bytes) {
    std::free(kept.back());
    kept.pop_back();
  }
}

struct Arena::LargeHeader {
  LargeHeader* prev;
  LargeHeader* next;
  size_t size;
  uint64_t pad;  // the class tag sits in the last 8 bytes, like a small block's
};


// The thread's kept chunks are set up here, where a failure may throw,
// rather than inside a parse.
Arena::Arena() { ThreadKeptChunks(); }

Arena::~Arena() {
  std::vector<void*>& kept = ThreadKeptChunks().chunks;
  for (void* chunk : chunks_) {
    if (kept.size() * kChunkSize < kKeptChunkBytes) {
      kept.push_back(chunk);
    } else {
      std::free(chunk);
    }
  }
  while (large_ != nullptr) {
    LargeHeader* next = large_->next;
    std::free(large_);
    large_ = next;
  }
}

void* Arena::AllocateFromChunk(size_t bytes) {
  if (static_cast<size_t>(chunk_end_ - chunk_pos_) < bytes) {
    // Room for the chunk first: nothing may throw into the parser's C code.
    try {
      chunks_.reserve(chunks_.size() + 1);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    std::vector<void*>& kept = ThreadKeptChunks().chunks;
    void* chunk = nullptr;
    if (!kept.empty()) {
      chunk = kept.back();
      kept.pop_back();
    } else {
      chunk = std::malloc(kChunkSize);
      if (chunk == nullptr) return nullptr;
    }
    chunks_.push_back(chunk);
    held_bytes_ += kChunkSize;
    chunk_pos_ = static_cast<char*>(chunk);
    chunk_end_ = chunk_pos_ + kChunkSize;
  }
  void* block = chunk_pos_;
  chunk_pos_ += bytes;
  return block;
}

void* Arena::Allocate(size_t size) {
  ++allocations_;
  if (size > (size_t{16} << (kClasses - 1))) return AllocateLarge(size);
  int cls = ClassOf(size == 0 ? 1 : size);
  if (void* block = free_lists_[cls]) {
    free_lists_[cls] = *static_cast<void**>(block);
    return block;
  }
  char* raw = static_cast<char*>(AllocateFromChunk(kHeader + (size_t{16} << cls)));
  if (raw == nullptr) return nullptr;
  void* block = raw + kHeader;
  ClassTag(block) = static_cast<uint32_t>(cls);
  return block;
}

void* Arena::AllocateLarge(size_t size) {
  auto* header = static_cast<LargeHeader*>(std::malloc(sizeof(LargeHeader) + size));
  if (header == nullptr) return nullptr;
  header->prev = nullptr;
  header->next = large_;
  header->size = size;
  if (large_ != nullptr) large_->prev = header;
  large_ = header;
  held_bytes_ += size;
  void* block = header + 1;
  ClassTag(block) = kLargeClass;
  return block;
}

size_t Arena::CapacityOf(void* block) {
  uint32_t cls = ClassTag(block);
  if (cls == kLargeClass) return (static_cast<LargeHeader*>(block) - 1)->size;
  return size_t{16} << cls;
}

void* Arena::Reallocate(void* ptr, size_t size) {
  if (ptr == nullptr) return Allocate(size);
  const size_t capacity = CapacityOf(ptr);
  if (size <= capacity) return ptr;
  void* block = Allocate(size);
  if (block == nullptr) return nullptr;
  std::memcpy(block, ptr, capacity);
  Free(ptr);
  return block;
}

void Arena::Free(void* ptr) {
  if (ptr == nullptr) return;
  uint32_t cls = ClassTag(ptr);
  if (cls == kLargeClass) {
    LargeHeader* header = static_cast<LargeHeader*>(ptr) - 1;
    if (header->prev != nullptr) header->prev->next = header->next;
    if (header->next != nullptr) header->next->prev = header->prev;
    if (large_ == header) large_ = header->next;
    held_bytes_ -= header->size;
    std::free(header);
    return;
  }
  *static_cast<void**>(ptr) = free_lists_[cls];
  free_lists_[cls] = ptr;
}

}  // namespace quorvel::html

#include "html/arena.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace quorvel::html {
namespace {

constexpr size_t kHeader = 8;  // the class tag; keeps every block 8-byte aligned
constexpr size_t kChunkSize = 256 * 1024;
constexpr uint32_t kLargeClass = 0xFFFF;

// The block sizes of the classes: steps of 8 bytes to 64, of 16 to 256, of
// 32 to 512, of 64 to 1 KiB, then powers of two to 64 KiB.
constexpr int kFineClasses = 36;  // the classes up to 1 KiB
constexpr auto kCapacity = [] {
  std::array<uint32_t, 42> capacity{};
  int cls = 0;
  for (uint32_t c = 8; c <= 64; c += 8) capacity[cls++] = c;
  for (uint32_t c = 80; c <= 256; c += 16) capacity[cls++] = c;
  for (uint32_t c = 288; c <= 512; c += 32) capacity[cls++] = c;
  for (uint32_t c = 576; c <= 1024; c += 64) capacity[cls++] = c;
  for (uint32_t c = 2048; c <= 65536; c *= 2) capacity[cls++] = c;
  return capacity;
}();
// The class of each size up to 1 KiB, by (size + 7) / 8.
constexpr auto kFineClassOf = [] {
  std::array<uint8_t, 129> of{};
  int cls = 0;
  for (uint32_t eighths = 0; eighths <= 128; ++eighths) {
    while (kCapacity[cls] < eighths * 8) ++cls;
    of[eighths] = static_cast<uint8_t>(cls);
  }
  return of;
}();
static_assert(kCapacity[kFineClasses - 1] == 1024 && kCapacity[kFineClasses] == 2048);

// The smallest class whose blocks hold `size` bytes (at most 64 KiB).
int ClassOf(size_t size) {
  if (size <= 1024) return kFineClassOf[(size + 7) >> 3];
  return kFineClasses + static_cast<int>(std::bit_width(size - 1)) - 11;
}

uint32_t& ClassTag(void* block) { return *reinterpret_cast<uint32_t*>(static_cast<char*>(block) - 8); }

// The chunks kept between Arenas, for the whole process: the next Arena on
// any thread takes them before it asks the system for more. One pool
// rather than one a thread, so what is kept stays within kKeptChunkBytes
// however many threads parse, outside the requests' memory budget.
struct KeptChunks {
  std::mutex mu;
  std::vector<void*> chunks;  // guarded by mu; never past its first capacity, so giving back cannot throw
};

KeptChunks& Kept() {
  // Never deleted, so reachable to the end: a thread's last Arena may give
  // its chunks back while the program ends.
  static KeptChunks* const kept = [] {
    auto* made = new KeptChunks();
    made->chunks.reserve(kKeptChunkBytes / kChunkSize);
    return made;
  }();
  return *kept;
}

}  // namespace

size_t Arena::kept_bytes() {
  KeptChunks& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mu);
  return kept.chunks.size() * kChunkSize;
}

void Arena::ReleaseKeptOver(size_t bytes) {
  KeptChunks& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mu);
  while (kept.chunks.size() * kChunkSize > bytes) {
    std::free(kept.chunks.back());
    kept.chunks.pop_back();
  }
}

struct Arena::LargeHeader {
  LargeHeader* prev;
  LargeHeader* next;
  size_t size;
  uint64_t pad;  // the class tag sits in the last 8 bytes, like a small block's
};


// The pool is set up here, where a failure may throw, rather than inside a
// parse.
Arena::Arena() { Kept(); }

Arena::~Arena() {
  KeptChunks& kept = Kept();
  {
    std::lock_guard<std::mutex> lock(kept.mu);
    while (!chunks_.empty() && kept.chunks.size() * kChunkSize < kKeptChunkBytes) {
      kept.chunks.push_back(chunks_.back());
      chunks_.pop_back();
    }
  }
  for (void* chunk : chunks_) std::free(chunk);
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
    void* chunk = nullptr;
    {
      KeptChunks& kept = Kept();
      std::lock_guard<std::mutex> lock(kept.mu);
      if (!kept.chunks.empty()) {
        chunk = kept.chunks.back();
        kept.chunks.pop_back();
      }
    }
    if (chunk == nullptr) chunk = std::malloc(kChunkSize);
    if (chunk == nullptr) return nullptr;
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
  static_assert(kCapacity.size() == kClasses);
  ++allocations_;
  if (size > kCapacity[kClasses - 1]) return AllocateLarge(size);
  int cls = ClassOf(size == 0 ? 1 : size);
  if (void* block = free_lists_[cls]) {
    free_lists_[cls] = *static_cast<void**>(block);
    return block;
  }
  char* raw = static_cast<char*>(AllocateFromChunk(kHeader + kCapacity[cls]));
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
  return kCapacity[cls];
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

/*
 * Turns a reader's limits into the fixed-size hand-over message and back; both directions walk the
 * fields in the same order, so they must change together.
 */
#include "pdf/handover_windows.h"

namespace quorvel::pdf {

namespace {

constexpr uint32_t kHandOverMagic = 0x51504448;

void AppendBigEndian(std::string& out, uint64_t value, int bytes) {
  // The cast keeps the low byte of each shifted value: 0x0102 over 4 bytes gives 00 00 01 02.
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

uint64_t BigEndian(std::string_view bytes, size_t at, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

std::string EncodeHandOver(const ReaderLimits& limits) {
  std::string out;
  AppendBigEndian(out, kHandOverMagic, 4);
  AppendBigEndian(out, limits.cpu_seconds, 4);
  AppendBigEndian(out, limits.address_space_bytes, 8);
  AppendBigEndian(out, limits.max_output_bytes, 8);
  return out;
}

bool DecodeHandOver(std::string_view bytes, ReaderLimits& limits) {
  // The size is tested first because BigEndian does no bounds check; on false, `limits` is
  // untouched.
  if (bytes.size() != kHandOverBytes || BigEndian(bytes, 0, 4) != kHandOverMagic) return false;
  limits.cpu_seconds = static_cast<uint32_t>(BigEndian(bytes, 4, 4));
  limits.address_space_bytes = BigEndian(bytes, 8, 8);
  limits.max_output_bytes = BigEndian(bytes, 16, 8);
  return true;
}

}  // namespace quorvel::pdf

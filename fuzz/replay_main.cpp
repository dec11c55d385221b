// Runs every file of a corpus directory through a libFuzzer entry point, so
// the inputs found while fuzzing stay checked by the ordinary test suite.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir(argv[1]);
  // A corpus that is missing or empty would let the test pass on nothing.
  if (!std::filesystem::is_directory(dir)) {
    std::fprintf(stderr, "no corpus at %s: is fuzz/corpus/%s.tar.xz missing?\n", dir.c_str(),
                 dir.filename().c_str());
    return 1;
  }
  int count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    ++count;
  }
  std::printf("replayed %d inputs from %s\n", count, dir.c_str());
  if (count == 0) {
    std::fprintf(stderr, "no inputs in %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

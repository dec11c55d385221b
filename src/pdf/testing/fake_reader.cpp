// A stand-in for quorvel-pdf-reader that misbehaves on request, so the
// process tests can show what the server makes of each misbehaviour. The
// document it is given names what to do:
//
//   crash, abort, hang, spin, flood, garbage, cut, exit3, memory, silent
//                      misbehave in the way the name says
//   slow               answers like any other text, after 300 ms
//   inspect [ARG]      page 1 reports what the process sees of itself
//                      (fake_reader.h; ARG is the platform's)
//   anything else      a one-page document whose text is the input
//
// With --serve it serves documents as the real reader does (pdf/serve.h),
// so the tests run every misbehaviour through the service too.
#include "pdf/testing/fake_reader.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pdf/reader_protocol.h"
#include "pdf/serve.h"

namespace {

std::string ReadAll() {
  std::string body;
  char buffer[4096];
  int n;
  while ((n = static_cast<int>(::read(0, buffer, sizeof buffer))) > 0) body.append(buffer, static_cast<size_t>(n));
  return body;
}

void Write(const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    int n = static_cast<int>(::write(1, data.data() + off, static_cast<unsigned>(data.size() - off)));
    if (n <= 0) std::_Exit(1);
    off += static_cast<size_t>(n);
  }
}

// One document, the same whether the reader was started for it or serves.
int FakeDocument(size_t) {
  using namespace quorvel::pdf;
  std::string body = ReadAll();
  std::string out;
  if (body == "crash") {
    testing::Crash();
  } else if (body == "abort") {
    std::abort();
  } else if (body == "hang") {
    testing::Hang();
  } else if (body == "spin") {
    volatile unsigned long x = 0;
    while (true) x = x + 1;
  } else if (body == "flood") {
    AppendCount(out, 1000000);
    std::string page(60000, 'a');
    for (uint32_t i = 1;; ++i) {
      out.clear();
      AppendPage(out, i, page);
      Write(out);
    }
  } else if (body == "garbage") {
    Write(std::string("C\0\0\0\2Pgarbage", 13));
    return 0;
  } else if (body == "cut") {
    AppendCount(out, 2);
    AppendPage(out, 1, "first page");
    Write(out);
    testing::Crash();
  } else if (body == "exit3") {
    return 3;
  } else if (body == "silent") {
    return 0;
  } else if (body == "memory") {
    std::vector<std::unique_ptr<char[]>> blocks;
    while (true) {
      blocks.emplace_back(new char[64 << 20]);
      std::memset(blocks.back().get(), 1, 64 << 20);
    }
  } else if (body == "slow") {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  } else if (body == "inspect" || body.rfind("inspect ", 0) == 0) {
    ::write(2, "noise on stderr\n", 16);
    AppendCount(out, 1);
    AppendPage(out, 1, testing::Inspect(std::string_view(body).substr(std::min<size_t>(body.size(), 8))));
    AppendEnd(out, false);
    Write(out);
    return 0;
  }
  AppendCount(out, 1);
  AppendPage(out, 1, body);
  AppendEnd(out, false);
  Write(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  quorvel::pdf::PrepareReaderProcess();
  if (argc == 2 && std::strcmp(argv[1], quorvel::pdf::kServeFlag) == 0) {
    std::_Exit(quorvel::pdf::ServeDocuments(FakeDocument));
  }
  std::_Exit(FakeDocument(0));
}

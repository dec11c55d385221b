// Reads one address through the page reader's guarded client, `parallel`
// times at once, and prints the bytes and the wall time. Driven by run.sh,
// which compares it with the curl command-line tool and records peak memory.
//
//   http_read_bench URL [PARALLEL]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fetch/fetcher.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [PARALLEL]\n", argv[0]);
    return 2;
  }
  int parallel = argc > 2 ? std::atoi(argv[2]) : 1;
  auto fetcher = quorvel::fetch::Fetcher::New(std::chrono::seconds(60));
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::vector<long long> sizes(parallel, -1);
  for (int i = 0; i < parallel; ++i) {
    threads.emplace_back([&, i] {
      auto r = fetcher->Retrieve(quorvel::base::CancelToken(), argv[1]);
      if (!r.ok()) {
        std::fprintf(stderr, "read failed: %s\n", r.status().message().c_str());
        return;
      }
      sizes[i] = static_cast<long long>(r->body.size());
    });
  }
  for (auto& t : threads) t.join();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (long long s : sizes) {
    if (s < 0) return 1;
  }
  std::printf("read %d x %lld bytes in %.1f ms\n", parallel, sizes[0], ms);
  return 0;
}

// The reader service on every platform: what a reader per document has no
// counterpart of. How each platform keeps its process ready is tested in
// reader_service_posix_test.cpp and reader_service_windows_test.cpp; the
// behaviours both modes share are in reader_test.cpp.
#include "pdf/reader_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pdf/reader.h"
#include "pdf/testing/reader_testing.h"

namespace quorvel::pdf {
namespace {

using testing::PageOneOf;
using testing::ServiceOptions;

TEST(ReaderServiceTest, KilledReadyProcessIsReplacedForTheNextDocument) {
  auto service = std::make_shared<ReaderService>(testing::FakeReader());
  ASSERT_EQ(PageOneOf(ExtractText({}, "one", ServiceOptions(service))), "one");
  uint64_t first = testing::WaitReady(*service);
  testing::Watch watch(first);
  ASSERT_TRUE(watch.ok());
  watch.Kill();
  // Waits until the process is really gone, so that "two" meets a dead one and not one still
  // dying.
  ASSERT_TRUE(watch.EndsWithin(std::chrono::seconds(5)));

  EXPECT_EQ(PageOneOf(ExtractText({}, "two", ServiceOptions(service))), "two");
  uint64_t next = testing::WaitReady(*service);
  EXPECT_NE(next, 0u);
  EXPECT_NE(next, first);
  // A one-shot reader would have returned "two" as well; zero fallbacks show that the service
  // replaced the process itself.
  EXPECT_EQ(service->fallbacks(), 0u);
}

TEST(ReaderServiceTest, ManyConcurrentDocumentsEachGetTheirOwnReader) {
  auto service = std::make_shared<ReaderService>(testing::FakeReader());
  ASSERT_EQ(PageOneOf(ExtractText({}, "warm", ServiceOptions(service))), "warm");
  uint64_t ready = testing::WaitReady(*service);
  // Counted after the warm-up, with a process ready, so that what the service keeps open is in
  // both counts and only leftovers make a difference.
  size_t handles = testing::OpenHandles();
  constexpr int kThreads = 16;
  constexpr int kRounds = 5;
  // Has its full size before the threads start; each thread appends only to its own inner vector,
  // so no lock is needed.
  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Mixes crashes among good documents: thread 3 sends "crash" in round 1 (4 % 4 is 0) and
        // "text 3.2" in round 2 (5 % 4 is 1). Of the 80 documents, 20 crash. The thread and round
        // in the text would expose an answer delivered to the wrong call.
        std::string body = (t + round) % 4 == 0 ? "crash" : "text " + std::to_string(t) + "." +
                                                                 std::to_string(round);
        results[t].push_back(PageOneOf(ExtractText({}, body, ServiceOptions(service))));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < kRounds; ++round) {
      std::string want = (t + round) % 4 == 0
                             ? "error: PDF parser failed: reader crashed with signal SIGSEGV"
                             : "text " + std::to_string(t) + "." + std::to_string(round);
      EXPECT_EQ(results[t][round], want) << t << "/" << round;
    }
  }
  EXPECT_EQ(service->fallbacks(), 0u);
  // Comes before the second count of handles, so that the service has its ready process again when
  // they are compared.
  EXPECT_TRUE(testing::BackToReady(*service, ready));
  EXPECT_EQ(testing::OpenHandles(), handles);  // no process, socket or pipe left behind
}

TEST(ReaderServiceTest, CancellationKillsTheReaderAtOnce) {
  auto service = std::make_shared<ReaderService>(testing::FakeReader());
  ReaderOptions options = ServiceOptions(service);
  // Ten minutes, so that the time limit cannot be what ends "hang"; only the cancellation can.
  options.wall_milliseconds = 600000;
  ASSERT_EQ(PageOneOf(ExtractText({}, "warm", options)), "warm");
  uint64_t ready = testing::WaitReady(*service);
  base::CancelSource source;
  std::thread canceller([&] {
    // Gives "hang" time to reach a reader, so that the cancellation strikes a running one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    source.Cancel();
  });
  base::Result<Extraction> r = ExtractText(source.token(), "hang", options);
  canceller.join();
  EXPECT_TRUE(r.status().Is(base::ErrorKind::kCancelled)) << r.status().message();
  EXPECT_TRUE(testing::BackToReady(*service, ready));
  // Cancelling one document must not spoil the service for the next, nor count as a fallback.
  EXPECT_EQ(PageOneOf(ExtractText({}, "next", options)), "next");
  EXPECT_EQ(service->fallbacks(), 0u);
}

}  // namespace
}  // namespace quorvel::pdf

// The fork server and its service: what the one-shot reader has no
// counterpart of. The behaviours both modes share are in reader_test.cpp.
#include "pdf/reader_service.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pdf/fork_server.h"
#include "pdf/process.h"
#include "pdf/reader.h"

namespace quorvel::pdf {
namespace {

using std::chrono::steady_clock;

// Folds an extraction into one string, so a failed one puts its error message into the EXPECT_EQ
// output. The first page must also carry the number 1.
std::string PageOneOf(const base::Result<Extraction>& r) {
  if (!r.ok()) return "error: " + r.status().message();
  if (r->pages.empty() || r->pages[0].number != 1) return "no page 1";
  return r->pages[0].text;
}

ReaderOptions Options(const std::shared_ptr<ReaderService>& service) {
  ReaderOptions o;
  o.service = service;
  o.cpu_seconds = 1;
  o.wall_milliseconds = 10000;
  return o;
}

// True when the process behind `pidfd` ends within `ms`.
bool EndsWithin(int pidfd, int ms) {
  // A pidfd becomes readable when its process ends, even before anyone reaps it. With `ms` 0 this
  // only asks whether it has ended already; a timeout or a poll error gives false.
  struct pollfd p = {pidfd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// The live processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries that are not processes, and processes that went away after the listing, yield no
    // line here.
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold anything but the last ')'.
    size_t close = line.rfind(')');
    // For "41 (x) S 7 0" the last ')' is at index 5, so the state is at 7 and the parent id starts
    // at 9; stoi on the whole line stops at the first space and gives 41.
    if (close == std::string::npos || close + 4 >= line.size()) continue;
    char state = line[close + 2];
    pid_t ppid = static_cast<pid_t>(std::atol(line.c_str() + close + 4));
    // A zombie has already ended and only awaits its parent, so it does not count as live.
    if (ppid == parent && state != 'Z') children.push_back(std::stoi(line));
  }
  return children;
}

// Waits up to two seconds for `pid` to have no live children.
bool ChildlessSoon(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (ChildrenOf(pid).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The count includes the descriptor that the directory iteration itself holds. Both sides of a
// comparison have it, so it cancels out.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(ReaderServiceTest, ForkServerOutlivesTheThreadThatStartedIt) {
  // A parent-death signal follows the thread that forked, not the process.
  auto service = std::make_shared<ReaderService>(QUORVEL_PDF_READER_FAKE);
  std::string first;
  // This thread makes the first request, which launches the fork server, and then ends. Had the
  // caller's thread forked the server itself, the parent-death signal would fire at this join.
  std::thread([&] { first = PageOneOf(ExtractText({}, "first", Options(service))); }).join();
  EXPECT_EQ(first, "first");
  pid_t fork_server = service->fork_server_pid();
  // Leaves time for a wrongly delivered death signal to take effect before the next document.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(PageOneOf(ExtractText({}, "second", Options(service))), "second");
  // An unchanged pid rules out a silent relaunch, which would also have let the second document
  // succeed.
  EXPECT_EQ(service->fork_server_pid(), fork_server);
  EXPECT_EQ(service->fallbacks(), 0u);
}

TEST(ReaderServiceTest, KilledForkServerIsReplacedForTheNextDocument) {
  auto service = std::make_shared<ReaderService>(QUORVEL_PDF_READER_FAKE);
  ASSERT_EQ(PageOneOf(ExtractText({}, "one", Options(service))), "one");
  pid_t first = service->fork_server_pid();
  // Opened while the server is alive: once the service's keeper thread has reaped it, the pid no
  // longer names it.
  Fd watch(PidfdOpen(first));
  ASSERT_GE(watch.get(), 0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // With the server gone, the next request is refused and Start relaunches within the same call. A
  // request accepted by a dying server would end as a fallback instead, and the last check would
  // fail.
  ASSERT_TRUE(EndsWithin(watch.get(), 5000));

  EXPECT_EQ(PageOneOf(ExtractText({}, "two", Options(service))), "two");
  EXPECT_NE(service->fork_server_pid(), first);
  EXPECT_NE(service->fork_server_pid(), 0);
  EXPECT_EQ(service->fallbacks(), 0u);
}

TEST(ReaderServiceTest, ForkServerDyingMidDocumentFallsBackToOneShot) {
  auto service = std::make_shared<ReaderService>(QUORVEL_PDF_READER_FAKE);
  ASSERT_EQ(PageOneOf(ExtractText({}, "warm", Options(service))), "warm");
  pid_t first = service->fork_server_pid();
  std::string slow;
  std::thread reader([&] { slow = PageOneOf(ExtractText({}, "slow", Options(service))); });
  // Gives the request time to be accepted, so that the kill hits a document already being read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(first, SIGKILL);
  reader.join();
  // The child died with its fork server; the document was read again.
  EXPECT_EQ(slow, "slow");
  // Start had already succeeded, so its own retry no longer applies; the second reading is the one
  // fallback counted.
  EXPECT_EQ(service->fallbacks(), 1u);
  EXPECT_EQ(PageOneOf(ExtractText({}, "next", Options(service))), "next");
  EXPECT_NE(service->fork_server_pid(), first);
}

TEST(ReaderServiceTest, ManyConcurrentDocumentsEachGetTheirOwnChild) {
  auto service = std::make_shared<ReaderService>(QUORVEL_PDF_READER_FAKE);
  ASSERT_EQ(PageOneOf(ExtractText({}, "warm", Options(service))), "warm");
  pid_t fork_server = service->fork_server_pid();
  // Taken after the warm-up document, so the control socket and pidfd of the running fork server
  // are part of the baseline.
  size_t descriptors = OpenDescriptors();
  constexpr int kThreads = 16;
  constexpr int kRounds = 5;
  // Sized before the threads start, and each thread appends only to its own element, so no lock is
  // needed.
  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Crashes are spread among good documents: thread 1 sends "text 1.0" in round 0 and
        // "crash" in round 3. Each round has 4 crashes among its 16 documents, 20 of 80 in all.
        std::string body = (t + round) % 4 == 0 ? "crash" : "text " + std::to_string(t) + "." +
                                                                 std::to_string(round);
        results[t].push_back(PageOneOf(ExtractText({}, body, Options(service))));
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
  // A crash ends only the child that read the document; the same fork server has served all
  // rounds.
  EXPECT_EQ(service->fork_server_pid(), fork_server);
  EXPECT_EQ(service->fallbacks(), 0u);
  EXPECT_EQ(OpenDescriptors(), descriptors);  // no pidfd or socket left behind
  EXPECT_TRUE(ChildlessSoon(fork_server));
}

TEST(ReaderServiceTest, CancellationKillsTheChildAtOnce) {
  auto service = std::make_shared<ReaderService>(QUORVEL_PDF_READER_FAKE);
  ReaderOptions options = Options(service);
  // Far above the two seconds allowed below, so the wall limit cannot be what ends the call in
  // time.
  options.wall_milliseconds = 60000;
  base::CancelSource source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    source.Cancel();
  });
  auto start = steady_clock::now();
  base::Result<Extraction> r = ExtractText(source.token(), "hang", options);
  auto took = steady_clock::now() - start;
  canceller.join();
  EXPECT_TRUE(r.status().Is(base::ErrorKind::kCancelled)) << r.status().message();
  EXPECT_LT(took, std::chrono::seconds(2));
  // Polled rather than checked once, because the killed child may take a moment to disappear.
  EXPECT_TRUE(ChildlessSoon(service->fork_server_pid()));
  EXPECT_EQ(PageOneOf(ExtractText({}, "next", options)), "next");
  // A cancelled document must not be mistaken for a failure of the fork server and read again.
  EXPECT_EQ(service->fallbacks(), 0u);
}

TEST(ReaderServiceTest, ChildSeesOnlyItsOwnDescriptors) {
  // Another document in flight: the fork server holds its sockets and pidfd.
  auto service = std::make_shared<ReaderService>(QUORVEL_PDF_READER_FAKE);
  int leaky[2];
  // Opened before the first document launches the fork server, so a descriptor inherited by
  // accident could reach the server and then its children.
  ASSERT_EQ(::pipe(leaky), 0);  // not close-on-exec
  Fd leaky_read(leaky[0]);
  Fd leaky_write(leaky[1]);
  base::CancelSource stop;
  // Stays in flight until `stop` is cancelled, so the child for "inspect" is forked while the
  // server still holds this document's descriptors.
  std::thread other([&] { (void)ExtractText(stop.token(), "hang", Options(service)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string seen = PageOneOf(ExtractText({}, "inspect", Options(service)));
  stop.Cancel();
  other.join();
  EXPECT_NE(seen.find("stderr=/dev/null "), std::string::npos) << seen;
  // Nothing stands between "open=" and the next space: the list of extra descriptors is empty.
  EXPECT_NE(seen.find(" open= "), std::string::npos) << seen;
  EXPECT_EQ(service->fallbacks(), 0u);
}

TEST(ReaderServiceTest, DestroyingTheServiceEndsTheForkServer) {
  auto service = std::make_shared<ReaderService>(QUORVEL_PDF_READER_FAKE);
  ASSERT_EQ(PageOneOf(ExtractText({}, "one", Options(service))), "one");
  Fd watch(PidfdOpen(service->fork_server_pid()));
  ASSERT_GE(watch.get(), 0);
  // Drops the last reference. The destructor closes the control socket, kills the server if it
  // outstays its grace time, and joins the keeper thread that reaps it.
  service.reset();
  EXPECT_TRUE(EndsWithin(watch.get(), 0));  // ended and reaped before the destructor returned
}

// A fork server started by hand, as the service does, with one child
// reading a document that never ends.
struct HandStarted {
  // Closing this end tells the fork server to exit.
  Fd control;
  Fd server_pidfd;
  // No member reaps this process; the test that started it must call waitpid.
  pid_t server_pid = 0;
  Fd document;
  // Brings kStarted with the child's pidfd first, then kEnded with its wait status.
  Fd reply;
  Fd child_pidfd;
};

// A failed ASSERT leaves only this function, so callers must check HasFatalFailure before they use
// `h`.
void StartHanging(HandStarted& h) {
  int control[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control), 0);
  h.control.Reset(control[0]);
  Fd theirs(control[1]);
  base::Result<pid_t> pid = SpawnReader(QUORVEL_PDF_READER_FAKE, kServeFlag, theirs.get(), -1);
  ASSERT_TRUE(pid.ok()) << pid.status().message();
  h.server_pid = *pid;
  h.server_pidfd.Reset(PidfdOpen(*pid));

  int document[2];
  int reply[2];
  // The document is a byte stream, whereas control and reply sockets carry whole messages.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, document), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, reply), 0);
  h.document.Reset(document[0]);
  h.reply.Reset(reply[0]);
  Fd document_theirs(document[1]);
  // Closed on return. A copy left open here would keep `h.reply` from ever seeing the other side
  // close.
  Fd reply_theirs(reply[1]);
  ChildLimits limits;
  limits.max_output_bytes = kDefaultMaxOutputBytes;
  ASSERT_EQ(SendForkRequest(h.control.get(), document_theirs.get(), reply_theirs.get(), limits), 0);
  ForkReply started;
  // The server has only just been started, so its answer may have to wait until the library is
  // loaded.
  ASSERT_TRUE(ReceiveForkReply(h.reply.get(), 5000, started));
  ASSERT_EQ(started.kind, ReplyKind::kStarted);
  h.child_pidfd.Reset(started.pidfd);
  ASSERT_EQ(::write(h.document.get(), "hang", 4), 4);
  ::shutdown(h.document.get(), SHUT_WR);
}

TEST(ForkServerTest, EndsWithItsServerAndTakesItsChildren) {
  struct Case {
    const char* name;
    void (*end_server)(HandStarted&);
  };
  const Case cases[] = {
      {"control socket closed", [](HandStarted& h) { h.control.Close(); }},
      {"fork server killed", [](HandStarted& h) { ::kill(h.server_pid, SIGKILL); }},
  };
  for (const Case& c : cases) {
    HandStarted h;
    StartHanging(h);
    if (::testing::Test::HasFatalFailure()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Proves that the document really hangs; otherwise a child that finished by itself would pass
    // the checks below.
    EXPECT_FALSE(EndsWithin(h.child_pidfd.get(), 0)) << c.name;
    c.end_server(h);
    EXPECT_TRUE(EndsWithin(h.child_pidfd.get(), 5000)) << c.name;
    // The server is a child of this test and stays a zombie until the waitpid below, but its pidfd
    // already reports the end.
    EXPECT_TRUE(EndsWithin(h.server_pidfd.get(), 5000)) << c.name;
    ::waitpid(h.server_pid, nullptr, 0);
  }
}

TEST(ForkServerTest, ReportsHowEachChildEnded) {
  HandStarted h;
  StartHanging(h);
  if (HasFatalFailure()) return;
  ASSERT_EQ(PidfdKill(h.child_pidfd.get()), 0);
  ForkReply ended;
  ASSERT_TRUE(ReceiveForkReply(h.reply.get(), 5000, ended));
  EXPECT_EQ(ended.kind, ReplyKind::kEnded);
  // The reply carries a raw wait status, so the signal has to be taken out with the wait macros.
  EXPECT_TRUE(WIFSIGNALED(ended.value) && WTERMSIG(ended.value) == SIGKILL) << ended.value;
  // Then the reply socket closes.
  EXPECT_FALSE(ReceiveForkReply(h.reply.get(), 5000, ended));

  // A malformed request is dropped, not fatal.
  int junk = 42;
  // MSG_NOSIGNAL turns a dead server into a failed assertion instead of a SIGPIPE that ends the
  // test program.
  ASSERT_EQ(::send(h.control.get(), &junk, sizeof junk, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof junk));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(EndsWithin(h.server_pidfd.get(), 0));
  h.control.Close();
  EXPECT_TRUE(EndsWithin(h.server_pidfd.get(), 5000));
  ::waitpid(h.server_pid, nullptr, 0);
}

}  // namespace
}  // namespace quorvel::pdf

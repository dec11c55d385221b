// The fork server and its service on POSIX systems; what every platform's
// service does is in reader_service_test.cpp.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "pdf/fork_server_posix.h"
#include "pdf/process_posix.h"
#include "pdf/reader.h"
#include "pdf/reader_service.h"
#include "pdf/serve.h"
#include "pdf/testing/reader_testing.h"

namespace quorvel::pdf {
namespace {

using testing::PageOneOf;
using testing::ServiceOptions;

// True when the process behind `pidfd` ends within `ms`.
bool EndsWithin(int pidfd, int ms) {
  // A pidfd becomes readable when its process ends, so this waits without reaping anything. A
  // timeout gives 0 and an error -1; both count as not ended. With `ms` 0 it only asks how things
  // stand now.
  struct pollfd p = {pidfd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

TEST(ReaderServiceTest, ForkServerOutlivesTheThreadThatStartedIt) {
  // A parent-death signal follows the thread that forked, not the process.
  auto service = std::make_shared<ReaderService>(testing::FakeReader());
  std::string first;
  // Joined at once, so the thread that launched the fork server is gone before the second document
  // comes.
  std::thread([&] { first = PageOneOf(ExtractText({}, "first", ServiceOptions(service))); }).join();
  EXPECT_EQ(first, "first");
  uint64_t fork_server = service->ready_pid();
  // Leaves time for a signal tied to the ended thread to take effect, so that the second document
  // would meet the damage.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(PageOneOf(ExtractText({}, "second", ServiceOptions(service))), "second");
  // The text alone proves little: a restarted server or a one-shot reader would also return
  // "second". The same pid rules out the first, zero fallbacks the second.
  EXPECT_EQ(service->ready_pid(), fork_server);
  EXPECT_EQ(service->fallbacks(), 0u);
}

TEST(ReaderServiceTest, ForkServerDyingMidDocumentFallsBackToOneShot) {
  auto service = std::make_shared<ReaderService>(testing::FakeReader());
  // The warm-up makes the service start its fork server, so that there is a pid to kill.
  ASSERT_EQ(PageOneOf(ExtractText({}, "warm", ServiceOptions(service))), "warm");
  uint64_t first = service->ready_pid();
  std::string slow;
  std::thread reader([&] { slow = PageOneOf(ExtractText({}, "slow", ServiceOptions(service))); });
  // Lets the document get under way first, so that the kill comes in the middle of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(static_cast<pid_t>(first), SIGKILL);
  reader.join();
  // The child died with its fork server; the document was read again.
  EXPECT_EQ(slow, "slow");
  // Counted before "next" is read: one fallback for "slow". The document after it gets a new fork
  // server, hence the different pid below.
  EXPECT_EQ(service->fallbacks(), 1u);
  EXPECT_EQ(PageOneOf(ExtractText({}, "next", ServiceOptions(service))), "next");
  EXPECT_NE(service->ready_pid(), first);
}

TEST(ReaderServiceTest, ChildSeesOnlyItsOwnDescriptors) {
  // Another document in flight: the fork server holds its sockets and pidfd.
  auto service = std::make_shared<ReaderService>(testing::FakeReader());
  int leaky[2];
  // Opened before the first document, so the fork server is launched while both ends are
  // inheritable; a launch that let them through would show them in the child.
  ASSERT_EQ(::pipe(leaky), 0);  // not close-on-exec
  Fd leaky_read(leaky[0]);
  Fd leaky_write(leaky[1]);
  base::CancelSource stop;
  // "hang" does not end by itself, so its child is still there while "inspect" runs. Without the
  // Cancel() below, the join would last until a time limit struck.
  std::thread other([&] { (void)ExtractText(stop.token(), "hang", ServiceOptions(service)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string seen = PageOneOf(ExtractText({}, "inspect", ServiceOptions(service)));
  stop.Cancel();
  other.join();
  EXPECT_NE(seen.find("stderr=/dev/null "), std::string::npos) << seen;
  // The space right after the equals sign means an empty list: no stray descriptor was found.
  EXPECT_NE(seen.find(" open= "), std::string::npos) << seen;
  EXPECT_EQ(service->fallbacks(), 0u);
}

TEST(ReaderServiceTest, DestroyingTheServiceEndsTheForkServer) {
  auto service = std::make_shared<ReaderService>(testing::FakeReader());
  ASSERT_EQ(PageOneOf(ExtractText({}, "one", ServiceOptions(service))), "one");
  // Opened while the server still runs; a pidfd keeps naming this process even if its pid is used
  // again later.
  Fd watch(PidfdOpen(static_cast<pid_t>(service->ready_pid())));
  ASSERT_GE(watch.get(), 0);
  // The options that shared the service were temporaries, so this drops the last reference and the
  // destructor runs here.
  service.reset();
  EXPECT_TRUE(EndsWithin(watch.get(), 0));  // ended and reaped before the destructor returned
}

// A fork server started by hand, as the service does, with one child
// reading a document that never ends.
struct HandStarted {
  // The test's end; fork requests go out on it, and closing it ends the fork server.
  Fd control;
  Fd server_pidfd;
  // A direct child of the test, which therefore has to reap it with waitpid.
  pid_t server_pid = 0;
  Fd document;
  // Brings kStarted with the child's pidfd, later kEnded with its wait status.
  Fd reply;
  Fd child_pidfd;
};

// Returns void because the ASSERT macros need it. They leave only this function, so callers must
// check for a fatal failure before they use `h`.
void StartHanging(HandStarted& h) {
  int control[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control), 0);
  h.control.Reset(control[0]);
  Fd theirs(control[1]);
  base::Result<pid_t> pid = SpawnReader(testing::FakeReader(), kServeFlag, theirs.get(), -1);
  ASSERT_TRUE(pid.ok()) << pid.status().message();
  h.server_pid = *pid;
  h.server_pidfd.Reset(PidfdOpen(*pid));

  int document[2];
  int reply[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, document), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, reply), 0);
  h.document.Reset(document[0]);
  h.reply.Reset(reply[0]);
  // These owners close the test's copies on return, after the request has passed the sockets on.
  // While the test held the far end of the reply socket, it could never read as closed.
  Fd document_theirs(document[1]);
  Fd reply_theirs(reply[1]);
  ReaderLimits limits;
  limits.max_output_bytes = kDefaultMaxOutputBytes;
  ASSERT_EQ(SendForkRequest(h.control.get(), document_theirs.get(), reply_theirs.get(), limits), 0);
  ForkReply started;
  ASSERT_TRUE(ReceiveForkReply(h.reply.get(), 5000, started));
  ASSERT_EQ(started.kind, ReplyKind::kStarted);
  h.child_pidfd.Reset(started.pidfd);
  // The document is these four bytes. Shutting down the writing side then marks its end, and the
  // other direction stays open for the child's records.
  ASSERT_EQ(::write(h.document.get(), "hang", 4), 4);
  ::shutdown(h.document.get(), SHUT_WR);
}

TEST(ForkServerTest, EndsWithItsServerAndTakesItsChildren) {
  struct Case {
    const char* name;
    void (*end_server)(HandStarted&);
  };
  // Closing the socket lets the fork server end in its own way; SIGKILL gives it no chance to run
  // any more code, so the child must go without its help.
  const Case cases[] = {
      {"control socket closed", [](HandStarted& h) { h.control.Close(); }},
      {"fork server killed", [](HandStarted& h) { ::kill(h.server_pid, SIGKILL); }},
  };
  for (const Case& c : cases) {
    HandStarted h;
    StartHanging(h);
    if (::testing::Test::HasFatalFailure()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Shows that the child was still reading; one that had ended early would pass the checks below
    // for the wrong reason.
    EXPECT_FALSE(EndsWithin(h.child_pidfd.get(), 0)) << c.name;
    c.end_server(h);
    EXPECT_TRUE(EndsWithin(h.child_pidfd.get(), 5000)) << c.name;
    // The pidfd is readable as soon as the server has ended, reaped or not; the waitpid after it
    // removes the zombie.
    EXPECT_TRUE(EndsWithin(h.server_pidfd.get(), 5000)) << c.name;
    ::waitpid(h.server_pid, nullptr, 0);
  }
}

TEST(ForkServerTest, ReportsHowEachChildEnded) {
  HandStarted h;
  StartHanging(h);
  if (HasFatalFailure()) return;
  // The child belongs to the fork server, so the test cannot wait for it and learns its status
  // only from the reply socket.
  ASSERT_EQ(PidfdKill(h.child_pidfd.get()), 0);
  ForkReply ended;
  ASSERT_TRUE(ReceiveForkReply(h.reply.get(), 5000, ended));
  EXPECT_EQ(ended.kind, ReplyKind::kEnded);
  EXPECT_TRUE(WIFSIGNALED(ended.value) && WTERMSIG(ended.value) == SIGKILL) << ended.value;
  // Then the reply socket closes.
  EXPECT_FALSE(ReceiveForkReply(h.reply.get(), 5000, ended));

  // A malformed request is dropped, not fatal.
  int junk = 42;
  // Far from a fork request: one int and no descriptors. MSG_NOSIGNAL turns a closed peer into an
  // error here instead of a SIGPIPE that would end the test program.
  ASSERT_EQ(::send(h.control.get(), &junk, sizeof junk, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof junk));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Still running after the pause, and closing the socket still ends it below, so it went on
  // listening after the junk.
  EXPECT_FALSE(EndsWithin(h.server_pidfd.get(), 0));
  h.control.Close();
  EXPECT_TRUE(EndsWithin(h.server_pidfd.get(), 5000));
  ::waitpid(h.server_pid, nullptr, 0);
}

}  // namespace
}  // namespace quorvel::pdf

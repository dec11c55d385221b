#include "mcp/stdio_transport.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "mcp/line_reader.h"
#include "mcp/session.h"

// Windows has no way to wait on an anonymous pipe together with anything
// else, so a thread of its own reads the input and hands the serving thread
// one line at a time; a failed write or the end of serving reach the serving
// thread through the same hand-over. A read still blocked when serving ends
// is cancelled.
namespace quorvel::mcp {
namespace {

std::string WindowsCause(DWORD err) {
  // A pipe whose reader is gone reads as on POSIX.
  if (err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) {
    return base::ErrnoCause(EPIPE);
  }
  return base::LowerCause(std::system_category().message(int(err)));
}

// What passes between the reader thread and the serving thread. The reader
// waits until its line is taken before it reads on, as the POSIX transport
// reads only when the session is ready for the next line.
struct Handover {
  std::mutex mu;
  std::condition_variable changed;
  std::optional<std::string> line;  // guarded by mu: read, not yet taken
  bool input_over = false;          // guarded by mu: end of input or a read failure
  base::Status read_status;         // guarded by mu: the failure, when input_over
  bool output_failed = false;       // guarded by mu: a write failed, not yet seen
  bool stopping = false;            // guarded by mu: serving is over
  bool reader_done = false;         // guarded by mu: the reader thread returned
};

// Reads lines from `in_fd` until input ends, a read fails or serving stops.
void ReadInput(std::shared_ptr<Handover> h, int in_fd) {
  LineReader reader(in_fd, -1);
  std::string line;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(h->mu);
      h->changed.wait(lock, [&] { return !h->line || h->stopping; });
      if (h->stopping) break;
    }
    LineReader::Event event;
    base::Status st = reader.Next(event, line);
    std::lock_guard<std::mutex> lock(h->mu);
    if (!st.ok() || event == LineReader::Event::kEnd) {
      h->input_over = true;
      h->read_status = st;
      break;
    }
    h->line = std::move(line);
    h->changed.notify_all();
  }
  std::lock_guard<std::mutex> lock(h->mu);
  h->reader_done = true;
  h->changed.notify_all();
}

// Writes lines to a handle. A failure tells the serving thread, which may be
// waiting for input, so that serving ends without more input.
class HandleOutput : public Output {
 public:
  HandleOutput(HANDLE out, Handover& h) : out_(out), h_(h) {}

  base::Status Send(const std::string& line) override {
    size_t done = 0;
    while (done < line.size()) {
      DWORD n = 0;
      DWORD chunk = DWORD(std::min<size_t>(line.size() - done, INT_MAX));
      if (::WriteFile(out_, line.data() + done, chunk, &n, nullptr)) {
        done += n;
        continue;
      }
      base::Status failure = base::Status::Error("write output: " + WindowsCause(::GetLastError()));
      std::lock_guard<std::mutex> lock(h_.mu);
      h_.output_failed = true;
      h_.changed.notify_all();
      return failure;
    }
    return {};
  }

 private:
  const HANDLE out_;
  Handover& h_;
};

// Hands each line read to `session` until input ends or serving fails.
base::Status HandLines(Session& session, Handover& h) {
  for (;;) {
    std::string line;
    {
      std::unique_lock<std::mutex> lock(h.mu);
      h.changed.wait(lock, [&] { return h.line || h.input_over || h.output_failed; });
      if (h.output_failed) {
        h.output_failed = false;
        lock.unlock();
        base::Status st = session.OutputError();
        if (!st.ok()) return st;
        continue;
      }
      if (!h.line) return h.read_status;  // input is over
      line = std::move(*h.line);
      h.line.reset();
      h.changed.notify_all();
    }
    base::Status st = session.HandleLine(line);
    if (!st.ok()) return st;
  }
}

// Ends the reader thread: it may be blocked in a read, which only a
// cancellation ends. The cancellation is repeated, as it may come before the
// thread starts its next read. A thread that outlasts that is left behind;
// it owns a share of the hand-over and touches nothing else of ours.
void StopReader(const std::shared_ptr<Handover>& h, std::thread& reader, DWORD reader_id) {
  HANDLE thread = ::OpenThread(THREAD_TERMINATE, FALSE, reader_id);
  std::unique_lock<std::mutex> lock(h->mu);
  h->stopping = true;
  h->changed.notify_all();
  for (int attempt = 0; attempt < 500 && !h->reader_done; ++attempt) {
    if (thread != nullptr) ::CancelSynchronousIo(thread);
    h->changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return h->reader_done; });
  }
  bool done = h->reader_done;
  lock.unlock();
  if (thread != nullptr) ::CloseHandle(thread);
  if (done) {
    reader.join();
  } else {
    reader.detach();
  }
}

}  // namespace

base::Status ServeStdio(const Server& server, int in_fd, int out_fd, memory::Budget* memory) {
  base::Status ready = server.Check();
  if (!ready.ok()) return ready;
  // Lines end in "\n" alone, both ways.
  ::_setmode(in_fd, _O_BINARY);
  ::_setmode(out_fd, _O_BINARY);
  HANDLE out = reinterpret_cast<HANDLE>(::_get_osfhandle(out_fd));
  if (out == INVALID_HANDLE_VALUE) return base::Status::Error("write output: " + base::ErrnoCause(EBADF));

  auto h = std::make_shared<Handover>();
  std::mutex id_mu;
  std::condition_variable id_set;
  DWORD reader_id = 0;
  std::thread reader([h, in_fd, &id_mu, &id_set, &reader_id] {
    {
      std::lock_guard<std::mutex> lock(id_mu);
      reader_id = ::GetCurrentThreadId();
      id_set.notify_all();
    }
    ReadInput(h, in_fd);
  });
  {
    std::unique_lock<std::mutex> lock(id_mu);
    id_set.wait(lock, [&] { return reader_id != 0; });
  }
  base::Status st;
  {
    HandleOutput output(out, *h);
    Session session(server, output, {}, nullptr, nullptr, memory);
    st = HandLines(session, *h);
    session.End(st.ok());
  }
  StopReader(h, reader, reader_id);
  return st;
}

}  // namespace quorvel::mcp

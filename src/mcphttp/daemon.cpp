#include "mcphttp/daemon.h"

#include <microhttpd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "mcp/jsonrpc.h"
#include "mcphttp/socket_os.h"
#include "unicode/unicode.h"

namespace quorvel::mcphttp {
namespace {

// How long a stream waits for its next event before it looks at the client.
constexpr std::chrono::milliseconds kStreamPoll{100};
// Bytes handed to libmicrohttpd per read of a stream.
constexpr size_t kStreamBlock = 32u << 10;
// At a stop, how long the answers of the last calls may take to be written
// before the connections close.
constexpr std::chrono::seconds kLastWrites{2};

// How often the arrival limit is checked, at most.
constexpr std::chrono::milliseconds kArrivalCheck{1000};

// The connections waiting for a request to arrive, and since when; a thread
// of its own cuts off those waiting past the limit by shutting their socket
// down, which their own thread reads as the end of the connection.
// libmicrohttpd reports a connection closed (under this watch's lock)
// before it closes the socket, so a socket shut down here is never one
// already handed to another connection.
class ArrivalWatch {
 public:
  explicit ArrivalWatch(std::chrono::seconds limit)
      : limit_(limit),
        check_(std::min<std::chrono::milliseconds>(kArrivalCheck, limit_ / 4)),
        thread_([this] { Run(); }) {}
  ~ArrivalWatch() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  ArrivalWatch(const ArrivalWatch&) = delete;
  ArrivalWatch& operator=(const ArrivalWatch&) = delete;

  void Opened(MHD_Connection* connection, MHD_socket socket) {
    std::lock_guard<std::mutex> lock(mu_);
    waiting_[connection] = Entry{socket, Clock::now()};
  }
  // The request is whole: no limit while it is served.
  void Arrived(MHD_Connection* connection) { Set(connection, std::nullopt); }
  // Answered: the next request is waited for from now.
  void Answered(MHD_Connection* connection) { Set(connection, Clock::now()); }
  void Closed(MHD_Connection* connection) {
    std::lock_guard<std::mutex> lock(mu_);
    waiting_.erase(connection);
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    MHD_socket socket;
    std::optional<Clock::time_point> since;  // none while a request is served
  };

  void Set(MHD_Connection* connection, std::optional<Clock::time_point> since) {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = waiting_.find(connection); it != waiting_.end()) it->second.since = since;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!wake_.wait_for(lock, check_, [this] { return stop_; })) {
      Clock::time_point now = Clock::now();
      for (auto& [connection, entry] : waiting_) {
        if (entry.since && now - *entry.since >= limit_) {
          ShutdownSocket(entry.socket);
          entry.since.reset();
        }
      }
    }
  }

  const std::chrono::milliseconds limit_;
  const std::chrono::milliseconds check_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::map<MHD_Connection*, Entry> waiting_;  // guarded by mu_: every open connection
  bool stop_ = false;                         // guarded by mu_
  std::thread thread_;                        // last, so it starts after the rest
};

// One request while its body arrives.
struct PendingRequest {
  Request request;
};

// An event stream while libmicrohttpd writes it.
struct StreamWrite {
  std::shared_ptr<EventStream> stream;
  MHD_Connection* connection = nullptr;
  std::chrono::milliseconds keep_alive;  // longest silence before a comment line
  std::string pending;  // bytes of the current event not yet handed over
  size_t offset = 0;
  std::chrono::steady_clock::time_point last_bytes;  // when bytes were last handed over
};

MHD_socket ConnectionSocket(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info == nullptr ? MHD_INVALID_SOCKET : info->connect_fd;
}

enum MHD_Result CollectHeader(void* cls, enum MHD_ValueKind, const char* key, const char* value) {
  auto* headers = static_cast<std::vector<Header>*>(cls);
  headers->push_back(Header{key ? key : "", value ? value : ""});
  return MHD_YES;
}

ssize_t ReadStream(void* cls, uint64_t, char* buf, size_t max) {
  auto* w = static_cast<StreamWrite*>(cls);
  while (w->offset >= w->pending.size()) {
    w->pending.clear();
    w->offset = 0;
    EventStream::Next next = w->stream->Read(&w->pending, kStreamPoll);
    if (next == EventStream::Next::kEnd) return MHD_CONTENT_READER_END_OF_STREAM;
    if (next == EventStream::Next::kWaiting) {
      if (!PeerConnected(ConnectionSocket(w->connection))) {
        w->stream->Abandon();
        return MHD_CONTENT_READER_END_WITH_ERROR;
      }
      // A connection silent for the idle timeout is closed, reply or not:
      // while a call reports nothing, a comment line (which clients skip)
      // goes out now and then.
      if (std::chrono::steady_clock::now() - w->last_bytes >= w->keep_alive) w->pending = ":\n\n";
    }
  }
  w->last_bytes = std::chrono::steady_clock::now();
  size_t n = std::min(max, w->pending.size() - w->offset);
  std::memcpy(buf, w->pending.data() + w->offset, n);
  w->offset += n;
  return static_cast<ssize_t>(n);
}

void FreeStream(void* cls) { delete static_cast<StreamWrite*>(cls); }

enum MHD_Result Queue(MHD_Connection* connection, Response response, std::chrono::milliseconds keep_alive) {
  MHD_Response* r;
  if (response.stream) {
    auto* w = new StreamWrite{std::move(response.stream), connection, keep_alive, {}, 0, std::chrono::steady_clock::now()};
    r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, ReadStream, w, FreeStream);
    if (r == nullptr) {
      delete w;
      return MHD_NO;
    }
  } else {
    r = MHD_create_response_from_buffer(response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY);
    if (r == nullptr) return MHD_NO;
  }
  for (const Header& h : response.headers) MHD_add_response_header(r, h.name.c_str(), h.value.c_str());
  enum MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), r);
  MHD_destroy_response(r);
  return queued;
}

}  // namespace

struct Daemon::Impl {
  std::shared_ptr<memory::Budget> memory;  // may be null
  std::chrono::milliseconds memory_wait;
  Endpoint endpoint;
  std::chrono::milliseconds keep_alive;  // a third of the idle timeout
  ArrivalWatch arrivals;
  MHD_Daemon* daemon = nullptr;
  // Requests from their headers until their response is written (or fails).
  std::atomic<size_t> open_requests{0};

  Impl(const mcp::Server& server, EndpointOptions options, ConnectionTimes times)
      : memory(options.memory),
        memory_wait(times.memory_wait),
        endpoint(server, std::move(options)),
        keep_alive(std::chrono::duration_cast<std::chrono::milliseconds>(times.idle) / 3),
        arrivals(times.arrival) {}

  // Room for the request's body and what it decodes to, before any of it
  // is read: the refusal (with the connection to close, its body unread)
  // when none comes in time, or nullopt. The body is as long as its
  // Content-Length says, as long as the cap when chunked, and empty with
  // neither (a GET or DELETE takes next to nothing).
  std::optional<Response> ReserveMemory(Request& request) {
    if (!memory) return std::nullopt;
    uint64_t length = 0;
    for (const Header& h : request.headers) {
      if (unicode::EqualFoldAscii(h.name, "Transfer-Encoding")) {
        length = kMaxBodyBytes;
        break;
      }
      if (!unicode::EqualFoldAscii(h.name, "Content-Length")) continue;
      char* end = nullptr;
      unsigned long long declared = std::strtoull(h.value.c_str(), &end, 10);
      length = end != h.value.c_str() ? std::min<uint64_t>(declared, kMaxBodyBytes) : kMaxBodyBytes;
    }
    base::Result<memory::Reservation> room =
        memory->Stage(mcp::MessageCost(length), memory::Clock::now() + memory_wait, base::CancelToken());
    if (!room.ok()) {
      Response r = Busy(room.status().message());
      r.headers.push_back({"Connection", "close"});
      return r;
    }
    request.memory = std::make_shared<memory::Reservation>(std::move(*room));
    return std::nullopt;
  }

  static void Notify(void* cls, MHD_Connection* connection, void**, enum MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      self->arrivals.Opened(connection, ConnectionSocket(connection));
    } else {
      self->arrivals.Closed(connection);
    }
  }

  static enum MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char*, const char* upload_data, size_t* upload_data_size,
                                void** req_cls) {
    auto* self = static_cast<Impl*>(cls);
    auto* pending = static_cast<PendingRequest*>(*req_cls);
    if (pending == nullptr) {
      pending = new PendingRequest();
      pending->request.method = method ? method : "";
      pending->request.target = url ? url : "";
      MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &pending->request.headers);
      *req_cls = pending;
      self->open_requests.fetch_add(1);
      // libmicrohttpd (0.9.75) takes chunked over Content-Length and the
      // first of several lengths without a word; such a request is refused
      // before its body, which closes the connection.
      if (std::optional<Response> refused = CheckFraming(pending->request.headers)) {
        self->arrivals.Arrived(connection);
        return Queue(connection, std::move(*refused), self->keep_alive);
      }
      if (std::optional<Response> busy = self->ReserveMemory(pending->request)) {
        self->arrivals.Arrived(connection);
        return Queue(connection, std::move(*busy), self->keep_alive);
      }
      return MHD_YES;
    }
    if (*upload_data_size > 0) {
      Request& r = pending->request;
      size_t room = kMaxBodyBytes - std::min(kMaxBodyBytes, r.body.size());
      if (*upload_data_size > room) r.body_too_large = true;
      r.body.append(upload_data, std::min(room, *upload_data_size));
      *upload_data_size = 0;
      return MHD_YES;
    }
    self->arrivals.Arrived(connection);
    MHD_socket socket = ConnectionSocket(connection);
    Response response = self->endpoint.Handle(pending->request, [socket] { return PeerConnected(socket); });
    return Queue(connection, std::move(response), self->keep_alive);
  }

  static void Completed(void* cls, MHD_Connection* connection, void** req_cls, enum MHD_RequestTerminationCode) {
    static_cast<Impl*>(cls)->arrivals.Answered(connection);
    if (*req_cls == nullptr) return;
    delete static_cast<PendingRequest*>(*req_cls);
    *req_cls = nullptr;
    static_cast<Impl*>(cls)->open_requests.fetch_sub(1);
  }
};

base::Result<net::Endpoint> ParseListenAddress(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return base::Status::Error("-http needs ADDRESS:PORT");
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (unicode::EqualFoldAscii(host, "localhost")) host = "127.0.0.1";
  std::optional<net::IPAddr> ip = net::IPAddr::Parse(host);
  if (!ip || host.find('%') != std::string_view::npos) {
    return base::Status::Error("-http address " + base::Quote(host) + " is not an IP address");
  }
  std::optional<uint16_t> port = port_text.size() > 5 ? std::nullopt : net::ParsePort(port_text);
  if (!port) return base::Status::Error("-http port must be 0 to 65535");
  return net::Endpoint{ip->Unmap(), *port};
}

Daemon::Daemon(std::unique_ptr<Impl> impl, int port) : impl_(std::move(impl)), port_(port) {}

Daemon::~Daemon() { Stop(std::chrono::milliseconds(0)); }

base::Result<std::unique_ptr<Daemon>> Daemon::Start(const mcp::Server& server, const net::Endpoint& address,
                                                    EndpointOptions options, ConnectionTimes times) {
  base::Status ready = server.Check();
  if (!ready.ok()) return ready;
  sockaddr_storage storage{};
  if (net::ToSockaddr(address, &storage) == 0) {
    return base::Status::Error("-http address " + base::Quote(address.ip.ToString()) + " is not an IP address");
  }
  auto impl = std::make_unique<Impl>(server, std::move(options), times);
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC;
  if (storage.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
  impl->daemon = MHD_start_daemon(
      flags, static_cast<uint16_t>(address.port), nullptr, nullptr, &Impl::Access, impl.get(),
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&storage),
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(times.idle.count()),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMaxHeaderBytes,
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::Completed, impl.get(),
      MHD_OPTION_NOTIFY_CONNECTION, &Impl::Notify, impl.get(),
      MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_END);
  if (impl->daemon == nullptr) return base::Status::Error("cannot listen on " + address.ToString());
  const MHD_DaemonInfo* info = MHD_get_daemon_info(impl->daemon, MHD_DAEMON_INFO_BIND_PORT);
  int port = info != nullptr ? info->port : address.port;
  return std::unique_ptr<Daemon>(new Daemon(std::move(impl), port));
}

void Daemon::Stop(std::chrono::milliseconds drain) {
  if (!impl_ || impl_->daemon == nullptr) return;
  MHD_socket listener = MHD_quiesce_daemon(impl_->daemon);
  CloseSocket(listener);
  impl_->endpoint.Close();
  auto deadline = std::chrono::steady_clock::now() + drain;
  while (impl_->endpoint.InFlight() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  impl_->endpoint.Abort();
  // Stopping the daemon closes every connection at once: the answers just
  // made, those of the cancelled calls among them, are written first.
  deadline = std::chrono::steady_clock::now() + kLastWrites;
  while (impl_->open_requests.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  MHD_stop_daemon(impl_->daemon);
  impl_->daemon = nullptr;
}

}  // namespace quorvel::mcphttp

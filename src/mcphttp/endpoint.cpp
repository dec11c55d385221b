#include "mcphttp/endpoint.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "base/workers.h"
#include "mcp/jsonrpc.h"
#include "mcp/session.h"
#include "unicode/unicode.h"

namespace quorvel::mcphttp {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr char kEndpointPath[] = "/mcp";
constexpr char kJson[] = "application/json";
constexpr char kEventStream[] = "text/event-stream";
// MCP 2026-07-28: an HTTP header that disagrees with the body (or is missing).
constexpr int kHeaderMismatch = -32020;

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const std::string* FindHeader(const Request& request, std::string_view name) {
  for (const Header& h : request.headers) {
    if (unicode::EqualFoldAscii(h.name, name)) return &h.value;
  }
  return nullptr;
}

// The header's value without surrounding white space, or nullopt.
std::optional<std::string_view> HeaderValue(const Request& request, std::string_view name) {
  const std::string* v = FindHeader(request, name);
  if (v == nullptr) return std::nullopt;
  return TrimOws(*v);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// A host name or IPv4 address as an authority writes it (RFC 3986
// reg-name): letters, digits, "-._~", the sub-delimiters and %HH; never ':',
// '@', '/' or brackets.
bool IsRegName(std::string_view host) {
  for (size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c == '%') {
      if (i + 2 >= host.size() || !IsHexDigit(host[i + 1]) || !IsHexDigit(host[i + 2])) return false;
      i += 2;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) ||
              std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The host of an authority "host[:port]" (a Host value, or an origin after
// its scheme), lower case, without brackets and port: a name or IPv4
// address, or an IPv6 address in brackets, then nothing but a port of digits.
// nullopt when the text is anything else; "" for an empty text.
std::optional<std::string> AuthorityHost(std::string_view authority) {
  if (authority.empty()) return std::string();
  std::string_view host, port;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::optional<net::IPAddr> ip = net::IPAddr::Parse(host);
    if (!ip || !ip->is_v6() || !ip->zone.empty()) return std::nullopt;
    port = authority.substr(close + 1);
  } else {
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (host.empty() || !IsRegName(host)) return std::nullopt;
    if (colon != std::string_view::npos) port = authority.substr(colon);
  }
  if (!port.empty()) {
    if (port.front() != ':') return std::nullopt;
    for (char c : port.substr(1)) {
      if (!IsDigit(c)) return std::nullopt;
    }
  }
  return unicode::ToLower(host);
}

// The host of an Origin value ("scheme://host[:port]", nothing more), or
// nullopt.
std::optional<std::string> OriginHost(std::string_view origin) {
  size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  for (char c : origin.substr(0, scheme_end)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '+' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  std::optional<std::string> host = AuthorityHost(origin.substr(scheme_end + 3));
  if (!host || host->empty()) return std::nullopt;
  return host;
}

// Whether a media-type list (Accept) names `type`, or allows everything.
bool Accepts(std::string_view accept, std::string_view type) {
  size_t pos = 0;
  while (pos <= accept.size()) {
    size_t comma = accept.find(',', pos);
    std::string_view item = accept.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    item = TrimOws(item.substr(0, item.find(';')));
    if (unicode::EqualFoldAscii(item, type) || item == "*/*" ||
        (item.size() > 2 && item.ends_with("/*") &&
         unicode::EqualFoldAscii(item.substr(0, item.size() - 1), type.substr(0, item.size() - 1)))) {
      return true;
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return false;
}

// Compares two texts in time that depends only on their lengths, not on
// where they differ.
bool SameSecret(std::string_view a, std::string_view b) {
  size_t n = std::max(a.size(), b.size());
  size_t diff = a.size() ^ b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<size_t>(x ^ y);
  }
  return diff == 0;
}

Response JsonResponse(int status, std::string body) {
  Response r;
  r.status = status;
  if (!body.empty() && body.back() == '\n') body.pop_back();
  r.headers.push_back({"Content-Type", kJson});
  r.body = std::move(body);
  return r;
}

// An error that is no reply to any request: id null.
Response ErrorResponse(int status, int code, std::string_view message) {
  return JsonResponse(status, mcp::EncodeError("null", code, message));
}

// Too many requests in flight: the client may try again in a second.
Response TooManyInFlight() {
  return Busy("server busy: " + std::to_string(kMaxRequestsInFlight) + " requests in flight");
}

Response Empty(int status) {
  Response r;
  r.status = status;
  return r;
}

std::string NewSessionId() {
  static thread_local std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 4; ++i) {
    uint32_t word = random();
    for (int j = 0; j < 8; ++j) {
      id += kHex[word & 15];
      word >>= 4;
    }
  }
  return id;
}

// Whether the request asks for progress: params._meta.progressToken.
bool WantsProgress(const mcp::Message& msg) {
  if (!msg.params.is_object()) return false;
  auto meta = msg.params.find("_meta");
  return meta != msg.params.end() && meta->is_object() && meta->contains("progressToken");
}

// Whether an MCP-Protocol-Version value names a stateless-era revision.
bool IsStatelessVersion(std::string_view version) {
  for (const char* v : mcp::Server::kModernVersions) {
    if (version == v) return true;
  }
  return false;
}

// A protocol line is a notification when it has a method and no id; every
// line the server writes begins with its "jsonrpc" member and then either.
bool IsNotificationLine(std::string_view line) { return line.starts_with("{\"jsonrpc\":\"2.0\",\"method\""); }

// One POST's conversation: a Session of its own, whose lines it collects.
class Exchange final : public mcp::Output {
 public:
  Exchange(const mcp::Server& server, std::string version, base::Workers& workers, mcp::CallLimit& calls)
      : session_(server, *this, std::move(version), &workers, &calls) {}
  ~Exchange() override { End(false); }

  base::Status Send(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(line);
    arrived_.notify_all();
    return {};
  }

  // Hands one message to the session (from any thread, one at a time), with
  // the memory its calls hold.
  void Hand(mcp::Message msg, std::shared_ptr<memory::Reservation> held = nullptr) {
    std::lock_guard<std::mutex> lock(hand_mu_);
    if (!ended_) (void)session_.Handle(std::move(msg), std::move(held));
  }

  // Waits for every call to return; false when the client went first.
  bool AwaitCalls(const std::function<bool()>& client_alive) {
    while (!session_.WaitForCalls(kClientCheckInterval)) {
      if (!client_alive()) return false;
    }
    return true;
  }

  bool CallsDone() { return session_.WaitForCalls(std::chrono::milliseconds(0)); }

  // The next line, waiting up to `wait`; false when none came.
  bool NextLine(std::string* line, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!arrived_.wait_for(lock, wait, [this] { return !lines_.empty(); })) return false;
    *line = std::move(lines_.front());
    lines_.pop_front();
    return true;
  }

  // The lines that are not notifications, in order.
  std::vector<std::string> Replies() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      if (!IsNotificationLine(line)) out.push_back(line);
    }
    return out;
  }

  // Ends the session: at a clean end the calls have returned; otherwise they
  // are cancelled first.
  void End(bool clean) {
    std::lock_guard<std::mutex> lock(hand_mu_);
    if (ended_) return;
    ended_ = true;
    session_.End(clean);
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;  // guarded by mu_
  std::mutex hand_mu_;
  bool ended_ = false;  // guarded by hand_mu_
  mcp::Session session_;
};

// A handshake-era session: the revision its initialize negotiated, and the
// exchanges running under it (for cancellation and DELETE).
struct SessionRecord {
  std::string version;
  Clock::time_point last_used;
  std::set<std::shared_ptr<Exchange>> running;
};

// Counts one request in flight for as long as it lives.
class InFlightCount {
 public:
  explicit InFlightCount(std::atomic<size_t>& count) : count_(count) { count_.fetch_add(1); }
  ~InFlightCount() { count_.fetch_sub(1); }
  InFlightCount(const InFlightCount&) = delete;
  InFlightCount& operator=(const InFlightCount&) = delete;

 private:
  std::atomic<size_t>& count_;
};

// The event stream of one request: its exchange's lines as SSE events.
class ExchangeStream final : public EventStream {
 public:
  ExchangeStream(std::shared_ptr<Exchange> exchange, std::function<void()> done,
                 std::unique_ptr<InFlightCount> in_flight)
      : exchange_(std::move(exchange)), done_(std::move(done)), in_flight_(std::move(in_flight)) {}
  ~ExchangeStream() override {
    exchange_->End(false);
    done_();
  }

  Next Read(std::string* event, std::chrono::milliseconds wait) override {
    if (ended_) return Next::kEnd;
    constexpr std::chrono::milliseconds kNow{0};
    std::string line;
    if (!exchange_->NextLine(&line, kNow)) {
      if (exchange_->CallsDone()) {
        // A call delivers its reply before it counts as done, so an empty
        // queue now means the stream is complete.
        if (!exchange_->NextLine(&line, kNow)) {
          exchange_->End(true);
          ended_ = true;
          return Next::kEnd;
        }
      } else if (!exchange_->NextLine(&line, wait)) {
        return Next::kWaiting;
      }
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    *event = "event: message\ndata: " + line + "\n\n";
    return Next::kEvent;
  }

  void Abandon() override { exchange_->End(false); }

 private:
  std::shared_ptr<Exchange> exchange_;
  std::function<void()> done_;
  std::unique_ptr<InFlightCount> in_flight_;
  bool ended_ = false;
};

// Where a routed message goes: the handshake revision to resume (empty for
// none), the handshake-era session it belongs to, and the session an
// initialize opens.
struct Route {
  std::string version;
  std::string session_id;
  std::string new_session;
};

// A POST with a JSON body of at most kMaxBodyBytes, from a client that reads
// JSON or event streams. The refusal, or nullopt.
std::optional<Response> CheckPost(const Request& request) {
  if (request.method != "POST") {
    Response r = ErrorResponse(405, mcp::kInvalidRequest, "method not allowed: use POST (or DELETE to end a session)");
    r.headers.push_back({"Allow", "POST, DELETE"});
    return r;
  }
  if (std::optional<std::string_view> type = HeaderValue(request, "Content-Type");
      !type || !unicode::EqualFoldAscii(TrimOws(type->substr(0, type->find(';'))), kJson)) {
    return ErrorResponse(415, mcp::kInvalidRequest, "unsupported media type: the body must be application/json");
  }
  std::optional<std::string_view> accept = HeaderValue(request, "Accept");
  if (accept && !Accepts(*accept, kJson) && !Accepts(*accept, kEventStream)) {
    return ErrorResponse(406, mcp::kInvalidRequest, "not acceptable: replies are application/json or text/event-stream");
  }
  if (request.body_too_large || request.body.size() > kMaxBodyBytes) {
    return ErrorResponse(413, mcp::kInvalidRequest,
                         "payload too large: the limit is " + std::to_string(kMaxBodyBytes) + " bytes");
  }
  return std::nullopt;
}

// A stateless-era request's headers against its body: MCP-Protocol-Version
// against _meta, Mcp-Method against the method and, for tools/call, Mcp-Name
// against the tool; then the session's own refusal of the request, if any.
// The answer, or nullopt when the request is to run.
std::optional<Response> CheckStatelessHeaders(const Request& request, const mcp::Message& msg,
                                              std::optional<std::string_view> header_version) {
  if (!header_version) {
    return JsonResponse(400, mcp::EncodeError(msg.raw_id, kHeaderMismatch, "header mismatch: missing MCP-Protocol-Version header"));
  }
  std::optional<mcp::StatelessRefusal> refusal = mcp::CheckStatelessRequest(msg);
  using Reason = mcp::StatelessRefusal::Reason;
  if (refusal && refusal->reason == Reason::kInvalidMeta) return JsonResponse(400, refusal->reply);
  const json& meta_version = msg.params["_meta"]["io.modelcontextprotocol/protocolVersion"];
  if (*header_version != meta_version.get_ref<const std::string&>()) {
    return JsonResponse(400, mcp::EncodeError(msg.raw_id, kHeaderMismatch,
                                              "header mismatch: MCP-Protocol-Version does not match _meta"));
  }
  if (refusal && refusal->reason == Reason::kUnsupportedVersion) return JsonResponse(400, refusal->reply);
  std::optional<std::string_view> method = HeaderValue(request, "Mcp-Method");
  if (!method || *method != msg.method) {
    return JsonResponse(400, mcp::EncodeError(msg.raw_id, kHeaderMismatch,
                                              method ? "header mismatch: Mcp-Method does not match the method"
                                                     : "header mismatch: missing Mcp-Method header"));
  }
  if (msg.method == "tools/call" && msg.params.is_object()) {
    auto name = msg.params.find("name");
    std::optional<std::string_view> header_name = HeaderValue(request, "Mcp-Name");
    if (name != msg.params.end() && name->is_string() &&
        (!header_name || *header_name != name->get_ref<const std::string&>())) {
      return JsonResponse(400, mcp::EncodeError(msg.raw_id, kHeaderMismatch,
                                                header_name ? "header mismatch: Mcp-Name does not match the name"
                                                            : "header mismatch: missing Mcp-Name header"));
    }
  }
  if (refusal) return JsonResponse(404, refusal->reply);
  return std::nullopt;
}

}  // namespace

struct Endpoint::State {
  const mcp::Server& server;
  EndpointOptions options;
  // The calls of every exchange, each element of a batch one of them, and
  // one thread for each that may run: a call never waits for a thread.
  // Last to go, after the exchanges.
  base::Workers workers{kMaxRequestsInFlight};
  mcp::CallLimit calls{kMaxRequestsInFlight};
  std::atomic<size_t> in_flight{0};
  std::atomic<bool> closed{false};
  std::mutex sessions_mu;
  std::map<std::string, SessionRecord> sessions;  // guarded by sessions_mu
  std::mutex live_mu;
  std::map<const Exchange*, std::weak_ptr<Exchange>> live;  // guarded by live_mu: every exchange running

  void Track(const std::shared_ptr<Exchange>& exchange) {
    std::lock_guard<std::mutex> lock(live_mu);
    live[exchange.get()] = exchange;
  }
  void Untrack(const Exchange* exchange) {
    std::lock_guard<std::mutex> lock(live_mu);
    live.erase(exchange);
  }

  State(const mcp::Server& s, EndpointOptions o) : server(s), options(std::move(o)) {}

  bool HostAllowed(const std::string& host) const {
    if (options.allowed_hosts.empty()) return true;
    return std::find(options.allowed_hosts.begin(), options.allowed_hosts.end(), host) !=
           options.allowed_hosts.end();
  }

  void Register(const std::string& id, const std::shared_ptr<Exchange>& exchange) {
    std::lock_guard<std::mutex> lock(sessions_mu);
    if (auto it = sessions.find(id); it != sessions.end()) it->second.running.insert(exchange);
  }
  void Unregister(const std::string& id, const std::shared_ptr<Exchange>& exchange) {
    std::lock_guard<std::mutex> lock(sessions_mu);
    if (auto it = sessions.find(id); it != sessions.end()) {
      it->second.running.erase(exchange);
      it->second.last_used = Clock::now();
    }
  }

  // Drops sessions idle past the limit; requires sessions_mu.
  void Sweep() {
    Clock::time_point now = Clock::now();
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (it->second.running.empty() && now - it->second.last_used > kSessionIdleLimit) {
        it = sessions.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Makes room in a full table: ends the idle session (no call running)
  // used longest ago, so that a flood of initialize requests cannot keep a
  // new client out. False when every session has a call running. Requires
  // sessions_mu.
  bool EvictLeastRecentlyUsed() {
    auto oldest = sessions.end();
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
      if (it->second.running.empty() && (oldest == sessions.end() || it->second.last_used < oldest->second.last_used)) {
        oldest = it;
      }
    }
    if (oldest == sessions.end()) return false;
    sessions.erase(oldest);
    return true;
  }

  // Before anything is read: the request must come to the endpoint, for
  // this server, from an allowed page, with the token. The refusal, or
  // nullopt.
  std::optional<Response> Admit(const Request& request) const {
    std::string_view path = request.target;
    path = path.substr(0, path.find('?'));
    if (path != kEndpointPath) return ErrorResponse(404, mcp::kInvalidRequest, "not found: the MCP endpoint is /mcp");
    // Exactly one Host, well formed (RFC 9112 asks for 400 otherwise), and
    // on loopback one of this server's names.
    const std::string* host_value = nullptr;
    for (const Header& h : request.headers) {
      if (!unicode::EqualFoldAscii(h.name, "Host")) continue;
      if (host_value != nullptr) return ErrorResponse(400, mcp::kInvalidRequest, "bad request: more than one Host header");
      host_value = &h.value;
    }
    if (host_value != nullptr) {
      std::string_view host = TrimOws(*host_value);
      std::optional<std::string> name = AuthorityHost(host);
      if (!name) return ErrorResponse(400, mcp::kInvalidRequest, "bad request: invalid Host header " + base::Quote(host));
      if (!HostAllowed(*name)) {
        return ErrorResponse(403, mcp::kInvalidRequest, "forbidden: Host " + base::Quote(host) + " is not served here");
      }
    } else if (!options.allowed_hosts.empty()) {
      return ErrorResponse(403, mcp::kInvalidRequest, "forbidden: no Host header");
    }
    if (std::optional<std::string_view> origin = HeaderValue(request, "Origin")) {
      if (*origin != "null" || !options.allowed_hosts.empty()) {
        std::optional<std::string> host = OriginHost(*origin);
        if (!host || !HostAllowed(*host)) {
          return ErrorResponse(403, mcp::kInvalidRequest, "forbidden: Origin " + base::Quote(*origin) + " is not allowed");
        }
      }
    }
    if (!options.token.empty()) {
      std::optional<std::string_view> auth = HeaderValue(request, "Authorization");
      bool ok = auth && auth->size() > 7 && unicode::EqualFoldAscii(auth->substr(0, 7), "Bearer ") &&
                SameSecret(TrimOws(auth->substr(7)), options.token);
      if (!ok) {
        Response r = ErrorResponse(401, mcp::kInvalidRequest, "unauthorized: a valid bearer token is required");
        r.headers.push_back({"WWW-Authenticate", "Bearer"});
        return r;
      }
    }
    return std::nullopt;
  }

  // A DELETE: ends the handshake-era session it names, cancelling its calls.
  Response EndSession(const Request& request) {
    std::optional<std::string_view> id = HeaderValue(request, "Mcp-Session-Id");
    if (!id) return ErrorResponse(400, mcp::kInvalidRequest, "bad request: DELETE needs an Mcp-Session-Id header");
    std::set<std::shared_ptr<Exchange>> running;
    {
      std::lock_guard<std::mutex> lock(sessions_mu);
      auto it = sessions.find(std::string(*id));
      if (it == sessions.end()) return ErrorResponse(404, mcp::kInvalidRequest, "session not found");
      running = std::move(it->second.running);
      sessions.erase(it);
    }
    for (const auto& exchange : running) exchange->End(false);
    return Empty(204);
  }

  // Puts a decoded message in its era: a stateless request (its headers
  // checked against the body), an initialize that opens a session, or a
  // message of a handshake-era session (which is resumed). The answer when
  // the message is answered here, or nullopt with `route` filled.
  std::optional<Response> RouteMessage(const Request& request, const mcp::Message& msg, Route* route) {
    std::optional<std::string_view> header_version = HeaderValue(request, "MCP-Protocol-Version");
    // The header alone puts a message in the stateless era too, so a
    // request that names 2026-07-28 but lacks _meta gets that era's
    // -32602; only initialize always opens a session.
    bool stateless_header = header_version && IsStatelessVersion(*header_version);
    bool stateless = msg.kind == mcp::Message::Kind::kRequest &&
                     (mcp::IsStatelessRequest(msg) || (stateless_header && msg.method != "initialize"));
    if (stateless) return CheckStatelessHeaders(request, msg, header_version);
    if (msg.kind == mcp::Message::Kind::kRequest && msg.method == "initialize") {
      route->new_session = NewSessionId();
      return std::nullopt;
    }
    // An invalid message is answered with the session's own -32600,
    // whoever sent it.
    if (msg.kind == mcp::Message::Kind::kInvalid) return std::nullopt;
    if (stateless_header &&
        (msg.kind == mcp::Message::Kind::kNotification || msg.kind == mcp::Message::Kind::kResponse)) {
      // A stateless-era notification or reply belongs to no session: there
      // is nothing to hand it to (such a client cancels a call by closing
      // its connection), so it is taken and dropped.
      return Empty(202);
    }
    return Resume(request, msg, header_version, route);
  }

  // A message of a handshake-era session: its revision, and a cancellation
  // handed to the calls running under it.
  std::optional<Response> Resume(const Request& request, const mcp::Message& msg,
                                 std::optional<std::string_view> header_version, Route* route) {
    if (header_version) {
      bool known = false;
      for (const char* v : mcp::Server::kHandshakeVersions) known = known || *header_version == v;
      if (!known) {
        return JsonResponse(400, mcp::EncodeError(msg.raw_id, mcp::kInvalidRequest,
                                                  "bad request: unsupported MCP-Protocol-Version " +
                                                      base::Quote(*header_version)));
      }
    }
    std::optional<std::string_view> id = HeaderValue(request, "Mcp-Session-Id");
    if (!id) {
      return JsonResponse(400, mcp::EncodeError(msg.raw_id, mcp::kInvalidRequest,
                                                "bad request: missing Mcp-Session-Id header (initialize first)"));
    }
    route->session_id = std::string(*id);
    std::set<std::shared_ptr<Exchange>> running;
    {
      std::lock_guard<std::mutex> lock(sessions_mu);
      auto it = sessions.find(route->session_id);
      if (it == sessions.end()) {
        return JsonResponse(404, mcp::EncodeError(msg.raw_id, mcp::kInvalidRequest, "session not found"));
      }
      it->second.last_used = Clock::now();
      route->version = it->second.version;
      if (msg.kind == mcp::Message::Kind::kNotification) running = it->second.running;
    }
    if (msg.kind == mcp::Message::Kind::kNotification || msg.kind == mcp::Message::Kind::kResponse) {
      // A cancellation reaches the call wherever it runs; other
      // notifications and the client's replies need nothing.
      if (msg.method == "notifications/cancelled") {
        for (const auto& exchange : running) exchange->Hand(msg);
      }
      return Empty(202);
    }
    return std::nullopt;
  }

  // Runs the message in an exchange of its own: as an event stream when it
  // asks for progress and the client reads streams, else until its calls
  // return, answering with the last reply (and opening the session an
  // initialize asked for).
  Response Serve(const Request& request, mcp::Message msg, const Route& route,
                 std::unique_ptr<InFlightCount> in_flight, const std::function<bool()>& client_alive) {
    auto exchange = std::make_shared<Exchange>(server, route.version, workers, calls);
    Track(exchange);
    if (!route.session_id.empty()) Register(route.session_id, exchange);
    std::function<void()> done = [this, session_id = route.session_id, raw = exchange.get(),
                                  weak = std::weak_ptr<Exchange>(exchange)] {
      Untrack(raw);
      if (std::shared_ptr<Exchange> e = weak.lock(); e && !session_id.empty()) Unregister(session_id, e);
    };

    std::optional<std::string_view> accept = HeaderValue(request, "Accept");
    bool stream = msg.kind == mcp::Message::Kind::kRequest && WantsProgress(msg) && accept &&
                  Accepts(*accept, kEventStream);
    bool invalid = msg.kind == mcp::Message::Kind::kInvalid;
    exchange->Hand(std::move(msg), request.memory);
    if (stream) {
      Response r;
      r.status = 200;
      r.headers.push_back({"Content-Type", kEventStream});
      r.headers.push_back({"Cache-Control", "no-cache"});
      r.stream = std::make_shared<ExchangeStream>(exchange, std::move(done), std::move(in_flight));
      return r;
    }

    bool finished = exchange->AwaitCalls(client_alive);
    exchange->End(finished);
    done();
    if (!finished) return Empty(499);  // nobody reads it
    std::vector<std::string> replies = exchange->Replies();
    if (replies.empty()) return Empty(202);
    Response r = JsonResponse(invalid ? 400 : 200, replies.back());
    if (!route.new_session.empty()) {
      if (std::optional<Response> busy = OpenSession(route.new_session, replies.back(), &r)) return std::move(*busy);
    }
    return r;
  }

  // Records the session an initialize opened, under the revision its
  // reply settled on, and names it in `reply`. The refusal when there are
  // too many sessions, or nullopt.
  std::optional<Response> OpenSession(const std::string& id, const std::string& initialized, Response* reply) {
    std::lock_guard<std::mutex> lock(sessions_mu);
    Sweep();
    if (sessions.size() >= kMaxSessions && !EvictLeastRecentlyUsed()) {
      return ErrorResponse(503, mcp::kServerBusy, "server busy: " + std::to_string(kMaxSessions) + " sessions open");
    }
    json parsed = json::parse(initialized, nullptr, false);
    std::string negotiated;
    if (parsed.is_object() && parsed.contains("result") && parsed["result"].is_object()) {
      negotiated = parsed["result"].value("protocolVersion", "");
    }
    if (!negotiated.empty()) {
      sessions[id] = SessionRecord{negotiated, Clock::now(), {}};
      reply->headers.push_back({"Mcp-Session-Id", id});
    }
    return std::nullopt;
  }
};

Response Busy(std::string_view message) {
  Response r = ErrorResponse(503, mcp::kServerBusy, message);
  r.headers.push_back({"Retry-After", "1"});
  return r;
}

std::optional<Response> CheckFraming(const std::vector<Header>& headers) {
  const std::string* length = nullptr;
  bool lengths_differ = false;
  std::vector<std::string_view> codings;
  for (const Header& h : headers) {
    if (unicode::EqualFoldAscii(h.name, "Content-Length")) {
      if (length != nullptr && TrimOws(*length) != TrimOws(h.value)) lengths_differ = true;
      length = &h.value;
    } else if (unicode::EqualFoldAscii(h.name, "Transfer-Encoding")) {
      codings.push_back(TrimOws(h.value));
    }
  }
  std::string refusal;
  if (length != nullptr && !codings.empty()) {
    refusal = "bad request: Content-Length together with Transfer-Encoding";
  } else if (lengths_differ) {
    refusal = "bad request: conflicting Content-Length values";
  } else if (!codings.empty() && (codings.size() > 1 || !unicode::EqualFoldAscii(codings[0], "chunked"))) {
    refusal = "bad request: Transfer-Encoding other than chunked";
  }
  if (refusal.empty()) return std::nullopt;
  Response r = ErrorResponse(400, mcp::kInvalidRequest, refusal);
  r.headers.push_back({"Connection", "close"});
  return r;
}

std::vector<std::string> HostsForAddress(const net::IPAddr& address) {
  if (address.IsUnspecified()) return {};
  if (address.IsLoopback()) return {"localhost", "127.0.0.1", "::1"};
  return {address.ToString()};
}

Endpoint::Endpoint(const mcp::Server& server, EndpointOptions options)
    : state_(std::make_unique<State>(server, std::move(options))) {}

Endpoint::~Endpoint() { Close(); }

size_t Endpoint::InFlight() const { return state_->in_flight.load(); }

void Endpoint::Abort() {
  std::vector<std::shared_ptr<Exchange>> running;
  {
    std::lock_guard<std::mutex> lock(state_->live_mu);
    for (auto& [raw, weak] : state_->live) {
      if (std::shared_ptr<Exchange> exchange = weak.lock()) running.push_back(std::move(exchange));
    }
  }
  // A clean end: the calls are cancelled but their replies still go to the
  // clients waiting on them, who would otherwise get nothing to read.
  for (const auto& exchange : running) exchange->End(true);
}

void Endpoint::Close() {
  state_->closed.store(true);
  std::map<std::string, SessionRecord> sessions;
  {
    std::lock_guard<std::mutex> lock(state_->sessions_mu);
    sessions.swap(state_->sessions);
  }
  // Their exchanges stay with the requests that run them.
}

Response Endpoint::Handle(const Request& request, const std::function<bool()>& client_alive) {
  State& s = *state_;
  if (std::optional<Response> refused = s.Admit(request)) return std::move(*refused);
  if (request.method == "DELETE") return s.EndSession(request);
  if (std::optional<Response> refused = CheckPost(request)) return std::move(*refused);
  if (s.closed.load()) return ErrorResponse(503, mcp::kServerBusy, "server shutting down");
  auto in_flight = std::make_unique<InFlightCount>(s.in_flight);
  if (s.in_flight.load() > kMaxRequestsInFlight) return TooManyInFlight();

  base::Result<mcp::Message> decoded = mcp::DecodeMessage(request.body);
  if (!decoded.ok()) return ErrorResponse(400, mcp::kParseError, "parse error: " + decoded.status().message());
  mcp::Message& msg = *decoded;
  // A request that would run as a call, when the calls of other requests
  // (a batch's elements each count) take every place. Within a batch, the
  // elements past the limit are answered -32000 in its reply instead.
  if (msg.kind == mcp::Message::Kind::kRequest && msg.method != "initialize" && msg.method != "server/discover" &&
      s.calls.taken() >= s.calls.limit()) {
    return TooManyInFlight();
  }
  Route route;
  if (std::optional<Response> answered = s.RouteMessage(request, msg, &route)) return std::move(*answered);
  if (msg.kind == mcp::Message::Kind::kNotification || msg.kind == mcp::Message::Kind::kResponse) {
    return Empty(202);
  }
  return s.Serve(request, std::move(msg), route, std::move(in_flight), client_alive);
}

}  // namespace quorvel::mcphttp

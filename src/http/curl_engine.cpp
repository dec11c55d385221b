#include "http/curl_engine.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "http/curl_api.h"
#include "http/curl_engine_os.h"
#include "unicode/unicode.h"

namespace quorvel::http::internal {
namespace {

// The loaded libcurl. Called only by an engine whose loop exists, which
// needed LoadCurl to succeed.
const CurlApi& Curl() { return **LoadCurl(); }

// Bytes of a redirect's body read before the transfer is stopped; small
// bodies are drained so that the connection can be reused.
constexpr size_t kRedirectBodyDrain = 4096;
// Longest wait in one poll, so that deadlines are noticed without a timer.
constexpr long kMaxPollMs = 1000;
// Bytes received per read; larger than the default 16 KiB so that a big body
// costs fewer rounds of the loop (the curl tool uses the same size).
constexpr long kReceiveBuffer = 100 * 1024;

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Makes room for `capacity` bytes of body. A large buffer is fresh memory,
// and touching it page by page cost more than the whole transfer (10 MiB:
// 29 ms of faults against 27 ms for curl's own read), so the kernel is asked
// to back it with huge pages, where it can; only the memory the body fills is
// ever touched.
void ReserveBody(std::string& body, size_t capacity) {
  constexpr size_t kHugePage = size_t{2} << 20;
  body.reserve(capacity);
  if (body.capacity() < 2 * kHugePage) return;
  auto first = reinterpret_cast<uintptr_t>(body.data());
  uintptr_t begin = (first + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (first + body.capacity()) & ~(kHugePage - 1);
  if (end > begin) AdviseHugePages(reinterpret_cast<void*>(begin), end - begin);
}

const std::string* Find(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (unicode::EqualFoldAscii(h.name, name)) return &h.value;
  }
  return nullptr;
}


}  // namespace

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

const std::string* RedirectTarget(const TransferResult& result) {
  if (result.outcome != Outcome::kDone || !IsRedirectStatus(result.status)) return nullptr;
  const std::string* location = FindHeader(result.headers, "Location");
  return location != nullptr && !location->empty() ? location : nullptr;
}

Response FinalResponse(TransferResult&& result, url::Url final_url, Response out) {
  out.status = result.status;
  out.final_url = std::move(final_url);
  out.headers = std::move(result.headers);
  out.content_length = result.content_length;
  out.declared_too_large = result.declared_too_large;
  out.body = std::move(result.body);
  return out;
}

// One transfer while it runs. The loop thread owns every field until `done`
// is set under `mu`; the waiting caller reads them only after that.
struct Job {
  const Transfer* transfer = nullptr;
  const EngineSettings* settings = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* connect_to = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  TransferResult result;
  bool limit_hit = false;
  bool redirect_skipped = false;
  bool is_redirect = false;
  size_t drained = 0;
  std::string socket_refusal;
  std::string framing_error;  // a response whose length cannot be told

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // guarded by mu

  ~Job() {
    if (easy) Curl().easy_cleanup(easy);
    Curl().slist_free_all(header_list);
    Curl().slist_free_all(connect_to);
  }
};

namespace {

// The declared body length of a header block: every Content-Length field,
// and every member of a field that lists several, must name the same
// number; -1 when none does. Two different numbers make the framing of the
// response ambiguous: false, with the two values in `*conflict`.
bool DeclaredLength(const std::vector<Header>& headers, int64_t* length, std::string* conflict) {
  *length = -1;
  std::string first;
  for (const Header& h : headers) {
    if (!unicode::EqualFoldAscii(h.name, "Content-Length")) continue;
    std::string_view rest = h.value;
    for (;;) {
      size_t comma = rest.find(',');
      std::string value(TrimSpace(rest.substr(0, comma)));
      char* end = nullptr;
      errno = 0;
      long long v = std::strtoll(value.c_str(), &end, 10);
      bool number = errno == 0 && end != value.c_str() && *end == '\0' && v >= 0;
      if (number) {
        if (*length >= 0 && v != *length) {
          *conflict = "conflicting Content-Length values " + base::Quote(first) + " and " + base::Quote(value);
          return false;
        }
        if (*length < 0) first = value;
        *length = v;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return true;
}

// End of a header block: decide the declared length and whether to read on.
bool HeaderBlockEnd(Job* job) {
  TransferResult& r = job->result;
  if (r.status >= 100 && r.status < 200) return true;  // informational
  int64_t declared = -1;
  if (!DeclaredLength(r.headers, &declared, &job->framing_error)) return false;  // stops the transfer
  const std::string* location = Find(r.headers, "Location");
  bool redirect = IsRedirectStatus(r.status) && location != nullptr && !location->empty();
  if (redirect && job->settings->max_redirects > 0) return true;  // libcurl follows it

  r.content_length = declared;
  if (const std::string* ce = Find(r.headers, "Content-Encoding")) {
    if (!ce->empty() && !unicode::EqualFoldAscii(*ce, "identity")) {
      // The body is decoded on the way; its encoded length says nothing.
      r.content_length = -1;
      if (unicode::EqualFoldAscii(*ce, "gzip")) {
        std::erase_if(r.headers, [](const Header& h) {
          return unicode::EqualFoldAscii(h.name, "Content-Length") ||
                 unicode::EqualFoldAscii(h.name, "Content-Encoding");
        });
      }
    }
  }
  if (redirect && job->transfer->skip_redirect_body) {
    job->is_redirect = true;
    return true;
  }
  int64_t limit = job->transfer->max_declared_length;
  if (limit >= 0 && r.content_length > limit) {
    r.declared_too_large = true;
    return false;  // stops the transfer before any body byte
  }
  r.in_body = true;
  if (r.content_length > 0) {
    int64_t want = r.content_length;
    if (job->transfer->max_body_bytes >= 0) want = std::min(want, job->transfer->max_body_bytes);
    ReserveBody(r.body, static_cast<size_t>(want));
  }
  return true;
}

size_t OnHeader(char* data, size_t size, size_t n, void* userp) {
  auto* job = static_cast<Job*>(userp);
  size_t len = size * n;
  std::string_view line(data, len);
  TransferResult& r = job->result;
  if (line.starts_with("HTTP/")) {
    r.headers.clear();
    r.status = 0;
    r.content_length = -1;
    r.in_body = false;
    job->is_redirect = false;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) r.status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return len;
  }
  if (line == "\r\n" || line == "\n") return HeaderBlockEnd(job) ? len : 0;
  if ((line.front() == ' ' || line.front() == '\t') && !r.headers.empty()) {
    std::string& v = r.headers.back().value;  // obsolete line folding
    v += ' ';
    v += TrimSpace(line);
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  r.headers.push_back(Header{std::string(TrimSpace(line.substr(0, colon))),
                             std::string(TrimSpace(line.substr(colon + 1)))});
  return len;
}

size_t OnBody(char* data, size_t size, size_t n, void* userp) {
  auto* job = static_cast<Job*>(userp);
  size_t len = size * n;
  if (job->is_redirect) {
    job->drained += len;
    if (job->drained > kRedirectBodyDrain) {
      job->redirect_skipped = true;
      return 0;
    }
    return len;
  }
  std::string& body = job->result.body;
  int64_t max = job->transfer->max_body_bytes;
  size_t room = max < 0 ? len : static_cast<size_t>(max) - std::min(body.size(), static_cast<size_t>(max));
  size_t take = std::min(len, room);
  if (body.size() + take > body.capacity()) {
    // A body of unknown length grows by doubling, as std::string would, but
    // through ReserveBody and never past the limit.
    size_t grown = std::max(body.capacity() * 2, body.size() + take);
    if (max >= 0) grown = std::min(grown, std::max(static_cast<size_t>(max), body.size() + take));
    ReserveBody(body, grown);
  }
  body.append(data, take);
  if (take < len) job->limit_hit = true;  // a short count stops the transfer
  return take;
}

curl_socket_t OnOpenSocket(void* clientp, curlsocktype purpose, curl_sockaddr* address) {
  auto* job = static_cast<Job*>(clientp);
  const SocketCheck& check = job->transfer->socket_check;
  if (check && !check(&address->addr, address->addrlen, &job->socket_refusal)) {
    return CURL_SOCKET_BAD;
  }
  return OpenSocket(address->family, address->socktype, address->protocol);
}

// When a transfer through the proxy failed because of the proxy, its message:
// the proxy answered CONNECT with something other than success, or could not
// be reached (name, connection, its own TLS) before it answered at all. Once
// a tunnel stands, or a response has come, failures are the site's; a reused
// tunnel has no CONNECT of its own, so a failure on it is never the proxy's.
std::optional<std::string> ProxyFailure(const Job& job, CURLcode code, const std::string& cause) {
  const EngineSettings& s = *job.settings;
  if (!s.proxy || job.transfer->bypass_proxy) return std::nullopt;
  long connect_code = 0;
  Curl().easy_getinfo(job.easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  if (connect_code != 0) {
    if (connect_code >= 200 && connect_code <= 299) return std::nullopt;
    return "proxy refused the tunnel: HTTP " + std::to_string(connect_code);
  }
  if (job.result.status != 0) return std::nullopt;
  long new_connections = 0;
  Curl().easy_getinfo(job.easy, CURLINFO_NUM_CONNECTS, &new_connections);
  bool tunnelled = s.tunnel_through_proxy || job.transfer->url.starts_with("https:");
  // A new connection to the proxy whose CONNECT got no answer at all (the
  // proxy hung up, or a refused connection that the socket layer first
  // reported as made, as wine does).
  if (tunnelled && new_connections > 0) return "proxy unreachable: " + cause;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:  // only the connect phase has a limit of libcurl's
    // The peer's address could not be read: the connection never came up.
    case CURLE_FAILED_INIT:
      return "proxy unreachable: " + cause;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      // Before any CONNECT answer the only TLS is the proxy's own.
      if (s.proxy->scheme == "https") return "proxy unreachable: " + cause;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

void Finish(Job* job, Outcome outcome, CURLcode code) {
  TransferResult& r = job->result;
  r.outcome = outcome;
  if (outcome == Outcome::kDone && code != CURLE_OK) {
    bool stopped_on_purpose = code == CURLE_WRITE_ERROR &&
                              (job->limit_hit || job->redirect_skipped || r.declared_too_large);
    if (!stopped_on_purpose) {
      r.outcome = Outcome::kFailed;
      if (!job->socket_refusal.empty()) {
        r.error = job->socket_refusal;
      } else if (!job->framing_error.empty()) {
        r.error = job->framing_error;
      } else if (job->errbuf[0] != '\0') {
        r.error = base::LowerCause(job->errbuf);
      } else {
        r.error = base::LowerCause(Curl().easy_strerror(code));
      }
      if (std::optional<std::string> proxy = ProxyFailure(*job, code, r.error)) {
        r.error = std::move(*proxy);
        r.proxy_failed = true;
      }
    }
  }
  if (r.outcome == Outcome::kDone) {
    char* url = nullptr;
    if (Curl().easy_getinfo(job->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) {
      r.effective_url = url;
    }
  }
  std::lock_guard<std::mutex> lock(job->mu);
  job->done = true;
  job->cv.notify_all();
}

}  // namespace

struct Engine::Loop {
  enum class Op { kAdd, kCancel };
  struct Command {
    Op op;
    std::shared_ptr<Job> job;
  };

  explicit Loop(const EngineSettings& settings) : multi(Curl().multi_init()) {
    Curl().multi_setopt(multi, CURLMOPT_MAXCONNECTS, settings.max_idle_connections);
    thread = std::thread([this] { Run(); });
  }

  ~Loop() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    Curl().multi_wakeup(multi);
    thread.join();
    Curl().multi_cleanup(multi);
  }

  void Submit(Op op, std::shared_ptr<Job> job) {
    {
      std::lock_guard<std::mutex> lock(mu);
      commands.push_back(Command{op, std::move(job)});
    }
    Curl().multi_wakeup(multi);
  }

  void Remove(CURL* easy) {
    Curl().multi_remove_handle(multi, easy);
    running.erase(easy);
  }

  void Run() {
    for (;;) {
      std::vector<Command> batch;
      bool stopping;
      {
        std::lock_guard<std::mutex> lock(mu);
        batch.swap(commands);
        stopping = stop;
      }
      for (Command& c : batch) {
        if (c.op == Op::kAdd) {
          running.emplace(c.job->easy, c.job);
          Curl().multi_add_handle(multi, c.job->easy);
        } else if (auto it = running.find(c.job->easy); it != running.end() && it->second == c.job) {
          Remove(c.job->easy);
          Finish(c.job.get(), Outcome::kCancelled, CURLE_OK);
        }
      }
      if (stopping) {
        while (!running.empty()) {
          std::shared_ptr<Job> job = running.begin()->second;
          Remove(job->easy);
          Finish(job.get(), Outcome::kCancelled, CURLE_OK);
        }
        return;
      }
      ExpireDeadlines();
      int still = 0;
      Curl().multi_perform(multi, &still);
      int left = 0;
      while (CURLMsg* msg = Curl().multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = running.find(msg->easy_handle);
        if (it == running.end()) continue;
        std::shared_ptr<Job> job = it->second;
        CURLcode code = msg->data.result;
        Remove(job->easy);
        Finish(job.get(), Outcome::kDone, code);
      }
      Curl().multi_poll(multi, nullptr, 0, static_cast<int>(PollTimeout()), nullptr);
    }
  }

  void ExpireDeadlines() {
    Clock::time_point now = Clock::now();
    std::vector<std::shared_ptr<Job>> expired;
    for (auto& [easy, job] : running) {
      if (job->transfer->deadline <= now) expired.push_back(job);
    }
    for (auto& job : expired) {
      Remove(job->easy);
      Finish(job.get(), Outcome::kTimedOut, CURLE_OK);
    }
  }

  long PollTimeout() {
    long ms = kMaxPollMs;
    long curl_ms = -1;
    Curl().multi_timeout(multi, &curl_ms);
    if (curl_ms >= 0) ms = std::min(ms, curl_ms);
    Clock::time_point now = Clock::now();
    for (auto& [easy, job] : running) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(job->transfer->deadline - now);
      ms = std::min<long>(ms, std::max<long>(0, left.count() + 1));
    }
    return ms;
  }

  CURLM* multi;
  std::thread thread;
  std::mutex mu;  // guards commands and stop
  std::vector<Command> commands;
  bool stop = false;
  std::map<CURL*, std::shared_ptr<Job>> running;  // loop thread only
};

Engine::Engine(EngineSettings settings) : settings_(std::move(settings)) {}

Engine::Loop* Engine::StartedLoop(std::string* error) const {
  std::call_once(loop_started_, [this] {
    base::Result<const CurlApi*> curl = LoadCurl();
    if (!curl.ok()) {
      load_error_ = curl.status().message();
      return;
    }
    loop_ = std::make_unique<Loop>(settings_);
  });
  if (!loop_) *error = load_error_;
  return loop_.get();
}

Engine::~Engine() = default;

namespace {

void Configure(Job* job, const EngineSettings& s, const Transfer& t) {
  CURL* e = job->easy;
  Curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A transfer ended while libcurl still resolves a name (the SearXNG's or
  // the proxy's) leaves the lookup thread behind instead of waiting for it,
  // which would hold the engine's loop, and every transfer, until the name
  // server answers.
  Curl().easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  Curl().easy_setopt(e, CURLOPT_PRIVATE, job);
  Curl().easy_setopt(e, CURLOPT_URL, t.url.c_str());
  Curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  Curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);  // the address is sent as printed
  Curl().easy_setopt(e, CURLOPT_ERRORBUFFER, job->errbuf);
  Curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  Curl().easy_setopt(e, CURLOPT_WRITEDATA, job);
  Curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  Curl().easy_setopt(e, CURLOPT_HEADERDATA, job);
  Curl().easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  Curl().easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  Curl().easy_setopt(e, CURLOPT_MAXAGE_CONN, s.max_idle_seconds);
  Curl().easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  if (s.connect_timeout_ms > 0) Curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, s.connect_timeout_ms);
  if (s.proxy) {
    // The address carries no credentials: they go in their own options, so
    // that nothing libcurl reports about the proxy can show them.
    Curl().easy_setopt(e, CURLOPT_PROXY, s.proxy->address.c_str());
    Curl().easy_setopt(e, CURLOPT_NOPROXY, t.bypass_proxy ? "*" : "");
    Curl().easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, s.tunnel_through_proxy ? 1L : 0L);
    Curl().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!s.proxy->username.empty()) {
      // Sent with the first request: no round trip to learn the scheme.
      Curl().easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      Curl().easy_setopt(e, CURLOPT_PROXYUSERNAME, s.proxy->username.c_str());
      Curl().easy_setopt(e, CURLOPT_PROXYPASSWORD, s.proxy->password.c_str());
    }
  } else if (!s.proxy_from_environment) {
    Curl().easy_setopt(e, CURLOPT_PROXY, "");
    Curl().easy_setopt(e, CURLOPT_NOPROXY, "*");
  }
  if (s.server_auth) {
    // libcurl keeps them to the first address's origin (scheme, host and
    // port) across the redirects it follows.
    Curl().easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    Curl().easy_setopt(e, CURLOPT_USERNAME, s.server_auth->username.c_str());
    Curl().easy_setopt(e, CURLOPT_PASSWORD, s.server_auth->password.c_str());
    Curl().easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
  }
  if (s.max_redirects > 0) {
    Curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    Curl().easy_setopt(e, CURLOPT_MAXREDIRS, s.max_redirects);
  } else {
    Curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (s.tls12_minimum) Curl().easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  Curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  Curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.ca_file.empty()) {
    Curl().easy_setopt(e, CURLOPT_CAINFO, s.ca_file.c_str());
    Curl().easy_setopt(e, CURLOPT_CAPATH, nullptr);
    Curl().easy_setopt(e, CURLOPT_PROXY_CAINFO, s.ca_file.c_str());
    Curl().easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
  } else {
    TrustSystemAuthorities(Curl(), e);
  }
  bool has_accept = false;
  for (const Header& h : t.headers) {
    if (unicode::EqualFoldAscii(h.name, "Accept")) has_accept = true;
    std::string line = h.name + (h.value.empty() ? ";" : ": " + h.value);
    job->header_list = Curl().slist_append(job->header_list, line.c_str());
  }
  // libcurl's default "Accept: */*" is not part of the exchange unless asked for.
  if (!has_accept) job->header_list = Curl().slist_append(job->header_list, "Accept:");
  Curl().easy_setopt(e, CURLOPT_HTTPHEADER, job->header_list);
  for (const std::string& entry : t.connect_to) {
    job->connect_to = Curl().slist_append(job->connect_to, entry.c_str());
  }
  if (job->connect_to) Curl().easy_setopt(e, CURLOPT_CONNECT_TO, job->connect_to);
  if (t.socket_check) {
    Curl().easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    Curl().easy_setopt(e, CURLOPT_OPENSOCKETDATA, job);
  }
}

}  // namespace

TransferResult Engine::Run(const base::CancelToken& cancel, const Transfer& transfer) const {
  TransferResult early;
  if (cancel.cancelled()) {
    early.outcome = Outcome::kCancelled;
    return early;
  }
  if (transfer.deadline <= Clock::now()) {
    early.outcome = Outcome::kTimedOut;
    return early;
  }
  Loop* loop = StartedLoop(&early.error);
  if (!loop) return early;
  auto job = std::make_shared<Job>();
  job->transfer = &transfer;
  job->settings = &settings_;
  job->easy = Curl().easy_init();
  if (!job->easy) {
    early.error = "cannot create a transfer";
    return early;
  }
  Configure(job.get(), settings_, transfer);

  loop->Submit(Loop::Op::kAdd, job);
  {
    base::CancelRegistration reg =
        cancel.OnCancel([loop, job] { loop->Submit(Loop::Op::kCancel, job); });
    std::unique_lock<std::mutex> lock(job->mu);
    job->cv.wait(lock, [&] { return job->done; });
  }
  return std::move(job->result);
}

base::Status BodyError(const TransferResult& result) {
  switch (result.outcome) {
    case Outcome::kCancelled:
      return base::ContextCanceled();
    case Outcome::kTimedOut:
      return base::Status::Error("client timeout exceeded while reading body",
                                 base::ErrorKind::kTimeout);
    default:
      return base::Status::Error(result.error);
  }
}

base::Status ExchangeError(const std::string& url, const TransferResult& result) {
  if (result.proxy_failed) return base::Status::Error(result.error, base::ErrorKind::kProxy);
  std::string prefix = "Get " + base::Quote(url) + ": ";
  switch (result.outcome) {
    case Outcome::kCancelled:
      return base::Status::Error(prefix + base::kContextCanceled, base::ErrorKind::kCancelled);
    case Outcome::kTimedOut:
      return base::Status::Error(prefix + "client timeout exceeded", base::ErrorKind::kTimeout);
    default:
      return base::Status::Error(prefix + result.error);
  }
}

}  // namespace quorvel::http::internal

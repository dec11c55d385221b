/*
 * Drives Client::Search end to end against an in-memory transport and checks the requests sent,
 * the error messages and the JSON document. A test typically builds a body with Hit and Body,
 * wraps it in a FakeHttpClient through Answering, and hands that to RunSearch, which makes a
 * client, searches and parses the encoded response. Errors are compared by their text, so
 * rewording one in the client breaks a test here. Field order and escaping are checked on the
 * encoded string, because the parsed document keeps neither.
 */
#include "search/search.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "search/document.h"

namespace quorvel::search {
namespace {

using nlohmann::json;

// An http::Client that answers from a function and records the requests.
class FakeHttpClient : public http::Client {
 public:
  using Handler = std::function<base::Result<http::Response>(const base::CancelToken&, const http::Request&)>;
  explicit FakeHttpClient(Handler handler) : handler_(std::move(handler)) {}

  // The request is recorded before the handler runs, so even a failing answer leaves its trace.
  // The lock covers the recording alone: a handler may block, as in the cancellation test, and
  // concurrent calls must not queue behind it. Handlers therefore run in parallel and must guard
  // any state they change.
  base::Result<http::Response> Get(const base::CancelToken& cancel, const http::Request& request) const override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(request);
    }
    return handler_(cancel, request);
  }
  // Returns a copy taken under the lock, so the caller can inspect it while other threads still
  // add requests.
  std::vector<http::Request> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  Handler handler_;
  mutable std::mutex mu_;
  // Mutable, like the mutex, because Get is const in the interface and still has to record.
  mutable std::vector<http::Request> requests_;
};

std::shared_ptr<FakeHttpClient> Answering(int status, std::string body) {
  // Captures status and body by value, since the handler outlives this call. It only reads them,
  // which lets several threads share one fake.
  return std::make_shared<FakeHttpClient>([=](const base::CancelToken&, const http::Request& request) {
    http::Response response;
    response.status = status;
    // Cuts the body at the cap the request carries instead of failing, so the client itself has to
    // notice an oversized answer.
    response.body = body.substr(0, static_cast<size_t>(request.max_body_bytes));
    return base::Result<http::Response>(response);
  });
}

// Keys in `extra` are merged last and would replace the title or url given here.
json Hit(const std::string& title, const std::string& url, json extra = json::object()) {
  json hit = {{"title", title}, {"url", url}};
  hit.update(extra);
  return hit;
}

// A null `unresponsive` leaves the key out altogether, which the client reports differently from
// an empty array: null against [].
std::string Body(const json& results, const json* unresponsive = nullptr) {
  json body = {{"query", "q"}, {"results", results}};
  if (unresponsive) body["unresponsive_engines"] = *unresponsive;
  return body.dump();
}

// After a failed search `document` stays a JSON null, so tests check `response` before they rely
// on fields of the document.
struct Searched {
  base::Result<Response> response;
  json document;  // parsed encoding, when ok
};

// The base address has a path and a trailing slash on purpose: requests must go to /searx/search,
// with neither the path lost nor the slash doubled.
Searched RunSearch(std::shared_ptr<FakeHttpClient> http, const Params& params, int64_t default_limit = 8) {
  auto client = New(*url::Parse("http://127.0.0.1:8888/searx/"), http, default_limit);
  // EXPECT rather than ASSERT, because the fatal macros return without a value and cannot be used
  // in a function that returns one.
  EXPECT_TRUE(client.ok()) << client.status().message();
  Searched s{(*client)->Search(base::CancelToken(), params), json()};
  if (s.response.ok()) s.document = json::parse(encodeResponse(*s.response));
  return s;
}

// The other fields stay zero or empty, meaning "not given", so the client's defaults apply.
Params Query(std::string q) {
  Params p;
  p.query = std::move(q);
  return p;
}

TEST(NewTest, Checks) {
  auto http = Answering(200, "{}");
  struct Case {
    const char* base;
    int64_t limit;
    bool with_client;
    const char* want;  // empty: ok
  };
  // Both ends of the range, 1 and 20, are accepted and their neighbours 0 and 21 refused. The null
  // HTTP client comes with a valid count, so that its own message is the one seen.
  const Case cases[] = {
      {"http://127.0.0.1:8080", 8, true, ""},
      {"https://searx.example/base///", 20, true, ""},
      {"http://h", 1, true, ""},
      {"http://h", 0, true, "default max results must be between 1 and 20"},
      {"http://h", 21, true, "default max results must be between 1 and 20"},
      {"http://h", 8, false, "HTTP client is required"},
  };
  for (const Case& c : cases) {
    auto client = New(*url::Parse(c.base), c.with_client ? http : nullptr, c.limit);
    if (*c.want == 0) {
      EXPECT_TRUE(client.ok()) << c.base << ": " << client.status().message();
    } else {
      EXPECT_EQ(client.status().message(), c.want) << c.base;
    }
  }
}

TEST(SearchTest, ValidationFailsBeforeAnyRequest) {
  struct Case {
    std::function<void(Params&)> edit;
    const char* want;
  };
  // The blank query includes a no-break space, so trimming must know more than ASCII whitespace.
  // Zero is missing from the max_results and page cases because it means "use the default". Time
  // ranges are case-sensitive: "Day" is refused.
  const Case cases[] = {
      {[](Params& p) { p.query = " \t\u00a0"; }, "query must not be empty"},
      {[](Params& p) { p.max_results = 21; }, "max_results must be between 1 and 20"},
      {[](Params& p) { p.max_results = -1; }, "max_results must be between 1 and 20"},
      {[](Params& p) { p.page = 51; }, "page must be between 1 and 50"},
      {[](Params& p) { p.page = -3; }, "page must be between 1 and 50"},
      {[](Params& p) { p.time_range = "week"; }, "time_range must be day, month, or year"},
      {[](Params& p) { p.time_range = "Day"; }, "time_range must be day, month, or year"},
      {[](Params& p) { p.category = "images"; }, "category must be general or news"},
      {[](Params& p) { p.published_before = "2024-05-01"; }, "published_before must be RFC3339: "},
      {[](Params& p) { p.published_after = "yesterday"; }, "published_after must be RFC3339: "},
      {[](Params& p) {
         // The two bounds are the same instant, as 02:00 at +02:00 is 00:00 UTC. Equal bounds are
         // refused, and the comparison must be made on instants, not on the text.
         p.published_after = "2024-05-01T00:00:00Z";
         p.published_before = "2024-05-01T02:00:00+02:00";
       },
       "published_after must be before published_before"},
      // The first failure in check order wins.
      {[](Params& p) {
         p.query = "";
         p.page = 99;
       },
       "query must not be empty"},
  };
  for (const Case& c : cases) {
    // A fresh fake for each case, so the check for no requests below concerns this case alone.
    auto http = Answering(200, "{}");
    Params p = Query("q");
    c.edit(p);
    Searched s = RunSearch(http, p);
    ASSERT_FALSE(s.response.ok()) << c.want;
    // rfind with position 0 is a prefix test; the RFC3339 messages go on with details that are not
    // pinned here.
    EXPECT_EQ(s.response.status().message().rfind(c.want, 0), 0u) << s.response.status().message();
    EXPECT_TRUE(http->requests().empty());
  }
}

TEST(SearchTest, RequestAddressAndHeaders) {
  auto http = Answering(200, "{}");
  Params p = Query("  climate change ");
  p.language = "en";
  p.time_range = "day";
  p.category = "news";
  Searched s = RunSearch(http, p);
  ASSERT_TRUE(s.response.ok()) << s.response.status().message();
  ASSERT_EQ(http->requests().size(), 1u);
  const http::Request r = http->requests()[0];
  // Parameters come sorted by name, page 0 is sent as pageno=1, and the outer spaces of the query
  // are gone while the inner one becomes a plus sign.
  EXPECT_EQ(r.url.String(),
            "http://127.0.0.1:8888/searx/search?categories=news&format=json&language=en&pageno=1&q=climate+change&time_range=day");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].name, "Accept");
  EXPECT_EQ(r.headers[0].value, "application/json");
  EXPECT_EQ(r.headers[1].name, "User-Agent");
  EXPECT_EQ(r.headers[1].value, "zentu-quorvel/1");
  // One byte above kMaxBodyBytes (4194304). The extra byte lets the client tell a body exactly at
  // the limit from one that exceeds it.
  EXPECT_EQ(r.max_body_bytes, 4194305);
  EXPECT_EQ(s.document["query"], "climate change");

  http = Answering(200, "{}");
  p = Query("a&b=c");
  p.page = 7;
  s = RunSearch(http, p);
  // Unset language, category and time range are left out instead of sent empty. The & and = of the
  // query are escaped; otherwise "b=c" would arrive as a parameter of its own.
  EXPECT_EQ(http->requests()[0].url.String(), "http://127.0.0.1:8888/searx/search?format=json&pageno=7&q=a%26b%3Dc");
}

TEST(SearchTest, TransportAndBodyFailures) {
  auto failing = std::make_shared<FakeHttpClient>([](const base::CancelToken&, const http::Request& r) {
    return base::Result<http::Response>(base::Status::Error("Get \"" + r.url.String() + "\": connection refused"));
  });
  Searched s = RunSearch(failing, Query("q"));
  EXPECT_EQ(s.response.status().message().rfind("SearXNG request failed: Get \"http://127.0.0.1:8888/searx/search?", 0), 0u)
      << s.response.status().message();
  // The proxy's failure concerns no search in particular and stands alone.
  auto proxy_failing = std::make_shared<FakeHttpClient>([](const base::CancelToken&, const http::Request&) {
    return base::Result<http::Response>(
        base::Status::Error("proxy refused the tunnel: HTTP 407", base::ErrorKind::kProxy));
  });
  EXPECT_EQ(RunSearch(proxy_failing, Query("q")).response.status().message(), "proxy refused the tunnel: HTTP 407");

  // A 204 passes as a success, and a body of JSON null is accepted like an answer without results.
  EXPECT_TRUE(RunSearch(Answering(204, "null"), Query("q")).response.ok());
}

TEST(SearchTest, RefusalsSayWhatToChange) {
  // The statuses SearXNG's own settings cause name the setting; a refused
  // parameter quotes SearXNG's words, bounded and escaped.
  std::string long_error = R"({"error": ")" + std::string(300, 'x') + R"("})";
  // A 400 is quoted when its body is an object with a non-empty string under "error"; plain text,
  // a number, an array or an empty string leave the bare status. The 300 x's come back as 200
  // (kMaxRefusalChars) plus three dots, and the escape character is shown as \x1b, so it cannot
  // reach a terminal raw.
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {500, "{}", "SearXNG returned HTTP 500"},
      {199, "{}", "SearXNG returned HTTP 199"},
      {401, "", "SearXNG returned HTTP 401 (check -searxng-user and QUORVEL_SEARXNG_PASSWORD)"},
      {403, "<!doctype html><title>403 Forbidden</title>",
       "SearXNG returned HTTP 403 (SearXNG answers JSON only when search.formats in its settings.yml "
       "lists json)"},
      {429, "Too Many Requests",
       "SearXNG returned HTTP 429 (SearXNG's limiter refused this machine: turn server.limiter off in "
       "settings.yml, or list this machine's address in pass_ip in limiter.toml)"},
      {400, R"({"error": "Invalid value zh-Hans for parameter language"})",
       R"(SearXNG returned HTTP 400: "Invalid value zh-Hans for parameter language")"},
      {400, R"({"error": "line\nbreak \"quoted\" \u001b"})",
       R"(SearXNG returned HTTP 400: "line\nbreak \"quoted\" \x1b")"},
      {400, long_error, "SearXNG returned HTTP 400: \"" + std::string(200, 'x') + "...\""},
      {400, "Bad Request", "SearXNG returned HTTP 400"},
      {400, R"({"error": 5})", "SearXNG returned HTTP 400"},
      {400, R"(["error"])", "SearXNG returned HTTP 400"},
      {400, R"({"error": ""})", "SearXNG returned HTTP 400"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunSearch(Answering(c.status, c.body), Query("q")).response.status().message(), c.want)
        << c.status << " " << c.body;
  }

  // A web page served with status 200 gets past the status check and has to fail in decoding. Only
  // the prefix is compared, as the rest is the parser's wording.
  std::string html = "<!doctype html><html><body>Forbidden</body></html>";
  EXPECT_EQ(RunSearch(Answering(200, html), Query("q")).response.status().message().rfind(
                "SearXNG returned invalid JSON: ", 0),
            0u);
  // One field of the wrong type fails the whole answer rather than dropping that hit, and the
  // message names the path to it.
  EXPECT_EQ(RunSearch(Answering(200, R"({"results":[{"title":1}]})"), Query("q")).response.status().message(),
            "SearXNG returned invalid JSON: cannot unmarshal number into results.title of type string");

  // Exactly 4 MiB is read; one byte more is too large.
  std::string padded = "{\"results\":[]" + std::string(4194304 - 15, ' ') + "}";
  // 13 bytes of opening text, 4194289 spaces and the closing brace make 4194303. One more space
  // reaches the limit exactly; two make 4194305, which the fake still passes uncut because the
  // request allows that many.
  ASSERT_EQ(padded.size(), 4194303u);
  EXPECT_TRUE(RunSearch(Answering(200, padded + " "), Query("q")).response.ok());
  EXPECT_EQ(RunSearch(Answering(200, padded + "  "), Query("q")).response.status().message(),
            "SearXNG response is too large");
}

TEST(SearchTest, CancellationReachesTheTransport) {
  std::atomic<bool> saw_cancel{false};
  // Waits for the token handed to the transport. If Search passed on another token than its
  // caller's, this loop would never end and the test would hang.
  auto http = std::make_shared<FakeHttpClient>([&](const base::CancelToken& cancel, const http::Request&) {
    while (!cancel.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    saw_cancel = true;
    return base::Result<http::Response>(base::Status::Error("context canceled", base::ErrorKind::kCancelled));
  });
  auto client = New(*url::Parse("http://h"), http, 8);
  base::CancelSource source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.Cancel();
  });
  auto response = (*client)->Search(source.token(), Query("q"));
  // Must come before the end of the test: the thread uses `source` by reference, and destroying a
  // thread that is still joinable terminates the program.
  canceller.join();
  EXPECT_TRUE(saw_cancel);
  EXPECT_EQ(response.status().message(), "SearXNG request failed: context canceled");
  // Adding the "SearXNG request failed" prefix must keep the error kind, by which callers can
  // recognise a cancellation without reading the text.
  EXPECT_TRUE(response.status().Is(base::ErrorKind::kCancelled));
}

TEST(SearchTest, DocumentShapeAndFieldOrder) {
  // The first hit exercises the clean-up in one go: tags and entities in the text, letter case,
  // tracking parameter, trailing slash and fragment in the address, and blank, padded and repeated
  // engine names. Its score of 0 must still be written, since only an absent score is omitted. The
  // second hit has a date without a zone.
  json results = json::array({Hit("<b>Hello</b> &amp; World", "HTTPS://Example.com/a/?utm_source=x#f",
                                  {{"content", "abc <i>snippet</i>"},
                                   {"engines", {" bing", "google", "bing", ""}},
                                   {"score", 0},
                                   {"publishedDate", " 2024-05-01T12:30:45+02:00 "},
                                   {"category", "general"}}),
                              Hit("Second", "http://b.example/", {{"publishedDate", "2024-05-01T12:30:45"}})});
  // SearXNG reports each failed engine as a pair of name and reason; the document turns the pair
  // into an object.
  json unresponsive = json::array({json::array({"bing", "timeout"})});
  Params p = Query("q");
  p.time_range = "month";
  // Echoed in UTC with the fraction dropped: midnight at +01:00 becomes 23:00:00Z on the day
  // before.
  p.published_after = "2020-01-01T00:00:00.9+01:00";
  Searched s = RunSearch(Answering(200, Body(results, &unresponsive)), p);
  ASSERT_TRUE(s.response.ok()) << s.response.status().message();
  std::string encoded = encodeResponse(*s.response);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);

  // nlohmann::json sorts keys; check the order on the text instead.
  const char* order[] = {"\"notice\":", "\"query\":", "\"results\":", "\"rawResultCount\":", "\"result_count\":",
                         "\"resultCount\":", "\"empty\":", "\"unresponsiveEngines\":", "\"elapsedMs\":",
                         "\"retrievedAt\":", "\"freshness\":", "\"truncated\":", "\"returned_characters\":",
                         "\"approximate_tokens\":"};
  size_t last = 0;
  for (const char* key : order) {
    // Searching from the previous match makes a key that comes too early count as missing, which
    // is what proves the order.
    size_t at = encoded.find(std::string(key), last);
    ASSERT_NE(at, std::string::npos) << key;
    last = at;
  }
  EXPECT_EQ(encoded.rfind(std::string("{\"notice\":\"") + kNotice + "\",\"query\":\"q\",\"results\":[{\"rank\":1,", 0), 0u)
      << encoded;
  const std::string first_hit =
      "{\"rank\":1,\"title\":\"Hello \\u0026 World\",\"url\":\"https://example.com/a\",\"snippet\":\"abc snippet\","
      "\"engines\":[\"bing\",\"google\"],\"score\":0,\"publishedDate\":\"2024-05-01T12:30:45+02:00\","
      "\"sourceDomain\":\"example.com\",\"publishedAt\":\"2024-05-01T10:30:45Z\",\"publishedAtSource\":\"searxng_index\","
      "\"dateVerified\":false,\"titleClusterId\":\"" +
      s.document["results"][0]["titleClusterId"].get<std::string>() + "\"}";
  EXPECT_NE(encoded.find(first_hit), std::string::npos) << encoded;
  // Snippet, engines and score are absent and so left out. The zoneless date is passed on as
  // publishedDate but yields no publishedAt, since it names no definite instant. The slash of a
  // bare host stays.
  const std::string second_hit =
      "{\"rank\":2,\"title\":\"Second\",\"url\":\"http://b.example/\",\"publishedDate\":\"2024-05-01T12:30:45\","
      "\"sourceDomain\":\"b.example\",\"dateVerified\":false,\"titleClusterId\":\"title-";
  EXPECT_NE(encoded.find(second_hit), std::string::npos) << encoded;
  EXPECT_NE(encoded.find("\"unresponsiveEngines\":[{\"engine\":\"bing\",\"error\":\"timeout\"}]"), std::string::npos);
  EXPECT_NE(encoded.find("\"freshness\":{\"timeRange\":\"month\",\"publishedAfter\":\"2019-12-31T23:00:00Z\","
                         "\"requirePublishedDate\":false}"),
            std::string::npos)
      << encoded;
  EXPECT_EQ(s.document["rawResultCount"], 2);
  EXPECT_EQ(s.document["result_count"], 2);
  EXPECT_EQ(s.document["resultCount"], 2);
  EXPECT_EQ(s.document["empty"], false);
  EXPECT_EQ(s.document["truncated"], false);
  // 20 characters is the length of a UTC time in whole seconds, such as 2024-05-01T10:30:45Z.
  EXPECT_EQ(s.document["retrievedAt"].get<std::string>().size(), 20u);
}

TEST(SearchTest, EmptyAnswer) {
  Searched s = RunSearch(Answering(200, R"({"results":[],"unresponsive_engines":[]})"), Query("q"));
  ASSERT_TRUE(s.response.ok());
  EXPECT_EQ(s.document["results"], json::array());
  EXPECT_EQ(s.document["empty"], true);
  EXPECT_EQ(s.document["unresponsiveEngines"], json::array());
  EXPECT_EQ(s.document["returned_characters"], 0);
  EXPECT_EQ(s.document["approximate_tokens"], 0);
  // Without the key the diagnostics are null, not []: "SearXNG said nothing" stays distinct from
  // "no engine failed". A missing results list is no error either.
  s = RunSearch(Answering(200, "{}"), Query("q"));
  EXPECT_TRUE(s.document["unresponsiveEngines"].is_null());
  EXPECT_NE(encodeResponse(*s.response).find("\"freshness\":{\"requirePublishedDate\":false}"), std::string::npos);
}

TEST(SearchTest, MetadataCounts) {
  // Title "abc" and snippet "de" make 5 characters; the address is not counted.
  Searched s = RunSearch(Answering(200, Body(json::array({Hit("abc", "http://a/", {{"content", "de"}})}))), Query("q"));
  EXPECT_EQ(s.document["returned_characters"], 5);
  EXPECT_EQ(s.document["approximate_tokens"], 2);
}

TEST(SearchTest, SkipsAndDuplicates) {
  // The first five are skipped: wrong scheme, no host, unparsable address, blank address, and a
  // title that is empty once its tags are removed. The next four normalise to one address, of
  // which the first hit is kept; page=2 is no tracking parameter, so the last is a page of its
  // own.
  json results = json::array({
      Hit("ftp", "ftp://a.example/x"),
      Hit("no host", "http:///x"),
      Hit("bad", "http://[::1"),
      Hit("blank", "   "),
      Hit("<b></b>", "http://tags-only.example/"),
      Hit("First", " https://dup.example/story/?utm_source=a#x "),
      Hit("Dup host case", "https://DUP.example/story"),
      Hit("Dup slash", "https://dup.example/story/"),
      Hit("Dup fbclid", "https://dup.example/story?fbclid=1"),
      Hit("Other", "https://dup.example/story?page=2"),
  });
  Searched s = RunSearch(Answering(200, Body(results)), Query("q"));
  ASSERT_TRUE(s.response.ok());
  EXPECT_EQ(s.document["rawResultCount"], 10);
  ASSERT_EQ(s.document["results"].size(), 2u);
  EXPECT_EQ(s.document["results"][0]["title"], "First");
  EXPECT_EQ(s.document["results"][0]["url"], "https://dup.example/story");
  EXPECT_EQ(s.document["results"][1]["title"], "Other");
  // Ranks are given to the kept hits without gaps; this one was tenth in the raw answer.
  EXPECT_EQ(s.document["results"][1]["rank"], 2);
}

TEST(SearchTest, WantedCountAndTruncation) {
  auto many = [](int n) {
    json results = json::array();
    for (int i = 0; i < n; ++i) results.push_back(Hit("Hit " + std::to_string(i), "http://h.example/" + std::to_string(i)));
    return results;
  };
  Params p = Query("q");
  // Nine usable hits against the default of eight set `truncated`; exactly eight, below, do not.
  // The flag means that a usable hit was left out, not that the list is full.
  Searched s = RunSearch(Answering(200, Body(many(9))), p);
  EXPECT_EQ(s.document["results"].size(), 8u);  // the default
  EXPECT_EQ(s.document["truncated"], true);
  s = RunSearch(Answering(200, Body(many(8))), p);
  EXPECT_EQ(s.document["results"].size(), 8u);
  EXPECT_EQ(s.document["truncated"], false);
  p.max_results = 20;
  s = RunSearch(Answering(200, Body(many(30))), p);
  EXPECT_EQ(s.document["results"].size(), 20u);
  EXPECT_EQ(s.document["rawResultCount"], 30);

  // 30 raw hits with 10 distinct addresses: at most 10, not truncated.
  json dups = json::array();
  // The titles all differ while the addresses repeat after ten, so duplicates are recognised by
  // address. Dropping them must not count as truncation.
  for (int i = 0; i < 30; ++i) {
    dups.push_back(Hit(std::string("T").append(std::to_string(i)),
                       std::string("http://h.example/").append(std::to_string(i % 10))));
  }
  s = RunSearch(Answering(200, Body(dups)), p);
  EXPECT_EQ(s.document["results"].size(), 10u);
  EXPECT_EQ(s.document["truncated"], false);
}

TEST(SearchTest, DateFilters) {
  json results = json::array({
      Hit("no zone", "http://a.example/1", {{"publishedDate", "2024-05-01T12:30:45"}}),
      Hit("exact bound", "http://a.example/2", {{"publishedDate", "2024-05-01T12:30:45+02:00"}}),
      Hit("after", "http://a.example/3", {{"publishedDate", "Wed, 01 May 2024 12:30:46 +0200"}}),
      Hit("missing", "http://a.example/4"),
      Hit("too late", "http://a.example/5", {{"publishedDate", "2025-01-01"}}),
      // Dropped by the date filter, so this address stays free for later.
      Hit("too late dup", "http://a.example/6", {{"publishedDate", "2025-01-01"}}),
      Hit("later ok", "http://a.example/6", {{"publishedDate", "2024-06-01"}}),
  });
  Params p = Query("q");
  // Both bounds are exclusive. The "exact bound" hit, 12:30:45 at +02:00, is this very instant and
  // is dropped, while "after" is one second later and stays. Hits whose instant is unknown, for
  // want of a date or a zone, pass the bounds.
  p.published_after = "2024-05-01T10:30:45Z";
  p.published_before = "2024-12-31T00:00:00Z";
  Searched s = RunSearch(Answering(200, Body(results)), p);
  ASSERT_TRUE(s.response.ok());
  std::vector<std::string> titles;
  for (const json& hit : s.document["results"]) titles.push_back(hit["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"no zone", "after", "missing", "later ok"}));
  EXPECT_FALSE(s.document["results"][0].contains("publishedAt"));
  EXPECT_EQ(s.document["results"][1]["publishedAt"], "2024-05-01T10:30:46Z");

  // Now an unknown instant is a reason to drop, so "no zone" and "missing" go. "later ok" stays: a
  // bare date such as 2024-06-01 counts as dated, unlike a date and time without a zone.
  p.require_published_date = true;
  s = RunSearch(Answering(200, Body(results)), p);
  titles.clear();
  for (const json& hit : s.document["results"]) titles.push_back(hit["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"after", "later ok"}));
  EXPECT_EQ(s.document["freshness"]["requirePublishedDate"], true);
}

TEST(SearchTest, OutputLimitHoldsForLongHits) {
  json results = json::array();
  std::string words;
  // The 200 words come to 1490 characters and are used twice below, far above the 700 code points
  // a snippet may have.
  for (int i = 0; i < 200; ++i) words += "word" + std::to_string(i) + " ";
  for (int i = 0; i < 40; ++i) {
    results.push_back(Hit(std::string(900, 'T') + std::to_string(i), "http://long.example/" + std::to_string(i),
                          {{"content", words + words}, {"engines", {"a", "b", "c"}}}));
  }
  Params p = Query("q");
  p.max_results = 20;
  Searched s = RunSearch(Answering(200, Body(results)), p);
  ASSERT_TRUE(s.response.ok());
  std::string encoded = encodeResponse(*s.response);
  EXPECT_LE(encoded.size(), 32768u);
  EXPECT_EQ(s.document["truncated"], true);
  // Together with the next line this allows 11 to 19 hits: fewer than the 20 asked for although 40
  // were offered, so the size limit ended the list and not the count.
  EXPECT_LT(s.document["results"].size(), 20u);
  EXPECT_GT(s.document["results"].size(), 10u);
  // One more hit would not have fitted.
  EXPECT_GT(encoded.size(), 32768u - 2000u);
}

TEST(SearchTest, QueryTooLongForTheLimit) {
  // The document repeats the query, and 40000 bytes exceed the 32768 allowed before any hit is
  // added. Dropping hits cannot help, so the search fails instead of returning an oversized
  // document.
  Searched s = RunSearch(Answering(200, Body(json::array({Hit("t", "http://a/")}))), Query(std::string(40000, 'q')));
  EXPECT_EQ(s.response.status().message(), "SearXNG results exceeded the output limit");
}

TEST(SearchTest, ConcurrentSearchesShareOneClient) {
  json results = json::array();
  for (int i = 0; i < 50; ++i) results.push_back(Hit("Hit " + std::to_string(i), "http://c.example/" + std::to_string(i)));
  auto http = Answering(200, Body(results));
  auto client = New(*url::Parse("http://h"), http, 5);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto r = (*client)->Search(base::CancelToken(), Query("q"));
        // Worker threads only count successes in an atomic; the single check is made after the
        // joins. Eight threads with 20 searches each must give 160, every one with the client's
        // default of five hits.
        if (r.ok() && r->results.size() == 5) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 160);
}

}  // namespace
}  // namespace quorvel::search

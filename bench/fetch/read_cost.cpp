// Reads one retrieved page (generated, about 10 MB, or a file) through
// everything a web_fetch read does after the retrieval, once, and prints the
// process's peak resident memory, for read_cost.sh to compare page shapes.
//
//   read_cost SHAPE [FINAL-URL]   SHAPE: one of Shapes() below, or a file
//                                 (read as text/html); READ_COST_CONTENT=main
//                                 reads HTML with the main-content reader
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

#include "fetch/pipeline.h"
#include "fetch/read_cost.h"
#include "url/url.h"

namespace {

using quorvel::fetch::Retrieved;

size_t kSize = 9'900'000;  // READ_COST_BYTES changes it

std::string Fill(std::string head, std::string_view tail, std::string (*piece)(size_t)) {
  for (size_t i = 0; head.size() + tail.size() < kSize; ++i) head += piece(i);
  head += tail;
  return head;
}

std::string Number(size_t i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06zu", i % 1000000);
  return buf;
}

// The pieces joined (appended one by one: g++ 12 warns wrongly about
// `"literal" + std::string`).
std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view p : pieces) out.append(p);
  return out;
}

struct Shape {
  const char* name;
  const char* content_type;
  std::string (*make)();
};

const Shape kShapes[] = {
    // 300 000 links, as the campaign sent them: bare, in one
    // paragraph, and each in a list item of its own.
    {"links", "text/html", [] {
       return Fill("<!doctype html><title>Links</title><body>", "</body>",
                   [](size_t i) { return Join({"<a href=\"/p/", Number(i), "\">x ", Number(i), "</a>\n"}); });
     }},
    {"links-p", "text/html", [] {
       return Fill("<!doctype html><title>Links</title><body><p>", "</p></body>",
                   [](size_t i) { return Join({"<a href=\"/p/", Number(i), "\">x ", Number(i), "</a>\n"}); });
     }},
    {"links-li", "text/html", [] {
       return Fill("<!doctype html><title>Links</title><body><ul>", "</ul></body>",
                   [](size_t i) { return Join({"<li><a href=\"/p/", Number(i), "\">x ", Number(i), "</a>\n"}); });
     }},
    // Short relative links, for a final address of many bytes.
    {"short-links", "text/html", [] {
       return Fill("<ul>", "</ul>", [](size_t i) { return Join({"<li><a href=?>", Number(i), "</a>"}); });
     }},
    // One wide row, then many rows of one cell.
    {"ragged-table", "text/html", [] {
       std::string head = "<table><tr>";
       for (int i = 0; i < 20000; ++i) head += "<td>x";
       return Fill(head, "</table>", [](size_t i) { return Join({"<tr><td>", Number(i)}); });
     }},
    // Paragraphs each of a word of its own: a block per 16 bytes.
    {"paragraphs", "text/html", [] { return Fill("<body>", "", [](size_t i) { return Join({"<p>w", Number(i), "</p>\n"}); }); }},
    {"text-blocks", "text/plain", [] { return Fill("", "", [](size_t i) { return Join({"w", Number(i), "\n\n"}); }); }},
    // windows-1252 letters that take three bytes of UTF-8 each.
    {"cp1252", "text/plain; charset=windows-1252", [] { return std::string(kSize, '\x80'); }},
    // Text of windows-1252 letters that take three bytes of UTF-8 each, in
    // short paragraphs.
    {"html-cp1252", "text/html; charset=windows-1252",
     [] { return Fill("<body>", "", [](size_t) { return std::string("<p>\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80"); }); }},
    // JSON-LD scripts just within the length that is read, of empty objects.
    {"json-ld-objects", "text/html", [] {
       return Fill("<title>Scripts</title>", "<p>end</p>", [](size_t) {
         static const std::string script = [] {
           std::string s = "<script type=application/ld+json>[";
           while (s.size() < (1u << 20) - 40) s += "{},";
           return s + "{}]</script>";
         }();
         return script;
       });
     }},
    {"json-deep", "application/json", [] {
       std::string s(kSize / 2, '[');
       return s + std::string(kSize / 2, ']');
     }},
    {"json-wide", "application/json", [] {
       return Fill("[", "0]", [](size_t) { return std::string("{\"a\":[1,2]},"); });
     }},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SHAPE|FILE [FINAL-URL]\n", argv[0]);
    return 2;
  }
  if (const char* bytes = std::getenv("READ_COST_BYTES")) kSize = std::strtoull(bytes, nullptr, 10);
  Retrieved page;
  page.content_type = "text/html";
  bool found = false;
  for (const Shape& shape : kShapes) {
    if (std::string_view(argv[1]) == shape.name) {
      page.body = shape.make();
      page.content_type = shape.content_type;
      found = true;
    }
  }
  if (!found) {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "no shape or file %s\n", argv[1]);
      return 2;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    page.body = buffer.str();
  }
  page.media_type = page.content_type.substr(0, page.content_type.find(';'));
  std::string address = argc > 2 ? argv[2] : "https://bench.example/a/page.html";
  page.source_url = address;
  page.final_url = *quorvel::url::Parse(address);
  page.status = 200;
  size_t body_bytes = page.body.size();
  // READ_COST_CONTENT=main reads with the main-content reader.
  const char* content_name = std::getenv("READ_COST_CONTENT");
  const auto content = content_name != nullptr && std::string_view(content_name) == "main"
                           ? quorvel::fetch::ContentMode::kMain
                           : quorvel::fetch::ContentMode::kPage;
  uint64_t cost = quorvel::fetch::ReadCost(page, false, {}, content);

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  quorvel::fetch::Options options;
  auto result =
      quorvel::fetch::ReadRetrieved(quorvel::base::CancelToken(), std::move(page), options, 24000, {}, content);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  long taken = (after.ru_maxrss - before.ru_maxrss) / 1024;
  std::printf("%-14s body %9zu B  %6.2f s  peak %5ld MiB, %5ld MiB above the start; cost %5llu MiB%s  %s\n", argv[1],
              body_bytes, seconds, after.ru_maxrss / 1024, taken, static_cast<unsigned long long>(cost >> 20),
              uint64_t(taken) << 20 > cost ? " EXCEEDED" : "",
              result.ok() ? ("extracted " + std::to_string(result->extracted_characters) + " chars").c_str()
                          : result.status().message().c_str());
  return 0;
}

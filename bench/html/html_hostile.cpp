// Reads one hostile page (generated, about 10 MiB) or one file through both
// HTML readers, for run_hostile.sh to measure CPU time and peak memory.
//
//   html_hostile [--main] KIND   KIND: divs, bold, tables, list-items, reopen,
//                                spans-end-tags, attributes, text, json-ld, json-ld-deep
//   html_hostile [--main] FILE
// With --main the text comes from the main-content reader.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "htmlread/read_html.h"
#include "maincontent/maincontent.h"

namespace {

constexpr size_t kSize = 10u << 20;

std::string Fill(std::string_view head, std::string_view piece, std::string_view tail = "") {
  std::string out(head);
  while (out.size() + piece.size() + tail.size() <= kSize) out.append(piece);
  out.append(tail);
  return out;
}

std::string Spans(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "<span>";
  return out;
}

bool Generate(const char* kind, std::string* body) {
  std::string k = kind;
  if (k == "divs") *body = Fill("", "<div>");
  else if (k == "bold") *body = Fill("", "<b>");
  else if (k == "tables") *body = Fill("", "<table><tr><td>");
  else if (k == "list-items") *body = Fill("", "<ul><li>");
  else if (k == "spans-end-tags") *body = Fill(Spans(600), "</x>");
  else if (k == "attributes") *body = Fill("<p", " a=b", ">x</p>");
  else if (k == "text") *body = Fill("<p>", "word ", "</p>");
  else if (k == "json-ld") *body = Fill("<script type=application/ld+json>{\"@type\":\"Article\",\"x\":\"", "a", "\"}</script>");
  else if (k == "json-ld-deep") *body = "<script type=application/ld+json>" + std::string(kSize / 2 - 40, '[') + std::string(kSize / 2 - 40, ']') + "</script>";
  else if (k == "reopen") {
    std::string s;
    for (int i = 0; s.size() < kSize / 2; ++i) s += "<div><b id=" + std::to_string(i) + "></div>";
    *body = Fill(s, "<p>x");
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool main_content = argc == 3 && std::strcmp(argv[1], "--main") == 0;
  if (argc != 2 + (main_content ? 1 : 0)) {
    std::fprintf(stderr, "usage: %s [--main] KIND|FILE\n", argv[0]);
    return 2;
  }
  const char* what = argv[argc - 1];
  std::string body;
  if (!Generate(what, &body)) {
    std::ifstream in(what, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", what);
      return 2;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    body = buffer.str();
  }
  auto base = quorvel::url::Parse("https://hostile.example/");
  // Handed over, as the page reader hands over the response body.
  const size_t size = body.size();
  auto r = quorvel::htmlread::ReadOwnedHtml(std::move(body), "text/html", *base, true,
                                            main_content ? quorvel::maincontent::mainContentFromDocument
                                                         : quorvel::htmlread::markdownFromDocument);
  if (!r.ok()) {
    std::fprintf(stderr, "error: %s\n", r.status().message().c_str());
    return 1;
  }
  std::printf("%s: %zu bytes in, title %zu bytes, markdown %zu bytes\n", what, size, r->title.size(),
              r->markdown.size());
  return 0;
}

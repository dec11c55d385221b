// The text web_fetch returns for a plain read of each page of a page set, in
// either content mode, and the cost of the two modes side by side. Driven by
// run.py, which unpacks the development set and scores the texts.
//
//   quality_read text page|main LIST OUT_DIR
//       writes OUT_DIR/ID.txt for every page of LIST: the text a read
//       without question or max_chars returns (repeated blocks removed,
//       the leading 24000 characters)
//   quality_read whole page|main LIST OUT_DIR
//       the same, the whole text (before the 24000-character budget)
//   quality_read speed LIST ROUNDS
//       CPU time of the whole HTML reading (decode, parse, metadata, text)
//       per mode, the two modes taking turns on every page
//
// LIST holds one page a line: ID, address and file path, tab-separated.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "excerpt/select.h"
#include "fetch/page_reader.h"
#include "htmlread/read_html.h"
#include "maincontent/maincontent.h"
#include "textutil/textutil.h"
#include "unicode/unicode.h"
#include "url/url.h"

namespace {

using namespace quorvel;

constexpr const char* kContentType = "text/html";  // the character set comes from the page

struct Page {
  std::string id;
  url::Url address;
  std::string body;
};

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

std::vector<Page> ReadList(const std::string& list_path) {
  std::vector<Page> pages;
  std::ifstream in(list_path);
  std::string line;
  while (std::getline(in, line)) {
    size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    Page page;
    page.id = line.substr(0, a);
    auto address = url::Parse(line.substr(a + 1, b - a - 1));
    if (!address.ok()) address = url::Parse("https://page.invalid/");
    page.address = *address;
    if (!ReadFile(line.substr(b + 1), &page.body)) {
      std::fprintf(stderr, "cannot read %s\n", line.substr(b + 1).c_str());
      std::exit(1);
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

htmlread::TextRenderer Renderer(fetch::ContentMode mode) {
  return mode == fetch::ContentMode::kMain ? maincontent::mainContentFromDocument
                                           : htmlread::markdownFromDocument;
}

// The content of a read without question and without max_chars; with
// `whole`, the whole text before the selection's budget.
std::string ReadText(const Page& page, fetch::ContentMode mode, bool whole) {
  auto reading = htmlread::ReadHtml(page.body, kContentType, page.address, true, Renderer(mode));
  if (!reading.ok()) return {};
  std::string text = excerpt::deduplicateBlocks(unicode::TrimSpace(reading->markdown));
  textutil::Truncation cut = textutil::TruncateBoundary(text, fetch::kMaxExtractedCharacters);
  if (!cut.truncated) cut.text = std::move(text);
  if (whole) return cut.text;
  return excerpt::selectContent(cut.text, "", excerpt::kDefaultSelectionBudget, false).content;
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double TimeRead(const Page& page, fetch::ContentMode mode) {
  double start = CpuSeconds();
  auto reading = htmlread::ReadHtml(page.body, kContentType, page.address, true, Renderer(mode));
  double spent = CpuSeconds() - start;
  if (!reading.ok()) std::fprintf(stderr, "%s: %s\n", page.id.c_str(), reading.status().message().c_str());
  return spent;
}

int Speed(const std::vector<Page>& pages, int rounds) {
  // Per page, the best of the rounds in each mode, the modes taking turns
  // (and swapping who goes first) so that both see the same machine.
  std::vector<double> best_page(pages.size(), 1e30), best_main(pages.size(), 1e30);
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < pages.size(); ++i) {
      bool main_first = (r + i) % 2 == 1;
      if (main_first) best_main[i] = std::min(best_main[i], TimeRead(pages[i], fetch::ContentMode::kMain));
      best_page[i] = std::min(best_page[i], TimeRead(pages[i], fetch::ContentMode::kPage));
      if (!main_first) best_main[i] = std::min(best_main[i], TimeRead(pages[i], fetch::ContentMode::kMain));
    }
  }
  double total_page = 0, total_main = 0, bytes = 0;
  std::vector<double> ratios;
  for (size_t i = 0; i < pages.size(); ++i) {
    total_page += best_page[i];
    total_main += best_main[i];
    bytes += static_cast<double>(pages[i].body.size());
    ratios.push_back(best_main[i] / std::max(best_page[i], 1e-9));
  }
  std::sort(ratios.begin(), ratios.end());
  auto at = [&](double q) { return ratios[static_cast<size_t>(q * static_cast<double>(ratios.size() - 1))]; };
  std::printf("pages %zu, %.1f MB, best of %d rounds per page and mode\n", pages.size(), bytes / 1e6, rounds);
  std::printf("page mode: %.3f s CPU, %.3f ms per read, %.1f MB/s\n", total_page,
              1e3 * total_page / static_cast<double>(pages.size()), bytes / total_page / 1e6);
  std::printf("main mode: %.3f s CPU, %.3f ms per read, %.1f MB/s\n", total_main,
              1e3 * total_main / static_cast<double>(pages.size()), bytes / total_main / 1e6);
  std::printf("main / page: %.3f over the set; per page median %.3f, p90 %.3f, max %.3f\n",
              total_main / total_page, at(0.5), at(0.9), ratios.back());
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: quality_read text|whole page|main LIST OUT_DIR\n       quality_read speed LIST ROUNDS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string command = argv[1];
  if ((command == "text" || command == "whole") && argc == 5) {
    std::string mode_name = argv[2];
    if (mode_name != "page" && mode_name != "main") return Usage();
    fetch::ContentMode mode = mode_name == "main" ? fetch::ContentMode::kMain : fetch::ContentMode::kPage;
    std::string out_dir = argv[4];
    for (const Page& page : ReadList(argv[3])) {
      std::ofstream out(out_dir + "/" + page.id + ".txt", std::ios::binary);
      out << ReadText(page, mode, command == "whole");
    }
    return 0;
  }
  if (command == "speed" && argc == 4) {
    std::vector<Page> pages = ReadList(argv[2]);
    if (pages.empty()) return Usage();
    return Speed(pages, std::max(1, std::atoi(argv[3])));
  }
  return Usage();
}

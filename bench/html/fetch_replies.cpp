// Writes the web_fetch replies (the tools/call "result" member) for every
// page under a folder, in three modes: the whole page, focused on a question,
// and metadata only. Two builds' outputs compared file by file show where
// their answers differ. retrievedAt is left empty so that runs compare.
//
//   fetch_replies PAGES_DIR OUT_DIR [MODE]   MODE: full, focused or metadata
//                                           (default: all three)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fetch/pipeline.h"
#include "mcp/results.h"
#include "server/tools.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

std::string Reply(const std::string& body, const fetch::Options& options) {
  static const url::Url base = *url::Parse("https://bench.example/a/b");
  fetch::Retrieved page;
  page.source_url = base.String();
  page.final_url = base;
  page.status = 200;
  page.content_type = "text/html";  // the character set as the page declares or shows it
  page.media_type = "text/html";
  page.body = body;
  auto result = fetch::ReadRetrieved(base::CancelToken(), std::move(page), options, fetch::Fetcher::kMaxText);
  if (!result.ok()) return mcp::EncodeToolResult(server::toolError(result.status().message()), nullptr);
  result->retrieved_at.clear();
  return mcp::EncodeToolResult(server::textResult(*result), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: fetch_replies PAGES_DIR OUT_DIR [MODE]\n");
    return 2;
  }
  fs::path dir = argv[1], out = argv[2];
  fs::create_directories(out);
  fetch::Options full, focused, metadata;
  focused.query = "report data";
  metadata.metadata_only = true;
  int pages = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    auto ext = entry.path().extension().string();
    if (ext == ".json" || ext == ".md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string name = entry.path().lexically_relative(dir).string();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    const std::pair<const char*, const fetch::Options*> modes[] = {
        {"full", &full}, {"focused", &focused}, {"metadata", &metadata}};
    for (const auto& [mode, options] : modes) {
      if (argc == 4 && std::string(argv[3]) != mode) continue;
      std::ofstream(out / (name + "." + mode + ".json"), std::ios::binary) << Reply(buffer.str(), *options);
    }
    ++pages;
  }
  std::printf("%d pages\n", pages);
  return 0;
}

#include "server/page_reader.h"

#include "fetch/pipeline.h"
#include "pdf/reader_service.h"

namespace quorvel::server {

std::shared_ptr<const Fetcher> NewPageReader(std::chrono::nanoseconds timeout) {
  // One fork server of PDF readers for every call, started with the first
  // document.
  pdf::ReaderOptions pdf_options;
  pdf_options.service = std::make_shared<pdf::ReaderService>();
  return WrapFetcher(
      std::make_shared<const fetch::PageReader>(fetch::Fetcher::New(timeout), std::move(pdf_options)));
}

}  // namespace quorvel::server

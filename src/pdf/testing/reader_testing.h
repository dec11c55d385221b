// What the reader tests share: the readers to run, the two ways of starting
// them (a reader per document, or the service), and the few steps that each
// platform takes its own way (reader_testing_posix.cpp,
// reader_testing_windows.cpp): finding the readers, watching and killing a
// process, counting open handles.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "pdf/reader.h"
#include "pdf/reader_service.h"

namespace quorvel::pdf::testing {

// ---- per platform

std::string FakeReader();     // the stand-in reader (fake_reader.cpp)
std::string RealReader();     // quorvel-pdf-reader of this build
std::string MissingReader();  // where no reader is

// How much later than its deadline a call that stops at the deadline (or
// at a cancellation) may return on a loaded machine.
std::chrono::milliseconds Lateness();

// A process, watched from outside: whether it has ended, and its end made.
class Watch {
 public:
  explicit Watch(uint64_t pid);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  bool ok() const;                        // the process could be watched
  bool EndsWithin(std::chrono::milliseconds timeout) const;
  void Kill() const;

 private:
  intptr_t handle_;  // a pidfd on POSIX systems, a process handle on Windows
};

// The descriptors (handles) this process has open.
size_t OpenHandles();

// Waits until the service has a process ready again after a document (on
// Windows the reader for the next document is started once one is taken)
// and returns its process id; 0 when none comes within a minute.
uint64_t WaitReady(const ReaderService& service);

// True when the service is back to where it was before some documents ran,
// `before` being its ready process then: on POSIX systems the same fork
// server serves, and soon has no child left; on Windows, where each document
// takes the waiting reader, that one has ended and another one waits.
bool BackToReady(const ReaderService& service, uint64_t before);

// True when the memory limit applies to the readers of `options` (not in a
// sanitizer build, whose shadow memory needs more).
bool MemoryLimitApplies(const ReaderOptions& options);
// The errors of a reader that ran into its memory limit.
std::vector<std::string> MemoryLimitErrors();

// ---- shared

// The text of page 1, or what went wrong.
inline std::string PageOneOf(const base::Result<Extraction>& r) {
  if (!r.ok()) return "error: " + r.status().message();
  if (r->pages.empty() || r->pages[0].number != 1) return "no page 1";
  return r->pages[0].text;
}

// The stand-in's answer to "inspect ARGUMENT": what the reader process sees.
inline std::string Inspect(const ReaderOptions& options, const std::string& argument = "") {
  return PageOneOf(ExtractText({}, argument.empty() ? "inspect" : "inspect " + argument, options));
}

// How the reader processes are started: each one for its document, or by
// the service. Every behaviour must be the same in both.
enum class Mode { kOneShot, kService };

class PdfReaderTest : public ::testing::TestWithParam<Mode> {
 protected:
  // With the service every document must really go through it.
  void TearDown() override {
    for (const auto& [path, service] : services_) {
      EXPECT_EQ(service->fallbacks(), expected_fallbacks_) << path;
    }
  }

  bool serviced() const { return GetParam() == Mode::kService; }

  // Options that use `reader`; with the service, one per reader and test.
  ReaderOptions Using(const std::string& reader) {
    ReaderOptions o;
    if (serviced()) {
      std::shared_ptr<ReaderService>& service = services_[reader];
      if (!service) service = std::make_shared<ReaderService>(reader);
      o.service = service;
    } else {
      o.reader_path = reader;
    }
    return o;
  }

  ReaderOptions FakeOptions() {
    ReaderOptions o = Using(FakeReader());
    o.cpu_seconds = 1;
    o.address_space_bytes = int64_t{512} << 20;
    o.wall_milliseconds = 20000;
    return o;
  }

  ReaderOptions RealOptions() { return Using(RealReader()); }

  std::map<std::string, std::shared_ptr<ReaderService>> services_;
  uint64_t expected_fallbacks_ = 0;
};

inline std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::kOneShot ? "OneShot" : "Service";
}

// Options of a test of the service itself.
inline ReaderOptions ServiceOptions(const std::shared_ptr<ReaderService>& service) {
  ReaderOptions o;
  o.service = service;
  o.cpu_seconds = 1;
  o.wall_milliseconds = 20000;
  return o;
}

}  // namespace quorvel::pdf::testing

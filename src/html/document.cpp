#include "html/document.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <ctime>

#include "html/arena.h"
#include "gumbo/alloc_hooks.h"

namespace quorvel::html {
namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The state behind gumbo's allocator callbacks during one parse. When the
// parse outgrows its budget the allocator jumps back to GuardedParse; gumbo
// holds no resources besides arena memory, which the caller then drops.
struct ParseGuard {
  Arena* arena = nullptr;
  size_t max_bytes = 0;
  double cpu_deadline = 0;
  uint64_t next_clock_check = 0;
  std::jmp_buf abort_parse;
};

constexpr uint64_t kClockCheckInterval = 1024;  // allocations between clock reads

bool OverBudget(const ParseGuard& guard) { return guard.arena->held_bytes() > guard.max_bytes; }

void* GuardedAllocate(void* userdata, size_t size) {
  auto* guard = static_cast<ParseGuard*>(userdata);
  Arena* arena = guard->arena;
  if (arena->allocations() >= guard->next_clock_check) {
    guard->next_clock_check = arena->allocations() + kClockCheckInterval;
    if (ThreadCpuSeconds() > guard->cpu_deadline) std::longjmp(guard->abort_parse, 1);
  }
  void* block = arena->Allocate(size);
  if (block == nullptr || OverBudget(*guard)) std::longjmp(guard->abort_parse, 1);
  return block;
}

void* GuardedReallocate(void* userdata, void* ptr, size_t size) {
  auto* guard = static_cast<ParseGuard*>(userdata);
  Arena* arena = guard->arena;
  void* block = arena->Reallocate(ptr, size);
  if (block == nullptr || OverBudget(*guard)) std::longjmp(guard->abort_parse, 1);
  return block;
}

void GuardedFree(void* userdata, void* ptr) { static_cast<ParseGuard*>(userdata)->arena->Free(ptr); }

// Kept free of objects with destructors: longjmp may leave it.
GumboOutput* GuardedParse(ParseGuard* guard, const GumboOptions* options, const std::string* text) {
  if (setjmp(guard->abort_parse) != 0) return nullptr;
  return gumbo_parse_with_options(options, text->data(), text->size());
}

GumboOutput* ParseWithBudget(const std::string& text, Arena* arena, const ParseBudget& budget,
                             double cpu_seconds) {
  ParseGuard guard;
  guard.arena = arena;
  size_t counted = budget.source_bytes == 0 ? text.size() : std::min(text.size(), budget.source_bytes);
  guard.max_bytes = budget.base_bytes + budget.bytes_per_input_byte * counted;
  guard.cpu_deadline = ThreadCpuSeconds() + cpu_seconds;
  const GumboAllocHooks hooks{GuardedAllocate, GuardedReallocate, GuardedFree, &guard};
  gumbo_set_alloc_hooks(&hooks);
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // no error records; the tree is the same
  // The parser's own bounds stop at 400 open elements or attributes with a
  // partial tree; LimitMarkup's are the ones that apply.
  options.max_tree_depth = static_cast<unsigned>(-1);
  options.max_attributes = -1;
  GumboOutput* output = GuardedParse(&guard, &options, &text);
  gumbo_set_alloc_hooks(nullptr);
  return output;
}

}  // namespace

Document::~Document() = default;  // the arena holds every node

std::unique_ptr<Document> Parse(std::string text, const MarkupLimits& limits, const ParseBudget& budget) {
  std::unique_ptr<Document> doc(new Document());
  LimitedMarkup limited = LimitMarkup(text, limits);
  switch (limited.action) {
    case LimitAction::kNone:
      doc->text_ = std::move(text);
      break;
    case LimitAction::kCapped:
      doc->text_ = std::move(limited.text);
      doc->mode_ = ParseMode::kCapped;
      break;
    case LimitAction::kFlattened:
      doc->text_ = std::move(limited.text);
      doc->mode_ = ParseMode::kFlattened;
      break;
  }
  const double cpu_seconds =
      budget.base_cpu_seconds + budget.cpu_seconds_per_mib * static_cast<double>(doc->text_.size()) / (1 << 20);
  doc->arena_ = std::make_unique<Arena>();
  doc->output_ = ParseWithBudget(doc->text_, doc->arena_.get(), budget, cpu_seconds);
  if (doc->output_ == nullptr && doc->mode_ != ParseMode::kFlattened) {
    // The parse overran its budget: start again from the flattened text,
    // which parses in linear time.
    doc->text_ = FlattenMarkup(text.empty() ? doc->text_ : text);
    doc->mode_ = ParseMode::kFlattened;
    doc->arena_ = std::make_unique<Arena>();
    doc->output_ = ParseWithBudget(doc->text_, doc->arena_.get(), budget, cpu_seconds);
  }
  if (doc->output_ == nullptr) {
    // Even the flattened text overran (memory exhausted): an empty document.
    doc->text_.clear();
    doc->arena_ = std::make_unique<Arena>();
    doc->output_ = ParseWithBudget(doc->text_, doc->arena_.get(), budget, 1e9);
  }
  return doc;
}

const GumboVector* Children(const GumboNode* n) {
  switch (n->type) {
    case GUMBO_NODE_DOCUMENT: return &n->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: return &n->v.element.children;
    default: return nullptr;
  }
}

std::string_view Attr(const GumboNode* element, std::string_view name) {
  if (!IsElement(element)) return {};
  const GumboVector& attrs = element->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
    // Compared in place, without measuring every name first.
    if (std::strncmp(attr->name, name.data(), name.size()) == 0 && attr->name[name.size()] == '\0') {
      return attr->value;
    }
  }
  return {};
}

}  // namespace quorvel::html

#include "html/limiter.h"

#include <gumbo.h>

#include <vector>

#include "html/tokenizer.h"
#include "html/tree_model.h"

namespace quorvel::html {
namespace {

using internal::Kind;
using internal::Lower;
using internal::Raw;
using internal::RawKindOf;
using internal::RawName;
using internal::Scanner;
using internal::Token;
using internal::TreeModel;

void AppendEscapedLt(std::string& out, std::string_view text, std::string_view lt) {
  size_t start = 0;
  for (size_t p = text.find('<'); p != std::string_view::npos; p = text.find('<', start)) {
    out.append(text.substr(start, p - start));
    out.append(lt);
    start = p + 1;
  }
  out.append(text.substr(start));
}

bool ContainsNoCase(std::string_view s, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= s.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && Lower(s[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

}  // namespace

LimitedMarkup LimitMarkup(std::string_view text, const MarkupLimits& limits) {
  Scanner scanner(text, limits.max_attributes);
  TreeModel model(static_cast<size_t>(limits.max_formatting));
  struct Phantom {
    GumboTag tag;
    uint32_t hash;
  };
  std::vector<Phantom> phantoms;
  std::string out;
  size_t copied = 0;  // text[copied, ...) is not yet in out
  bool capped = false;
  uint64_t work = 0;
  const auto max_depth = static_cast<size_t>(limits.max_depth);

  auto drop = [&](size_t begin, size_t end) {
    if (!capped) {
      capped = true;
      out.reserve(text.size());
    }
    out.append(text.substr(copied, begin - copied));
    copied = end;
  };
  auto flatten = [&] { return LimitedMarkup{LimitAction::kFlattened, FlattenMarkup(text)}; };
  // The parser checks every attribute against the tag's earlier ones, and
  // merges the attributes of repeated html and body tags into the first.
  auto cut_attributes = [&](const Token& t) {
    if (t.attributes <= limits.max_attributes) return;
    drop(t.begin, t.end);
    out.append(text.substr(t.begin, t.cut - t.begin));
    out.append(t.self_closing ? "/>" : ">");
  };
  size_t root_attributes = 0;

  for (;;) {
    // Every tag costs the model (and the parser) up to the depth of the
    // stack; past the budget the page cannot be an ordinary one.
    if (work > limits.max_work || model.reopened() > limits.max_reopened ||
        model.formatting_overflow()) {
      return flatten();
    }
    scanner.set_cdata_allowed(model.InForeign());
    Token t = scanner.Next();
    if (t.kind == Kind::kEof) break;
    if (t.kind == Kind::kText) {
      model.Text();
    } else if (t.kind == Kind::kEnd) {
      work += model.depth();
      if (!phantoms.empty()) {
        if (phantoms.back().tag == t.tag && phantoms.back().hash == t.hash) {
          phantoms.pop_back();
          drop(t.begin, t.end);
          continue;
        }
        if (!model.HasOpen(t.tag, t.hash)) {
          drop(t.begin, t.end);
          continue;
        }
        phantoms.clear();
      }
      model.EndTag(t);
      cut_attributes(t);
    } else if (t.kind == Kind::kStart) {
      work += model.depth();
      if (t.tag == GUMBO_TAG_HTML || t.tag == GUMBO_TAG_BODY) {
        root_attributes += t.attributes;
        if (root_attributes > limits.max_attributes) {
          drop(t.begin, t.end);
          continue;
        }
      }
      TreeModel::Plan plan = model.PlanStart(t);
      Raw raw = plan.foreign ? Raw::kNone : RawKindOf(t.tag);
      if (plan.depth_after > max_depth && !plan.ignore) {
        // Too deep: the element and everything it holds is left out of the
        // structure (its text stays, in the element at the limit).
        size_t end = t.end;
        if (raw != Raw::kNone) {
          scanner.SkipRaw(raw, RawName(t.tag));
          Token close = scanner.Next();  // the raw element's end tag, if any
          end = close.kind == Kind::kEof ? text.size() : close.end;
        } else if (plan.push) {
          phantoms.push_back(Phantom{t.tag, t.hash});
        }
        drop(t.begin, end);
        continue;
      }
      model.ApplyStart(t, plan);
      cut_attributes(t);
      if (raw != Raw::kNone && plan.push) scanner.SkipRaw(raw, RawName(t.tag));
    }
  }
  if (!capped) return LimitedMarkup{};
  out.append(text.substr(copied));
  return LimitedMarkup{LimitAction::kCapped, std::move(out)};
}

std::string FlattenMarkup(std::string_view text) {
  Scanner scanner(text);
  std::string out;
  out.reserve(text.size());
  for (;;) {
    Token t = scanner.Next();
    if (t.kind == Kind::kEof) break;
    std::string_view piece = text.substr(t.begin, t.end - t.begin);
    if (t.kind == Kind::kText) {
      out.append(piece);
      continue;
    }
    if (t.kind != Kind::kStart) {
      out.push_back('\n');
      continue;
    }
    Raw raw = RawKindOf(t.tag);
    if (raw != Raw::kNone) {
      size_t content_begin = scanner.pos();
      size_t content_end = scanner.SkipRaw(raw, RawName(t.tag));
      std::string_view content = text.substr(content_begin, content_end - content_begin);
      if (t.tag == GUMBO_TAG_TITLE) {
        out.append("<title>");
        AppendEscapedLt(out, content, "&lt;");
        out.append("</title>");
      } else if (t.tag == GUMBO_TAG_SCRIPT && ContainsNoCase(piece, "ld+json")) {
        out.append(piece);
        AppendEscapedLt(out, content, "\\u003c");  // the same character inside JSON strings
        out.append("</script>");
      }
      out.push_back('\n');
      continue;
    }
    switch (t.tag) {
      case GUMBO_TAG_META:
      case GUMBO_TAG_LINK:
        out.append(piece);
        break;
      case GUMBO_TAG_TIME:
        out.append(piece);
        out.append("</time>");
        break;
      default:
        out.push_back('\n');
        break;
    }
  }
  return out;
}

}  // namespace quorvel::html

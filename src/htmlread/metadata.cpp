#include "htmlread/metadata.h"

#include <algorithm>
#include <set>
#include <utility>

#include "charset/charset.h"
#include "html/document.h"
#include "json/reindent.h"
#include "json/scan.h"
#include "unicode/unicode.h"

namespace quorvel::htmlread {
namespace {

using nlohmann::json;

bool OneOf(std::string_view key, std::initializer_list<std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string Normalized(std::string_view value) { return unicode::ToLower(unicode::TrimSpace(value)); }


void AddCanonical(metadataCollector& c, const GumboNode* link) {
  if (!c.canonicalURL.empty() || !relContains(html::Attr(link, "rel"), "canonical")) return;
  auto ref = url::Parse(unicode::TrimSpace(html::Attr(link, "href")));
  if (!ref.ok()) return;
  url::Url resolved = url::ResolveReference(c.base, *ref);
  std::string scheme = unicode::ToLower(resolved.scheme);
  if ((scheme != "http" && scheme != "https") || resolved.Hostname().empty()) return;
  c.canonicalURL = resolved.String();
}

void AddTime(metadataCollector& c, const GumboNode* time) {
  std::string_view datetime = unicode::TrimSpace(html::Attr(time, "datetime"));
  if (datetime.empty()) return;
  std::string hint = unicode::ToLower(std::string(html::Attr(time, "itemprop")) + " " +
                                      std::string(html::Attr(time, "class")));
  bool modified = hint.find("modified") != std::string::npos || hint.find("updated") != std::string::npos;
  c.addDate(modified ? "modified" : "published", "time[datetime]", datetime, 1);
}

void AddScript(metadataCollector& c, const GumboNode* script) {
  if (!unicode::EqualFoldAscii(unicode::TrimSpace(html::Attr(script, "type")), "application/ld+json")) {
    return;
  }
  std::string text;
  const GumboVector* children = html::Children(script);
  for (unsigned i = 0; i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (html::IsText(child)) text.append(html::TextOf(child));
  }
  c.addJSONLD(text);
}

const json* Member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Calls `visit` on every element reached by flattening nested arrays,
// in order, without recursion.
template <typename Visit>
void ForEachFlattened(const json& value, Visit visit) {
  std::vector<const json*> stack{&value};
  while (!stack.empty()) {
    const json* v = stack.back();
    stack.pop_back();
    if (v->is_array()) {
      for (auto it = v->rbegin(); it != v->rend(); ++it) stack.push_back(&*it);
    } else {
      visit(*v);
    }
  }
}

}  // namespace

bool relContains(std::string_view rel, std::string_view token) {
  std::string lowered = unicode::ToLower(rel);
  for (std::string_view piece : unicode::Fields(lowered)) {
    if (piece == token) return true;
  }
  return false;
}

std::vector<std::string> stringValues(const json& value) {
  std::vector<std::string> out;
  ForEachFlattened(value, [&out](const json& v) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  });
  return out;
}

std::vector<std::string> authorNames(const json& value) {
  std::vector<std::string> out;
  ForEachFlattened(value, [&out](const json& v) {
    if (v.is_string()) {
      out.push_back(v.get<std::string>());
    } else if (v.is_object()) {
      if (const json* name = Member(v, "name")) {
        std::vector<std::string> names = stringValues(*name);
        if (!names.empty() && !names.front().empty()) out.push_back(std::move(names.front()));
      }
    }
  });
  return out;
}

std::string firstName(const json& value) {
  std::vector<std::string> names = authorNames(value);
  return names.empty() ? std::string() : std::string(unicode::TrimSpace(names.front()));
}

std::string jsonLDArticleType(const json& type) {
  for (const std::string& value : stringValues(type)) {
    std::string_view t = unicode::TrimSpace(value);
    size_t cut = t.find_last_of("/#");
    if (cut != std::string_view::npos) t.remove_prefix(cut + 1);
    std::string lowered = unicode::ToLower(t);
    if (lowered == "article") return "Article";
    if (lowered == "blogposting") return "BlogPosting";
    if (lowered == "newsarticle") return "NewsArticle";
    if (lowered == "report") return "Report";
  }
  return {};
}

void metadataCollector::addAuthors(const std::vector<std::string>& names) {
  std::set<std::string> seen;
  for (const std::string& a : authors) seen.insert(unicode::ToLower(a));
  for (const std::string& name : names) {
    std::string_view trimmed = unicode::TrimSpace(name);
    if (trimmed.empty()) continue;
    if (seen.insert(unicode::ToLower(trimmed)).second) authors.emplace_back(trimmed);
  }
}

void metadataCollector::addMeta(const GumboNode* meta) {
  std::string property = Normalized(html::Attr(meta, "property"));
  std::string name = Normalized(html::Attr(meta, "name"));
  std::string_view content = unicode::TrimSpace(html::Attr(meta, "content"));
  if (content.empty()) return;

  if (property == "og:site_name") {
    if (publisher.empty()) publisher = std::string(content);
  } else if (property == "article:published_time") {
    addDate("published", "meta[property=article:published_time]", content, 3);
  } else if (property == "article:modified_time") {
    addDate("modified", "meta[property=article:modified_time]", content, 3);
  }

  if (OneOf(name, {"author", "byl", "dc.creator", "dcterms.creator", "article:author", "parsely-author"})) {
    addAuthors({std::string(content)});
  } else if (OneOf(name, {"date", "dc.date", "dcterms.date", "pubdate", "publishdate", "publish_date",
                          "datepublished", "parsely-pub-date"})) {
    addDate("published", "meta[name=" + name + "]", content, 2);
  } else if (OneOf(name, {"modified", "datemodified", "date.modified", "last-modified", "dcterms.modified"})) {
    addDate("modified", "meta[name=" + name + "]", content, 2);
  }
}

namespace {

// Counts the values of a JSON document as it is scanned.
struct ValueCounter {
  size_t values = 0;
  void Open(char, bool, size_t) { ++values; }
  void Close(char, bool, size_t) {}
  void Comma() {}
  void Colon() {}
  void Key(std::string_view, bool) {}
  bool Scalar(quorvel::json::ScalarKind, std::string_view, bool) { return ++values <= kMaxJsonLdValues; }
};

}  // namespace

void metadataCollector::addJSONLD(std::string_view text) {
  // Counted before it is decoded, as its tree could take thirty times its
  // text; an invalid one ends the count early and is ignored below.
  ValueCounter counter;
  quorvel::json::Scan(text, quorvel::json::kMaxDepth, counter);
  if (counter.values > kMaxJsonLdValues) return;
  auto value = quorvel::json::Decode(text);
  if (!value.ok()) return;  // invalid JSON-LD is ignored
  visitJSONLD(*value);
}

void metadataCollector::visitJSONLD(const json& root) {
  // An object's "@graph" is read before the object's own members; explicit
  // stack entries keep that order without recursion.
  struct Item {
    const json* value;
    bool own_members;  // the object's "@graph" has been scheduled already
  };
  std::vector<Item> stack{{&root, false}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    const json& v = *item.value;
    if (v.is_array()) {
      for (auto it = v.rbegin(); it != v.rend(); ++it) stack.push_back({&*it, false});
      continue;
    }
    if (!v.is_object()) continue;
    if (!item.own_members) {
      stack.push_back({&v, true});
      if (const json* graph = Member(v, "@graph")) stack.push_back({graph, false});
      continue;
    }
    const json* type = Member(v, "@type");
    std::string article = type ? jsonLDArticleType(*type) : std::string();
    if (article.empty()) continue;
    std::string prefix = "jsonld." + article + ".";
    if (const json* published = Member(v, "datePublished")) {
      auto values = stringValues(*published);
      if (!values.empty()) addDate("published", prefix + "datePublished", values.front(), 3);
    }
    if (const json* modified = Member(v, "dateModified")) {
      auto values = stringValues(*modified);
      if (!values.empty()) addDate("modified", prefix + "dateModified", values.front(), 3);
    }
    if (const json* author = Member(v, "author")) addAuthors(authorNames(*author));
    if (const json* pub = Member(v, "publisher"); pub != nullptr && publisher.empty()) {
      publisher = firstName(*pub);
    }
  }
}

void metadataCollector::visitHTML(const GumboNode* node) {
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    switch (html::Tag(n)) {
      case GUMBO_TAG_LINK: AddCanonical(*this, n); break;
      case GUMBO_TAG_META: addMeta(n); break;
      case GUMBO_TAG_TIME: AddTime(*this, n); break;
      case GUMBO_TAG_SCRIPT: AddScript(*this, n); break;
      default: break;
    }
    if (const GumboVector* children = html::Children(n)) {
      for (unsigned i = children->length; i > 0; --i) {
        stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
      }
    }
  }
}

PageMetadata metadataFromDocument(const GumboNode* document, const url::Url& base) {
  metadataCollector collector(base);
  collector.visitHTML(document);
  return collector.result();
}

base::Result<PageMetadata> extractHTMLMetadata(std::string_view body, std::string_view content_type,
                                               const url::Url& base) {
  auto decoded = charset::DecodeBody(body, content_type);
  if (!decoded.ok()) return decoded.status();
  auto doc = html::Parse(std::move(decoded->text), {}, html::BudgetForSource(body.size()));
  return metadataFromDocument(doc->root(), base);
}

}  // namespace quorvel::htmlread

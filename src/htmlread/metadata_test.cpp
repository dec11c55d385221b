#include "htmlread/metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::htmlread {
namespace {

url::Url Base() {
  auto u = url::Parse("https://news.example/section/story.html");
  EXPECT_TRUE(u.ok());
  return *u;
}

PageMetadata Extract(std::string_view html) {
  auto r = extractHTMLMetadata(html, "text/html; charset=utf-8", Base());
  EXPECT_TRUE(r.ok()) << r.status().message();
  return r.ok() ? *r : PageMetadata{};
}

std::vector<std::string> Sources(const PageMetadata& m) {
  std::vector<std::string> out;
  if (m.date_evidence) {
    for (const auto& e : *m.date_evidence) out.push_back(e.kind + " " + e.source + " " + e.parsed_at);
  }
  return out;
}

dateCandidate Candidate(const char* kind, int strength, const char* parsed, int order) {
  return dateCandidate{kind, "s", parsed, parsed, dateutil::Parse(parsed), strength, order};
}

TEST(SelectPublishedDateTest, Ranking) {
  struct Case {
    std::vector<dateCandidate> dates;
    struct {
      std::string date;
      const char* confidence;
      bool conflict;
    } want;
  } cases[] = {
      {{}, {"", "none", false}},
      {{Candidate("modified", 3, "2024-01-01T00:00:00Z", 0)}, {"", "none", false}},
      {{Candidate("published", 1, "2024-01-01T00:00:00Z", 0)}, {"2024-01-01T00:00:00Z", "low", false}},
      {{Candidate("published", 2, "2024-01-02T00:00:00Z", 0), Candidate("published", 2, "2024-01-03T00:00:00Z", 1)},
       {"2024-01-02T00:00:00Z", "medium", false}},
      {{Candidate("published", 1, "2024-01-01T00:00:00Z", 0), Candidate("published", 3, "2024-01-05T00:00:00Z", 1)},
       {"2024-01-05T00:00:00Z", "high", false}},
      {{Candidate("published", 3, "2024-01-05T00:00:00Z", 0), Candidate("published", 3, "2024-01-06T00:00:00Z", 1)},
       {"2024-01-05T00:00:00Z", "conflicting", true}},
      {{Candidate("published", 3, "", 0), Candidate("published", 2, "2024-01-06T00:00:00Z", 1)},
       {"2024-01-06T00:00:00Z", "medium", false}},
  };
  for (const Case& c : cases) {
    publishedDate got = selectPublishedDate(c.dates);
    EXPECT_EQ(got.date, c.want.date);
    EXPECT_EQ(got.instant, dateutil::Parse(c.want.date));
    EXPECT_STREQ(DateConfidenceName(got.confidence), c.want.confidence);
    EXPECT_EQ(got.conflict, c.want.conflict);
  }
}

TEST(MetadataCollectorTest, AddDateTrimsParsesAndNumbers) {
  metadataCollector c(Base());
  c.addDate("published", "a", "  \xC2\xA0 ", 2);  // blank: nothing, no number used
  c.addDate("published", "b", " 2024-05-01T09:30:00+02:00 ", 3);
  c.addDate("modified", "c", "yesterday", 2);
  ASSERT_EQ(c.dates.size(), 2u);
  EXPECT_EQ(c.dates[0].value, "2024-05-01T09:30:00+02:00");
  EXPECT_EQ(c.dates[0].parsedAt, "2024-05-01T07:30:00Z");
  EXPECT_EQ(c.dates[0].order, 0);
  EXPECT_EQ(c.dates[1].parsedAt, "");
  EXPECT_EQ(c.dates[1].order, 1);
  PageMetadata m = c.result();
  EXPECT_EQ(m.modified_at, "");
  ASSERT_TRUE(m.date_evidence.has_value());
  EXPECT_EQ(m.date_evidence->at(1).parsed_at, "");
}

TEST(ExtractHTMLMetadataTest, StrongSourcesConflictOrAgree) {
  PageMetadata conflict = Extract(
      "<meta property='article:published_time' content='2024-05-01T09:30:00+02:00'>"
      "<script type='application/ld+json'>{\"@type\":\"NewsArticle\",\"datePublished\":\"2024-05-01\"}</script>");
  EXPECT_EQ(conflict.published_at, "2024-05-01T07:30:00Z");
  EXPECT_STREQ(DateConfidenceName(conflict.date_confidence), "conflicting");
  EXPECT_TRUE(conflict.date_conflict);

  PageMetadata agree = Extract(
      "<meta property='article:published_time' content='2024-05-01T09:30:00+02:00'>"
      "<script type='application/ld+json'>{\"@type\":\"NewsArticle\",\"datePublished\":\"2024-05-01T07:30:00Z\"}</script>");
  EXPECT_STREQ(DateConfidenceName(agree.date_confidence), "high");
  EXPECT_FALSE(agree.date_conflict);
  EXPECT_EQ(Sources(agree),
            (std::vector<std::string>{"published meta[property=article:published_time] 2024-05-01T07:30:00Z",
                                      "published jsonld.NewsArticle.datePublished 2024-05-01T07:30:00Z"}));
}

TEST(ExtractHTMLMetadataTest, MetaKeys) {
  PageMetadata m = Extract(
      "<meta name='Author' content='Jane Doe'><meta name='author ' content='jane doe'>"
      "<meta name=byl content='By Joe'>"
      "<meta property='og:site_name' content='First Site'><meta property='og:site_name' content='Second'>"
      "<meta name=DC.date content='2024-02-03'><meta name=pubdate content='  '>"
      "<meta name='last-modified' content='2024-02-04T10:00:00Z'>"
      "<meta property=author content=Nobody><meta name=article:published_time content=2020-01-01>"
      "<meta itemprop=datePublished content=2020-01-01>");
  ASSERT_TRUE(m.authors.has_value());
  EXPECT_EQ(*m.authors, (std::vector<std::string>{"Jane Doe", "By Joe"}));
  EXPECT_EQ(m.publisher, "First Site");
  EXPECT_EQ(Sources(m), (std::vector<std::string>{"published meta[name=dc.date] 2024-02-03T00:00:00Z",
                                                  "modified meta[name=last-modified] 2024-02-04T10:00:00Z"}));
  EXPECT_STREQ(DateConfidenceName(m.date_confidence), "medium");
  EXPECT_EQ(m.modified_at, "2024-02-04T10:00:00Z");
}

TEST(ExtractHTMLMetadataTest, CanonicalLinks) {
  EXPECT_EQ(Extract("<link rel=canonical href='ftp://x/y'><link rel='Alternate CANONICAL' href=' ../c?a=1 '>"
                    "<link rel=canonical href='https://other/'>")
                .canonical_url,
            "https://news.example/c?a=1");
  EXPECT_EQ(Extract("<link rel=canonical href='https:///nohost'><link rel=author href='https://a/'>").canonical_url,
            "");
  EXPECT_EQ(Extract("<link rel=canonicalx href='https://a/'>").canonical_url, "");
}

TEST(ExtractHTMLMetadataTest, TimeElements) {
  PageMetadata m = Extract(
      "<aside><time datetime='2024-03-01T08:00:00Z'>x</time></aside>"
      "<time class='entry-date Updated' datetime='2024-03-02T08:00:00Z'></time>"
      "<time itemprop=dateModified datetime='2024-03-03T08:00:00Z'></time><time>no attribute</time>");
  EXPECT_EQ(Sources(m), (std::vector<std::string>{"published time[datetime] 2024-03-01T08:00:00Z",
                                                  "modified time[datetime] 2024-03-02T08:00:00Z",
                                                  "modified time[datetime] 2024-03-03T08:00:00Z"}));
  EXPECT_STREQ(DateConfidenceName(m.date_confidence), "low");
  EXPECT_EQ(m.modified_at, "2024-03-02T08:00:00Z");
}

TEST(ExtractHTMLMetadataTest, JsonLd) {
  PageMetadata m = Extract(R"(<script type=' Application/LD+JSON '>
    {"@graph": [{"@type": "WebPage", "datePublished": "2001-01-01"},
                {"@type": ["Thing", "http://schema.org/Article"], "datePublished": ["2024-04-01", "2024-04-02"],
                 "author": [{"name": "Ann"}, {"name": ""}, "Bob", {"nom": "x"}], "publisher": {"name": " Pub "}}],
     "@type": "BlogPosting", "dateModified": 5, "author": "ann",
     "mainEntity": {"@type": "NewsArticle", "datePublished": "1999-01-01"}}
    </script>
    <script type=application/ld+json>[{"@type":"Report","datePublished":"2024-04-03"},{"@type":"schema:Article","datePublished":"2024-04-04"}]</script>
    <script type=application/ld+json>{"@type":"Article","datePublished":"2024-04-05",}</script>
    <meta property=og:site_name content=Later>)");
  EXPECT_EQ(Sources(m), (std::vector<std::string>{"published jsonld.Article.datePublished 2024-04-01T00:00:00Z",
                                                  "published jsonld.Report.datePublished 2024-04-03T00:00:00Z"}));
  ASSERT_TRUE(m.authors.has_value());
  EXPECT_EQ(*m.authors, (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(m.publisher, "Pub");
  EXPECT_TRUE(m.date_conflict);
}

TEST(ExtractHTMLMetadataTest, NoMetadata) {
  PageMetadata m = Extract("<p>plain</p>");
  EXPECT_EQ(m.canonical_url, "");
  EXPECT_EQ(m.publisher, "");
  EXPECT_FALSE(m.authors.has_value());
  EXPECT_FALSE(m.date_evidence.has_value());
  EXPECT_STREQ(DateConfidenceName(m.date_confidence), "none");
  EXPECT_FALSE(m.date_conflict);
  auto empty = extractHTMLMetadata("", "text/html", Base());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.status().message(), "EOF");
}

TEST(JsonLdHelpersTest, Values) {
  using nlohmann::json;
  EXPECT_EQ(stringValues(json::parse(R"(["a", ["b", ["c", 1, null, {"x": "y"}]], " d "])")),
            (std::vector<std::string>{"a", "b", "c", " d "}));
  EXPECT_EQ(jsonLDArticleType(json::parse(R"(" https://schema.org/NewsArticle ")")), "NewsArticle");
  EXPECT_EQ(jsonLDArticleType(json::parse(R"("http://schema.org#blogposting")")), "BlogPosting");
  EXPECT_EQ(jsonLDArticleType(json::parse(R"(["LiveBlogPosting", "WebPage"])")), "");
  EXPECT_EQ(firstName(json::parse(R"([{"name": ["  Pub  "]}])")), "Pub");
  EXPECT_EQ(firstName(json::parse("42")), "");
  EXPECT_TRUE(relContains("Alternate\tCanonical", "canonical"));
  EXPECT_FALSE(relContains("canonical-ish", "canonical"));
}

TEST(JsonLdHelpersTest, HostileDocuments) {
  metadataCollector c(Base());
  // Nested far deeper than the decoder allows: ignored.
  c.addJSONLD(std::string(100000, '[') + std::string(100000, ']'));
  // Nested within the decoder's limit: walked without recursion.
  std::string deep = std::string(9000, '[') + R"({"@type":"Article","datePublished":"2024-01-01"})" +
                     std::string(9000, ']');
  c.addJSONLD(deep);
  std::string graphs;
  for (int i = 0; i < 4000; ++i) graphs += R"({"@graph":)";
  graphs += R"({"@type":"Article","author":"Deep"})" + std::string(4000, '}');
  c.addJSONLD(graphs);
  EXPECT_EQ(c.dates.size(), 1u);
  EXPECT_EQ(c.authors, (std::vector<std::string>{"Deep"}));
}

}  // namespace
}  // namespace quorvel::htmlread

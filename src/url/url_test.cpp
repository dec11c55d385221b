#include "url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Cases name only the fields they expect to be set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorvel::url {
namespace {

struct ParseCase {
  std::string in;
  Url want;
  std::string want_string;  // printed form; empty: the input itself
};

// Fields that a case leaves out are expected empty / false.
void ExpectSameUrl(const Url& got, const Url& want, const std::string& in) {
  SCOPED_TRACE(in);
  EXPECT_EQ(got.scheme, want.scheme);
  EXPECT_EQ(got.opaque, want.opaque);
  EXPECT_EQ(got.has_user, want.has_user);
  EXPECT_EQ(got.username, want.username);
  EXPECT_EQ(got.has_password, want.has_password);
  EXPECT_EQ(got.password, want.password);
  EXPECT_EQ(got.host, want.host);
  EXPECT_EQ(got.path, want.path);
  EXPECT_EQ(got.raw_path, want.raw_path);
  EXPECT_EQ(got.omit_host, want.omit_host);
  EXPECT_EQ(got.force_query, want.force_query);
  EXPECT_EQ(got.raw_query, want.raw_query);
  EXPECT_EQ(got.fragment, want.fragment);
  EXPECT_EQ(got.raw_fragment, want.raw_fragment);
}

TEST(UrlParseTest, ComponentsAndPrintedForm) {
  const std::vector<ParseCase> cases = {
      {"http://www.google.com", {.scheme = "http", .host = "www.google.com"}, ""},
      {"http://www.google.com/", {.scheme = "http", .host = "www.google.com", .path = "/"}, ""},
      // Scheme lowered; the host keeps its case.
      {"HTTP://Example.COM/Path", {.scheme = "http", .host = "Example.COM", .path = "/Path"},
       "http://Example.COM/Path"},
      {"MaIlTo:webmaster@example.org", {.scheme = "mailto", .opaque = "webmaster@example.org"},
       "mailto:webmaster@example.org"},
      // Escaped path: decoded, with the original escaping kept.
      {"http://www.google.com/file%20one%26two",
       {.scheme = "http", .host = "www.google.com", .path = "/file one&two",
        .raw_path = "/file%20one%26two"},
       ""},
      {"http://x/a%2Fb", {.scheme = "http", .host = "x", .path = "/a/b", .raw_path = "/a%2Fb"}, ""},
      {"http://rest.rsc.io/foo%2fbar/baz%2Fquux?alt=media",
       {.scheme = "http", .host = "rest.rsc.io", .path = "/foo/bar/baz/quux",
        .raw_path = "/foo%2fbar/baz%2Fquux", .raw_query = "alt=media"},
       ""},
      // An escape that is merely redundant is not kept.
      {"http://x/a%20b", {.scheme = "http", .host = "x", .path = "/a b"}, ""},
      {"http://x/%7Efoo", {.scheme = "http", .host = "x", .path = "/~foo", .raw_path = "/%7Efoo"},
       ""},
      {"http://x/a b", {.scheme = "http", .host = "x", .path = "/a b", .raw_path = "/a b"},
       "http://x/a%20b"},
      {"http://host/!$&'()*+,;=:@[hello]",
       {.scheme = "http", .host = "host", .path = "/!$&'()*+,;=:@[hello]",
        .raw_path = "/!$&'()*+,;=:@[hello]"},
       ""},
      {"http://example.com//foo", {.scheme = "http", .host = "example.com", .path = "//foo"}, ""},
      // User information.
      {"ftp://webmaster@www.google.com/",
       {.scheme = "ftp", .has_user = true, .username = "webmaster", .host = "www.google.com",
        .path = "/"},
       ""},
      {"ftp://john%20doe@www.google.com/",
       {.scheme = "ftp", .has_user = true, .username = "john doe", .host = "www.google.com",
        .path = "/"},
       ""},
      {"http://user:pw@host/",
       {.scheme = "http", .has_user = true, .username = "user", .password = "pw",
        .has_password = true, .host = "host", .path = "/"},
       ""},
      {"http://@host/", {.scheme = "http", .has_user = true, .host = "host", .path = "/"}, ""},
      {"http://:@host/",
       {.scheme = "http", .has_user = true, .has_password = true, .host = "host", .path = "/"},
       ""},
      {"http://j@ne:password@google.com",
       {.scheme = "http", .has_user = true, .username = "j@ne", .password = "password",
        .has_password = true, .host = "google.com"},
       "http://j%40ne:password@google.com"},
      {"http://jane:p@ssword@google.com",
       {.scheme = "http", .has_user = true, .username = "jane", .password = "p@ssword",
        .has_password = true, .host = "google.com"},
       "http://jane:p%40ssword@google.com"},
      {"http://%3Fam:pa%3Fsword@google.com",
       {.scheme = "http", .has_user = true, .username = "?am", .password = "pa?sword",
        .has_password = true, .host = "google.com"},
       ""},
      // Query: kept raw; a lone '?' is remembered.
      {"http://x/?", {.scheme = "http", .host = "x", .path = "/", .force_query = true}, ""},
      {"http://www.google.com/?foo=bar?",
       {.scheme = "http", .host = "www.google.com", .path = "/", .raw_query = "foo=bar?"}, ""},
      {"http://www.google.com/a%20b?q=c+d",
       {.scheme = "http", .host = "www.google.com", .path = "/a b", .raw_query = "q=c+d"}, ""},
      {"/foo?query=http://bad", {.path = "/foo", .raw_query = "query=http://bad"}, ""},
      // Fragment.
      {"http://www.google.com/?q=go+language#foo&bar",
       {.scheme = "http", .host = "www.google.com", .path = "/", .raw_query = "q=go+language",
        .fragment = "foo&bar"},
       ""},
      {"http://www.google.com/?q=go+language#foo%26bar",
       {.scheme = "http", .host = "www.google.com", .path = "/", .raw_query = "q=go+language",
        .fragment = "foo&bar", .raw_fragment = "foo%26bar"},
       ""},
      {"http://example.org/#!$&%27()*+,;=",
       {.scheme = "http", .host = "example.org", .path = "/", .fragment = "!$&'()*+,;="},
       ""},
      {"http://x/#a#b", {.scheme = "http", .host = "x", .path = "/", .fragment = "a#b",
                         .raw_fragment = "a#b"},
       "http://x/#a%23b"},
      {"http://x/#", {.scheme = "http", .host = "x", .path = "/"}, "http://x/"},
      // Relative references.
      {"/relative?x#y", {.path = "/relative", .raw_query = "x", .fragment = "y"}, ""},
      {"a/b/c", {.path = "a/b/c"}, ""},
      {"", {}, ""},
      {"*", {.path = "*"}, ""},
      {"//foo", {.host = "foo"}, ""},
      {"//user@foo/path?a=b",
       {.has_user = true, .username = "user", .host = "foo", .path = "/path", .raw_query = "a=b"},
       ""},
      {"///threeslashes", {.path = "///threeslashes"}, ""},
      {"cache_object/:foo/bar", {.path = "cache_object/:foo/bar"}, ""},
      {".//not.a.user@%66%6f%6f.com/just/a/path/also",
       {.path = ".//not.a.user@foo.com/just/a/path/also",
        .raw_path = ".//not.a.user@%66%6f%6f.com/just/a/path/also"},
       ""},
      // Opaque and host-less forms.
      {"mailto:x@y", {.scheme = "mailto", .opaque = "x@y"}, ""},
      {"http:www.google.com/?q=go+language",
       {.scheme = "http", .opaque = "www.google.com/", .raw_query = "q=go+language"}, ""},
      {"http:%2f%2fwww.google.com/?q=go+language",
       {.scheme = "http", .opaque = "%2f%2fwww.google.com/", .raw_query = "q=go+language"}, ""},
      {"magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn",
       {.scheme = "magnet", .raw_query = "xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn"},
       ""},
      {"mailto:/webmaster@example.org",
       {.scheme = "mailto", .path = "/webmaster@example.org", .omit_host = true}, ""},
      {"file:///home/adg/rabbits", {.scheme = "file", .path = "/home/adg/rabbits"}, ""},
      {"http://", {.scheme = "http"}, "http:"},
      {"http:", {.scheme = "http"}, ""},
      // Hosts.
      {"http://[::1]:8080/x", {.scheme = "http", .host = "[::1]:8080", .path = "/x"}, ""},
      {"http://[fe80::1%25en0]/", {.scheme = "http", .host = "[fe80::1%en0]", .path = "/"}, ""},
      {"http://[fe80::1%25%65%6e%301-._~]:8080/",
       {.scheme = "http", .host = "[fe80::1%en01-._~]:8080", .path = "/"},
       "http://[fe80::1%25en01-._~]:8080/"},
      {"tcp://[2020::2020:20:2020:2020%25Windows%20Somehow]:8080/",
       {.scheme = "tcp", .host = "[2020::2020:20:2020:2020%Windows Somehow]:8080", .path = "/"},
       ""},
      {"http://192.168.0.2:/foo", {.scheme = "http", .host = "192.168.0.2:", .path = "/foo"}, ""},
      {"mysql://a,b,c/bar", {.scheme = "mysql", .host = "a,b,c", .path = "/bar"}, ""},
      {"scheme://!$&'()*+,;=hello!:1/path",
       {.scheme = "scheme", .host = "!$&'()*+,;=hello!:1", .path = "/path"}, ""},
      {"myscheme://authority<\"hi\">/foo",
       {.scheme = "myscheme", .host = "authority<\"hi\">", .path = "/foo"}, ""},
      // Non-ASCII hosts are taken as bytes and printed percent-encoded.
      {"http://b\xc3\xbc" "cher.de/", {.scheme = "http", .host = "b\xc3\xbc" "cher.de", .path = "/"},
       "http://b%C3%BCcher.de/"},
      {"http://hello.%e4%b8%96%e7%95%8c.com/foo",
       {.scheme = "http", .host = "hello.\xe4\xb8\x96\xe7\x95\x8c.com", .path = "/foo"},
       "http://hello.%E4%B8%96%E7%95%8C.com/foo"},
      {"http://a%25b/", {.scheme = "http", .host = "a%b", .path = "/"}, ""},
      // Control bytes in the fragment are accepted and printed escaped.
      {"http://x/#a\tb", {.scheme = "http", .host = "x", .path = "/", .fragment = "a\tb",
                          .raw_fragment = "a\tb"},
       "http://x/#a%09b"},
  };
  for (const ParseCase& c : cases) {
    base::Result<Url> got = Parse(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.status().message();
    ExpectSameUrl(*got, c.want, c.in);
    EXPECT_EQ(got->String(), c.want_string.empty() ? c.in : c.want_string) << c.in;
  }
}

TEST(UrlParseTest, ErrorMessages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://a b.com/", R"(parse "http://a b.com/": invalid character " " in host name)"},
      {"http://host:port/", R"(parse "http://host:port/": invalid port ":port" after host)"},
      {"http://x:namedport", R"(parse "http://x:namedport": invalid port ":namedport" after host)"},
      {"http://[::1]:namedport",
       R"(parse "http://[::1]:namedport": invalid port ":namedport" after host)"},
      {"http://[::1]a", R"(parse "http://[::1]a": invalid port "a" after host)"},
      {"http://[::1]%23", R"(parse "http://[::1]%23": invalid port "%23" after host)"},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://[fe80::1%en0]/", R"(parse "http://[fe80::1%en0]/": invalid URL escape "%en")"},
      {"http://[fe80::1%2en0]/", R"(parse "http://[fe80::1%2en0]/": invalid URL escape "%2e")"},
      {"http://[fe80::1%25%0a]/", R"(parse "http://[fe80::1%25%0a]/": invalid URL escape "%0a")"},
      {"http://[fe80::1%25%C3%BC]/",
       R"(parse "http://[fe80::1%25%C3%BC]/": invalid URL escape "%C3")"},
      {"http://%41:8080/", R"(parse "http://%41:8080/": invalid URL escape "%41")"},
      {"http://x/%zz", R"(parse "http://x/%zz": invalid URL escape "%zz")"},
      {"http://x/%4", R"(parse "http://x/%4": invalid URL escape "%4")"},
      {"%", R"(parse "%": invalid URL escape "%")"},
      {"/x?a#%zz1", R"(parse "/x?a#%zz1": invalid URL escape "%zz")"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"cache_object:foo", R"(parse "cache_object:foo": first path segment in URL cannot contain colon)"},
      {"cache_object:foo/bar",
       R"(parse "cache_object:foo/bar": first path segment in URL cannot contain colon)"},
      {"http://x\ny/", R"(parse "http://x\ny/": net/url: invalid control character in URL)"},
      {"http://x/\x7f", R"(parse "http://x/\x7f": net/url: invalid control character in URL)"},
      {"http://x/\x01#f", R"(parse "http://x/\x01": net/url: invalid control character in URL)"},
      {"http://us er@x/", R"(parse "http://us er@x/": net/url: invalid userinfo)"},
      {"http://\xc3\xbc@x/", "parse \"http://\xc3\xbc@x/\": net/url: invalid userinfo"},
      {"http://user%zz@x/", R"(parse "http://user%zz@x/": invalid URL escape "%zz")"},
  };
  for (const auto& [in, want] : cases) {
    base::Result<Url> got = Parse(in);
    ASSERT_FALSE(got.ok()) << in;
    EXPECT_EQ(got.status().message(), want);
    // The reason stays reachable as the wrapped cause.
    ASSERT_NE(got.status().cause(), nullptr) << in;
  }
}

TEST(UrlParseTest, HostnameAndPort) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"http://example.com:8080/", "example.com", "8080"},
      {"http://example.com/", "example.com", ""},
      {"http://[::1]:8080/x", "::1", "8080"},
      {"http://[::1]/", "::1", ""},
      {"http://[fe80::1%25en0]/", "fe80::1%en0", ""},
      {"http://[fe80::1%25en0]:443/", "fe80::1%en0", "443"},
      {"http://x:/", "x", ""},
      {"http://:8080/", "", "8080"},
      {"http://user@:80", "", "80"},
      {"/just/a/path", "", ""},
      {"http://2b01:e34:ef40:7730:8e70:5aff:fefe:edac:8080/foo",
       "2b01:e34:ef40:7730:8e70:5aff:fefe:edac", "8080"},
  };
  for (const auto& [in, hostname, port] : cases) {
    base::Result<Url> u = Parse(in);
    ASSERT_TRUE(u.ok()) << in;
    EXPECT_EQ(u->Hostname(), hostname) << in;
    EXPECT_EQ(u->Port(), port) << in;
  }
  Url odd;
  odd.host = "[::1";  // unbalanced: the last colon still splits off a port
  EXPECT_EQ(odd.Hostname(), "[:");
  EXPECT_EQ(odd.Port(), "1");
  odd.host = "host:x";
  EXPECT_EQ(odd.Hostname(), "host:x");
  EXPECT_EQ(odd.Port(), "");
}

TEST(UrlStringTest, BuiltAddresses) {
  // A first segment with a colon would read back as a scheme.
  EXPECT_EQ((Url{.path = "this:that/x"}).String(), "./this:that/x");
  EXPECT_EQ((Url{.scheme = "http", .host = "h", .path = "rel"}).String(), "http://h/rel");
  Url user{.scheme = "https", .has_user = true, .username = "a:b@c/d?", .password = "p w",
           .has_password = true, .host = "h"};
  EXPECT_EQ(user.String(), "https://a%3Ab%40c%2Fd%3F:p%20w@h");
  // A path of "//x" without authority must not print as the host "x".
  EXPECT_EQ((Url{.scheme = "http", .path = "//evil/x", .omit_host = true}).String(),
            "http:%2F/evil/x");
  EXPECT_EQ((Url{.scheme = "http", .path = "///x", .omit_host = true}).String(), "http:%2F//x");
  Url relative{.path = "//evil/x"};
  EXPECT_EQ(relative.String(), "%2F/evil/x");
  base::Result<Url> back = Parse(relative.String());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->host, "");
  EXPECT_EQ(back->path, "//evil/x");
  // Parsed from an escaped slash next to bytes that need escaping.
  base::Result<Url> parsed = Parse("/%2F\xd1@h");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->String(), "%2F/%D1@h");
  // A raw path that is not a valid encoding of the path is ignored.
  for (const char* raw : {"/other", "/a%20b?", "/a%2"}) {
    Url stale{.scheme = "http", .host = "h", .path = "/a b", .raw_path = raw};
    EXPECT_EQ(stale.EscapedPath(), "/a%20b") << raw;
    EXPECT_EQ(stale.String(), "http://h/a%20b") << raw;
  }
  Url frag;
  frag.fragment = "x y?/!'";
  EXPECT_EQ(frag.String(), "#x%20y?/!%27");
}

struct ResolveCase {
  std::string base, ref, want;
};

void ExpectResolved(const std::vector<ResolveCase>& cases) {
  for (const ResolveCase& c : cases) {
    base::Result<Url> b = Parse(c.base);
    base::Result<Url> r = Parse(c.ref);
    ASSERT_TRUE(b.ok()) << c.base;
    ASSERT_TRUE(r.ok()) << c.ref;
    Url got = ResolveReference(*b, *r);
    EXPECT_EQ(got.String(), c.want) << c.base << " + " << c.ref;
    // The result is consistent: printing it and reading it back is stable.
    base::Result<Url> again = Parse(got.String());
    ASSERT_TRUE(again.ok()) << got.String();
    EXPECT_EQ(again->String(), got.String());
  }
}

TEST(UrlResolveTest, Rfc3986Examples) {
  const std::string b = "http://a/b/c/d;p?q";
  ExpectResolved({
      // Normal examples.
      {b, "g:h", "g:h"},
      {b, "g", "http://a/b/c/g"},
      {b, "./g", "http://a/b/c/g"},
      {b, "g/", "http://a/b/c/g/"},
      {b, "/g", "http://a/g"},
      {b, "//g", "http://g"},
      {b, "?y", "http://a/b/c/d;p?y"},
      {b, "g?y", "http://a/b/c/g?y"},
      {b, "#s", "http://a/b/c/d;p?q#s"},
      {b, "g#s", "http://a/b/c/g#s"},
      {b, "g?y#s", "http://a/b/c/g?y#s"},
      {b, ";x", "http://a/b/c/;x"},
      {b, "g;x", "http://a/b/c/g;x"},
      {b, "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {b, "", "http://a/b/c/d;p?q"},
      {b, ".", "http://a/b/c/"},
      {b, "./", "http://a/b/c/"},
      {b, "..", "http://a/b/"},
      {b, "../", "http://a/b/"},
      {b, "../g", "http://a/b/g"},
      {b, "../..", "http://a/"},
      {b, "../../", "http://a/"},
      {b, "../../g", "http://a/g"},
      // Abnormal examples.
      {b, "../../../g", "http://a/g"},
      {b, "../../../../g", "http://a/g"},
      {b, "/./g", "http://a/g"},
      {b, "/../g", "http://a/g"},
      {b, "g.", "http://a/b/c/g."},
      {b, ".g", "http://a/b/c/.g"},
      {b, "g..", "http://a/b/c/g.."},
      {b, "..g", "http://a/b/c/..g"},
      {b, "./../g", "http://a/b/g"},
      {b, "./g/.", "http://a/b/c/g/"},
      {b, "g/./h", "http://a/b/c/g/h"},
      {b, "g/../h", "http://a/b/c/h"},
      {b, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {b, "g;x=1/../y", "http://a/b/c/y"},
      {b, "g?y/./x", "http://a/b/c/g?y/./x"},
      {b, "g?y/../x", "http://a/b/c/g?y/../x"},
      {b, "g#s/./x", "http://a/b/c/g#s/./x"},
      {b, "g#s/../x", "http://a/b/c/g#s/../x"},
      {b, "http:g", "http:g"},
  });
}

TEST(UrlResolveTest, EdgeCases) {
  ExpectResolved({
      // Absolute references are used as they are, dot segments removed.
      {"http://foo.com?a=b", "https://bar.com/", "https://bar.com/"},
      {"http://foo.com/", "https://bar.com/?", "https://bar.com/?"},
      {"http://foo.com/bar", "mailto:foo@example.com", "mailto:foo@example.com"},
      {"http://foo.com/bar", "http://foo.com///baz/quux", "http://foo.com///baz/quux"},
      {"http://foo.com/bar", "HTTP://x/a/../b", "http://x/b"},
      {"https://foo.com/bar?a=b", "//bar.com/quux", "https://bar.com/quux"},
      {"https://a/b/c/d;p?q", "//g?q", "https://g?q"},
      {"https://a/b/c/d;p?q", "//g/d/e/f?y#s", "https://g/d/e/f?y#s"},
      // Path-absolute and relative.
      {"http://foo.com/bar?a=b#f", "/baz", "http://foo.com/baz"},
      {"http://foo.com/bar?a=b", "/baz?", "http://foo.com/baz?"},
      {"http://foo.com", ".", "http://foo.com/"},
      {"http://foo.com", "bar", "http://foo.com/bar"},
      {"http://foo.com/bar/", ".", "http://foo.com/bar/"},
      {"http://foo.com/bar/baz", "../../../../../quux", "http://foo.com/quux"},
      {"http://foo.com/bar/baz", "./..", "http://foo.com/"},
      {"http://foo.com/bar/baz", "quux/./dotdot/../dotdot/../dot/./tail/..",
       "http://foo.com/bar/quux/dot/"},
      {"http://foo.com/dot/./dotdot/../foo/bar", "../baz", "http://foo.com/dot/baz"},
      {"http://foo.com/bar", "...", "http://foo.com/..."},
      {"http://foo.com/a//b/", "../c", "http://foo.com/a//c"},
      // Fragments and queries.
      {"http://foo.com/bar", ".#frag", "http://foo.com/#frag"},
      {"https://a/b/c/d;p#s", "?y", "https://a/b/c/d;p?y"},
      {"https://a/b/c/d;p?q#s", "?y", "https://a/b/c/d;p?y"},
      {"https://a/b/c/d;p?q#s", "?", "https://a/b/c/d;p?"},
      {"https://a/b/c/d;p?q#s", "#t", "https://a/b/c/d;p?q#t"},
      // Escaped slashes stay inside their segment.
      {"http://foo.com/foo%2fbar/", "../baz", "http://foo.com/baz"},
      {"http://foo.com/1/2%2f/3%2f4/5", "../../a/b/c", "http://foo.com/1/a/b/c"},
      {"http://foo.com/1/2/3", "./a%2f../../b/..%2fc", "http://foo.com/1/2/b/..%2fc"},
      {"http://foo.com/foo%2dbar/", "./baz-quux", "http://foo.com/foo%2dbar/baz-quux"},
      {"http://foo.com/foo", "../bar%2fbaz", "http://foo.com/bar%2fbaz"},
      // User information of the base carries over to relative references.
      {"http://u:p@h/a/b", "c", "http://u:p@h/a/c"},
      // Opaque bases.
      {"https://foo.com/bar?a=b", "http:opaque", "http:opaque"},
      {"http:opaque?x=y#zzz", "https:/foo?a=b#frag", "https:/foo?a=b#frag"},
      {"http:opaque?x=y#zzz", "?a=b#frag", "http:opaque?a=b#frag"},
      {"http:opaque?x=y#zzz", "https://user@host:1234?a=b#frag",
       "https://user@host:1234?a=b#frag"},
  });
}

// Links with an empty href point at the page itself: the base address with
// its own query and fragment.
TEST(UrlResolveTest, EmptyReferenceIsTheBase) {
  ExpectResolved({
      {"http://a/b/c?q=1#top", "", "http://a/b/c?q=1#top"},
      {"https://example.com/news/story?id=7", "", "https://example.com/news/story?id=7"},
      {"https://example.com", "", "https://example.com"},
      {"https://u@example.com:8443/x/", "", "https://u@example.com:8443/x/"},
      // Dot segments of the base are removed even then.
      {"http://a/b/./c/../d", "", "http://a/b/d"},
  });
}

TEST(UrlResolveTest, ReferenceFieldsAreKept) {
  base::Result<Url> b = Parse("http://h/a/b?q");
  base::Result<Url> r = Parse("c%2Fd#f%26g");
  ASSERT_TRUE(b.ok() && r.ok());
  Url got = ResolveReference(*b, *r);
  EXPECT_EQ(got.path, "/a/c/d");
  EXPECT_EQ(got.raw_path, "/a/c%2Fd");
  EXPECT_EQ(got.fragment, "f&g");
  EXPECT_EQ(got.raw_fragment, "f%26g");
  EXPECT_EQ(got.raw_query, "");
  EXPECT_EQ(got.String(), "http://h/a/c%2Fd#f%26g");
  // An absolute reference with no authority keeps omitting it.
  base::Result<Url> a = Parse("http:/x/../y");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(ResolveReference(*b, *a).String(), "http:/y");
}

TEST(UrlResolveTest, HostlessPathCannotTurnIntoAHost) {
  base::Result<Url> b = Parse("http://h/");
  base::Result<Url> r = Parse("http:/.//evil/x");
  ASSERT_TRUE(b.ok() && r.ok());
  Url got = ResolveReference(*b, *r);
  EXPECT_EQ(got.host, "");
  EXPECT_EQ(got.path, "//evil/x");
  base::Result<Url> again = Parse(got.String());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Hostname(), "");
}

TEST(UrlQueryTest, ParseQuery) {
  struct Case {
    std::string in;
    QueryPairs want;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}, ""},
      {"b=2&a=1&b=3", {{"b", "2"}, {"a", "1"}, {"b", "3"}}, ""},
      {"x", {{"x", ""}}, ""},
      {"x=", {{"x", ""}}, ""},
      {"=v", {{"", "v"}}, ""},
      {"a=1=2", {{"a", "1=2"}}, ""},
      {"&&a=1&&", {{"a", "1"}}, ""},
      {"", {}, ""},
      {"q=a+b&r=%41%2B%20", {{"q", "a b"}, {"r", "A+ "}}, ""},
      {"a=1;b=2", {}, "invalid semicolon separator in query"},
      {"a=1;b=2&c=3", {{"c", "3"}}, "invalid semicolon separator in query"},
      {"a=%3B&b", {{"a", ";"}, {"b", ""}}, ""},
      {"a=%zz&b=1&c%=2", {{"b", "1"}}, R"(invalid URL escape "%zz")"},
      {"k%=1&a;b", {}, R"(invalid URL escape "%")"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(ParseQuery(c.in, &error), c.want) << c.in;
    EXPECT_EQ(error, c.error) << c.in;
    EXPECT_EQ(ParseQuery(c.in), c.want) << c.in;  // the error is optional
  }
}

TEST(UrlQueryTest, EncodeQuerySortsKeysAndKeepsValueOrder) {
  EXPECT_EQ(EncodeQuery({}), "");
  EXPECT_EQ(EncodeQuery({{"x", ""}}), "x=");
  EXPECT_EQ(EncodeQuery({{"b", "2"}, {"a", "1"}, {"b", "1"}, {"B", "0"}}), "B=0&a=1&b=2&b=1");
  EXPECT_EQ(EncodeQuery({{"q", "a b"}, {"k&=", "1+1/2?#"}}), "k%26%3D=1%2B1%2F2%3F%23&q=a+b");
  EXPECT_EQ(EncodeQuery({{"\xc3\xa9", "\xff"}, {"z", "~-._"}}), "z=~-._&%C3%A9=%FF");
  // Tracking parameters removed and the rest re-encoded.
  QueryPairs pairs = ParseQuery("utm_source=x&b=2&a=1");
  std::erase_if(pairs, [](const auto& p) { return p.first.starts_with("utm_"); });
  EXPECT_EQ(EncodeQuery(pairs), "a=1&b=2");
  // Round trips: equivalent escapes agree after one pass.
  EXPECT_EQ(EncodeQuery(ParseQuery("q=a+b")), "q=a+b");
  EXPECT_EQ(EncodeQuery(ParseQuery("q=a%20b")), "q=a+b");
  EXPECT_EQ(EncodeQuery(ParseQuery("r=%7e&q=%2b")), "q=%2B&r=~");
}

TEST(UrlEscapeTest, EscapeAndUnescape) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // input, QueryEscape, PathEscape
      {"", "", ""},
      {"abc", "abc", "abc"},
      {"one two", "one+two", "one%20two"},
      {"10%", "10%25", "10%25"},
      {" ?&=#+%!<>#\"{}|\\^[]`\xe2\x98\xba\t:/@$'(),;",
       "+%3F%26%3D%23%2B%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09%3A%2F%40%24%27%28%29%2C%3B",
       "%20%3F&=%23+%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09:%2F@$%27%28%29%2C%3B"},
  };
  for (const auto& [in, query, path] : cases) {
    EXPECT_EQ(QueryEscape(in), query) << in;
    EXPECT_EQ(PathEscape(in), path) << in;
    base::Result<std::string> q = QueryUnescape(query);
    base::Result<std::string> p = PathUnescape(path);
    ASSERT_TRUE(q.ok() && p.ok()) << in;
    EXPECT_EQ(*q, in);
    EXPECT_EQ(*p, in);
  }
  EXPECT_EQ(*QueryUnescape("a+b"), "a b");
  EXPECT_EQ(*PathUnescape("a+b"), "a+b");
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"%", R"(invalid URL escape "%")"},
      {"%a", R"(invalid URL escape "%a")"},
      {"%1", R"(invalid URL escape "%1")"},
      {"123%45%6", R"(invalid URL escape "%6")"},
      {"%zzzzz", R"(invalid URL escape "%zz")"},
      {"%\xff\xfe", R"(invalid URL escape "%\xff\xfe")"},
  };
  for (const auto& [in, want] : bad) {
    base::Result<std::string> q = QueryUnescape(in);
    ASSERT_FALSE(q.ok()) << in;
    EXPECT_EQ(q.status().message(), want);
  }
}

// Long and deeply nested inputs are handled iteratively.
TEST(UrlParseTest, LongInputs) {
  std::string dots = "http://h/";
  for (int i = 0; i < 100000; ++i) dots += "a/../";
  base::Result<Url> u = Parse(dots);
  ASSERT_TRUE(u.ok());
  Url empty;
  EXPECT_EQ(ResolveReference(*u, empty).String(), "http://h/");
  std::string query(200000, '&');
  EXPECT_TRUE(ParseQuery(query).empty());
}

}  // namespace
}  // namespace quorvel::url

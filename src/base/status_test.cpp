#include "base/status.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quorvel::base {
namespace {

TEST(StatusTest, WrapKeepsCauseAndKind) {
  Status cause = Status::Error("context canceled", ErrorKind::kCancelled);
  Status wrapped = Status::Wrap("read website response", cause);
  EXPECT_EQ(wrapped.message(), "read website response: context canceled");
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->message(), "context canceled");
  EXPECT_TRUE(wrapped.Is(ErrorKind::kCancelled));
  EXPECT_FALSE(Status().Is(ErrorKind::kCancelled));
  EXPECT_TRUE(Status().ok());
  EXPECT_EQ(Status().message(), "");
}

TEST(StatusTest, ResultCarriesValueOrError) {
  Result<int> good = 3;
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  Result<int> bad = Status::Error("boom");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message(), "boom");
}

TEST(LowerCauseTest, LowersTheFirstLetterButNotNames) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Could not resolve host: a.test", "could not resolve host: a.test"},
      {"Name or service not known", "name or service not known"},
      {"SSL certificate problem: self-signed certificate", "SSL certificate problem: self-signed certificate"},
      {"SSL: no alternative certificate subject name", "SSL: no alternative certificate subject name"},
      {"OpenSSL/3.0.19: error:0A00042E", "OpenSSL/3.0.19: error:0A00042E"},
      {"A", "a"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LowerCause(c.in), c.want) << c.in;
  EXPECT_EQ(ErrnoCause(ENOENT), "no such file or directory");
}

TEST(QuoteTest, Escapes) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"text/html; x", "\"text/html; x\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\n", "\"tab\\tnl\\n\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\\xff\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace quorvel::base

/*
 * Checks Load against the running system's C library: the filled pointers work, and both kinds of
 * failure name their cause.
 */
#include "dynlib/dynlib.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quorvel::dynlib {
namespace {

TEST(DynlibTest, FillsEveryEntryPoint) {
  size_t (*length)(const char*) = nullptr;
  int (*compare)(const char*, const char*) = nullptr;
  ASSERT_TRUE(Load("libc.so.6", {Entry("strlen", length), Entry("strcmp", compare)}).ok());
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("quorvel"), 7u);
  EXPECT_LT(compare("a", "b"), 0);
}

TEST(DynlibTest, NamesTheLibraryAndTheCause) {
  void (*fn)() = nullptr;
  base::Status missing_library = Load("libquorvel-missing.so.1", {Entry("f", fn)});
  ASSERT_FALSE(missing_library.ok());
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // loader's own wording open.
  EXPECT_EQ(missing_library.message().rfind("loading libquorvel-missing.so.1: ", 0), 0u)
      << missing_library.message();

  base::Status missing_symbol = Load("libc.so.6", {Entry("quorvel_no_such_function", fn)});
  ASSERT_FALSE(missing_symbol.ok());
  EXPECT_NE(missing_symbol.message().find("quorvel_no_such_function"), std::string::npos)
      << missing_symbol.message();
  // Both failures return before anything is stored in the slot.
  EXPECT_EQ(fn, nullptr);
}

}  // namespace
}  // namespace quorvel::dynlib

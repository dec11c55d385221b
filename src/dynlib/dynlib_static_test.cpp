/*
 * Checks the form of Load that copies linked functions into the slots: the filled pointers can be
 * called, and an entry without a function is named in the error. The library names are made up, as
 * nothing is opened.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dynlib/dynlib.h"

namespace quorvel::dynlib {
namespace {

TEST(DynlibStaticTest, FillsEveryEntryPointFromTheLinkedFunctions) {
  size_t (*length)(const char*) = nullptr;
  int (*compare)(const char*, const char*) = nullptr;
  ASSERT_TRUE(Load("libquorvel-test.so.1", {QUORVEL_DYNLIB_ENTRY(strlen, length),
                                            QUORVEL_DYNLIB_ENTRY(strcmp, compare)})
                  .ok());
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("quorvel"), 7u);
  EXPECT_LT(compare("a", "b"), 0);
}

TEST(DynlibStaticTest, NamesTheLibraryAndAnEntryPointWithoutAFunction) {
  size_t (*length)(const char*) = nullptr;
  void (*fn)() = nullptr;
  // Entry with two arguments leaves `linked` null, which is what makes the second symbol fail.
  base::Status status =
      Load("libquorvel.so.1", {QUORVEL_DYNLIB_ENTRY(strlen, length), Entry("quorvel_f", fn)});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "loading libquorvel.so.1: quorvel_f is not linked into this program");
  EXPECT_EQ(fn, nullptr);
}

}  // namespace
}  // namespace quorvel::dynlib

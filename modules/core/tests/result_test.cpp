/*
 * Pins down the error codes and the two forms of Result. A Result with a value type holds either
 * the value or an Error, and asking for the absent one throws. Result<void> has no value to hold,
 * so its error() can be read after success too and gives the default Error.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "kv/core/result.h"

using kv::core::Error;
using kv::core::Result;

TEST(ErrorTest, DefaultIsNoFailureAndBuildersCarryTheirCodes) {
  Error none;
  // A default Error has code 6, not 0, so testing the code against zero does not tell success from
  // failure.
  EXPECT_EQ(none.code, 6);
  EXPECT_TRUE(none.message.empty());

  EXPECT_EQ(kv::core::make_invalid_argument_error("bad"), (Error{1, "bad"}));
  EXPECT_EQ(kv::core::make_io_error("io"), (Error{3, "io"}));
  EXPECT_EQ(kv::core::make_parse_error("parse"), (Error{4, "parse"}));
}

TEST(ResultTest, VoidSuccessCarriesDefaultErrorAndFailureCarriesItsError) {
  Result<void> ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.error().code, 6);
  EXPECT_TRUE(ok.error().message.empty());

  Result<void> bad = kv::core::make_io_error("disk full");
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(static_cast<bool>(bad));
  EXPECT_EQ(bad.error(), (Error{3, "disk full"}));
}

TEST(ResultTest, HoldsExactlyOneAlternativeAndThrowsOnTheOther) {
  Result<std::string> value = std::string("msr1a");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "msr1a");
  EXPECT_EQ(value->size(), 5u);
  EXPECT_THROW((void)value.error(), std::bad_variant_access);

  Result<std::string> failed = kv::core::make_invalid_argument_error("no profile named 'x'");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "no profile named 'x'");
  EXPECT_THROW((void)failed.value(), std::bad_variant_access);

  // Moves the string out of the Result, which must not be read for its old content afterwards.
  std::string moved = std::move(value).value();
  EXPECT_EQ(moved, "msr1a");
}

// The record numbers of a conversion.
#include <gtest/gtest.h>

#include "convert/conversion.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

TEST(Conversion, RecordNumbersAreRoundedAndMustFitThirtyTwoBits) {
  EXPECT_EQ(rounded_record_number(1), 1);
  EXPECT_EQ(rounded_record_number(2147483647.0), 2147483647);
  EXPECT_EQ(raised_number([] { rounded_record_number(2147483648.0); }), 63);
}

}  // namespace
}  // namespace korvane::testing

#include <corvidex/value.h>

#include <gtest/gtest.h>

namespace cvx {
namespace {

TEST(NativeValue, RoundTripsEveryKind) {
  const Value v(ValueList{Value(), Value(true), Value(int64_t{1} << 40), Value(1.0), Value("ü"),
                          Value(ByteList({0, 255})), Value(std::vector<int32_t>{-1, 2}),
                          Value(ValueList{Value("nested")})});
  CvxValue* n = toNative(v);
  EXPECT_EQ(fromNative(*n, ExternalData::Copy), v);
  freeNative(n);
}

TEST(NativeValue, TextForms) {
  EXPECT_EQ(Value(ValueList{Value(7)}).toString(), "[7]");
  EXPECT_EQ(Value(ValueList{Value(1), Value("a"), Value(), Value(2.0), Value(false)}).toString(),
            "[1, a, null, 2.0, false]");
  EXPECT_EQ(Value(0.1).toString(), "0.1");
}

TEST(NativeValue, UnknownKindIsRefused) {
  CvxValue bad{};
  bad.type = static_cast<CvxValueType>(99);
  EXPECT_THROW(fromNative(bad, ExternalData::Copy), std::invalid_argument);
}

}  // namespace
}  // namespace cvx

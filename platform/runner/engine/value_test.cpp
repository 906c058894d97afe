/*
 * Checks the conversion between Value and the plain CvxValue tree, and the text form of values.
 * Good values go through toNative, back through fromNative and are released with freeNative.
 * Broken trees are built by hand, since toNative has no way to be asked for them, and fromNative
 * must throw std::invalid_argument for each.
 */
#include <corvidex/value.h>

#include <gtest/gtest.h>

namespace cvx {
namespace {

TEST(NativeValue, RoundTripsEveryKind) {
  // 1 << 40 does not fit in 32 bits and 0 and 255 are the ends of a byte, so a narrowed or
  // sign-changed copy would fail the comparison.
  const Value v(ValueList{Value(), Value(true), Value(int64_t{1} << 40), Value(1.0), Value("ü"),
                          Value(ByteList({0, 255})), Value(std::vector<int32_t>{-1, 2}),
                          Value(ValueList{Value("nested")})});
  CvxValue* n = toNative(v);
  EXPECT_EQ(fromNative(*n, ExternalData::Copy), v);
  freeNative(n);
}

TEST(NativeValue, TextForms) {
  EXPECT_EQ(Value(ValueList{Value(7)}).toString(), "[7]");
  // Strings stand without quotes, and 2.0 keeps its fraction so that it reads differently from the
  // integer 2.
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

namespace cvx {
namespace {

// A chain of one-item lists `depth` deep around a None, freed by freeNative.
CvxValue* chain(int depth) {
  CvxValue* inner = toNative(Value());
  for (int i = 0; i < depth; ++i) {
    auto* list = new CvxValue{};
    list->type = CvxValue_Array;
    list->value.as_array.length = 1;
    // Allocated with new[] and the node with new, to match the delete forms used when the tree is
    // freed.
    list->value.as_array.values = new CvxValue* [1] { inner };
    inner = list;
  }
  return inner;
}

TEST(NativeValue, DepthIsCappedAndMalformedListsAreRefused) {
  // The cap itself is still accepted: kMaxNativeDepth lists with the None below them.
  CvxValue* atCap = chain(kMaxNativeDepth);
  EXPECT_NO_THROW(fromNative(*atCap, ExternalData::Copy));
  freeNative(atCap);
  // 100,000 levels would overflow the stack of a walk without a cap.
  CvxValue* deep = chain(100000);
  EXPECT_THROW(fromNative(*deep, ExternalData::Copy), std::invalid_argument);
  // Freed level by level here: the tree is the test's own.
  while (deep) {
    // The child is read before its parent is deleted, as the parent holds the only pointer to it.
    CvxValue* next = deep->type == CvxValue_Array ? deep->value.as_array.values[0] : nullptr;
    if (deep->type == CvxValue_Array) {
      delete[] deep->value.as_array.values;
      delete deep;
    } else {
      // The innermost None came from toNative, so it goes back through freeNative and ends the
      // loop.
      freeNative(deep);
    }
    deep = next;
  }

  CvxValue negative{};
  negative.type = CvxValue_Array;
  negative.value.as_array.length = -1;
  EXPECT_THROW(fromNative(negative, ExternalData::Copy), std::invalid_argument);
  CvxValue noData{};
  noData.type = CvxValue_Uint8List;
  // The data pointer is still null from the {} above, so a length of 4 promises bytes that are not
  // there.
  noData.value.as_typed_data.length = 4;
  EXPECT_THROW(fromNative(noData, ExternalData::Copy), std::invalid_argument);
  noData.type = CvxValue_ExternalUint8List;
  EXPECT_THROW(fromNative(noData, ExternalData::Adopt), std::invalid_argument);
}

}  // namespace
}  // namespace cvx

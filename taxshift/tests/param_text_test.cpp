#include <gtest/gtest.h>

#include "taxshift/param_text.h"

namespace taxshift {
namespace {

TEST(DecodeParamText, TurnsEveryMarkBackExactCaseOnly) {
  struct Case {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"a&eq%b", "a=b"},
      {"x&lim%y&lim%z", "x;y;z"},
      {"&eq%&eq%&lim%", "==;"},
      {"&EQ%&Lim%", "&EQ%&Lim%"},  // marks are matched in exact case
      {"&eq;&lim", "&eq;&lim"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeParamText(c.text), c.decoded) << c.text;
}

TEST(ParamValue, FirstMatchingKeyWithValueIgnoringCase) {
  const std::string text =
      "10418.WSXXS.[YJFS_DM]=2;10418.WSXXS.[CYQYJB]=a&eq%b;empty=;empty=later;"
      "dup=first;DUP=second;semi=x&lim%y;noequals;last=tail";
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"10418.WSXXS.[YJFS_DM]", "2"},
      {"10418.wsxxs.[yjfs_dm]", "2"},  // keys ignore case
      {"10418.WSXXS.[CYQYJB]", "a=b"},
      {"empty", "later"},  // an empty value does not count as a match
      {"dup", "first"},
      {"semi", "x;y"},
      {"last", "tail"},  // the item after the last ";"
      {"noequals", ""},
      {"missing", ""},
      {"10418.WSXXS.[YJFS", ""},  // whole keys only
  };
  for (const Case& c : cases) EXPECT_EQ(ParamValue(text, c.key), c.value) << c.key;
}

TEST(ParamValue, ValueKeepsLaterEqualsSigns) {
  EXPECT_EQ(ParamValue("k=a=b;x=1", "k"), "a=b");
  EXPECT_EQ(ParamValue("", "k"), "");
  EXPECT_EQ(ParamValue("k=v", ""), "");
}

}  // namespace
}  // namespace taxshift

#include "rules/preparedrule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sandbox.h"

namespace UQ {
namespace {

using UQ::Test::ToUtf16;
using UQ::Test::ToUtf8;

const char* FunctionName(BuiltinFunction function) {
  switch (function) {
    case BuiltinFunction::kSignatur:
      return "Signatur";
    case BuiltinFunction::kSignaturMS:
      return "SignaturMS";
    case BuiltinFunction::kFileName:
      return "FileName";
    case BuiltinFunction::kFilePath:
      return "FilePath";
  }
  return "?";
}

// "alias=Function(arg,arg) ..." in bindings() order; a FilePath argument
// shows its test as "%" (expanded when matched) or its lowered text.
std::string Describe(const PreparedRule& rule) {
  std::string text;
  for (const PreparedBinding& binding : rule.bindings()) {
    if (!text.empty()) text += " ";
    text += ToUtf8(binding.alias) + "=" + FunctionName(binding.function) + "(";
    for (size_t i = 0; i < binding.arguments.size(); ++i) {
      if (i > 0) text += ",";
      text += "[" + ToUtf8(binding.arguments[i]) + "]";
      if (binding.function == BuiltinFunction::kFilePath) {
        const PathTest& test = binding.pathTests.at(i);
        text += test.expand ? "%" : ":" + ToUtf8(test.lowered);
      }
    }
    text += ")";
  }
  return text;
}

PreparedRule Prepare(const std::vector<std::string>& funcs, const std::string& exp = "a") {
  std::vector<std::u16string> texts;
  for (const std::string& func : funcs) texts.push_back(ToUtf16(func));
  return PreparedRule(ToUtf16(exp), texts);
}

TEST(PreparedRuleTest, Bindings_SplitTrimFoldAndSkipAsTheAliasTable) {
  struct Case {
    std::vector<std::string> funcs;
    std::string bindings;
  };
  const Case cases[] = {
      {{" A | filename |  Setup.exe  |x"}, "a=FileName([Setup.exe],[x])"},
      // Empty pieces between bars stay; a final "|" adds no empty piece.
      {{"s|Signatur||B|"}, "s=Signatur([],[B])"},
      {{"s|SignaturMS"}, "s=SignaturMS()"},
      {{"s|SIGNATURMS|ignored"}, "s=SignaturMS([ignored])"},
      // Fewer than two pieces, an empty alias or function, a function that
      // is not built in: nothing is bound.
      {{"", "s", "s|", "|FileName|x", "s| |x", "q|FileSize|10", "q|Signatur MS"}, ""},
      // The last text that binds an alias counts; one that binds nothing
      // leaves the earlier binding.
      {{"x|FileName|a.exe", "X|FilePath|temp", "x|FileSize|1"}, "x=FilePath([temp]:temp)"},
      // A FilePath argument holding "%" is expanded at match time; the others
      // are lowered once; case is kept in the arguments themselves.
      {{"p|FilePath|%WINDIR%\\Temp|\\TEMP\\|"}, "p=FilePath([%WINDIR%\\Temp]%,[\\TEMP\\]:\\temp\\)"},
      {{"p|FilePath||x"}, "p=FilePath([]:,[x]:x)"},
      // Ordered by alias, whatever the document order.
      {{"b|SignaturMS", "a_|SignaturMS", "ab|SignaturMS", "A|SignaturMS"},
       "a=SignaturMS() a_=SignaturMS() ab=SignaturMS() b=SignaturMS()"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(Prepare(c.funcs)), c.bindings) << (c.funcs.empty() ? "" : c.funcs[0]);
  }
}

TEST(PreparedRuleTest, Expression_TrimmedOfTheFourTrimUnitsOnly) {
  EXPECT_EQ(Prepare({"a|SignaturMS"}, " \t\r\n a && b \n").expression(), u"a && b");
  EXPECT_EQ(Prepare({"a|SignaturMS"}, "\v a \f").expression(), u"\v a \f");
  EXPECT_EQ(Prepare({"a|SignaturMS"}, "   ").expression(), u"");
}

// Find folds the identifier (C locale) and searches the ordered aliases;
// aliases that share prefixes, differ in length or hold non-letters must not
// answer for one another.
TEST(PreparedRuleTest, Find_FoldsTheIdentifier_ExactAliasOnly) {
  std::vector<std::string> funcs;
  for (const char* alias : {"b", "a", "ab", "abc", "a_", "a1", "z9", "\xC3\x89t\xC3\xA9", "Mixed"}) {
    funcs.push_back(std::string(alias) + "|SignaturMS");
  }
  const PreparedRule rule = Prepare(funcs);
  struct Case {
    std::string identifier;
    std::string found;  // the alias found, or "" for none
  };
  const Case cases[] = {
      {"a", "a"},
      {"A", "a"},
      {"AB", "ab"},
      {"aBc", "abc"},
      {"abcd", ""},
      {"a_", "a_"},
      {"A1", "a1"},
      {"Z9", "z9"},
      {"z", ""},
      {"", ""},
      {"c", ""},
      {"MIXED", "mixed"},
      {"mixe", ""},
      {"b", "b"},
      {"ba", ""},
      {"0", ""},
      {"_", ""},
      {"\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // ASCII folded, the rest compared as is
      {"\xC3\xA9t\xC3\xA9", ""},
  };
  for (const Case& c : cases) {
    const size_t index = rule.Find(ToUtf16(c.identifier));
    const std::string found = index == PreparedRule::kNotBound ? "" : ToUtf8(rule.bindings().at(index).alias);
    EXPECT_EQ(found, c.found) << c.identifier;
  }
  EXPECT_EQ(Prepare({}).Find(u"a"), PreparedRule::kNotBound);
}

}  // namespace
}  // namespace UQ

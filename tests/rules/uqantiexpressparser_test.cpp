#include "rules/uqantiexpressparser.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "rules/failing_new.h"
#include "support/log_capture.h"

namespace UQ {
namespace {

// Knows a, c, ab, a_1 and 9x as true and b as false; every other identifier
// fails. Records every call in order.
struct Variables {
  std::map<std::u16string, bool> known{{u"a", true},  {u"b", false},  {u"c", true},
                                       {u"ab", true}, {u"a_1", true}, {u"9x", true}};
  std::vector<std::u16string> calls;

  static bool Resolve(const std::u16string& identifier, void* context, uint32_t* value) {
    Variables* self = static_cast<Variables*>(context);
    EXPECT_EQ(*value, 0u) << "the value is zeroed before each call";
    self->calls.push_back(identifier);
    const auto found = self->known.find(identifier);
    if (found == self->known.end()) return false;
    *value = found->second ? 7 : 0;  // any non-zero value is true
    return true;
  }
};

std::u16string ToWide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
std::string ToNarrow(const std::u16string& ascii) {
  std::string out;
  for (char16_t c : ascii) out += c < 128 ? char(c) : '?';
  return out;
}

struct Evaluation {
  bool result;
  bool ok;
  std::vector<std::u16string> calls;
  std::u16string trace;
};

Evaluation Evaluate(const std::u16string& expression) {
  Variables variables;
  UQAntiExpressParser parser(&Variables::Resolve, &variables);
  bool result = true;
  const Status parsed = parser.Parse(expression, &result);
  return Evaluation{result, parsed.ok(), variables.calls, parser.trace()};
}

struct Case {
  std::u16string expression;
  bool result;
  bool ok;
  std::vector<std::u16string> calls;
  std::u16string trace;
};

TEST(UQAntiExpressParserTest, Parse_EvaluationTable) {
  const Case cases[] = {
      {u"a", true, true, {u"a"}, u"√"},
      {u"b && a", false, true, {u"b"}, u"× && a"},
      {u"a || b", true, true, {u"a"}, u"√ || b"},
      {u"b && a || c", false, true, {u"b"}, u"× && a || c"},
      {u"(b && a) || c", true, true, {u"b", u"c"}, u"(× && a) || √"},
      {u"x || b", false, true, {u"x", u"b"}, u"？ || ×"},
      {u"x && a", true, true, {u"x", u"a"}, u"？ && √"},
      {u"x", false, false, {u"x"}, u"？"},
      {u"!b", true, true, {u"b"}, u"!×"},
      {u"!!a", true, true, {u"a"}, u"!!√"},
      {u"!x", false, false, {u"x"}, u"!？"},
      {u"a c", true, true, {u"a"}, u"√ c"},
      {u"a )", true, true, {u"a"}, u"√ )"},
      {u"(a", false, false, {u"a"}, u"(√"},
      {u"a!", false, false, {}, u"a!"},
      {u"a&c", false, false, {}, u"a&c"},
      {u"a&&c", true, true, {u"a", u"c"}, u"√&&√"},  // "&&" ends the identifier and is read next
      {u"b||c", true, true, {u"b", u"c"}, u"×||√"},
      {u"ab || a", true, true, {u"ab"}, u"√ || a"},
      {u"a && ab", true, true, {u"a", u"ab"}, u"√ && √b"},
      // Precedence and grouping beyond the basic rows.
      {u"b || a && c", true, true, {u"b", u"a", u"c"}, u"× || √ && √"},
      {u"!(b || b)", true, true, {u"b", u"b"}, u"!(× || ×)"},
      {u"(a && (b || c)) && b", false, true, {u"a", u"b", u"c", u"b"}, u"(√ && (× || √)) && ×"},
      // A cut-short group is skipped to its ")" and the chain goes on.
      {u"(b && (a || c)) || c", true, true, {u"b", u"c"}, u"(× && (a || √)) || √"},
      // A failed callback is asked again at every occurrence reached.
      {u"x || x || a", true, true, {u"x", u"x", u"a"}, u"？ || ？ || √"},
      // White space, identifier characters and characters that fail.
      {u" \t a \r\n&&\v\fc ", true, true, {u"a", u"c"}, u" \t √ \r\n&&\v\f√ "},
      {u"a_1 && 9x", true, true, {u"a_1", u"9x"}, u"√ && √"},
      {u"a.b", false, false, {}, u"a.b"},
      {u"b || a.b", false, true, {u"b"}, u"× || a.×"},  // plain substring rewrite
      {u"\u00E9", false, false, {}, u"\u00E9"},
      {u"a | c", true, true, {u"a"}, u"√ | c"},
      {u"b || (", false, true, {u"b"}, u"× || ("},
      {u"&& a", true, true, {u"a"}, u"&& √"},  // the missing operand is passed over
      {u"a(", false, false, {}, u"a("},        // "(" after an identifier loses it
      {u"   ", false, false, {}, u"   "},
  };
  for (const Case& c : cases) {
    const std::string label = std::string("expression #") + std::to_string(&c - cases);
    // Once with no record written, once with the record that shows the trace.
    for (bool recorded : {false, true}) {
      std::unique_ptr<UQ::Test::LogCapture> capture;
      if (recorded) capture.reset(new UQ::Test::LogCapture(LogLevelInfo));
      const Evaluation e = Evaluate(c.expression);
      EXPECT_EQ(e.result, c.result) << label;
      EXPECT_EQ(e.ok, c.ok) << label;
      EXPECT_EQ(e.calls, c.calls) << label;
      EXPECT_EQ(e.trace, c.trace) << label;
      if (!recorded) continue;
      const auto records = capture->Records();
      ASSERT_EQ(records.size(), 1u) << label;
      EXPECT_EQ(records[0].message, u"子规则：" + c.expression + u" --> " + c.trace + u" --> " +
                                        (!c.ok      ? u"\uFF1F\u00D7"
                                         : c.result ? u"\u221A"
                                                    : u"\u00D7"))
          << label;
    }
  }
}

// The trace as a rewrite of the whole trace per identifier evaluated gives
// it: every occurrence of the identifier's text, as a plain substring, from
// the left, continuing after each mark.
std::u16string ReplayedTrace(std::u16string trace, const std::vector<std::u16string>& calls,
                             const std::map<std::u16string, bool>& known) {
  for (const std::u16string& identifier : calls) {
    const auto found = known.find(identifier);
    const char16_t mark = found == known.end() ? u'\uFF1F' : found->second ? u'\u221A' : u'\u00D7';
    for (size_t at = trace.find(identifier); at != std::u16string::npos;
         at = trace.find(identifier, at + 1)) {
      trace.replace(at, identifier.size(), 1, mark);
    }
  }
  return trace;
}

// Random expressions over identifiers that overlap as substrings, with
// repeats and runs of one letter: the trace, whether built for the record or
// asked for afterwards, is the rewrite's.
TEST(UQAntiExpressParserTest, Parse_RandomExpressions_TraceAndRecordAsTheRewritePerIdentifier) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::vector<std::u16string> names = {u"a",   u"b",   u"c", u"ab", u"ba",  u"aa",   u"aaa",
                                             u"aab", u"a_1", u"x", u"xa", u"bab", u"abab", u"q"};
  const std::vector<std::u16string> joins = {u" || ", u" && ", u"||", u"&&", u" ", u" || !", u" && ("};
  for (int round = 0; round < 2000; ++round) {
    std::u16string expression;
    const size_t terms = 1 + random() % 12;
    for (size_t t = 0; t < terms; ++t) {
      if (t > 0) expression += joins[random() % joins.size()];
      if (random() % 5 == 0) expression += u"(";
      expression += names[random() % names.size()];
      if (random() % 5 == 0) expression += u")";
    }
    Variables variables;
    variables.known.clear();
    for (const std::u16string& name : names) {
      if (random() % 4 != 0) variables.known[name] = random() % 2 == 0;
    }
    const bool recorded = round % 2 == 1;
    std::unique_ptr<UQ::Test::LogCapture> capture;
    if (recorded) capture.reset(new UQ::Test::LogCapture(LogLevelInfo));
    UQAntiExpressParser parser(&Variables::Resolve, &variables);
    bool result = false;
    const Status parsed = parser.Parse(expression, &result);
    const std::u16string expected = ReplayedTrace(expression, variables.calls, variables.known);
    ASSERT_EQ(parser.trace(), expected) << ToNarrow(expression);
    if (!recorded) continue;
    const auto records = capture->Records();
    ASSERT_EQ(records.size(), 1u);
    const std::u16string outcome = !parsed.ok() ? u"\uFF1F\u00D7" : result ? u"\u221A" : u"\u00D7";
    ASSERT_EQ(records[0].message, u"子规则：" + expression + u" --> " + expected + u" --> " + outcome);
  }
}

// A long chain of distinct identifiers that are substrings of one another,
// and a long run of one letter with ever shorter identifiers of that letter.
TEST(UQAntiExpressParserTest, Parse_LongExpressions_TraceAsTheRewritePerIdentifier) {
  std::u16string chain;
  for (int i = 0; i < 3000; ++i) chain += (i > 0 ? u" || v" : u"v") + ToWide(std::to_string(i % 1500));
  std::u16string run = std::u16string(600, u'a');
  for (int n = 40; n >= 1; --n) run += u" || " + std::u16string(size_t(n), u'a');
  for (const std::u16string& expression : {chain, run}) {
    Variables variables;
    variables.known.clear();
    UQAntiExpressParser parser(&Variables::Resolve, &variables);
    bool holds = true;
    EXPECT_TRUE(parser.Parse(expression, &holds).corruption());  // no identifier is known
    EXPECT_FALSE(holds);
    EXPECT_EQ(parser.trace(), ReplayedTrace(expression, variables.calls, variables.known));
  }
}

TEST(UQAntiExpressParserTest, Parse_LogsExpressionTraceAndOutcome) {
  struct Row {
    std::u16string expression;
    std::u16string message;
  };
  const Row rows[] = {
      {u"a", u"子规则：a --> √ --> √"},
      {u"b", u"子规则：b --> × --> ×"},
      {u"x", u"子规则：x --> ？ --> ？×"},
      {u"  ", u"子规则：   -->    --> ？×"},
  };
  for (const Row& row : rows) {
    UQ::Test::LogCapture capture;
    Evaluate(row.expression);
    const auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevelInfo);
    EXPECT_EQ(records[0].function, u"UQ::UQAntiExpressParser::Parse");
    EXPECT_EQ(records[0].line, 51);
    EXPECT_EQ(records[0].message, row.message);
  }
}

TEST(UQAntiExpressParserTest, Parse_EmptyExpressionOrNoCallback_WarnsAndEvaluatesNothing) {
  const std::u16string warning = u"表达式解析的变量回调函数指针为NULL，或逻辑表达式为空";
  UQ::Test::LogCapture capture;
  Variables variables;
  UQAntiExpressParser parser(&Variables::Resolve, &variables);
  bool holds = true;
  EXPECT_EQ(parser.Parse(u"", &holds).code(), Status::Code::kFailed);
  EXPECT_FALSE(holds);
  UQAntiExpressParser noCallback(nullptr, &variables);
  holds = true;
  EXPECT_EQ(noCallback.Parse(u"a", &holds).code(), Status::Code::kFailed);
  EXPECT_FALSE(holds);
  EXPECT_TRUE(variables.calls.empty());
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 2u);  // no info record for either
  for (const auto& record : records) {
    EXPECT_EQ(record.level, LogLevelWarning);
    EXPECT_EQ(record.line, 35);
    EXPECT_EQ(record.function, u"UQ::UQAntiExpressParser::Parse");
    EXPECT_EQ(record.message, warning);
  }
}

TEST(UQAntiExpressParserTest, Parse_ReusedObject_StartsAfresh) {
  Variables variables;
  UQAntiExpressParser parser(&Variables::Resolve, &variables);
  bool holds = true;
  EXPECT_TRUE(parser.Parse(u"(a", &holds).corruption());
  EXPECT_FALSE(holds);
  EXPECT_TRUE(parser.Parse(u"c", &holds).ok());
  EXPECT_TRUE(holds);
  EXPECT_EQ(parser.trace(), u"√");
}

std::u16string Repeat(const std::u16string& unit, size_t count) {
  std::u16string text;
  for (size_t i = 0; i < count; ++i) text += unit;
  return text;
}

TEST(UQAntiExpressParserTest, Parse_NestingAtBound_Evaluates) {
  const size_t n = UQAntiExpressParser::kMaxNesting;
  Evaluation e = Evaluate(Repeat(u"!", n) + u"a");  // even count: true
  EXPECT_TRUE(e.result);
  EXPECT_TRUE(e.ok);
  e = Evaluate(Repeat(u"(", n) + u"b" + Repeat(u")", n));
  EXPECT_TRUE(e.ok);
  EXPECT_FALSE(e.result);
  EXPECT_EQ(e.calls, std::vector<std::u16string>{u"b"});
}

TEST(UQAntiExpressParserTest, Parse_NestingBeyondBound_FailsThatOperandOnly) {
  const size_t n = UQAntiExpressParser::kMaxNesting + 1;
  Evaluation e = Evaluate(Repeat(u"!", n) + u"a");
  EXPECT_FALSE(e.ok);
  EXPECT_TRUE(e.calls.empty());
  // The too-deep group is skipped to its matching ")" and the chain goes on.
  e = Evaluate(Repeat(u"(", n) + u"a" + Repeat(u")", n) + u" || c");
  EXPECT_TRUE(e.ok);
  EXPECT_TRUE(e.result);
  EXPECT_EQ(e.calls, std::vector<std::u16string>{u"c"});
}

TEST(UQAntiExpressParserTest, Parse_HostileNesting_FailsWithoutExhaustingTheStack) {
  for (const char16_t* unit : {u"(", u"!", u"!(", u"(!"}) {
    const Evaluation e = Evaluate(Repeat(unit, 100000) + u"a");
    EXPECT_FALSE(e.result);
    EXPECT_FALSE(e.ok);
  }
}

// Resolves identifiers that start with "known" or "armed" as true, others
// fail; an "armed..." one makes every allocation of this thread fail from
// then on, so that what follows its evaluation runs out of memory.
bool ResolveAndArm(const std::u16string& identifier, void*, uint32_t* value) {
  const bool armed = identifier.compare(0, 5, u"armed") == 0;
  if (!armed && identifier.compare(0, 5, u"known") != 0) return false;
  *value = 1;
  if (armed) UQ::Test::FailAllocationsOnThisThread(true);
  return true;
}

TEST(UQAntiExpressParserTest, Parse_NoMemoryForTheTrace_ResultStandsWithoutTraceOrRecord) {
  if (!UQ::Test::FailingNewActive()) GTEST_SKIP() << "the sanitizers' operator new cannot be made to fail";
  struct Row {
    std::u16string expression;
    bool result;
  };
  // Identifiers longer than a string's inline room, so that copying one
  // allocates.
  const Row rows[] = {
      {u"armed_identifier_one", true},
      {u"known_identifier_one && armed_identifier_two", true},
      {u"armed_identifier_one || known_identifier_two", true},
      {u"!armed_identifier_one", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ToNarrow(row.expression));
    UQ::Test::LogCapture capture;  // the info record is wanted, so the trace would be built
    UQAntiExpressParser parser(&ResolveAndArm, nullptr);
    bool result = !row.result;
    const Status parsed = parser.Parse(row.expression, &result);
    UQ::Test::FailAllocationsOnThisThread(false);
    EXPECT_EQ(result, row.result);
    EXPECT_TRUE(parsed.ok());
    EXPECT_EQ(capture.Count(), 0u);
    EXPECT_THROW(parser.trace(), std::bad_alloc);
  }
}

// Memory that runs out while an identifier is read (the second one is longer
// than the first, so its text needs a bigger buffer) stops the evaluation:
// the parse reports it as such, not as an expression that is not ok.
TEST(UQAntiExpressParserTest, Parse_NoMemoryWhileEvaluating_ReportsOutOfMemoryAndDoesNotHold) {
  if (!UQ::Test::FailingNewActive()) GTEST_SKIP() << "the sanitizers' operator new cannot be made to fail";
  UQAntiExpressParser parser(&ResolveAndArm, nullptr);
  bool holds = true;
  const Status parsed = parser.Parse(u"armed_identifier_one && known_identifier_that_is_longer", &holds);
  UQ::Test::FailAllocationsOnThisThread(false);
  EXPECT_TRUE(parsed.outOfMemory());
  EXPECT_FALSE(holds);
}

}  // namespace
}  // namespace UQ

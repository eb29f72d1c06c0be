/*
 * Checks what LoadRules makes of a rule file: which items enter the black list, the white list and
 * the rules, which are dropped, and what is logged about them. The tests write a document or raw
 * bytes into a sandbox, load the file and read the outcome through md5Lists() and rules(), without
 * matching anything. A refused item does not make the load fail, so the captured error records are
 * needed to tell a logged refusal from a silent skip. A load that succeeds replaces all three
 * lists, while one that fails leaves them as they were.
 */
#include "rules/uqantihbruleimpl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_scan_file_info.h"
#include "support/log_capture.h"
#include "support/rule_document.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using UQ::Test::RuleDocument;
using UQ::Test::XmlAttributes;
using Section = RuleDocument::Section;

// One digest is written in lower case and the other in upper, so the lookups also cover both
// spellings.
const std::string kMd5A = "0123456789abcdef0123456789abcdef";
const std::string kMd5B = "FEDCBA9876543210FEDCBA9876543210";
const std::u16string kListMessage = u"读取到一条错误的名单数据,将被忽略，MD5为：%s";

// The text logged for a refused list item. The digest follows as written in the document, so it is
// empty for a white item that has none.
std::u16string ListMessage(const std::u16string& md5) {
  return u"读取到一条错误的名单数据,将被忽略，MD5为：" + md5;
}

// The capture lives as long as the test, so a test that loads several files clears it before a
// load whose records it wants to count.
class UQAntiHBRuleImplLoadTest : public ::testing::Test {
 protected:
  // Loads `xml` wrapped in a valid container into `rules_`.
  void LoadXml(const std::string& xml) { LoadBytes(UQ::Test::EncodeRuleFile(xml)); }
  // Meant for files that must load. Tests of broken files call LoadRules themselves, because the
  // ASSERT here would report their expected failure.
  void LoadBytes(const std::string& bytes) {
    sandbox_.WriteFile("BC01.data", bytes);
    ASSERT_TRUE(rules_.LoadRules(sandbox_.WinPath("BC01.data")).ok());
  }
  bool Empty() const { return Empty(rules_); }
  // Takes the set as an argument so that a set other than the fixture's can be checked as well.
  static bool Empty(const UQAntiHBRuleImpl& rules) {
    return rules.md5Lists().blackCount() == 0 && rules.md5Lists().whiteCount() == 0 && rules.rules().empty();
  }
  // The lists' entry for the digest that `hex` spells; `found` false when
  // neither list holds it.
  struct Entry {
    bool found = false;
    Md5Index::Hit hit;
  };
  // The text is turned into digest bytes before the lookup, so the case of the letters in hex
  // plays no part. The hit means something just when found is true.
  Entry Find(const std::string& hex) const {
    Entry entry;
    const UQ::Test::Digest digest = UQ::Test::DigestFromHex(hex);
    entry.found = rules_.md5Lists().Find(digest.data(), &entry.hit);
    return entry;
  }
  // The comparison yields 0 or 1, so the sum is the number of error records since the last Clear.
  size_t ErrorRecords() const {
    size_t n = 0;
    for (const auto& r : capture_.Records()) n += r.level == LogLevelError;
    return n;
  }

  UQ::Test::Sandbox sandbox_;
  UQ::Test::LogCapture capture_{LogLevelError};
  UQAntiHBRuleImpl rules_;
};

TEST_F(UQAntiHBRuleImplLoadTest, BlackItem_VerdictTable) {
  // The category decides what is kept. Category 1 drops both levels and the name. Category 2 keeps
  // rsk and needs a name of 1 to 31 units, so 32 letters or none are refused. Category 3 keeps
  // dan, and its name may be absent or 100 letters long. A level out of range, such as rsk 5 or
  // dan 7, becomes 0 without the item being refused.
  struct Case {
    XmlAttributes verdict;  // sec, dan, rsk, name as written
    bool accepted;
    uint16_t sec, dan, rsk;
    std::u16string name;
  };
  const std::string name31(31, 'n'), name32(32, 'n'), name100(100, 'n');
  // For the rows on number reading: 65537 is 0x10001, whose low 16 bits are 1, and -65535 is
  // 0xFFFF0001, which gives 1 as well. 65538 leaves 2 in the same way. Text after the digits is
  // ignored, so "2abc" reads as 2, while "x3" reads as 0 and is refused.
  const Case cases[] = {
      {{{"sec", "1"}, {"dan", "2"}, {"rsk", "3"}, {"name", "W"}}, true, 1, 0, 0, u""},
      {{{"sec", "2"}, {"dan", "2"}, {"rsk", "3"}, {"name", "Risk.Tool"}}, true, 2, 0, 3, u"Risk.Tool"},
      {{{"sec", "2"}, {"rsk", "5"}, {"name", "Risk.Tool1"}}, true, 2, 0, 0, u"Risk.Tool1"},
      {{{"sec", "2"}, {"rsk", "1"}, {"name", name31}}, true, 2, 0, 1, std::u16string(31, u'n')},
      {{{"sec", "2"}, {"rsk", "1"}, {"name", name32}}, false, 0, 0, 0, u""},
      {{{"sec", "2"}, {"rsk", "1"}}, false, 0, 0, 0, u""},
      {{{"sec", "3"}, {"dan", "2"}, {"rsk", "3"}, {"name", "Trojan.X"}}, true, 3, 2, 0, u"Trojan.X"},
      {{{"sec", "3"}, {"dan", "7"}}, true, 3, 0, 0, u""},
      {{{"sec", "3"}, {"dan", "1"}, {"name", name100}}, true, 3, 1, 0, std::u16string(100, u'n')},
      {{{"sec", "4"}, {"name", "X"}}, false, 0, 0, 0, u""},
      {{{"sec", "0"}, {"name", "X"}}, false, 0, 0, 0, u""},
      {{{"name", "X"}}, false, 0, 0, 0, u""},  // missing "sec" reads as 0
      // atoi, then the low 16 bits.
      {{{"sec", "65537"}}, true, 1, 0, 0, u""},
      {{{"sec", "2abc"}, {"rsk", "2"}, {"name", "R"}}, true, 2, 0, 2, u"R"},
      {{{"sec", " 3"}, {"dan", "+1"}}, true, 3, 1, 0, u""},
      {{{"sec", "-65535"}}, true, 1, 0, 0, u""},
      {{{"sec", "3"}, {"dan", "65538"}}, true, 3, 2, 0, u""},
      {{{"sec", "99999999999"}}, false, 0, 0, 0, u""},  // saturates to 0x7FFFFFFF: low bits 0xFFFF
      {{{"sec", "x3"}}, false, 0, 0, 0, u""},
  };
  for (const Case& c : cases) {
    const std::string label = "case #" + std::to_string(&c - cases);
    XmlAttributes attributes{{"md5", kMd5A}};
    attributes.insert(attributes.end(), c.verdict.begin(), c.verdict.end());
    // Clears the records of the previous case, which used the same digest and would otherwise
    // satisfy the check for the message.
    capture_.Clear();
    LoadXml(RuleDocument().AddBlack(attributes).Text());
    // The load itself has succeeded, as LoadXml asserts. The refusal shows in the empty list and
    // in the message that names the digest.
    if (!c.accepted) {
      EXPECT_EQ(rules_.md5Lists().blackCount(), 0u) << label;
      EXPECT_FALSE(Find(kMd5A).found) << label;
      EXPECT_TRUE(capture_.Has(LogLevelError, u"UQ::UQAntiHBRuleImpl::ReadBlackList", 288,
                               ListMessage(UQ::Test::ToUtf16(kMd5A))))
          << label;
      continue;
    }
    ASSERT_EQ(rules_.md5Lists().blackCount(), 1u) << label;
    const Entry e = Find(kMd5A);
    ASSERT_TRUE(e.found && e.hit.black) << label;
    EXPECT_FALSE(e.hit.white) << label;
    EXPECT_EQ(e.hit.verdict.sec, c.sec) << label;
    EXPECT_EQ(e.hit.verdict.dan, c.dan) << label;
    EXPECT_EQ(e.hit.verdict.rsk, c.rsk) << label;
    EXPECT_EQ(std::u16string(e.hit.verdict.name), c.name) << label;
    EXPECT_EQ(ErrorRecords(), 0u) << label;
  }
}

TEST_F(UQAntiHBRuleImplLoadTest, ListItems_Md5LengthsAndMissingAttributes) {
  const std::string md5With31 = kMd5A.substr(1);
  // Of the black items the two with digest B stay, and of the white ones the two with digest A.
  // The 31-digit text is refused in both lists. An item without md5 is treated differently: the
  // black list skips it silently, the white list logs it with an empty digest.
  LoadXml(RuleDocument()
              .AddBlack({{"md5", kMd5B}, {"sec", "3"}, {"name", "Trojan.X"}})
              .AddBlack({{"md5", md5With31}, {"sec", "3"}})
              .AddBlack({{"sec", "3"}})                  // no md5: skipped silently
              .AddBlack({{"md5", kMd5B}, {"sec", "1"}})  // duplicates are kept
              .AddWhite({{"md5", kMd5A}})
              .AddWhite({{"md5", md5With31}})
              .AddWhite({{"name", "no md5"}})
              .AddWhite({{"md5", kMd5A}})
              .Text());
  EXPECT_EQ(rules_.md5Lists().blackCount(), 2u);
  EXPECT_EQ(rules_.md5Lists().whiteCount(), 2u);
  EXPECT_EQ(rules_.md5Lists().size(), 2u);  // one entry per digest
  const Entry b = Find(kMd5B);              // written in upper case
  ASSERT_TRUE(b.found && b.hit.black);
  EXPECT_EQ(b.hit.verdict.sec, 3u);  // the first of the duplicates
  EXPECT_EQ(std::u16string(b.hit.verdict.name), u"Trojan.X");
  EXPECT_FALSE(b.hit.white);
  const Entry a = Find(kMd5A);
  EXPECT_TRUE(a.found && a.hit.white && !a.hit.black);

  const std::u16string shortMd5 = UQ::Test::ToUtf16(md5With31);
  EXPECT_TRUE(
      capture_.Has(LogLevelError, u"UQ::UQAntiHBRuleImpl::ReadBlackList", 288, ListMessage(shortMd5)));
  EXPECT_TRUE(
      capture_.Has(LogLevelError, u"UQ::UQAntiHBRuleImpl::ReadWhiteList", 252, ListMessage(shortMd5)));
  EXPECT_TRUE(capture_.Has(LogLevelError, u"UQ::UQAntiHBRuleImpl::ReadWhiteList", 252, ListMessage(u"")));
  // The three are the short digest in the black list, the same in the white list, and the white
  // item without md5.
  EXPECT_EQ(ErrorRecords(), 3u);
}

TEST_F(UQAntiHBRuleImplLoadTest, RuleItems_StoredAsReadOrSkipped) {
  // Just the first and last rules are kept. Items that lack an expression or a usable function are
  // skipped without a word, whereas the two with a bad verdict, a risk without a name and category
  // 5, are logged.
  LoadXml(RuleDocument()
              .AddRule({{"exp", " a && b "}, {"sec", "2"}, {"rsk", "9"}, {"name", "Risk"}},
                       {"a|FileName|x.exe", "", "b|Signatur|S"})
              .AddRule({{"sec", "3"}}, {"a|FileName|x.exe"})                // no exp: silent
              .AddRule({{"exp", ""}, {"sec", "3"}}, {"a|FileName|x.exe"})   // empty exp: silent
              .AddRule({{"exp", "a"}, {"sec", "3"}}, {""})                  // only an empty Func: silent
              .AddRule({{"exp", "a"}, {"sec", "3"}}, {})                    // no Func: silent
              .AddRule({{"exp", "a"}, {"sec", "2"}}, {"a|FileName|x.exe"})  // risk without name
              .AddRule({{"exp", "a"}, {"sec", "5"}, {"name", "N"}}, {"a|FileName|x.exe"})
              .AddRule({{"exp", "q"}, {"sec", "1"}, {"dan", "2"}, {"name", "kept"}}, {"q|SignaturMS"})
              .Text());
  ASSERT_EQ(rules_.rules().size(), 2u);
  const RuleRecord& first = rules_.rules()[0];
  // The blanks round the expression survive the load, so trimming is left to the code that
  // evaluates it.
  EXPECT_EQ(first.exp, u" a && b ");
  EXPECT_EQ(first.sec, 2u);
  EXPECT_EQ(first.rsk, 9u);  // rules keep the values as read
  EXPECT_EQ(first.name, u"Risk");
  // The empty function text between the two is left out, and the others keep their order.
  EXPECT_EQ(first.funcs, (std::vector<std::u16string>{u"a|FileName|x.exe", u"b|Signatur|S"}));
  const RuleRecord& second = rules_.rules()[1];
  EXPECT_EQ(second.sec, 1u);
  EXPECT_EQ(second.dan, 2u);
  EXPECT_EQ(second.name, u"kept");

  const std::u16string message = u"读取到一条错误的规则数据,将被忽略";
  EXPECT_TRUE(capture_.Has(LogLevelError, u"UQ::UQAntiHBRuleImpl::ReadRule", 224, message));
  EXPECT_EQ(ErrorRecords(), 2u);
}

TEST_F(UQAntiHBRuleImplLoadTest, SectionOrder_DoesNotMatter) {
  RuleDocument document;
  document.AddRule({{"exp", "a"}, {"sec", "3"}}, {"a|SignaturMS"})
      .AddBlack({{"md5", kMd5A}, {"sec", "3"}})
      .AddWhite({{"md5", kMd5B}});
  LoadXml(document.Text());
  // Keeps the counts of the first load, since the second one overwrites the lists they come from.
  const size_t counts[] = {rules_.rules().size(), rules_.md5Lists().blackCount(),
                           rules_.md5Lists().whiteCount()};
  LoadXml(document.SetSectionOrder({Section::kWhite, Section::kBlack, Section::kRule}).Text());
  EXPECT_EQ(rules_.rules().size(), counts[0]);
  EXPECT_EQ(rules_.md5Lists().blackCount(), counts[1]);
  EXPECT_EQ(rules_.md5Lists().whiteCount(), counts[2]);
  // Rules out that the comparisons above passed on empty lists.
  EXPECT_EQ(counts[0] + counts[1] + counts[2], 3u);

  // A missing section leaves its list empty.
  LoadXml(document.SetSectionOrder({Section::kBlack}).Text());
  EXPECT_TRUE(rules_.rules().empty());
  EXPECT_EQ(rules_.md5Lists().blackCount(), 1u);
  EXPECT_EQ(rules_.md5Lists().whiteCount(), 0u);
  EXPECT_FALSE(Find(kMd5B).found);
}

TEST_F(UQAntiHBRuleImplLoadTest, Iteration_FromFirstItemThroughEveryFollowingSibling) {
  const std::string item = "<Item md5=\"" + kMd5A + "\"/>";
  const std::string other = "<Entry md5=\"" + kMd5B + "\"/>";
  RuleDocument document;
  // Before the first "Item": ignored. After it: read whatever the name; a run
  // of text between elements is a sibling node too, without attributes.
  document.AddRaw(Section::kWhite, other + item + other + "stray text" + item);
  // The same rule holds at both levels. Other comes before the first Item and is ignored, while
  // Trailer follows it and is read as a rule. Inside the Item, Note comes before the first Func
  // and is ignored, Arg follows it and is read as a function, and the empty Func is dropped.
  document.AddRaw(Section::kRule,
                  "<Other exp=\"z\"><Func>z|SignaturMS</Func></Other>"
                  "<Item exp=\"a\" sec=\"3\"><Note>n|FileName|skip</Note><Func>a|FileName|x</Func>"
                  "<Arg>b|FilePath|y</Arg><Func></Func></Item>"
                  "<Trailer exp=\"c\" sec=\"3\"><Func>c|SignaturMS</Func></Trailer>");
  LoadXml(document.Text());

  EXPECT_EQ(rules_.md5Lists().whiteCount(), 3u);  // a, b, a
  EXPECT_TRUE(Find(kMd5A).found && Find(kMd5A).hit.white);
  EXPECT_TRUE(Find(kMd5B).found && Find(kMd5B).hit.white);
  EXPECT_TRUE(capture_.Has(LogLevelError, u"UQ::UQAntiHBRuleImpl::ReadWhiteList", 252, ListMessage(u"")));
  ASSERT_EQ(rules_.rules().size(), 2u);
  EXPECT_EQ(rules_.rules()[0].exp, u"a");
  EXPECT_EQ(rules_.rules()[0].funcs, (std::vector<std::u16string>{u"a|FileName|x", u"b|FilePath|y"}));
  EXPECT_EQ(rules_.rules()[1].exp, u"c");
}

TEST_F(UQAntiHBRuleImplLoadTest, DocumentElement_AnyName_OnlyFirstSectionOfANameRead) {
  // There are two White sections with one digest each. Finding A but not B shows that the second
  // section is not merged into the first.
  LoadXml("<Whatever><White><Item md5=\"" + kMd5A + "\"/></White><White><Item md5=\"" + kMd5B +
          "\"/></White></Whatever>");
  EXPECT_EQ(rules_.md5Lists().whiteCount(), 1u);
  EXPECT_TRUE(Find(kMd5A).found);
  EXPECT_FALSE(Find(kMd5B).found);
}

TEST_F(UQAntiHBRuleImplLoadTest, Texts_DecodedFromUtf8_InvalidBytesReplaced) {
  // The first name is six bytes that decode to two characters. In the second, 0xFF and 0xC0 cannot
  // occur in valid UTF-8 and have to be replaced without losing the letters around them.
  LoadXml(RuleDocument()
              .AddBlack({{"md5", kMd5A}, {"sec", "3"}, {"name", "\xE6\x9C\xA8\xE9\xA9\xAC"}})
              .AddBlack({{"md5", kMd5B}, {"sec", "3"}, {"name", "a\xFF\xC0z"}})
              .AddWhite({{"md5", std::string(31, 'a') + "\xFF"}})
              .Text());
  ASSERT_EQ(rules_.md5Lists().blackCount(), 2u);
  EXPECT_EQ(std::u16string(Find(kMd5A).hit.verdict.name), u"木马");
  const std::u16string replaced(Find(kMd5B).hit.verdict.name);
  // front and back are undefined on an empty string, so the test must stop here if nothing was
  // decoded. How many replacement characters appear is left open.
  ASSERT_FALSE(replaced.empty());
  EXPECT_EQ(replaced.front(), u'a');
  EXPECT_EQ(replaced.back(), u'z');
  EXPECT_NE(replaced.find(u'\uFFFD'), std::u16string::npos);
  // 31 letters and one replacement character: 32 units, so it is accepted
  // (no message), but it spells no digest and can never match.
  EXPECT_EQ(rules_.md5Lists().whiteCount(), 1u);
  // Just the two black digests are indexed. The white item is counted but adds no entry, which is
  // why this differs from the sum of the counts, 3.
  EXPECT_EQ(rules_.md5Lists().size(), 2u);
  EXPECT_EQ(ErrorRecords(), 0u);
}

TEST_F(UQAntiHBRuleImplLoadTest, HugeAttributeValues_Load) {
  // 4,194,304 letters in one attribute. As a name of category 3 and as an expression the text must
  // arrive whole, while as an md5 it is refused for its length.
  const std::string huge(4 * 1024 * 1024, 'h');
  LoadXml(RuleDocument()
              .AddBlack({{"md5", kMd5A}, {"sec", "3"}, {"name", huge}})
              .AddBlack({{"md5", huge}, {"sec", "3"}})
              .AddRule({{"exp", huge}, {"sec", "3"}}, {huge})
              .Text());
  ASSERT_EQ(rules_.md5Lists().blackCount(), 1u);
  EXPECT_EQ(Find(kMd5A).hit.verdict.name.size(), huge.size());
  ASSERT_EQ(rules_.rules().size(), 1u);
  EXPECT_EQ(rules_.rules()[0].exp.size(), huge.size());
}

TEST_F(UQAntiHBRuleImplLoadTest, BadFiles_LeaveANewSetEmptyAndALoadedSetUnchanged) {
  const std::string good = RuleDocument()
                               .AddRule({{"exp", "a"}, {"sec", "3"}}, {"a|SignaturMS"})
                               .AddBlack({{"md5", kMd5A}, {"sec", "3"}})
                               .AddWhite({{"md5", kMd5B}})
                               .Text();
  const std::string container = UQ::Test::EncodeRuleFile(good);
  // 100,000 nested elements that are not closed. The parser has to turn them down with an error
  // and not run out of stack on the way.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string why;  // the reason the error record gives
    // The rows below leave this out and so expect corruption.
    Status::Code code = Status::Code::kCorruption;
  };
  const std::u16string kNoDataFile = u"not a readable data file";
  const std::u16string kNotXml = u"content is not a well-formed XML document";
  // The rows fail at three stages, and the logged reason tells which: the container cannot be
  // read, its content is not well-formed XML, or the XML holds no element. Sixty-four zero bytes
  // count as a document without an element, not as malformed text.
  const Case cases[] = {
      {"plain XML, no container", good, kNoDataFile},
      {"truncated container", container.substr(0, container.size() - 10), kNoDataFile},
      {"header only", container.substr(0, 80), kNoDataFile},
      {"empty file", "", kNoDataFile},
      {"not XML", UQ::Test::EncodeRuleFile("this is not <xml"), kNotXml},
      {"unclosed element", UQ::Test::EncodeRuleFile("<HBRules><White>"), kNotXml},
      {"deep nesting", UQ::Test::EncodeRuleFile(deep), kNotXml},
      {"no element", UQ::Test::EncodeRuleFile("<?xml version=\"1.0\"?><!-- nothing -->"),
       u"no document element"},
      {"zero bytes only", UQ::Test::EncodeRuleFile(std::string(64, '\0')), u"no document element"},
  };
  const std::u16string path = sandbox_.WinPath("bad.data");
  const std::u16string record = u"rule file not loaded - " + path + u": ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each broken file is tried twice: on a new set, which must stay empty, and then on a set that
    // was loaded successfully, which must keep its entries.
    UQAntiHBRuleImpl fresh;
    sandbox_.WriteFile("bad.data", c.bytes);
    capture_.Clear();
    EXPECT_EQ(fresh.LoadRules(path).code(), c.code);
    EXPECT_TRUE(Empty(fresh));
    EXPECT_EQ(capture_.Count(), 1u);
    EXPECT_TRUE(capture_.Has(LogLevelError, u"UQ::UQAntiHBRuleImpl::LoadRules", 160, record + c.why));

    LoadBytes(container);
    sandbox_.WriteFile("bad.data", c.bytes);
    // Cleared again so that the single record counted below comes from the second failing load.
    capture_.Clear();
    EXPECT_EQ(rules_.LoadRules(path).code(), c.code);
    EXPECT_EQ(rules_.rules().size(), 1u);
    EXPECT_EQ(rules_.md5Lists().blackCount(), 1u);
    EXPECT_EQ(rules_.md5Lists().whiteCount(), 1u);
    EXPECT_TRUE(Find(kMd5A).found && Find(kMd5B).found);
    EXPECT_EQ(capture_.Count(), 1u);
    EXPECT_TRUE(capture_.Has(LogLevelError, u"UQ::UQAntiHBRuleImpl::LoadRules", 160, record + c.why));
  }
  // No file, or no path: nothing was delivered, which is no fault.
  capture_.Clear();
  // A missing file and an empty path return different codes, yet both keep the loaded set and log
  // nothing.
  EXPECT_TRUE(rules_.LoadRules(sandbox_.WinPath("missing.data")).notFound());
  EXPECT_EQ(rules_.rules().size(), 1u);
  EXPECT_EQ(rules_.LoadRules(u"").code(), Status::Code::kFailed);
  EXPECT_EQ(rules_.rules().size(), 1u);
  EXPECT_EQ(capture_.Count(), 0u);
  // A folder at the rule file's name is refused by the system as a file that
  // cannot be opened, and recorded like any rule file that cannot be read.
  sandbox_.MakeDir("folder.data");
  const std::u16string folder = sandbox_.WinPath("folder.data");
  // The folder returns the same code as the empty path, but unlike it leaves an error record, so a
  // caller cannot tell the two apart by the code.
  EXPECT_EQ(rules_.LoadRules(folder).code(), Status::Code::kFailed);
  EXPECT_EQ(rules_.rules().size(), 1u);
  EXPECT_EQ(capture_.Count(), 1u);
  EXPECT_TRUE(capture_.Has(LogLevelError, u"UQ::UQAntiHBRuleImpl::LoadRules", 160,
                           u"rule file not loaded - " + folder + u": not a readable data file"));
}

TEST_F(UQAntiHBRuleImplLoadTest, Reload_ReplacesAllLists_Clear_EmptiesThem) {
  LoadXml(RuleDocument()
              .AddRule({{"exp", "a"}, {"sec", "3"}}, {"a|SignaturMS"})
              .AddBlack({{"md5", kMd5A}, {"sec", "3"}})
              .AddWhite({{"md5", kMd5B}})
              .Text());
  // Digest A was black and is now white, and the new document has neither rules nor black items. A
  // load that merged instead of replacing would still show A as black or find B.
  LoadXml(RuleDocument().AddWhite({{"md5", kMd5A}}).SetSectionOrder({Section::kWhite}).Text());
  EXPECT_TRUE(rules_.rules().empty());
  EXPECT_EQ(rules_.md5Lists().blackCount(), 0u);
  EXPECT_EQ(rules_.md5Lists().whiteCount(), 1u);
  EXPECT_TRUE(Find(kMd5A).found && Find(kMd5A).hit.white && !Find(kMd5A).hit.black);
  EXPECT_FALSE(Find(kMd5B).found);
  // A document element without sections empties the set.
  LoadXml("<HBRules/>");
  EXPECT_TRUE(Empty());

  // Fills the set once more, since the load before left it empty and Clear would have had nothing
  // to remove.
  LoadXml(RuleDocument().AddWhite({{"md5", kMd5A}}).Text());
  rules_.Clear();
  EXPECT_TRUE(Empty());
}

}  // namespace
}  // namespace UQ

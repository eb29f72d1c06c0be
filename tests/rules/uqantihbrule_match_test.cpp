/*
 * Checks how a loaded rule set answers for a file: by digest through MatchMd5, by expression
 * through MatchRules and ExplainRules, and how ConvertVerdict fills the result record. Most tests
 * build a document, write it encoded into a sandbox, load it, and then ask about a fake file that
 * stands in for the host and keeps count of the questions put to it. Those counts matter as much
 * as the answers, because they show which functions were reached and which answers were reused.
 * Loading has to come before matching, and a further load replaces the earlier set, so one fixture
 * can run through a table of cases.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "rules/uqantihbruleimpl.h"
#include "support/child_process.h"
#include "support/fake_scan_file_info.h"
#include "support/log_capture.h"
#include "support/rule_document.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace UQ {
namespace {

using UQ::Test::FakeScanFileInfo;
using UQ::Test::RuleDocument;
using UQ::Test::XmlAttributes;

const std::string kMd5A = "0123456789abcdef0123456789abcdef";
const std::string kMd5B = "fedcba9876543210fedcba9876543210";

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 0x7F may have.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "category/level/name", for one-line assertions.
std::string Describe(const MatchResult& r) {
  // strnlen keeps the read inside the array, so a name that fills it without a terminator is still
  // described without reading past its end.
  return std::to_string(r.category) + "/" + std::to_string(r.level) + "/" +
         std::string(r.name, strnlen(r.name, sizeof(r.name)));
}

// Sets the whole record to 0xAB before a call, so that a field written by the code under test,
// even with zero, shows up in IsUntouched.
MatchResult Untouched() {
  MatchResult r;
  std::memset(&r, 0xAB, sizeof(r));
  return r;
}

// Compares raw bytes instead of single fields, so a write to reserved or to the tail of name
// counts as a change too.
bool IsUntouched(const MatchResult& r) {
  const MatchResult u = Untouched();
  return std::memcmp(&r, &u, sizeof(r)) == 0;
}

// GoogleTest builds a new fixture object for each test, so a test starts with an empty rule set
// and its own sandbox. Within one test the set lives on until the next Load replaces it.
class RuleSetTest : public ::testing::Test {
 protected:
  // The same file name is written on each call, so a later document overwrites the earlier one. A
  // failing ASSERT leaves only this helper, and the calling test goes on with whatever set it had.
  void Load(const RuleDocument& document) {
    sandbox_.WriteFile("BC01.data", UQ::Test::EncodeRuleFile(document.Text()));
    ASSERT_TRUE(rules_.LoadRules(sandbox_.WinPath("BC01.data")).ok());
  }
  // A rule set with one rule of category 3 per expression and the given bindings.
  void LoadRule(const std::string& exp, const std::vector<std::string>& funcs) {
    Load(RuleDocument().AddRule({{"exp", exp}, {"sec", "3"}, {"dan", "1"}, {"name", "Hit"}}, funcs));
  }
  // Returns the answer and checks on the way that the record was written exactly when there was a
  // hit. Tests that go through this helper therefore need no check of their own for a miss.
  bool Rules(FakeScanFileInfo& file) {
    MatchResult result = Untouched();
    const bool hit = rules_.MatchRules(&file, &result);
    EXPECT_EQ(hit, !IsUntouched(result)) << "a miss leaves the record alone";
    return hit;
  }

  UQ::Test::Sandbox sandbox_;
  UQAntiHBRuleImpl rules_;
};

// Digest A stands twice in the black list and once in the white one. The expected "3/2/Trojan.X"
// shows that the first black entry, written in upper case, wins over both "Second" and the white
// entry.
TEST_F(RuleSetTest, MatchMd5_BlackBeforeWhite_CaseIgnored_FirstEntryWins) {
  Load(RuleDocument()
           .AddBlack({{"md5", Upper(kMd5A)}, {"sec", "3"}, {"dan", "2"}, {"name", "Trojan.X"}})
           .AddBlack({{"md5", kMd5A}, {"sec", "2"}, {"rsk", "1"}, {"name", "Second"}})
           .AddBlack({{"md5", kMd5B}, {"sec", "1"}})
           .AddWhite({{"md5", kMd5A}})
           .AddWhite({{"md5", "0000000000000000000000000000000f"}}));
  struct Case {
    std::string digest;
    bool hit;
    std::string verdict;
  };
  const Case cases[] = {
      {kMd5A, true, "3/2/Trojan.X"},
      {kMd5B, true, "1/0/"},  // a black entry of category 1 reports white
      {"0000000000000000000000000000000f", true, "1/0/"},
      {"0000000000000000000000000000000e", false, ""},
  };
  for (const Case& c : cases) {
    FakeScanFileInfo file(UQ::Test::DigestFromHex(c.digest));
    MatchResult result = Untouched();
    EXPECT_EQ(rules_.MatchMd5(&file, &result), c.hit) << c.digest;
    if (c.hit) {
      EXPECT_EQ(Describe(result), c.verdict) << c.digest;
      // The record held 0xAB in all its bytes before the call, so these zeros must have been
      // written. The loop starts at the terminator and proves that the rest of the name array is
      // cleared as well.
      EXPECT_EQ(result.reserved, 0);
      for (size_t i = std::strlen(result.name); i < sizeof(result.name); ++i) EXPECT_EQ(result.name[i], 0);
    } else {
      EXPECT_TRUE(IsUntouched(result)) << c.digest;
    }
  }
  // Without a file both calls answer false, and neither touches the record they share.
  MatchResult result = Untouched();
  EXPECT_FALSE(rules_.MatchMd5(nullptr, &result));
  EXPECT_FALSE(rules_.MatchRules(nullptr, &result));
  EXPECT_TRUE(IsUntouched(result));
}

// The compact lists must answer exactly as a scan of both lists in document
// order, comparing per code unit with C-locale case folding; the lists of the
// scan are kept here as the loader accepts the items.
TEST_F(RuleSetTest, MatchMd5_IndexAgreesWithLinearScan_RandomLists) {
  // The seed differs from run to run and is printed with a failure. Putting that number in here
  // replays the same lists, because the random choices below all draw from this one generator.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<std::string> pool;
  // The 400 items further down are drawn from these 64 digests, so repeats are certain, and a
  // digest will often stand in both lists. That is where first-entry and black-before-white order
  // can go wrong.
  for (int i = 0; i < 64; ++i) pool.push_back(UQ::Test::HexOf(UQ::Test::DigestFromNumber(random(), i)));

  // Mixes the case of the letters and then, for five values out of twelve, damages the text. Cases
  // 0 and 1 change the length, so the loader refuses the item. Cases 2 to 4 keep 32 units, so the
  // item is accepted and counted although no digest can equal it.
  auto spelling = [&](const std::string& hex) {
    std::string text = hex;
    for (char& c : text) {
      if (random() % 2) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    switch (random() % 12) {
      case 0:
        return text.substr(1);  // 31 units
      case 1:
        return text + "0";  // 33 units
      case 2:
        text[random() % 32] = 'g';
        return text;  // not hex
      case 3:
        text[random() % 32] = ' ';
        return text;
      case 4:
        // One byte is replaced by two, giving 33 bytes of UTF-8. They decode to 32 UTF-16 units,
        // so the length check, which counts units, still lets the item in.
        text.replace(random() % 32, 1, "\xC3\xA9");
        return text;  // one non-ASCII unit
      default:
        return text;
    }
  };
  RuleDocument document;
  std::vector<BlackListRecord> blackList;
  std::vector<std::u16string> whiteList;
  for (int i = 0; i < 400; ++i) {
    const std::string md5 = spelling(pool[random() % pool.size()]);
    if (random() % 2) {
      // The category runs from 0 to 3. Category 0 is refused, so some black items must be missing
      // from the lists and from the model alike.
      const uint16_t sec = static_cast<uint16_t>(random() % 4);
      const std::string name = "N" + std::to_string(i);
      document.AddBlack(
          {{"md5", md5}, {"sec", std::to_string(sec)}, {"dan", "2"}, {"rsk", "3"}, {"name", name}});
      BlackListRecord r{Utf8ToWide(md5), sec, 2, 3, Utf8ToWide(name)};
      // The model takes its verdicts from the code's own NormaliseVerdict. This test therefore
      // compares the lookup and the order of entries, and would not notice a wrong verdict rule.
      if (UQAntiHBRuleImpl::NormaliseVerdict(r.sec, r.dan, r.rsk, r.name) && r.md5.size() == 32) {
        blackList.push_back(r);
      }
    } else {
      document.AddWhite({{"md5", md5}});
      if (Utf8ToWide(md5).size() == 32) whiteList.push_back(Utf8ToWide(md5));
    }
  }
  Load(document);
  // With an empty list on either side the comparison below would prove little, so the test stops
  // here in that case.
  ASSERT_FALSE(blackList.empty());
  ASSERT_FALSE(whiteList.empty());
  // The counts cover accepted items, including duplicates and spellings that are not hex, so they
  // must equal the sizes of the model and not the number of different digests.
  EXPECT_EQ(rules_.md5Lists().blackCount(), blackList.size());
  EXPECT_EQ(rules_.md5Lists().whiteCount(), whiteList.size());

  // The entry is folded by hand so that just a to z change and a unit such as U+00E9 stays as it
  // is in any locale. The length is compared first, which also keeps the index inside both texts.
  auto equalFolded = [](const std::u16string& entry, const std::string& hex) {
    if (entry.size() != hex.size()) return false;
    for (size_t i = 0; i < hex.size(); ++i) {
      const char16_t e = entry[i] >= u'a' && entry[i] <= u'z' ? char16_t(entry[i] - 32) : entry[i];
      const char16_t h = static_cast<char16_t>(std::toupper(static_cast<unsigned char>(hex[i])));
      if (e != h) return false;
    }
    return true;
  };
  std::vector<std::string> queries = pool;
  // The second argument 999 lies outside the 0 to 63 used for the pool, so these digests are in
  // all likelihood in neither list and exercise the miss.
  for (int i = 0; i < 16; ++i) queries.push_back(UQ::Test::HexOf(UQ::Test::DigestFromNumber(random(), 999)));
  for (const std::string& hex : queries) {
    // The reference answer is a plain scan, black list first and then white. Once found is set
    // later entries are passed over, so the first one in document order decides.
    std::string expected = "miss";
    bool found = false;
    for (const BlackListRecord& r : blackList) {
      if (!found && equalFolded(r.md5, hex)) {
        MatchResult m;
        UQAntiHBRuleImpl::ConvertVerdict(r.sec, r.dan, r.rsk, r.name, &m);
        expected = Describe(m);
        found = true;
      }
    }
    for (const std::u16string& w : whiteList) {
      if (!found && equalFolded(w, hex)) {
        expected = "1/0/";
        found = true;
      }
    }
    FakeScanFileInfo file(UQ::Test::DigestFromHex(hex));
    MatchResult result{};
    const bool hit = rules_.MatchMd5(&file, &result);
    EXPECT_EQ(hit ? Describe(result) : "miss", expected) << hex;
  }
}

TEST_F(RuleSetTest, MatchRules_FileName_ExactNameIgnoringCase) {
  struct Case {
    std::string binding;
    std::u16string name;
    bool hit;
  };
  const Case cases[] = {
      {"a|FileName|setup.exe", u"SETUP.EXE", true},
      {"a|FileName|other.exe|Setup.Exe", u"setup.exe", true},
      {"a|FileName|setup", u"setup.exe", false},  // whole name, not a part
      {"a|FileName|", u"setup.exe", false},       // no arguments
      {"a|FileName", u"setup.exe", false},
      {" A | filename |  setup.exe  ", u"setup.exe", true},  // pieces trimmed, alias and function folded
      {"a|FileName|\xC3\xA9.exe", u"\u00C9.EXE", false},     // C-locale case only
  };
  // Loading inside the loop replaces the previous rule, so a hit can come from the binding of the
  // current case alone.
  for (const Case& c : cases) {
    LoadRule("a", {c.binding});
    FakeScanFileInfo file;
    file.SetName(c.name);
    EXPECT_EQ(Rules(file), c.hit) << c.binding;
  }
  FakeScanFileInfo nameless;  // GetFileName fails: the function is false
  LoadRule("a", {"a|FileName|setup.exe"});
  EXPECT_FALSE(Rules(nameless));
}

TEST_F(RuleSetTest, MatchRules_HostFillsWholeBuffer_TextStaysWithinIt) {
  // The argument is exactly as long as the buffer. A name read past the buffer would be longer and
  // fail the exact comparison, and one cut short would fail too. For the path, which is tested by
  // containment, a text shorter than the argument could not contain it.
  const std::string full(kScanFileInfoBufferUnits, 'n');
  LoadRule("a", {"a|FileName|" + full});
  FakeScanFileInfo file;
  file.SetName(std::u16string(kScanFileInfoBufferUnits + 50, u'n'));  // written as 300 units, no terminator
  EXPECT_TRUE(Rules(file));
  LoadRule("p", {"p|FilePath|" + full});
  file.SetPath(std::u16string(kScanFileInfoBufferUnits + 50, u'N'));
  EXPECT_TRUE(Rules(file));
}

TEST_F(RuleSetTest, MatchRules_FilePath_ContainmentWithExpansion) {
  UQ::Test::ScopedEnv windir("WINDIR", "C:\\Windows");
  UQ::Test::ScopedEnv missing("UQ_NO_SUCH_VARIABLE", nullptr);
  UQ::Test::ScopedEnv empty("UQ_EMPTY_VARIABLE", "");
  struct Case {
    std::string binding;
    std::u16string path;
    bool hit;
  };
  // "%WINDIR%\temp" becomes "C:\Windows\temp", which is found in "c:\WINDOWS\Temp\x.exe" once case
  // is ignored. A variable that does not exist leaves the argument as written, so it hits just
  // where the path itself holds "%uq_no_such_variable%\TEMP".
  const Case cases[] = {
      {"p|FilePath|%WINDIR%\\temp", u"c:\\WINDOWS\\Temp\\x.exe", true},
      {"p|FilePath|%WINDIR%\\temp", u"d:\\windir\\temp\\x.exe", false},
      {"p|FilePath|%UQ_NO_SUCH_VARIABLE%\\temp", u"c:\\windows\\temp\\x.exe", false},
      {"p|FilePath|%UQ_NO_SUCH_VARIABLE%\\temp", u"c:\\%uq_no_such_variable%\\TEMP\\x", true},
      {"p|FilePath|\\TEMP\\", u"c:\\a\\temp\\x.exe", true},
      {"p|FilePath||nothing|x.EXE", u"c:\\a\\x.exe", true},  // an empty argument is passed over
      {"p|FilePath|", u"c:\\a\\x.exe", false},
      {"p|FilePath|x.exe", u"", false},  // empty path
      // A variable set to "" expands to nothing, and an empty text is no match.
      {"p|FilePath|%UQ_EMPTY_VARIABLE%", u"c:\\%uq_empty_variable%\\x.exe", false},
      {"p|FilePath|%UQ_EMPTY_VARIABLE%|x.exe", u"c:\\a\\x.exe", true},
  };
  for (const Case& c : cases) {
    LoadRule("p", {c.binding});
    FakeScanFileInfo file;
    file.SetPath(c.path);
    EXPECT_EQ(Rules(file), c.hit) << c.binding << " on " << UQ::Test::ToUtf8(c.path);
  }
}

// The rule set is prepared when loaded, but a "%" argument is expanded with
// the environment of the match.
TEST_F(RuleSetTest, MatchRules_FilePath_ExpandsWhenMatched_NotWhenLoaded) {
  UQ::Test::ScopedEnv before("UQ_RULE_FOLDER", "C:\\Before");
  LoadRule("p", {"p|FilePath|%UQ_RULE_FOLDER%\\bin"});
  // This guard is created after the rule was loaded, so the variable reads "C:\Before" while
  // loading and "D:\After" while matching. The second path below would hit if the expansion had
  // been stored with the rule.
  UQ::Test::ScopedEnv after("UQ_RULE_FOLDER", "D:\\After");
  FakeScanFileInfo file;
  file.SetPath(u"d:\\after\\BIN\\x.exe");
  EXPECT_TRUE(Rules(file));
  file.SetPath(u"c:\\before\\bin\\x.exe");
  EXPECT_FALSE(Rules(file));
}

TEST_F(RuleSetTest, MatchRules_Signatur_AsksInOrderUntilTrue) {
  LoadRule("s", {"s|Signatur|A|B"});
  // The host says no to A and yes to B, so both signers are asked, in the order of the arguments.
  FakeScanFileInfo signedByB;
  signedByB.AddSigner(u"B");
  EXPECT_TRUE(Rules(signedByB));
  EXPECT_EQ(signedByB.signerQueries, (std::vector<std::u16string>{u"A", u"B"}));

  // A yes to the first signer ends the search, so B must not appear among the queries.
  FakeScanFileInfo signedByA;
  signedByA.AddSigner(u"A");
  EXPECT_TRUE(Rules(signedByA));
  EXPECT_EQ(signedByA.signerQueries, std::vector<std::u16string>{u"A"});

  FakeScanFileInfo unsignedFile;
  EXPECT_FALSE(Rules(unsignedFile));
  EXPECT_EQ(unsignedFile.matchSignerCalls, 2);
}

TEST_F(RuleSetTest, MatchRules_EachBindingAskedAtMostOncePerRule_AndOnlyWhenReached) {
  struct Case {
    std::string exp;
    std::vector<std::string> funcs;
    bool msSigned;
    bool hit;
    int isMsSignedCalls, getFileNameCalls;
  };
  // The counts trace short-circuiting and the cached answers. In "!s || s || s" with s true, the
  // first term is false, the second takes the answer already known and the third is not reached,
  // which makes one call. In "s && n" with s false, the name is not asked for at all.
  const Case cases[] = {
      {"s && s", {"s|SignaturMS"}, true, true, 1, 0},
      {"!s || s || s", {"s|SignaturMS"}, true, true, 1, 0},
      {"s || n", {"s|SignaturMS", "n|FileName|a.exe"}, true, true, 1, 0},
      {"s && n", {"s|SignaturMS", "n|FileName|a.exe"}, false, false, 1, 0},
      {"s && n", {"s|SignaturMS", "n|FileName|a.exe"}, true, true, 1, 1},
      // A later binding of the same alias replaces the earlier one.
      {"x", {"x|FileName|a.exe", "x|SignaturMS"}, true, true, 1, 0},
      // A function that is not built in fails; its alias is passed over.
      {"q", {"q|FileSize|10"}, true, false, 0, 0},
      {"q || s", {"q|FileSize|10", "s|SignaturMS"}, true, true, 1, 0},
      // A built-in name without a binding is no identifier.
      {"SignaturMS", {"s|SignaturMS"}, true, false, 0, 0},
      {"S", {"s|SignaturMS"}, true, true, 1, 0},  // identifiers fold to lower case
  };
  for (const Case& c : cases) {
    LoadRule(c.exp, c.funcs);
    // A new file for each case starts the call counters at zero.
    FakeScanFileInfo file;
    file.SetName(u"a.exe").SetMsSigned(c.msSigned);
    EXPECT_EQ(Rules(file), c.hit) << c.exp;
    EXPECT_EQ(file.isMsSignedCalls, c.isMsSignedCalls) << c.exp;
    EXPECT_EQ(file.getFileNameCalls, c.getFileNameCalls) << c.exp;
  }
}

// Far more bindings than a rule usually has: each alias still answers with
// its own function, once per rule, and only when reached.
TEST_F(RuleSetTest, MatchRules_ManyBindings_EachAliasItsOwnAndAskedOnce) {
  std::vector<std::string> funcs;
  std::string exp;
  // All forty aliases are bound, but just the odd ones enter the expression, which begins "n1 ||
  // n3 || n5". The binding of n2 would hold for f2.exe, so a hit through it would reveal a mix-up
  // of aliases.
  for (int i = 0; i < 40; ++i) {
    const std::string alias = "n" + std::to_string(i);
    funcs.push_back(alias + "|FileName|f" + std::to_string(i) + ".exe");
    if (i % 2 == 1) exp += alias + " || ";
  }
  funcs.push_back("s|SignaturMS");
  exp += "N31 || s || s || n31 || N33";  // n31 holds for f31.exe and stops the chain
  LoadRule(exp, funcs);
  FakeScanFileInfo f31;
  f31.SetName(u"F31.EXE");
  EXPECT_TRUE(Rules(f31));
  EXPECT_EQ(f31.getFileNameCalls, 16);  // n1, n3, ..., n31, each once
  EXPECT_EQ(f31.isMsSignedCalls, 0);

  FakeScanFileInfo f2;
  // No odd alias holds for f2.exe, so the chain runs through all twenty. The N31 that follows
  // takes its answer from n31, and the first s then ends the chain with one signature call.
  f2.SetName(u"f2.exe").SetMsSigned(true);
  EXPECT_TRUE(Rules(f2));
  EXPECT_EQ(f2.getFileNameCalls, 20);  // the twenty odd aliases; n2 is never reached
  EXPECT_EQ(f2.isMsSignedCalls, 1);
}

TEST_F(RuleSetTest, MatchRules_FirstHoldingRuleWins_CacheIsPerRule) {
  Load(RuleDocument()
           .AddRule({{"exp", "s"}, {"sec", "3"}, {"dan", "1"}, {"name", "First"}}, {"s|SignaturMS"})
           .AddRule({{"exp", "n && s"}, {"sec", "2"}, {"rsk", "2"}, {"name", "Second"}},
                    {"s|SignaturMS", "n|FileName|a.exe"})
           .AddRule({{"exp", "n"}, {"sec", "1"}, {"name", "Third"}}, {"n|FileName|a.exe"}));
  // The first rule already holds for a signed file, so the name, which just the later rules ask
  // for, is not requested.
  FakeScanFileInfo msSigned;
  msSigned.SetName(u"a.exe").SetMsSigned(true);
  MatchResult result{};
  ASSERT_TRUE(rules_.MatchRules(&msSigned, &result));
  EXPECT_EQ(Describe(result), "3/1/First");
  EXPECT_EQ(msSigned.getFileNameCalls, 0);  // later rules are not evaluated

  // Here the first rule fails on s, the second finds n true and then fails on s, and the third
  // holds through n. Both questions are put twice because answers are not carried from one rule to
  // the next. The third rule has category 1, so its name is dropped from the result.
  FakeScanFileInfo plain;
  plain.SetName(u"a.exe");
  ASSERT_TRUE(rules_.MatchRules(&plain, &result));
  EXPECT_EQ(Describe(result), "1/0/");
  EXPECT_EQ(plain.isMsSignedCalls, 2);   // once in each of the first two rules
  EXPECT_EQ(plain.getFileNameCalls, 2);  // rules two and three
}

TEST_F(RuleSetTest, ExplainRules_EveryRuleWithTrace_FirstHoldingAgreesWithMatchRules) {
  Load(RuleDocument()
           .AddRule({{"exp", "q"}, {"sec", "3"}, {"dan", "1"}, {"name", "Never"}}, {"q|FileSize|10"})
           .AddRule({{"exp", "n && s"}, {"sec", "2"}, {"rsk", "2"}, {"name", "Second"}},
                    {"s|SignaturMS", "n|FileName|a.exe"})
           .AddRule({{"exp", "b || n"}, {"sec", "3"}, {"dan", "2"}, {"name", "Third"}},
                    {"b|FileName|b.exe", "n|FileName|a.exe"})
           .AddRule({{"exp", "n"}, {"sec", "1"}}, {"n|FileName|a.exe"}));
  FakeScanFileInfo file;
  file.SetName(u"a.exe");
  std::vector<UQAntiHBRuleImpl::RuleOutcome> outcomes;
  ASSERT_TRUE(rules_.ExplainRules(&file, &outcomes).ok());
  struct Expected {
    bool holds, ok;
    std::u16string trace;
  };
  // In a trace √ stands for a term that held, × for one that did not and ？ for one whose function
  // failed. A failed rule has ok false, whereas a rule that was evaluated and did not hold has ok
  // true.
  const Expected expected[] = {
      {false, false, u"？"},
      {false, true, u"√ && ×"},
      {true, true, u"× || √"},
      {true, true, u"√"},  // evaluated too, although rule 3 already decided
  };
  ASSERT_EQ(outcomes.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(outcomes[i].holds, expected[i].holds) << i;
    EXPECT_EQ(outcomes[i].ok, expected[i].ok) << i;
    EXPECT_EQ(outcomes[i].trace, expected[i].trace) << i;
  }
  // The first outcome with holds set is the third, and MatchRules must give that rule's verdict
  // although it stops there.
  MatchResult result{};
  ASSERT_TRUE(rules_.MatchRules(&file, &result));
  EXPECT_EQ(Describe(result), "3/2/Third");
  EXPECT_EQ(rules_.ExplainRules(nullptr, &outcomes).code(), Status::Code::kFailed);
}

TEST_F(RuleSetTest, MatchRules_FailedRuleIsLoggedAndTheNextRuleTried) {
  Load(RuleDocument()
           .AddRule({{"exp", "q"}, {"sec", "3"}, {"dan", "1"}, {"name", "Never"}}, {"q|FileSize|10"})
           .AddRule({{"exp", "   "}, {"sec", "3"}, {"dan", "1"}, {"name", "Blank"}}, {"s|SignaturMS"})
           .AddRule({{"exp", "s"}, {"sec", "2"}, {"rsk", "1"}, {"name", "Third"}}, {"s|SignaturMS"}));
  // Capturing begins after the load, so the three records counted below belong to the match.
  UQ::Test::LogCapture capture;
  FakeScanFileInfo file;
  file.SetMsSigned(true);
  MatchResult result{};
  ASSERT_TRUE(rules_.MatchRules(&file, &result));
  EXPECT_EQ(Describe(result), "2/1/Third");
  // The failed rule leaves its trace; the blank one is trimmed to nothing and
  // only warns, without evaluating anything.
  EXPECT_TRUE(capture.Has(LogLevelInfo, u"UQ::UQAntiExpressParser::Parse", 51, u"子规则：q --> ？ --> ？×"));
  EXPECT_TRUE(capture.Has(LogLevelWarning, u"UQ::UQAntiExpressParser::Parse", 35,
                          u"表达式解析的变量回调函数指针为NULL，或逻辑表达式为空"));
  EXPECT_TRUE(capture.Has(LogLevelInfo, u"UQ::UQAntiExpressParser::Parse", 51, u"子规则：s --> √ --> √"));
  EXPECT_EQ(capture.Count(), 3u);
  // The blank rule binds s as well, so a second call here would mean that its function was asked.
  EXPECT_EQ(file.isMsSignedCalls, 1);
}

TEST_F(RuleSetTest, MatchRules_LaterBindingOfAnAliasReplacesTheEarlier) {
  LoadRule("x", {"x|FileName|a.exe", "x|FilePath|temp"});
  // The name would satisfy the first binding. The miss together with zero name queries shows that
  // the earlier binding is gone, not just tried second.
  FakeScanFileInfo named;
  named.SetName(u"a.exe").SetPath(u"c:\\other\\a.exe");
  EXPECT_FALSE(Rules(named));
  EXPECT_EQ(named.getFileNameCalls, 0);
  FakeScanFileInfo inTemp;
  inTemp.SetName(u"b.exe").SetPath(u"c:\\Temp\\b.exe");
  EXPECT_TRUE(Rules(inTemp));
  FakeScanFileInfo noPath;  // the host cannot tell the path: the function is false
  noPath.SetName(u"a.exe");
  EXPECT_FALSE(Rules(noPath));
  EXPECT_EQ(noPath.getFilePathCalls, 1);
}

TEST(ConvertVerdictTest, FillsByCategory) {
  struct Case {
    uint16_t sec, dan, rsk;
    std::u16string name;
    std::string verdict;
  };
  // The category chooses the level: 2 takes it from rsk, 3 from dan, and 1 carries neither level
  // nor name. A level out of range becomes 0, as rsk 4 and dan 3 show. Categories 0 and 7 give an
  // empty verdict. A name of 40 letters is cut to 31, which leaves room for the terminator.
  const Case cases[] = {
      {1, 2, 3, u"White", "1/0/"},
      {2, 2, 3, u"Risk", "2/3/Risk"},
      {2, 0, 4, u"Risk", "2/0/Risk"},
      {3, 2, 3, u"Trojan.X", "3/2/Trojan.X"},
      {3, 3, 0, u"Trojan.X", "3/0/Trojan.X"},
      {3, 1, 0, std::u16string(40, u'n'), "3/1/" + std::string(31, 'n')},
      {0, 1, 1, u"None", "0/0/"},
      {7, 1, 1, u"None", "0/0/"},
  };
  for (const Case& c : cases) {
    // The record is prefilled, so the zeros checked below must come from ConvertVerdict itself.
    MatchResult result = Untouched();
    UQAntiHBRuleImpl::ConvertVerdict(c.sec, c.dan, c.rsk, c.name, &result);
    EXPECT_EQ(Describe(result), c.verdict);
    EXPECT_EQ(result.reserved, 0);
    EXPECT_EQ(result.name[31], 0);
  }
}

// 31 Chinese characters are 62 bytes in GBK: the name keeps 15 whole
// characters and the first byte of the sixteenth.
TEST(ConvertVerdictTest, DoubleByteCodePage_CutsAt31Bytes) {
  // The body runs twice: the parent starts this same test in a child process whose locale is GBK,
  // and the child does the conversion. The child has to return before the code below, or it would
  // start a further child.
  if (UQ::Test::InChild()) {
    const std::u16string name(31, u'\u4E2D');  // GBK D6 D0
    MatchResult result{};
    UQAntiHBRuleImpl::ConvertVerdict(2, 0, 1, name, &result);
    // Fifteen characters of two bytes make 30, and the lone 0xD6 is byte 31. The cut is made by
    // bytes, with no regard for character borders.
    std::string expected;
    for (int i = 0; i < 15; ++i) expected += "\xD6\xD0";
    expected += "\xD6";
    EXPECT_EQ(std::string(result.name, strnlen(result.name, sizeof(result.name))), expected);
    EXPECT_EQ(result.name[31], 0);
    return;
  }
  // The text names this very test, so the two have to be renamed together. A failed check in the
  // child reaches the parent through the exit code.
  const UQ::Test::ChildResult child = UQ::Test::RunTestInChild(
      "ConvertVerdictTest.DoubleByteCodePage_CutsAt31Bytes", {{"LC_ALL", "zh_CN.GBK"}});
  EXPECT_EQ(child.exitCode, 0) << child.output;
}

TEST_F(RuleSetTest, EmptyRuleSet_MatchesNothing) {
  FakeScanFileInfo file(UQ::Test::DigestFromHex(kMd5A));
  file.SetName(u"a.exe").SetMsSigned(true);
  MatchResult result = Untouched();
  EXPECT_FALSE(rules_.MatchMd5(&file, &result));
  EXPECT_FALSE(rules_.MatchRules(&file, &result));
  EXPECT_TRUE(IsUntouched(result));
  // A set whose file could not be read is just as empty.
  sandbox_.WriteFile("broken.data", "not a data file");
  // A separate object is used, so the failed load is the first thing that happens to it.
  UQAntiHBRuleImpl failed;
  EXPECT_TRUE(failed.LoadRules(sandbox_.WinPath("broken.data")).corruption());
  EXPECT_FALSE(failed.MatchMd5(&file, &result));
  EXPECT_FALSE(failed.MatchRules(&file, &result));
  EXPECT_TRUE(IsUntouched(result));
}

// A host that throws is not an allocation failure: its exception is not
// taken for "no hit" here but passes on to the component's boundary, which
// reports it.
TEST_F(RuleSetTest, HostThatThrows_ExceptionPassesThrough) {
  // Both a rule and a black entry are loaded, so that each kind of matching has something to look
  // for and cause to turn to the host.
  Load(RuleDocument()
           .AddRule({{"exp", "n"}, {"sec", "3"}, {"dan", "1"}, {"name", "Hit"}}, {"n|FileName|a.exe"})
           .AddBlack({{"md5", kMd5A}, {"sec", "3"}}));
  UQ::Test::ThrowingScanFileInfo file;
  MatchResult result = Untouched();
  EXPECT_THROW(rules_.MatchMd5(&file, &result), std::runtime_error);
  EXPECT_THROW(rules_.MatchRules(&file, &result), std::runtime_error);
  std::vector<UQAntiHBRuleImpl::RuleOutcome> outcomes;
  EXPECT_THROW(rules_.ExplainRules(&file, &outcomes).IgnoreError(), std::runtime_error);  // it throws first
  // Both matches were given this record, and neither may have written to it before the exception
  // left.
  EXPECT_TRUE(IsUntouched(result));
}

// Matching only reads the rule set: threads share one set, each with its own
// file description.
class RuleSetConcurrencyTest : public RuleSetTest {};

TEST_F(RuleSetConcurrencyTest, ParallelMatchesOnOneSet_GiveTheSerialAnswers) {
  RuleDocument document;
  // Rule i holds just for the unsigned file "f<i>.exe", and digest i is in the black list, so
  // numbers 0 to 49 hit in both ways and carry a name that tells which rule answered.
  for (int i = 0; i < 50; ++i) {
    document.AddRule({{"exp", "n && !s"}, {"sec", "2"}, {"rsk", "1"}, {"name", "R" + std::to_string(i)}},
                     {"n|FileName|f" + std::to_string(i) + ".exe", "s|SignaturMS"});
    document.AddBlack({{"md5", UQ::Test::HexOf(UQ::Test::DigestFromNumber(i))}, {"sec", "3"}, {"name", "B"}});
  }
  Load(document);
  std::vector<std::thread> threads;
  // Each thread has a slot of its own and the vector is not resized while they run, so the
  // counters need no lock.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int round = 0; round < 200; ++round) {
        // As 7 and 60 share no factor, 60 rounds visit all the numbers 0 to 59 once, and 200
        // rounds go round more than three times. Thread 0 starts 0, 7, 14 and thread 1 starts 1,
        // 8, 15, so the threads ask different questions at the same time. Numbers from 50 up must
        // miss.
        const int i = (round * 7 + t) % 60;
        FakeScanFileInfo file(UQ::Test::DigestFromNumber(i));
        file.SetName(u"f" + UQ::Test::ToUtf16(std::to_string(i)) + u".exe");
        MatchResult rule{}, md5{};
        const bool ruleHit = rules_.MatchRules(&file, &rule);
        const bool md5Hit = rules_.MatchMd5(&file, &md5);
        const std::string expectedName = "R" + std::to_string(i);
        // Comparing the rule's name catches an answer that belongs to another thread's file, which
        // a bare hit would hide.
        if (ruleHit != (i < 50) || (ruleHit && rule.name != expectedName) || md5Hit != (i < 50)) {
          ++failures[t];
        }
      }
    });
  }
  // All threads are joined before the counters are read, and before the fixture with the shared
  // rule set is destroyed.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace UQ

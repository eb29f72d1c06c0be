// What Reload(2) installs for each state of the rule file: a good document
// replaces the set, a missing file or a document without items empties it,
// and a file that is there but cannot be read as a rule document leaves the
// installed set answering. Runs through a loaded copy of the library, whose
// "Data" folder is the sandbox's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/fake_scan_file_info.h"
#include "support/library_loader.h"
#include "support/rule_document.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using UQ::Test::DigestFromNumber;
using UQ::Test::FakeScanFileInfo;
using UQ::Test::HexOf;

constexpr int kId = 0x20001;

class RuleFileReload : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox.MakeDir("lib/Data");
    Write(UQ::Test::EncodeRuleFile(GoodDocument()));
    lib = UQ::Test::LoadLibraryCopy(sandbox.Path("lib"));
    ASSERT_NE(lib.module, nullptr);
    ASSERT_TRUE(lib.create(kId, &av));
    av->Init();
    av->Start();
  }
  void TearDown() override {
    if (av == nullptr) return;
    av->Stop();
    av->Uninit();
    lib.destroy(kId, av);
  }

  std::string GoodDocument() const {
    return UQ::Test::RuleDocument()
        .AddRule({{"exp", "n"}, {"sec", "3"}, {"dan", "1"}, {"name", "Rule.X"}}, {"n|FileName|target.exe"})
        .AddBlack({{"md5", HexOf(listed.digest())}, {"sec", "3"}, {"dan", "2"}, {"name", "Trojan.X"}})
        .Text();
  }
  void Write(const std::string& bytes) { sandbox.WriteFile("lib/Data/BC01.data", bytes); }

  // "MatchMd5 MatchRules" as 0/1, for a file that the good document lists
  // and one that its rule names.
  std::string Answers() {
    MatchResult r{};
    const bool md5 = av->MatchMd5(&listed, &r);
    const bool rule = av->MatchRules(&named, &r);
    return std::to_string(md5) + " " + std::to_string(rule);
  }

  UQ::Test::Sandbox sandbox;
  UQ::Test::LoadedLibrary lib;
  IAntiVirusCache* av = nullptr;
  FakeScanFileInfo listed{DigestFromNumber(21)};
  FakeScanFileInfo named = [] {
    FakeScanFileInfo f(DigestFromNumber(22));
    f.SetName(u"TARGET.EXE");
    return f;
  }();
};

TEST_F(RuleFileReload, BrokenFile_KeepsTheInstalledSet) {
  const std::string good = UQ::Test::EncodeRuleFile(GoodDocument());
  UQ::Test::DataFileFields wrongMagic;
  wrongMagic.magic = "Oxev";
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"truncated container", good.substr(0, good.size() - 10)},
      {"header only", good.substr(0, 80)},
      {"empty file", ""},
      {"container that does not decode", UQ::Test::EncodeRuleFile(GoodDocument(), wrongMagic)},
      {"plain XML without a container", GoodDocument()},
      {"not XML", UQ::Test::EncodeRuleFile("this is not <xml")},
      {"unclosed element", UQ::Test::EncodeRuleFile("<HBRules><Black>")},
      {"no element", UQ::Test::EncodeRuleFile("<?xml version=\"1.0\"?><!-- nothing -->")},
      {"empty content", UQ::Test::EncodeRuleFile("")},
  };
  ASSERT_EQ(Answers(), "1 1");
  for (const Case& c : cases) {
    Write(c.bytes);
    av->Reload(2);
    EXPECT_EQ(Answers(), "1 1") << c.what;
  }
  // A good file after the broken ones is installed as usual.
  Write(
      UQ::Test::EncodeRuleFile(UQ::Test::RuleDocument().AddWhite({{"md5", HexOf(listed.digest())}}).Text()));
  av->Reload(2);
  EXPECT_EQ(Answers(), "1 0");
}

TEST_F(RuleFileReload, MissingFileOrDocumentWithoutItems_EmptiesTheSet) {
  ASSERT_EQ(Answers(), "1 1");
  std::remove(sandbox.Path("lib/Data/BC01.data").c_str());
  av->Reload(2);
  EXPECT_EQ(Answers(), "0 0");

  Write(UQ::Test::EncodeRuleFile(GoodDocument()));
  av->Reload(2);
  ASSERT_EQ(Answers(), "1 1");
  Write(UQ::Test::EncodeRuleFile("<HBRules><Rule/><Black/><White/></HBRules>"));
  av->Reload(2);
  EXPECT_EQ(Answers(), "0 0");
}

}  // namespace
}  // namespace UQ

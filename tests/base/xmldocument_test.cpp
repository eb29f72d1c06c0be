#include "base/xmldocument.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/faultinjection.h"
#include "platform/platform.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

namespace FaultInjection = Platform::FaultInjection;
using Test::Sandbox;

std::string Nested(int depth, const std::string& inner = "") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<e>";
  text += inner;
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

const char kConfig[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!-- cache limits -->\n"
    "<Config version=\"3\">\n"
    "  <Item name=\"a&amp;b\">text</Item>\n"
    "  <Empty/>\n"
    "</Config>\n";

void ExpectConfigTree(const XmlDocument& document) {
  rapidxml::xml_node<char>* root = document.Root();
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->name(), "Config");
  ASSERT_NE(root->first_attribute("version"), nullptr);
  EXPECT_STREQ(root->first_attribute("version")->value(), "3");
  rapidxml::xml_node<char>* item = root->first_node("Item");
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item->value(), "text");
  EXPECT_STREQ(item->first_attribute("name")->value(), "a&b");
  EXPECT_NE(root->first_node("Empty"), nullptr);
}

TEST(XmlDocumentTest, LoadText_WellFormed_GivesTree) {
  XmlDocument document;
  EXPECT_EQ(document.Root(), nullptr);
  ASSERT_TRUE(document.LoadText(kConfig).ok());
  ExpectConfigTree(document);
}

TEST(XmlDocumentTest, LoadText_Malformed_FailsAndClearsTree) {
  const char* cases[] = {
      "<a>",           "<a></a",       "<a b=c/>", "text",        "<a><b></a>x",
      "<a b=\"1>",     "<!-- open",    "<a/><",    "<>",          "<a>&#xZZ;</a>",
      "<?xml version", "<a><![CDATA[", "</a>",     "<a x='1' y>", "<a / >",
  };
  XmlDocument document;
  for (const char* text : cases) {
    ASSERT_TRUE(document.LoadText("<ok/>").ok());
    EXPECT_FALSE(document.LoadText(text).ok()) << text;
    EXPECT_EQ(document.Root(), nullptr) << text;
  }
}

TEST(XmlDocumentTest, LoadText_EmptyOrWhitespace_LoadsWithoutRoot) {
  XmlDocument document;
  for (const char* text : {"", "  \n", "<!-- only a comment -->"}) {
    EXPECT_TRUE(document.LoadText(text).ok()) << text;
    EXPECT_EQ(document.Root(), nullptr) << text;
  }
  EXPECT_TRUE(document.LoadText(nullptr, 0).ok());
  EXPECT_EQ(document.Root(), nullptr);
}

// A text given by its bytes is parsed up to its first zero byte and no
// further: the bytes after the given size are not read.
TEST(XmlDocumentTest, LoadTextBytes_ReadsOnlyTheGivenBytes) {
  const std::string bytes = std::string("<a/>\0<b", 7) + "<c/>";
  XmlDocument document;
  ASSERT_TRUE(document.LoadText(bytes.data(), 7).ok());
  EXPECT_STREQ(document.Root()->name(), "a");
  EXPECT_EQ(document.Root()->next_sibling(), nullptr);
  ASSERT_TRUE(document.LoadText("<a/><b/>", 4).ok());  // "<b/>" lies beyond the size
  EXPECT_EQ(document.Root()->next_sibling(), nullptr);
  EXPECT_FALSE(document.LoadText("<a></a>", 4).ok());  // cut inside the element
}

TEST(XmlDocumentTest, Nesting_BoundedByMaxDepth) {
  XmlDocument document;
  EXPECT_TRUE(document.LoadText(Nested(XmlDocument::kMaxDepth)).ok());
  EXPECT_TRUE(document.LoadText(Nested(XmlDocument::kMaxDepth - 1, "<leaf a='/'/>")).ok());
  EXPECT_FALSE(document.LoadText(Nested(XmlDocument::kMaxDepth + 1)).ok());
  EXPECT_FALSE(document.LoadText(Nested(XmlDocument::kMaxDepth, "<leaf/>")).ok());
  // Hostile depth: refused before the parser can run out of stack.
  EXPECT_FALSE(document.LoadText(Nested(100000)).ok());
  EXPECT_EQ(document.Root(), nullptr);
}

TEST(XmlDocumentTest, Nesting_CountsOnlyWhatTheParserDescendsInto) {
  const std::string many(1000, '<');
  const std::string closes = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "</x>";
    return s;
  }();
  const std::string cases[] = {
      "<r><!--" + many + "--></r>",
      "<r><![CDATA[" + many + "]]></r>",
      "<r a=\"" + many + "\" b='" + many + "'/>",
      "<?pi " + many + "?><r/>",
      "<!DOCTYPE r [" + many + "]><r/>",
      Nested(200) + Nested(200),  // siblings do not add up
      "<r>" + std::string(1000, 'x') + "</r>",
  };
  XmlDocument document;
  for (const std::string& text : cases) {
    EXPECT_TRUE(XmlNestingWithin(text.c_str(), text.size(), XmlDocument::kMaxDepth)) << text.substr(0, 20);
  }
  // Closing markup that the parser skips must not lower the count.
  const std::string hidden[] = {
      Nested(250, "<!--" + closes + "-->" + Nested(10)),
      Nested(250, "<![CDATA[" + closes + "]]>" + Nested(10)),
      Nested(250, "<!DOCTYPE x [" + closes + "]>" + Nested(10)),
      Nested(250, "<e a='" + closes + "'>" + Nested(10) + "</e>"),
      Nested(250, "<?pi " + closes + "?>" + Nested(10)),
      closes + Nested(300),
      // Quotes are name characters to the parser: they open no value here.
      "<a\">" + Nested(300),
      "<r b\"c=\"x\">" + Nested(300),
      "<r b='x'c\"=\"y\" >" + Nested(300),
  };
  for (const std::string& text : hidden) {
    EXPECT_FALSE(XmlNestingWithin(text.c_str(), text.size(), XmlDocument::kMaxDepth)) << text.substr(0, 20);
    EXPECT_FALSE(document.LoadText(text).ok());
  }
  // A hostile document of that kind is refused, not parsed into a stack overflow.
  EXPECT_FALSE(document.LoadText("<a\">" + Nested(100000)).ok());
  // The scan ends where the parser ends: at the first zero byte.
  const std::string zero = "<r/>" + std::string(1, '\0') + Nested(1000);
  EXPECT_TRUE(XmlNestingWithin(zero.data(), zero.size(), XmlDocument::kMaxDepth));
}

class XmlDocumentFileTest : public ::testing::Test {
 protected:
  void TearDown() override { FaultInjection::Reset(); }
  Sandbox sandbox_;
  XmlDocument document_;
};

TEST_F(XmlDocumentFileTest, LoadFile_WellFormed_GivesTree) {
  sandbox_.WriteFile("VexoLog.xml", kConfig);
  ASSERT_TRUE(document_.LoadFile(sandbox_.WinPath("VexoLog.xml")).ok());
  ExpectConfigTree(document_);
}

TEST_F(XmlDocumentFileTest, LoadFile_EmptyMissingOrBroken_FailsWithItsKind) {
  sandbox_.WriteFile("empty.xml", "");
  sandbox_.WriteFile("broken.xml", "<Config><Item></Config");
  sandbox_.WriteFile("deep.xml", Nested(100000));
  sandbox_.MakeDir("folder.xml");
  using Code = Status::Code;
  const struct {
    const char* name;
    bool anyFailure;  // a folder fails as the platform refuses it
    Code code;
  } cases[] = {
      {"empty.xml", false, Code::kCorruption},  {"missing.xml", false, Code::kNotFound},
      {"broken.xml", false, Code::kCorruption}, {"deep.xml", false, Code::kCorruption},
      {"folder.xml", true, Code::kOk},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(document_.LoadText("<ok/>").ok());
    const Status loaded = document_.LoadFile(sandbox_.WinPath(c.name));
    EXPECT_FALSE(loaded.ok()) << c.name;
    if (!c.anyFailure) {
      EXPECT_EQ(loaded.code(), c.code) << c.name << ": " << UQ::Test::ToUtf8(loaded.ToString());
    }
    EXPECT_EQ(document_.Root(), nullptr) << c.name;
  }
}

// The document is opened once and read through that handle; nothing looks
// the path up beside it, not even for a file that is missing or empty.
TEST_F(XmlDocumentFileTest, LoadFile_OneOpen_NoLookUp) {
  sandbox_.WriteFile("a.xml", kConfig);
  sandbox_.WriteFile("empty.xml", "");
  using Code = Status::Code;
  const struct {
    const char* name;
    Code code;
  } cases[] = {{"a.xml", Code::kOk}, {"empty.xml", Code::kCorruption}, {"missing.xml", Code::kNotFound}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultInjection::Reset();
    EXPECT_EQ(document_.LoadFile(sandbox_.WinPath(c.name)).code(), c.code);
    EXPECT_EQ(FaultInjection::CallCount(Platform::FaultPoint::kOpenForRead), 1);
    EXPECT_EQ(FaultInjection::CallCount(Platform::FaultPoint::kQueryAttributes), 0);
  }
}

TEST_F(XmlDocumentFileTest, LoadFile_EmptyOrOverSizeBound_RefusedUnread) {
  sandbox_.WriteFile("empty.xml", "");
  sandbox_.WriteFile("huge.xml", "<a/>");
  std::filesystem::resize_file(sandbox_.Path("huge.xml"), XmlDocument::kMaxFileSize + 1);
  for (const char* name : {"empty.xml", "huge.xml"}) {
    FaultInjection::Reset();
    EXPECT_FALSE(document_.LoadFile(sandbox_.WinPath(name)).ok()) << name;
    EXPECT_EQ(FaultInjection::CallCount(Platform::FaultPoint::kRead), 0) << name;
  }
  sandbox_.WriteFile("small.xml", "<a/>");
  EXPECT_TRUE(document_.LoadFile(sandbox_.WinPath("small.xml")).ok());
  EXPECT_GT(FaultInjection::CallCount(Platform::FaultPoint::kRead), 0);
}

TEST_F(XmlDocumentFileTest, LoadFile_ReadFails_FailsWithTheSystemsError) {
  sandbox_.WriteFile("r.xml", "<a/>");
  FaultInjection::Arm(Platform::FaultPoint::kRead, 0, -1, u"r.xml");
  const Status failed = document_.LoadFile(sandbox_.WinPath("r.xml"));
  EXPECT_EQ(failed.code(), Status::Code::kFailed);
  EXPECT_EQ(failed.osError(), 29u);  // the error the fault switch gives a failed read
  FaultInjection::Reset();
  EXPECT_TRUE(document_.LoadFile(sandbox_.WinPath("r.xml")).ok());
}

// Fails a lookup of `context` (a missing path) with "file not found" just
// before the read, so that the read's outcome shows it borrows no error of
// an earlier failed call.
void FailALookup(void* context, const std::u16string&) {
  Platform::File missing;
  EXPECT_EQ(missing
                .Open(*static_cast<const std::u16string*>(context), Platform::kAccessRead,
                      Platform::kShareRead, Platform::kOpenExisting)
                .osError(),
            2u);
}

// A file that delivers fewer bytes than its size says (here none of 4,096)
// while no call fails is an I/O error of its own: no system error, whatever
// the thread's last error was, through both ways in.
TEST_F(XmlDocumentFileTest, ShortRead_IsAnIOErrorWithoutSystemError) {
  sandbox_.WriteFile("short.xml", "<a>" + std::string(4096 - 7, 'x') + "</a>");
  const std::u16string path = sandbox_.WinPath("short.xml");
  const std::u16string missing = sandbox_.WinPath("missing.xml");
  for (const bool staleError : {false, true}) {
    for (const bool opened : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << (staleError ? "after a failed lookup" : "") << (opened ? " opened" : ""));
      FaultInjection::Reset();
      FaultInjection::Arm(Platform::FaultPoint::kReadEnd, 0, -1, u"short.xml");
      if (staleError)
        FaultInjection::Observe(Platform::FaultPoint::kReadEnd, FailALookup,
                                const_cast<std::u16string*>(&missing));
      Status loaded;
      if (opened) {
        Platform::File file;
        ASSERT_TRUE(
            file.Open(path, Platform::kAccessRead, Platform::kShareRead, Platform::kOpenExisting).ok());
        loaded = document_.LoadOpenFile(std::move(file), path);
      } else {
        loaded = document_.LoadFile(path);
      }
      EXPECT_EQ(loaded.code(), Status::Code::kFailed) << UQ::Test::ToUtf8(loaded.ToString());
      EXPECT_EQ(loaded.osError(), 0u);
      EXPECT_EQ(document_.Root(), nullptr);
      EXPECT_GT(FaultInjection::CallCount(Platform::FaultPoint::kReadEnd), 0);
    }
  }
  FaultInjection::Reset();
  EXPECT_TRUE(document_.LoadFile(path).ok());
}

TEST_F(XmlDocumentFileTest, LoadFile_ContentWithZeroByte_ParsesUpToIt) {
  sandbox_.WriteFile("z.xml", std::string("<a/>\0<b", 7));
  ASSERT_TRUE(document_.LoadFile(sandbox_.WinPath("z.xml")).ok());
  EXPECT_STREQ(document_.Root()->name(), "a");
}

}  // namespace
}  // namespace UQ

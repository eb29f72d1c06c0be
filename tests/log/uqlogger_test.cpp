// Logger scenarios. Each runs in a child process (the logger reads its
// configuration once per process) inside a sandbox whose drive_c holds the
// configuration document.

#include "log/uqlogger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/path.h"
#include "log/logger_scenario.h"
#include "platform/faultinjection.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/library_loader.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

namespace T = ::UQ::Test;

using T::ChildResult;
using T::RunTestInChild;

// Changes ASCII letters only, 32 being the distance from 'a' to 'A'; other bytes, such as those of
// UTF-8 sequences, pass through.
std::string Upper(std::string s) {
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  return s;
}

// Holds the caller's process id and today's date, so it only matches when called in the child that
// logs.
std::string ExpectedLogPath() {
  std::u16string date, time;
  GetLocalTimeStamps(date, time);
  return "c:\\VexoAvScan\\Log\\" + T::ExeName() + "\\" + std::to_string(Platform::CurrentProcessId()) + "_" +
         T::ToUtf8(date) + ".log";
}

// The child's view of its configuration, printed for the parent.
std::string ReportLine() {
  UQLogger* logger = UQLogger::Instance();
  // Asked before the other values are read, because this call initialises the logger and Instance
  // alone does not. The answer is 0 when the level does not pass, 1 when it passes but no file is
  // written, and 2 when it also goes to the file.
  const int enabled = logger->IsEnabled(LogLevelError);
  const std::string path = T::ToUtf8(logger->logFilePath());
  // A path that is neither empty nor the expected one is printed in full, so that a failing
  // comparison shows it.
  return "@level=" + std::to_string(logger->logLevel()) + " toFile=" + std::to_string(logger->logToFile()) +
         " enabled3=" + std::to_string(enabled) + " path=" +
         (path.empty()                ? "none"
          : path == ExpectedLogPath() ? "expected"
                                      : path) +
         "@";
}

// One configuration document and the exact line ReportLine must print in a child that reads it.
struct ConfigCase {
  const char* name;
  std::string xml;  // "$EXE" stands for this program's file name
  std::string report;
};

// Each search starts again from the beginning and ends when no mark is left, so exe must not
// contain "$EXE" itself or the loop would not end.
std::string WithExe(std::string xml, const std::string& exe) {
  for (size_t at; (at = xml.find("$EXE")) != std::string::npos;) xml.replace(at, 4, exe);
  return xml;
}

// The parent writes one document at a time and starts this same test as a child, which only prints
// its report. The comparison is left to the parent, since the child does not know which case it
// runs.
TEST(LoggerConfig, Documents_GiveLevelAndSwitch) {
  if (T::InChild()) {
    std::printf("%s\n", ReportLine().c_str());
    return;
  }
  const std::string exe = T::ExeName();
  ASSERT_FALSE(exe.empty());
  const std::string on4 = "@level=4 toFile=1 enabled3=2 path=expected@";
  const std::string off = "@level=0 toFile=0 enabled3=0 path=none@";
  // Numbers are read as atoi reads them: " +7abc" gives 7 and "abc" gives 0. The level is held
  // unsigned, so -1 becomes 4294967295 and lets errors pass. The switch is on for 1 alone, so 2
  // and "yes" leave it off. Exe names match whole and without regard to case, and an attribute
  // that is missing on a match keeps the value from the outer element.
  const ConfigCase cases[] = {
      {"global", R"(<Root><Global LogLevel="4" LogToFile="1"/></Root>)", on4},
      {"global empty name", R"(<Root><Global Name="" LogLevel="4" LogToFile="1"/></Root>)", on4},
      {"global with name", R"(<Root><Global Name="x" LogLevel="4" LogToFile="1"/></Root>)", off},
      {"no Root", R"(<root><Global LogLevel="4" LogToFile="1"/></root>)", off},
      {"no Global", R"(<Root><global LogLevel="4" LogToFile="1"/></Root>)", off},
      {"malformed", R"(<Root><Global LogLevel="4" LogToFile="1"></Root>)", off},
      {"empty file", "", off},
      {"level only", R"(<Root><Global LogLevel="5"/></Root>)", "@level=5 toFile=0 enabled3=1 path=none@"},
      {"to file only", R"(<Root><Global LogToFile="1"/></Root>)", "@level=0 toFile=1 enabled3=0 path=none@"},
      {"level -1", R"(<Root><Global LogLevel="-1" LogToFile="1"/></Root>)",
       "@level=4294967295 toFile=1 enabled3=2 path=expected@"},
      {"atoi prefix", R"(<Root><Global LogLevel=" +7abc" LogToFile=" 1x"/></Root>)",
       "@level=7 toFile=1 enabled3=2 path=expected@"},
      {"atoi none", R"(<Root><Global LogLevel="abc" LogToFile="1"/></Root>)",
       "@level=0 toFile=1 enabled3=0 path=none@"},
      {"atoi saturates", R"(<Root><Global LogLevel="99999999999" LogToFile="1"/></Root>)",
       "@level=2147483647 toFile=1 enabled3=2 path=expected@"},
      {"to file 2", R"(<Root><Global LogLevel="4" LogToFile="2"/></Root>)",
       "@level=4 toFile=0 enabled3=1 path=none@"},
      {"to file yes", R"(<Root><Global LogLevel="4" LogToFile="yes"/></Root>)",
       "@level=4 toFile=0 enabled3=1 path=none@"},
      {"exe other case",
       R"(<Root><Global LogLevel="4" LogToFile="1"><Exe Name=")" + Upper(exe) +
           R"(" LogLevel="6" LogToFile="0"/></Global></Root>)",
       "@level=6 toFile=0 enabled3=1 path=none@"},
      {"exe prefix",
       R"(<Root><Global LogLevel="4" LogToFile="1"><Exe Name=")" + exe.substr(0, exe.size() - 1) +
           R"(" LogLevel="6" LogToFile="0"/></Global></Root>)",
       on4},
      {"exe longer",
       R"(<Root><Global LogLevel="4" LogToFile="1"><Exe Name="$EXE.exe" LogLevel="6"/></Global></Root>)",
       on4},
      {"exe inherits switch",
       R"(<Root><Global LogLevel="3" LogToFile="1"><Exe Name="$EXE" LogLevel="5"/></Global></Root>)",
       "@level=5 toFile=1 enabled3=2 path=expected@"},
      {"last match wins",
       R"(<Root><Global LogLevel="3" LogToFile="1"><Exe Name="$EXE" LogLevel="5"/><Exe Name="$EXE" LogLevel="7"/></Global></Root>)",
       "@level=7 toFile=1 enabled3=2 path=expected@"},
      // After the first element of the wanted name, every following sibling
      // counts, whatever its name.
      {"sibling of Global", R"(<Root><Global LogLevel="4" LogToFile="1"/><Other LogLevel="6"/></Root>)",
       "@level=6 toFile=1 enabled3=2 path=expected@"},
      {"sibling before Global", R"(<Root><Other LogLevel="6"/><Global LogLevel="4" LogToFile="1"/></Root>)",
       on4},
      {"sibling of Exe",
       R"(<Root><Global LogLevel="4" LogToFile="1"><Exe Name="other"/><Module Name="$EXE" LogLevel="3"/></Global></Root>)",
       "@level=3 toFile=1 enabled3=2 path=expected@"},
      {"module without module handle",
       R"(<Root><Global LogLevel="4" LogToFile="1"><Exe Name="$EXE"><Module Name="" LogLevel="9"/></Exe></Global></Root>)",
       on4},
      {"utf-8 name",
       R"(<Root><Global LogLevel="4" LogToFile="1"><Exe Name="$EXE日志" LogLevel="6"/></Global></Root>)",
       on4},
  };
  for (const ConfigCase& c : cases) {
    // A fresh sandbox for each case, so that a log folder made by an earlier case cannot satisfy
    // the check at the end of the loop.
    T::Sandbox sandbox;
    sandbox.WriteFile(T::kConfigRel, WithExe(c.xml, exe));
    const ChildResult result = RunTestInChild("LoggerConfig.Documents_GiveLevelAndSwitch");
    ASSERT_EQ(result.exitCode, 0) << c.name << "\n" << result.output;
    const size_t at = result.output.find("@level=");
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << result.output;
    // Cuts the report out of the test framework's own output, from the first @ to the closing one,
    // both included.
    EXPECT_EQ(result.output.substr(at, result.output.find('@', at + 1) + 1 - at), c.report) << c.name;
    // The log folder must exist exactly when a record could go to a file. At level 0 with the
    // switch on, for example, it must not be created.
    const bool writes = c.report.find("path=expected") != std::string::npos;
    EXPECT_EQ(sandbox.Exists(T::LogFolderRel()), writes) << c.name;
  }
}

// A document that is read but refused says why, and changes no setting
// (so the test may run in this process).
TEST(LoggerConfig, RefusedDocument_SaysWhyAndChangesNoSetting) {
  T::Sandbox sandbox;
  UQLogger* logger = UQLogger::Instance();
  ASSERT_NE(logger, nullptr);
  // Remembered rather than assumed, because the logger is shared by the whole process and may
  // already hold settings from an earlier test.
  const uint32_t level = logger->logLevel();
  const bool toFile = logger->logToFile();
  const struct {
    const char* name;
    const char* xml;
    bool corruption;  // else the document's own failure, whatever it is
  } cases[] = {
      {"another root element", "<Other><Global LogLevel=\"5\" LogToFile=\"1\"/></Other>", true},
      {"no Global element", "<Root><Exe Name=\"test_log\" LogLevel=\"5\"/></Root>", true},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox.WriteFile("refused.xml", c.xml);
    Platform::File file;
    ASSERT_TRUE(file.Open(sandbox.WinPath("refused.xml"), Platform::kAccessRead, Platform::kShareRead,
                          Platform::kOpenExisting)
                    .ok());
    // The open file is moved into the call, so each round opens a new one; the path is passed
    // separately.
    const Status loaded = logger->LoadConfig(std::move(file), sandbox.WinPath("refused.xml"));
    EXPECT_FALSE(loaded.ok());
    // An empty file must fail too, but the kind of failure is left open.
    if (c.corruption) {
      EXPECT_TRUE(loaded.corruption()) << T::ToUtf8(loaded.ToString());
    }
    EXPECT_EQ(logger->logLevel(), level);
    EXPECT_EQ(logger->logToFile(), toFile);
  }
}

// Logging without a configuration still completes initialisation, so the logger ends up
// initialised with everything switched off. The parent then checks that not even the root folder
// was made.
TEST(LoggerConfig, NoDocument_CreatesNothingAndPassesNothing) {
  if (T::InChild()) {
    UQLogger::Log(LogLevelError, u"uqx.cpp", u"UQ::X::F", 1, u"error %d", 1);
    UQLogger* logger = UQLogger::Instance();
    EXPECT_TRUE(logger->initialised());
    EXPECT_EQ(logger->IsEnabled(LogLevelError), 0);
    EXPECT_TRUE(logger->logFilePath().empty());
    return;
  }
  T::Sandbox sandbox;
  const ChildResult result = RunTestInChild("LoggerConfig.NoDocument_CreatesNothingAndPassesNothing");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(sandbox.Exists("drive_c/VexoAvScan"));
}

TEST(LoggerConfig, DocumentIsAFolder_CountsAsAbsent) {
  if (T::InChild()) {
    EXPECT_EQ(UQLogger::Instance()->IsEnabled(LogLevelError), 0);
    return;
  }
  T::Sandbox sandbox;
  // A folder takes the place of the document, under the same name. The root folder therefore
  // exists here, and only its Log folder can be checked for absence.
  sandbox.MakeDir(T::kConfigRel);
  const ChildResult result = RunTestInChild("LoggerConfig.DocumentIsAFolder_CountsAsAbsent");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(sandbox.Exists("drive_c/VexoAvScan/Log"));
}

// A root passed in replaces the default one for the document and the log
// folder alike; the default root is not looked at.
TEST(LoggerConfig, RootPassedIn_ReadsItsDocumentAndLogsBeneathIt) {
  if (T::InChild()) {
    const std::u16string root = T::ToUtf16(std::getenv("UQ_TEST_LOG_ROOT"));
    UQLogger* logger = UQLogger::Instance();
    // Must come before the first Log call, which would otherwise initialise the logger with the
    // default root.
    logger->Init(nullptr, root.c_str());
    UQLogger::Log(LogLevelError, u"uqx.cpp", u"UQ::X::F", 7, u"beneath %s", u"root");
    // The two documents differ in level on purpose: 3 comes from the root passed in, and 5 would
    // mean that the default one was read.
    EXPECT_EQ(logger->logLevel(), 3u);
    // "Log" is joined directly to the root, which is why the parent passes "elsewhere/" with its
    // closing slash.
    EXPECT_EQ(T::ToUtf8(GetFolderName(logger->logFilePath())), T::ToUtf8(root) + "Log\\" + T::ExeName());
    EXPECT_EQ(T::MaskTimes(T::ReadWholeFile(logger->logFilePath())),
              T::ExpectedRecord(3, "UQ::X::F", "beneath root", T::ExeName(), "", "uqx.cpp", 7));
    return;
  }
  T::Sandbox sandbox;
  sandbox.WriteFile("elsewhere/VexoLog.xml", R"(<Root><Global LogLevel="3" LogToFile="1"/></Root>)");
  sandbox.WriteFile(T::kConfigRel, R"(<Root><Global LogLevel="5" LogToFile="1"/></Root>)");
  const ChildResult result = RunTestInChild("LoggerConfig.RootPassedIn_ReadsItsDocumentAndLogsBeneathIt",
                                            {{"UQ_TEST_LOG_ROOT", T::ToUtf8(sandbox.WinPath("elsewhere/"))}});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(sandbox.Exists("drive_c/VexoAvScan/Log"));
}

// An executable path beyond 260 characters cannot be read: initialisation
// stops there and nothing ever passes, whatever the configuration says.
TEST(LoggerConfig, ExecutablePathTooLong_LoggerStaysSilent) {
  if (T::InChild()) {
    UQLogger* logger = UQLogger::Instance();
    // This first call triggers the initialisation that fails; initialised must still be true
    // afterwards, so the failed attempt counts as done.
    EXPECT_EQ(logger->IsEnabled(LogLevelError), 0);
    EXPECT_TRUE(logger->initialised());
    EXPECT_TRUE(logger->exeName().empty());
    return;
  }
  if (T::RunningUnderWine()) {
    GTEST_SKIP()
        << "Wine cannot start a program whose path is longer than MAX_PATH";  // CreateProcessW: not found
  }
  T::Sandbox sandbox;
  sandbox.WriteFile(T::kConfigRel, R"(<Root><Global LogLevel="5" LogToFile="1"/></Root>)");
  // 150 + 1 + 150 gives 301 characters before the sandbox's own path is added. Two folders are
  // used because common file systems limit a single name to 255 bytes.
  const std::string rel = std::string(150, 'a') + "/" + std::string(150, 'b');
  sandbox.MakeDir(rel);
  const std::string folder = sandbox.Path(rel);
  // The folder alone is already over the limit, so the result does not depend on the length of the
  // program's name.
  ASSERT_GT(folder.size(), 260u);
  const T::ChildResult result =
      RunTestInChild("LoggerConfig.ExecutablePathTooLong_LoggerStaysSilent", {}, folder);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(sandbox.Exists("drive_c/VexoAvScan/Log"));
}

// Level 4 to file: levels 3 and 4 are written in the short form, 5 is not.
TEST(LoggerRecords, ShortForm_ExactTextOfPassingLevels) {
  if (T::InChild()) {
    // The record keeps only the file name, whether the folders are parted by backslashes, as here,
    // or by slashes, as in the next call.
    UQLogger::Log(LogLevelError, u"d:\\build\\src\\uqx.cpp", u"UQ::X::Error", 101, u"error %s", u"one");
    // With an argument present the format is expanded, so "%d%%" and 2 give "2%".
    UQLogger::Log(LogLevelWarning, u"src/uqx.cpp", u"UQ::X::Warning", 102, u"warning %d%%", 2);
    UQLogger::Log(LogLevelInfo, u"uqx.cpp", u"UQ::X::Info", 103, u"info is filtered");
    // Null names become empty fields, and without arguments the text is written unexpanded, so %s
    // stays.
    UQLogger::Log(LogLevelError, nullptr, nullptr, 104, u"null names, constant %s");
    UQLogger* logger = UQLogger::Instance();
    ASSERT_TRUE(logger->moduleName().empty());
    const std::string exe = T::ExeName();
    const std::string expected =
        T::ExpectedRecord(3, "UQ::X::Error", "error one", exe, "", "uqx.cpp", 101) +
        T::ExpectedRecord(4, "UQ::X::Warning", "warning 2%", exe, "", "uqx.cpp", 102) +
        T::ExpectedRecord(3, "", "null names, constant %s", exe, "", "", 104);
    // The whole file is compared, so a leaked Info record, a changed order or a stray byte would
    // fail the test.
    EXPECT_EQ(T::MaskTimes(T::ReadWholeFile(logger->logFilePath())), expected);
    return;
  }
  T::Sandbox sandbox;
  sandbox.WriteFile(T::kConfigRel, R"(<Root><Global LogLevel="4" LogToFile="1"/></Root>)");
  const ChildResult result = RunTestInChild("LoggerRecords.ShortForm_ExactTextOfPassingLevels");
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// Initialised with a module whose name differs from the executable's: the
// long form, and the Module element of that name refines the Exe element.
TEST(LoggerRecords, LongForm_WithModuleHandle) {
  // Worked out before the split into child and parent, because the parent needs the name for the
  // document and the child for the expected record. Without a slash in the path, rfind gives npos,
  // and adding 1 wraps to 0, so the whole string is the name.
  const std::string libraryPath = T::BuiltLibraryPath();
  const std::string module = libraryPath.substr(libraryPath.rfind('/') + 1);
  if (T::InChild()) {
    std::u16string winPath = T::ToUtf16(libraryPath);
    // The library is loaded by a path in the backslash form.
    for (char16_t& c : winPath) c = c == u'/' ? u'\\' : c;
    Platform::ModuleHandle handle = nullptr;
    ASSERT_TRUE(Platform::LoadModule(winPath, &handle).ok());
    ASSERT_NE(handle, nullptr);
    UQLogger* logger = UQLogger::Instance();
    // The handle has to be given before anything is logged, since the first Log call would
    // initialise the logger without a module.
    logger->Init(handle);
    ASSERT_EQ(T::ToUtf8(logger->moduleName()), module);
    // The innermost match wins: Global says 3, the Exe element 4 and the Module element 5. The 9
    // belongs to another module's name and must be passed over.
    EXPECT_EQ(logger->logLevel(), 5u);
    UQLogger::Log(LogLevelInfo, u"uqavcacheimpl.cpp", u"UQ::UQAvCacheImpl::SaveCacheToFile", 900,
                  u"save cache to file succeed");
    const std::string expected =
        T::ExpectedRecord(5, "UQ::UQAvCacheImpl::SaveCacheToFile", "save cache to file succeed", T::ExeName(),
                          module, "uqavcacheimpl.cpp", 900);
    // The loaded library has a logger of its own that may add records.
    EXPECT_NE(T::MaskTimes(T::ReadWholeFile(logger->logFilePath())).find(expected), std::string::npos)
        << T::ReadWholeFile(logger->logFilePath());
    return;
  }
  T::Sandbox sandbox;
  sandbox.WriteFile(T::kConfigRel,
                    R"(<Root><Global LogLevel="3" LogToFile="1"><Exe Name=")" + T::ExeName() +
                        R"(" LogLevel="4"><Module Name="other.so" LogLevel="9"/><Module Name=")" + module +
                        R"(" LogLevel="5"/></Exe></Global></Root>)");
  const ChildResult result = RunTestInChild("LoggerRecords.LongForm_WithModuleHandle");
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// Records go to disk in the ANSI character set, whole however long.
TEST(LoggerRecords, AnsiBytesAndLongMessage_WrittenWhole) {
  if (T::InChild()) {
    const std::u16string longText(3000, u'L');
    // Four Chinese characters that GBK can hold, then a Thai letter that it cannot.
    UQLogger::Log(LogLevelError, u"uqx.cpp", u"UQ::X::F", 1, u"%s|%s", u"合并失败\u0E01", longText);
    // Each Chinese character takes two bytes in GBK, so the first eight bytes are the four
    // characters; the Thai letter becomes a question mark.
    const std::string expected =
        T::ExpectedRecord(3, "UQ::X::F", "\xBA\xCF\xB2\xA2\xCA\xA7\xB0\xDC?|" + std::string(3000, 'L'),
                          T::ExeName(), "", "uqx.cpp", 1);
    EXPECT_EQ(T::MaskTimes(T::ReadWholeFile(UQLogger::Instance()->logFilePath())), expected);
    return;
  }
  T::Sandbox sandbox;
  sandbox.WriteFile(T::kConfigRel, R"(<Root><Global LogLevel="3" LogToFile="1"/></Root>)");
  // The locale is set for the child alone, and decides the character set its records are written
  // in.
  const ChildResult result =
      RunTestInChild("LoggerRecords.AnsiBytesAndLongMessage_WrittenWhole", {{"LC_ALL", "zh_CN.GBK"}});
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// A file that cannot be opened drops the record; the next one tries again.
TEST(LoggerRecords, UnwritableFile_DropsRecordOnly) {
  if (T::InChild()) {
    UQLogger* logger = UQLogger::Instance();
    // Initialised before the fault is armed, so that the path is already fixed and the fault falls
    // on the first record's open.
    logger->Init(nullptr);
    const std::u16string path = logger->logFilePath();
    ASSERT_FALSE(path.empty());
    // Fails the next open for writing and no later one: the first record is lost and the second
    // finds the file usable again.
    Platform::FaultInjection::Arm(Platform::FaultPoint::kOpenForWrite, 0, 1);
    UQLogger::Log(LogLevelError, u"uqx.cpp", u"UQ::X::F", 1, u"dropped");
    UQLogger::Log(LogLevelError, u"uqx.cpp", u"UQ::X::F", 2, u"kept");
    Platform::FaultInjection::Reset();
    // Equality with the single kept record also shows that the dropped one left no partial bytes
    // and was not written later.
    EXPECT_EQ(T::MaskTimes(T::ReadWholeFile(path)),
              T::ExpectedRecord(3, "UQ::X::F", "kept", T::ExeName(), "", "uqx.cpp", 2));
    return;
  }
  T::Sandbox sandbox;
  sandbox.WriteFile(T::kConfigRel, R"(<Root><Global LogLevel="3" LogToFile="1"/></Root>)");
  const ChildResult result = RunTestInChild("LoggerRecords.UnwritableFile_DropsRecordOnly");
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace UQ

// The child-process runner on Windows: CreateProcessW of this program with its
// output in a temporary file that the child appends to.
#include <windows.h>

#include "child_process.h"
#include "sandbox.h"
#include "win32/win32_support.h"

namespace UQ {
namespace Test {
namespace {

// The exit status TerminateProcess gives a killed child; like the system's
// own statuses for a crash, it lies above 0xC0000000.
constexpr DWORD kKilledStatus = 0xC000013Au;

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* e = block; *e != 0; e += std::wcslen(e) + 1) entries.push_back(Utf8Of(e));
  ::FreeEnvironmentStringsW(block);
  return entries;
}

std::wstring Quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

ChildProcess::~ChildProcess() {
  if (process_ != -1) {
    ::TerminateProcess(AsHandle(process_), kKilledStatus);
    ::WaitForSingleObject(AsHandle(process_), INFINITE);
    ::CloseHandle(AsHandle(process_));
  }
  if (output_ != -1) ::CloseHandle(AsHandle(output_));
  if (!outputName_.empty()) ::DeleteFileW(WideOf(outputName_).c_str());
}

bool ChildProcess::Start(const std::string& testName, const ChildEnv& env,
                         const std::string& executableFolder) {
  if (process_ != -1) return false;
  std::wstring program = ModulePath(nullptr);
  if (program.empty()) return false;
  if (!executableFolder.empty()) {
    const std::wstring copy =
        SystemPath(executableFolder) + L"\\" + program.substr(program.find_last_of(L"\\/") + 1);
    if (!::CopyFileW(program.c_str(), copy.c_str(), FALSE)) return false;
    program = copy;
  }

  // The child writes with append-only access, so its writes always land at
  // the end whatever the reader does; the reader has a handle of its own.
  if (output_ != -1) ::CloseHandle(AsHandle(output_));
  if (!outputName_.empty()) ::DeleteFileW(WideOf(outputName_).c_str());
  output_ = -1;
  outputName_ = Utf8Of(UniqueTempName(L"uqchild-"));
  const std::wstring outputName = WideOf(outputName_);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE writer = ::CreateFileW(outputName.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, share, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (writer == INVALID_HANDLE_VALUE) return false;
  HANDLE reader = ::CreateFileW(outputName.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (reader == INVALID_HANDLE_VALUE) {
    ::CloseHandle(writer);
    return false;
  }
  output_ = reinterpret_cast<intptr_t>(reader);

  std::wstring block;
  for (const std::string& entry : ChildEnvironment(CurrentEnvironment(), env, true)) {
    block += WideOf(entry);
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  std::wstring commandLine = Quoted(program) + L" --gtest_filter=" + WideOf(testName);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writer;
  startup.hStdError = writer;
  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT, &block[0], nullptr, &startup, &info);
  ::CloseHandle(writer);  // the child holds its own copy
  if (!started) return false;
  ::CloseHandle(info.hThread);
  process_ = reinterpret_cast<intptr_t>(info.hProcess);
  return true;
}

std::string ChildProcess::Output() const {
  std::string output;
  if (output_ == -1) return output;
  char buffer[4096];
  OVERLAPPED at{};
  for (;;) {
    at.Offset = DWORD(output.size());
    DWORD n = 0;
    if (!::ReadFile(AsHandle(output_), buffer, sizeof buffer, &n, &at) || n == 0) break;
    output.append(buffer, n);
  }
  return output;
}

bool ChildProcess::Ended() {
  return process_ == -1 || ::WaitForSingleObject(AsHandle(process_), 0) == WAIT_OBJECT_0;
}

void ChildProcess::Kill() {
  if (process_ != -1) ::TerminateProcess(AsHandle(process_), kKilledStatus);
}

ChildResult ChildProcess::Wait() {
  ChildResult result;
  if (process_ == -1) return result;
  ::WaitForSingleObject(AsHandle(process_), INFINITE);
  DWORD status = 0;
  const bool known = ::GetExitCodeProcess(AsHandle(process_), &status) != 0;
  ::CloseHandle(AsHandle(process_));
  process_ = -1;
  // Statuses from 0xC0000000 up are the system's: a crash or a termination.
  result.killed = known && status >= 0xC0000000u;
  if (known && !result.killed) result.exitCode = int(status);
  result.output = Output();
  RequireSomeTestRan(&result);
  return result;
}

}  // namespace Test
}  // namespace UQ

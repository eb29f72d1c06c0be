// The shared library's dynamic symbol table names the two exports and nothing
// else, and the library holds no test hook.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "support/posix/host_build.h"

namespace UQ {
namespace {

TEST(SharedLibrary, ExportsExactlyCreateObjectAndDestroyObject) {
  const std::string command = std::string("nm -D --defined-only '") + UQ_SHARED_LIBRARY_PATH + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> symbols;
  char line[1024];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    // "<address> <type> <name>"; version definitions carry the type 'A'.
    char type = 0;
    char name[900] = {};
    if (std::sscanf(line, "%*s %c %899s", &type, name) == 2 && type != 'A') symbols.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0) << command;
  EXPECT_EQ(symbols, (std::set<std::string>{"CreateObject", "DestroyObject"}));
}

// The test hooks' state, arming and checking are not linked into the shipped
// library (the full symbol table, local symbols included, as the build leaves
// it unstripped). Their shipped no-ops may be: an unoptimised build keeps them
// as local functions that return false.
TEST(SharedLibrary, HoldsNoTestHook) {
  std::string symbols;
  ASSERT_EQ(
      UQ::Test::RunShell(std::string("nm -C --defined-only '") + UQ_SHARED_LIBRARY_PATH + "'", &symbols), 0)
      << symbols;
  if (symbols.find(" CreateObject") == std::string::npos) GTEST_SKIP() << "stripped: " << symbols;
  const char* const kHookSymbols[] = {
      "FaultInjection::internal::",                           // the switch's state
      "FaultInjection::Arm",                                  // arming
      "FaultInjection::(anonymous namespace)::Decide",        // checking
      "AllocationFault::(anonymous namespace)::g_countdown",  // the allocation hook's state
      "AllocationFault::FailNth",
      "g_observer",  // the log observer and its level
      "UQLogger::SetObserver",
  };
  for (const char* hook : kHookSymbols) EXPECT_EQ(symbols.find(hook), std::string::npos) << hook;
}

}  // namespace
}  // namespace UQ

// The shared library's dynamic symbol table names the two exports and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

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

}  // namespace
}  // namespace UQ

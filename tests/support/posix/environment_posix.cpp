/*
 * Wraps the process environment so that an unset variable differs from an empty one: reading
 * returns false for it, and writing null produces it.
 */
#include <stdlib.h>

#include "environment.h"

namespace UQ {
namespace Test {

bool GetEnv(const std::string& name, std::string* value) {
  const char* text = ::getenv(name.c_str());
  if (text == nullptr) return false;
  *value = text;
  return true;
}

void SetEnv(const std::string& name, const char* value) {
  if (value != nullptr) {
    ::setenv(name.c_str(), value, 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

bool RunningUnderWine() { return false; }

}  // namespace Test
}  // namespace UQ

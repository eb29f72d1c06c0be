// Sets (or, with a null value, unsets) one environment variable for a scope
// and restores the previous state afterwards.
#pragma once

#include <string>

#include "environment.h"

namespace UQ {
namespace Test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    hadOld_ = GetEnv(name_, &old_);
    SetEnv(name_, value);
  }
  ~ScopedEnv() { SetEnv(name_, hadOld_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace Test
}  // namespace UQ

// Sets (or, with a null value, unsets) one environment variable for a scope
// and restores the previous state afterwards.
#pragma once

#include <string>
#include <vector>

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

// Sets or unsets any number of variables; restores them all, last change
// first, when the scope ends.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) SetEnv(it->name, it->had ? it->value.c_str() : nullptr);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // `value` null unsets the variable.
  void Set(const char* name, const char* value) {
    Saved saved{name, "", false};
    saved.had = GetEnv(name, &saved.value);
    saved_.push_back(saved);
    SetEnv(name, value);
  }

 private:
  struct Saved {
    std::string name, value;
    bool had;
  };
  std::vector<Saved> saved_;
};

}  // namespace Test
}  // namespace UQ

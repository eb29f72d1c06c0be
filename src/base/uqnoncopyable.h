#pragma once

namespace UQ {

// Base of classes that own resources: no copy, no assignment.
class UQNonCopyable {
 protected:
  UQNonCopyable() = default;
  ~UQNonCopyable() = default;

 public:
  UQNonCopyable(const UQNonCopyable&) = delete;
  UQNonCopyable& operator=(const UQNonCopyable&) = delete;
};

}  // namespace UQ

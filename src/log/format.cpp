// FormatWStringArgs: printf-style formatting over char16_t. Our own
// implementation because the C library's wide formatter works on wchar_t,
// which is 32 bits outside Windows.

#include "log/format.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "platform/platform.h"

namespace UQ {
namespace {

constexpr size_t kFirstCapacity = 1024;  // units, terminator included
constexpr int kMaxAttempts = 1024;
// A formatted text longer than an int can count is an error, as in printf.
constexpr size_t kMaxLength = static_cast<size_t>(INT_MAX);

// The output buffer: first the caller's 1,024-unit stack buffer, then heap
// buffers of twice the size, doubling (at most 1,024 attempts) until the text
// and its terminator fit. One pass; what was written moves along.
class Sink {
 public:
  Sink(char16_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  void Put(const char16_t* text, size_t count) {
    if (!Reserve(count)) return;
    std::memcpy(buffer_ + length_, text, count * sizeof(char16_t));
    length_ += count;
  }
  void Fill(char16_t unit, size_t count) {
    if (!Reserve(count)) return;
    for (size_t i = 0; i < count; ++i) buffer_[length_ + i] = unit;
    length_ += count;
  }
  void Put(char16_t unit) { Fill(unit, 1); }

  const char16_t* data() const { return buffer_; }
  size_t length() const { return length_; }
  bool failed() const { return tooLong_ || outOfMemory_; }
  // Too long for any buffer: a formatting error.
  bool tooLong() const { return tooLong_; }
  // A buffer could not be allocated.
  bool outOfMemory() const { return outOfMemory_; }

 private:
  bool Reserve(size_t count) {
    if (failed()) return false;
    if (count > kMaxLength - length_) {
      tooLong_ = true;
      return false;
    }
    const size_t needed = length_ + count + 1;  // terminator included
    if (needed <= capacity_) return true;
    size_t capacity = capacity_;
    while (capacity < needed) {
      if (++attempts_ >= kMaxAttempts || capacity > SIZE_MAX / 2) {
        tooLong_ = true;
        return false;
      }
      capacity *= 2;
    }
    std::unique_ptr<char16_t[]> bigger(new (std::nothrow) char16_t[capacity]);
    if (!bigger) {
      outOfMemory_ = true;
      return false;
    }
    std::memcpy(bigger.get(), buffer_, length_ * sizeof(char16_t));
    heap_ = std::move(bigger);
    buffer_ = heap_.get();
    capacity_ = capacity;
    return true;
  }

  char16_t* buffer_;
  size_t capacity_;
  size_t length_ = 0;
  int attempts_ = 1;  // the first buffer was the first attempt
  bool tooLong_ = false;
  bool outOfMemory_ = false;
  std::unique_ptr<char16_t[]> heap_;
};

struct Conversion {
  bool left = false;   // '-'
  bool zero = false;   // '0'
  bool plus = false;   // '+'
  bool space = false;  // ' '
  bool alt = false;    // '#'
  size_t width = 0;
  bool hasPrecision = false;
  size_t precision = 0;
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The step every failure of a format names.
constexpr char16_t kFormatStep[] = u"format the text";

// Reads a decimal field; false when it does not fit an int. This helper and
// FormatAll run per conversion on every record, so they answer with a bool
// and FormatWStringArgs alone makes the Status (a Status through the loop
// cost a measurable share of a short record's formatting).
bool ReadNumber(const char16_t*& p, size_t* value) {
  size_t n = 0;
  for (; IsDigit(*p); ++p) {
    const size_t digit = static_cast<size_t>(*p - u'0');
    if (n > (kMaxLength - digit) / 10) return false;  // checked first: a 32-bit size_t would wrap
    n = n * 10 + digit;
  }
  *value = n;
  return true;
}

void PutPadded(Sink& sink, const Conversion& c, const char16_t* text, size_t length) {
  const size_t pad = c.width > length ? c.width - length : 0;
  if (!c.left) sink.Fill(u' ', pad);
  sink.Put(text, length);
  if (c.left) sink.Fill(u' ', pad);
}

// One integer conversion: sign, prefix, precision zeros, digits, then width.
void PutInteger(Sink& sink, const Conversion& c, char16_t sign, uint32_t magnitude, unsigned base,
                bool upper) {
  const bool nonZero = magnitude != 0;
  const char16_t* digitSet = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
  char16_t digits[16];
  size_t count = 0;
  if (!(c.hasPrecision && c.precision == 0 && magnitude == 0)) {
    do {
      digits[sizeof(digits) / sizeof(digits[0]) - 1 - count++] = digitSet[magnitude % base];
      magnitude /= base;
    } while (magnitude != 0);
  }
  const char16_t* digitText = digits + sizeof(digits) / sizeof(digits[0]) - count;

  char16_t prefix[3];
  size_t prefixLength = 0;
  if (sign != 0) prefix[prefixLength++] = sign;
  if (c.alt && base == 16 && nonZero) {
    prefix[prefixLength++] = u'0';
    prefix[prefixLength++] = upper ? u'X' : u'x';
  }
  const size_t zeros = c.hasPrecision && c.precision > count ? c.precision - count : 0;
  const size_t body = prefixLength + zeros + count;
  const size_t pad = c.width > body ? c.width - body : 0;

  if (c.left) {
    sink.Put(prefix, prefixLength);
    sink.Fill(u'0', zeros);
    sink.Put(digitText, count);
    sink.Fill(u' ', pad);
  } else if (c.zero && !c.hasPrecision) {
    sink.Put(prefix, prefixLength);
    sink.Fill(u'0', pad + zeros);
    sink.Put(digitText, count);
  } else {
    sink.Fill(u' ', pad);
    sink.Put(prefix, prefixLength);
    sink.Fill(u'0', zeros);
    sink.Put(digitText, count);
  }
}

// Integers travel as 64 bits; the conversions read 32, as printf reads an int.
uint32_t Low32(const FormatArg& arg) { return static_cast<uint32_t>(static_cast<uint64_t>(arg.integer())); }

bool IsInteger(const FormatArg& arg) { return arg.kind() != FormatArg::Kind::kText; }

// The whole format into `sink`; false on a formatting error, or when the
// sink failed (the caller asks the sink why).
bool FormatAll(Sink& sink, const char16_t* format, const FormatArg* args, size_t count) {
  size_t next = 0;
  const char16_t* p = format;
  while (*p != 0) {
    if (*p != u'%') {
      const char16_t* start = p;
      while (*p != 0 && *p != u'%') ++p;
      sink.Put(start, static_cast<size_t>(p - start));
      continue;
    }
    ++p;
    if (*p == u'%') {
      sink.Put(u'%');
      ++p;
      continue;
    }

    Conversion c;
    for (;; ++p) {
      if (*p == u'-') {
        c.left = true;
      } else if (*p == u'0') {
        c.zero = true;
      } else if (*p == u'+') {
        c.plus = true;
      } else if (*p == u' ') {
        c.space = true;
      } else if (*p == u'#') {
        c.alt = true;
      } else {
        break;
      }
    }

    if (*p == u'*') {
      ++p;
      if (next >= count || !IsInteger(args[next])) return false;
      const int32_t width = static_cast<int32_t>(Low32(args[next++]));
      if (width < 0) c.left = true;
      c.width = width < 0 ? static_cast<size_t>(-static_cast<int64_t>(width)) : static_cast<size_t>(width);
      if (c.width > kMaxLength) return false;
    } else if (!ReadNumber(p, &c.width)) {
      return false;
    }

    if (*p == u'.') {
      ++p;
      c.hasPrecision = true;
      if (*p == u'*') {
        ++p;
        if (next >= count || !IsInteger(args[next])) return false;
        const int32_t precision = static_cast<int32_t>(Low32(args[next++]));
        // A negative precision counts as none.
        c.hasPrecision = precision >= 0;
        c.precision = precision >= 0 ? static_cast<size_t>(precision) : 0;
      } else if (!ReadNumber(p, &c.precision)) {
        return false;
      }
    }

    const char16_t conversion = *p;
    if (conversion == 0) return false;  // a lone '%' at the end
    ++p;
    if (next >= count) return false;
    const FormatArg& arg = args[next++];

    switch (conversion) {
      case u'd':
      case u'i': {
        if (!IsInteger(arg)) return false;
        const int32_t value = static_cast<int32_t>(Low32(arg));
        const uint32_t magnitude =
            value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        const char16_t sign = value < 0 ? u'-' : c.plus ? u'+' : c.space ? u' ' : char16_t(0);
        PutInteger(sink, c, sign, magnitude, 10, false);
        break;
      }
      case u'u':
      case u'x':
      case u'X':
        if (!IsInteger(arg)) return false;
        PutInteger(sink, c, 0, Low32(arg), conversion == u'u' ? 10 : 16, conversion == u'X');
        break;
      case u'c': {
        if (!IsInteger(arg)) return false;
        const char16_t unit = static_cast<char16_t>(Low32(arg));
        PutPadded(sink, c, &unit, 1);
        break;
      }
      case u's': {
        if (arg.kind() != FormatArg::Kind::kText) return false;
        // A wide C string ends at its first zero unit, wherever it came from.
        const char16_t* text = arg.text();
        const char16_t* zero = std::char_traits<char16_t>::find(text, arg.length(), u'\0');
        size_t length = zero != nullptr ? static_cast<size_t>(zero - text) : arg.length();
        if (c.hasPrecision && c.precision < length) length = c.precision;
        PutPadded(sink, c, text, length);
        break;
      }
      default:
        return false;
    }
    if (sink.failed()) return false;
  }
  return !sink.failed();
}

}  // namespace

Status FormatWStringArgs(std::u16string& out, const char16_t* format, const FormatArg* args, size_t count) {
  try {
    if (format == nullptr || *format == 0) {
      out.clear();
      return Status::Error(u"format the text (no format)");
    }
    char16_t stack[kFirstCapacity];
    Sink sink(stack, kFirstCapacity);
    const bool formatted = FormatAll(sink, format, args, count);
    if (sink.outOfMemory()) return Status::OutOfMemory(kFormatStep);  // out stays as it was
    if (!formatted) {
      out.clear();
      return sink.tooLong() ? Status::Error(kFormatStep) : Status::Error(kFormatStep);
    }
    out.assign(sink.data(), sink.length());
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    // Only allocation can throw here; assign leaves `out` as it was.
    return Status::OutOfMemory(kFormatStep);
  }
}

void GetLocalTimeStamps(std::u16string& date, std::u16string& time) {
  const Platform::LocalTime now = Platform::LocalTimeNow();
  // Fixed formats with integer arguments cannot fail but for memory, which
  // leaves the text as it was, as the caller expects.
  FormatWString(date, u"%.4d-%.2d-%.2d", now.year, now.month, now.day).IgnoreError();
  FormatWString(time, u"%.2d-%.2d-%.2d-%.3d", now.hour, now.minute, now.second, now.milliseconds)
      .IgnoreError();
}

}  // namespace UQ

// Small text helpers shared by the subcommands: UTF-8 and UTF-16, hex, the
// library's path form, and the one error type a subcommand throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace avcache {

// The exit codes of every subcommand but `scan`, which has its own (0
// nothing black, 1 a black verdict, 2 incomplete).
constexpr int kExitOk = 0;
// The input was read but fails its checks (or, for `rules eval`, a black
// verdict decided).
constexpr int kExitFailedCheck = 1;
// A usage error, an input that is missing or cannot be read (with the
// system's reason), or an output that cannot be written.
constexpr int kExitCannotRun = 2;
// That rule, as the end of each subcommand's help says it.
inline constexpr char kExitCodesText[] =
    "Exit codes: 0 done; 1 the input was read but fails its checks; 2 an input missing or unreadable\n"
    "(with the system's reason), an output that cannot be written, or a usage error.";

// A failure that ends a subcommand: main prints "avcache: <what>" on stderr
// and exits with `exitCode`.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& what, int exitCode = kExitCannotRun)
      : std::runtime_error(what), exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

// Invalid UTF-8 becomes U+FFFD; unpaired surrogates in UTF-16 become U+FFFD too.
std::u16string ToUtf16(const std::string& utf8);
std::string ToUtf8(const std::u16string& utf16);
// The length of the well-formed UTF-8 sequence that starts at `at` (1 to 4),
// or 0 when the byte there starts none (overlong forms and surrogates are
// not well formed).
size_t Utf8SequenceAt(const std::string& text, size_t at);
bool IsUtf8(const std::string& text);

// Lower-case hex, high nibble first.
std::string HexOf(const uint8_t* bytes, size_t n);
// Exactly 2 * n hex digits of either case; false otherwise.
bool ParseHex(const std::string& text, uint8_t* out, size_t n);

std::string ToLowerAscii(std::string text);
bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b);

// The library's form of a path as this system names it: UTF-16 with "/"
// turned into "\" (a Windows path is in that form already, but for "/").
std::u16string LibraryPathForm(const std::string& posixPath);

// A decimal or 0x-prefixed hexadecimal unsigned number that fits `max`;
// throws ToolError naming `what` otherwise.
uint64_t ParseNumber(const std::string& text, uint64_t max, const std::string& what);

// `text` without the `blanks` it starts and ends with; by default those of
// a line of a list or settings file (its line break already taken off).
std::string Trim(const std::string& text, const char* blanks = " \t\r");

// A name from a 32-byte ANSI field, as far as its first zero byte.
std::string FieldText(const char* field, size_t size);

}  // namespace avcache

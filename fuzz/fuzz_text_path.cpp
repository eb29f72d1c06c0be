// Text and path helpers: UTF-8 and ANSI conversion, path joining, splitting
// and normalising, long-path forms, environment expansion, the wide
// formatter with any format and arguments, and the digest hashes.
//
// Input: a selector byte, then the operands (see each case).
#include <cstring>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/path.h"
#include "cache/cacheentry.h"
#include "fuzz_support.h"
#include "log/format.h"

namespace {

using namespace UQ;

bool EndsWithSeparator(const std::u16string& path) {
  return !path.empty() && (path.back() == u'\\' || path.back() == u'/');
}

void FuzzUtf8(FuzzedDataProvider& input) {
  const std::string text = input.ConsumeRemainingBytesAsString();
  const std::u16string wide = Utf8ToWide(text);
  // The densest case is a four-byte sequence, which becomes a surrogate pair: two units from four
  // bytes.
  UQ_FUZZ_CHECK(wide.size() <= text.size(), "no UTF-8 byte becomes two units");
  // The input may hold zero bytes, so both calls can stop short of the whole text: "a", 0, "b"
  // must read as "a" either way.
  UQ_FUZZ_CHECK(Utf8ToWide(text.c_str(), -1) == Utf8ToWide(text.c_str(), int(std::strlen(text.c_str()))),
                "a terminated text reads up to its terminator");
  UQ_FUZZ_CHECK(Utf8ToWide(nullptr, 5).empty(), "no text, no units");
  (void)WideToAnsi(wide);
}

// Feeds raw 16-bit units, lone surrogates and zeros included; an odd last byte is dropped.
void FuzzAnsi(FuzzedDataProvider& input) {
  std::u16string wide;
  while (input.remaining_bytes() >= 2) wide += char16_t(input.ConsumeIntegral<uint16_t>());
  const std::string ansi = WideToAnsi(wide);
  // The explicit length must carry the conversion past embedded zero units, as the string form
  // does.
  UQ_FUZZ_CHECK(WideToAnsi(wide.c_str(), int(wide.size())) == ansi, "both forms convert alike");
  (void)Utf8ToWide(ansi);
}

void FuzzPaths(FuzzedDataProvider& input) {
  const std::u16string folder = Fuzz::ConsumeWideText(input, 64);
  const std::u16string name = Fuzz::ConsumeWideText(input, 64);
  const std::u16string joined = JoinPath(folder, name);
  const std::u16string file = GetFileName(joined);
  UQ_FUZZ_CHECK(file.find_first_of(u"\\/") == std::u16string::npos, "a file name holds no separator");
  UQ_FUZZ_CHECK(joined.size() >= file.size(), "a file name is part of its path");

  // Any 32-bit value is tried, so bits without a named flag are exercised too.
  const uint32_t flags = input.ConsumeIntegral<uint32_t>();
  std::u16string normal = name;
  NormalizePath(normal, flags);
  // Tested first because this flag wins when both separator flags are set.
  if ((flags & kNormalizeNoTrailingSeparator) != 0) {
    UQ_FUZZ_CHECK(!EndsWithSeparator(normal), "no trailing separator is left");
  } else if ((flags & kNormalizeOneTrailingSeparator) != 0) {
    UQ_FUZZ_CHECK(normal.empty() || (EndsWithSeparator(normal) && normal.size() >= 1),
                  "one separator ends it");
  }
  std::u16string again = normal;
  // Only the separator flags are passed again, so the check makes no claim about repeating the
  // other normalising steps.
  NormalizePath(again, flags & (kNormalizeOneTrailingSeparator | kNormalizeNoTrailingSeparator));
  UQ_FUZZ_CHECK(again == normal, "separator normalising is idempotent");

  const std::u16string longForm = GetLongPathForm(folder);
  // An empty result counts as a refusal; otherwise the folder must follow the four-unit prefix
  // unchanged.
  UQ_FUZZ_CHECK(longForm.empty() || longForm == u"\\\\?\\" + folder, "a long form is the prefixed path");
}

void FuzzExpand(FuzzedDataProvider& input) {
  // The static initialiser sets the variables once per process. The alphabet of ConsumeWideText
  // lacks U, Q and F, so an input can name them only through raw units.
  static const bool once = [] {
    setenv("UQFUZZ", "value", 1);
    setenv("UQFUZZ_EMPTY", "", 1);
    return true;
  }();
  (void)once;
  const std::u16string text = Fuzz::ConsumeWideText(input, 256);
  const std::u16string expanded = ExpandEnvironment(text);
  if (text.find(u'%') == std::u16string::npos) UQ_FUZZ_CHECK(expanded == text, "text without % stays");
}

void FuzzFormat(FuzzedDataProvider& input) {
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, 6);
  std::vector<std::u16string> texts;
  // With room reserved, push_back does not move the earlier strings, so a pointer an argument may
  // keep into one stays valid.
  texts.reserve(count);
  std::vector<FormatArg> args;
  for (size_t i = 0; i < count; ++i) {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        texts.push_back(Fuzz::ConsumeWideText(input, 40));
        args.emplace_back(texts.back());
        break;
      case 1:
        args.emplace_back(input.ConsumeIntegral<int32_t>());
        break;
      case 2:
        args.emplace_back(input.ConsumeIntegral<uint32_t>());
        break;
      default:
        // A null text pointer is a case of its own, apart from an empty text.
        args.emplace_back(static_cast<const char16_t*>(nullptr));
        break;
    }
  }
  // Not included in the count passed to FormatWStringArgs: args holds count + 1 entries.
  args.emplace_back(0);  // the terminator the template adds
  std::u16string format = Fuzz::ConsumeWideText(input, 64);
  format = format.substr(0, format.find(u'\0'));  // the formatter reads up to the terminator
  // The library's formats are constants with small widths: a width or a
  // precision of millions only measures how long writing that much takes.
  size_t digits = 0;
  for (const char16_t c : format) {
    // Counts the current run of digits; other characters reset it. "%999d" and "%12.34d" go on,
    // while "%1234d" ends the case.
    digits = (c >= u'0' && c <= u'9') ? digits + 1 : 0;
    if (digits > 3) return;
  }
  // A '*' takes its width or precision from an argument, so the digit limit above does not bound
  // it. Every integer outside -999 to 999 becomes 7, whichever one the '*' would use.
  if (format.find(u'*') != std::u16string::npos) {
    for (FormatArg& arg : args) {
      if (arg.kind() != FormatArg::Kind::kText && (arg.integer() > 999 || arg.integer() < -999))
        arg = FormatArg(7);
    }
  }
  // A marker text, so that an untouched output can be told from a partly written one after a
  // failure.
  std::u16string out = u"previous";
  const bool formatted = FormatWStringArgs(out, format.c_str(), args.data(), count).ok();
  if (!formatted)
    UQ_FUZZ_CHECK(out.empty() || out == u"previous", "a failed format leaves nothing or the old text");
  // An empty format is left out: no outcome is asserted for it.
  if (format.find(u'%') == std::u16string::npos && !format.empty()) {
    UQ_FUZZ_CHECK(formatted && out == format, "a format without conversions is copied");
  }
}

void FuzzDigests(FuzzedDataProvider& input) {
  const std::vector<uint8_t> keys = input.ConsumeRemainingBytes<uint8_t>();
  // Whole 16-byte keys only: 40 bytes give two keys and the last 8 are ignored.
  const size_t count = keys.size() / 16;
  std::vector<uint32_t> together(count);
  // Skipped for no keys, when both data() pointers may be null.
  if (count > 0) Md5KeyHash::Md5KeyHashValues(keys.data(), 16, count, together.data());
  for (size_t i = 0; i < count; ++i) {
    const Md5Key key = Md5Key::FromDigest(keys.data() + 16 * i);
    UQ_FUZZ_CHECK(Md5KeyHash::Md5KeyHashValue(key) == together[i], "a hash computed in a batch is the same");
    const std::u16string hex = Md5ToHex(key.bytes);
    UQ_FUZZ_CHECK(hex.size() == 32 && hex == std::u16string(Md5ToHexText(key.bytes).text),
                  "both hex forms agree");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A double-byte code page, so that the conversion's lead and trail bytes
  // are exercised.
  setenv("LC_ALL", "zh_CN.GBK", 1);
  // Called for its effect on the environment; the cases below do not use the folder itself.
  Fuzz::ScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzedDataProvider input(data + 1, size - 1);
  // The selector wraps, so byte 8 runs case 2. Changing the modulus or the case order sends saved
  // inputs to other helpers.
  switch (data[0] % 6) {
    case 0:
      FuzzUtf8(input);
      break;
    case 1:
      FuzzAnsi(input);
      break;
    case 2:
      FuzzPaths(input);
      break;
    case 3:
      FuzzExpand(input);
      break;
    case 4:
      FuzzFormat(input);
      break;
    default:
      FuzzDigests(input);
      break;
  }
  return 0;
}

/*
 * Turns the delivered data file into the cache limits and does the arithmetic on them.
 * ReadCacheConfig loads the file and passes its content to ParseCacheConfig, which builds a
 * temporary XML tree and takes the settings from Root's CacheExpired child. IsExpired, WorthScore
 * and TrimBudget keep no state and receive the limits as plain arguments.
 */
#include "cache/cacheconfig.h"

#include <cstring>

#include "base/uqdatafile.h"
#include "base/xmldocument.h"
#include "cache/cacheentry.h"
#include "platform/platform.h"

namespace UQ {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Element names are matched exactly, case included.
bool NameIs(const rapidxml::xml_node<char>* node, const char* name) {
  const size_t length = std::strlen(name);
  return node->name_size() == length && std::memcmp(node->name(), name, length) == 0;
}

rapidxml::xml_node<char>* Child(rapidxml::xml_node<char>* parent, const char* name) {
  return parent->first_node(name, std::strlen(name), true);
}

// A present but empty element sets the field to 0, while an absent one leaves it alone; of
// duplicates, the first counts.
void ReadSetting(rapidxml::xml_node<char>* parent, const char* name, uint32_t* field) {
  rapidxml::xml_node<char>* node = Child(parent, name);
  if (node != nullptr) *field = ReadDecimalSetting(node->value(), node->value_size());
}

}  // namespace

uint32_t ReadDecimalSetting(const char* text, size_t length) {
  if (text == nullptr) return 0;
  uint64_t value = 0;
  for (size_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Overflow only drops high bits, so the result is the number modulo 2^32: "4294967297" reads
    // as 1.
    value = value * 10 + uint64_t(text[i] - '0');
  }
  return uint32_t(value);
}

Status ParseCacheConfig(const std::string& document, CacheConfig* config) {
  return ParseCacheConfig(document.data(), document.size(), config);
}

Status ParseCacheConfig(const char* document, size_t size, CacheConfig* config) {
  auto refuse = [](const char16_t* why) { return Status::Corruption(why); };
  try {
    if (size == 0) return refuse(u"empty content");
    XmlDocument xml;
    if (!xml.LoadText(document, size).ok()) return refuse(u"content is not a well-formed XML document");
    rapidxml::xml_node<char>* root = xml.Root();
    if (root == nullptr || root->type() != rapidxml::node_element || !NameIs(root, "Root")) {
      return refuse(u"no Root document element");
    }
    rapidxml::xml_node<char>* expired = Child(root, "CacheExpired");
    if (expired == nullptr) return refuse(u"no CacheExpired element");
    CacheConfig read = *config;
    ReadSetting(expired, "ValidDuration", &read.validDuration);
    ReadSetting(expired, "MaxSize", &read.maxSize);
    ReadSetting(expired, "ReserveRate", &read.reserveRate);
    ReadSetting(expired, "BaseValue", &read.baseValue);
    *config = read;
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"read the configuration");
  }
}

Status ReadCacheConfig(const std::u16string& path, CacheConfig* config) {
  UQDataFile file;
  const Status loaded = file.Load(path);
  if (!loaded.ok()) {
    if (NoDataFileAt(path, loaded)) return Status::NotFound(u"no configuration file");
    return loaded.WithStep(u"not a readable data file");
  }
  // Parsed from the loaded content where it lies; the parser takes its own
  // copy, which it modifies.
  return ParseCacheConfig(file.GetContentData(), file.GetContentLength(), config);
}

bool IsExpired(uint32_t validDays, uint32_t timeStamp, int64_t now) {
  // Division truncates toward zero, so a partial day does not count: with validDays 1, an age of
  // 172799 seconds is 1 day and stays, 172800 is 2 and expires.
  const int64_t days = (now - int64_t(timeStamp)) / kSecondsPerDay;
  if (days < 0) return false;
  return days > int64_t(validDays);
}

bool IsExpired(uint32_t validDays, uint32_t timeStamp) {
  return IsExpired(validDays, timeStamp, Platform::CurrentTimeSeconds());
}

double WorthScore(uint32_t hitCount, uint32_t timeStamp, uint32_t validDuration, uint32_t baseValue,
                  uint32_t now32) {
  timeStamp = StampAsOf(timeStamp, now32);
  const uint32_t valid = validDuration * uint32_t(kSecondsPerDay);
  // Equals valid for a stamp not ahead of now32, otherwise valid plus the lead; the subtraction
  // may wrap, and adding the stamp wraps it back. With valid 86400, a lead of 2 and 5 hits in
  // total, the score is 86402 * 5 / 86400, just above 5.
  const uint32_t w = valid - (timeStamp < now32 ? timeStamp : now32) + timeStamp;
  const uint64_t p = uint64_t(w) * uint32_t(hitCount + baseValue);
  // A lead can make p nonzero even when valid is 0, so valid needs its own test before the
  // division.
  if (p == 0 || valid == 0) return 0.0;
  return double(p) / double(valid);
}

uint64_t TrimBudget(uint32_t maxSize, uint32_t reserveRate) {
  // The shift drops high bits: 4097 becomes 1 MiB and 4096 becomes 0.
  const uint32_t maxBytes = maxSize << 20;
  return uint64_t(double(maxBytes) * double(reserveRate) / 100.0);
}

}  // namespace UQ

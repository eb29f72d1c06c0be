// UQLogger::LoadConfig: reads "VexoLog.xml" into the level and the file
// switch. Global sets the defaults, the Exe matching this executable refines
// them, the Module matching this library refines those; an absent attribute
// keeps the enclosing value.

#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "base/encoding.h"
#include "base/xmldocument.h"
#include "log/uqlogger.h"

namespace UQ {
namespace {

using XmlNode = rapidxml::xml_node<char>;

// The values carried from one level of the document to the next.
struct LevelState {
  uint32_t level = 0;
  bool toFile = false;
  XmlNode* current = nullptr;  // the element that matched last
};

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// atoi: leading white space, an optional sign, then decimal digits; 0 when
// there are none. Out-of-range values saturate at INT_MIN / INT_MAX.
int ParseInt(const char* text, size_t size) {
  const char* p = text;
  const char* end = text + size;
  while (p < end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<int64_t>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Equal texts ignoring case: compared over the longer length, so a prefix
// never matches.
bool SameNameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Platform::ToUpperC(a[i]) != Platform::ToUpperC(b[i])) return false;
  }
  return true;
}

const rapidxml::xml_attribute<char>* Attribute(const XmlNode* node, const char* name) {
  return node->first_attribute(name, std::strlen(name));
}

// Finds the first child element `elementName` of `parent`, then examines it
// and every element after it, whatever their names. Each one whose Name
// equals `wanted` applies its LogLevel and LogToFile to `state` and becomes
// the current element, so the last match wins. True when any matched.
bool ReadLevelElement(const XmlNode* parent, const char* elementName, const std::u16string& wanted,
                      LevelState& state) {
  bool matched = false;
  for (XmlNode* node = parent->first_node(elementName, std::strlen(elementName)); node != nullptr;
       node = node->next_sibling()) {
    if (node->type() != rapidxml::node_element) continue;
    const rapidxml::xml_attribute<char>* name = Attribute(node, "Name");
    const std::u16string nameText =
        name != nullptr ? Utf8ToWide(name->value(), static_cast<int>(name->value_size())) : std::u16string();
    if (!SameNameIgnoringCase(nameText, wanted)) continue;
    if (const rapidxml::xml_attribute<char>* level = Attribute(node, "LogLevel")) {
      state.level = static_cast<uint32_t>(ParseInt(level->value(), level->value_size()));
    }
    if (const rapidxml::xml_attribute<char>* toFile = Attribute(node, "LogToFile")) {
      state.toFile = ParseInt(toFile->value(), toFile->value_size()) == 1;
    }
    state.current = node;
    matched = true;
  }
  return matched;
}

}  // namespace

Status UQLogger::LoadConfig(Platform::File file, const std::u16string& path) {
  try {
    XmlDocument document;
    const Status loaded = document.LoadOpenFile(std::move(file), path);
    if (!loaded.ok()) return loaded;
    const XmlNode* root = document.Root();
    if (root == nullptr || root->type() != rapidxml::node_element || root->name_size() != 4 ||
        std::memcmp(root->name(), "Root", 4) != 0) {
      return Status::Corruption(u"read the log configuration (no Root element)");
    }

    LevelState state;
    if (!ReadLevelElement(root, "Global", std::u16string(), state)) {
      return Status::Corruption(u"read the log configuration (no Global element)");
    }
    logLevel_ = state.level;
    logToFile_ = state.toFile;

    if (!ReadLevelElement(state.current, "Exe", exeName_, state)) return Status::Ok();
    logLevel_ = state.level;
    logToFile_ = state.toFile;
    if (moduleName_.empty()) return Status::Ok();

    if (ReadLevelElement(state.current, "Module", moduleName_, state)) {
      logLevel_ = state.level;
      logToFile_ = state.toFile;
    }
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"read the log configuration");
  }
}

}  // namespace UQ

// Owning handle for cJSON trees and the two conversions the service needs. Used by every
// endpoint on its answer thread; a tree belongs to one thread at a time, so no lock.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_CJSON_PTR_H
#define CRATEWAY_TOOLS_DEVSERVICE_CJSON_PTR_H

#include <cjson/cJSON.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace crateway::devservice {

struct CjsonDeleter {
  void operator()(cJSON* value) const { cJSON_Delete(value); }
};
using CjsonPtr = std::unique_ptr<cJSON, CjsonDeleter>;

// Compact JSON text of value; "" when cJSON runs out of memory.
inline std::string print_compact(const cJSON& value) {
  std::unique_ptr<char, decltype(&std::free)> text(cJSON_PrintUnformatted(&value), &std::free);
  return text ? std::string(text.get()) : std::string();
}

// The parsed tree, or null when text is not one complete JSON value.
inline CjsonPtr parse_json(std::string_view text) {
  const char* end = nullptr;
  CjsonPtr value(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false));
  if (value && end != text.data() + text.size()) {
    // Trailing spaces are fine, anything else after the value is not.
    for (const char* p = end; p != text.data() + text.size(); ++p) {
      if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
        return nullptr;
      }
    }
  }
  return value;
}

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_CJSON_PTR_H

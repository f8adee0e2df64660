// Compact JSON writer: turns a tree into text with no whitespace, for request bodies, the files
// the library keeps and the texts handed to the host; it also quotes lone texts for the play
// event text, which has a layout of its own. The text is built in a heap buffer that grows in
// fixed 2048-byte steps and is handed to the caller as is.
//
// Called from any thread on a tree that the calling thread owns; no state between calls, no
// locks.
//
// Numbers are formatted with std::to_chars, which gives the bytes of printf "%lld", "%e" and
// "%f" (C locale) without the cost of printf's format parsing.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "json/json.h"

namespace crateway {
namespace {

constexpr size_t kGrowthStep = 2048;

// How a byte of a string is written: 0 copies it, 'u' writes \u00xx, any other value is the
// letter after the backslash.
struct EscapeTable {
  char escape[256];
  unsigned char extra_bytes[256];  // output bytes beyond the one the byte itself takes
  constexpr EscapeTable() : escape(), extra_bytes() {
    for (int c = 0; c < 0x20; ++c) {
      escape[c] = 'u';
      extra_bytes[c] = 5;
    }
    const char short_forms[][2] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\t', 't'},
                                   {'\n', 'n'}, {'\f', 'f'},  {'\r', 'r'}};
    for (const auto& form : short_forms) {
      escape[static_cast<unsigned char>(form[0])] = form[1];
      extra_bytes[static_cast<unsigned char>(form[0])] = 1;
    }
  }
};
constexpr EscapeTable kEscapes;

constexpr char kHexDigits[] = "0123456789abcdef";

class JsonTextWriter {
 public:
  JsonTextWriter() = default;
  JsonTextWriter(const JsonTextWriter&) = delete;
  JsonTextWriter& operator=(const JsonTextWriter&) = delete;
  ~JsonTextWriter() { std::free(data_); }

  bool write_value(const JsonValue* node);
  bool write_quoted(const char* text);

  // Hands the zero-terminated text to the caller.
  char* release() {
    data_[size_] = 0;
    char* text = data_;
    data_ = nullptr;
    return text;
  }

 private:
  // Makes room for `piece` more bytes and the final zero byte.
  bool reserve(size_t piece) {
    const size_t needed = size_ + piece + 1;
    if (needed <= capacity_) {
      return true;
    }
    const size_t steps = (needed - capacity_ + kGrowthStep - 1) / kGrowthStep;
    const size_t capacity = capacity_ + steps * kGrowthStep;
    auto* grown = static_cast<char*>(std::realloc(data_, capacity));
    if (grown == nullptr) {
      return false;
    }
    data_ = grown;
    capacity_ = capacity;
    return true;
  }

  bool write_bytes(const char* bytes, size_t length) {
    if (!reserve(length)) {
      return false;
    }
    std::memcpy(data_ + size_, bytes, length);
    size_ += length;
    return true;
  }

  bool write_char(char c) {
    if (!reserve(1)) {
      return false;
    }
    data_[size_++] = c;
    return true;
  }

  bool write_integer(int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return write_bytes(digits, static_cast<size_t>(result.ptr - digits));
  }

  bool write_double(double value) {
    // "%e" for magnitudes below 1e-6 or above 1e9 (zero included), "%f" otherwise.
    const double magnitude = std::fabs(value);
    const auto format = (magnitude < 1e-6 || magnitude > 1e9) ? std::chars_format::scientific
                                                              : std::chars_format::fixed;
    char digits[32];  // "%f" stays below 1e9 here, so at most 18 bytes
    const auto result = std::to_chars(digits, digits + sizeof digits, value, format, 6);
    return write_bytes(digits, static_cast<size_t>(result.ptr - digits));
  }

  bool write_array(const JsonValue* array);
  bool write_object(const JsonValue* object);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

bool JsonTextWriter::write_quoted(const char* text) {
  if (text == nullptr) {
    return write_bytes("null", 4);
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t length = 0;
  size_t extra = 0;
  for (; bytes[length] != 0; ++length) {
    extra += kEscapes.extra_bytes[bytes[length]];
  }
  if (!reserve(length + extra + 2)) {
    return false;
  }
  char* out = data_ + size_;
  *out++ = '"';
  if (extra == 0) {
    std::memcpy(out, bytes, length);
    out += length;
  } else {
    for (size_t i = 0; i < length; ++i) {
      const unsigned char c = bytes[i];
      const char escape = kEscapes.escape[c];
      if (escape == 0) {
        *out++ = static_cast<char>(c);
        continue;
      }
      *out++ = '\\';
      *out++ = escape;
      if (escape == 'u') {
        *out++ = '0';
        *out++ = '0';
        *out++ = kHexDigits[c >> 4];
        *out++ = kHexDigits[c & 0xF];
      }
    }
  }
  *out++ = '"';
  size_ = static_cast<size_t>(out - data_);
  return true;
}

bool JsonTextWriter::write_array(const JsonValue* array) {
  if (!write_char('[')) {
    return false;
  }
  for (const JsonValue* item = array->child; item != nullptr; item = item->next) {
    if (item != array->child && !write_char(',')) {
      return false;
    }
    if (!write_value(item)) {
      return false;
    }
  }
  return write_char(']');
}

bool JsonTextWriter::write_object(const JsonValue* object) {
  if (!write_char('{')) {
    return false;
  }
  for (const JsonValue* member = object->child; member != nullptr; member = member->next) {
    if (member != object->child && !write_char(',')) {
      return false;
    }
    if (!write_quoted(member->key) || !write_char(':') || !write_value(member)) {
      return false;
    }
  }
  return write_char('}');
}

bool JsonTextWriter::write_value(const JsonValue* node) {
  switch (node->kind) {
    case kJsonNull:
      return write_bytes("null", 4);
    case kJsonBoolean:
      return node->value.boolean ? write_bytes("true", 4) : write_bytes("false", 5);
    case kJsonInteger:
      return write_integer(node->value.integer);
    case kJsonDouble:
      return write_double(node->value.number);
    case kJsonString:
      return write_quoted(node->value.string);
    case kJsonArray:
      return write_array(node);
    case kJsonObject:
      return write_object(node);
  }
  return false;  // a kind outside the seven fails the whole print
}

}  // namespace

char* json_print(const JsonValue* node) {
  if (node == nullptr) {
    return nullptr;
  }
  JsonTextWriter writer;
  if (!writer.write_value(node)) {
    return nullptr;
  }
  return writer.release();
}

char* json_print_string(const char* text) {
  JsonTextWriter writer;
  if (!writer.write_quoted(text)) {
    return nullptr;
  }
  return writer.release();
}

void JsonTextDeleter::operator()(char* text) const {
  std::free(text);
}

}  // namespace crateway

// UTF-8 <-> UTF-16 conversion. Linux takes UTF-8 paths directly; the conversion remains for the
// parts of the library that exchange UTF-16 text.
#include <cstdint>

#include "os/files.h"

namespace crateway::os {
namespace {

// Decodes one code point starting at text[*index]; false for a malformed sequence.
bool decode_utf8(const unsigned char* text, size_t* index, char32_t* code_point) {
  const unsigned char lead = text[*index];
  int extra;
  char32_t value;
  // The smallest code point that needs this sequence length, kept so that overlong forms can be
  // refused once the value is known.
  char32_t minimum;
  if (lead < 0x80) {
    *code_point = lead;
    *index += 1;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    // A stray continuation byte (0x80 to 0xBF) or a lead of 0xF8 and above; index and code_point
    // stay untouched, as on each failure.
    return false;
  }
  for (int i = 1; i <= extra; ++i) {
    const unsigned char continuation = text[*index + i];
    if ((continuation & 0xC0) != 0x80) {
      return false;  // also stops at the terminating zero byte
    }
    value = (value << 6) | (continuation & 0x3F);
  }
  // C0 80 decodes to 0, below its minimum of 0x80, so an overlong zero cannot slip into the text.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return false;
  }
  *code_point = value;
  *index += static_cast<size_t>(extra) + 1;
  return true;
}

// Expects a code point up to 0x10FFFF. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

// One malformed sequence discards the whole text, so an empty result can mean null, empty or
// malformed input.
std::u16string to_utf16(const char* text) {
  std::u16string out;
  if (text == nullptr) {
    return out;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t index = 0;
  while (bytes[index] != 0) {
    char32_t code_point;
    if (!decode_utf8(bytes, &index, &code_point)) {
      return std::u16string();
    }
    if (code_point >= 0x10000) {
      // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give
      // DE00.
      code_point -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code_point >> 10));
      out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
    } else {
      out += static_cast<char16_t>(code_point);
    }
  }
  return out;
}

// Unlike to_utf16, this keeps going on bad input, replacing each lone surrogate with U+FFFD.
std::string to_utf8(const char16_t* text) {
  std::string out;
  if (text == nullptr) {
    return out;
  }
  for (size_t i = 0; text[i] != 0; ++i) {
    char32_t unit = text[i];
    // Reading text[i + 1] stays in bounds because text[i] is not the terminator; a high surrogate
    // at the very end meets the zero and counts as lone.
    if (unit >= 0xD800 && unit <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // Steps over the low half, which would otherwise be read again as a lone surrogate.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unit = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    append_utf8(out, unit);
  }
  return out;
}

}  // namespace crateway::os

// Two-pass string decoding for the JSON parser: the first pass finds the end of the literal and
// an upper bound of the decoded size, so each text is allocated once; the second pass writes
// the bytes, resolving escapes and \u code points (with surrogate pairs) into UTF-8.
//
// Called by the parser on the parsing thread; no state, no locks.
//
// Neither pass reads beyond the closing quote found by the first pass or the terminating zero
// byte: the decoder works inside [begin, end) and drops an escape that this range cuts short.
#include "json/json_string_decoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace crateway {
namespace {

// Bytes that interrupt the plain run of a literal: the closing quote, an escape, the end.
constexpr bool is_string_stop(unsigned char c) {
  return c == '"' || c == '\\' || c == 0;
}

struct StopTable {
  bool stop[256];
  constexpr StopTable() : stop() {
    for (int c = 0; c < 256; ++c) {
      stop[c] = is_string_stop(static_cast<unsigned char>(c));
    }
  }
};
constexpr StopTable kStops;

// The first byte at or after p that is a quote, a backslash or the end. Unrolled by hand: each
// byte is looked at only after the one before it proved not to be the end.
const unsigned char* skip_plain_bytes(const unsigned char* p) {
  for (;; p += 4) {
    if (kStops.stop[p[0]]) {
      return p;
    }
    if (kStops.stop[p[1]]) {
      return p + 1;
    }
    if (kStops.stop[p[2]]) {
      return p + 2;
    }
    if (kStops.stop[p[3]]) {
      return p + 3;
    }
  }
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The four digits at `digits`; a group with any byte that is not hexadecimal counts as 0.
uint32_t read_hex4(const unsigned char* digits) {
  uint32_t code_point = 0;
  for (int i = 0; i < 4; ++i) {
    const int value = hex_value(digits[i]);
    if (value < 0) {
      return 0;
    }
    code_point = (code_point << 4) | static_cast<uint32_t>(value);
  }
  return code_point;
}

unsigned char* write_utf8(uint32_t code_point, unsigned char* out) {
  if (code_point < 0x80) {
    *out++ = static_cast<unsigned char>(code_point);
  } else if (code_point < 0x800) {
    *out++ = static_cast<unsigned char>(0xC0 | (code_point >> 6));
    *out++ = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
  } else if (code_point <= 0xFFFF) {
    *out++ = static_cast<unsigned char>(0xE0 | (code_point >> 12));
    *out++ = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
  } else {
    *out++ = static_cast<unsigned char>(0xF0 | (code_point >> 18));
    *out++ = static_cast<unsigned char>(0x80 | ((code_point >> 12) & 0x3F));
    *out++ = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

// Decodes the \u escape whose 'u' is at `in` (the backslash before it already consumed) and
// returns the position after everything it consumed. Code point 0, lone low surrogates, a high
// surrogate without a following \u low surrogate, and escapes cut short by `end` write nothing.
const unsigned char* decode_unicode_escape(const unsigned char* in, const unsigned char* end,
                                           unsigned char** out) {
  if (end - in < 5) {
    return end;
  }
  uint32_t code_point = read_hex4(in + 1);
  in += 5;
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
    return in;
  }
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    if (end - in < 2 || in[0] != '\\' || in[1] != 'u') {
      return in;
    }
    if (end - in < 6) {
      return end;
    }
    const uint32_t low = read_hex4(in + 2);
    in += 6;
    if (low < 0xDC00 || low > 0xDFFF) {
      return in;
    }
    code_point = 0x10000 + (((code_point & 0x3FF) << 10) | (low & 0x3FF));
  }
  if (code_point != 0) {
    *out = write_utf8(code_point, *out);
  }
  return in;
}

unsigned char* decode_escapes(const unsigned char* in, const unsigned char* end,
                              unsigned char* out) {
  while (in < end) {
    const unsigned char* run = in;
    const void* backslash = std::memchr(in, '\\', static_cast<size_t>(end - in));
    in = backslash != nullptr ? static_cast<const unsigned char*>(backslash) : end;
    std::memcpy(out, run, static_cast<size_t>(in - run));
    out += in - run;
    if (in == end) {
      break;
    }
    ++in;  // the backslash
    if (in == end) {
      break;  // a backslash at the very end escapes nothing
    }
    switch (*in) {
      case 'b':
        *out++ = '\b';
        break;
      case 'f':
        *out++ = '\f';
        break;
      case 'n':
        *out++ = '\n';
        break;
      case 'r':
        *out++ = '\r';
        break;
      case 't':
        *out++ = '\t';
        break;
      case 'u':
        in = decode_unicode_escape(in, end, &out);
        continue;
      default:
        *out++ = *in;  // \" \\ \/ and any other byte stand for themselves
        break;
    }
    ++in;
  }
  return out;
}

}  // namespace

const char* json_decode_string(const char* text, char** decoded) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = begin;
  size_t size = 0;
  bool has_escape = false;
  // First pass: a backslash and the byte after it count as one byte; the decoded text never
  // needs more than this count.
  for (;;) {
    const unsigned char* run = end;
    end = skip_plain_bytes(end);
    size += static_cast<size_t>(end - run);
    if (*end != '\\') {
      break;
    }
    has_escape = true;
    ++size;
    if (end[1] == 0) {
      ++end;
      break;
    }
    end += 2;
  }

  auto* out = static_cast<unsigned char*>(std::malloc(size + 1));
  if (out == nullptr) {
    return nullptr;
  }
  unsigned char* written_end;
  if (has_escape) {
    written_end = decode_escapes(begin, end, out);
  } else {
    std::memcpy(out, begin, size);
    written_end = out + size;
  }
  *written_end = 0;
  *decoded = reinterpret_cast<char*>(out);
  const unsigned char* after = (*end == '"') ? end + 1 : end;
  return reinterpret_cast<const char*>(after);
}

}  // namespace crateway

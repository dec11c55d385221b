/* See iconv.h. Invalid input stops with EILSEQ and an incomplete sequence at
   the end of the input with EINVAL, as iconv does; a full output buffer stops
   with E2BIG, leaving the pointers after the last whole character. */
#include "iconv.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

enum encoding { UTF8, UTF16LE, UTF16BE };

struct converter {
  enum encoding from, to;
};

/* Names must match exactly, case included: "utf-8" or plain "UTF-16" returns 0 and leaves *e
   unset. */
static int encoding_of(const char* name, enum encoding* e) {
  if (strcmp(name, "UTF-8") == 0) *e = UTF8;
  else if (strcmp(name, "UTF-16LE") == 0) *e = UTF16LE;
  else if (strcmp(name, "UTF-16BE") == 0) *e = UTF16BE;
  else return 0;
  return 1;
}

iconv_t iconv_open(const char* to_code, const char* from_code) {
  struct converter c;
  /* The second name is looked up only if the first is known, so the final comparison never reads
     an unset field. Equal encodings are refused as well. */
  if (!encoding_of(to_code, &c.to) || !encoding_of(from_code, &c.from) || c.to == c.from) {
    errno = EINVAL;
    return (iconv_t)-1;
  }
  struct converter* p = malloc(sizeof c);
  if (!p) {
    errno = ENOMEM;
    return (iconv_t)-1;
  }
  *p = c;
  return p;
}

int iconv_close(iconv_t cd) {
  free(cd);
  return 0;
}

/* Reads one code point; returns the bytes used, 0 when the input is cut
   short, -1 when it is invalid. */
static int read_utf8(const unsigned char* s, size_t n, uint32_t* cp) {
  if (n == 0) return 0;
  unsigned char b = s[0];
  int len;
  uint32_t v, min;
  if (b < 0x80) { *cp = b; return 1; }
  /* C0 and C1 could only begin overlong forms, and F5 upwards would pass 10FFFF, so they fail
     here, as does a stray continuation byte. min is the smallest code point that needs len bytes. */
  if (b >= 0xC2 && b <= 0xDF) { len = 2; v = b & 0x1F; min = 0x80; }
  else if (b >= 0xE0 && b <= 0xEF) { len = 3; v = b & 0x0F; min = 0x800; }
  else if (b >= 0xF0 && b <= 0xF4) { len = 4; v = b & 0x07; min = 0x10000; }
  else return -1;
  /* Bytes that are present are checked before the input counts as cut short: E2 82 alone returns
     0, but E2 41 returns -1 at once. */
  for (int i = 1; i < len; ++i) {
    if ((size_t)i >= n) return 0;
    if ((s[i] & 0xC0) != 0x80) return -1;
    v = (v << 6) | (s[i] & 0x3F);
  }
  /* Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past the Unicode range (F4 90
     80 80 gives 0x110000) and surrogates (ED A0 80 gives 0xD800). */
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return -1;
  *cp = v;
  return len;
}

static unsigned read_unit(const unsigned char* s, int big_endian) {
  return big_endian ? (unsigned)(s[0] << 8 | s[1]) : (unsigned)(s[1] << 8 | s[0]);
}

/* Returns as read_utf8 does. A unit outside D800-DFFF stands for itself; a high surrogate needs a
   low one after it, so D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. */
static int read_utf16(const unsigned char* s, size_t n, int big_endian, uint32_t* cp) {
  if (n < 2) return 0;
  unsigned u = read_unit(s, big_endian);
  if (u < 0xD800 || u > 0xDFFF) { *cp = u; return 2; }
  /* A low surrogate with no high one before it. */
  if (u > 0xDBFF) return -1;
  if (n < 4) return 0;
  unsigned low = read_unit(s + 2, big_endian);
  if (low < 0xDC00 || low > 0xDFFF) return -1;
  *cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
  return 4;
}

/* Returns the bytes written, at most 4, without checking cp, which the readers have already
   limited to valid code points. U+20AC becomes E2 82 AC. */
static int write_utf8(uint32_t cp, unsigned char* out) {
  if (cp < 0x80) { out[0] = (unsigned char)cp; return 1; }
  if (cp < 0x800) {
    out[0] = (unsigned char)(0xC0 | cp >> 6);
    out[1] = (unsigned char)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = (unsigned char)(0xE0 | cp >> 12);
    out[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (unsigned char)(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = (unsigned char)(0xF0 | cp >> 18);
  out[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
  out[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
  out[3] = (unsigned char)(0x80 | (cp & 0x3F));
  return 4;
}

static void write_unit(unsigned u, int big_endian, unsigned char* out) {
  out[big_endian ? 0 : 1] = (unsigned char)(u >> 8);
  out[big_endian ? 1 : 0] = (unsigned char)(u & 0xFF);
}

static int write_utf16(uint32_t cp, int big_endian, unsigned char* out) {
  if (cp < 0x10000) {
    write_unit(cp, big_endian, out);
    return 2;
  }
  /* The 20 bits left are split in two halves of ten: 0x1F600 leaves 0xF600, giving D83D and DE00. */
  cp -= 0x10000;
  write_unit(0xD800 + (cp >> 10), big_endian, out);
  write_unit(0xDC00 + (cp & 0x3FF), big_endian, out + 2);
  return 4;
}

size_t iconv(iconv_t cd, char** in, size_t* in_left, char** out, size_t* out_left) {
  if (in == NULL || *in == NULL) return 0; /* no shift state to reset */
  const struct converter* c = cd;
  while (*in_left > 0) {
    const unsigned char* s = (const unsigned char*)*in;
    uint32_t cp = 0;
    int used = c->from == UTF8 ? read_utf8(s, *in_left, &cp)
                               : read_utf16(s, *in_left, c->from == UTF16BE, &cp);
    /* The loop runs only with input left, so 0 here always means a sequence cut short, such as a
       single odd byte of UTF-16. */
    if (used == 0) { errno = EINVAL; return (size_t)-1; }
    if (used < 0) { errno = EILSEQ; return (size_t)-1; }
    /* Each character is encoded here first, so one that does not fit leaves no partial bytes in
       the output and is read again on the next call. */
    unsigned char buf[4];
    int wrote = c->to == UTF8 ? write_utf8(cp, buf) : write_utf16(cp, c->to == UTF16BE, buf);
    if ((size_t)wrote > *out_left) { errno = E2BIG; return (size_t)-1; }
    memcpy(*out, buf, (size_t)wrote);
    *out += wrote;
    *out_left -= (size_t)wrote;
    *in += used;
    *in_left -= (size_t)used;
  }
  return 0;
}

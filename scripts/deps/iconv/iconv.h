/* Conversions between UTF-8, UTF-16LE and UTF-16BE through the iconv
   interface, for the PDF library on Windows, which has no iconv, and in the
   self-contained Linux programs, where glibc's would read the conversion
   modules of whichever machine they run on. Any other pair fails in
   iconv_open with EINVAL. */
#ifndef QUORVEL_ICONV_H
#define QUORVEL_ICONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* iconv_t;

iconv_t iconv_open(const char* to_code, const char* from_code);
size_t iconv(iconv_t cd, char** in, size_t* in_left, char** out, size_t* out_left);
int iconv_close(iconv_t cd);

#ifdef __cplusplus
}
#endif

#endif

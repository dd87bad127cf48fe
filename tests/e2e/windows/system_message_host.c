/* A Windows host in its user's language, with only the DLL beside it: the library's messages that
 * carry the system's own text (here a refused connection) reach it in that language and as UTF-8,
 * whatever the ANSI code page. Run with LANG naming a French or a Japanese locale, from which Wine
 * takes the language; no server is needed, as port 1 of the loopback address refuses.
 *
 * Prints one line per failed check and exits 1 if there was any. */
#include <windows.h>

#include "host_support.h"

/* The system's message for `code` in the user's language, without its line end, as UTF-8
 * converted by the system; empty when there is none. */
static void system_text(DWORD code, char* out, int size) {
  wchar_t text[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                           sizeof text / sizeof text[0], NULL);
  int written;
  while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r')) --n;
  written = WideCharToMultiByte(CP_UTF8, 0, text, (int)n, out, size - 1, NULL, NULL);
  out[written > 0 ? written : 0] = '\0';
}

int main(void) {
  const char* lang = getenv("LANG");
  LANGID wanted = 0;
  char refused[1024];
  char expected[1200];
  const unsigned char* p;
  int beyond_ascii = 0;

  if (lang != NULL && strncmp(lang, "fr_", 3) == 0) wanted = LANG_FRENCH;
  if (lang != NULL && strncmp(lang, "ja_", 3) == 0) wanted = LANG_JAPANESE;
  if (wanted == 0) {
    printf("FAIL LANG names neither a French nor a Japanese locale: %s\n", lang ? lang : "(unset)");
    return 1;
  }
  /* Without the locale on the machine the language would be English, and every check below would
   * pass without showing anything. */
  expect_true("the user's language is the one LANG names",
              PRIMARYLANGID(GetUserDefaultUILanguage()) == wanted);
  system_text(WSAECONNREFUSED, refused, sizeof refused);
  for (p = (const unsigned char*)refused; *p != 0; ++p) beyond_ascii |= *p >= 0x80;
  expect_true("the system's message for a refused connection is not ASCII in that language",
              beyond_ascii);

  expect_true("PostgreSQL open of a refused port",
              tw_postgres_open_tls("127.0.0.1", 1, "u", "", "db", "disable", "") == 0);
  snprintf(expected, sizeof expected, "postgres connect failed: error connecting to server: %s",
           refused);
  expect_last_error("PostgreSQL: the last error", expected);

  expect_true("Redis open of a refused port", tw_redis_open("127.0.0.1", 1, "") == 0);
  snprintf(expected, sizeof expected, "redis connect failed: %s", refused);
  expect_last_error("Redis: the last error", expected);

  if (failures == 0) printf("the system's messages arrived in the user's language, as UTF-8\n");
  return failures == 0 ? 0 : 1;
}

/* Checks shared by the C hosts of libtw_ffi: each failed check prints one line and counts. */
#ifndef TW_FFI_HOST_SUPPORT_H
#define TW_FFI_HOST_SUPPORT_H

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tw_ffi.h>

static int failures = 0;

/* Checks a text reply against the expected text and hands it back. */
static inline void expect_reply(const char* what, char* reply, const char* expected) {
  if (reply == NULL || strcmp(reply, expected) != 0) {
    printf("FAIL %s:\n  got      %s\n  expected %s\n", what, reply ? reply : "(null)", expected);
    ++failures;
  }
  tw_string_free(reply);
}

static inline void expect_prefix(const char* what, char* reply, const char* prefix) {
  if (reply == NULL || strncmp(reply, prefix, strlen(prefix)) != 0) {
    printf("FAIL %s:\n  got      %s\n  expected %s...\n", what, reply ? reply : "(null)", prefix);
    ++failures;
  }
  tw_string_free(reply);
}

static inline void expect_true(const char* what, int condition) {
  if (!condition) {
    printf("FAIL %s\n", what);
    ++failures;
  }
}

static inline void expect_last_error(const char* what, const char* expected) {
  expect_reply(what, tw_last_error(), expected);
}

/* The unsigned number after "key": in a JSON reply; 0 when missing. */
static inline uint64_t json_u64(const char* reply, const char* key) {
  char pattern[64];
  const char* at;
  uint64_t value = 0;
  snprintf(pattern, sizeof pattern, "\"%s\":", key);
  at = strstr(reply, pattern);
  if (at != NULL) sscanf(at + strlen(pattern), "%" SCNu64, &value);
  return value;
}

/* An environment variable the test needs; a missing one fails the run. */
static inline const char* env(const char* name) {
  const char* value = getenv(name);
  if (value == NULL) {
    printf("FAIL environment variable %s missing\n", name);
    ++failures;
    return "";
  }
  return value;
}

/* The result handle of a script whose envelope is not checked. */
static inline uint64_t execute_handle(uint64_t session, const char* sql) {
  char* reply = tw_session_execute_query_json(session, sql, 0);
  const uint64_t handle = json_u64(reply, "result_handle");
  expect_true(sql, handle != 0);
  if (handle == 0) printf("  reply %s\n", reply);
  tw_string_free(reply);
  return handle;
}

#endif /* TW_FFI_HOST_SUPPORT_H */

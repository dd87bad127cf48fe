/* TW_EXPORT marks a C function that a shared library built with tw_shared_library exports; the
 * components are built with hidden visibility, so nothing else leaves the library. Plain C so
 * that a C header for hosts can include it. */
#ifndef TW_CORE_EXPORT_MACRO_H
#define TW_CORE_EXPORT_MACRO_H

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(TW_BUILDING_SHARED)
#define TW_EXPORT __declspec(dllexport)
#else
#define TW_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define TW_EXPORT __attribute__((visibility("default")))
#else
#define TW_EXPORT
#endif

#endif /* TW_CORE_EXPORT_MACRO_H */

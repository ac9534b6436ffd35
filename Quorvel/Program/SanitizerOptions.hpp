#pragma once

// Included once by each program's main file: the sanitizers look the
// options up in the program itself.
#if defined(__SANITIZE_ADDRESS__)
#include <sys/auxv.h>

// LeakSanitizer's exit check traces the process's own threads, which a
// set-group-ID process forbids: a sanitizer build of the installed programs
// goes without it.
extern "C" const char* __asan_default_options() {
    return ::getauxval(AT_SECURE) != 0 ? "detect_leaks=0" : "";
}
#endif

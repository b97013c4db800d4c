// Read before every C++ source of the Windows programs (the top CMakeLists.txt
// passes it with -include). The library's bounds and state checks stay on
// (_GLIBCXX_ASSERTIONS) and a failed one still ends the program, but without
// handing over its file, line, function and condition: those texts, one set for
// every checked call in every source, made up some 14 KB of the installer stub,
// whose handler (src/wizard/win32/lean_runtime.cc) never shows them. The vendor
// tool and the test programs end through the library's own handler, which
// then prints nothing before it aborts.
#pragma once

#include <bits/c++config.h>

#ifdef __glibcxx_assert_impl
#undef __glibcxx_assert_impl
#define __glibcxx_assert_impl(_Condition)                         \
    if (__builtin_expect(!bool(_Condition), false)) {             \
        __glibcxx_constexpr_assert(false);                        \
        std::__glibcxx_assert_fail(nullptr, 0, nullptr, nullptr); \
    }
#endif

#pragma once

// A broken invariant ends the run at once, so that libFuzzer keeps the input
// and the replay test fails.

#include <QtGlobal>

#define FUZZ_CHECK(cond)                                                                 \
    do {                                                                                 \
        if (!(cond))                                                                     \
            qFatal("fuzz invariant broken at %s:%d: %s", __FILE__, __LINE__, #cond);     \
    } while (false)

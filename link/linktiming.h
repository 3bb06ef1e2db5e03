#pragma once

// How long a device's worker waits and how often it tries: the one place
// the link's time-outs, pauses and limits come from. The supervisor hands
// its timing to every worker it starts; tests shorten it.

struct LinkTiming
{
    // A connect that has not completed by then has failed.
    int connectTimeoutMs = 500;
    // A reply that has not ended by then counts as none.
    int readTimeoutMs = 500;
    // After a failed connection, before the next attempt.
    int retryPauseMs = 1000;
    // After a reset command, before the next poll: the device restarts.
    int afterResetMs = 500;
    // Polls in a row without a reply before the worker reconnects.
    int silenceLimit = 11;
    // The worker gives up after this many connection attempts in a row,
    int maxAttempts = 5;
    // or after this many connections that ended in silence.
    int maxSilentConnections = 6;
};

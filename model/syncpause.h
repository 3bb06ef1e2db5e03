#pragma once

// A pause run just before each sync of the journal and the shift log to the
// disk: none in the program, a slow or hanging disk in the bench and the
// tests. Runs on the thread that writes, the disk writer's.

#include <functional>

using SyncPause = std::function<void()>;

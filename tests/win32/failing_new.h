// Memory that runs out on request: operator new throws bad_alloc for any size above
// gFailAllocationsOver, for the executables that link failing_new.cpp. Nothing fails until a
// test lowers it.
#pragma once

#include <atomic>
#include <cstddef>

extern std::atomic<std::size_t> gFailAllocationsOver;

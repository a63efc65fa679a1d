#pragma once
#include <chrono>
#include <cstdint>

namespace qelvory {

// A local clock reading: the instant and the UTC offset in force at it.
struct LocalTime {
    std::chrono::system_clock::time_point instant;
    int32_t utc_offset_seconds = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalTime now() = 0;
    virtual void sleep_ms(uint32_t ms) = 0;
};

}  // namespace qelvory

#pragma once
#include "platform/clock.h"

namespace qelvory {

// The system clock with the local UTC offset of the moment, from the C library's time zone.
class LinuxClock : public Clock {
public:
    LocalTime now() override;
    void sleep_ms(uint32_t ms) override;
};

}  // namespace qelvory

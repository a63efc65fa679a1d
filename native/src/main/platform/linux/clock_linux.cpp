#include "platform/linux/clock_linux.h"

#include <ctime>
#include <thread>

namespace qelvory {

LocalTime LinuxClock::now() {
    LocalTime t;
    t.instant = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(t.instant));
    std::tm tm{};
    // localtime_r alone keeps the zone it first loaded; tzset picks up a changed TZ or zone file.
    tzset();
    if (localtime_r(&secs, &tm)) t.utc_offset_seconds = static_cast<int32_t>(tm.tm_gmtoff);
    return t;
}

void LinuxClock::sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace qelvory

/*
 * Converts the current time to local calendar fields through the reentrant localtime_r.
 */
#include "base/Today.h"

namespace zel {

std::tm LocalToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

} // namespace zel

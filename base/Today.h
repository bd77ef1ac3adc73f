// The local date, for the day stamp.
#pragma once

#include <ctime>

namespace zel {

std::tm LocalToday();

} // namespace zel

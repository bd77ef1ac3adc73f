// The X display seen from outside the toolkit: the windows of other
// processes, as the window manager lists them.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zel::test {

// The managed top-level windows of a process, as the window manager lists them.
std::vector<unsigned long> WindowsOfProcess(pid_t pid);
std::string WindowTitle(unsigned long window);
// Asks a window to close, as its title bar's close button does.
void CloseWindow(unsigned long window);

} // namespace zel::test

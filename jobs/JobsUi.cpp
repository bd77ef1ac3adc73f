#include "jobs/JobsUi.h"

namespace zel {

// The jobs are joined to the window in their own change.
void RunEncryptJob() {}
void RunDecryptJob() {}

} // namespace zel

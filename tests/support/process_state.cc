/*
 * Gives tests one call that forwards to ProcessWide::resetAll().
 */
#include "platform/process_wide.h"
#include "test_support.h"

namespace kovra::test {

void resetProcessState() { ProcessWide::resetAll(); }

}  // namespace kovra::test

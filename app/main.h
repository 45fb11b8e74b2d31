// The application's entry point, which the toolkit's view runs once it is
// realised: the start-up sequence, then the root view.
#pragma once

#include "async/task.h"

namespace kovra {

Task<void> appMain();

}  // namespace kovra

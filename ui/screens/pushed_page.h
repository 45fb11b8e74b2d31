// The way back from a page pushed on a navigator: its back pill, the
// Alt+Left and Back keys and the mouse's back button all ask the navigator to
// close it (so the page's own guard is asked first).
#pragma once

#include "ui/kit/page_scaffold.h"
#include "ui/toolkit/page.h"

namespace kovra {

void wireBack(Page& page, PageScaffold& scaffold);

// Asks the page's navigator to close it, as the back pill does.
void requestBack(Page& page);

}  // namespace kovra

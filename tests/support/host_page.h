// A page to open things from in display tests: titled "Профиль", so that
// screenshots show where a sheet or dialog sits.
#pragma once

#include "ui/kit/page_scaffold.h"
#include "ui/toolkit/page.h"

namespace kovra::test {

class HostPage : public Page {
 public:
  HostPage() : Page("Host"), scaffold_(options()) { setContent(scaffold_); }

 private:
  static PageScaffold::Options options() {
    PageScaffold::Options o;
    o.title = "Профиль";
    return o;
  }
  PageScaffold scaffold_;
};

}  // namespace kovra::test

#include "ui/screens/profile_tab.h"

namespace kovra {

namespace {
PageScaffold::Options titled(const char* title) {
  PageScaffold::Options o;
  o.title = title;
  return o;
}
}  // namespace

ProfileTab::ProfileTab() : Page("ProfileTab"), scaffold_(titled("Профиль")) {
  setContent(scaffold_);
}

}  // namespace kovra

// The profile tab's root page. The account, tariff, connection mode and
// support rows come with the profile screens; for now it is the titled page
// they will fill.
#pragma once

#include "ui/kit/page_scaffold.h"
#include "ui/toolkit/page.h"

namespace kovra {

class ProfileTab : public Page {
 public:
  ProfileTab();

 private:
  PageScaffold scaffold_;
};

}  // namespace kovra

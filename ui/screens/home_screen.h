// The home screen with its tabs, first when a session is stored.
#pragma once

#include "ui/toolkit/page.h"

namespace kovra {

class HomeScreen : public Page {
 public:
  HomeScreen() : Page("HomeScreen") {}
};

}  // namespace kovra

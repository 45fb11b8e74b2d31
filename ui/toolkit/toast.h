// toast(text): a short message at the bottom of the window that replaces the
// one shown. It goes through messengerKey, the handle of the window's
// message area; before the application frame exists it does nothing.
#pragma once

#include <string>

#include "ui/toolkit/handle.h"
#include "ui/toolkit/messenger.h"

namespace kovra {

extern Handle<Messenger> messengerKey;

void toast(const std::string& text);

}  // namespace kovra

/*
 * Defines the shared messengerKey and passes toast texts to its current messenger.
 */
#include "ui/toolkit/toast.h"

namespace kovra {

Handle<Messenger> messengerKey;

void toast(const std::string& text) {
  if (auto* m = messengerKey.current()) m->show(text);
}

}  // namespace kovra

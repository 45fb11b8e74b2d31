/*
 * Queues a one-shot idle source that carries the raw frame address, so the frame must survive
 * until it fires.
 */
#include "async/loop.h"

namespace kovra {

void resumeLater(std::coroutine_handle<> h) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        std::coroutine_handle<>::from_address(p).resume();
        return G_SOURCE_REMOVE;
      },
      h.address(), nullptr);
}

}  // namespace kovra

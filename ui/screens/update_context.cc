#include "ui/screens/update_context.h"

#include "state/store.h"
#include "ui/screens/sheets.h"
#include "ui/screens/update_dialogs.h"

namespace kovra {

Task<bool> PageUpdateContext::ask(UpdateQuestion question) {
  if (!alive_) co_return false;
  std::unique_ptr<Modal> dialog = makeUpdateQuestion(question);
  auto showing = showOver<bool>(*page_, std::move(dialog));
  std::optional<bool> answer = co_await showing;
  co_return answer.value_or(false);
}

Task<void> PageUpdateContext::download(UpdateOffer offer) {
  if (!alive_) co_return;
  // The VPN goes down before the package tool runs: stopping it also puts
  // the desktop proxy back.
  std::function<Task<void>()> stopVpn = [] { return Store::i().vpn().stop(); };
  std::unique_ptr<Modal> dialog = std::make_unique<DownloadDialog>(std::move(offer), std::move(stopVpn));
  auto showing = showOver<bool>(*page_, std::move(dialog));
  co_await showing;
}

}  // namespace kovra

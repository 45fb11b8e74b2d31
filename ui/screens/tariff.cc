/*
 * Prices and names the tariffs, and runs a tariff change as one coroutine: the sheet gives a kind,
 * a dialog asks for a yes, and the service call follows. Dismissing the sheet or declining the
 * dialog ends it before anything is sent.
 */
#include "ui/screens/tariff.h"

#include "service/api.h"
#include "ui/screens/sheets.h"
#include "ui/screens/tariff_sheet.h"
#include "ui/screens/tariff_view.h"

namespace kovra {

namespace tv = tariffview;

int Tariff::price(const std::string& kind) { return kind == kPlus ? 7 : 5; }

std::string Tariff::name(const std::string& kind) { return kind == kPlus ? "Plus" : "Базовый"; }

Task<std::optional<std::string>> Tariff::change(Page& view, std::int64_t balanceCents, std::string kind) {
  auto alive = view.scope().alive();
  std::unique_ptr<Modal> sheet = std::make_unique<TariffSheet>(kind, balanceCents);
  std::optional<std::string> picked = co_await showOver<std::string>(view, std::move(sheet));
  // `alive` is tested after each wait for the user, because the page may have gone while the
  // coroutine was suspended.
  if (!picked || !alive) co_return std::nullopt;

  std::vector<Dialog::Action> actions{{"Отмена", false}, {"Подтвердить", true}};
  std::unique_ptr<Modal> confirm =
      std::make_unique<Dialog>(tv::confirmTitle(*picked), tv::confirmText(*picked), std::move(actions));
  std::optional<bool> yes = co_await showOver<bool>(view, std::move(confirm));
  if (!yes || !*yes || !alive) co_return std::nullopt;

  // Once sent, the change is seen through even when the page goes: only
  // what is shown depends on it.
  std::string message;
  bool done = false;
  const std::string next = *picked;
  Cancel never;
  try {
    Json reply = co_await Api::changeTariff(next, never);
    message = tv::doneMessage(*picked, tv::charged(reply));
    done = true;
  } catch (...) {
    message = Api::humanError(std::current_exception());
  }
  if (alive) view.messenger().show(message);
  // A failed call gives none, so a returned kind means that the service call came back without an
  // error.
  if (!done) co_return std::nullopt;
  co_return picked;
}

}  // namespace kovra

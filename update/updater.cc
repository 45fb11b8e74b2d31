#include "update/updater.h"

#include "platform/process_wide.h"

namespace kovra {

namespace {
int requestedChecks = 0;
}  // namespace

// The manifest fetch and the question arrive with the self-update work; until
// then a check is only counted, so the screens' triggers are already in place
// and observable.
Task<void> Updater::check(std::shared_ptr<UpdateContext> context, bool manual) {
  (void)context;
  (void)manual;
  ++requestedChecks;
  co_return;
}

void Updater::toast(UpdateContext& context, const std::string& text) {
  if (context.alive()) context.toast(text);
}

int Updater::requested() { return requestedChecks; }

void Updater::resetForTest() { requestedChecks = 0; }

namespace {
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Update, "Updater", &Updater::resetForTest);
}  // namespace

}  // namespace kovra

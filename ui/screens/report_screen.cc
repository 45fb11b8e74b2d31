/*
 * Collects a support report step by step and sends it with the user's description. send() drives
 * the whole path: it checks the text, lets measure() gather the account, engine and latency
 * entries, checks the connection when the VPN is on, then posts the result. The optional status
 * text is both the line shown to the user and the mark that a send is under way, and sync()
 * derives the widgets' state from it and from the sent flag. Diagnostics that fail become a note
 * in the report or are left out, so they do not stop the sending.
 */
#include "ui/screens/report_screen.h"

#include "async/completion.h"
#include "service/api.h"
#include "state/store.h"
#include "ui/screens/pushed_page.h"
#include "ui/toolkit/toast.h"

namespace kovra {

namespace rv = reportview;
using Json = rv::Json;

namespace {

constexpr std::uint32_t kSentGreen = 0xFF24A148;

using PingResult = std::optional<std::vector<int>>;

// The engine's latencies, handed over when they come; the engine's probe has
// no way to be called off, so the screen stops waiting for it instead.
Task<void> pingInto(Vpn* vpn, std::vector<std::string> configs, Completion<PingResult> done) {
  try {
    std::vector<int> result = co_await vpn->ping(std::move(configs));
    done.complete(PingResult(std::move(result)));
  } catch (const std::exception& e) {
    g_debug("report pings: %s", e.what());
    // Failure has to complete the wait too, or measure() would sit there until the time limit. The
    // empty inner value tells it apart from a list of latencies.
    done.complete(PingResult());
  }
}

}  // namespace

ReportScreen::ReportScreen()
    : Page("ReportScreen"),
      scaffold_([] {
        PageScaffold::Options o;
        o.title = "Отчёт в поддержку";
        o.backLabel = "Профиль";
        return o;
      }()),
      intro_("Опишите, что не работает — например, «на LTE не грузит YouTube». К сообщению приложение само "
             "добавит модель телефона, сеть и оператора, пинги до серверов и журнал подключений. Пароли и история "
             "сайтов не отправляются.",
             15, 400, tint::dim),
      statusLabel_("", 15, 400, tint::dim),
      doneTile_("check", Tint(kSentGreen)) {
  wireBack(*this, scaffold_);
  intro_.set_xalign(0);
  intro_.set_line_wrap(true);
  intro_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  intro_.setLineHeight(1.4);
  form_.pack_start(intro_, false, false);

  OrvikField::Options f;
  f.keyboard = OrvikField::Keyboard::Multiline;
  f.hint = "Что случилось?";
  f.minLines = 4;
  f.maxLines = 8;
  f.maxLength = int(rv::kMaxText);
  f.capitalization = OrvikField::Capitalization::Sentences;
  field_ = std::make_unique<OrvikField>(std::move(f));
  field_->input().get_accessible()->set_name("Что случилось?");
  form_.pack_start(*field_, false, false);

  // The coroutine belongs to the page's scope, whose alive token send() checks after its waits.
  button_ = std::make_unique<PrimaryButton>("Отправить отчёт", [this] { scope().spawn(send(), "support report"); });
  form_.pack_start(*button_, false, false);
  busyRow_.set_halign(Gtk::ALIGN_CENTER);
  busyRow_.pack_start(spinner_, false, false);
  statusLabel_.set_valign(Gtk::ALIGN_CENTER);
  busyRow_.pack_start(statusLabel_, false, false);
  busyRow_.set_margin_top(14);
  busyRow_.set_margin_bottom(14);
  form_.pack_start(busyRow_, false, false);
  form_.set_margin_top(4);
  scaffold_.content().pack_start(form_, false, false);

  GroupRow::Options o;
  o.leading = &doneTile_;
  o.title = "Отчёт отправлен";
  o.subtitle = "Мы посмотрим и ответим в Telegram или здесь, в уведомлениях";
  o.chevron = false;
  o.minHeight = 72;
  doneRow_ = std::make_unique<GroupRow>(o);
  done_.addRow(*doneRow_);
  done_.set_margin_top(8);
  scaffold_.content().pack_start(done_, false, false);

  scaffold_.content().show_all();
  // Set only after the first show_all has shown the children. From here on a show_all from outside
  // cannot bring back what sync() has hidden.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&form_, &busyRow_, button_.get(), &done_})
    w->set_no_show_all(true);
  setContent(scaffold_);
  sync();
}

ReportScreen::~ReportScreen() = default;

// Safe to call repeatedly, since it sets each widget from status_ and sent_ alone. While a status
// is set, the field is disabled and the spinner row stands in place of the button; once sent_ is
// true, the confirmation replaces the form.
void ReportScreen::sync() {
  const bool idle = !status_.has_value();
  form_.set_visible(!sent_);
  done_.set_visible(sent_);
  field_->setEnabled(idle);
  button_->set_visible(idle);
  busyRow_.set_visible(!idle);
  statusLabel_.set_text(status_.value_or(""));
  if (!idle) busyRow_.get_accessible()->set_name(*status_);
}

void ReportScreen::setStatus(std::optional<std::string> status) {
  status_ = std::move(status);
  sync();
}

Task<Json> ReportScreen::measure() {
  auto& store = Store::i();
  Vpn& vpn = store.vpn();
  const VpnState state = store.state;
  std::optional<Server> current = store.current();
  Json report = rv::head(current ? current->name : std::string(), store.active(), store.kind(), store.me);
  // If the engine cannot describe itself, the report goes on with the entries from head().
  try {
    rv::addEngine(report, vpn.deviceInfo());
  } catch (const std::exception& e) {
    g_debug("report without the engine's part: %s", e.what());
  }

  if (state == VpnState::Connected || state == VpnState::Connecting) {
    report["pings"] = rv::kPingsWhileOn;
  } else {
    std::vector<std::string> names, configs;
    for (const auto& s : store.servers) {
      // Names and configurations grow in step, so result i belongs to name i. The automatic entry
      // is skipped in both, or the pairing would shift.
      if (s.isAuto()) continue;
      names.push_back(s.name);
      configs.push_back(s.json());
    }
    Completion<PingResult> done;
    Timer limit;
    // The timer and the probe share one completion, and whichever comes first resumes the wait
    // below. An empty result from the timer reads the same as a failed probe.
    limit.start(kPingLimit, [done] { done.complete(PingResult()); });
    // In the page's scope: the probe ends on its own time even if the page
    // goes, and then only hands its answer to nobody.
    scope().spawn(pingInto(&vpn, std::move(configs), done), "report pings");
    std::optional<PingResult> result = co_await done;
    limit.stop();
    // There are two layers to unwrap: the outer tells whether the wait gave a value, the inner
    // whether that value holds latencies. Either one empty means the failure text.
    if (result && *result) report["pings"] = rv::pings(names, **result);
    else report["pings"] = rv::kPingsFailed;
  }
  co_return report;
}

Task<void> ReportScreen::send() {
  // A set status means an earlier call is still running, so a second press does nothing.
  if (status_) co_return;
  auto text = rv::description(field_->text().raw());
  if (!text) {
    kovra::toast("Напишите пару слов: что именно не работает");
    co_return;
  }
  // Taken before the first suspension. After a wait the page may be gone, and its members may be
  // touched only while this still holds.
  auto alive = scope().alive();
  setStatus("Проверяем серверы…");
  Json report = co_await measure();
  if (!alive) co_return;

  // The state is read afresh, because the latencies may have taken up to kPingLimit and the VPN
  // may have changed meanwhile.
  if (Store::i().state == VpnState::Connected) {
    setStatus("Проверяем интернет через VPN…");
    std::string check;
    try {
      Json result = co_await Store::i().vpn().checkConnection();
      check = rv::check(result);
    } catch (const std::exception& e) {
      g_debug("report check: %s", e.what());
      check = rv::kCheckFailed;
    }
    if (!alive) co_return;
    report["check"] = check;
  }

  setStatus("Отправляем…");
  // The failure is kept rather than handled in the catch block, so one alive check covers both
  // outcomes before any member is touched.
  std::exception_ptr failure;
  // Once on its way, the report is sent even if the page goes.
  Cancel never;
  try {
    co_await Api::report(*text, std::move(report), never);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  // Reset directly instead of through setStatus(), so that the status and the sent flag reach the
  // widgets in a single sync(). On failure sent_ stays false and the form returns with its text.
  status_.reset();
  if (failure) {
    sync();
    kovra::toast("Не отправилось: " + Api::humanError(failure));
    co_return;
  }
  sent_ = true;
  sync();
}

}  // namespace kovra

#include "ui/screens/login_screen.h"

#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/separator.h>
#include <gtkmm/viewport.h>

#include "platform/settings.h"
#include "ui/kit/scroll_into_view.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/qr_login_screen.h"
#include "ui/screens/update_context.h"
#include "ui/toolkit/guard.h"
#include "ui/toolkit/navigator.h"
#include "update/updater.h"

namespace kovra {

namespace {

constexpr std::uint32_t kTelegramBlue = 0xFF2AABEE;

template <class T, class... A>
T& own(std::vector<std::unique_ptr<Gtk::Widget>>& keep, A&&... args) {
  auto w = std::make_unique<T>(std::forward<A>(args)...);
  T& ref = *w;
  keep.push_back(std::move(w));
  return ref;
}

}  // namespace

LoginScreen::LoginScreen()
    : Page("LoginScreen"),
      runner_(
          *this, [this] { sync(); },
          [this] {
            if (auto* nav = navigator()) nav->replace(std::make_unique<HomeScreen>());
          }),
      subtitle_("", 15, 400, tint::dim),
      errorLabel_("", 15, 500, tint::red),
      phone_(runner_, invite_) {
  build();
  sync();
}

LoginScreen::~LoginScreen() = default;

Gtk::Button& LoginScreen::link(const Glib::ustring& label, std::function<void()> action) {
  auto b = makeTextButton(label, std::move(action), false);
  auto& ref = *b;
  keep_.push_back(std::move(b));
  return ref;
}

void LoginScreen::build() {
  auto& k = keep_;

  // Header.
  auto& logo = own<AppIcon>(k, 84, true);
  logo.set_halign(Gtk::ALIGN_CENTER);
  logo.set_margin_top(24);
  main_.pack_start(logo, false, false);
  auto& title = own<StyledLabel>(k, "KOVRA VPN", 28, 800);
  title.setLetterSpacing(-0.5);
  title.set_halign(Gtk::ALIGN_CENTER);
  title.set_margin_top(6);
  main_.pack_start(title, false, false);
  centred(subtitle_);
  subtitle_.set_margin_bottom(6);
  main_.pack_start(subtitle_, false, false);

  segmented_ = std::make_unique<Segmented>(std::vector<Glib::ustring>{"Телефон", "Почта"}, 0,
                                           [this](int i) { setMode(i == 0 ? Mode::Phone : Mode::Email); });
  main_.pack_start(*segmented_, false, false);

  centred(errorLabel_);
  errorLabel_.set_no_show_all(true);
  // A refusal shows above the form, which may be scrolled down to its
  // button by now: the new text is brought into view once it has a place.
  errorLabel_.signal_size_allocate().connect([this](Gtk::Allocation&) {
    if (!revealError_ || !errorLabel_.get_visible()) return;
    revealError_ = false;
    scrollIntoView(scroll_.get_vadjustment(), width_, errorLabel_, 16, 16);
  });
  main_.pack_start(errorLabel_, false, false);

  main_.pack_start(phone_, false, false);

  // Other ways.
  orRow_ = &own<Gtk::Box>(k, Gtk::ORIENTATION_HORIZONTAL, 12);
  {
    auto& left = own<Gtk::Separator>(k, Gtk::ORIENTATION_HORIZONTAL);
    auto& right = own<Gtk::Separator>(k, Gtk::ORIENTATION_HORIZONTAL);
    left.set_valign(Gtk::ALIGN_CENTER);
    right.set_valign(Gtk::ALIGN_CENTER);
    auto& word = own<StyledLabel>(k, "или", 13, 400, tint::dim);
    orRow_->pack_start(left, true, true);
    orRow_->pack_start(word, false, false);
    orRow_->pack_start(right, true, true);
    orRow_->set_margin_top(4);
  }
  main_.pack_start(*orRow_, false, false);
  telegramButton_ = &own<SecondaryButton>(k, "Войти через Telegram", [this] { setMode(Mode::Telegram); }, "send",
                                          Tint(kTelegramBlue));
  main_.pack_start(*telegramButton_, false, false);
  // Signing in by a QR code approved on a phone: a screen of its own over
  // this one (its back control returns here).
  auto& qrButton = own<SecondaryButton>(k, "Войти по QR-коду", [this] {
    if (auto* nav = navigator()) nav->push(std::make_unique<QrLoginScreen>());
  }, "qr");
  main_.pack_start(qrButton, false, false);

  // The two links side by side where they fit, one under the other in a
  // narrow window. The flow box fills the column: a centred one would get
  // only its one-column width and always stack.
  auto& links = own<Gtk::FlowBox>(k);
  links_ = &links;
  links.set_selection_mode(Gtk::SELECTION_NONE);
  links.set_activate_on_single_click(false);
  links.set_min_children_per_line(1);
  links.set_max_children_per_line(2);
  links.set_column_spacing(4);
  inviteLink_ = &link(login::inviteLinkText(false), [this] { phone_.toggleInvite(); });
  // Narrower sides than other text links, and cells without padding: at the
  // window's default width the two then still share a line.
  auto tight = Gtk::CssProvider::create();
  tight->load_from_data(
      "button.kovra-text-button { padding-left: 4px; padding-right: 4px; }"
      "flowboxchild { padding: 0; }");
  for (Gtk::Button* b : {inviteLink_, &link("Поддержка", guarded("link Поддержка", [this] { runner_.openLink(Settings::get().supportLink); }))}) {
    b->get_style_context()->add_provider(tight, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    links.add(*b);
    // The cell passes focus on to the button instead of taking it itself;
    // it follows the button's visibility so a hidden link leaves no gap.
    auto* cell = static_cast<Gtk::FlowBoxChild*>(b->get_parent());
    cell->get_style_context()->add_provider(tight, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    cell->set_can_focus(false);
    b->set_halign(Gtk::ALIGN_CENTER);
    b->property_visible().signal_changed().connect([b, cell] { cell->set_visible(b->get_visible()); });
  }
  main_.pack_start(links, false, false);

  main_.set_margin_start(24);
  main_.set_margin_end(24);
  main_.set_margin_bottom(32);
  main_.set_valign(Gtk::ALIGN_CENTER);
  width_.add(main_);
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.add(width_);
  if (auto* vp = dynamic_cast<Gtk::Viewport*>(scroll_.get_child())) vp->set_shadow_type(Gtk::SHADOW_NONE);
  width_.set_focus_vadjustment(scroll_.get_vadjustment());
  scroll_.show_all();
  setContent(scroll_);
}

login::Form LoginScreen::form() const {
  return login::formOf(mode_, phone_.step(), email_ && email_->signup(), email_ && email_->letterSent());
}

void LoginScreen::place(LoginForm& form) {
  // Right under the forms made before it, as if it had always been there;
  // shown as the screen's content was, so its own sync decides what hides.
  auto children = main_.get_children();
  int at = 0;
  for (int i = 0; i < static_cast<int>(children.size()); ++i)
    if (children[i] == &phone_ || children[i] == email_.get()) at = i + 1;
  main_.pack_start(form, false, false);
  main_.reorder_child(form, at);
  form.show_all();
}

void LoginScreen::ensureForm() {
  if (mode_ == Mode::Email && !email_) {
    email_ = std::make_unique<EmailForm>(runner_, invite_);
    place(*email_);
  } else if (mode_ == Mode::Telegram && !telegram_) {
    telegram_ = std::make_unique<TelegramForm>(runner_, [this] { setMode(Mode::Phone); });
    place(*telegram_);
  }
}

void LoginScreen::sync() {
  ensureForm();
  const bool tg = mode_ == Mode::Telegram;
  subtitle_.set_text(login::subtitle(mode_));
  segmented_->set_visible(!tg);
  if (!tg) segmented_->setSelected(mode_ == Mode::Phone ? 0 : 1);
  const auto& error = runner_.error();
  const bool errorShown = error.has_value() && !error->empty();
  if (errorShown && (!errorLabel_.get_visible() || errorLabel_.get_text() != *error)) revealError_ = true;
  errorLabel_.set_text(error.value_or(""));
  errorLabel_.set_visible(errorShown);

  phone_.set_visible(mode_ == Mode::Phone);
  phone_.sync();
  if (email_) {
    email_->set_visible(mode_ == Mode::Email);
    email_->sync();
  }
  if (telegram_) {
    telegram_->set_visible(tg);
    telegram_->sync();
  }

  orRow_->set_visible(!tg);
  telegramButton_->set_visible(!tg);
  inviteLink_->set_visible(form() == login::Form::Number);
  // One link alone takes the whole line, centred under the form.
  links_->set_max_children_per_line(inviteLink_->get_visible() ? 2 : 1);
  static_cast<Gtk::Label*>(inviteLink_->get_child())->set_text(login::inviteLinkText(phone_.inviteShown()));
}

void LoginScreen::setMode(Mode m) {
  mode_ = m;
  runner_.clearError();
  sync();
}

// ---------------------------------------------------------------- update hook

bool LoginScreen::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const bool r = Page::on_draw(cr);
  if (!updateCheckStarted_) {
    updateCheckStarted_ = true;
    // After the first frame is on screen, not while it is being drawn.
    auto alive = scope().alive();
    Glib::signal_idle().connect_once([this, alive] {
      if (alive) scope().spawn(Updater::check(PageUpdateContext::of(*this)), "update check");
    });
  }
  return r;
}

}  // namespace kovra

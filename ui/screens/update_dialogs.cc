/*
 * Builds the question that offers an update and the dialog that runs its download. The download
 * object holds the phase, the progress and the error; it reports changes through a callback, and
 * sync() then redraws the bar, the text and the buttons from a fresh view of those values. Cancel,
 * close and retry act on the download or dismiss the dialog and leave the redrawing to sync().
 */
#include "ui/screens/update_dialogs.h"

#include <atkmm/object.h>

#include "ui/kit/labels.h"
#include "ui/screens/update_view.h"

namespace kovra {

namespace uv = updateview;

std::unique_ptr<Dialog> makeUpdateQuestion(const UpdateQuestion& question) {
  std::vector<Dialog::Action> actions;
  // A forced update gets no "later" action and is not dismissible, so true is the only answer its
  // buttons can give.
  if (!question.forced) actions.push_back({uv::kLater, false});
  actions.push_back({uv::kUpdate, true});
  return std::make_unique<Dialog>(question.title, question.text, std::move(actions), !question.forced);
}

namespace {
constexpr Ms kPulseEvery{120};

void textButton(Gtk::Button& b, const char* label) {
  b.set_label(label);
  b.get_style_context()->add_class("kovra-text-button");
  b.set_relief(Gtk::RELIEF_NONE);
  // Keeps a show_all() on a parent from revealing a button that sync() has hidden.
  b.set_no_show_all(true);
}
}  // namespace

DownloadDialog::DownloadDialog(UpdateOffer offer, std::function<Task<void>()> stopVpn)
    : Modal(Placement::Center, uv::kTitle, false),
      download_(std::move(offer), std::move(stopVpn)),
      actions_(Gtk::ORIENTATION_HORIZONTAL, 8) {
  title_.set_text(uv::kTitle);
  title_.get_style_context()->add_class("kovra-dialog-title");
  title_.set_xalign(0);
  text_.get_style_context()->add_class("kovra-dialog-body");
  text_.set_xalign(0);
  text_.set_line_wrap(true);
  text_.set_max_width_chars(34);
  setLineHeight(text_, 1.4);
  bar_.set_pulse_step(0.08);
  bar_.set_no_show_all(true);
  bar_.get_accessible()->set_name("Ход загрузки");

  textButton(cancel_, uv::kCancel);
  textButton(close_, uv::kClose);
  textButton(retry_, uv::kRetry);
  cancel_.signal_clicked().connect([this] {
    // The download is stopped first, while the dialog that owns it is still open.
    download_.cancel();
    dismiss();
  });
  close_.signal_clicked().connect([this] { dismiss(); });
  retry_.signal_clicked().connect([this] { start(); });
  actions_.set_halign(Gtk::ALIGN_END);
  actions_.pack_start(cancel_, Gtk::PACK_SHRINK);
  actions_.pack_start(close_, Gtk::PACK_SHRINK);
  actions_.pack_start(retry_, Gtk::PACK_SHRINK);

  body().set_spacing(16);
  body().pack_start(title_, Gtk::PACK_SHRINK);
  body().pack_start(bar_, Gtk::PACK_SHRINK);
  body().pack_start(text_, Gtk::PACK_SHRINK);
  body().pack_start(actions_, Gtk::PACK_SHRINK);
  // As wide as the longest failure text needs, from the start: the dialog
  // keeps its place when a failure replaces the bar.
  body().set_size_request(320, -1);

  // Registered before start(), so that a change reported early in the run is not missed.
  download_.onChange([this] { sync(); });
  start();
}

// The pulse callback reaches bar_ through `this`, so it stops before any member is destroyed.
DownloadDialog::~DownloadDialog() { pulse_.stop(); }

// Serves the first run and the retry button alike; sync() shows the current phase without waiting
// for a reported change.
void DownloadDialog::start() {
  scope_.spawn(download_.run(), "update download");
  sync();
}

void DownloadDialog::sync() {
  const uv::DownloadView v = uv::downloadView(download_.phase(), download_.progress(), download_.error());
  bar_.set_visible(v.bar);
  if (v.bar && !v.fraction) {
    // sync() runs on every change, so a pulse already going is left alone.
    if (!pulse_.active()) pulse_.start(kPulseEvery, [this] { bar_.pulse(); });
  } else {
    pulse_.stop();
    bar_.set_fraction(v.fraction.value_or(0.0));
  }
  text_.set_text(v.text);
  auto shows = [&v](const char* label) {
    for (const auto& b : v.buttons)
      if (b == label) return true;
    return false;
  };
  cancel_.set_visible(shows(uv::kCancel));
  close_.set_visible(shows(uv::kClose));
  retry_.set_visible(shows(uv::kRetry));
  actions_.set_visible(!v.buttons.empty());
  // Keyboard users keep a control to act on when the buttons change.
  if (v.buttons != shownButtons_) {
    // Progress updates bring the same buttons and leave the focus where the user put it.
    shownButtons_ = v.buttons;
    if (retry_.get_visible()) retry_.grab_focus();
    else if (cancel_.get_visible()) cancel_.grab_focus();
  }
}

}  // namespace kovra

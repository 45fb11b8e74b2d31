/*
 * Draws the page of devices and runs what the user does to them. reload() fetches the list into
 * devices_, and sync() turns it into tiles in three groups, reusing tiles by key so that widgets
 * outlive a reload. A click, a swipe or the restore button calls back into the page, which starts
 * a coroutine; menu(), rename() and askRemove() ask through a modal and, on an answer, end in
 * act(), which sends the action, shows a message and reloads. The coroutines hold their own copy
 * of the device and check `alive` after waiting, since the tile or the page may be gone by then.
 */
#include "ui/screens/devices_screen.h"

#include <gdk/gdkkeysyms.h>
#include <gdkmm/frameclock.h>

#include <algorithm>
#include <cmath>

#include "service/api.h"
#include "ui/kit/draw.h"
#include "ui/screens/pushed_page.h"
#include "ui/screens/sheets.h"
#include "ui/screens/text.h"

namespace kovra {

namespace dv = devicesview;
using Json = dv::Json;

namespace {

constexpr std::uint32_t kEditBlue = 0xFF2F6FED;
constexpr std::uint32_t kUndoGreen = 0xFF2DB352;
constexpr std::uint32_t kBlockGrey = 0xFF6B6B73;
constexpr std::uint32_t kTrashRed = 0xFFE5302A;
constexpr double kSlideBackSeconds = 0.18;

std::int64_t nowSeconds() { return Clock::get().epochMs() / 1000; }

// The key a tile is kept under: the device's id, or its place for a device
// the service sent without one.
std::string keyOf(const Json& device, std::size_t index) {
  // The "#" form depends on the position, for example "#3" for the fourth device, so after a
  // reload such a tile may be reused for another device. That works because update() rewrites
  // everything the tile shows.
  std::string id = dv::deviceId(device);
  return id.empty() ? "#" + std::to_string(index) : id;
}

}  // namespace

// ---------------------------------------------------------------- swipe

SwipeFrame::SwipeFrame(Gtk::Widget& child, std::function<void()> onSwipe) : onSwipe_(std::move(onSwipe)) {
  set_has_window(false);
  add(child);
  drag_ = Gtk::GestureDrag::create(*this);
  drag_->set_button(GDK_BUTTON_PRIMARY);
  // Before the row sees the events: once the pointer travels sideways, the
  // drag claims them and the row's press is called off (no click).
  drag_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  drag_->signal_drag_begin().connect([this](double, double) {
    swiping_ = false;
    swiped_ = false;
    if (tick_) {
      remove_tick_callback(tick_);
      tick_ = 0;
    }
  });
  drag_->signal_drag_update().connect([this](double dx, double dy) {
    if (!swiping_) {
      // A swipe has to go at least kStart to the left and be clearly more sideways than vertical.
      // With dx = -12, a dy of 6 passes (12 against 9), while a dy of 9 does not (12 against
      // 13.5), which leaves vertical movement to scrolling. Once started, the swipe is no longer
      // tested for direction.
      if (dx > -kStart || std::fabs(dx) < std::fabs(dy) * 1.5) return;
      swiping_ = true;
      drag_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
    }
    // Clamped at zero, so dragging back past the starting point does not push the row to the
    // right.
    setOffset(std::min(0.0, dx));
  });
  drag_->signal_drag_end().connect([this](double, double) {
    // A press that never became a swipe ends here with swiped_ still false, so the row's action
    // treats it as an ordinary click.
    if (!swiping_) return;
    swiping_ = false;
    swiped_ = true;
    const int width = get_allocated_width();
    // Measured before slideBack(), which may reset offset_ to zero at once. On a row 300 wide the
    // swipe counts from 120; a width of zero never counts.
    const bool past = width > 0 && -offset_ >= kThreshold * width;
    slideBack();
    if (past && onSwipe_) onSwipe_();
  });
  // A cancelled gesture returns the row without calling onSwipe_ and without setting swiped_, so
  // nothing is asked.
  drag_->signal_cancel().connect([this](GdkEventSequence*) {
    if (!swiping_) return;
    swiping_ = false;
    slideBack();
  });
}

SwipeFrame::~SwipeFrame() {
  if (tick_) remove_tick_callback(tick_);
}

void SwipeFrame::setOffset(double offset) {
  // Skipping an unchanged offset avoids a needless layout pass. Otherwise both requests are
  // needed: the allocation moves the child, and the redraw repaints the strip it uncovers.
  if (offset == offset_) return;
  offset_ = offset;
  queue_allocate();
  queue_draw();
}

void SwipeFrame::slideBack() {
  if (offset_ == 0) return;
  // An unmapped widget cannot count on frame ticks, so the row jumps home instead of waiting for
  // an animation that might not run.
  if (!get_mapped()) {
    setOffset(0);
    return;
  }
  from_ = offset_;
  start_ = 0;
  if (tick_) remove_tick_callback(tick_);
  tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 t = clock->get_frame_time();
    // The clock starts with the first frame delivered, not with the call, so a delay before that
    // frame does not shorten the slide.
    if (start_ == 0) start_ = t;
    // Frame time is in microseconds, hence the 1e6. Halfway through, k is 0.5 and eased is 0.75,
    // so a row released at -120 already stands at -30.
    const double k = std::min(1.0, double(t - start_) / (kSlideBackSeconds * 1e6));
    // Eases out: quick at first, gently into place.
    const double eased = 1 - (1 - k) * (1 - k);
    setOffset(from_ * (1 - eased));
    if (k >= 1) {
      // Returning false makes GTK drop the callback; the id is cleared first so that the
      // destructor or the next drag does not remove a callback that no longer exists.
      tick_ = 0;
      return false;
    }
    return true;
  });
}

void SwipeFrame::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  if (Gtk::Widget* child = get_child(); child && child->get_visible()) {
    // Only the child's position shifts; its size and the frame's own allocation stay the same, so
    // dragging does not disturb the layout around the row.
    Gtk::Allocation moved = allocation;
    moved.set_x(allocation.get_x() + int(std::lround(offset_)));
    child->size_allocate(moved);
  }
  // The shifted child reaches beyond the left edge, so the clip is set back to the frame's own
  // rectangle.
  set_clip(allocation);
}

bool SwipeFrame::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  const double w = get_allocated_width(), h = get_allocated_height();
  if (offset_ < 0) {
    // The strip is exactly as wide as the row has moved. It is painted before the base class draws
    // the child, so the row lies on top of it.
    const double strip = -offset_;
    cr->save();
    cr->rectangle(w - strip, 0, strip, h);
    C::red().apply(cr);
    cr->fill();
    // The bin and the word, right-aligned in the strip, once there is room.
    auto layout = draw::textLayout(*this, "Удалить", 13, 600);
    int tw = 0, th = 0;
    layout->get_pixel_size(tw, th);
    const double icon = 22, gap = 4, pad = 20;
    const double contentW = std::max<double>(icon, tw);
    // The margin works out to 20, the same as `pad`. With a word 50 wide the content appears once
    // the strip reaches 70, which is when its left edge, at w - 70, meets the edge of the strip.
    if (strip >= contentW + 2 * pad * 0.5) {
      const double cx = w - pad - contentW / 2;
      const double top = (h - icon - gap - th) / 2;
      cr->rectangle(w - strip, 0, strip, h);
      cr->clip();
      Icon::paint(cr, "trash", cx - icon / 2, top, int(icon), C::white, get_scale_factor());
      C::white.apply(cr);
      cr->move_to(cx - tw / 2.0, top + icon + gap);
      layout->show_in_cairo_context(cr);
    }
    cr->restore();
  }
  return Gtk::Bin::on_draw(cr);
}

// ---------------------------------------------------------------- small button

SmallButton::SmallButton(const Glib::ustring& label, Action action)
    : Pressable(std::move(action), 15), label_(label, 13, 600, tint::white) {
  label_.set_margin_start(12);
  label_.set_margin_end(12);
  add(label_);
  label_.show();
  set_size_request(-1, 30);
  set_valign(Gtk::ALIGN_CENTER);
  setAccessibleName(label);
}

void SmallButton::paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  draw::roundedRect(cr, 0, 0, width, height, height / 2.0);
  C::brand.apply(cr);
  // The path is preserved so that the pressed tint can fill the same pill.
  cr->fill_preserve();
  if (pressed()) {
    Color(0x3DFFFFFF).apply(cr);
    cr->fill();
  }
  // Without a press the preserved path is still in the context, and it would be picked up by
  // whatever is drawn next.
  cr->begin_new_path();
}

// ---------------------------------------------------------------- a tile

bool DeviceTile::Dot::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  C::greenFill().apply(cr);
  cr->arc(get_allocated_width() / 2.0, get_allocated_height() / 2.0, side() / 2.0, 0, 2 * M_PI);
  cr->fill();
  return false;
}

DeviceTile::DeviceTile(const Json& device, bool thisDevice, Actions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      actions_(std::move(actions)),
      badge_([] {
        Badge36::Options o;
        o.icon = "devices";
        return o;
      }()),
      restore_("Вернуть", [this] { if (actions_.unblock) actions_.unblock(device_); }) {
  badge_.set_valign(Gtk::ALIGN_CENTER);
  dot_.set_valign(Gtk::ALIGN_CENTER);
  dot_.set_margin_start(6);
  dot_.set_margin_end(4);
  dot_.get_accessible()->set_name("Это устройство");
  trailing_.pack_start(restore_, false, false);
  trailing_.pack_start(dot_, false, false);
  trailing_.show_all();
  // Set after show_all() has shown the button and the dot together with their children. From here
  // on a show_all() from above skips these two, and their visibility is left to update().
  restore_.set_no_show_all(true);
  dot_.set_no_show_all(true);

  GroupRow::Options o;
  o.leading = &badge_;
  o.trailing = &trailing_;
  o.minHeight = 64;
  o.titleWeight = 500;
  o.action = [this] {
    // takeSwipe() also clears the flag, so one swipe suppresses one activation and the next click
    // opens the menu again.
    if (frame_ && frame_->takeSwipe()) return;
    if (actions_.menu) actions_.menu(device_);
  };
  row_ = std::make_unique<GroupRow>(o);
  // A button maps its input window over its children's, so the row would
  // take every click meant for "Вернуть": that one goes back on top.
  row_->signal_map().connect(
      [this] {
        if (restore_.get_mapped())
          if (GdkWindow* w = gtk_button_get_event_window(restore_.gobj())) gdk_window_raise(w);
      },
      true);
  // Delete from the keyboard asks the same as the swipe.
  row_->signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        if (e->keyval == GDK_KEY_Delete || e->keyval == GDK_KEY_KP_Delete) {
          if (actions_.swipe) actions_.swipe(device_);
          return true;
        }
        return false;
      },
      false);
  frame_ = std::make_unique<SwipeFrame>(*row_, [this] { if (actions_.swipe) actions_.swipe(device_); });
  pack_start(*frame_, true, true);
  show_all();
  // Has to follow show_all(), because update() hides the parts that do not apply to this device.
  update(device, thisDevice, Clock::get().epochMs() / 1000);
}

void DeviceTile::update(const Json& device, bool thisDevice, std::int64_t now) {
  device_ = device;
  // Blocked and removed devices look alike here: faded badge, no chevron, and the restore button.
  // The button takes precedence over the dot, so this device, when blocked, shows the button
  // alone.
  const bool off = dv::removed(device) || dv::blocked(device);
  badge_.setIcon(dv::icon(dv::platform(device)));
  badge_.set_opacity(off ? 0.55 : 1.0);
  row_->setTitle(dv::title(device));
  row_->setSubtitle(dv::subtitle(device, now));
  row_->setChevron(!off);
  restore_.set_visible(off);
  dot_.set_visible(thisDevice && !off);
  // With neither the button nor the dot to show, the whole box is hidden.
  trailing_.set_visible(off || thisDevice);
}

Glib::ustring DeviceTile::subtitle() const {
  // What the row shows under its title, as a screen reader reads it.
  return const_cast<GroupRow&>(*row_).get_accessible()->get_description();
}

// ---------------------------------------------------------------- the menu

DeviceMenu::DeviceMenu(const Json& device)
    : BottomSheet(dv::title(device)),
      header_(dv::title(device), [this] { dismiss(); }),
      model_(dv::model(device), Gtk::JUSTIFY_CENTER),
      group_(60, tint::sheetCard),
      renameTile_("edit", Tint(kEditBlue)),
      toggleTile_(dv::removed(device) || dv::blocked(device) ? "undo" : "block",
                  Tint(dv::removed(device) || dv::blocked(device) ? kUndoGreen : kBlockGrey)),
      removeTile_("trash", Tint(kTrashRed)) {
  // The words and the action of the second row come from here, while its icon and colour were
  // picked in the initialiser list by testing removed or blocked. A new state has to be handled in
  // both places.
  const dv::MenuLook look = dv::menu(device);
  box_.pack_start(header_, false, false);
  model_.set_halign(Gtk::ALIGN_CENTER);
  model_.set_margin_start(20);
  model_.set_margin_end(20);
  box_.pack_start(model_, false, false);

  auto add = [this](IconTile& tile, const std::string& title, const std::string& subtitle, std::string result,
                    bool red) {
    GroupRow::Options o;
    o.leading = &tile;
    o.title = title;
    o.subtitle = subtitle;
    o.chevron = false;
    if (red) o.titleTint = tint::red;
    // The result is captured by value because `add` and its arguments are gone when the row is
    // activated. It must stay a std::string, the type menu() waits for.
    o.action = [this, result] { close(result); };
    rows_.push_back(std::make_unique<GroupRow>(o));
    group_.addRow(*rows_.back());
  };
  add(renameTile_, "Переименовать", "", "rename", false);
  add(toggleTile_, look.toggleTitle, look.toggleSubtitle, look.toggleAction, false);
  add(removeTile_, look.removeTitle, "", "remove", true);
  group_.set_margin_start(16);
  group_.set_margin_end(16);
  group_.set_margin_bottom(28);
  box_.pack_start(group_, false, false);
  column_.add(box_);
  body().pack_start(column_, false, false);
  column_.show_all();
}

void DeviceMenu::focusFirst() { rows_.front()->grab_focus(); }

// ---------------------------------------------------------------- rename

RenameDialog::RenameDialog(const Json& device)
    : Modal(Placement::Center, "Название устройства"),
      model_(dv::model(device), 13, 400, tint::dim),
      cancel_("Отмена"),
      save_("Сохранить") {
  title_.set_text("Название устройства");
  title_.get_style_context()->add_class("kovra-dialog-title");
  title_.set_xalign(0);
  OrvikField::Options f;
  f.hint = "Например: Мама, Мой ноутбук";
  f.accessibleName = "Название устройства";
  f.maxLength = kMaxLength;
  f.autofocus = true;
  // Enter and the save button both pass raw(), a std::string, because rename() waits for that type
  // and not for a Glib::ustring.
  f.onSubmitted = [this](const Glib::ustring& text) { close(text.raw()); };
  field_ = std::make_unique<OrvikField>(std::move(f));
  auto it = device.find("name");
  if (it != device.end() && it->is_string()) field_->setText(it->get<std::string>());
  field_->set_size_request(280, -1);
  model_.set_xalign(0);
  model_.set_line_wrap(true);
  for (auto* b : {&cancel_, &save_}) {
    b->get_style_context()->add_class("kovra-text-button");
    b->set_relief(Gtk::RELIEF_NONE);
    actions_.pack_start(*b, Gtk::PACK_SHRINK);
  }
  // Closes with an empty value, which differs from closing with an empty text: rename() stops on
  // the first but still sends the second.
  cancel_.signal_clicked().connect([this] { close(std::any()); });
  save_.signal_clicked().connect([this] { close(field_->text().raw()); });
  actions_.set_halign(Gtk::ALIGN_END);
  body().set_spacing(14);
  body().pack_start(title_, Gtk::PACK_SHRINK);
  body().pack_start(*field_, Gtk::PACK_SHRINK);
  body().pack_start(model_, Gtk::PACK_SHRINK);
  body().pack_start(actions_, Gtk::PACK_SHRINK);
}

void RenameDialog::focusFirst() {
  field_->focus();
  // -1 is GTK's position after the last character. Moving the cursor there also drops a selection
  // made on focus, so typing continues the current name instead of replacing it.
  if (auto* e = field_->entry()) e->set_position(-1);
}

// ---------------------------------------------------------------- the page

DevicesScreen::DevicesScreen(std::string panelUserId)
    : Page("DevicesScreen"),
      panel_(std::move(panelUserId)),
      thisId_(Api::deviceId()),
      scaffold_([] {
        PageScaffold::Options o;
        o.title = "Устройства";
        o.backLabel = "Профиль";
        return o;
      }()),
      states_([] {
        LoadStates::Options o;
        o.emptyText = "Пока нет устройств. Они появятся после первого подключения.";
        return o;
      }()),
      hint_("Нажмите на устройство, чтобы переименовать или заблокировать. Смахните влево, чтобы удалить.") {
  wireBack(*this, scaffold_);
  scaffold_.setRefresh([this](std::function<void()> done) { start(reload(std::move(done)), "devices reload"); });

  auto& content = scaffold_.content();
  states_.packInto(content);
  for (Part* p : {&this_, &others_, &off_}) {
    p->heading.set_halign(Gtk::ALIGN_START);
    p->heading.set_margin_start(4);
    p->heading.set_margin_top(22);
    p->heading.set_margin_bottom(8);
    content.pack_start(p->heading, false, false);
    content.pack_start(p->group, false, false);
    if (p == &others_) {
      hint_.set_margin_start(4);
      hint_.set_margin_end(4);
      hint_.set_margin_top(10);
      hint_.set_xalign(0);
      content.pack_start(hint_, false, false);
      // Under the devices, while there are any.
      states_.addContent(hint_);
    }
  }
  // Everything is shown once so that the insides of the headings and groups become visible. The
  // loop below then takes these widgets out of later show_all() calls, so an empty section stays
  // hidden until place() shows it.
  content.show_all();
  for (Part* p : {&this_, &others_, &off_}) {
    p->heading.set_no_show_all(true);
    p->group.set_no_show_all(true);
  }
  setContent(scaffold_);

  // Puts the page into its loading state before the first request is started.
  sync();
  load();
}

DevicesScreen::~DevicesScreen() = default;

void DevicesScreen::start(Task<void> task, const char* what) { scope().spawn(std::move(task), what); }

void DevicesScreen::load() { start(reload({}), "devices load"); }

void DevicesScreen::toast(const std::string& text) { messenger().show(text); }

bool DevicesScreen::isThis(const Json& device) const { return dv::isThis(device, thisId_); }

Task<void> DevicesScreen::reload(std::function<void()> done) {
  // Taken before the first wait, since scope() belongs to the page and cannot be asked once the
  // page is gone.
  auto alive = scope().alive();
  error_.reset();
  sync();
  Cancel cancel = scope().token();
  try {
    Json reply = co_await Api::devices(panel_, cancel);
    if (!alive) co_return;
    dv::Listing l = dv::read(reply);
    devices_ = std::move(l.devices);
    active_ = l.active;
    max_ = l.maxDevices;
  } catch (const Cancelled&) {
    // Leaves without touching the state or calling `done`: a cancelled request is no error to
    // show.
    co_return;
  } catch (...) {
    if (!alive) co_return;
    error_ = Api::humanError(std::current_exception());
  }
  loading_ = false;
  sync();
  // Reached after a failure as well as a success, so a pull-down refresh is told that it has ended
  // either way.
  if (done) done();
}

DevicesScreen::Part& DevicesScreen::part(dv::Section section) {
  switch (section) {
    case dv::Section::This: return this_;
    case dv::Section::Others: return others_;
    case dv::Section::Off: break;
  }
  return off_;
}

void DevicesScreen::place(Part& part, const std::vector<DeviceTile*>& tiles) {
  // Widened to widget pointers so that the order can be compared directly with the group's rows; a
  // change of order alone also rebuilds the group.
  std::vector<Gtk::Widget*> want(tiles.begin(), tiles.end());
  // Rows stay where they are when nothing moved, so focus survives a reload.
  if (part.group.rows() != want) {
    part.group.clearRows();
    for (auto* t : tiles) {
      // A device that changed section leaves the other group first.
      if (Gtk::Container* from = t->get_parent()) from->remove(*t);
      part.group.addRow(*t);
    }
  }
  part.heading.set_visible(!tiles.empty());
  part.group.set_visible(!tiles.empty());
  part.group.queue_draw();
}

void DevicesScreen::sync() {
  const bool failed = !loading_ && error_.has_value();
  const bool list = !loading_ && !failed;
  scaffold_.setSubtitle(list ? summary() : "");

  std::map<dv::Section, std::vector<DeviceTile*>> sections;
  // Tiles still in use move from tiles_ into `keep`, so what remains in tiles_ afterwards belongs
  // to devices that went. While loading or after an error `keep` stays empty and every tile is
  // dropped.
  std::map<std::string, std::unique_ptr<DeviceTile>> keep;
  if (list) {
    const std::int64_t now = nowSeconds();
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      const Json& d = devices_[i];
      const std::string key = keyOf(d, i);
      if (keep.count(key)) continue;  // the same device twice: shown once
      auto it = tiles_.find(key);
      std::unique_ptr<DeviceTile> tile;
      if (it != tiles_.end()) {
        tile = std::move(it->second);
        tiles_.erase(it);
        tile->update(d, isThis(d), now);
      } else {
        DeviceTile::Actions a;
        // `dev` refers to the tile's own copy of the device, which a later sync() may overwrite or
        // free. menu(), act() and askRemove() take it by value, so each coroutine keeps the device
        // it was started for.
        a.menu = [this](const Json& dev) { start(menu(dev), "device menu"); };
        a.unblock = [this](const Json& dev) { start(act(dev, "unblock"), "device unblock"); };
        a.swipe = [this](const Json& dev) { start(askRemove(dev), "device remove"); };
        tile = std::make_unique<DeviceTile>(d, isThis(d), std::move(a));
        tile->update(d, isThis(d), now);
      }
      sections[dv::section(d, thisId_)].push_back(tile.get());
      keep[key] = std::move(tile);
    }
  }
  // Tiles of devices that went: out of their groups before they are freed.
  for (auto& [key, tile] : tiles_)
    if (auto* parent = tile->get_parent()) static_cast<Gtk::Container*>(parent)->remove(*tile);
  // Indexing creates an empty list for a section without devices, and place() then hides its
  // heading and group.
  for (dv::Section s : {dv::Section::This, dv::Section::Others, dv::Section::Off}) place(part(s), sections[s]);
  // Frees the tiles left over, so it has to come after they were taken out of their groups.
  tiles_ = std::move(keep);

  if (loading_) states_.showLoading();
  else if (failed) states_.showError(*error_);
  else if (devices_.empty()) states_.showEmpty();
  else states_.showContent();
}

std::vector<DeviceTile*> DevicesScreen::tiles(dv::Section section) const {
  std::vector<DeviceTile*> out;
  const Part& p = const_cast<DevicesScreen*>(this)->part(section);
  // A hidden group counts as empty.
  if (!p.group.get_visible()) return out;
  for (Gtk::Widget* w : p.group.rows())
    if (auto* t = dynamic_cast<DeviceTile*>(w)) out.push_back(t);
  return out;
}

DeviceTile* DevicesScreen::tile(const std::string& deviceId) const {
  // Looks up by tile key, so a device without an id is found under "#" and its index.
  auto it = tiles_.find(deviceId);
  return it == tiles_.end() ? nullptr : it->second.get();
}

std::vector<std::string> DevicesScreen::headings() const {
  std::vector<std::string> out;
  for (const Part* p : {&this_, &others_, &off_})
    if (p->heading.get_visible()) out.push_back(p->heading.get_text().raw());
  return out;
}

Task<void> DevicesScreen::act(Json device, std::string action, std::string name) {
  auto alive = scope().alive();
  std::string message;
  // Once sent, an action is seen through even when the page goes; only what
  // is shown depends on the page.
  Cancel never;
  try {
    const std::string id = dv::deviceId(device);
    co_await Api::deviceAction(panel_, id, action, name, never);
    message = dv::doneMessage(action);
  } catch (...) {
    message = dv::failedMessage(Api::humanError(std::current_exception()));
  }
  // Message and reload wait until after the try block, because C++ does not allow co_await inside
  // a handler. Both follow a failed action too, so the list is read again whatever the outcome; if
  // the page has gone, neither happens.
  if (!alive) co_return;
  toast(message);
  co_await reload({});
}

Task<void> DevicesScreen::menu(Json device) {
  auto alive = scope().alive();
  std::unique_ptr<Modal> sheet = std::make_unique<DeviceMenu>(device);
  std::optional<std::string> choice = co_await showOver<std::string>(*this, std::move(sheet));
  if (!choice || !alive) co_return;
  // Rename and remove need another question first. Any other choice is the toggle action from
  // dv::menu(), which goes straight to act() under its own name.
  if (*choice == "rename") co_await rename(std::move(device));
  else if (*choice == "remove") co_await askRemove(std::move(device));
  else co_await act(std::move(device), *choice);
}

Task<void> DevicesScreen::rename(Json device) {
  auto alive = scope().alive();
  std::unique_ptr<Modal> dialog = std::make_unique<RenameDialog>(device);
  std::optional<std::string> text = co_await showOver<std::string>(*this, std::move(dialog));
  if (!text || !alive) co_return;
  // A text of nothing but spaces is sent as an empty name.
  co_await act(std::move(device), "rename", screens::trim(*text));
}

Task<void> DevicesScreen::askRemove(Json device) {
  auto alive = scope().alive();
  // The question carries the action to send along with its wording, so what the user agrees to and
  // what act() receives are decided together in dv::askRemove().
  const dv::RemoveQuestion q = dv::askRemove(device, isThis(device));
  const bool yes = co_await confirm(q.title, q.text, q.label);
  if (!yes || !alive) co_return;
  co_await act(std::move(device), q.action);
}

Task<bool> DevicesScreen::confirm(std::string title, std::string text, std::string actionLabel) {
  std::vector<Dialog::Action> actions{{"Отмена", false}, {actionLabel, true}};
  auto dialog = std::make_unique<Dialog>(title, text, std::move(actions));
  // Relies on the confirming action being last in `actions`; reordering the two would style
  // "Отмена" as the destructive button.
  dialog->buttons().back()->get_style_context()->add_class("kovra-destructive");
  std::unique_ptr<Modal> modal = std::move(dialog);
  std::optional<bool> answer = co_await showOver<bool>(*this, std::move(modal));
  // Closing the dialog without an answer counts as no.
  co_return answer.value_or(false);
}

}  // namespace kovra

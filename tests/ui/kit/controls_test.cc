// Behaviour of the kit's controls on a real (virtual) display.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <map>
#include <memory>

#include "kit_fixture.h"
#include "ui/kit/kit.h"

namespace kovra {
namespace {

using test::FocusWindow;
using test::hex;
using test::KitTest;
using test::near;
using test::over;
using test::Rendered;
using test::drainLoop;

// ---- theme -------------------------------------------------------------------

TEST_F(KitTest, ThemeSheetsCarryEachBrightnessAndParse) {
  const std::string light = buildTheme(false);
  const std::string dark = buildTheme(true);
  // The same page colour that later tests read back from pixels as 0xFFF2F2F7: 242, 242, 247.
  EXPECT_NE(light.find("rgba(242,242,247,1.000)"), std::string::npos);  // bg
  EXPECT_NE(dark.find("rgba(0,0,0,1.000)"), std::string::npos);
  EXPECT_NE(light.find("rgba(37,99,235,1.000)"), std::string::npos);  // accent
  EXPECT_NE(dark.find("rgba(110,162,255,1.000)"), std::string::npos);
  // The search text comes out as "{bg}", which would remain in the sheet if the template's
  // placeholder had not been replaced.
  EXPECT_EQ(light.find('{' + std::string("bg}")), std::string::npos) << "unfilled placeholder";
  for (const std::string& sheet : {light, dark}) {
    auto provider = Gtk::CssProvider::create();
    std::string problem;
    // Connected before the sheet is loaded, because GTK emits parsing errors during the load.
    provider->signal_parsing_error().connect(
        [&problem](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& e) {
          // GTK counts the lines of a section from 0, so 1 is added to give the usual line number.
          problem += "line " + std::to_string(section->get_start_line() + 1) + ": " + e.what() + "\n";
        });
    provider->load_from_data(sheet);
    // Comparing with an empty string, instead of asking whether it is empty, makes a failure print
    // the collected messages.
    EXPECT_EQ(problem, "");
  }
}

TEST_F(KitTest, SwitchingBrightnessRedrawsEveryControlInTheNewColours) {
  Group group(16);
  GroupRow row("Тариф", [] {});
  group.addRow(row);
  GlassButton bell("bell", "Уведомления");
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 20);
  column.pack_start(group, false, false);
  column.pack_start(bell, false, false);
  Rendered r(column, 300);

  int bellDraws = 0;
  // Only counts. Returning false leaves the draw signal unhandled, so the button is still painted.
  bell.signal_draw().connect([&bellDraws](const Cairo::RefPtr<Cairo::Context>&) {
    ++bellDraws;
    return false;
  });
  auto before = r.draw();
  EXPECT_TRUE(near(r.pixel(before, group, 150, 3), 0xFFFFFFFF)) << hex(r.pixel(before, group, 150, 3));
  // Ten pixels above the column lies bare page, so this reads the background and no control.
  EXPECT_TRUE(near(r.pixel(before, column, 150, -10), 0xFFF2F2F7));

  int notified = 0;
  sigc::connection c = Theme::i().signalChanged().connect([&notified](bool) { ++notified; });
  // Taken after the first r.draw(), so only drawing caused by the brightness switch can raise the
  // count above it.
  const int drawsBefore = bellDraws;
  Theme::i().setDark(true);
  // The handler writes to a local variable, while the theme object is used by other tests too, so
  // the connection must not outlive this one.
  c.disconnect();
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(C::dark());
  EXPECT_EQ(C::bg().argb, 0xFF000000u);
  EXPECT_TRUE(Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme().get_value());
  // The glass button was asked to draw again without anyone touching it.
  r.window().show();
  // Redraws are queued for the main loop, which waitFor runs; nothing has to be drawn by the time
  // setDark returns.
  EXPECT_TRUE(test::waitFor([&] { return bellDraws > drawsBefore; }));

  auto after = r.draw();
  EXPECT_TRUE(near(r.pixel(after, group, 150, 3), 0xFF1C1C1E)) << hex(r.pixel(after, group, 150, 3));
  EXPECT_TRUE(near(r.pixel(after, column, 150, -10), 0xFF000000));
  // The row's title follows too: it is drawn in the dark `text` colour now.
  EXPECT_EQ(row.titleLabel().color().argb, 0xFFF5F5F7u);
  // The glass circle is filled with the dark glass over the black page.
  const std::uint32_t glass = r.pixel(after, bell, 22, 40);  // below the icon
  // Alpha 0xC7 is 199 of 255, about 0.78. Over black, 0x2C (44) becomes about 34 and 0x30 (48)
  // about 37, so the circle is a little lighter than the page.
  EXPECT_TRUE(near(glass, over(0xC72C2C30, 0xFF000000), 6)) << hex(glass);
}

// ---- buttons -----------------------------------------------------------------

TEST_F(KitTest, PrimaryButtonWithoutActionIsFadedAndInert) {
  FocusWindow fw;
  PrimaryButton off("Войти");
  PrimaryButton on("Войти", [] {});
  fw.box().pack_start(off, false, false);
  fw.box().pack_start(on, false, false);
  ASSERT_TRUE(fw.showFocused());
  EXPECT_TRUE(off.faded());
  EXPECT_FALSE(off.get_sensitive());
  // GTK 3 keeps a widget's opacity in one byte, so 0.45 comes back as 115/255, about 0.451. The
  // tolerance absorbs that.
  EXPECT_NEAR(off.get_opacity(), 0.45, 0.01);
  EXPECT_DOUBLE_EQ(on.get_opacity(), 1.0);
  fw.click(off);  // nothing to run and nothing breaks

  // Fresh buttons, because a widget can have only one parent and the first two already sit in the
  // focus window.
  Gtk::Box pair(Gtk::ORIENTATION_VERTICAL, 10);
  PrimaryButton faded("Войти");
  PrimaryButton live("Войти", [] {});
  pair.pack_start(faded, false, false);
  pair.pack_start(live, false, false);
  Rendered r(pair, 300);
  auto s = r.draw();
  // Left end of the pill, clear of the label.
  EXPECT_TRUE(near(r.pixel(s, live, 30, 26), 0xFF2F6FED));
  // Alpha 0x73 is 115 of 255, the 0.45 opacity checked above. Red mixes 47 and 242 to about 154,
  // green 111 and 242 to about 183, and blue 237 and 247 to about 242.
  EXPECT_TRUE(near(r.pixel(s, faded, 30, 26), over(0x732F6FED, 0xFFF2F2F7), 4)) << hex(r.pixel(s, faded, 30, 26));
}

TEST_F(KitTest, BusyPrimaryButtonShowsSpinnerAndIgnoresActivation) {
  FocusWindow fw;
  int runs = 0, probeRuns = 0;
  PrimaryButton b("Войти", [&runs] { ++runs; }, "power");
  // A key activation ends on a short timer; one started later on another
  // button ends later, so once the probe has run, whatever the keys sent to
  // the busy button would have done has happened.
  PrimaryButton probe("Проба", [&probeRuns] { ++probeRuns; });
  fw.box().pack_start(b, false, false);
  fw.box().pack_start(probe, false, false);
  ASSERT_TRUE(fw.showFocused());

  // Shows that the action works before the button is busy; without it, an unchanged count later
  // would prove little.
  fw.click(b);
  EXPECT_EQ(runs, 1);

  b.setBusy(true);
  EXPECT_TRUE(b.spinnerShown());
  // Busy differs from having no action: the button ignores input but keeps its full strength.
  EXPECT_DOUBLE_EQ(b.get_opacity(), 1.0);
  EXPECT_FALSE(b.faded());
  fw.click(b);
  b.grab_focus();
  fw.key(GDK_KEY_Return);
  fw.key(GDK_KEY_space);
  // The probe's key goes last, so its timer is started after those the two keys above may have
  // started.
  probe.grab_focus();
  fw.key(GDK_KEY_Return);
  ASSERT_TRUE(test::waitFor([&] { return probeRuns == 1; }));
  EXPECT_EQ(runs, 1);

  b.setBusy(false);
  EXPECT_FALSE(b.spinnerShown());
  // The same button reacts again, so busy suspends the action and does not drop it.
  fw.click(b);
  EXPECT_EQ(runs, 2);
}

TEST_F(KitTest, SegmentedReportsTheAlreadySelectedIndexToo) {
  FocusWindow fw;
  std::vector<int> reported;
  Segmented seg({"Туннель", "Прокси", "Авто"}, 1, [&reported](int i) { reported.push_back(i); });
  fw.box().pack_start(seg, false, false);
  ASSERT_TRUE(fw.showFocused());

  // Index 1 is the one selected at the start, so this click changes nothing and must be reported
  // all the same.
  fw.click(seg.segment(1));
  fw.click(seg.segment(0));
  fw.click(seg.segment(2));
  EXPECT_EQ(reported, (std::vector<int>{1, 0, 2}));
  // The callback above only records the index and does not set it on the control, so after three
  // clicks the selection is still the initial 1.
  EXPECT_EQ(seg.selected(), 1) << "the owner, not the control, moves the selection";

  reported.clear();
  seg.segment(1).grab_focus();
  fw.key(GDK_KEY_space);
  // Activation by key reports later, from the main loop, so it is waited for; the clicks above are
  // checked at once.
  EXPECT_TRUE(test::waitFor([&] { return !reported.empty(); }));
  EXPECT_EQ(reported, (std::vector<int>{1}));
}

// ---- groups ------------------------------------------------------------------

TEST_F(KitTest, GroupRowChevronNeedsBothFlagAndAction) {
  struct Case {
    bool action;
    bool chevron;
    bool shown;
  };
  // All four combinations of the two flags; only the one with both set may show the chevron.
  for (Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}, Case{false, false, false}}) {
    GroupRow::Options o;
    o.title = "Устройства";
    o.chevron = c.chevron;
    if (c.action) o.action = [] {};
    GroupRow row(o);
    Gtk::Box parent;
    parent.pack_start(row);
    parent.show_all();  // a parent's show_all must not bring the chevron back
    EXPECT_EQ(row.chevronShown(), c.shown) << "action " << c.action << " chevron " << c.chevron;
  }
  // Gaining an action later brings the chevron.
  GroupRow later("Поддержка");
  // Built from a title alone and with no chevron flag given. That setting an action is enough
  // below shows that the flag is on by default.
  EXPECT_FALSE(later.chevronShown());
  later.setAction([] {});
  EXPECT_TRUE(later.chevronShown());
}

TEST_F(KitTest, GroupRowWithEmptySubtitleLeavesNoGap) {
  auto make = [](const Glib::ustring& subtitle) {
    GroupRow::Options o;
    o.title = "Тариф";
    o.subtitle = subtitle;
    o.minHeight = 0;  // so the minimum does not hide a gap
    return std::make_unique<GroupRow>(o);
  };
  auto none = make("");
  auto some = make("7 ₽/день");
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 0);
  GroupRow::Options plain;
  plain.title = "Тариф";
  plain.minHeight = 0;
  GroupRow bare(plain);
  // Packed without expand or fill, so each row gets its natural height. Stretched rows would hide
  // the difference being measured.
  column.pack_start(*none, false, false);
  column.pack_start(*some, false, false);
  column.pack_start(bare, false, false);
  Rendered r(column, 320);
  EXPECT_FALSE(none->subtitleShown());
  EXPECT_TRUE(some->subtitleShown());
  // The reference row never had its subtitle set, so equal heights mean that an empty subtitle
  // takes no space, spacing included.
  EXPECT_EQ(none->get_allocated_height(), bare.get_allocated_height());
  // Guards the check above: if a subtitle added no height at all, the two plain rows would match
  // for the wrong reason.
  EXPECT_GT(some->get_allocated_height(), none->get_allocated_height());
}

TEST_F(KitTest, GroupRowPressHighlightsAndReleaseRuns) {
  FocusWindow fw;
  Group group(16);
  int runs = 0;
  GroupRow live("Тариф", [&runs] { ++runs; });
  GroupRow inert("Версия");
  group.addRow(live);
  group.addRow(inert);
  fw.box().pack_start(group, false, false);
  ASSERT_TRUE(fw.showFocused());
  EXPECT_TRUE(live.get_can_focus());
  // A row without an action is no stop for the keyboard either.
  EXPECT_FALSE(inert.get_can_focus());

  // Draws one row by itself and returns the pixel 4 px in from its right and top edges, where the
  // highlight shows as plain colour.
  auto shot = [&](GroupRow& row) {
    auto s = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, row.get_allocated_width(), row.get_allocated_height());
    auto cr = Cairo::Context::create(s);
    // The card behind the row belongs to the group, which is not drawn here, so its colour is laid
    // down first.
    C::card().apply(cr);
    cr->paint();
    gtk_widget_draw(GTK_WIDGET(row.gobj()), cr->cobj());
    return test::pixelAt(s, row.get_allocated_width() - 4, 4);
  };
  EXPECT_TRUE(near(shot(live), 0xFFFFFFFF));
  fw.press(live);
  EXPECT_TRUE(live.pressed());
  // Alpha 0x1F is 31 of 255, about 12 %. Over white, 0x76 (118) gives about 238 and 0x80 (128)
  // about 240: a light grey.
  EXPECT_TRUE(near(shot(live), over(0x1F767680, 0xFFFFFFFF))) << hex(shot(live));
  // The press alone must not run the action; the release does.
  EXPECT_EQ(runs, 0);
  fw.release(live);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(near(shot(live), 0xFFFFFFFF));

  fw.press(inert);
  EXPECT_TRUE(near(shot(inert), 0xFFFFFFFF)) << "an inert row shows no highlight";
  fw.release(inert);
}

TEST_F(KitTest, GroupDrawsDividersOnlyBetweenVisibleRows) {
  // Alpha 0x29 is 41 of 255, about 16 %, which turns white into about 224, 224, 225. That is close
  // to white, so the checks below use tolerances of 1 or 2.
  const std::uint32_t sepOnCard = over(0x293C3C43, 0xFFFFFFFF);

  Group one(54);
  GroupRow a("Один", [] {});
  one.addRow(a);
  Rendered r1(one, 300);
  EXPECT_TRUE(one.dividers().empty());
  auto s1 = r1.draw();
  // Scans a whole column of pixels, leaving out the first and last row, where the group's own edge
  // lies.
  for (int y = 1; y < one.get_allocated_height() - 1; ++y)
    EXPECT_FALSE(near(r1.pixel(s1, one, 150, y), sepOnCard, 1)) << "no divider expected at " << y;

  Group three(54);
  GroupRow r0("Первый", [] {}), rMid("Второй", [] {}), rEnd("Третий", [] {});
  three.addRow(r0);
  three.addRow(rMid);
  three.addRow(rEnd);
  Rendered r3(three, 300);
  auto lines = three.dividers();
  ASSERT_EQ(lines.size(), 2u);
  // Positions count from the top of the group, so the first divider lies where the first row ends.
  EXPECT_EQ(lines[0], r0.get_allocated_height());
  auto s3 = r3.draw();
  // The group was made with an indent of 54: x = 50 is still plain card, x = 56 is just past the
  // start of the line, and x = 200 is well inside it.
  for (int y : lines) {
    EXPECT_TRUE(near(r3.pixel(s3, three, 200, y), sepOnCard, 2)) << y << " " << hex(r3.pixel(s3, three, 200, y));
    // The divider starts at the indent.
    EXPECT_TRUE(near(r3.pixel(s3, three, 50, y), 0xFFFFFFFF, 2)) << y;
    EXPECT_TRUE(near(r3.pixel(s3, three, 56, y), sepOnCard, 2)) << y;
  }
  // None above the first row or below the last.
  EXPECT_FALSE(near(r3.pixel(s3, three, 200, 0), sepOnCard, 1));
  EXPECT_FALSE(near(r3.pixel(s3, three, 200, three.get_allocated_height() - 1), sepOnCard, 1));

  // Three rows have two boundaries. With the middle one hidden the outer two become neighbours and
  // share one, so dividers depend on visibility and not on how many rows were added.
  rMid.hide();
  // Hiding only queues a new layout, which has to run before the dividers are read.
  r3.settle();
  EXPECT_EQ(three.dividers().size(), 1u);
}

// ---- glass -------------------------------------------------------------------

TEST_F(KitTest, GlassButtonBadgeShowsCountAboveZero) {
  GlassButton none("bell", "Уведомления", [] {}, 0);
  GlassButton twelve("bell", "Уведомления", [] {}, 12);
  Gtk::Box row(Gtk::ORIENTATION_HORIZONTAL, 30);
  row.set_border_width(10);
  row.pack_start(none, false, false);
  row.pack_start(twelve, false, false);
  Rendered r(row);
  EXPECT_EQ(none.badgeText(), "");
  EXPECT_EQ(twelve.badgeText(), "12");
  EXPECT_EQ(twelve.accessibleName(), "Уведомления");
  // The painted count reaches a screen reader too, and goes with the badge.
  EXPECT_EQ(twelve.get_accessible()->get_description(), "Непрочитанных: 12");
  EXPECT_EQ(none.get_accessible()->get_description(), "");
  // Takes the same button up to 3 and back to 0. It has to end without a badge, because a pixel
  // check further down uses it as the plain example.
  none.setCount(3);
  EXPECT_EQ(none.get_accessible()->get_description(), "Непрочитанных: 3");
  none.setCount(0);
  EXPECT_EQ(none.get_accessible()->get_description(), "");

  auto s = r.draw();
  // The rectangle is in the button's own coordinates, which is why its values go straight into
  // r.pixel together with that button.
  Gdk::Rectangle badge = twelve.badgeRect();
  // An empty rectangle would make every pixel position below meaningless, so the test stops here.
  ASSERT_GT(badge.get_width(), 0);
  // The pill's rounded left end is red; its middle carries white digits.
  const int midY = badge.get_y() + badge.get_height() / 2;
  EXPECT_TRUE(near(r.pixel(s, twelve, badge.get_x() + 3, midY), 0xFFE5302A, 4))
      << hex(r.pixel(s, twelve, badge.get_x() + 3, midY));
  // Counts nearly white pixels over the whole badge and asks only for a few, so the result does
  // not hang on the exact shape or place of the digits.
  int white = 0;
  for (int x = badge.get_x(); x < badge.get_x() + badge.get_width(); ++x)
    for (int y = badge.get_y(); y < badge.get_y() + badge.get_height(); ++y)
      if (near(r.pixel(s, twelve, x, y), 0xFFFFFFFF, 40)) ++white;
  EXPECT_GT(white, 6) << "digits drawn";
  // The same corner of the button without a count is not red.
  EXPECT_FALSE(near(r.pixel(s, none, badge.get_x() + 3, midY), 0xFFE5302A, 40));

  twelve.setCount(0);
  EXPECT_EQ(twelve.badgeText(), "");
  // Drawn anew and read at the old badge position, since the count alone would not show whether
  // the paint is gone.
  auto again = r.draw();
  EXPECT_FALSE(near(r.pixel(again, twelve, badge.get_x() + 3, midY), 0xFFE5302A, 40));
}

// ---- fields ------------------------------------------------------------------

TEST_F(KitTest, ObscuredFieldShowsBulletsOnly) {
  FocusWindow fw;
  OrvikField::Options o;
  o.label = "Пароль";
  o.obscured = true;
  OrvikField field(o);
  fw.box().pack_start(field, false, false);
  ASSERT_TRUE(fw.showFocused());
  field.focus();
  fw.type("abc1");
  EXPECT_EQ(field.text(), "abc1");
  // One bullet for each of the four typed characters, while text() still returns what was typed.
  EXPECT_EQ(field.shownText(), "••••");
  // raw() searches the UTF-8 bytes. No byte of a bullet can equal the letter, as multi-byte
  // characters use only bytes from 0x80 up.
  EXPECT_EQ(field.shownText().raw().find('a'), std::string::npos);
  // Tells input methods and on-screen keyboards that a password is being entered.
  EXPECT_EQ(field.entry()->get_input_purpose(), Gtk::INPUT_PURPOSE_PASSWORD);
}

TEST_F(KitTest, FieldLabelRestsThenFloatsAndHintTakesItsPlace) {
  FocusWindow fw;
  OrvikField::Options o;
  o.label = "Email";
  o.hint = "name@example.com";
  OrvikField field(o);
  PrimaryButton other("Далее", [] {});
  fw.box().pack_start(field, false, false);
  fw.box().pack_start(other, false, false);
  ASSERT_TRUE(fw.showFocused());
  // The second control exists to take the focus away, since a lone field might hold it from the
  // start and its resting state could not be seen.
  other.grab_focus();
  drainLoop();
  EXPECT_FALSE(field.labelFloating());
  // At rest the label itself stands in the placeholder's position, so the hint has to wait.
  EXPECT_EQ(field.placeholderShown(), "Email");
  // The name for a screen reader comes from the label and does not depend on where the label is
  // drawn.
  EXPECT_EQ(field.entry()->get_accessible()->get_name(), "Email");

  field.focus();
  // The entry reports focus once the focus event has been handled, so the loop must run first.
  ASSERT_TRUE(test::waitFor([&] { return field.entry()->has_focus(); }));
  EXPECT_TRUE(field.labelFloating());
  // The label has moved up and left the placeholder free for the hint.
  EXPECT_EQ(field.placeholderShown(), "name@example.com");
  EXPECT_TRUE(field.get_children().front()->get_style_context()->has_class("focused"));

  fw.type("a");
  // Typed text takes the place of the hint, as only an empty field has a placeholder to show.
  EXPECT_EQ(field.placeholderShown(), "");
  other.grab_focus();
  drainLoop();
  EXPECT_TRUE(field.labelFloating()) << "a filled field keeps its label above the text";
}

TEST_F(KitTest, FieldFiltersLimitsAndCounts) {
  FocusWindow fw;
  std::vector<Glib::ustring> changes;
  OrvikField::Options code;
  code.filters = {OrvikField::digitsOnly()};
  code.maxLength = 4;
  code.onChanged = [&changes](const Glib::ustring& t) { changes.push_back(t); };
  OrvikField field(code);
  OrvikField::Options named;
  named.label = "Имя";
  named.maxLength = 8;
  OrvikField counted(named);
  // A copy that differs only in an explicitly empty counter text. Leaving it unset gives the
  // automatic count, while setting it to empty hides the counter.
  OrvikField::Options quiet = named;
  quiet.counterText = "";
  OrvikField hidden(quiet);
  fw.box().pack_start(field, false, false);
  fw.box().pack_start(counted, false, false);
  fw.box().pack_start(hidden, false, false);
  ASSERT_TRUE(fw.showFocused());

  field.focus();
  fw.type("1a2-345");
  // The filter drops "a" and "-", which leaves 12345; the limit of four then drops the 5.
  EXPECT_EQ(field.text(), "1234");
  EXPECT_EQ(changes.back(), "1234");
  // Each intermediate report is checked too: a rejected character must not reach the owner even
  // for a moment.
  for (const auto& c : changes) EXPECT_EQ(c.raw().find_first_not_of("0123456789"), std::string::npos) << c;

  counted.focus();
  fw.type("Анна");
  // Four Cyrillic letters take eight bytes in UTF-8, so 4/8 shows that characters are counted;
  // counting bytes would give 8/8.
  EXPECT_EQ(counted.counterShown(), "4/8");
  EXPECT_EQ(hidden.counterShown(), "");
}

TEST_F(KitTest, FocusedFieldShowsOneRoundedOutline) {
  FocusWindow fw;
  OrvikField::Options o;
  o.label = "Номер телефона";
  OrvikField field(o);
  fw.box().pack_start(field, false, false);
  ASSERT_TRUE(fw.showFocused());
  field.focus();
  // Turns on focus marks as keyboard use would, so that a ring drawn by the entry itself would
  // show up in the picture.
  fw.window().set_focus_visible(true);
  drainLoop();
  ASSERT_TRUE(field.entry()->has_focus());

  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Theme::i().setDark(dark);
    drainLoop();
    Cairo::RefPtr<Cairo::ImageSurface> shot;
    // The picture holds the whole window, so a position inside a widget is translated to window
    // coordinates first. `shot` is captured by reference: each call reads the latest picture.
    auto at = [&](Gtk::Widget& w, int x, int y) {
      int wx = 0, wy = 0;
      w.translate_coordinates(fw.window(), x, y, wx, wy);
      return test::pixelAt(shot, wx, wy);
    };
    // The theme switch restyles and reallocates on later loop turns: draw
    // once the field is laid out again (its middle is never see-through).
    ASSERT_TRUE(test::waitFor([&] {
      drainLoop();
      shot = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, fw.window().get_allocated_width(),
                                         fw.window().get_allocated_height());
      {
        // The inner block releases the Cairo context before the surface is flushed and its pixels
        // are read.
        auto cr = Cairo::Context::create(shot);
        gtk_widget_draw(GTK_WIDGET(fw.window().gobj()), cr->cobj());
      }
      shot->flush();
      Gtk::Entry& e = *field.entry();
      // Zero means fully transparent, so nothing has been painted there yet and the wait draws
      // again.
      return at(e, e.get_allocated_width() / 2, e.get_allocated_height() / 2) != 0;
    }));
    // The entry's own edges are the field's fill: no square ring inside the
    // rounded one. (Its left edge holds the caret.)
    Gtk::Entry& e = *field.entry();
    const int w = e.get_allocated_width(), h = e.get_allocated_height();
    // Read inside the loop, because the colour depends on the brightness just set.
    const std::uint32_t card = C::card().argb;
    // Samples the top, bottom and right edges, and one pixel further in at the top and right, so a
    // ring that is set in slightly is found as well.
    for (auto [x, y] : {std::pair{w / 2, 0}, {w / 3, 1}, {w / 2, h - 1}, {w - 1, h / 2}, {w - 2, h / 3}})
      EXPECT_TRUE(near(at(e, x, y), card)) << x << "," << y << " " << hex(at(e, x, y));
    // The rounded outline is there, at the field's left edge.
    EXPECT_TRUE(near(at(field, 0, field.get_allocated_height() / 2 - 10), C::accent().argb, 40))
        << hex(at(field, 0, field.get_allocated_height() / 2 - 10));
  }
}

// A desktop theme that has no dark side of its own (as some desktops' themes
// behave with the dark preference): the title bar still follows the program.
TEST_F(KitTest, TitleBarFollowsTheProgramsBrightness) {
  auto settings = Gtk::Settings::get_default();
  // The settings object is shared by the whole process, so the name is kept here and put back at
  // the end for the tests that follow.
  const Glib::ustring desktopTheme = settings->property_gtk_theme_name().get_value();
  settings->property_gtk_theme_name() = "HighContrast";
  Gtk::HeaderBar bar;
  bar.set_title("KOVRA VPN");
  bar.set_show_close_button(true);
  // GTK adds this style class to a bar installed with set_titlebar. The bar is placed as ordinary
  // content here, so it is added by hand.
  bar.get_style_context()->add_class("titlebar");
  Rendered r(bar, 390);
  // Dark comes twice, so the way back from light is covered as well as the first switch.
  for (bool dark : {true, false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Theme::i().setDark(dark);
    auto img = r.draw();
    // x = 40 lies well to the left of the title, which a header bar centres in its 390 px.
    EXPECT_TRUE(near(r.pixel(img, bar, 40, bar.get_allocated_height() / 2), C::bg().argb))
        << hex(r.pixel(img, bar, 40, bar.get_allocated_height() / 2));
  }
  // Failed EXPECT checks do not leave the test, so the theme name is restored after them too.
  settings->property_gtk_theme_name() = desktopTheme;
}

// ---- keyboard ------------------------------------------------------------------

TEST_F(KitTest, TabMovesFocusAndOnlyTheFocusedControlHasARing) {
  FocusWindow fw;
  std::map<std::string, int> runs;
  GlassButton a("bell", "Первая", [&runs] { ++runs["a"]; });
  GlassButton b("refresh", "Вторая", [&runs] { ++runs["b"]; });
  PrimaryButton skipped("Недоступно");  // no action: not a stop for Tab
  GlassButton c("bolt", "Третья", [&runs] { ++runs["c"]; });
  Gtk::Box row(Gtk::ORIENTATION_HORIZONTAL, 24);
  row.pack_start(a, false, false);
  row.pack_start(b, false, false);
  fw.box().pack_start(row, false, false);
  fw.box().pack_start(skipped, false, false);
  fw.box().pack_start(c, false, false);
  ASSERT_TRUE(fw.showFocused());

  // Focused without keyboard use: no ring.
  a.grab_focus();
  // Focus and its visible mark are separate in GTK: the button keeps the focus while the window is
  // told not to show it.
  fw.window().set_focus_visible(false);
  drainLoop();
  EXPECT_TRUE(a.has_focus());
  EXPECT_FALSE(a.focusShown());

  auto ringAround = [&fw](Pressable& p) {
    // Draw the whole window and look just outside the control's left edge,
    // where the ring lies, half-way down.
    auto& win = fw.window();
    // The ring lies outside the control's own area, so a picture of the control alone would miss
    // it.
    auto s = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, win.get_allocated_width(), win.get_allocated_height());
    auto cr = Cairo::Context::create(s);
    gtk_widget_draw(GTK_WIDGET(win.gobj()), cr->cobj());
    int x = 0, y = 0;
    p.translate_coordinates(win, -2, p.get_allocated_height() / 2, x, y);
    return near(test::pixelAt(s, x, y), 0xFF2F6FED, 10);
  };

  // Keyboard navigation makes GTK turn the window's focus mark on again, so the ring appears on
  // the button Tab arrives at.
  fw.key(GDK_KEY_Tab);
  EXPECT_TRUE(b.has_focus());
  EXPECT_TRUE(b.focusShown());
  EXPECT_FALSE(a.focusShown());
  EXPECT_TRUE(ringAround(b));
  EXPECT_FALSE(ringAround(a));
  EXPECT_FALSE(ringAround(c));

  fw.key(GDK_KEY_Tab);
  EXPECT_TRUE(c.has_focus()) << "the button without an action is skipped";
  EXPECT_TRUE(ringAround(c));
  EXPECT_FALSE(ringAround(b));

  fw.key(GDK_KEY_Return);
  // Waits for the first activation to finish before the next key is sent, so that the two are
  // counted separately.
  EXPECT_TRUE(test::waitFor([&] { return runs["c"] == 1; }));
  fw.key(GDK_KEY_space);
  EXPECT_TRUE(test::waitFor([&] { return runs["c"] == 2; }));
  // Asking the map for a name that never ran creates it with 0, so the sum is valid either way.
  EXPECT_EQ(runs["a"] + runs["b"], 0);

  // Shift+Tab goes back.
  fw.key(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
  EXPECT_TRUE(b.has_focus());

  // A pointer press leaves keyboard mode: the ring goes.
  fw.click(a);
  // The click both runs the action and ends keyboard mode, so the ring must go although no key was
  // pressed.
  EXPECT_EQ(runs["a"], 1);
  EXPECT_FALSE(fw.window().get_focus_visible());
  EXPECT_FALSE(b.focusShown());
  EXPECT_FALSE(ringAround(b));
}

// ---- icons and logo ------------------------------------------------------------

TEST_F(KitTest, EveryIconTheScreensNameIsBundledAndDraws) {
  const char* names[] = {"shield",  "shield-fill", "globe",   "person",       "person-fill", "bell",
                         "power",   "gauge",       "bolt",    "plane",        "refresh",     "search",
                         "clear-all", "grid",      "send",    "qr",           "gift",        "mail-open",
                         "check-circle", "check-circle-fill", "check", "error", "plus",      "minus",
                         "star",    "phone",       "iphone",  "monitor",      "laptop",      "computer",
                         "devices", "trash",       "share",   "code",         "report",      "chat",
                         "download", "route",      "chevron-left", "chevron-right", "close",  "arrow-down",
                         "arrow-up", "clock",      "undo",    "stats",        "edit",        "block",
                         "copy",    "eye",         "eye-off", "logout"};
  for (const char* name : names) {
    // Names are checked first and separately: the loop below walks only the bundled icons, so it
    // could not notice one that is missing.
    ASSERT_TRUE(Icon::exists(name)) << name;
  }
  // Every bundled glyph rasterises, in the colour asked for.
  for (const std::string& name : Icon::names()) {
    auto s = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 24, 24);
    auto cr = Cairo::Context::create(s);
    Icon::paint(cr, name, 0, 0, 24, Color(0xFF157A38));
    int inked = 0, offColour = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        std::uint32_t p = test::pixelAt(s, x, y);
        // Half coverage or more counts as ink; the fainter edges of the strokes are left out.
        if ((p >> 24) >= 0x80) ++inked;
        // Only fully opaque pixels are compared. Cairo stores ARGB32 with the colour multiplied by
        // alpha, so a partly covered edge pixel holds darker values than the colour asked for.
        if ((p >> 24) == 0xFF && !near(p, 0xFF157A38, 2)) ++offColour;
      }
    // More than 10 of the 576 pixels is a low bar that thin glyphs such as a minus can pass, yet
    // an empty picture fails.
    EXPECT_GT(inked, 10) << name;
    EXPECT_EQ(offColour, 0) << name;
  }
  // Without a name that must fail, an exists() that accepted everything would pass the checks
  // above.
  EXPECT_FALSE(Icon::exists("no-such-icon"));
}

TEST_F(KitTest, AppIconShowsTheLogoOfTheBrightnessWithRoundedCorners) {
  // Points the asset lookup at the project's own data folder, so the images do not have to be
  // installed.
  setAssetRoot(test::sourceDir() + "/data");
  EXPECT_TRUE(AppIcon::imagePath().ends_with("assets/icon/logo-light.png"));
  Theme::i().setDark(true);
  EXPECT_TRUE(AppIcon::imagePath().ends_with("assets/icon/logo-dark.png"));
  // Back to light, because the corners are compared with the light page colour below.
  Theme::i().setDark(false);
  for (const char* f : {"assets/icon/logo-light.png", "assets/icon/logo-dark.png", "assets/tray.png"}) {
    auto pb = Gdk::Pixbuf::create_from_file(assetPath(f));
    // The icon is drawn as a square, so an image with unequal sides would have to be distorted or
    // cropped.
    EXPECT_EQ(pb->get_width(), pb->get_height()) << f;
  }

  AppIcon icon(100);
  Rendered r(icon);
  auto s = r.draw();
  EXPECT_TRUE(near(r.pixel(s, icon, 1, 1), 0xFFF2F2F7)) << "corner cut away: " << hex(r.pixel(s, icon, 1, 1));
  // A radius of 24 px puts the corner's centre at (24, 24). The point (5, 5) is 19 away on each
  // axis, about 26.9 in all, so it is outside the curve; (9, 9) is 15 away on each, about 21.2, so
  // it is inside.
  EXPECT_TRUE(near(r.pixel(s, icon, 5, 5), 0xFFF2F2F7, 8)) << "24 % radius";
  EXPECT_FALSE(near(r.pixel(s, icon, 9, 9), 0xFFF2F2F7, 8)) << "but no more";
  EXPECT_FALSE(near(r.pixel(s, icon, 50, 10), 0xFFF2F2F7, 8)) << "the logo fills the square";
}

TEST_F(KitTest, AppIconGlowFadesOutWithinWhatItDraws) {
  setAssetRoot(test::sourceDir() + "/data");
  AppIcon icon(84, true);
  // The glow is painted outside the widget's own square, so the margins give it room in the
  // picture.
  icon.set_margin_start(60);
  icon.set_margin_end(60);
  icon.set_margin_top(60);
  icon.set_margin_bottom(60);
  Rendered r(icon);
  auto s = r.draw();
  // How far a pixel is from the page's colour, summed over the channels.
  const std::uint32_t page = r.pixel(s, icon, -58, 42);
  auto away = [&](int x, int y) {
    const std::uint32_t p = r.pixel(s, icon, x, y);
    int d = 0;
    // Adds up the differences in blue, green and red and leaves out alpha. A pixel 5 darker in
    // each channel is 15 away.
    for (int shift : {0, 8, 16}) d += std::abs(int((p >> shift) & 0xFF) - int((page >> shift) & 0xFF));
    return d;
  };
  // Leftwards from the square's edge, level with the glow's middle (it sits
  // 12 lower): darker next to the logo, then less and less, without a step
  // (a shadow built of flat layers ends in a visible edge), and nothing
  // left where the widget's drawing stops.
  const int y = 42 + 12;
  int previous = away(-1, y);
  EXPECT_GT(previous, 30) << "a glow by the logo";
  int steepest = 0;
  for (int x = -2; x >= -40; --x) {
    const int d = away(x, y);
    // The extra 1 allows for rounding between neighbouring pixels.
    EXPECT_LE(d, previous + 1) << "fades outwards at " << x;
    steepest = std::max(steepest, previous - d);
    previous = d;
  }
  // Summed over three channels, 12 means about 4 levels in each between one pixel and the next.
  EXPECT_LE(steepest, 12) << "no edge in the glow";
  EXPECT_GT(away(-20, y), 3) << "still seen 20 px out";
  EXPECT_LE(away(-34, y), 1) << "gone by 34 px out";
  // The widget's drawing area holds all of it, below as well.
  const Gtk::Allocation a = icon.get_allocation(), clip = icon.get_clip();
  EXPECT_LE(clip.get_x(), a.get_x() - 30);
  EXPECT_GE(clip.get_x() + clip.get_width(), a.get_x() + a.get_width() + 30);
  EXPECT_GE(clip.get_y() + clip.get_height(), a.get_y() + a.get_height() + 12 + 30);
  // y = 130 is 46 px below the icon's edge: 12 for the lowered glow and 34 for its reach. That is
  // still within the 60 px margin.
  EXPECT_LE(away(42, 84 + 12 + 34), 1) << "gone below by 34 px";
  EXPECT_GT(away(42, 84 + 12 + 20), 3) << "seen below at 20 px";
}

// ---- page ------------------------------------------------------------------

TEST_F(KitTest, PageScaffoldHeaderFollowsTheRule) {
  GlassButton bell("bell", "Уведомления");
  PageScaffold::Options withBack;
  withBack.title = "Устройства";
  withBack.backLabel = "Профиль";
  // The options take plain pointers to the action widgets. The button is declared before the page,
  // so it is destroyed after it.
  withBack.actions = {&bell};
  PageScaffold a(withBack);
  {
    Rendered r(a, 500);
    ASSERT_NE(a.backPill(), nullptr);
    int bx = 0, by = 0, tx = 0, ty = 0, ax = 0, ay = 0;
    a.backPill()->translate_coordinates(a, 0, 0, bx, by);
    a.titleLabel().translate_coordinates(a, 0, 0, tx, ty);
    bell.translate_coordinates(a, 0, 0, ax, ay);
    // The title may start exactly at the lower edge of the pill but no higher.
    EXPECT_GT(ty, by + a.backPill()->get_allocated_height() - 1) << "title under the back row";
    EXPECT_GT(ax, bx + 200) << "actions at the right";
    // Centres are compared instead of tops, because the two controls may differ in height; up to 2
    // px of rounding passes.
    EXPECT_LT(std::abs((ay + bell.get_allocated_height() / 2) - (by + a.backPill()->get_allocated_height() / 2)), 3);
    EXPECT_EQ(a.backPill()->accessibleName(), "Профиль");
  }

  GlassButton bell2("bell", "Уведомления");
  PageScaffold::Options actionsOnly;
  actionsOnly.title = "Профиль";
  actionsOnly.actions = {&bell2};
  PageScaffold b(actionsOnly);
  {
    Rendered r(b, 500);
    // No back label was given, so there is no pill at all, and the title shares its row with the
    // actions.
    EXPECT_EQ(b.backPill(), nullptr);
    int tx = 0, ty = 0, ax = 0, ay = 0;
    b.titleLabel().translate_coordinates(b, 0, 0, tx, ty);
    bell2.translate_coordinates(b, 0, 0, ax, ay);
    const int titleMid = ty + b.titleLabel().get_allocated_height() / 2;
    const int bellMid = ay + bell2.get_allocated_height() / 2;
    EXPECT_LT(std::abs(titleMid - bellMid), 3) << "one row";
    EXPECT_GT(ax, tx + 200);
  }

  PageScaffold::Options bare;
  bare.title = "Серверы";
  bare.subtitle = "12 серверов";
  PageScaffold c(bare);
  Rendered r(c, 500);
  int tx = 0, ty = 0, sx = 0, sy = 0;
  c.titleLabel().translate_coordinates(c, 0, 0, tx, ty);
  c.subtitleLabel().translate_coordinates(c, 0, 0, sx, sy);
  EXPECT_GT(sy, ty);
  EXPECT_EQ(c.subtitleLabel().tintValue(), tint::dim);
}

TEST_F(KitTest, PageContentIsCentredAndAtMost600Wide) {
  PageScaffold::Options o;
  o.title = "Профиль";
  PageScaffold page(o);
  Gtk::Label wide("x");
  // Makes the label take all the width on offer, so its allocation measures the column and not the
  // length of the text.
  wide.set_hexpand(true);
  page.addContent(wide);
  page.set_size_request(-1, 400);
  Rendered r(page, 1000);
  int x = 0, y = 0;
  wide.translate_coordinates(page, 0, 0, x, y);
  EXPECT_LE(wide.get_allocated_width(), PageScaffold::kMaxWidth);
  EXPECT_GE(wide.get_allocated_width(), PageScaffold::kMaxWidth - 40);  // less the side padding
  // The left gap is the label's x and the right gap is what remains of the page after it. They may
  // differ by 1, as an odd remainder cannot be split evenly.
  const int left = x, right = page.get_allocated_width() - (x + wide.get_allocated_width());
  EXPECT_LE(std::abs(left - right), 1);

  // In a narrow window the content takes the width it has.
  PageScaffold narrow(o);
  Gtk::Label small("y");
  narrow.addContent(small);
  small.set_hexpand(true);
  Rendered rn(narrow, 360);
  EXPECT_LT(small.get_allocated_width(), 360);
  // Together with the check above, the padding on both sides must take less than 80 px of the 360.
  EXPECT_GT(small.get_allocated_width(), 280);
}

TEST_F(KitTest, PullToRefreshRunsOnceUntilDone) {
  FocusWindow fw;
  std::vector<std::function<void()>> pending;
  PageScaffold::Options o;
  o.title = "Профиль";
  // Keeps each `done` callback instead of calling it, so the test decides when a refresh ends and
  // can count how many were started.
  o.refresh = [&pending](std::function<void()> done) { pending.push_back(std::move(done)); };
  PageScaffold page(o);
  PrimaryButton inside("Пополнить", [] {});
  page.addContent(inside);
  page.set_size_request(-1, 300);
  fw.box().pack_start(page, true, true);
  ASSERT_TRUE(fw.showFocused());

  // Wheel turns upwards while already at the top pull the page.
  auto scrollUp = [&page] {
    // The scroller holds its content in a viewport, and the event is addressed to the window
    // inside it, where a real pointer's wheel turn would arrive.
    auto* viewport = dynamic_cast<Gtk::Viewport*>(page.scroller().get_child());
    GdkEvent* ev = gdk_event_new(GDK_SCROLL);
    // The event owns a reference to its window and gdk_event_free releases it, so one is added
    // here.
    ev->scroll.window = GDK_WINDOW(g_object_ref(viewport->get_bin_window()->gobj()));
    ev->scroll.send_event = TRUE;
    ev->scroll.time = GDK_CURRENT_TIME;
    ev->scroll.direction = GDK_SCROLL_UP;
    ev->scroll.x = 10;
    ev->scroll.y = 10;
    // An event built by hand has no device, and GTK's handling of pointer events asks for one.
    gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(ev);
    gdk_event_free(ev);
    drainLoop();
  };
  scrollUp();
  EXPECT_TRUE(pending.empty()) << "one notch is not a pull";
  scrollUp();
  scrollUp();
  // Three notches started exactly one refresh; its callback is used below, so the test stops if
  // there is none.
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(page.refreshing());
  // Six more notches, twice what started the first run, and then a direct call: neither way in may
  // start another.
  for (int i = 0; i < 6; ++i) scrollUp();
  page.refresh();
  EXPECT_EQ(pending.size(), 1u) << "no second run while the first is busy";

  // Reports the end as the owner of the page would, which opens the page to the next refresh.
  pending.front()();
  EXPECT_FALSE(page.refreshing());

  // From the keyboard: F5 anywhere on the page.
  inside.grab_focus();
  fw.key(GDK_KEY_F5);
  EXPECT_EQ(pending.size(), 2u);
  pending.back()();
  EXPECT_FALSE(page.refreshing());
}

// The page lives on the heap and is freed before the refresh ends, so a
// callback that still touches it (a member call included, which UBSan checks
// through the object's vtable) fails the sanitizer build instead of passing
// on memory that happens to be intact.
TEST_F(KitTest, RefreshFinishingAfterThePageIsGoneIsHarmless) {
  std::function<void()> done;
  PageScaffold::Options o;
  // Moves the callback out to the test, where it outlives the page that handed it over.
  o.refresh = [&done](std::function<void()> d) { done = std::move(d); };
  auto page = std::make_unique<PageScaffold>(o);
  page->refresh();
  ASSERT_TRUE(done);
  EXPECT_TRUE(page->refreshing());
  // Destroys the page while its refresh is still running, so the calls below arrive with no page
  // left to update.
  page.reset();
  done();
  done();  // a refresh reporting twice is just as harmless

  // A page that is still there does end its refresh.
  PageScaffold live(o);
  live.refresh();
  ASSERT_TRUE(live.refreshing());
  done();
  EXPECT_FALSE(live.refreshing());
}

}  // namespace
}  // namespace kovra

// kovra-gallery: every control of the visual kit and all flags on one page,
// for screenshots and review.
//   kovra-gallery [--dark] [--screenshot FILE]
// With --screenshot it renders the whole page (not only what fits on the
// screen) to a PNG and exits. In the window, the moon/sun button (or Ctrl+D)
// switches between light and dark.
#include <gtkmm.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/version.h"
#include "ui/kit/draw.h"
#include "ui/kit/kit.h"

using namespace kovra;

namespace {

// Keeps every widget the gallery makes alive for the program's lifetime.
std::vector<std::unique_ptr<Gtk::Widget>> keep;

// Builds a widget, hands its ownership to keep and returns a reference. Containers do not own
// widgets that are not managed, so a widget held nowhere else would vanish from the page when its
// function returned. The reference stays good while keep grows, because the vector moves the
// pointers and not the widgets.
template <typename T, typename... Args>
T& make(Args&&... args) {
  auto w = std::make_unique<T>(std::forward<Args>(args)...);
  // Taken before the move, which leaves w null.
  T& ref = *w;
  keep.push_back(std::move(w));
  return ref;
}

// Boxes for the page, owned by keep like everything from make. The spacing is the gap between
// children, not a margin around the box.
Gtk::Box& vbox(int spacing = 10) { return make<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing); }
Gtk::Box& hbox(int spacing = 10) { return make<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, spacing); }

// Appends a heading to the column. Widgets are packed from the top, so the order of calls is the
// order on the page.
void section(Gtk::Box& column, const Glib::ustring& title) {
  auto& h = make<SectionHeader>(title);
  h.set_margin_top(18);
  h.set_margin_start(4);
  column.pack_start(h, false, false);
}

// Shows that a control fired by writing a line to stdout. std::endl flushes, so the line appears
// at the moment of the click even through a pipe.
void toast(const Glib::ustring& text) { std::cout << "action: " << text << std::endl; }

// Shared by the button in glassAndButtons and the "send" tile in badges, so that both have the
// same colour.
constexpr std::uint32_t kTelegram = 0xFF2AABEE;

// ---- left column: controls -------------------------------------------------

void glassAndButtons(Gtk::Box& col) {
  section(col, "Стекло");
  auto& row = hbox(16);
  row.set_margin_start(6);
  row.set_margin_top(8);
  row.set_margin_bottom(8);
  // The last argument is the counter: 0, 3 and 12 cover the empty, the one-digit and the two-digit
  // case.
  auto& bell0 = make<GlassButton>("bell", "Уведомления", [] { toast("bell"); }, 0);
  auto& bell3 = make<GlassButton>("bell", "Уведомления: 3", [] { toast("bell 3"); }, 3);
  auto& bell12 = make<GlassButton>("bell", "Уведомления: 12", [] { toast("bell 12"); }, 12);
  auto& busy = make<GlassButton>("refresh", "Обновить серверы", [] { toast("refresh"); });
  // Nothing resets this, so the busy look stays on the page for as long as it is shown.
  busy.setBusy(true);
  auto& bolt = make<GlassButton>("bolt", "Проверить пинг", [] { toast("ping"); });
  row.pack_start(bell0, false, false);
  row.pack_start(bell3, false, false);
  row.pack_start(bell12, false, false);
  row.pack_start(busy, false, false);
  row.pack_start(bolt, false, false);
  col.pack_start(row, false, false);

  auto& row2 = hbox(14);
  row2.set_margin_start(6);
  auto& back = make<BackPill>("Профиль", [] { toast("back"); });
  row2.pack_start(back, false, false);
  // A speed pill as the VPN tab shows it.
  auto& pillBox = hbox(10);
  pillBox.set_margin_start(12);
  pillBox.set_margin_end(16);
  pillBox.set_margin_top(8);
  pillBox.set_margin_bottom(8);
  // Designated initialisers have to follow the order in which Badge36::Options declares its
  // members; keep that order when adding one.
  auto& arrow = make<Badge36>(Badge36::Options{.text = {}, .icon = "arrow-down", .color = tint::green, .round = true, .iconSize = 18});
  auto& texts = vbox(0);
  auto& speed = make<StyledLabel>("2,4 МБ/с", 15, 700);
  // Digits of equal width keep a changing number from shifting the layout.
  speed.setTabularDigits(true);
  auto& total = make<StyledLabel>("118,3 МБ", 12, 400, tint::dim);
  texts.pack_start(speed, false, false);
  texts.pack_start(total, false, false);
  texts.set_valign(Gtk::ALIGN_CENTER);
  pillBox.pack_start(arrow, false, false);
  pillBox.pack_start(texts, false, false);
  // The glass surface wraps the finished box, so what goes inside the pill is packed into pillBox
  // and only the pill goes into the row.
  auto& pill = make<Glass>(pillBox, 22, 0);
  pill.set_valign(Gtk::ALIGN_CENTER);
  row2.pack_start(pill, false, false);
  col.pack_start(row2, false, false);

  section(col, "Кнопки");
  auto& buttons = vbox(10);
  buttons.pack_start(make<PrimaryButton>("Подключить", [] { toast("primary"); }, "power"), false, false);
  // Made without a callback, to show the button that has nothing to do.
  buttons.pack_start(make<PrimaryButton>("Без действия"), false, false);
  auto& busyPrimary = make<PrimaryButton>("Войти", [] { toast("busy primary"); });
  busyPrimary.setBusy(true);
  buttons.pack_start(busyPrimary, false, false);
  buttons.pack_start(make<SecondaryButton>("Войти через Telegram", [] { toast("telegram"); }, "send", Tint(kTelegram)),
                     false, false);
  auto& pair = hbox(10);
  // Equal widths need both parts: homogeneous gives the two children the same space, and expand
  // with fill makes each button use all of its share.
  pair.set_homogeneous(true);
  pair.pack_start(make<PrimaryButton>("Пополнить", [] { toast("top up"); }, "plus"), true, true);
  pair.pack_start(make<SecondaryButton>("История", [] { toast("history"); }), true, true);
  buttons.pack_start(pair, false, false);
  col.pack_start(buttons, false, false);

  section(col, "Переключатель");
  auto& seg = make<Segmented>(std::vector<Glib::ustring>{"Туннель", "Прокси"}, 0);
  // The handler gets the chosen index and applies it with setSelected itself, as there is no model
  // behind the control here. Capturing seg by reference is fine because keep owns it.
  seg.setOnChange([&seg](int i) { seg.setSelected(i); });
  auto& seg3 = make<Segmented>(std::vector<Glib::ustring>{"День", "Неделя", "Месяц"}, 1);
  seg3.setOnChange([&seg3](int i) { seg3.setSelected(i); });
  col.pack_start(seg, false, false);
  col.pack_start(seg3, false, false);
}

void groups(Gtk::Box& col) {
  section(col, "Группы");
  // The number is the separator inset that the footnote below mentions; it makes the lines start
  // after the leading tile.
  auto& g = make<Group>(60);
  GroupRow::Options tariff;
  // leading and trailing are plain pointers to widgets. The row can rely on them because make has
  // stored the widgets in keep; the address of a local widget would dangle after this function.
  tariff.leading = &make<IconTile>("shield", Tint(0xFF2F6FED));
  tariff.title = "Тариф";
  tariff.value = "Базовый · 5 ₽/день";
  tariff.action = [] { toast("tariff"); };
  g.addRow(make<GroupRow>(tariff));
  GroupRow::Options plus;
  plus.leading = &make<IconTile>("star", Tint(0xFF7048E8));
  plus.title = "Перейти на Plus";
  plus.subtitle = "7 ₽/день · Живые Серверы для мобильной сети";
  plus.action = [] { toast("plus"); };
  g.addRow(make<GroupRow>(plus));
  GroupRow::Options news;
  news.leading = &make<IconTile>("bell", Tint(0xFFE5302A));
  news.title = "Уведомления";
  news.trailing = &make<Badge36>(Badge36::Options{.text = "3", .icon = {}, .color = tint::badgeRed, .round = true});
  news.action = [] { toast("news"); };
  g.addRow(make<GroupRow>(news));
  GroupRow::Options loading;
  loading.leading = &make<IconTile>("download", Tint(0xFF6B6B73));
  loading.title = "Проверить обновления";
  loading.trailing = &make<RowSpinner>();
  // Switched off by hand: the row has an action, but it ends in the spinner.
  loading.chevron = false;
  loading.action = [] { toast("update"); };
  g.addRow(make<GroupRow>(loading));
  // No action is set, which is the case the footnote describes: the row cannot be pressed and has
  // no chevron.
  GroupRow::Options inert;
  inert.leading = &make<IconTile>("code", Tint(0xFF6B6B73));
  inert.title = "Версия (без действия)";
  inert.value = KOVRA_VERSION;
  g.addRow(make<GroupRow>(inert));
  col.pack_start(g, false, false);
  col.pack_start(make<Footnote>("Строки с плиткой отделены с отступом 60; строка без действия не нажимается и без шеврона."),
                 false, false);

  auto& servers = make<Group>(64);
  struct S {
    const char* code;
    const char* title;
    const char* sub;
    const char* ping;
    Tint pingTint;
  };
  // One server for each ping colour. The last one also has a code without a flag, so that the
  // fallback below is seen.
  for (S s : {S{"DE", "Германия", "VLESS · Reality", "42 мс", tint::green},
              S{"NL", "Нидерланды", "VLESS · gRPC", "180 мс", tint::amber},
              S{"XX", "Неизвестная страна", "Нет флага", "нет ответа", tint::red}}) {
    GroupRow::Options o;
    // A code with no flag gets a round badge with its letters instead: "XX" takes the else branch
    // and shows as text.
    if (CountryFlag::has(s.code)) {
      o.leading = &make<CountryFlag>(s.code);
    } else {
      o.leading = &make<Badge36>(Badge36::Options{.text = s.code, .icon = {}, .color = {}, .round = true});
    }
    o.title = s.title;
    o.subtitle = s.sub;
    auto& ping = make<StyledLabel>(s.ping, 15, 600, s.pingTint);
    o.trailing = &ping;
    o.chevron = false;
    // The title is copied into the lambda because s is gone after this pass of the loop, long
    // before a click.
    o.action = [t = std::string(s.title)] { toast(t); };
    servers.addRow(make<GroupRow>(o));
  }
  col.pack_start(servers, false, false);

  // A group with one row and no leading widget: the title is centred and red, as for an action
  // that is hard to take back.
  auto& single = make<Group>(16);
  GroupRow::Options out;
  out.title = "Выйти из аккаунта";
  out.titleTint = tint::red;
  out.centered = true;
  out.action = [] { toast("logout"); };
  single.addRow(make<GroupRow>(out));
  col.pack_start(single, false, false);
}

void badges(Gtk::Box& col) {
  section(col, "Значки и плитки");
  auto& row = hbox(10);
  row.set_margin_start(4);
  row.pack_start(make<Badge36>(Badge36::Options{.text = "FR", .icon = {}, .color = {}, .round = true}), false, false);
  row.pack_start(make<Badge36>(Badge36::Options{.text = {}, .icon = "bolt", .color = Tint(0xFFF59F00), .round = true}),
                 false, false);
  row.pack_start(make<Badge36>(Badge36::Options{.text = {}, .icon = "globe", .color = {}, .round = true}), false, false);
  row.pack_start(make<Badge36>(Badge36::Options{
                     .text = {}, .icon = "plane", .color = Tint(0xFF7048E8), .round = true, .iconSize = 20, .iconRotation = 0.785}),
                 false, false);
  row.pack_start(make<Badge36>(Badge36::Options{.text = {}, .icon = "phone", .color = {}, .round = false}), false, false);
  row.pack_start(make<Badge36>(Badge36::Options{.text = "LTE", .icon = {}, .color = Tint(0xFF0C8599), .round = false}),
                 false, false);
  // All options left at their defaults, so this shows what the badge looks like with no text, icon
  // or colour given.
  row.pack_start(make<Badge36>(Badge36::Options{}), false, false);
  col.pack_start(row, false, false);
  auto& tiles = hbox(10);
  tiles.set_margin_start(6);
  // The names are icon names and the numbers tile colours. Adding a pair is enough to get another
  // tile, since the loop below builds one for each entry.
  const std::pair<const char*, std::uint32_t> t[] = {{"shield", 0xFF2F6FED}, {"star", 0xFF7048E8}, {"phone", 0xFF0C8599},
                                                     {"gift", 0xFF2DB352},   {"bell", 0xFFE5302A}, {"report", 0xFFF59F00},
                                                     {"chat", 0xFFFF6B35},   {"send", kTelegram},  {"grid", 0xFF0C8599},
                                                     {"route", 0xFF2F6FED}};
  for (auto [icon, color] : t) tiles.pack_start(make<IconTile>(icon, Tint(color)), false, false);
  col.pack_start(tiles, false, false);
  auto& spin = hbox(10);
  spin.set_margin_start(6);
  spin.pack_start(make<RowSpinner>(), false, false);
  spin.pack_start(make<StyledLabel>("RowSpinner", 13, 400, tint::dim), false, false);
  col.pack_start(spin, false, false);
}

// Each block fills its own Options and builds one field from it, so every field differs from the
// defaults just by what its block sets.
void fields(Gtk::Box& col) {
  section(col, "Поля");
  OrvikField::Options email;
  email.label = "Email";
  email.hint = "name@example.com";
  email.keyboard = OrvikField::Keyboard::Email;
  col.pack_start(make<OrvikField>(email), false, false);

  OrvikField::Options password;
  password.label = "Пароль";
  password.obscured = true;
  auto& pw = make<OrvikField>(password);
  // The text is set after construction so that the obscured field is shown with content and not
  // empty.
  pw.setText("secret1");
  col.pack_start(pw, false, false);

  OrvikField::Options code;
  code.hint = "••••";
  code.keyboard = OrvikField::Keyboard::Number;
  // The filter and maxLength work together: digits alone get in, and no more than four of them, as
  // many as the hint has dots.
  code.filters = {OrvikField::digitsOnly()};
  code.maxLength = 4;
  code.counterText = "";
  code.alignment = 0.5;
  code.style = {.size = 28, .weight = 700, .letterSpacing = 14, .color = {}};
  col.pack_start(make<OrvikField>(code), false, false);

  OrvikField::Options invite;
  invite.label = "Код приглашения (если есть)";
  invite.icon = "gift";
  invite.maxLength = 8;
  invite.counterText = "";
  invite.capitalization = OrvikField::Capitalization::Characters;
  col.pack_start(make<OrvikField>(invite), false, false);

  OrvikField::Options counted;
  // Unlike the code and invitation fields, this one sets maxLength without counterText, so the
  // field's own counter is what shows, here for 4 characters out of 20.
  counted.label = "Имя";
  counted.maxLength = 20;
  auto& name = make<OrvikField>(counted);
  name.setText("Анна");
  col.pack_start(name, false, false);

  OrvikField::Options multi;
  multi.label = "Описание проблемы";
  // The field starts three lines high and may grow with its text up to six.
  multi.minLines = 3;
  multi.maxLines = 6;
  col.pack_start(make<OrvikField>(multi), false, false);

  OrvikField::Options off;
  off.label = "Недоступно";
  off.enabled = false;
  col.pack_start(make<OrvikField>(off), false, false);

  // The search box of the servers tab: a fill box holding a bare field.
  auto& search = hbox(8);
  search.get_style_context()->add_class("kovra-field");
  OrvikField::Options bare;
  bare.hint = "Поиск страны";
  bare.icon = "search";
  bare.bare = true;
  auto& box = make<Glass>(make<OrvikField>(bare), 19, 9);
  (void)search;
  col.pack_start(box, false, false);
}

void sheetAndSurfaces(Gtk::Box& col) {
  section(col, "Шторка, диалог, тост");
  // The sheet, dialog and toast are ordinary boxes with the matching style classes, not real
  // popups. That keeps them in the page, where they scroll with it and get into the screenshot.
  auto& sheet = vbox(12);
  sheet.get_style_context()->add_class("kovra-sheet");
  sheet.pack_start(make<SheetHeader>("Тариф", [] { toast("close sheet"); }), false, false);
  // The tint replaces the group's default surface colour with the one meant for cards on a sheet.
  auto& g = make<Group>(60, tint::sheetCard);
  g.set_margin_start(16);
  g.set_margin_end(16);
  g.set_margin_bottom(20);
  GroupRow::Options base;
  base.leading = &make<IconTile>("shield", Tint(0xFF2F6FED));
  base.title = "Базовый";
  base.value = "5 ₽/день";
  // The check mark is just a trailing icon that marks the chosen tariff; the other row has none.
  // Both rows turn the chevron off although they have actions.
  base.trailing = &make<Icon>("check-circle-fill", 22, tint::accent);
  base.chevron = false;
  base.action = [] { toast("base"); };
  g.addRow(make<GroupRow>(base));
  GroupRow::Options plus;
  plus.leading = &make<IconTile>("star", Tint(0xFF7048E8));
  plus.title = "Plus";
  plus.value = "7 ₽/день";
  plus.chevron = false;
  plus.action = [] { toast("plus"); };
  g.addRow(make<GroupRow>(plus));
  sheet.pack_start(g, false, false);
  col.pack_start(sheet, false, false);

  auto& dialog = vbox(12);
  dialog.get_style_context()->add_class("kovra-dialog");
  auto& title = make<Gtk::Label>("Доступно обновление");
  title.get_style_context()->add_class("kovra-dialog-title");
  title.set_xalign(0);
  auto& body = make<Gtk::Label>("Версия 0.9.13 готова к установке. Установить сейчас?");
  body.get_style_context()->add_class("kovra-dialog-body");
  // Without wrapping, the label would ask for the width of the whole sentence and push the column
  // wider, since the column's size request is a minimum and not a limit.
  body.set_line_wrap(true);
  body.set_xalign(0);
  setLineHeight(body, 1.4);
  auto& actions = hbox(4);
  actions.set_halign(Gtk::ALIGN_END);
  auto& later = make<Gtk::Button>("Позже");
  later.get_style_context()->add_class("kovra-text-button");
  auto& now = make<Gtk::Button>("Установить");
  now.get_style_context()->add_class("kovra-text-button");
  actions.pack_start(later, false, false);
  actions.pack_start(now, false, false);
  dialog.pack_start(title, false, false);
  dialog.pack_start(body, false, false);
  dialog.pack_start(actions, false, false);
  col.pack_start(dialog, false, false);

  auto& toastBox = hbox(0);
  toastBox.get_style_context()->add_class("kovra-toast");
  toastBox.pack_start(make<Gtk::Label>("Скопировано"), false, false);
  // Keeps the toast at its natural width; by default it would stretch across the column.
  toastBox.set_halign(Gtk::ALIGN_CENTER);
  col.pack_start(toastBox, false, false);

  auto& misc = hbox(14);
  misc.set_margin_start(6);
  auto& sw = make<Gtk::Switch>();
  sw.set_active(true);
  // Centred vertically, like its neighbours, or the switch would be stretched to the height of the
  // row.
  sw.set_valign(Gtk::ALIGN_CENTER);
  auto& sw2 = make<Gtk::Switch>();
  sw2.set_valign(Gtk::ALIGN_CENTER);
  auto& bar = make<Gtk::ProgressBar>();
  bar.set_fraction(0.6);
  bar.set_valign(Gtk::ALIGN_CENTER);
  bar.set_hexpand(true);
  auto& spinner = make<Gtk::Spinner>();
  // A Gtk::Spinner stands still until it is started.
  spinner.start();
  misc.pack_start(sw, false, false);
  misc.pack_start(sw2, false, false);
  misc.pack_start(spinner, false, false);
  misc.pack_start(bar, true, true);
  col.pack_start(misc, false, false);
  col.pack_start(make<Gtk::Separator>(), false, false);

  auto& ringCard = vbox(0);
  auto& ringLabel = make<StyledLabel>("FocusRing вокруг карточки", 15, 500);
  ringLabel.set_margin_start(16);
  ringLabel.set_margin_top(14);
  ringLabel.set_margin_bottom(14);
  auto& ringGroup = make<Group>(16);
  ringGroup.addRow(ringLabel);
  ringCard.pack_start(ringGroup, false, false);
  // The ring goes around the box with the card inside and takes the card's own corner radius, so
  // that the two curves match.
  auto& ring = make<FocusRing>(ringCard, true, Group::kRadius);
  ring.set_margin_top(6);
  col.pack_start(ring, false, false);
}

void pages(Gtk::Box& col) {
  section(col, "Страницы");
  // Packs a page into the column at a fixed height; the width of -1 leaves that side to the
  // layout. The lambda holds col by reference and is used only inside this function.
  auto frame = [&col](PageScaffold& page, int height) {
    page.set_size_request(-1, height);
    // A hairline frame: the page paints its own background inside.
    page.set_margin_start(1);
    page.set_margin_end(1);
    page.set_margin_top(1);
    page.set_margin_bottom(1);
    // The group is filled with the separator colour, and the page's margins of one pixel leave a
    // thin edge of it visible.
    auto& g = make<Group>(16, tint::sep);
    g.addRow(page);
    col.pack_start(g, false, false);
  };
  // Three kinds of header follow: a has a back label and an action, b a subtitle, an action and a
  // refresh, and c nothing but a title.
  PageScaffold::Options a;
  a.title = "Устройства";
  a.backLabel = "Профиль";
  // The actions are pointers as well, so the buttons must come from make or otherwise outlive the
  // page.
  a.actions = {&make<GlassButton>("refresh", "Обновить", [] { toast("refresh"); })};
  auto& pa = make<PageScaffold>(a);
  pa.addContent(make<Footnote>("Заголовок с кнопкой «назад» и действием справа."));
  frame(pa, 190);

  PageScaffold::Options b;
  b.title = "Профиль";
  b.subtitle = "Потяните вниз или нажмите F5, чтобы обновить";
  b.actions = {&make<GlassButton>("bell", "Уведомления", [] { toast("news"); }, 2)};
  // The page passes in a callback that reports the end of the refresh. Here a one-shot timer calls
  // it after 1.5 seconds; the inner lambda copies done because the parameter is gone by then.
  b.refresh = [](std::function<void()> done) {
    Glib::signal_timeout().connect_once([done] { done(); }, 1500);
  };
  frame(make<PageScaffold>(b), 170);

  PageScaffold::Options c;
  c.title = "Серверы";
  frame(make<PageScaffold>(c), 100);
}

// ---- right column: palette, flags, icons ------------------------------------

void header(Gtk::Box& col) {
  auto& row = hbox(18);
  row.set_margin_top(10);
  row.set_margin_start(6);
  row.pack_start(make<AppIcon>(72, true), false, false);
  auto& texts = vbox(2);
  texts.set_valign(Gtk::ALIGN_CENTER);
  texts.pack_start(make<LargeTitle>("KOVRA VPN"), false, false);
  texts.pack_start(make<StyledLabel>("Визуальный набор", 15, 400, tint::dim), false, false);
  // Takes the width left over beside the icon.
  row.pack_start(texts, true, true);
  row.set_margin_bottom(12);
  col.pack_start(row, false, false);
}

void palette(Gtk::Box& col) {
  section(col, "Палитра");
  struct P {
    const char* name;
    Tint t;
  };
  const P entries[] = {{"bg", tint::bg},         {"card", tint::card},         {"sheetCard", tint::sheetCard},
                       {"text", tint::text},     {"dim", tint::dim},           {"faint", tint::faint},
                       {"hint", tint::hint},     {"fill", tint::fill},         {"accent", tint::accent},
                       {"green", tint::green},   {"greenFill", tint::greenFill}, {"red", tint::red},
                       {"amber", tint::amber},   {"sep", tint::sep},           {"glass", tint::glass},
                       {"glassEdge", tint::glassEdge}, {"segOn", tint::segOn}, {"brand", tint::brand},
                       {"badge", tint::badgeRed}};
  auto& grid = make<Gtk::FlowBox>();
  grid.set_selection_mode(Gtk::SELECTION_NONE);
  // Equal minimum and maximum force exactly seven columns whatever the width, so the 19 colours
  // fill rows of 7, 7 and 5.
  grid.set_max_children_per_line(7);
  grid.set_min_children_per_line(7);
  grid.set_homogeneous(true);
  grid.set_column_spacing(6);
  grid.set_row_spacing(6);
  for (const P& p : entries) {
    auto& cell = vbox(2);
    auto& swatch = make<Gtk::DrawingArea>();
    swatch.set_size_request(48, 32);
    swatch.set_halign(Gtk::ALIGN_CENTER);
    // Copied for the draw handler: p refers to the local array, which no longer exists when the
    // swatch is drawn.
    Tint t = p.t;
    swatch.signal_draw().connect([t, &swatch](const Cairo::RefPtr<Cairo::Context>& cr) {
      C::watch(swatch);
      const double w = swatch.get_allocated_width(), h = swatch.get_allocated_height();
      // A checker under translucent colours shows their alpha.
      draw::roundedRect(cr, 0, 0, w, h, 8);
      // Limits the checker and the colour to the rounded shape, so the square tiles do not stick
      // out at the corners.
      cr->clip();
      for (int y = 0; y < h; y += 8)
        for (int x = 0; x < w; x += 8) {
          // x and y are multiples of 8, so (x + y) / 8 is the tile's column plus its row. At x=8,
          // y=0 it is 1, odd, giving the lighter 0.8; at x=8, y=8 it is 2, even, giving 0.6.
          // Neighbouring tiles therefore differ.
          const double g = ((x + y) / 8) % 2 ? 0.8 : 0.6;
          cr->set_source_rgb(g, g, g);
          cr->rectangle(x, y, 8, 8);
          cr->fill();
        }
      // The tint is resolved at each draw and not when the page is built, so a redraw after a
      // theme change picks up the new colour.
      t.get().apply(cr);
      cr->paint();
      // Marks the drawing as handled, so no later handler paints over the swatch.
      return true;
    });
    cell.pack_start(swatch, false, false);
    auto& name = make<StyledLabel>(p.name, 10, 400, tint::dim);
    name.set_xalign(0.5);
    cell.pack_start(name, false, false);
    grid.add(cell);
  }
  // FlowBox wraps each added cell in a child widget of its own that can take the focus. These
  // wrappers are what get_children returns; without this, Tab would stop at every swatch.
  for (Gtk::Widget* child : grid.get_children()) child->set_can_focus(false);
  col.pack_start(grid, false, false);
}

void flagsGrid(Gtk::Box& col) {
  section(col, "Флаги");
  // 28 codes make four full rows of seven. "XX" is there on purpose, as the footnote under the
  // grid explains.
  static const char* codes[] = {"SE", "FI", "NO", "DK", "DE", "NL", "RU", "EE", "LT", "AT", "HU", "BG", "PL", "UA",
                                "LV", "FR", "IT", "IE", "BE", "RO", "MD", "CH", "JP", "TR", "KZ", "GB", "US", "XX"};
  auto& g = make<Group>(16);
  auto& grid = make<Gtk::FlowBox>();
  grid.set_selection_mode(Gtk::SELECTION_NONE);
  grid.set_max_children_per_line(7);
  grid.set_min_children_per_line(7);
  grid.set_homogeneous(true);
  grid.set_row_spacing(8);
  grid.set_margin_top(12);
  grid.set_margin_bottom(12);
  grid.set_margin_start(8);
  grid.set_margin_end(8);
  for (const char* code : codes) {
    auto& cell = vbox(4);
    auto& flag = make<CountryFlag>(code);
    flag.set_halign(Gtk::ALIGN_CENTER);
    cell.pack_start(flag, false, false);
    auto& label = make<StyledLabel>(code, 11, 600, tint::dim);
    label.set_xalign(0.5);
    cell.pack_start(label, false, false);
    grid.add(cell);
  }
  // Done after the loop, because the wrappers exist only once the cells have been added.
  for (Gtk::Widget* child : grid.get_children()) child->set_can_focus(false);
  g.addRow(grid);
  col.pack_start(g, false, false);
  col.pack_start(make<Footnote>("«XX» — кода нет в таблице: флаг не рисуется."), false, false);
}

void iconsGrid(Gtk::Box& col) {
  section(col, "Иконки");
  auto& g = make<Group>(16);
  auto& grid = make<Gtk::FlowBox>();
  grid.set_selection_mode(Gtk::SELECTION_NONE);
  grid.set_max_children_per_line(7);
  grid.set_min_children_per_line(7);
  grid.set_homogeneous(true);
  grid.set_row_spacing(6);
  grid.set_margin_top(12);
  grid.set_margin_bottom(12);
  // The list comes from the icon set itself, so an icon added there shows up here without a change
  // to this function.
  for (const std::string& name : Icon::names()) {
    auto& cell = vbox(3);
    cell.pack_start(make<Icon>(name, 24, tint::text), false, false);
    auto& label = make<StyledLabel>(name, 9, 400, tint::dim);
    label.set_xalign(0.5);
    // Long names are cut to about nine characters. In a homogeneous grid the widest cell sets the
    // width of all of them, so one long name would widen the whole column.
    label.set_ellipsize(Pango::ELLIPSIZE_END);
    label.set_max_width_chars(9);
    cell.pack_start(label, false, false);
    grid.add(cell);
  }
  for (Gtk::Widget* child : grid.get_children()) child->set_can_focus(false);
  g.addRow(grid);
  col.pack_start(g, false, false);
}

// Builds the whole page and returns it without a parent; main then puts it either into the
// offscreen window or into the scrolled one. It needs GTK, the asset root and the theme to be set
// up already.
Gtk::Box& buildPage() {
  auto& page = hbox(28);
  // Border, not margins: the page paints its background under it.
  page.set_border_width(24);
  auto& left = vbox(10);
  auto& right = vbox(10);
  // Two columns of at least 440, the gap of 28 and the border of 24 on both sides make 956, which
  // fits into the window's default width of 1000.
  left.set_size_request(440, -1);
  right.set_size_request(440, -1);
  header(left);
  glassAndButtons(left);
  groups(left);
  badges(left);
  fields(left);
  pages(left);
  palette(right);
  flagsGrid(right);
  iconsGrid(right);
  sheetAndSurfaces(right);
  page.pack_start(left, false, false);
  page.pack_start(right, false, false);
  return page;
}

// Draws the page into a PNG and tells whether the file was written. An offscreen window takes the
// size its content asks for, which is why the picture holds the whole page and not a screenful.
bool screenshot(Gtk::Widget& page, const std::string& file) {
  Gtk::OffscreenWindow win;
  win.get_style_context()->add_class("kovra-page");
  win.add(page);
  win.show_all();
  // Let the layout settle and every child realise before drawing.
  for (int i = 0; i < 50; ++i)
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
  // Read after the event loop above, since the size is not final before the layout has run.
  const int w = win.get_allocated_width();
  const int h = win.get_allocated_height();
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
  auto cr = Cairo::Context::create(surface);
  // A new ARGB surface is transparent, so the page colour goes down first; otherwise places no
  // widget paints would stay see-through in the PNG.
  C::bg().apply(cr);
  cr->paint();
  // Draws the window with all its children at once into the given context, without waiting for a
  // redraw.
  gtk_widget_draw(GTK_WIDGET(win.gobj()), cr->cobj());
  surface->flush();
  try {
    surface->write_to_png(file);
  } catch (const std::exception& e) {
    // A failed write, for example into a missing folder, is reported here and becomes exit status
    // 1 in main.
    std::cerr << "kovra-gallery: cannot write " << file << ": " << e.what() << "\n";
    return false;
  }
  // keep owns the page and outlives this local window, so the page is taken out before the window
  // is destroyed.
  win.remove();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool dark = false;
  std::string shot;
  // The arguments are checked before GTK starts, so a usage mistake is reported even without a
  // display. "--screenshot" as the last argument has no file name after it and ends in the usage
  // message too.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--dark")) dark = true;
    else if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) shot = argv[++i];
    else {
      std::cerr << "usage: kovra-gallery [--dark] [--screenshot FILE]\n";
      return 2;
    }
  }
  // The order matters from here on: GTK must be initialised before the first widget is made, and
  // the asset root and theme are set before buildPage creates controls that use icons and colours.
  Gtk::Main kit(argc, argv);
  setAssetRoot(KOVRA_GALLERY_DATA_DIR);
  Theme::i().install();
  Theme::i().setDark(dark);

  Gtk::Box& page = buildPage();
  // An empty name means no screenshot was asked for. Otherwise the program ends here without ever
  // opening the window.
  if (!shot.empty()) return screenshot(page, shot) ? 0 : 1;

  Gtk::Window win;
  win.set_title("KOVRA — визуальный набор");
  win.set_default_size(1000, 860);
  // These widgets live on main's stack and need no keep, because kit.run below does not return
  // until the window is closed.
  Gtk::Box outer(Gtk::ORIENTATION_VERTICAL, 0);
  Gtk::Box bar(Gtk::ORIENTATION_HORIZONTAL, 10);
  bar.set_margin_start(24);
  bar.set_margin_end(24);
  bar.set_margin_top(14);
  bar.set_margin_bottom(6);
  // The icon shows what a click leads to: the sun while dark, the moon while light.
  GlassButton toggle(dark ? "sun" : "moon", "Светлая или тёмная тема");
  // The theme changes first, so the second line reads the new state: from light, setDark(true)
  // runs and the icon becomes "sun". The button and the shortcut share this lambda, which keeps
  // the icon right for both.
  auto flip = [&toggle] {
    Theme::i().setDark(!Theme::i().dark());
    toggle.setIcon(Theme::i().dark() ? "sun" : "moon");
  };
  toggle.setAction(flip);
  bar.pack_end(toggle, false, false);
  Gtk::ScrolledWindow scroll;
  // No horizontal scrolling: the window cannot get narrower than the page, and just the height
  // scrolls.
  scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll.add(page);
  // Makes the view follow the keyboard: when Tab reaches a control outside the visible part, the
  // page scrolls to it.
  page.set_focus_vadjustment(scroll.get_vadjustment());
  scroll.set_vexpand(true);
  // The bar stays outside the scrolled area, so the theme button remains in view.
  outer.pack_start(bar, false, false);
  outer.pack_start(scroll, true, true);
  win.add(outer);
  win.signal_key_press_event().connect(
      [flip](GdkEventKey* e) {
        // Both key values are needed because Shift or Caps Lock turns d into D. The handler is
        // connected to run before the window's own, so the shortcut works while a text field has
        // the focus; returning false for other keys lets typing go on.
        if ((e->state & GDK_CONTROL_MASK) && (e->keyval == GDK_KEY_d || e->keyval == GDK_KEY_D)) {
          flip();
          return true;
        }
        return false;
      },
      false);
  win.show_all();
  // Runs the main loop until the window is hidden.
  kit.run(win);
  return 0;
}

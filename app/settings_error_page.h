// SettingsErrorPage: what the window shows when the deployment settings
// cannot be used. Nothing else is offered — sign-in, links and the service
// all depend on them — only the file and the member at fault, so whoever
// installed the program can fix it.
#pragma once

#include <string>

#include <gtkmm/box.h>

#include "ui/kit/labels.h"
#include "ui/toolkit/page.h"

namespace kovra {

class SettingsErrorPage : public Page {
 public:
  static constexpr const char* kName = "Ошибка настроек";
  static constexpr const char* kTitle = "Не удалось прочитать настройки программы";
  static constexpr const char* kHint =
      "Исправьте этот файл или установите программу заново, затем запустите её снова.";

  // `error`: the settings error's own message (file: member: what is wrong).
  explicit SettingsErrorPage(std::string error);

 private:
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 12};
  StyledLabel title_;
  StyledLabel error_;
  StyledLabel hint_;
};

}  // namespace kovra

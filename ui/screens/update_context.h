// The update check's way back to the screen that started it.
#pragma once

#include <memory>

#include "ui/toolkit/page.h"
#include "update/updater.h"

namespace kovra {

class PageUpdateContext : public UpdateContext {
 public:
  explicit PageUpdateContext(Page& page) : page_(&page), alive_(page.scope().alive()) {}
  static std::shared_ptr<UpdateContext> of(Page& page) { return std::make_shared<PageUpdateContext>(page); }

  bool alive() const override { return bool(alive_); }
  void toast(const std::string& text) override {
    if (alive_) page_->messenger().show(text);
  }

 private:
  Page* page_;
  Scope::Alive alive_;
};

}  // namespace kovra

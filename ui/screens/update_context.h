// The update check's way back to the screen that started it: its messenger
// for short messages, and its window for the update's dialogs.
#pragma once

#include <memory>

#include "ui/toolkit/page.h"
#include "update/updater.h"

namespace kovra {

class PageUpdateContext : public UpdateContext {
 public:
  explicit PageUpdateContext(Page& page) : page_(&page), alive_(page.scope().alive()), token_(page.scope().token()) {}
  static std::shared_ptr<UpdateContext> of(Page& page) { return std::make_shared<PageUpdateContext>(page); }

  bool alive() const override { return bool(alive_); }
  Cancel token() const override { return token_; }
  void toast(const std::string& text) override {
    if (alive_) page_->messenger().show(text);
  }
  Task<bool> ask(UpdateQuestion question) override;
  Task<void> download(UpdateOffer offer) override;

 private:
  Page* page_;
  Scope::Alive alive_;
  Cancel token_;
};

}  // namespace kovra

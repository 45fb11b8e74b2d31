// Plausible data behind the fake service: a demo account with a balance, a
// subscription, referral numbers, devices, payment history and news; the
// sign-in flows (e-mail, phone call code, Telegram code, QR approved after a
// few polls); a server list of about ten servers plus the automatic entry,
// whose configurations lead to one local core acting as the VPN server; a
// top-up whose payment page, once opened, raises the balance; the bootstrap
// hosts document and the update manifest.
//
// The payment page ("/pay/<id>", the address a top-up answers with) shows the
// amount and a form with an "Оплатить" button; sending the form (POST to the
// same address) credits the account once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.h"

namespace kovra::test {

struct StandaloneOptions {
  // Where the servers' configurations send their traffic: a core with an
  // HTTP inbound acting as the VPN server ("HOST:PORT").
  std::string vpnServer = "127.0.0.1:10899";
  // The QR sign-in is approved at this poll.
  int qrApproveAfter = 3;
  // The update manifest offers this build (35 is the program's own).
  int updateBuild = 35;
  int updateMinBuild = 30;
  // A package file served as the update download; "" serves none.
  std::string updatePackage;
  // Session tokens accepted for the demo account from the start.
  std::vector<std::string> tokens;
  // When set, the server list answers this plain text (a refusal).
  std::string serversRefusal;
  // Host names for the bootstrap document; empty: the service's addresses.
  std::vector<std::string> hosts;
  // The live servers come only with the Plus tariff (as on the real
  // service); otherwise every account gets them.
  bool liveForPlusOnly = false;
};

class Standalone {
 public:
  static constexpr const char* kDemoEmail = "demo@kovra.example";
  static constexpr const char* kDemoPassword = "demo1234";
  static constexpr const char* kDemoPhone = "79990001122";
  static constexpr const char* kPhoneCode = "1234";
  static constexpr const char* kPanelId = "demo-7f3a9c";

  Standalone(StandaloneOptions options, FakeService* service);

  // The reply for `r`, or none for a path this data knows nothing of.
  // `base` is "scheme://host:port" as the client addressed us.
  std::optional<FakeReply> handle(const FakeRequest& r, const std::string& base);

  // A session token for the demo account (as after a sign-in).
  std::string issueToken();
  std::int64_t balanceCents() const;
  // The server list the account is given (as served); without the live
  // servers when those are kept for Plus and `kind` is not Plus.
  nlohmann::ordered_json serverList(const std::string& kind = "base+lte") const;
  const StandaloneOptions& options() const { return options_; }

 private:
  struct Account {
    std::string name, email, password, phone;
    std::int64_t userId = 0;
    std::int64_t balance = 0;
    bool active = false;
    std::string kind = "base";
    std::string refCode;
    bool canBind = true;
    nlohmann::ordered_json transactions = nlohmann::ordered_json::array();
  };
  struct Payment {
    std::string email;
    std::int64_t amountRub = 0;
    bool paid = false;
  };
  struct Qr {
    int polls = 0;
  };

  Account* accountOf(const FakeRequest& r);
  nlohmann::ordered_json me(const Account& a, const std::string& base) const;
  void addTransaction(Account& a, const std::string& kind, std::int64_t cents,
                      const std::string& note = "");
  std::string tokenFor(const std::string& email);
  std::optional<FakeReply> devicesCall(const FakeRequest& r);
  std::optional<FakeReply> paymentPage(const FakeRequest& r);

  StandaloneOptions options_;
  FakeService* service_;
  std::map<std::string, Account> accounts_;     // by e-mail
  std::map<std::string, std::string> tokens_;   // token → e-mail
  std::map<std::string, std::string> phoneTokens_;  // phone token → phone
  std::map<std::string, Payment> payments_;
  std::map<std::string, Qr> qr_;
  nlohmann::ordered_json devices_ = nlohmann::ordered_json::array();
  nlohmann::ordered_json news_ = nlohmann::ordered_json::array();
  std::int64_t lastReadNews_ = 1;
  std::uint64_t counter_ = 0;
};

}  // namespace kovra::test

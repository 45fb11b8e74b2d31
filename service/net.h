// Net: the one transport every service call goes through.
//
// It tries the API hosts in turn (the host that answered last first), sends
// through the running VPN while it is connected (falling back to a direct
// connection), and while the VPN is off hands a request that no host answered
// directly to the bootstrap relay, which tunnels it through one of the
// account's cached servers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "async/async.h"
#include "platform/http_client.h"
#include "platform/ports.h"

namespace kovra {

class Net : public HttpVerbs<Net> {
 public:
  // The running VPN core's local HTTP inbound ("check") and the relay core's.
  static constexpr int kVpnPort = Ports::kCheck;
  static constexpr int kBootPort = Ports::kBoot;
  static constexpr Ms kConnectTimeout{8000};
  static constexpr Ms kViaVpnAttempt{15000};
  static constexpr Ms kDirectAttempt{12000};
  // A read goes to the next host when the one before has not answered in
  // this long (the earlier attempts keep running: the first answer wins).
  static constexpr Ms kStagger{2000};
  // A request that changes something goes to one host at a time; each gets
  // this long to connect while another host is left to try.
  static constexpr Ms kWriteConnect{4000};
  // With the VPN off and a relay server cached, the direct phase ends after
  // this long and the relay takes over, so that hosts that silently drop
  // packets cannot use up the call's whole time limit.
  static constexpr Ms kDirectShare{7000};

  Net();
  ~Net();
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  // The transport shared by all service calls; lives as long as the program.
  static Net& i();
  // Every transport back to the VPN being down, the shared one to the
  // default User-Agent.
  static void resetForTest();

  // True while the VPN engine reports the connection as up: sends then go
  // through its local port first. Written by the Store on every change of
  // the engine's state; read once at the start of each send, by every
  // transport.
  static bool vpnUp();
  static void setVpnUp(bool up);

  // Sends `request` on the route vpnUp() picks, with the host fail-over, and
  // resolves once a response head arrived. Throws the last network failure
  // when every route failed, the relay's error when the relay was tried, or
  // any other error of the attempt as it is.
  Task<HttpResponse> send(HttpRequest request, Cancel cancel);
  // get, post and del come from HttpVerbs.

  // Closes the three inner clients; later sends fail at once.
  void close();

  // The User-Agent of every request. The HTTP session's own agent replaces
  // a request's header, so the server list's agent (which names the device)
  // is the transport's. Changing it makes new inner clients; requests in
  // flight finish on the old ones.
  void setUserAgent(const std::string& agent);
  static std::string defaultUserAgent();

  HttpClient& direct() { return *direct_; }
  HttpClient& viaVpn() { return *viaVpn_; }
  HttpClient& viaBoot() { return *viaBoot_; }

  // One try of one request on one route.
  using Attempt = std::function<Task<HttpResponse>(HttpRequest, Cancel)>;

  // The host fail-over: a request to an API host is tried on the current host
  // first, then on the others in list order; the first that answers becomes
  // current. Only network failures move on to the next host. A request to any
  // other host is tried once.
  //
  // Reads (GET, HEAD) race: the next host starts when the previous one
  // failed or has not answered within kStagger, and the first answer wins.
  // A request that changes something (a payment, a sign-in, a phone call)
  // must never reach two hosts: it goes to one host at a time, and on to the
  // next only when the attempt failed before the request was written
  // (connect, TLS, proxy). After that it fails with its network error.
  // `share` ends the whole fail-over early (TimedOut) unless a write is
  // already on its way.
  static Task<HttpResponse> hosts(HttpRequest request, Attempt attempt, Cancel cancel,
                                  std::optional<Ms> share);
  static Task<HttpResponse> hosts(HttpRequest request, Attempt attempt, Cancel cancel) {
    return hosts(std::move(request), std::move(attempt), cancel, std::nullopt);
  }

  // True for requests that may be sent again elsewhere (GET, HEAD).
  static bool isRead(const HttpRequest& request);

  // `request` with the URL's host replaced (everything else kept).
  static HttpRequest copy(const HttpRequest& request, const std::string& host);
  // The host of `url` (lower case), or "" when it has none.
  static std::string hostOf(const std::string& url);

 private:
  static Attempt through(HttpClient* client, std::optional<Ms> limit);
  void makeClients();

  std::string userAgent_;
  // Clients replaced by setUserAgent(); kept, since attempts in flight
  // still point at them.
  std::vector<std::unique_ptr<HttpClient>> retired_;

  std::unique_ptr<HttpClient> direct_;
  std::unique_ptr<HttpClient> viaVpn_;
  std::unique_ptr<HttpClient> viaBoot_;
};

}  // namespace kovra

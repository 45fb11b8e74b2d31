// Opening links in the desktop's browser.
//
// Only web addresses are handed over: a link that comes from the service or
// a message could otherwise name a local file, a "smb:" share or a scheme
// bound to some other program.
#pragma once

#include <string>

namespace kovra {

// True for a well-formed absolute "http:" or "https:" URL with a host.
bool isWebUrl(const std::string& url);

// Opens `url` with the desktop's default handler. Returns false, opening
// nothing, when the URL is not a web URL or no handler could be started (the
// reason goes to the debug log).
bool openUrl(const std::string& url);

}  // namespace kovra

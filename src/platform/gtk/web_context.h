#pragma once

// The one WebKit web context that every web view of the process shares: one
// persistent profile folder below the user's data folder, named by the identifier.

#include <webkit2/webkit2.h>

#include <string>

#include "platform/app.h"
#include "platform/gtk/gobject_ptr.h"
#include "util/result.h"

namespace platform::gtk {

// <user data folder>/<identifier>; fails for an identifier that is not one path component.
util::Result<std::string> profile_folder(const std::string& identifier);

// Tests only: every request of the manager's web views goes through the proxy at
// `proxy_url`, except those for loopback hosts (PlatformContext::test_proxy).
void use_test_proxy(WebKitWebsiteDataManager* manager, const std::string& proxy_url);

// Creates the profile folder (owner-only), keeps cookies in it and trusts each of the
// context's certificates for its host. TLS checks stay on for everything else.
util::Result<GObjectPtr<WebKitWebContext>> make_web_context(const PlatformContext& context);

}  // namespace platform::gtk

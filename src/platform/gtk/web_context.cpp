/*
 * Builds the WebKit context and its on-disk profile. make_web_context() checks the identifier,
 * creates the folder, then sets up the data manager, proxy, cookies and certificates in turn. A
 * bad identifier, an uncreatable folder or an unreadable certificate ends it with an error, and
 * the objects made so far are released by their owning pointers.
 */
#include "platform/gtk/web_context.h"

#include <glib/gstdio.h>

#include <cerrno>

namespace platform::gtk {

namespace {

std::string join(const std::string& folder, const char* name) {
  GCharPtr path(g_build_filename(folder.c_str(), name, nullptr));
  return path.get();
}

}  // namespace

util::Result<std::string> profile_folder(const std::string& identifier) {
  // The identifier becomes one folder name: empty or "." would make the shared data folder itself
  // the profile, ".." would climb above it, and "a/b" would nest.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string::npos) {
    return util::err("invalid application identifier for the profile folder: \"" + identifier +
                     "\"");
  }
  return join(g_get_user_data_dir(), identifier.c_str());
}

void use_test_proxy(WebKitWebsiteDataManager* manager, const std::string& proxy_url) {
  // Loopback as GLib's proxy resolver reads it: "localhost" covers its subdomains.
  const char* const loopback[] = {"localhost", "127.0.0.0/8", "::1", nullptr};
  WebKitNetworkProxySettings* proxy =
      webkit_network_proxy_settings_new(proxy_url.c_str(), loopback);
  webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         proxy);
  // The data manager keeps its own copy of the settings, so this one is freed here.
  webkit_network_proxy_settings_free(proxy);
}

util::Result<GObjectPtr<WebKitWebContext>> make_web_context(const PlatformContext& context) {
  auto folder = profile_folder(context.identifier);
  if (!folder) return util::err(folder.error());
  const std::string& profile = folder.value();
  // The profile holds the user's sign-in, so nobody else may read it.
  if (g_mkdir_with_parents(profile.c_str(), 0700) != 0) {
    return util::err("cannot create the profile folder " + profile + ": " + g_strerror(errno));
  }
  const std::string cache = join(profile, "cache");

  // Both base directories are construct-only properties, so they must be passed at creation. The
  // web context holds its own reference to the manager, which therefore outlives this local
  // pointer.
  auto manager = adopt(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", profile.c_str(),
                   "base-cache-directory", cache.c_str(), nullptr)));
  auto web_context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));

  if (!context.test_proxy.empty()) use_test_proxy(manager.get(), context.test_proxy);

  // Without a storage file WebKit keeps cookies in memory only, and a sign-in would be lost when
  // the process ends.
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()),
      join(profile, "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  for (const TrustedCertificate& trusted : context.trusted_certificates) {
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_file(trusted.pem_path.c_str(), &error);
    if (certificate == nullptr) {
      std::string message = "cannot read the trusted certificate " + trusted.pem_path + ": " +
                            (error != nullptr ? error->message : "unknown error");
      g_clear_error(&error);
      return util::err(std::move(message));
    }
    // The exception covers this certificate on this host alone; the same certificate on another
    // host still goes through the normal checks.
    webkit_web_context_allow_tls_certificate_for_host(web_context.get(), certificate,
                                                      trusted.host.c_str());
    g_object_unref(certificate);
  }
  return web_context;
}

}  // namespace platform::gtk

/*
 * Assembles the application context from compiled-in sources and then copies out the part the
 * platform needs. Generation runs in stages: configuration and icon, package version, access
 * authority, and finally the optional certificate. A stage that reports an error ends generation,
 * so no half-filled context reaches to_platform_context.
 */
#include "context/app_context.h"

#include <utility>

#include "build_settings.h"
#include "context/permission_manifests.h"
#include "context/window_icon.h"
#include "net/url.h"

namespace zorvik::context {

ContextSources compiled_in_sources() {
  // The values follow the field order of ContextSources. The last two are both strings, so
  // swapping them would still compile.
  return ContextSources{std::string(APP_VERSION), app_capability(),
                        std::string(build_settings::BASE_URL),
                        std::string(build_settings::DEV_TRUST_CERT)};
}

util::Result<AppContext> generate_app_context(const ContextSources& sources) {
  AppContext context;
  context.configuration = build_app_configuration();
  // A missing icon does not stop generation; the field is optional and simply stays empty.
  context.default_icon = load_default_window_icon();

  auto package = build_app_package(sources.version);
  if (!package) return util::err(std::move(package).error());
  context.package = std::move(package).value();

  ManifestMap manifests = build_permission_manifests();
  auto resolved = resolve_capability(manifests, sources.capability);
  if (!resolved) return util::err(std::move(resolved).error());
  // The manifests are moved only now because resolve_capability reads them by reference. The
  // authority is const from here on, so it can be shared with the platform.
  context.authority = std::make_shared<const AclAuthority>(
      std::move(manifests), std::move(resolved->allowed), std::move(resolved->denied));

  // The base address is parsed only when there is a certificate to bind to its host, so without
  // one a malformed address raises no error here.
  if (!sources.trust_cert_path.empty()) {
    auto base = net::parse_url(sources.base_url);
    if (!base) {
      return util::err("invalid BASE_URL \"" + sources.base_url +
                       "\": " + std::string(net::url_error_name(base.error())));
    }
    context.trusted_certificates.push_back(
        platform::TrustedCertificate{base->hostname(), sources.trust_cert_path});
  }
  return context;
}

util::Result<AppContext> generate_app_context() {
  return generate_app_context(compiled_in_sources());
}

platform::PlatformContext to_platform_context(const AppContext& context) {
  platform::PlatformContext platform_context;
  platform_context.identifier = context.configuration.identifier;
  platform_context.page_api_name = std::string(PAGE_API_NAME);
  platform_context.trusted_certificates = context.trusted_certificates;
  platform_context.default_icon = context.default_icon;
  platform_context.authority = context.authority;
  // Copies the entries, leaving the const context complete for further use.
  platform_context.plugin_config.insert(context.configuration.plugins.begin(),
                                        context.configuration.plugins.end());
  return platform_context;
}

}  // namespace zorvik::context

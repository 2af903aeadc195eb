#pragma once

// The application context: every compiled-in fact the platform needs before it can
// build the application, generated once at start-up and never changed afterwards.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/acl_authority.h"
#include "context/app_config.h"
#include "context/app_package.h"
#include "context/capability.h"
#include "platform/app.h"
#include "util/result.h"

namespace zorvik::context {

// The page global through which the service's pages reach the command bridge.
inline constexpr std::string_view PAGE_API_NAME = "__ZORVIK_IPC__";

struct AppContext {
  AppConfiguration configuration;
  std::optional<platform::Icon> default_icon;  // absent when the icon cannot be decoded
  AppPackage package;
  std::shared_ptr<const AclAuthority> authority;
  // Test and demo builds only: the stand-in's certificate for the BASE_URL host.
  std::vector<platform::TrustedCertificate> trusted_certificates;
};

// The compiled-in texts that generation parses or compiles; replaceable so that a
// broken table can be shown to stop start-up.
struct ContextSources {
  std::string version;
  Capability capability;
  std::string base_url;
  std::string trust_cert_path;  // empty: trust nothing extra
};

ContextSources compiled_in_sources();

// All or nothing: a complete context, or the first parse or compile error.
util::Result<AppContext> generate_app_context(const ContextSources& sources);
util::Result<AppContext> generate_app_context();

// What the platform takes from the context (the authority is shared, not copied).
platform::PlatformContext to_platform_context(const AppContext& context);

}  // namespace zorvik::context

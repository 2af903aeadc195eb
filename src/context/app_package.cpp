/*
 * Combines the fixed product name with a version parsed from text; the other fields keep their
 * header defaults.
 */
#include "context/app_package.h"

#include "context/app_config.h"

namespace zorvik::context {

util::Result<AppPackage> build_app_package(std::string_view version_text) {
  AppPackage package;
  package.name = std::string(APP_PRODUCT_NAME);
  auto version = util::parse_version(version_text);
  if (!version) {
    // Quotes the rejected text and then adds the parser's own reason.
    return util::err("invalid package version \"" + std::string(version_text) +
                     "\": " + version.error());
  }
  package.version = std::move(version).value();
  return package;
}

}  // namespace zorvik::context

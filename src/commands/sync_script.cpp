/*
 * Produces the sync window's script by putting a base address into a generated template. The
 * template is checked at compile time, which is what lets the replacement run without a failure
 * path.
 */
#include "commands/sync_script.h"

#include <cstddef>

#include "build_settings.h"
#include "commands/sync_script_text.h"

namespace zorvik::commands {

namespace {

// Steps one character at a time, so overlapping matches count too: "aa" occurs twice in "aaa". A
// text shorter than the part gives 0.
constexpr std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    std::size_t same = 0;
    while (same < part.size() && text[at + same] == part[same]) ++same;
    if (same == part.size()) ++count;
  }
  return count;
}

static_assert(count_of(generated::SYNC_SCRIPT_TEMPLATE, SYNC_SCRIPT_PLACEHOLDER) == 1,
              "the sync script must hold exactly one BASE_URL placeholder");

}  // namespace

std::string_view sync_script_template() { return generated::SYNC_SCRIPT_TEMPLATE; }

std::string sync_script(std::string_view base_url) {
  std::string text(sync_script_template());
  // The assertion above guarantees a match; with npos, replace would throw std::out_of_range.
  const auto at = text.find(SYNC_SCRIPT_PLACEHOLDER);
  text.replace(at, SYNC_SCRIPT_PLACEHOLDER.size(), base_url);
  return text;
}

std::string sync_script() { return sync_script(build_settings::BASE_URL); }

}  // namespace zorvik::commands

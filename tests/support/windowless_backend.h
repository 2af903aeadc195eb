#pragma once

// An engine whose windows exist in name only: every window operation does nothing
// and no window has a page. What runs the loop is left to the one that derives.

#include <string>
#include <vector>

#include "platform/backend.h"

namespace test_support {

class WindowlessBackend : public platform::Backend {
 public:
  util::Result<void> create_window(platform::WindowId, const platform::WindowOptions&,
                                   const std::vector<platform::InitScript>&,
                                   const platform::Icon*) override {
    return {};
  }
  void set_title(platform::WindowId, const std::string&) override {}
  void set_resizable(platform::WindowId, bool) override {}
  void set_inner_size(platform::WindowId, platform::LogicalSize) override {}
  void center(platform::WindowId) override {}
  void show(platform::WindowId) override {}
  void hide(platform::WindowId) override {}
  void focus(platform::WindowId) override {}
  void eval(platform::WindowId, const std::string&) override {}
  void eval_in_bridge_world(platform::WindowId, const std::string&) override {}
  util::Result<std::string> current_url(platform::WindowId) override {
    return util::err("no page");
  }
};

}  // namespace test_support

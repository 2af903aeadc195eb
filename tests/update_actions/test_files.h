#pragma once

namespace test {

// Thrown by the tests' exit hook in place of ending the process.
struct Exited {
  int status;
};

}  // namespace test

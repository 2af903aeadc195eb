#pragma once

// The benches compare two sides round by round. The side that goes first may find
// the machine warmer or busier, so the two take turns: even rounds start with `a`.

namespace bench {

template <typename A, typename B>
void run_in_turn(int round, const A& a, const B& b) {
  if (round % 2 == 0) {
    a();
    b();
  } else {
    b();
    a();
  }
}

}  // namespace bench

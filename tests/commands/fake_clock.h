#pragma once

// A page-side clock that the test drives: put in front of a page's own scripts, it
// replaces setTimeout, setInterval, their clear functions and Date, so that time
// passes only when the test calls __testClock.advance(ms). Due timers then run in
// order of their due time (ties in order of arming), each seeing Date at its due
// time; an interval is re-armed before its callback runs.
//   __testClock.advance(ms)  runs what falls due within the next ms milliseconds
//   __testClock.pending()    how many timers are armed

namespace zorvik::commands::testing {

inline constexpr char FAKE_CLOCK_JS[] = R"JS((function () {
  var RealDate = Date;
  var start = RealDate.now();
  var now = 0;
  var seq = 0;
  var timers = new Map();
  function arm(fn, delay, args, repeat) {
    var id = ++seq;
    var wait = Math.max(0, Number(delay) || 0);
    timers.set(id, {fn: fn, wait: repeat ? Math.max(1, wait) : wait, at: now + wait,
                    order: id, args: args, repeat: repeat});
    return id;
  }
  function disarm(id) { timers.delete(id); }
  window.setTimeout = function (fn, delay) {
    return arm(fn, delay, Array.prototype.slice.call(arguments, 2), false);
  };
  window.setInterval = function (fn, delay) {
    return arm(fn, delay, Array.prototype.slice.call(arguments, 2), true);
  };
  window.clearTimeout = disarm;
  window.clearInterval = disarm;
  class TestDate extends RealDate {
    constructor(...args) {
      if (args.length) super(...args); else super(start + now);
    }
    static now() { return start + now; }
  }
  window.Date = TestDate;
  window.__testClock = {
    advance: function (ms) {
      var end = now + ms;
      for (;;) {
        var due = null, dueId = 0;
        timers.forEach(function (t, id) {
          if (t.at <= end && (!due || t.at < due.at || (t.at === due.at && t.order < due.order))) {
            due = t;
            dueId = id;
          }
        });
        if (!due) break;
        now = due.at;
        if (due.repeat) {
          due.at += due.wait;
          due.order = ++seq;
        } else {
          timers.delete(dueId);
        }
        (typeof due.fn === 'function' ? due.fn : new Function(String(due.fn))).apply(window, due.args);
      }
      now = end;
      return now;
    },
    pending: function () { return timers.size; }
  };
})();
)JS";

}  // namespace zorvik::commands::testing

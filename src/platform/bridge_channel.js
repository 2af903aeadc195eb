// The bridge's channel, injected into a script world of the platform's own in the
// top frame of every web view, at document start. Page scripts never run in this
// world, so what lives here (the transport, the run's invoke key) is out of their
// reach, and subframes, which get no script of this world, have no channel at all.
// The page API (bridge_script.js) hands over a private EventTarget of its own; each
// call dispatched on it gets the key and goes to the engine's transport, and each
// answer is dispatched back on it. Both dispatches are synchronous, so a call costs
// no task and no process beyond the transport's own.
// The core fills in the holes in braces.
(function () {
  'use strict';
  var KEY = {{INVOKE_KEY}};
  var post = {{TRANSPORT}};
  var MAX_IN_FLIGHT = {{MAX_IN_FLIGHT}};
  var OFFER = {{OFFER_EVENT}};
  var READY = {{READY_EVENT}};
  var CALL = {{CALL_EVENT}};
  var ANSWER = {{ANSWER_EVENT}};

  var target = null;
  // One event carries every answer, re-initialised for each, as the page API does
  // for calls: its only listener on the target runs no page code, so no answer is
  // dispatched while another one is.
  var answerEvent = new CustomEvent(ANSWER);
  // Calls waiting for a place in flight, oldest first: [id, body].
  var queue = [];
  var head = 0;
  var inFlight = 0;
  var pumping = false;

  function describe(error) {
    return String(error && error.message ? error.message : error);
  }

  // At most MAX_IN_FLIGHT calls of this document wait at the native side at once;
  // the rest wait here, in order, in the page's own process.
  function pump() {
    if (pumping) return;
    pumping = true;
    while (inFlight < MAX_IN_FLIGHT && head < queue.length) {
      var call = queue[head];
      queue[head++] = undefined;
      inFlight++;
      send(call[0], call[1]);
    }
    if (head === queue.length) {
      queue = [];
      head = 0;
    }
    pumping = false;
  }

  // "<id>,<answer text>" for an answer, "<id>!<text>" when the transport failed.
  function settle(id, answer) {
    inFlight--;
    answerEvent.initCustomEvent(ANSWER, false, false, id + answer);
    target.dispatchEvent(answerEvent);
    pump();
  }

  function send(id, body) {
    var sent;
    try {
      sent = post('{"key":"' + KEY + '",' + body);
    } catch (error) {
      return settle(id, '!' + describe(error));
    }
    sent.then(function (answer) {
      settle(id, ',' + (answer === undefined ? '' : String(answer)));
    }, function (error) {
      settle(id, '!' + describe(error));
    });
  }

  // "<id>,<message without its key>".
  function receive(event) {
    var data = event.detail;
    if (typeof data !== 'string') return;
    var comma = data.indexOf(',');
    if (comma <= 0) return;
    var id = data.slice(0, comma);
    var body = data.slice(comma + 1);
    // With a place free and nobody waiting, the call goes straight out.
    if (inFlight < MAX_IN_FLIGHT && head === queue.length) {
      inFlight++;
      send(id, body);
      return;
    }
    queue.push([id, body]);
    pump();
  }

  // The page API's end of the handover (bridge_script.js): take exactly one target,
  // a bare EventTarget, and say so by cancelling the event.
  function onOffer(event) {
    var offered = event.relatedTarget;
    if (target !== null || offered === null || typeof offered !== 'object' ||
        Object.getPrototypeOf(offered) !== EventTarget.prototype) {
      return;
    }
    target = offered;
    window.removeEventListener(OFFER, onOffer);
    event.preventDefault();
    target.addEventListener(CALL, receive);
  }
  window.addEventListener(OFFER, onOffer);
  if (target === null) window.dispatchEvent(new Event(READY, { cancelable: true }));
})();

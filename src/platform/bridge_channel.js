// The bridge's channel, injected into a script world of the platform's own in the
// top frame of every web view, at document start. Page scripts never run in this
// world, so what lives here (the transport, the run's invoke key, this document's
// token) is out of their reach, and subframes, which get no script of this world,
// have no channel at all.
//
// One channel per document. The page API (bridge_script.js) hands over a private
// EventTarget once, at document start; each call dispatched on it goes to the
// engine's transport with this document's token and the key, and each answer and
// each batch of events is dispatched back on it. The platform gives the document its
// token when the document begins (open()): the native side judges every call by the
// token it carries, so a call is always taken as the document's that made it. Calls
// wait here until the token has come, and a document that is no longer shown sends
// nothing more.
// The core fills in the holes in braces.
(function () {
  'use strict';
  var DOOR = {{DOOR_NAME}};
  var EARLY_TOKEN = {{EARLY_TOKEN_NAME}};
  // document.open() and document.write() run the document-start scripts again in the
  // same document: it has its channel already, and gets no second one.
  if (self[DOOR]) return;

  var KEY = {{INVOKE_KEY}};
  var post = {{TRANSPORT}};
  var MAX_IN_FLIGHT = {{MAX_IN_FLIGHT}};
  var OFFER = {{OFFER_EVENT}};
  var READY = {{READY_EVENT}};
  var CALL = {{CALL_EVENT}};
  var ANSWER = {{ANSWER_EVENT}};
  var EVENTS = {{EVENTS_EVENT}};

  var ownDocument = document;
  var target = null;
  // This document's token; null until the platform gives it, and again once the
  // platform no longer takes it (then calls wait for a newer one).
  var token = self[EARLY_TOKEN] || null;
  delete self[EARLY_TOKEN];
  // One event carries every answer and one every batch of events, re-initialised for
  // each, as the page API does for calls: their only listeners on the target run no
  // page code, so neither is dispatched while it is already being dispatched.
  var answerEvent = new CustomEvent(ANSWER);
  var eventsEvent = new CustomEvent(EVENTS);
  // Calls waiting for a token or a place in flight, oldest first: [id, body].
  var queue = [];
  var head = 0;
  var inFlight = 0;
  var pumping = false;

  function describe(error) {
    return String(error && error.message ? error.message : error);
  }

  // The window shows another document once this one has been left: its calls stay.
  function shown() {
    try {
      return window.document === ownDocument;
    } catch (error) {
      return false;
    }
  }

  // At most MAX_IN_FLIGHT calls of this document wait at the native side at once;
  // the rest wait here, in order, in the page's own process.
  function pump() {
    if (pumping) return;
    pumping = true;
    while (token !== null && inFlight < MAX_IN_FLIGHT && head < queue.length && shown()) {
      var call = queue[head];
      queue[head++] = undefined;
      send(call[0], call[1]);
    }
    if (head === queue.length || !shown()) {
      queue = [];
      head = 0;
    }
    pumping = false;
  }

  // "<id>,<answer text>" for an answer, "<id>!<text>" when the transport failed.
  function settle(id, answer) {
    answerEvent.initCustomEvent(ANSWER, false, false, id + answer);
    target.dispatchEvent(answerEvent);
  }

  // A call the platform did not take as this document's: should the document still
  // be on show, its token was an earlier document's (the platform gives each document
  // its own as it begins), so the call waits, in its place, for the newer one.
  function putBack(id, body, used) {
    if (token === used) token = null;
    var at = head;
    while (at < queue.length && +queue[at][0] < +id) at++;
    queue.splice(at, 0, [id, body]);
  }

  function send(id, body) {
    var used = token;
    var sent;
    inFlight++;
    try {
      sent = post('{"doc":"' + used + '","key":"' + KEY + '",' + body);
    } catch (error) {
      inFlight--;
      return settle(id, '!' + describe(error));
    }
    sent.then(function (answer) {
      inFlight--;
      if (answer === undefined) {
        if (shown()) putBack(id, body, used);
      } else {
        settle(id, ',' + String(answer));
      }
      pump();
    }, function (error) {
      inFlight--;
      settle(id, '!' + describe(error));
      pump();
    });
  }

  // "<id>,<message without its token and key>".
  function receive(event) {
    var data = event.detail;
    if (typeof data !== 'string') return;
    var comma = data.indexOf(',');
    if (comma <= 0) return;
    var id = data.slice(0, comma);
    var body = data.slice(comma + 1);
    // With a token, a place free and nobody waiting, the call goes straight out.
    if (token !== null && inFlight < MAX_IN_FLIGHT && head === queue.length && shown()) {
      send(id, body);
      return;
    }
    queue.push([id, body]);
    pump();
  }

  // The platform's two ways in, for scripts it evaluates in this world: the
  // document's token, and the events for the document that holds `to`.
  function open(given) {
    token = given;
    pump();
  }
  function deliver(to, events) {
    if (to !== token || target === null || !shown()) return;
    eventsEvent.initCustomEvent(EVENTS, false, false, events);
    target.dispatchEvent(eventsEvent);
  }
  Object.defineProperty(self, DOOR, {
    value: Object.freeze({ open: open, deliver: deliver })
  });

  // The page API's end of the handover (bridge_script.js): take exactly one target,
  // a bare EventTarget, and say so by cancelling the event. Both scripts run before
  // any page script, so the handover is over before a page could watch for it.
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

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
  // This document's token, and the head of every message that carries it; null until
  // the platform gives it, and again once the platform no longer takes it (then calls
  // wait for a newer one).
  var token = null;
  var head = null;
  // One event carries every answer and one every batch of events, re-initialised for
  // each, as the page API does for calls: their only listeners on the target run no
  // page code, so neither is dispatched while it is already being dispatched.
  var answerEvent = new CustomEvent(ANSWER);
  var eventsEvent = new CustomEvent(EVENTS);
  // Calls waiting for a token or a place in flight, oldest first: each the message from
  // its call number on.
  var queue = [];
  var first = 0;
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

  function useToken(given) {
    token = given;
    head = given === null ? null : '{"doc":"' + given + '","key":"' + KEY + '",';
  }
  useToken(self[EARLY_TOKEN] || null);
  delete self[EARLY_TOKEN];

  // At most MAX_IN_FLIGHT calls of this document wait at the native side at once;
  // the rest wait here, in order, in the page's own process.
  function pump() {
    if (pumping) return;
    pumping = true;
    while (head !== null && inFlight < MAX_IN_FLIGHT && first < queue.length && shown()) {
      var body = queue[first];
      queue[first++] = undefined;
      send(body);
    }
    if (first === queue.length || !shown()) {
      queue = [];
      first = 0;
    }
    pumping = false;
  }

  // {"call":<n>,...}: the platform's answer as it came, or one of ours.
  function settle(answer) {
    answerEvent.initCustomEvent(ANSWER, false, false, answer);
    target.dispatchEvent(answerEvent);
  }

  // The number of the call that `body` ("call":<n>,...) carries.
  function callOf(body) {
    return parseInt(body.slice(7), 10);
  }

  function fail(body, error) {
    settle('{"call":' + callOf(body) + ',"error":' + JSON.stringify(describe(error)) +
           ',"ok":false}');
  }

  // A call the platform did not take as this document's: should the document still
  // be on show, its token was an earlier document's (the platform gives each document
  // its own as it begins), so the call waits, in its place, for the newer one.
  function putBack(body, used) {
    if (token === used) useToken(null);
    var at = first;
    var call = callOf(body);
    while (at < queue.length && callOf(queue[at]) < call) at++;
    queue.splice(at, 0, body);
  }

  function send(body) {
    var used = token;
    var sent;
    inFlight++;
    try {
      sent = post(head + body);
    } catch (error) {
      inFlight--;
      return fail(body, error);
    }
    // One function for both outcomes: an answer is a text (or nothing, when the
    // platform did not take the call), a failure of the transport an Error.
    var done = function (answer) {
      inFlight--;
      if (answer === undefined) {
        if (shown()) putBack(body, used);
      } else if (typeof answer === 'string') {
        settle(answer);
      } else {
        fail(body, answer);
      }
      pump();
    };
    sent.then(done, done);
  }

  // "call":<n>,"cmd":...: the message without its token and key.
  function receive(event) {
    var body = event.detail;
    if (typeof body !== 'string') return;
    // With a token, a place free and nobody waiting, the call goes straight out.
    if (head !== null && inFlight < MAX_IN_FLIGHT && first === queue.length && shown()) {
      send(body);
      return;
    }
    queue.push(body);
    pump();
  }

  // The platform's two ways in, for scripts it evaluates in this world: the
  // document's token, and the events for the document that holds `to`.
  function open(given) {
    useToken(given);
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

  // The platform hands a document its token when it learns that the document has
  // begun, but a document can begin without its engine saying so (the result of a
  // javascript: URL, a later part of a multipart answer): a channel that has no
  // token yet asks for it, once. The token comes as it always does, to whichever
  // document is on show, never in the reply.
  if (token === null) {
    try {
      post('{"open":"' + KEY + '"}').then(undefined, function () {});
    } catch (error) {
      // No transport: no call of this document can go out either.
    }
  }
})();

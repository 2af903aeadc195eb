// The page side of the command bridge, injected into the page's own world of the
// top frame of every web view before any page script runs. The core fills in the
// holes in braces.
//
// It reaches the native side only through a private EventTarget whose other side is
// held by the bridge's channel script (bridge_channel.js) in a script world of its
// own, which adds the document's token and the run's invoke key and posts to the
// engine: this world holds neither, and no frame has a channel of its own. A call is
// an event dispatched on the target, its answer another one, and the platform's
// events for the page a third, all synchronous. The target is handed over once, at
// document start, before any page script can listen; from then on every function
// used on it, or on anything that leads to it (the events that carry calls, answers
// and events), was captured here, so that no page script can obtain the target by
// replacing a built-in, and no page code runs while one of those events is being
// dispatched (when `window.event` would name it).
(function () {
  'use strict';
  var NAME = {{API_NAME}};
  var OFFER = {{OFFER_EVENT}};
  var READY = {{READY_EVENT}};
  var CALL = {{CALL_EVENT}};
  var ANSWER = {{ANSWER_EVENT}};
  var EVENTS = {{EVENTS_EVENT}};
  // document.open() and document.write() run the document-start scripts again in the
  // same document, whose API and channel exist already: nothing is made or offered
  // again. The API's property cannot be removed, so no page can make this false.
  if (NAME in window) return;

  // fn(self, ...args): calls the built-in as it is now, whatever a page does later to
  // it or to Function.prototype.
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = Promise;
  var then = Promise.prototype.then;
  var reject = Promise.reject;
  var StringCtor = String;
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var createObject = Object.create;
  var Uint8ArrayCtor = Uint8Array;
  var ArrayBufferCtor = ArrayBuffer;
  var EventTargetCtor = EventTarget;
  var CustomEventCtor = CustomEvent;
  var FocusEventCtor = FocusEvent;
  var initCustomEvent = uncurry(CustomEvent.prototype.initCustomEvent);
  var dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  var addListener = uncurry(EventTarget.prototype.addEventListener);
  var removeListener = uncurry(EventTarget.prototype.removeEventListener);
  var cancel = uncurry(Event.prototype.preventDefault);
  var detailOf = uncurry(Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get);
  var documentOf = uncurry(Object.getOwnPropertyDescriptor(window, 'document').get);
  var soon = uncurry(queueMicrotask);
  var MapCtor = Map;
  var mapGet = uncurry(Map.prototype.get);
  var mapSet = uncurry(Map.prototype.set);
  var mapDelete = uncurry(Map.prototype.delete);
  var later = setTimeout;
  var win = window;
  var ownDocument = document;
  var B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

  // --- the channel -----------------------------------------------------------

  var target = new EventTargetCtor();
  // One event carries every call, re-initialised for each: a fresh event per call
  // would cost an object and a wrapper in each world. Re-initialising does nothing
  // while the event is being dispatched, and no call is made during that dispatch,
  // since only the channel script listens to it and it runs no page code.
  var callEvent = new CustomEventCtor(CALL);

  // These run while the channel script dispatches an answer or a batch of events,
  // when `window.event` names it and leads to the target: whatever may run page code
  // (a `then` getter met by resolve, a handler) waits until the dispatch is over.
  addListener(target, ANSWER, function (event) {
    var data = detailOf(event);
    if (typeof data !== 'string') return;
    answers[answersEnd++] = data;
    if (answersEnd - answersStart === 1) soon(win, settleAll);
  });
  addListener(target, EVENTS, function (event) {
    var data = detailOf(event);
    if (typeof data === 'string') soon(win, function () { deliverAll(data); });
  });

  // The channel script takes the target from a synchronous event, and says so by
  // cancelling it. Both scripts run at document start, in an order WebKit does not
  // promise: whichever comes second completes the handover, so no page script
  // ever sees the event that carries the target.
  function offer() {
    var init = createObject(null);
    init.cancelable = true;
    init.relatedTarget = target;
    return !dispatch(win, new FocusEventCtor(OFFER, init));
  }
  if (!offer()) {
    var onReady = function (event) {
      removeListener(win, READY, onReady);
      if (offer()) cancel(event);
    };
    addListener(win, READY, onReady);
  }

  // Answers read from their events and not yet settled, oldest first. Prototype-less,
  // so that storing one meets no setter a page put on a prototype.
  var answers = createObject(null);
  var answersStart = 0;
  var answersEnd = 0;

  // call id -> the functions that settle its promise.
  var resolvers = new MapCtor();
  var rejecters = new MapCtor();
  var nextCall = 1;
  // What the one executor below took from the promise it was given.
  var takenResolve = null;
  var takenReject = null;
  function take(resolve, fail) {
    takenResolve = resolve;
    takenReject = fail;
  }

  function describe(error) {
    return StringCtor(error && error.message ? error.message : error);
  }

  // {"call":<n>,"ok":true,"value":...} or {"call":<n>,"error":...,"ok":false}.
  // Settles nothing once the window shows another document: WebKit settles the
  // transport's promise in the document that asked even after the window has gone to
  // another page of the same origin, and this document's handlers would then run with
  // `window` naming the new page.
  function settle(text) {
    var shown;
    try {
      shown = documentOf(win);
    } catch (error) {
      return;
    }
    if (shown !== ownDocument) return;
    var answer;
    try {
      answer = parse(text);
    } catch (error) {
      return;  // names no call it could settle
    }
    var id = answer.call;
    var resolve = mapGet(resolvers, id);
    if (resolve === undefined) return;
    var fail = mapGet(rejecters, id);
    mapDelete(resolvers, id);
    mapDelete(rejecters, id);
    if (answer.ok === true) resolve(answer.value);
    else fail(answer.error);
  }

  // Once the dispatch that brought them is over, in the order they came.
  function settleAll() {
    while (answersStart < answersEnd) {
      var data = answers[answersStart];
      delete answers[answersStart++];
      settle(data);
    }
  }

  function toBase64(bytes) {
    var out = '';
    var i = 0;
    for (; i + 2 < bytes.length; i += 3) {
      var n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      out += B64[(n >> 18) & 63] + B64[(n >> 12) & 63] + B64[(n >> 6) & 63] + B64[n & 63];
    }
    if (i < bytes.length) {
      var rest = bytes.length - i;
      var m = (bytes[i] << 16) | (rest === 2 ? bytes[i + 1] << 8 : 0);
      out += B64[(m >> 18) & 63] + B64[(m >> 12) & 63];
      out += rest === 2 ? B64[(m >> 6) & 63] + '=' : '==';
    }
    return out;
  }

  // The message from the call's command on; the channel script puts the document's
  // token and the key in front, and the call's number goes between.
  function bodyOf(command, args) {
    var head = ',"cmd":' + stringify(StringCtor(command));
    if (args instanceof ArrayBufferCtor) args = new Uint8ArrayCtor(args);
    if (args instanceof Uint8ArrayCtor) return head + ',"bytes":"' + toBase64(args) + '"}';
    var json = args === undefined ? undefined : stringify(args);
    return head + ',"args":' + (json === undefined ? '{}' : json) + '}';
  }

  function invoke(command, args) {
    var body;
    try {
      body = bodyOf(command, args);
    } catch (error) {
      return apply(reject, PromiseCtor, [describe(error)]);
    }
    var id = nextCall++;
    var answer = new PromiseCtor(take);
    mapSet(resolvers, id, takenResolve);
    mapSet(rejecters, id, takenReject);
    initCustomEvent(callEvent, CALL, false, false, '"call":' + id + body);
    dispatch(target, callEvent);
    return answer;
  }

  // --- events ----------------------------------------------------------------

  // handler id -> {event, fn}, once the platform has granted its listen. Ids grow,
  // so the platform lists a page's handlers in listen order.
  var handlers = createObject(null);
  // handler id -> events the grant let through before its answer was read here.
  var early = createObject(null);
  var nextId = 1;

  function call(fn, event, id, payload) {
    try {
      fn({ event: event, id: id, payload: payload });
    } catch (error) {
      later(function () { throw error; }, 0);
    }
  }

  function listen(event, fn) {
    var name = StringCtor(event);
    if (typeof fn !== 'function') {
      return apply(reject, PromiseCtor, ['the handler must be a function']);
    }
    var id = nextId++;
    var held = early[id] = createObject(null);
    held.event = name;
    held.count = 0;
    // The handler exists only once the platform has granted the listen: a refused
    // page never holds one.
    var granted = invoke('plugin:event|listen', { event: name, handler: id });
    return apply(then, granted, [function () {
      delete early[id];
      var entry = createObject(null);
      entry.event = name;
      entry.fn = fn;
      handlers[id] = entry;
      for (var i = 0; i < held.count; i++) call(fn, name, id, held[i]);
      return function unlisten() {
        delete handlers[id];
        return invoke('plugin:event|unlisten', { event: name, eventId: id });
      };
    }, function (error) {
      delete early[id];
      throw error;
    }]);
  }

  // Each listed handler hears the event once, and no other does: the platform lists
  // the handlers whose listen it granted.
  function deliver(event, ids, payload) {
    for (var i = 0; i < ids.length; i++) {
      var id = ids[i];
      var entry = handlers[id];
      if (entry) {
        if (entry.event === event) call(entry.fn, event, id, payload);
        continue;
      }
      var held = early[id];
      if (held && held.event === event) held[held.count++] = payload;
    }
  }

  // The platform's batch: [[event, [handler ids], payload], ...] as JSON text.
  function deliverAll(text) {
    var batch;
    try {
      batch = parse(text);
    } catch (error) {
      return;
    }
    for (var i = 0; i < batch.length; i++) deliver(batch[i][0], batch[i][1], batch[i][2]);
  }

  var api = { invoke: invoke, listen: listen };
  defineProperty(window, NAME, {
    value: freeze(api), enumerable: false, configurable: false, writable: false
  });
})();

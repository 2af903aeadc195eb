// The page side of the command bridge, injected into the page's own world of the
// top frame of every web view before any page script runs. The core fills in the
// holes in braces.
//
// It reaches the native side only through a private MessagePort whose other end is
// held by the bridge's channel script (bridge_channel.js) in a script world of its
// own, which adds the run's invoke key and posts to the engine: this world never
// holds the key, and no frame has a channel of its own. The port is handed over at
// document start, before any page script can listen; from then on every function
// used on it, or on anything that leads to it (the events that carry its answers),
// was captured here, so that no page script can obtain the port by replacing a
// built-in and pass it to a frame.
(function () {
  'use strict';
  var NAME = {{API_NAME}};
  var OFFER = {{OFFER_EVENT}};
  var READY = {{READY_EVENT}};

  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = Promise;
  var then = Promise.prototype.then;
  var reject = Promise.reject;
  var StringCtor = String;
  var slice = String.prototype.slice;
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var createObject = Object.create;
  var Uint8ArrayCtor = Uint8Array;
  var ArrayBufferCtor = ArrayBuffer;
  var later = setTimeout;
  var portPost = MessagePort.prototype.postMessage;
  var dataOf = Object.getOwnPropertyDescriptor(MessageEvent.prototype, 'data').get;
  var B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

  // --- the channel -----------------------------------------------------------

  var channel = new MessageChannel();
  var port = channel.port1;
  var theirs = channel.port2;

  // The channel script takes `theirs` from a synchronous event, and says so by
  // cancelling it. Both scripts run at document start, in an order WebKit does not
  // promise: whichever comes second completes the handover, so no page script
  // ever sees either event carry the port.
  function offer() {
    var init = createObject(null);
    init.cancelable = true;
    init.ports = [theirs];
    return !window.dispatchEvent(new MessageEvent(OFFER, init));
  }
  if (!offer()) {
    var onReady = function (event) {
      window.removeEventListener(READY, onReady);
      if (offer()) event.preventDefault();
    };
    window.addEventListener(READY, onReady);
  }

  // call id -> {resolve, fail}; prototype-less, so no setter a page puts on Object sees one.
  var pending = createObject(null);
  var nextCall = 1;

  function describe(error) {
    return StringCtor(error && error.message ? error.message : error);
  }

  function answerOf(text) {
    var answer;
    try {
      answer = parse(text);
    } catch (error) {
      throw 'unreadable answer from the platform';
    }
    if (answer && answer.ok === true) return answer.value;
    throw answer ? answer.error : 'unreadable answer from the platform';
  }

  // "<id>,<answer text>" for an answer, "<id>!<text>" when the transport failed.
  port.onmessage = function (event) {
    var data = apply(dataOf, event, []);
    if (typeof data !== 'string') return;
    var at = 0;
    while (at < data.length && data[at] >= '0' && data[at] <= '9') at++;
    var id = apply(slice, data, [0, at]);
    var entry = pending[id];
    if (!entry) return;
    delete pending[id];
    var text = apply(slice, data, [at + 1]);
    if (data[at] !== ',') return entry.fail(text);
    var value;
    try {
      value = answerOf(text);
    } catch (error) {
      return entry.fail(error);
    }
    entry.resolve(value);
  };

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

  // The message without its key, which the channel script puts in front.
  function bodyOf(command, args) {
    var head = '"cmd":' + stringify(StringCtor(command));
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
    var id = StringCtor(nextCall++);
    var answer = new PromiseCtor(function (resolve, fail) {
      pending[id] = { resolve: resolve, fail: fail };
    });
    apply(portPost, port, [id + ',' + body]);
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

  // Called by the platform with the handlers whose listen it granted: each listed
  // handler hears the event once, and no other does.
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

  var api = { invoke: invoke, listen: listen };
  defineProperty(api, '__deliver', { value: deliver });
  defineProperty(window, NAME, {
    value: freeze(api), enumerable: false, configurable: false, writable: false
  });
})();

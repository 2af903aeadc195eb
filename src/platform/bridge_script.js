// The page side of the command bridge, injected into the top frame of every web
// view before any page script runs. The core fills in the three holes in braces.
// Everything the bridge relies on is captured here, before the page can replace
// it, and the invoke key stays inside this closure: it is only ever concatenated
// into the message text, so no page code sees a value that holds it.
(function () {
  'use strict';
  var NAME = {{API_NAME}};
  var KEY = {{INVOKE_KEY}};
  var post = {{TRANSPORT}};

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
  var later = setTimeout;
  var B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

  function describe(error) {
    return StringCtor(error && error.message ? error.message : error);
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

  // The key goes first so that the platform can still answer a message whose
  // remainder it cannot read.
  function bodyOf(command, args) {
    var head = '{"key":"' + KEY + '","cmd":' + stringify(StringCtor(command));
    if (args instanceof ArrayBufferCtor) args = new Uint8ArrayCtor(args);
    if (args instanceof Uint8ArrayCtor) return head + ',"bytes":"' + toBase64(args) + '"}';
    var json = args === undefined ? undefined : stringify(args);
    return head + ',"args":' + (json === undefined ? '{}' : json) + '}';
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

  function failureOf(error) {
    throw describe(error);
  }

  function invoke(command, args) {
    var sent;
    try {
      sent = post(bodyOf(command, args));
    } catch (error) {
      return reject.call(PromiseCtor, describe(error));
    }
    return then.call(sent, answerOf, failureOf);
  }

  // event name -> (handler id -> function); ids grow, so a table runs in listen order.
  var handlers = createObject(null);
  // event name -> (handler id -> events that came before the listen was answered).
  // Prototype-less, so no setter a page puts on Object or Array sees a payload.
  var early = createObject(null);
  var nextId = 1;

  function call(handler, event, id, payload) {
    try {
      handler({ event: event, id: id, payload: payload });
    } catch (error) {
      later(function () { throw error; }, 0);
    }
  }

  function listen(event, handler) {
    var name = StringCtor(event);
    if (typeof handler !== 'function') {
      return reject.call(PromiseCtor, 'the handler must be a function');
    }
    var id = nextId++;
    var waiting = early[name] || (early[name] = createObject(null));
    var held = waiting[id] = createObject(null);
    held.count = 0;
    // The handler exists only once the platform has granted the listen: a refused
    // page never holds one. Events that the grant let through before its answer
    // was read here are held for it meanwhile.
    var granted = invoke('plugin:event|listen', { event: name, handler: id });
    return then.call(granted, function () {
      delete waiting[id];
      var table = handlers[name] || (handlers[name] = createObject(null));
      table[id] = handler;
      for (var i = 0; i < held.count; i++) call(handler, name, id, held[i]);
      return function unlisten() {
        delete table[id];
        return invoke('plugin:event|unlisten', { event: name, eventId: id });
      };
    }, function (error) {
      delete waiting[id];
      throw error;
    });
  }

  // Called by the platform for each event; handlers of this page only.
  function deliver(event, payload) {
    var waiting = early[event];
    if (waiting) {
      for (var w in waiting) waiting[w][waiting[w].count++] = payload;
    }
    var table = handlers[event];
    if (!table) return;
    for (var id in table) call(table[id], event, +id, payload);
  }

  var api = { invoke: invoke, listen: listen };
  defineProperty(api, '__deliver', { value: deliver });
  defineProperty(window, NAME, {
    value: freeze(api), enumerable: false, configurable: false, writable: false
  });
})();

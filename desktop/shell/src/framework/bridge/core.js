// The page's side of the native bridge: window.__QUORVELIN__. Injected at
// document start, before the page's own scripts.
(function () {
  'use strict';
  if (window.__QUORVELIN__) return;

  var channel =
    window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvelin;
  // Taken now, so that later page code cannot swap the channel underneath us.
  var post = channel ? channel.postMessage.bind(channel) : null;

  function describe(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  // Invokes a native command. Resolves with its JSON result; rejects with the
  // native side's message as a plain string.
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (!post) {
        reject('the native bridge is not available');
        return;
      }
      var text;
      try {
        text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        reject('arguments of command ' + cmd + ' are not JSON: ' + describe(e));
        return;
      }
      var sent;
      try {
        sent = post(text);
      } catch (e) {
        reject(describe(e));
        return;
      }
      Promise.resolve(sent).then(
        function (reply) {
          var parsed = null;
          try {
            parsed = JSON.parse(reply);
          } catch (e) {
            parsed = null;
          }
          if (parsed && parsed.ok === true) resolve(parsed.value === undefined ? null : parsed.value);
          else if (parsed && typeof parsed.error === 'string') reject(parsed.error);
          else reject('malformed reply to command ' + cmd);
        },
        function (error) {
          reject(describe(error));
        }
      );
    });
  }

  var handlers = new Map(); // handler id -> { event, fn }
  var nextHandler = 1;

  // Registers a handler for a native event; resolves with its unlisten function.
  function listen(event, fn) {
    var id = nextHandler++;
    handlers.set(id, { event: String(event), fn: fn });
    return invoke('plugin:event|listen', { event: String(event), handler: id }).then(
      function () {
        var done = false;
        return function unlisten() {
          if (done) return;
          done = true;
          handlers.delete(id);
          invoke('plugin:event|unlisten', { event: String(event), eventId: id }).catch(function () {});
        };
      },
      function (error) {
        handlers.delete(id);
        throw error;
      }
    );
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', {
      event: String(event),
      payload: payload === undefined ? null : payload,
    }).then(function () {});
  }

  // Called by the native side with the handler ids registered for the event.
  function deliver(event, payload, ids) {
    for (var i = 0; i < ids.length; i++) {
      var entry = handlers.get(ids[i]);
      if (!entry || entry.event !== event) continue;
      try {
        entry.fn({ event: event, id: ids[i], payload: payload });
      } catch (e) {
        setTimeout(function () {
          throw e;
        });
      }
    }
  }

  function windowCommand(name, args) {
    return function () {
      return invoke('plugin:window|' + name, args ? args.apply(null, arguments) : {}).then(
        function () {}
      );
    };
  }

  var currentWindow = Object.freeze({
    setTheme: windowCommand('set_theme', function (theme) {
      return { value: theme === undefined ? null : theme };
    }),
    show: windowCommand('show'),
    hide: windowCommand('hide'),
    setFocus: windowCommand('set_focus'),
    unminimize: windowCommand('unminimize'),
  });

  Object.defineProperty(window, '__QUORVELIN_IPC__', {
    value: Object.freeze({ deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  Object.defineProperty(window, '__QUORVELIN__', {
    value: {
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen, emit: emit }),
      window: Object.freeze({
        getCurrentWindow: function () {
          return currentWindow;
        },
      }),
    },
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
